#pragma once
// The 2A03's pulse channel and the two units it shares with the noise: the length counter and
// the envelope. The MMC5 has two of these pulses, without the sweep (NESdev wiki, "MMC5 audio":
// "Other features such as the envelope and phase reset are the same as their APU
// counterparts"), so both chips are built from what is here.
#include <array>
#include <cstdint>

// NESdev wiki, "APU Length Counter": the lengths that a channel's five length bits select; the
// MMC5's are the same ("MMC5 audio").
inline constexpr uint8_t apu_length_table[32] = {10, 254, 20,  2,  40, 4,  80, 6,  160, 8,  60,
                                                 10, 14,  12,  26, 14, 12, 16, 24, 18,  48, 20,
                                                 96, 22,  192, 24, 72, 26, 16, 28, 32,  30};

// One clock of a length counter: it counts down to 0 unless halted.
inline void apu_length_clock(int &length, bool halt)
{
    if (length > 0 && !halt)
        length--;
}

// NESdev wiki, "APU Envelope". Its register is the channel's first (--LC VVVV): L loops the
// decay, C gives the constant volume V instead, V is also the divider's period.
struct ApuEnvelope {
    bool start = false;
    int divider = 0, decay = 0;
};

inline int apu_envelope_volume(const ApuEnvelope &e, uint8_t reg)
{
    return (reg & 0x10) ? (reg & 0x0F) : e.decay;
}

inline void apu_envelope_clock(ApuEnvelope &e, uint8_t reg)
{
    if (e.start) {
        e.start = false;
        e.decay = 15;
        e.divider = reg & 0x0F;
    } else if (e.divider == 0) {
        e.divider = reg & 0x0F;
        if (e.decay > 0)
            e.decay--;
        else if (reg & 0x20)
            e.decay = 15;
    } else {
        e.divider--;
    }
}

// NESdev wiki, "APU Pulse": the duty sequences, one bit per step, in the order they are heard
// from the phase reset on.
inline constexpr uint8_t apu_duty_table[4][8] = {
    {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 1, 1, 1},
};

struct ApuPulse {
    uint8_t reg[4] = {};
    int period = 0; // timer, 11 bits
    int seq = 0;    // duty sequencer step, 0-7
    int length = 0;
    ApuEnvelope env;
    bool sweep_reload = false; // the sweep's, where the chip has one
    int sweep_divider = 0;
    long next = 0; // cycle of the next sequencer step
};

// A write of v to the pulse's register r (0-3); enabled: whether the chip's status register lets
// the length counter run, so that a length can be loaded.
inline void apu_pulse_write(ApuPulse &p, int r, uint8_t v, bool enabled)
{
    p.reg[r] = v;
    switch (r) {
    case 1: p.sweep_reload = true; break;
    case 2: p.period = (p.period & 0x700) | v; break;
    case 3:
        p.period = (p.period & 0xFF) | (v & 7) << 8;
        if (enabled)
            p.length = apu_length_table[v >> 3];
        p.seq = 0;
        p.env.start = true;
        break;
    }
}

inline int apu_pulse_volume(const ApuPulse &p) { return apu_envelope_volume(p.env, p.reg[0]); }
inline const uint8_t *apu_pulse_duty(const ApuPulse &p) { return apu_duty_table[p.reg[0] >> 6]; }
// CPU cycles between two sequencer steps.
inline long apu_pulse_step_period(const ApuPulse &p) { return 2L * (p.period + 1); }

// Steps the sequencer at once over every step before t: where its output cannot change (the
// length counter out, the volume 0) or until the next change of the duty's bit.
// How many steps of period (> 0) a timer whose next step falls at next takes before t (> next):
// in 32 bits where the figures fit, as they do within a block: a 64-bit division takes up to
// twice as long or more on many CPUs, and the channels' loops divide on every run.
inline long apu_steps_before(long next, long t, long period)
{
    long span = t - next + period - 1;
    if (span <= 0xFFFFFFFFL && period <= 0xFFFFFFFFL) [[likely]]
        return static_cast<uint32_t>(span) / static_cast<uint32_t>(period);
    return span / period;
}

inline void apu_pulse_skip(ApuPulse &p, long t)
{
    if (p.next >= t)
        return;
    const long period = apu_pulse_step_period(p);
    long n = apu_steps_before(p.next, t, period);
    p.next += n * period;
    p.seq = static_cast<int>((p.seq + n) & 7);
}

// The frame counter's quarter-frame clock, and its half-frame one without the sweep.
inline void apu_pulse_quarter_frame(ApuPulse &p) { apu_envelope_clock(p.env, p.reg[0]); }
inline void apu_pulse_length_clock(ApuPulse &p) { apu_length_clock(p.length, p.reg[0] & 0x20); }

// How many steps on from its present one the duty's bit next changes (1 to 7).
constexpr int apu_pulse_steps_to_change(const uint8_t *duty, int seq)
{
    int n = 1;
    while (duty[(seq + n) & 7] == duty[seq])
        n++;
    return n;
}

// The same for every duty (the register's top two bits) and step, tabled: the loop that counts
// is a branch the CPU cannot foresee, taken at every change of every pulse.
inline constexpr std::array<std::array<uint8_t, 8>, 4> apu_duty_steps = [] {
    std::array<std::array<uint8_t, 8>, 4> steps{};
    for (int d = 0; d < 4; d++)
        for (int seq = 0; seq < 8; seq++)
            steps[d][seq] = static_cast<uint8_t>(apu_pulse_steps_to_change(apu_duty_table[d], seq));
    return steps;
}();
