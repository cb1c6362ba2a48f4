#pragma once
// A 6502 interpreter for running a tune's own INIT and PLAY code, as the NES's 2A03 runs it:
// binary arithmetic only (the decimal flag is kept but ignored by ADC and SBC).
//
// Unofficial opcodes: the stable ones behave as on the NMOS 6502 (LAX, SAX, DCP, ISC, SLO, RLA,
// SRE, RRA, ANC, ALR, ARR, AXS, SBC $EB and the NOPs with their operands). The unstable ones
// ($8B, $AB, $93, $9B, $9C, $9E, $9F, $BB) use their usual formulas, with $FF as the magic
// constant of $8B and $AB. The twelve JAM opcodes stop the processor, as on the chip.
//
// The bus (CpuBus below) is any type M for which these free functions exist; reads and writes
// know the CPU cycle they happen at, counted from the *cycles that cpu_run starts with (stamped
// at the end of the instruction):
//     uint8_t bus_read(M &, uint16_t addr, long cycle);
//     bool bus_write(M &, uint16_t addr, uint8_t value, long cycle);  // true: end the run after
//                                                                      // this instruction
//     const uint8_t *bus_code(M &, uint16_t addr); // the opcode byte at addr, read as plain
//                                                   // memory; null: fetching one stops the run
//     uint8_t *bus_low_ram(M &);                 // $0000-$01FF, always plain RAM on the NES
// A run also ends after an instruction that clears the I flag (CLI, PLP, RTI), so that the
// caller can take a pending IRQ (cpu_interrupt) before the run goes on.
#include <climits>
#include <concepts>
#include <cstdint>

// The tables and the opcode dispatch below are laid out by hand, in rows of the opcode map.
// clang-format off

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

template <class M>
concept CpuBus = requires(M &m, uint16_t addr, uint8_t v, long t) {
    { bus_write(m, addr, v, t) } -> std::same_as<bool>;
    { bus_read(m, addr, t) } -> std::same_as<uint8_t>;
    { bus_code(m, addr) } -> std::same_as<const uint8_t *>;
    { bus_low_ram(m) } -> std::same_as<uint8_t *>;
};

// Pushes pc and the flags (B clear) as an interrupt does, and sets I.
template <CpuBus M> void cpu_push_interrupt_frame(Cpu &c, M &m)
{
    uint8_t *low = bus_low_ram(m);
    low[0x100 | c.s] = static_cast<uint8_t>(c.pc >> 8);
    c.s = static_cast<uint8_t>(c.s - 1);
    low[0x100 | c.s] = static_cast<uint8_t>(c.pc);
    c.s = static_cast<uint8_t>(c.s - 1);
    low[0x100 | c.s] = static_cast<uint8_t>((c.p & ~cpu_flags::B) | cpu_flags::U);
    c.s = static_cast<uint8_t>(c.s - 1);
    c.p |= cpu_flags::I;
}

// Takes an interrupt (IRQ or NMI) between two instructions: pushes pc and the flags (B clear),
// sets I and jumps through the vector. Returns the cycles it takes.
template <CpuBus M> long cpu_interrupt(Cpu &c, M &m, uint16_t vector)
{
    cpu_push_interrupt_frame(c, m);
    uint8_t lo = bus_read(m, vector, 0), hi = bus_read(m, static_cast<uint16_t>(vector + 1), 0);
    c.pc = static_cast<uint16_t>(lo | hi << 8);
    return 7;
}

// Pushes a return address so that an RTS from the routine lands on ret.
template <CpuBus M> void cpu_push_return(Cpu &c, M &m, uint16_t ret)
{
    uint16_t r = static_cast<uint16_t>(ret - 1);
    uint8_t *low = bus_low_ram(m);
    low[0x100 | c.s] = static_cast<uint8_t>(r >> 8);
    c.s = static_cast<uint8_t>(c.s - 1);
    low[0x100 | c.s] = static_cast<uint8_t>(r);
    c.s = static_cast<uint8_t>(c.s - 1);
}

// Runs from c.pc until it reaches ret (which must be an address bus_code refuses), or for
// about budget cycles, and adds the cycles spent to *cycles. An instruction is never split, so
// a run may pass its budget by a few cycles.
template <CpuBus M> CpuStop cpu_run(Cpu &c, M &m, uint16_t ret, long budget, long *cycles)
{
    using namespace cpu_flags;
    // Cycles of each opcode, before page crossings and branches taken: the opcode map, its rows
    // the high nibble, its columns the low one.
    static constexpr uint8_t base_cycles[256] = {
        //       x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 xA xB xC xD xE xF
        /* 0x */ 7, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,
        /* 1x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        /* 2x */ 6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,
        /* 3x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        /* 4x */ 6, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,
        /* 5x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        /* 6x */ 6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,
        /* 7x */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        /* 8x */ 2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,
        /* 9x */ 2, 6, 0, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,
        /* Ax */ 2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,
        /* Bx */ 2, 5, 0, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,
        /* Cx */ 2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,
        /* Dx */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
        /* Ex */ 2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,
        /* Fx */ 2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,
    };

    uint8_t a = c.a, x = c.x, y = c.y, s = c.s, p = c.p;
    // N, Z and C live apart from p while running: N is bit 7 of n_src, Z is z_src == 0.
    uint8_t n_src = p & N, z_src = (p & Z) ? 0 : 1;
    unsigned carry = p & C;
    uint16_t pc = c.pc;
    // The clock runs on from *cycles as the bus sees it, so that an access passes it as it is.
    long now = *cycles;
    long stop_at = budget < LONG_MAX - now ? now + budget : LONG_MAX;
    CpuStop why = CpuStop::budget;

    uint8_t *const low = bus_low_ram(m);
    // The helpers are macros: as lambdas they would take the addresses of the registers and keep
    // them out of the machine's registers. Each statement expression has names of its own, so
    // that nesting them shadows nothing.
#define pack() static_cast<uint8_t>((p & ~(N | Z | C)) | (n_src & N) | (z_src ? 0 : Z) | carry | U)
#define unpack(v)                                                                                  \
    ({                                                                                             \
        uint8_t up_v = (v);                                                                        \
        p = static_cast<uint8_t>((up_v & ~B) | U);                                                 \
        n_src = up_v & N;                                                                          \
        z_src = (up_v & Z) ? 0 : 1;                                                                \
        carry = up_v & C;                                                                          \
    })
#define rd(addr) bus_read(m, static_cast<uint16_t>(addr), now)
#define wr(addr, v)                                                                                \
    ({                                                                                             \
        if (bus_write(m, static_cast<uint16_t>(addr), static_cast<uint8_t>(v), now))               \
            stop_at = now;                                                                         \
    })
    // A change of the I flag to clear ends the run here.
#define irq_window()                                                                               \
    ({                                                                                             \
        if (!(p & I))                                                                              \
            stop_at = now;                                                                         \
    })
#define zrd(addr) low[addr]
#define zwr(addr, v) (low[addr] = static_cast<uint8_t>(v))
#define fetch() rd(pc++)
#define fetch16()                                                                                  \
    ({                                                                                             \
        uint16_t f16_lo = fetch();                                                                 \
        static_cast<uint16_t>(f16_lo | fetch() << 8);                                              \
    })
#define nz(v) (n_src = z_src = static_cast<uint8_t>(v))
#define inc(v) static_cast<uint8_t>((v) + 1)
#define dec(v) static_cast<uint8_t>((v) - 1)
#define push(v)                                                                                    \
    ({                                                                                             \
        low[0x100 | s] = static_cast<uint8_t>(v);                                                  \
        s = static_cast<uint8_t>(s - 1);                                                           \
    })
#define pull()                                                                                     \
    ({                                                                                             \
        s = static_cast<uint8_t>(s + 1);                                                           \
        low[0x100 | s];                                                                            \
    })
    // Effective addresses; the read forms charge a cycle for a page crossing.
#define zp() static_cast<uint16_t>(fetch())
#define zpx() static_cast<uint16_t>(static_cast<uint8_t>(fetch() + x))
#define zpy() static_cast<uint16_t>(static_cast<uint8_t>(fetch() + y))
#define abs_() fetch16()
#define absi(i, rmw_form)                                                                          \
    ({                                                                                             \
        uint16_t ai_b = fetch16();                                                                 \
        uint16_t ai_e = static_cast<uint16_t>(ai_b + (i));                                         \
        if (!(rmw_form) && ((ai_b ^ ai_e) & 0xFF00))                                               \
            now++;                                                                                 \
        ai_e;                                                                                      \
    })
#define indx()                                                                                     \
    ({                                                                                             \
        uint8_t ix_z = static_cast<uint8_t>(fetch() + x);                                          \
        static_cast<uint16_t>(low[ix_z] | low[inc(ix_z)] << 8);                                    \
    })
#define indy(rmw_form)                                                                             \
    ({                                                                                             \
        uint8_t iy_z = fetch();                                                                    \
        uint16_t iy_b = static_cast<uint16_t>(low[iy_z] | low[inc(iy_z)] << 8);                    \
        uint16_t iy_e = static_cast<uint16_t>(iy_b + y);                                           \
        if (!(rmw_form) && ((iy_b ^ iy_e) & 0xFF00))                                               \
            now++;                                                                                 \
        iy_e;                                                                                      \
    })
#define adc(v)                                                                                     \
    ({                                                                                             \
        uint8_t adc_v = (v);                                                                       \
        unsigned adc_sum = a + adc_v + carry;                                                      \
        carry = adc_sum >> 8;                                                                      \
        p = static_cast<uint8_t>((p & ~V) | ((~(a ^ adc_v) & (a ^ adc_sum) & 0x80) ? V : 0));      \
        a = static_cast<uint8_t>(adc_sum);                                                         \
        nz(a);                                                                                     \
    })
#define sbc(v) adc(static_cast<uint8_t>(~(v)))
#define cmp(r, v)                                                                                  \
    ({                                                                                             \
        uint8_t cmp_r = (r), cmp_v = (v);                                                          \
        carry = cmp_r >= cmp_v;                                                                    \
        nz(static_cast<uint8_t>(cmp_r - cmp_v));                                                   \
    })
#define asl(v)                                                                                     \
    ({                                                                                             \
        uint8_t asl_v = (v);                                                                       \
        carry = asl_v >> 7;                                                                        \
        asl_v = static_cast<uint8_t>(asl_v << 1);                                                  \
        nz(asl_v);                                                                                 \
        asl_v;                                                                                     \
    })
#define lsr(v)                                                                                     \
    ({                                                                                             \
        uint8_t lsr_v = (v);                                                                       \
        carry = lsr_v & 1;                                                                         \
        lsr_v = static_cast<uint8_t>(lsr_v >> 1);                                                  \
        nz(lsr_v);                                                                                 \
        lsr_v;                                                                                     \
    })
#define rol(v)                                                                                     \
    ({                                                                                             \
        uint8_t rol_v = (v);                                                                       \
        uint8_t rol_r = static_cast<uint8_t>(rol_v << 1 | carry);                                  \
        carry = rol_v >> 7;                                                                        \
        nz(rol_r);                                                                                 \
        rol_r;                                                                                     \
    })
#define ror(v)                                                                                     \
    ({                                                                                             \
        uint8_t ror_v = (v);                                                                       \
        uint8_t ror_r = static_cast<uint8_t>(ror_v >> 1 | carry << 7);                             \
        carry = ror_v & 1;                                                                         \
        nz(ror_r);                                                                                 \
        ror_r;                                                                                     \
    })
#define branch(take)                                                                               \
    ({                                                                                             \
        int8_t br_off = static_cast<int8_t>(fetch());                                              \
        if (take) {                                                                                \
            uint16_t br_t = static_cast<uint16_t>(pc + br_off);                                    \
            now += ((pc ^ br_t) & 0xFF00) ? 2 : 1;                                                 \
            pc = br_t;                                                                             \
        }                                                                                          \
    })
    // Read-modify-write: the 6502 writes the old value back before the new one.
#define rmw(e, op)                                                                                 \
    ({                                                                                             \
        uint16_t rmw_e = (e);                                                                      \
        uint8_t rmw_v = rd(rmw_e);                                                                 \
        wr(rmw_e, rmw_v);                                                                          \
        uint8_t rmw_r = op(rmw_v);                                                                 \
        wr(rmw_e, rmw_r);                                                                          \
        rmw_r;                                                                                     \
    })
#define zrmw(e, op)                                                                                \
    ({                                                                                             \
        uint16_t zr_e = (e);                                                                       \
        uint8_t zr_r = op(low[zr_e]);                                                              \
        low[zr_e] = zr_r;                                                                          \
        zr_r;                                                                                      \
    })
    // The unstable stores: the value is ANDed with the high byte of the base address plus one.
#define sh_store(base, idx, v)                                                                     \
    ({                                                                                             \
        uint16_t sh_b = (base);                                                                    \
        uint16_t sh_e = static_cast<uint16_t>(sh_b + (idx));                                       \
        uint8_t sh_r = static_cast<uint8_t>((v) & ((sh_b >> 8) + 1));                              \
        if ((sh_b ^ sh_e) & 0xFF00)                                                                \
            sh_e = static_cast<uint16_t>((sh_r << 8) | (sh_e & 0xFF));                             \
        wr(sh_e, sh_r);                                                                            \
    })

    static const void *const dispatch[256] = {
        &&op_00, &&op_01, &&op_jam, &&op_03, &&op_04, &&op_05, &&op_06, &&op_07,
        &&op_08, &&op_09, &&op_0A, &&op_0B, &&op_0C, &&op_0D, &&op_0E, &&op_0F,
        &&op_10, &&op_11, &&op_jam, &&op_13, &&op_14, &&op_15, &&op_16, &&op_17,
        &&op_18, &&op_19, &&op_1A, &&op_1B, &&op_1C, &&op_1D, &&op_1E, &&op_1F,
        &&op_20, &&op_21, &&op_jam, &&op_23, &&op_24, &&op_25, &&op_26, &&op_27,
        &&op_28, &&op_29, &&op_2A, &&op_2B, &&op_2C, &&op_2D, &&op_2E, &&op_2F,
        &&op_30, &&op_31, &&op_jam, &&op_33, &&op_34, &&op_35, &&op_36, &&op_37,
        &&op_38, &&op_39, &&op_3A, &&op_3B, &&op_3C, &&op_3D, &&op_3E, &&op_3F,
        &&op_40, &&op_41, &&op_jam, &&op_43, &&op_44, &&op_45, &&op_46, &&op_47,
        &&op_48, &&op_49, &&op_4A, &&op_4B, &&op_4C, &&op_4D, &&op_4E, &&op_4F,
        &&op_50, &&op_51, &&op_jam, &&op_53, &&op_54, &&op_55, &&op_56, &&op_57,
        &&op_58, &&op_59, &&op_5A, &&op_5B, &&op_5C, &&op_5D, &&op_5E, &&op_5F,
        &&op_60, &&op_61, &&op_jam, &&op_63, &&op_64, &&op_65, &&op_66, &&op_67,
        &&op_68, &&op_69, &&op_6A, &&op_6B, &&op_6C, &&op_6D, &&op_6E, &&op_6F,
        &&op_70, &&op_71, &&op_jam, &&op_73, &&op_74, &&op_75, &&op_76, &&op_77,
        &&op_78, &&op_79, &&op_7A, &&op_7B, &&op_7C, &&op_7D, &&op_7E, &&op_7F,
        &&op_80, &&op_81, &&op_82, &&op_83, &&op_84, &&op_85, &&op_86, &&op_87,
        &&op_88, &&op_89, &&op_8A, &&op_8B, &&op_8C, &&op_8D, &&op_8E, &&op_8F,
        &&op_90, &&op_91, &&op_jam, &&op_93, &&op_94, &&op_95, &&op_96, &&op_97,
        &&op_98, &&op_99, &&op_9A, &&op_9B, &&op_9C, &&op_9D, &&op_9E, &&op_9F,
        &&op_A0, &&op_A1, &&op_A2, &&op_A3, &&op_A4, &&op_A5, &&op_A6, &&op_A7,
        &&op_A8, &&op_A9, &&op_AA, &&op_AB, &&op_AC, &&op_AD, &&op_AE, &&op_AF,
        &&op_B0, &&op_B1, &&op_jam, &&op_B3, &&op_B4, &&op_B5, &&op_B6, &&op_B7,
        &&op_B8, &&op_B9, &&op_BA, &&op_BB, &&op_BC, &&op_BD, &&op_BE, &&op_BF,
        &&op_C0, &&op_C1, &&op_C2, &&op_C3, &&op_C4, &&op_C5, &&op_C6, &&op_C7,
        &&op_C8, &&op_C9, &&op_CA, &&op_CB, &&op_CC, &&op_CD, &&op_CE, &&op_CF,
        &&op_D0, &&op_D1, &&op_jam, &&op_D3, &&op_D4, &&op_D5, &&op_D6, &&op_D7,
        &&op_D8, &&op_D9, &&op_DA, &&op_DB, &&op_DC, &&op_DD, &&op_DE, &&op_DF,
        &&op_E0, &&op_E1, &&op_E2, &&op_E3, &&op_E4, &&op_E5, &&op_E6, &&op_E7,
        &&op_E8, &&op_E9, &&op_EA, &&op_EB, &&op_EC, &&op_ED, &&op_EE, &&op_EF,
        &&op_F0, &&op_F1, &&op_jam, &&op_F3, &&op_F4, &&op_F5, &&op_F6, &&op_F7,
        &&op_F8, &&op_F9, &&op_FA, &&op_FB, &&op_FC, &&op_FD, &&op_FE, &&op_FF,
    };
    uint8_t op;
    uint16_t e;
    // Threaded dispatch: each instruction ends in a jump of its own, which predicts far better
    // than one shared switch.
#define XT_NEXT                                                                                    \
    do {                                                                                           \
        if (now >= stop_at)                                                                        \
            goto out;                                                                              \
        const uint8_t *xt_code = bus_code(m, pc);                                                  \
        if (!xt_code) {                                                                            \
            why = pc == ret ? CpuStop::returned : CpuStop::bad_fetch;                              \
            goto out;                                                                              \
        }                                                                                          \
        op = *xt_code;                                                                             \
        pc++;                                                                                      \
        now += base_cycles[op];                                                                    \
        goto *dispatch[op];                                                                        \
    } while (0)

    XT_NEXT;
    // Loads and stores.
    op_A9: nz(a = fetch()); XT_NEXT;
    op_A5: nz(a = zrd(zp())); XT_NEXT;
    op_B5: nz(a = zrd(zpx())); XT_NEXT;
    op_AD: nz(a = rd(abs_())); XT_NEXT;
    op_BD: nz(a = rd(absi(x, false))); XT_NEXT;
    op_B9: nz(a = rd(absi(y, false))); XT_NEXT;
    op_A1: nz(a = rd(indx())); XT_NEXT;
    op_B1: nz(a = rd(indy(false))); XT_NEXT;
    op_A2: nz(x = fetch()); XT_NEXT;
    op_A6: nz(x = zrd(zp())); XT_NEXT;
    op_B6: nz(x = zrd(zpy())); XT_NEXT;
    op_AE: nz(x = rd(abs_())); XT_NEXT;
    op_BE: nz(x = rd(absi(y, false))); XT_NEXT;
    op_A0: nz(y = fetch()); XT_NEXT;
    op_A4: nz(y = zrd(zp())); XT_NEXT;
    op_B4: nz(y = zrd(zpx())); XT_NEXT;
    op_AC: nz(y = rd(abs_())); XT_NEXT;
    op_BC: nz(y = rd(absi(x, false))); XT_NEXT;
    op_85: zwr(zp(), a); XT_NEXT;
    op_95: zwr(zpx(), a); XT_NEXT;
    op_8D: wr(abs_(), a); XT_NEXT;
    op_9D: wr(absi(x, true), a); XT_NEXT;
    op_99: wr(absi(y, true), a); XT_NEXT;
    op_81: wr(indx(), a); XT_NEXT;
    op_91: wr(indy(true), a); XT_NEXT;
    op_86: zwr(zp(), x); XT_NEXT;
    op_96: zwr(zpy(), x); XT_NEXT;
    op_8E: wr(abs_(), x); XT_NEXT;
    op_84: zwr(zp(), y); XT_NEXT;
    op_94: zwr(zpx(), y); XT_NEXT;
    op_8C: wr(abs_(), y); XT_NEXT;
    // Transfers and stack.
    op_AA: nz(x = a); XT_NEXT;
    op_A8: nz(y = a); XT_NEXT;
    op_8A: nz(a = x); XT_NEXT;
    op_98: nz(a = y); XT_NEXT;
    op_BA: nz(x = s); XT_NEXT;
    op_9A: s = x; XT_NEXT;
    op_48: push(a); XT_NEXT;
    op_08: push(pack() | B); XT_NEXT;
    op_68: nz(a = pull()); XT_NEXT;
    op_28: unpack(pull()); irq_window(); XT_NEXT;
    // Arithmetic and logic.
    op_69: adc(fetch()); XT_NEXT;
    op_65: adc(zrd(zp())); XT_NEXT;
    op_75: adc(zrd(zpx())); XT_NEXT;
    op_6D: adc(rd(abs_())); XT_NEXT;
    op_7D: adc(rd(absi(x, false))); XT_NEXT;
    op_79: adc(rd(absi(y, false))); XT_NEXT;
    op_61: adc(rd(indx())); XT_NEXT;
    op_71: adc(rd(indy(false))); XT_NEXT;
    op_E9: op_EB: sbc(fetch()); XT_NEXT;
    op_E5: sbc(zrd(zp())); XT_NEXT;
    op_F5: sbc(zrd(zpx())); XT_NEXT;
    op_ED: sbc(rd(abs_())); XT_NEXT;
    op_FD: sbc(rd(absi(x, false))); XT_NEXT;
    op_F9: sbc(rd(absi(y, false))); XT_NEXT;
    op_E1: sbc(rd(indx())); XT_NEXT;
    op_F1: sbc(rd(indy(false))); XT_NEXT;
    op_29: nz(a &= fetch()); XT_NEXT;
    op_25: nz(a &= zrd(zp())); XT_NEXT;
    op_35: nz(a &= zrd(zpx())); XT_NEXT;
    op_2D: nz(a &= rd(abs_())); XT_NEXT;
    op_3D: nz(a &= rd(absi(x, false))); XT_NEXT;
    op_39: nz(a &= rd(absi(y, false))); XT_NEXT;
    op_21: nz(a &= rd(indx())); XT_NEXT;
    op_31: nz(a &= rd(indy(false))); XT_NEXT;
    op_09: nz(a |= fetch()); XT_NEXT;
    op_05: nz(a |= zrd(zp())); XT_NEXT;
    op_15: nz(a |= zrd(zpx())); XT_NEXT;
    op_0D: nz(a |= rd(abs_())); XT_NEXT;
    op_1D: nz(a |= rd(absi(x, false))); XT_NEXT;
    op_19: nz(a |= rd(absi(y, false))); XT_NEXT;
    op_01: nz(a |= rd(indx())); XT_NEXT;
    op_11: nz(a |= rd(indy(false))); XT_NEXT;
    op_49: nz(a ^= fetch()); XT_NEXT;
    op_45: nz(a ^= zrd(zp())); XT_NEXT;
    op_55: nz(a ^= zrd(zpx())); XT_NEXT;
    op_4D: nz(a ^= rd(abs_())); XT_NEXT;
    op_5D: nz(a ^= rd(absi(x, false))); XT_NEXT;
    op_59: nz(a ^= rd(absi(y, false))); XT_NEXT;
    op_41: nz(a ^= rd(indx())); XT_NEXT;
    op_51: nz(a ^= rd(indy(false))); XT_NEXT;
    op_C9: cmp(a, fetch()); XT_NEXT;
    op_C5: cmp(a, zrd(zp())); XT_NEXT;
    op_D5: cmp(a, zrd(zpx())); XT_NEXT;
    op_CD: cmp(a, rd(abs_())); XT_NEXT;
    op_DD: cmp(a, rd(absi(x, false))); XT_NEXT;
    op_D9: cmp(a, rd(absi(y, false))); XT_NEXT;
    op_C1: cmp(a, rd(indx())); XT_NEXT;
    op_D1: cmp(a, rd(indy(false))); XT_NEXT;
    op_E0: cmp(x, fetch()); XT_NEXT;
    op_E4: cmp(x, zrd(zp())); XT_NEXT;
    op_EC: cmp(x, rd(abs_())); XT_NEXT;
    op_C0: cmp(y, fetch()); XT_NEXT;
    op_C4: cmp(y, zrd(zp())); XT_NEXT;
    op_CC: cmp(y, rd(abs_())); XT_NEXT;
    op_24:
    op_2C: {
        uint8_t v = rd(op == 0x24 ? zp() : abs_());
        p = static_cast<uint8_t>((p & ~V) | (v & V));
        n_src = v;
        z_src = a & v;
        XT_NEXT;
    }
    // Increments, decrements, shifts.
    op_E8: nz(++x); XT_NEXT;
    op_C8: nz(++y); XT_NEXT;
    op_CA: nz(--x); XT_NEXT;
    op_88: nz(--y); XT_NEXT;
    op_E6: e = zp(); nz(zrmw(e, inc)); XT_NEXT;
    op_F6: e = zpx(); nz(zrmw(e, inc)); XT_NEXT;
    op_EE: e = abs_(); nz(rmw(e, inc)); XT_NEXT;
    op_FE: e = absi(x, true); nz(rmw(e, inc)); XT_NEXT;
    op_C6: e = zp(); nz(zrmw(e, dec)); XT_NEXT;
    op_D6: e = zpx(); nz(zrmw(e, dec)); XT_NEXT;
    op_CE: e = abs_(); nz(rmw(e, dec)); XT_NEXT;
    op_DE: e = absi(x, true); nz(rmw(e, dec)); XT_NEXT;
    op_0A: a = asl(a); XT_NEXT;
    op_06: e = zp(); zrmw(e, asl); XT_NEXT;
    op_16: e = zpx(); zrmw(e, asl); XT_NEXT;
    op_0E: e = abs_(); rmw(e, asl); XT_NEXT;
    op_1E: e = absi(x, true); rmw(e, asl); XT_NEXT;
    op_4A: a = lsr(a); XT_NEXT;
    op_46: e = zp(); zrmw(e, lsr); XT_NEXT;
    op_56: e = zpx(); zrmw(e, lsr); XT_NEXT;
    op_4E: e = abs_(); rmw(e, lsr); XT_NEXT;
    op_5E: e = absi(x, true); rmw(e, lsr); XT_NEXT;
    op_2A: a = rol(a); XT_NEXT;
    op_26: e = zp(); zrmw(e, rol); XT_NEXT;
    op_36: e = zpx(); zrmw(e, rol); XT_NEXT;
    op_2E: e = abs_(); rmw(e, rol); XT_NEXT;
    op_3E: e = absi(x, true); rmw(e, rol); XT_NEXT;
    op_6A: a = ror(a); XT_NEXT;
    op_66: e = zp(); zrmw(e, ror); XT_NEXT;
    op_76: e = zpx(); zrmw(e, ror); XT_NEXT;
    op_6E: e = abs_(); rmw(e, ror); XT_NEXT;
    op_7E: e = absi(x, true); rmw(e, ror); XT_NEXT;
    // Jumps, calls, branches.
    op_4C: pc = fetch16(); XT_NEXT;
    op_6C: {
        uint16_t ptr = fetch16();
        // The page of the pointer does not carry into its high byte.
        uint16_t hi = static_cast<uint16_t>((ptr & 0xFF00) | static_cast<uint8_t>(ptr + 1));
        pc = static_cast<uint16_t>(rd(ptr) | rd(hi) << 8);
        XT_NEXT;
    }
    op_20: {
        uint16_t t = fetch16();
        uint16_t r = static_cast<uint16_t>(pc - 1);
        push(static_cast<uint8_t>(r >> 8));
        push(static_cast<uint8_t>(r));
        pc = t;
        XT_NEXT;
    }
    op_60: {
        uint16_t lo = pull();
        pc = static_cast<uint16_t>((lo | pull() << 8) + 1);
        XT_NEXT;
    }
    op_40: {
        unpack(pull());
        uint16_t lo = pull();
        pc = static_cast<uint16_t>(lo | pull() << 8);
        irq_window();
        XT_NEXT;
    }
    op_00: {
        uint16_t r = static_cast<uint16_t>(pc + 1);
        push(static_cast<uint8_t>(r >> 8));
        push(static_cast<uint8_t>(r));
        push(pack() | B);
        p |= I;
        pc = static_cast<uint16_t>(rd(0xFFFE) | rd(0xFFFF) << 8);
        XT_NEXT;
    }
    op_10: branch(!(n_src & N)); XT_NEXT;
    op_30: branch(n_src & N); XT_NEXT;
    op_50: branch(!(p & V)); XT_NEXT;
    op_70: branch(p & V); XT_NEXT;
    op_90: branch(!carry); XT_NEXT;
    op_B0: branch(carry); XT_NEXT;
    op_D0: branch(z_src); XT_NEXT;
    op_F0: branch(!z_src); XT_NEXT;
    // Flags.
    op_18: carry = 0; XT_NEXT;
    op_38: carry = 1; XT_NEXT;
    op_58: p &= static_cast<uint8_t>(~I); irq_window(); XT_NEXT;
    op_78: p |= I; XT_NEXT;
    op_B8: p &= static_cast<uint8_t>(~V); XT_NEXT;
    op_D8: p &= static_cast<uint8_t>(~D); XT_NEXT;
    op_F8: p |= D; XT_NEXT;
    // NOPs, official and not; the unofficial ones still read their operand.
    op_EA: op_1A: op_3A: op_5A: op_7A: op_DA: op_FA: XT_NEXT;
    op_80: op_82: op_89: op_C2: op_E2: fetch(); XT_NEXT;
    op_04: op_44: op_64: fetch(); XT_NEXT;
    op_14: op_34: op_54: op_74: op_D4: op_F4: fetch(); XT_NEXT;
    op_0C: rd(abs_()); XT_NEXT;
    op_1C: op_3C: op_5C: op_7C: op_DC: op_FC: rd(absi(x, false)); XT_NEXT;
    // Stable unofficial opcodes.
    op_A7: nz(a = x = zrd(zp())); XT_NEXT;
    op_B7: nz(a = x = zrd(zpy())); XT_NEXT;
    op_AF: nz(a = x = rd(abs_())); XT_NEXT;
    op_BF: nz(a = x = rd(absi(y, false))); XT_NEXT;
    op_A3: nz(a = x = rd(indx())); XT_NEXT;
    op_B3: nz(a = x = rd(indy(false))); XT_NEXT;
    op_87: zwr(zp(), a & x); XT_NEXT;
    op_97: zwr(zpy(), a & x); XT_NEXT;
    op_8F: wr(abs_(), a & x); XT_NEXT;
    op_83: wr(indx(), a & x); XT_NEXT;
    // SLO
    op_07: e = zp(); nz(a |= zrmw(e, asl)); XT_NEXT;
    op_17: e = zpx(); nz(a |= zrmw(e, asl)); XT_NEXT;
    op_0F: e = abs_(); nz(a |= rmw(e, asl)); XT_NEXT;
    op_1F: e = absi(x, true); nz(a |= rmw(e, asl)); XT_NEXT;
    op_1B: e = absi(y, true); nz(a |= rmw(e, asl)); XT_NEXT;
    op_03: e = indx(); nz(a |= rmw(e, asl)); XT_NEXT;
    op_13: e = indy(true); nz(a |= rmw(e, asl)); XT_NEXT;
    // RLA
    op_27: e = zp(); nz(a &= zrmw(e, rol)); XT_NEXT;
    op_37: e = zpx(); nz(a &= zrmw(e, rol)); XT_NEXT;
    op_2F: e = abs_(); nz(a &= rmw(e, rol)); XT_NEXT;
    op_3F: e = absi(x, true); nz(a &= rmw(e, rol)); XT_NEXT;
    op_3B: e = absi(y, true); nz(a &= rmw(e, rol)); XT_NEXT;
    op_23: e = indx(); nz(a &= rmw(e, rol)); XT_NEXT;
    op_33: e = indy(true); nz(a &= rmw(e, rol)); XT_NEXT;
    // SRE
    op_47: e = zp(); nz(a ^= zrmw(e, lsr)); XT_NEXT;
    op_57: e = zpx(); nz(a ^= zrmw(e, lsr)); XT_NEXT;
    op_4F: e = abs_(); nz(a ^= rmw(e, lsr)); XT_NEXT;
    op_5F: e = absi(x, true); nz(a ^= rmw(e, lsr)); XT_NEXT;
    op_5B: e = absi(y, true); nz(a ^= rmw(e, lsr)); XT_NEXT;
    op_43: e = indx(); nz(a ^= rmw(e, lsr)); XT_NEXT;
    op_53: e = indy(true); nz(a ^= rmw(e, lsr)); XT_NEXT;
    // RRA
    op_67: e = zp(); adc(zrmw(e, ror)); XT_NEXT;
    op_77: e = zpx(); adc(zrmw(e, ror)); XT_NEXT;
    op_6F: e = abs_(); adc(rmw(e, ror)); XT_NEXT;
    op_7F: e = absi(x, true); adc(rmw(e, ror)); XT_NEXT;
    op_7B: e = absi(y, true); adc(rmw(e, ror)); XT_NEXT;
    op_63: e = indx(); adc(rmw(e, ror)); XT_NEXT;
    op_73: e = indy(true); adc(rmw(e, ror)); XT_NEXT;
    // DCP
    op_C7: e = zp(); cmp(a, zrmw(e, dec)); XT_NEXT;
    op_D7: e = zpx(); cmp(a, zrmw(e, dec)); XT_NEXT;
    op_CF: e = abs_(); cmp(a, rmw(e, dec)); XT_NEXT;
    op_DF: e = absi(x, true); cmp(a, rmw(e, dec)); XT_NEXT;
    op_DB: e = absi(y, true); cmp(a, rmw(e, dec)); XT_NEXT;
    op_C3: e = indx(); cmp(a, rmw(e, dec)); XT_NEXT;
    op_D3: e = indy(true); cmp(a, rmw(e, dec)); XT_NEXT;
    // ISC
    op_E7: e = zp(); sbc(zrmw(e, inc)); XT_NEXT;
    op_F7: e = zpx(); sbc(zrmw(e, inc)); XT_NEXT;
    op_EF: e = abs_(); sbc(rmw(e, inc)); XT_NEXT;
    op_FF: e = absi(x, true); sbc(rmw(e, inc)); XT_NEXT;
    op_FB: e = absi(y, true); sbc(rmw(e, inc)); XT_NEXT;
    op_E3: e = indx(); sbc(rmw(e, inc)); XT_NEXT;
    op_F3: e = indy(true); sbc(rmw(e, inc)); XT_NEXT;
    op_0B:
    op_2B:
        nz(a &= fetch());
        carry = a >> 7;
        XT_NEXT;
    op_4B: a = lsr(a & fetch()); XT_NEXT;
    op_6B: {
        a = static_cast<uint8_t>((a & fetch()) >> 1 | carry << 7);
        nz(a);
        carry = (a >> 6) & 1;
        p = static_cast<uint8_t>((p & ~V) | (((a >> 6) ^ (a >> 5)) & 1 ? V : 0));
        XT_NEXT;
    }
    op_CB: {
        uint8_t v = fetch();
        uint8_t ax = a & x;
        carry = ax >= v;
        nz(x = static_cast<uint8_t>(ax - v));
        XT_NEXT;
    }
    // Unstable unofficial opcodes.
    op_8B: nz(a = static_cast<uint8_t>((a | 0xFF) & x & fetch())); XT_NEXT;
    op_AB: nz(a = x = static_cast<uint8_t>((a | 0xFF) & fetch())); XT_NEXT;
    op_BB: nz(a = x = s = static_cast<uint8_t>(rd(absi(y, false)) & s)); XT_NEXT;
    op_9B: {
        s = a & x;
        uint16_t b = fetch16();
        sh_store(b, y, s);
        XT_NEXT;
    }
    op_9C: { uint16_t b = fetch16(); sh_store(b, x, y); XT_NEXT; }
    op_9E: { uint16_t b = fetch16(); sh_store(b, y, x); XT_NEXT; }
    op_9F: { uint16_t b = fetch16(); sh_store(b, y, a & x); XT_NEXT; }
    op_93: {
        uint8_t z = fetch();
        uint16_t b = static_cast<uint16_t>(low[z] | low[static_cast<uint8_t>(z + 1)] << 8);
        sh_store(b, y, a & x);
        XT_NEXT;
    }
op_jam: // 0x02, 0x12, ... 0xF2
    pc--;
    why = CpuStop::jammed;
#undef XT_NEXT
out:
    c.a = a, c.x = x, c.y = y, c.s = s, c.p = pack(), c.pc = pc;
    *cycles = now;
    return why;
#undef pack
#undef unpack
#undef rd
#undef wr
#undef zrd
#undef zwr
#undef fetch
#undef fetch16
#undef nz
#undef push
#undef pull
#undef zp
#undef zpx
#undef zpy
#undef abs_
#undef absi
#undef indx
#undef indy
#undef adc
#undef sbc
#undef cmp
#undef asl
#undef lsr
#undef rol
#undef ror
#undef inc
#undef dec
#undef branch
#undef rmw
#undef zrmw
#undef sh_store
#undef irq_window
}
// clang-format on
