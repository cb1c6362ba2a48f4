#pragma once
// A 6502 interpreter for running a tune's own INIT and PLAY code, as the NES's 2A03 runs it:
// binary arithmetic only (the decimal flag is kept but ignored by ADC and SBC).
//
// Unofficial opcodes: the stable ones behave as on the NMOS 6502 (LAX, SAX, DCP, ISC, SLO, RLA,
// SRE, RRA, ANC, ALR, ARR, AXS, SBC $EB and the NOPs with their operands). The unstable ones
// ($8B, $AB, $93, $9B, $9C, $9E, $9F, $BB) use their usual formulas, with $FF as the magic
// constant of $8B and $AB. The twelve JAM opcodes stop the processor, as on the chip.
//
// The bus is any type M for which these free functions exist:
//     uint8_t bus_read(M &, uint16_t addr);
//     void bus_write(M &, uint16_t addr, uint8_t value);
//     bool bus_executable(M &, uint16_t addr);   // false: fetching an opcode here stops the run
#include <cstdint>

// The helpers of the interpreter must melt into its loop, or its registers cannot stay in
// machine registers.
#define XT_INLINE __attribute__((always_inline))

struct Cpu {
    uint8_t a = 0, x = 0, y = 0, s = 0xFF, p = 0x24;
    uint16_t pc = 0;
};

enum class CpuStop {
    returned,   // pc reached the return address
    budget,     // the cycle budget ran out first
    jammed,     // a JAM opcode
    bad_fetch,  // an opcode fetch from an address that holds no code
};

namespace cpu_flags {
constexpr uint8_t C = 0x01, Z = 0x02, I = 0x04, D = 0x08, B = 0x10, U = 0x20, V = 0x40, N = 0x80;
}

// Pushes a return address so that an RTS from the routine lands on ret.
template <class M> void cpu_push_return(Cpu &c, M &m, uint16_t ret)
{
    uint16_t r = uint16_t(ret - 1);
    bus_write(m, uint16_t(0x100 | c.s), uint8_t(r >> 8));
    c.s = uint8_t(c.s - 1);
    bus_write(m, uint16_t(0x100 | c.s), uint8_t(r));
    c.s = uint8_t(c.s - 1);
}

// Runs from c.pc until it reaches ret, or for about budget cycles. Adds the cycles spent to
// *cycles (an instruction is never split, so a run may pass its budget by a few cycles).
template <class M> CpuStop cpu_run(Cpu &c, M &m, uint16_t ret, long budget, long *cycles)
{
    using namespace cpu_flags;
    static constexpr uint8_t base_cycles[256] = {
        7, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6, 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6, 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        6, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6, 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6, 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4, 2, 6, 0, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,
        2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4, 2, 5, 0, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,
        2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6, 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6, 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    };

    uint8_t a = c.a, x = c.x, y = c.y, s = c.s, p = c.p;
    uint16_t pc = c.pc;
    long spent = 0;
    CpuStop why = CpuStop::budget;

    auto rd = [&](uint16_t addr) XT_INLINE -> uint8_t { return bus_read(m, addr); };
    auto wr = [&](uint16_t addr, uint8_t v) XT_INLINE { bus_write(m, addr, v); };
    auto fetch = [&]() XT_INLINE -> uint8_t { return rd(pc++); };
    auto fetch16 = [&]() XT_INLINE -> uint16_t {
        uint16_t lo = fetch();
        return uint16_t(lo | fetch() << 8);
    };
    auto nz = [&](uint8_t v) XT_INLINE { p = uint8_t((p & ~(N | Z)) | (v & N) | (v ? 0 : Z)); };
    auto push = [&](uint8_t v) XT_INLINE {
        wr(uint16_t(0x100 | s), v);
        s = uint8_t(s - 1);
    };
    auto pull = [&]() XT_INLINE -> uint8_t {
        s = uint8_t(s + 1);
        return rd(uint16_t(0x100 | s));
    };
    // Effective addresses; the read forms charge a cycle for a page crossing.
    auto zp = [&]() XT_INLINE -> uint16_t { return fetch(); };
    auto zpx = [&]() XT_INLINE -> uint16_t { return uint8_t(fetch() + x); };
    auto zpy = [&]() XT_INLINE -> uint16_t { return uint8_t(fetch() + y); };
    auto abs_ = [&]() XT_INLINE -> uint16_t { return fetch16(); };
    auto absi = [&](uint8_t i, bool rmw) XT_INLINE -> uint16_t {
        uint16_t b = fetch16();
        uint16_t e = uint16_t(b + i);
        if (!rmw && (b ^ e) & 0xFF00)
            spent++;
        return e;
    };
    auto indx = [&]() XT_INLINE -> uint16_t {
        uint8_t z = uint8_t(fetch() + x);
        return uint16_t(rd(z) | rd(uint8_t(z + 1)) << 8);
    };
    auto indy = [&](bool rmw) XT_INLINE -> uint16_t {
        uint8_t z = fetch();
        uint16_t b = uint16_t(rd(z) | rd(uint8_t(z + 1)) << 8);
        uint16_t e = uint16_t(b + y);
        if (!rmw && (b ^ e) & 0xFF00)
            spent++;
        return e;
    };
    auto adc = [&](uint8_t v) XT_INLINE {
        unsigned sum = a + v + (p & C);
        p = uint8_t(p & ~(C | V));
        if (sum > 0xFF)
            p |= C;
        if (~(a ^ v) & (a ^ sum) & 0x80)
            p |= V;
        a = uint8_t(sum);
        nz(a);
    };
    auto sbc = [&](uint8_t v) XT_INLINE { adc(uint8_t(~v)); };
    auto cmp = [&](uint8_t r, uint8_t v) XT_INLINE {
        p = uint8_t((p & ~C) | (r >= v ? C : 0));
        nz(uint8_t(r - v));
    };
    auto asl = [&](uint8_t v) XT_INLINE -> uint8_t {
        p = uint8_t((p & ~C) | (v >> 7));
        v = uint8_t(v << 1);
        nz(v);
        return v;
    };
    auto lsr = [&](uint8_t v) XT_INLINE -> uint8_t {
        p = uint8_t((p & ~C) | (v & 1));
        v = uint8_t(v >> 1);
        nz(v);
        return v;
    };
    auto rol = [&](uint8_t v) XT_INLINE -> uint8_t {
        uint8_t r = uint8_t(v << 1 | (p & C));
        p = uint8_t((p & ~C) | (v >> 7));
        nz(r);
        return r;
    };
    auto ror = [&](uint8_t v) XT_INLINE -> uint8_t {
        uint8_t r = uint8_t(v >> 1 | (p & C) << 7);
        p = uint8_t((p & ~C) | (v & 1));
        nz(r);
        return r;
    };
    auto branch = [&](bool take) XT_INLINE {
        int8_t off = int8_t(fetch());
        if (take) {
            uint16_t t = uint16_t(pc + off);
            spent += ((pc ^ t) & 0xFF00) ? 2 : 1;
            pc = t;
        }
    };
    // Read-modify-write: the 6502 writes the old value back before the new one.
    auto rmw = [&](uint16_t e, auto op) XT_INLINE -> uint8_t {
        uint8_t v = rd(e);
        wr(e, v);
        uint8_t r = op(v);
        wr(e, r);
        return r;
    };
    // The unstable stores: the value is ANDed with the high byte of the base address plus one.
    auto sh_store = [&](uint16_t base, uint8_t idx, uint8_t v) XT_INLINE {
        uint16_t e = uint16_t(base + idx);
        uint8_t r = uint8_t(v & ((base >> 8) + 1));
        if ((base ^ e) & 0xFF00)
            e = uint16_t((r << 8) | (e & 0xFF));
        wr(e, r);
    };

    while (spent < budget) {
        if (pc == ret) {
            why = CpuStop::returned;
            break;
        }
        if (!bus_executable(m, pc)) {
            why = CpuStop::bad_fetch;
            break;
        }
        uint8_t op = fetch();
        spent += base_cycles[op];
        uint16_t e;
        switch (op) {
        // Loads and stores.
        case 0xA9: nz(a = fetch()); break;
        case 0xA5: nz(a = rd(zp())); break;
        case 0xB5: nz(a = rd(zpx())); break;
        case 0xAD: nz(a = rd(abs_())); break;
        case 0xBD: nz(a = rd(absi(x, false))); break;
        case 0xB9: nz(a = rd(absi(y, false))); break;
        case 0xA1: nz(a = rd(indx())); break;
        case 0xB1: nz(a = rd(indy(false))); break;
        case 0xA2: nz(x = fetch()); break;
        case 0xA6: nz(x = rd(zp())); break;
        case 0xB6: nz(x = rd(zpy())); break;
        case 0xAE: nz(x = rd(abs_())); break;
        case 0xBE: nz(x = rd(absi(y, false))); break;
        case 0xA0: nz(y = fetch()); break;
        case 0xA4: nz(y = rd(zp())); break;
        case 0xB4: nz(y = rd(zpx())); break;
        case 0xAC: nz(y = rd(abs_())); break;
        case 0xBC: nz(y = rd(absi(x, false))); break;
        case 0x85: wr(zp(), a); break;
        case 0x95: wr(zpx(), a); break;
        case 0x8D: wr(abs_(), a); break;
        case 0x9D: wr(absi(x, true), a); break;
        case 0x99: wr(absi(y, true), a); break;
        case 0x81: wr(indx(), a); break;
        case 0x91: wr(indy(true), a); break;
        case 0x86: wr(zp(), x); break;
        case 0x96: wr(zpy(), x); break;
        case 0x8E: wr(abs_(), x); break;
        case 0x84: wr(zp(), y); break;
        case 0x94: wr(zpx(), y); break;
        case 0x8C: wr(abs_(), y); break;
        // Transfers and stack.
        case 0xAA: nz(x = a); break;
        case 0xA8: nz(y = a); break;
        case 0x8A: nz(a = x); break;
        case 0x98: nz(a = y); break;
        case 0xBA: nz(x = s); break;
        case 0x9A: s = x; break;
        case 0x48: push(a); break;
        case 0x08: push(p | B | U); break;
        case 0x68: nz(a = pull()); break;
        case 0x28: p = uint8_t((pull() & ~B) | U); break;
        // Arithmetic and logic.
        case 0x69: adc(fetch()); break;
        case 0x65: adc(rd(zp())); break;
        case 0x75: adc(rd(zpx())); break;
        case 0x6D: adc(rd(abs_())); break;
        case 0x7D: adc(rd(absi(x, false))); break;
        case 0x79: adc(rd(absi(y, false))); break;
        case 0x61: adc(rd(indx())); break;
        case 0x71: adc(rd(indy(false))); break;
        case 0xE9: case 0xEB: sbc(fetch()); break;
        case 0xE5: sbc(rd(zp())); break;
        case 0xF5: sbc(rd(zpx())); break;
        case 0xED: sbc(rd(abs_())); break;
        case 0xFD: sbc(rd(absi(x, false))); break;
        case 0xF9: sbc(rd(absi(y, false))); break;
        case 0xE1: sbc(rd(indx())); break;
        case 0xF1: sbc(rd(indy(false))); break;
        case 0x29: nz(a &= fetch()); break;
        case 0x25: nz(a &= rd(zp())); break;
        case 0x35: nz(a &= rd(zpx())); break;
        case 0x2D: nz(a &= rd(abs_())); break;
        case 0x3D: nz(a &= rd(absi(x, false))); break;
        case 0x39: nz(a &= rd(absi(y, false))); break;
        case 0x21: nz(a &= rd(indx())); break;
        case 0x31: nz(a &= rd(indy(false))); break;
        case 0x09: nz(a |= fetch()); break;
        case 0x05: nz(a |= rd(zp())); break;
        case 0x15: nz(a |= rd(zpx())); break;
        case 0x0D: nz(a |= rd(abs_())); break;
        case 0x1D: nz(a |= rd(absi(x, false))); break;
        case 0x19: nz(a |= rd(absi(y, false))); break;
        case 0x01: nz(a |= rd(indx())); break;
        case 0x11: nz(a |= rd(indy(false))); break;
        case 0x49: nz(a ^= fetch()); break;
        case 0x45: nz(a ^= rd(zp())); break;
        case 0x55: nz(a ^= rd(zpx())); break;
        case 0x4D: nz(a ^= rd(abs_())); break;
        case 0x5D: nz(a ^= rd(absi(x, false))); break;
        case 0x59: nz(a ^= rd(absi(y, false))); break;
        case 0x41: nz(a ^= rd(indx())); break;
        case 0x51: nz(a ^= rd(indy(false))); break;
        case 0xC9: cmp(a, fetch()); break;
        case 0xC5: cmp(a, rd(zp())); break;
        case 0xD5: cmp(a, rd(zpx())); break;
        case 0xCD: cmp(a, rd(abs_())); break;
        case 0xDD: cmp(a, rd(absi(x, false))); break;
        case 0xD9: cmp(a, rd(absi(y, false))); break;
        case 0xC1: cmp(a, rd(indx())); break;
        case 0xD1: cmp(a, rd(indy(false))); break;
        case 0xE0: cmp(x, fetch()); break;
        case 0xE4: cmp(x, rd(zp())); break;
        case 0xEC: cmp(x, rd(abs_())); break;
        case 0xC0: cmp(y, fetch()); break;
        case 0xC4: cmp(y, rd(zp())); break;
        case 0xCC: cmp(y, rd(abs_())); break;
        case 0x24:
        case 0x2C: {
            uint8_t v = rd(op == 0x24 ? zp() : abs_());
            p = uint8_t((p & ~(N | V | Z)) | (v & (N | V)) | ((a & v) ? 0 : Z));
            break;
        }
        // Increments, decrements, shifts.
        case 0xE8: nz(++x); break;
        case 0xC8: nz(++y); break;
        case 0xCA: nz(--x); break;
        case 0x88: nz(--y); break;
        case 0xE6: e = zp(); nz(rmw(e, [](uint8_t v) { return uint8_t(v + 1); })); break;
        case 0xF6: e = zpx(); nz(rmw(e, [](uint8_t v) { return uint8_t(v + 1); })); break;
        case 0xEE: e = abs_(); nz(rmw(e, [](uint8_t v) { return uint8_t(v + 1); })); break;
        case 0xFE: e = absi(x, true); nz(rmw(e, [](uint8_t v) { return uint8_t(v + 1); })); break;
        case 0xC6: e = zp(); nz(rmw(e, [](uint8_t v) { return uint8_t(v - 1); })); break;
        case 0xD6: e = zpx(); nz(rmw(e, [](uint8_t v) { return uint8_t(v - 1); })); break;
        case 0xCE: e = abs_(); nz(rmw(e, [](uint8_t v) { return uint8_t(v - 1); })); break;
        case 0xDE: e = absi(x, true); nz(rmw(e, [](uint8_t v) { return uint8_t(v - 1); })); break;
        case 0x0A: a = asl(a); break;
        case 0x06: e = zp(); rmw(e, asl); break;
        case 0x16: e = zpx(); rmw(e, asl); break;
        case 0x0E: e = abs_(); rmw(e, asl); break;
        case 0x1E: e = absi(x, true); rmw(e, asl); break;
        case 0x4A: a = lsr(a); break;
        case 0x46: e = zp(); rmw(e, lsr); break;
        case 0x56: e = zpx(); rmw(e, lsr); break;
        case 0x4E: e = abs_(); rmw(e, lsr); break;
        case 0x5E: e = absi(x, true); rmw(e, lsr); break;
        case 0x2A: a = rol(a); break;
        case 0x26: e = zp(); rmw(e, rol); break;
        case 0x36: e = zpx(); rmw(e, rol); break;
        case 0x2E: e = abs_(); rmw(e, rol); break;
        case 0x3E: e = absi(x, true); rmw(e, rol); break;
        case 0x6A: a = ror(a); break;
        case 0x66: e = zp(); rmw(e, ror); break;
        case 0x76: e = zpx(); rmw(e, ror); break;
        case 0x6E: e = abs_(); rmw(e, ror); break;
        case 0x7E: e = absi(x, true); rmw(e, ror); break;
        // Jumps, calls, branches.
        case 0x4C: pc = fetch16(); break;
        case 0x6C: {
            uint16_t ptr = fetch16();
            // The page of the pointer does not carry into its high byte.
            uint16_t hi = uint16_t((ptr & 0xFF00) | uint8_t(ptr + 1));
            pc = uint16_t(rd(ptr) | rd(hi) << 8);
            break;
        }
        case 0x20: {
            uint16_t t = fetch16();
            uint16_t r = uint16_t(pc - 1);
            push(uint8_t(r >> 8));
            push(uint8_t(r));
            pc = t;
            break;
        }
        case 0x60: {
            uint16_t lo = pull();
            pc = uint16_t((lo | pull() << 8) + 1);
            break;
        }
        case 0x40: {
            p = uint8_t((pull() & ~B) | U);
            uint16_t lo = pull();
            pc = uint16_t(lo | pull() << 8);
            break;
        }
        case 0x00: {
            uint16_t r = uint16_t(pc + 1);
            push(uint8_t(r >> 8));
            push(uint8_t(r));
            push(p | B | U);
            p |= I;
            pc = uint16_t(rd(0xFFFE) | rd(0xFFFF) << 8);
            break;
        }
        case 0x10: branch(!(p & N)); break;
        case 0x30: branch(p & N); break;
        case 0x50: branch(!(p & V)); break;
        case 0x70: branch(p & V); break;
        case 0x90: branch(!(p & C)); break;
        case 0xB0: branch(p & C); break;
        case 0xD0: branch(!(p & Z)); break;
        case 0xF0: branch(p & Z); break;
        // Flags.
        case 0x18: p &= uint8_t(~C); break;
        case 0x38: p |= C; break;
        case 0x58: p &= uint8_t(~I); break;
        case 0x78: p |= I; break;
        case 0xB8: p &= uint8_t(~V); break;
        case 0xD8: p &= uint8_t(~D); break;
        case 0xF8: p |= D; break;
        // NOPs, official and not; the unofficial ones still read their operand.
        case 0xEA: case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA: break;
        case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2: fetch(); break;
        case 0x04: case 0x44: case 0x64: rd(zp()); break;
        case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4: rd(zpx()); break;
        case 0x0C: rd(abs_()); break;
        case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC: rd(absi(x, false)); break;
        // Stable unofficial opcodes.
        case 0xA7: nz(a = x = rd(zp())); break;
        case 0xB7: nz(a = x = rd(zpy())); break;
        case 0xAF: nz(a = x = rd(abs_())); break;
        case 0xBF: nz(a = x = rd(absi(y, false))); break;
        case 0xA3: nz(a = x = rd(indx())); break;
        case 0xB3: nz(a = x = rd(indy(false))); break;
        case 0x87: wr(zp(), a & x); break;
        case 0x97: wr(zpy(), a & x); break;
        case 0x8F: wr(abs_(), a & x); break;
        case 0x83: wr(indx(), a & x); break;
#define XT_RMW_GROUP(base, body)                                                                   \
    case base + 0x07: e = zp(); body; break;                                                       \
    case base + 0x17: e = zpx(); body; break;                                                      \
    case base + 0x0F: e = abs_(); body; break;                                                     \
    case base + 0x1F: e = absi(x, true); body; break;                                              \
    case base + 0x1B: e = absi(y, true); body; break;                                              \
    case base + 0x03: e = indx(); body; break;                                                     \
    case base + 0x13: e = indy(true); body; break;
        XT_RMW_GROUP(0x00, nz(a |= rmw(e, asl)))                                  // SLO
        XT_RMW_GROUP(0x20, nz(a &= rmw(e, rol)))                                  // RLA
        XT_RMW_GROUP(0x40, nz(a ^= rmw(e, lsr)))                                  // SRE
        XT_RMW_GROUP(0x60, adc(rmw(e, ror)))                                      // RRA
        XT_RMW_GROUP(0xC0, cmp(a, rmw(e, [](uint8_t v) { return uint8_t(v - 1); }))) // DCP
        XT_RMW_GROUP(0xE0, sbc(rmw(e, [](uint8_t v) { return uint8_t(v + 1); }))) // ISC
#undef XT_RMW_GROUP
        case 0x0B:
        case 0x2B:
            nz(a &= fetch());
            p = uint8_t((p & ~C) | (a >> 7));
            break;
        case 0x4B: a = lsr(a & fetch()); break;
        case 0x6B: {
            a = uint8_t((a & fetch()) >> 1 | (p & C) << 7);
            nz(a);
            p = uint8_t((p & ~(C | V)) | ((a >> 6) & 1) | (((a >> 6) ^ (a >> 5)) & 1 ? V : 0));
            break;
        }
        case 0xCB: {
            uint8_t v = fetch();
            uint8_t ax = a & x;
            p = uint8_t((p & ~C) | (ax >= v ? C : 0));
            nz(x = uint8_t(ax - v));
            break;
        }
        // Unstable unofficial opcodes.
        case 0x8B: nz(a = uint8_t((a | 0xFF) & x & fetch())); break;
        case 0xAB: nz(a = x = uint8_t((a | 0xFF) & fetch())); break;
        case 0xBB: nz(a = x = s = uint8_t(rd(absi(y, false)) & s)); break;
        case 0x9B: {
            s = a & x;
            uint16_t b = fetch16();
            sh_store(b, y, s);
            break;
        }
        case 0x9C: { uint16_t b = fetch16(); sh_store(b, x, y); break; }
        case 0x9E: { uint16_t b = fetch16(); sh_store(b, y, x); break; }
        case 0x9F: { uint16_t b = fetch16(); sh_store(b, y, a & x); break; }
        case 0x93: {
            uint8_t z = fetch();
            uint16_t b = uint16_t(rd(z) | rd(uint8_t(z + 1)) << 8);
            sh_store(b, y, a & x);
            break;
        }
        default: // 0x02, 0x12, ... 0xF2: JAM
            pc--;
            why = CpuStop::jammed;
            goto out;
        }
    }
out:
    c.a = a, c.x = x, c.y = y, c.s = s, c.p = p, c.pc = pc;
    *cycles += spent;
    return why;
}
