// The 6502 on a flat 64 KiB bus: flags, addressing quirks, interrupts, the unofficial opcodes
// and the cycle counts that the budgets rely on; writes carry the cycle they happen at, a write
// can end a run, and a run stops where the I flag clears so that an IRQ can be taken.
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chiptoot/nes/cpu6502.h"

namespace {

constexpr uint16_t ret = 0xFFF0; // where programs return to; nothing executes there

struct Flat {
    uint8_t mem[0x10000] = {};
    struct Write {
        long t;
        uint16_t addr;
        uint8_t v;
    };
    std::vector<Write> writes; // to $4000-$4FFF, in order
    uint16_t stop_on = 0;      // a write here ends the run
};

uint8_t bus_read(Flat &m, uint16_t a, long) { return m.mem[a]; }
bool bus_write(Flat &m, uint16_t a, uint8_t v, long t)
{
    if ((a & 0xF000) == 0x4000)
        m.writes.push_back({t, a, v});
    m.mem[a] = v;
    return a == m.stop_on;
}
const uint8_t *bus_code(Flat &m, uint16_t a) { return a != ret ? m.mem + a : nullptr; }
uint8_t *bus_low_ram(Flat &m) { return m.mem; }

static_assert(CpuBus<Flat>);

void load(Flat &m, uint16_t at, std::initializer_list<uint8_t> code)
{
    std::memcpy(m.mem + at, code.begin(), code.size());
}

using namespace cpu_flags;

struct Outcome {
    Cpu cpu;
    CpuStop why;
    long cycles = 0;
};

// Runs code placed at $0200 as a subroutine that returns to ret.
Outcome run(Flat &m, std::initializer_list<uint8_t> code, Cpu cpu = {}, long budget = 100000)
{
    std::copy(code.begin(), code.end(), m.mem + 0x200);
    cpu.pc = 0x200;
    cpu_push_return(cpu, m, ret);
    Outcome r;
    r.why = cpu_run(cpu, m, ret, budget, &r.cycles);
    r.cpu = cpu;
    return r;
}

Outcome run(std::initializer_list<uint8_t> code, Cpu cpu = {})
{
    static Flat m;
    m = Flat{};
    return run(m, code, cpu);
}

Cpu with_flags(uint8_t p)
{
    Cpu c;
    c.p = p | U;
    return c;
}

TEST(Cpu, AddAndSubtractSetCarryOverflowSignAndZeroAndIgnoreDecimal)
{
    struct Case {
        uint8_t op, a, v, p_in, result, flags; // flags: the expected C, Z, V and N
    } cases[] = {
        {0x69, 0x50, 0x50, 0, 0xA0, V | N},
        {0x69, 0xFF, 0x01, 0, 0x00, C | Z},
        {0x69, 0x80, 0x80, 0, 0x00, C | Z | V},
        {0x69, 0x7F, 0x00, C, 0x80, V | N},
        {0x69, 0x09, 0x01, D, 0x0A, 0}, // binary, as the 2A03 adds
        {0xE9, 0x50, 0xB0, C, 0xA0, V | N},
        {0xE9, 0x00, 0x01, C, 0xFF, N},
        {0xE9, 0x05, 0x05, 0, 0xFF, N}, // borrow in
        {0xE9, 0x80, 0x01, C, 0x7F, C | V},
        {0xEB, 0x10, 0x01, C, 0x0F, C}, // the unofficial SBC #
    };
    for (const Case &c : cases) {
        // LDA #a; op #v
        Outcome r = run({0xA9, c.a, c.op, c.v, 0x60}, with_flags(c.p_in));
        EXPECT_EQ(r.why, CpuStop::returned);
        EXPECT_EQ(r.cpu.a, c.result) << std::hex << static_cast<int>(c.op) << " "
                                     << static_cast<int>(c.a) << " " << static_cast<int>(c.v);
        EXPECT_EQ(r.cpu.p & (C | Z | V | N), c.flags)
            << std::hex << static_cast<int>(c.op) << " " << static_cast<int>(c.a) << " "
            << static_cast<int>(c.v);
    }
}

TEST(Cpu, CompareBitAndShiftsSetTheirFlags)
{
    Flat m;
    m.mem[0x10] = 0xC0;
    // LDA #$3F; BIT $10: N and V from memory, Z from A & M
    Outcome r = run(m, {0xA9, 0x3F, 0x24, 0x10, 0x60});
    EXPECT_EQ(r.cpu.p & (N | V | Z), N | V | Z);
    // LDA #$40; CMP #$41: borrow, negative
    r = run(m, {0xA9, 0x40, 0xC9, 0x41, 0x60});
    EXPECT_EQ(r.cpu.p & (N | Z | C), N);
    // LDA #$81; ASL A; ROR A (the carry goes round)
    r = run(m, {0xA9, 0x81, 0x0A, 0x6A, 0x60});
    EXPECT_EQ(r.cpu.a, 0x81);
    EXPECT_EQ(r.cpu.p & C, 0);
    // SEC; LDA #$01; ROL A; LSR A; LSR A
    r = run(m, {0x38, 0xA9, 0x01, 0x2A, 0x4A, 0x4A, 0x60});
    EXPECT_EQ(r.cpu.a, 0x00);
    EXPECT_EQ(r.cpu.p & (C | Z), C | Z);
}

TEST(Cpu, AddressingWrapsAsOnTheChip)
{
    Flat m;
    // JMP ($10FF) takes its high byte from $1000, not $1100.
    m.mem[0x10FF] = 0x34;
    m.mem[0x1000] = 0x12;
    m.mem[0x1100] = 0x99;
    m.mem[0x1234] = 0x60;
    Outcome r = run(m, {0x6C, 0xFF, 0x10});
    EXPECT_EQ(r.why, CpuStop::returned);
    EXPECT_EQ(r.cycles, 5 + 6);

    // LDX #$FF; LDA $80,X reads $7F; LDA $0080,X reads $017F.
    m.mem[0x7F] = 0x11;
    m.mem[0x17F] = 0x22;
    r = run(m, {0xA2, 0xFF, 0xB5, 0x80, 0x60});
    EXPECT_EQ(r.cpu.a, 0x11);
    r = run(m, {0xA2, 0xFF, 0xBD, 0x80, 0x00, 0x60});
    EXPECT_EQ(r.cpu.a, 0x22);

    // LDX #1; LDA ($FE,X): the pointer is at $FF and $00.
    m.mem[0xFF] = 0x00;
    m.mem[0x00] = 0x30;
    m.mem[0x3000] = 0x5A;
    r = run(m, {0xA2, 0x01, 0xA1, 0xFE, 0x60});
    EXPECT_EQ(r.cpu.a, 0x5A);

    // LDY #$10; LDA ($FF),Y: pointer from $FF and $00 again, then indexed.
    m.mem[0x3010] = 0xA5;
    r = run(m, {0xA0, 0x10, 0xB1, 0xFF, 0x60});
    EXPECT_EQ(r.cpu.a, 0xA5);
}

TEST(Cpu, StackWrapsAndBreakReturnsPastItsPaddingByte)
{
    Flat m;
    // TSX; TXA; LDX #0; TXS; PHA; TAX; TXS: a push at S=0 lands on $0100 and wraps S to $FF.
    Outcome r = run(m, {0xBA, 0x8A, 0xA2, 0x00, 0x9A, 0x48, 0xBA, 0x86, 0x20, 0xAA, 0x9A, 0x60});
    EXPECT_EQ(r.why, CpuStop::returned);
    EXPECT_EQ(m.mem[0x20], 0xFF);
    EXPECT_EQ(m.mem[0x100], 0xFD);

    // BRK to a handler that records the pushed flags and returns with RTI.
    m.mem[0xFFFE] = 0x00;
    m.mem[0xFFFF] = 0x30;
    // handler: PLA; PHA; STA $21; RTI
    const uint8_t handler[] = {0x68, 0x48, 0x85, 0x21, 0x40};
    std::memcpy(m.mem + 0x3000, handler, sizeof handler);
    // SEC; BRK; (padding); LDA #$77; RTS
    r = run(m, {0x38, 0x00, 0xEA, 0xA9, 0x77, 0x60});
    EXPECT_EQ(r.why, CpuStop::returned);
    EXPECT_EQ(r.cpu.a, 0x77);
    EXPECT_EQ(m.mem[0x21] & (B | U | C), B | U | C);
    EXPECT_EQ(r.cpu.p & C, C) << "RTI restores the flags";
}

TEST(Cpu, ReadModifyWriteWritesTheOldValueFirst)
{
    Flat m;
    m.mem[0x4011] = 0x05;
    // INC $4011
    run(m, {0xEE, 0x11, 0x40, 0x60});
    std::vector<std::pair<uint16_t, uint8_t>> got, want = {{0x4011, 0x05}, {0x4011, 0x06}};
    for (const Flat::Write &w : m.writes)
        got.emplace_back(w.addr, w.v);
    EXPECT_EQ(got, want);
}

TEST(Cpu, StableUnofficialOpcodes)
{
    Flat m;
    m.mem[0x10] = 0x81;
    // LAX $10
    Outcome r = run(m, {0xA7, 0x10, 0x60});
    EXPECT_EQ(r.cpu.a, 0x81);
    EXPECT_EQ(r.cpu.x, 0x81);
    // LDA #$F0; LDX #$3C; SAX $11
    run(m, {0xA9, 0xF0, 0xA2, 0x3C, 0x87, 0x11, 0x60});
    EXPECT_EQ(m.mem[0x11], 0x30);
    // LDA #$80; DCP $10: memory $80, equal, so Z and C
    r = run(m, {0xA9, 0x80, 0xC7, 0x10, 0x60});
    EXPECT_EQ(m.mem[0x10], 0x80);
    EXPECT_EQ(r.cpu.p & (Z | C), Z | C);
    // SEC; LDA #$10; ISC $10: memory $81, A = $10 - $81
    r = run(m, {0x38, 0xA9, 0x10, 0xE7, 0x10, 0x60});
    EXPECT_EQ(m.mem[0x10], 0x81);
    EXPECT_EQ(r.cpu.a, 0x8F);
    // LDA #$01; SLO $12 with $C0 there: memory $80, carry out, A = $81
    m.mem[0x12] = 0xC0;
    r = run(m, {0xA9, 0x01, 0x07, 0x12, 0x60});
    EXPECT_EQ(m.mem[0x12], 0x80);
    EXPECT_EQ(r.cpu.a, 0x81);
    EXPECT_EQ(r.cpu.p & C, C);
    // SRE, RLA, RRA on one byte
    m.mem[0x13] = 0x03;
    r = run(m, {0xA9, 0xFF, 0x47, 0x13, 0x60}); // LSR -> $01, A ^= => $FE
    EXPECT_EQ(r.cpu.a, 0xFE);
    r = run(m, {0x18, 0xA9, 0xFF, 0x27, 0x13, 0x60}); // ROL $01 -> $02, A &= => $02
    EXPECT_EQ(r.cpu.a, 0x02);
    r = run(m, {0x18, 0xA9, 0x10, 0x67, 0x13, 0x60}); // ROR $02 -> $01, A += => $11
    EXPECT_EQ(r.cpu.a, 0x11);
    // ANC, ALR, ARR, AXS
    r = run(m, {0xA9, 0xFF, 0x0B, 0x80, 0x60});
    EXPECT_EQ(r.cpu.a, 0x80);
    EXPECT_EQ(r.cpu.p & (C | N), C | N);
    r = run(m, {0xA9, 0xFF, 0x4B, 0x03, 0x60});
    EXPECT_EQ(r.cpu.a, 0x01);
    EXPECT_EQ(r.cpu.p & C, C);
    r = run(m, {0x38, 0xA9, 0xFF, 0x6B, 0xC0, 0x60});
    EXPECT_EQ(r.cpu.a, 0xE0);
    EXPECT_EQ(r.cpu.p & (C | V), C);
    r = run(m, {0xA9, 0x0F, 0xA2, 0xFC, 0xCB, 0x02, 0x60});
    EXPECT_EQ(r.cpu.x, 0x0A);
    EXPECT_EQ(r.cpu.p & C, C);
    // The NOPs take their operands: NOP $1234,X leaves everything alone and goes on.
    r = run(m, {0xA9, 0x42, 0x1C, 0x34, 0x12, 0x80, 0x99, 0x60});
    EXPECT_EQ(r.why, CpuStop::returned);
    EXPECT_EQ(r.cpu.a, 0x42);
}

TEST(Cpu, ExactlyTheTwelveJamOpcodesStop)
{
    const std::vector<int> jams = {0x02, 0x12, 0x22, 0x32, 0x42, 0x52,
                                   0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2};
    std::vector<int> jammed;
    Flat m;
    for (int op = 0; op < 256; op++) {
        m = Flat{};
        std::memset(m.mem + 0x200, 0xEA, 0x100); // NOPs after the opcode and its operands
        m.mem[0x200] = static_cast<uint8_t>(op);
        m.mem[0xFFFE] = 0x00; // BRK lands in the NOPs
        m.mem[0xFFFF] = 0x02;
        Cpu c;
        c.pc = 0x200;
        long cycles = 0;
        if (cpu_run(c, m, ret, 20, &cycles) == CpuStop::jammed) {
            jammed.push_back(op);
            EXPECT_EQ(c.pc, 0x200);
        }
    }
    EXPECT_EQ(jammed, jams);
}

TEST(Cpu, CyclesCountPageCrossingsAndTakenBranches)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> code; // run up to the RTS, whose 6 cycles are not counted
        long cycles;
    } cases[] = {
        {"LDX #0; LDA $12F0,X", {0xA2, 0x00, 0xBD, 0xF0, 0x12}, 2 + 4},
        {"LDX #$20; LDA $12F0,X", {0xA2, 0x20, 0xBD, 0xF0, 0x12}, 2 + 5},
        {"LDX #$20; STA $12F0,X", {0xA2, 0x20, 0x9D, 0xF0, 0x12}, 2 + 5},
        {"LDX #0; STA $12F0,X", {0xA2, 0x00, 0x9D, 0xF0, 0x12}, 2 + 5},
        {"CLC; BCS +0", {0x18, 0xB0, 0x00}, 2 + 2},
        {"SEC; BCS +0", {0x38, 0xB0, 0x00}, 2 + 3},
        {"INC $10,X", {0xF6, 0x10}, 6},
        {"JSR to an RTS", {0x20, 0x06, 0x02, 0x4C, 0x07, 0x02, 0x60}, 6 + 6 + 3},
    };
    for (const Case &c : cases) {
        Flat m;
        std::copy(c.code.begin(), c.code.end(), m.mem + 0x200);
        m.mem[0x200 + c.code.size()] = 0x60;
        Cpu cpu;
        cpu.pc = 0x200;
        cpu_push_return(cpu, m, ret);
        long cycles = 0;
        EXPECT_EQ(cpu_run(cpu, m, ret, 1000, &cycles), CpuStop::returned) << c.what;
        EXPECT_EQ(cycles - 6, c.cycles) << c.what;
    }
    // A branch across a page costs one cycle more: BNE from $02FD to $0301.
    Flat m;
    m.mem[0x2FB] = 0xA2; // LDX #1
    m.mem[0x2FC] = 0x01;
    m.mem[0x2FD] = 0xD0; // BNE +2
    m.mem[0x2FE] = 0x02;
    m.mem[0x301] = 0x60;
    Cpu cpu;
    cpu.pc = 0x2FB;
    cpu_push_return(cpu, m, ret);
    long cycles = 0;
    EXPECT_EQ(cpu_run(cpu, m, ret, 1000, &cycles), CpuStop::returned);
    EXPECT_EQ(cycles, 2 + 4 + 6);
}

TEST(Cpu, BudgetAndBadFetchStopARun)
{
    Flat m;
    // JMP $0200 for ever: stops within one instruction of the budget.
    Outcome r = run(m, {0x4C, 0x00, 0x02}, Cpu{}, 1000);
    EXPECT_EQ(r.why, CpuStop::budget);
    EXPECT_GE(r.cycles, 1000);
    EXPECT_LT(r.cycles, 1000 + 7);
    // JMP to the return address without returning counts as a return; elsewhere it is fine.
    r = run(m, {0x4C, 0xF0, 0xFF});
    EXPECT_EQ(r.why, CpuStop::returned);
}

TEST(Cpu, WritesKnowTheirCycle)
{
    Flat b;
    // LDA #1 (2); STA $4000 (4); NOP (2); STA $4001 (4); RTS (6)
    load(b, 0x8000, {0xA9, 0x01, 0x8D, 0x00, 0x40, 0xEA, 0x8D, 0x01, 0x40, 0x60});
    Cpu c;
    cpu_push_return(c, b, ret);
    c.pc = 0x8000;
    long now = 100; // the run's clock goes on from where the caller's is
    EXPECT_EQ(cpu_run(c, b, ret, 1000, &now), CpuStop::returned);
    EXPECT_EQ(now, 100 + 2 + 4 + 2 + 4 + 6);
    ASSERT_EQ(b.writes.size(), 2u);
    EXPECT_EQ(b.writes[0].t, 106);
    EXPECT_EQ(b.writes[0].addr, 0x4000);
    EXPECT_EQ(b.writes[1].t, 112);
    EXPECT_EQ(b.writes[1].addr, 0x4001);
}

TEST(Cpu, AWriteCanEndTheRun)
{
    Flat b;
    b.stop_on = 0x4001;
    // STA $4001; then a loop of NOPs that would use up the budget
    load(b, 0x8000, {0x8D, 0x01, 0x40, 0xEA, 0x4C, 0x03, 0x80});
    Cpu c;
    c.pc = 0x8000;
    long now = 0;
    EXPECT_EQ(cpu_run(c, b, ret, 1000, &now), CpuStop::budget);
    EXPECT_EQ(now, 4);
    EXPECT_EQ(c.pc, 0x8003);
}

TEST(Cpu, ClearingIStopsTheRunForAPendingIrq)
{
    Flat b;
    // SEI; CLI; then INX for ever; IRQ handler at $9000: INY; RTI
    load(b, 0x8000, {0x78, 0x58, 0xE8, 0x4C, 0x02, 0x80});
    load(b, 0x9000, {0xC8, 0x40});
    b.mem[0xFFFE] = 0x00;
    b.mem[0xFFFF] = 0x90;
    Cpu c;
    c.pc = 0x8000;
    long now = 0;
    EXPECT_EQ(cpu_run(c, b, ret, 1000, &now), CpuStop::budget);
    EXPECT_EQ(now, 4) << "the run ends after CLI";
    EXPECT_EQ(c.pc, 0x8002);
    now += cpu_interrupt(c, b, 0xFFFE);
    EXPECT_EQ(c.pc, 0x9000);
    EXPECT_TRUE(c.p & cpu_flags::I);
    EXPECT_EQ(cpu_run(c, b, ret, 1000, &now), CpuStop::budget);
    EXPECT_EQ(c.pc, 0x8002) << "RTI returns where the IRQ came in, and ends the run";
    EXPECT_EQ(c.y, 1);
    EXPECT_FALSE(c.p & cpu_flags::I);
    EXPECT_EQ(now, 4 + 7 + 2 + 6);
}

} // namespace
