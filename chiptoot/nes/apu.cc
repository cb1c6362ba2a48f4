#include "chiptoot/nes/apu.h"

#include <algorithm>
#include <array>

namespace {

// NESdev wiki, APU Triangle: the 32-step sequence.
constexpr uint8_t triangle_table[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,  4,  3,  2,  1,  0,
                                        0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// NESdev wiki, APU Noise and APU DMC: timer periods in CPU cycles, NTSC and PAL. The Dendy's
// APU keeps the NTSC tables.
constexpr uint16_t noise_periods[2][16] = {
    {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068},
    {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778},
};
constexpr uint16_t dmc_periods[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},
};

// NESdev wiki, APU Frame Counter: the cycles (CPU) of each step from the sequence's start, and
// the sequence's length; NTSC and PAL, four-step and five-step.
struct FrameSequence {
    long at[5];
    int steps;
    long length;
};
constexpr FrameSequence frame_sequences[2][2] = {
    {{{7457, 14913, 22371, 29829, 0}, 4, 29830}, {{7457, 14913, 22371, 29829, 37281}, 5, 37282}},
    {{{8313, 16627, 24939, 33253, 0}, 4, 33254}, {{8313, 16627, 24939, 33253, 41565}, 5, 41566}},
};

// NESdev wiki, APU Mixer: the pulses' output exactly, the other three through the 203-entry
// table of 3 * triangle + 2 * noise + dmc (the wiki's approximation, within 4 %). Together
// they reach 1.0 at full output.
struct MixerTables {
    float pulse[31];
    float tnd[203];
};

MixerTables make_mixer()
{
    MixerTables m{};
    for (int n = 1; n < 31; n++)
        m.pulse[n] = static_cast<float>(95.88 / (8128.0 / n + 100));
    for (int n = 1; n < 203; n++)
        m.tnd[n] = static_cast<float>(163.67 / (24329.0 / n + 100));
    return m;
}

const MixerTables mixer = make_mixer();

int table_index(const Apu &a) { return a.region == Region::pal ? 1 : 0; }

void report_pulses(Apu &a, long t, Synth &s)
{
    float out = mixer.pulse[a.level[0] + a.level[1]];
    if (out != a.out_pulse) {
        synth_add_delta(s, t, out - a.out_pulse);
        a.out_pulse = out;
    }
}

// The triangle's sequencer runs while both its counters do.
bool triangle_counting(const ApuTriangle &tr) { return tr.length > 0 && tr.linear > 0; }

// At timer periods 0 and 1 the running triangle steps at 28-56 kHz, and "the mixer effectively
// receives a value half way between 7 and 8" (NESdev wiki, APU Triangle): a level of 7.5 at the
// triangle's gain, which through the group's non-linear mixer (NESdev wiki, APU Mixer, the
// formula its table approximates) also moves the noise and DMC. rest: 2 * noise + dmc.
bool triangle_ultrasonic(const ApuTriangle &tr) { return triangle_counting(tr) && tr.period < 2; }

float ultrasonic_tnd(int tri_gain, int rest)
{
    double n = 3 * 7.5 * tri_gain / apu_gain_full + rest;
    return n > 0 ? static_cast<float>(163.67 / (24329.0 / n + 100)) : 0.0f;
}

void report_tnd(Apu &a, long t, Synth &s)
{
    int rest = 2 * a.level[3] + a.level[4];
    float out = triangle_ultrasonic(a.triangle) ? ultrasonic_tnd(a.gain[2], rest)
                                                : mixer.tnd[3 * a.level[2] + rest];
    if (out != a.out_tnd) {
        synth_add_delta(s, t, out - a.out_tnd);
        a.out_tnd = out;
    }
}

// NESdev wiki, APU Sweep: the period the sweep would set; pulse 1 negates in ones' complement.
int sweep_target(const ApuPulse &p, int index)
{
    int change = p.period >> (p.reg[1] & 7);
    if (p.reg[1] & 0x08)
        return p.period - change - (index == 0 ? 1 : 0);
    return p.period + change;
}

// A pulse is silent while its length counter is out, or while the sweep mutes it (a period
// below 8, or a target past $7FF, whether or not the sweep is enabled).
bool pulse_audible(const ApuPulse &p, int index)
{
    return p.length > 0 && p.period >= 8 && sweep_target(p, index) <= 0x7FF &&
           apu_pulse_volume(p) > 0;
}

int pulse_level(const ApuPulse &p, int index)
{
    if (!pulse_audible(p, index) || !apu_pulse_duty(p)[p.seq])
        return 0;
    return apu_pulse_volume(p);
}

// The triangle's sequencer stops while either counter is out. At periods below 2 its steps
// are not heard one by one (triangle_ultrasonic), only counted.
bool triangle_steps(const ApuTriangle &tr) { return triangle_counting(tr) && tr.period >= 2; }

// The noise's shift register (NESdev wiki, APU Noise): feedback from bit 0 and bit 1 (or bit 6
// in the short mode) into bit 14.
unsigned lfsr_step(unsigned r, int tap) { return (r >> 1) | (((r ^ (r >> tap)) & 1) << 14); }

// The register is linear over GF(2): n steps at once are the step's matrix raised to n, kept as
// its powers of two (each as the images of the 15 unit vectors).
struct LfsrJumps {
    uint16_t image[2][40][15];
};

LfsrJumps make_jumps()
{
    LfsrJumps j{};
    for (int mode = 0; mode < 2; mode++) {
        for (int b = 0; b < 15; b++)
            j.image[mode][0][b] = static_cast<uint16_t>(lfsr_step(1u << b, mode ? 6 : 1));
        for (int k = 1; k < 40; k++) {
            for (int b = 0; b < 15; b++) {
                unsigned v = j.image[mode][k - 1][b], r = 0;
                for (int c = 0; c < 15; c++)
                    if (v >> c & 1)
                        r ^= j.image[mode][k - 1][c];
                j.image[mode][k][b] = static_cast<uint16_t>(r);
            }
        }
    }
    return j;
}

const LfsrJumps lfsr_jumps = make_jumps();

unsigned lfsr_jump(unsigned r, int tap, int k);

unsigned lfsr_advance(unsigned r, int tap, long n)
{
    if (n <= 256) { // a few jumps cost less than the matrix
        const int most = tap == 6 ? 9 : 14;
        for (; n > 0; n -= most)
            r = lfsr_jump(r, tap, static_cast<int>(std::min<long>(n, most)));
        return r;
    }
    const auto &im = lfsr_jumps.image[tap == 6 ? 1 : 0];
    for (int k = 0; n > 0 && k < 40; k++, n >>= 1) {
        if (!(n & 1))
            continue;
        unsigned out = 0;
        for (int b = 0; b < 15; b++) // without branches: the bits are as good as random
            out ^= im[k][b] & (0u - (r >> b & 1));
        r = out;
    }
    return r;
}

// How many steps until the noise's output (bit 0) next changes, at most as many as
// lfsr_jump can take: after j < 15 steps bit 0 is the register's bit j of now.
int lfsr_steps_to_change(unsigned r, int tap)
{
    unsigned differ = ((r & 1) ? ~r : r) & 0x7FFE;
    int most = tap == 6 ? 9 : 14;
    return differ ? std::min(__builtin_ctz(differ), most) : most;
}

// k steps at once, for k up to 15 - tap: each step's feedback is then made of bits of the
// register as it is now (bits i and i + tap for the i-th), landing at bit 15 - k + i.
unsigned lfsr_jump(unsigned r, int tap, int k)
{
    unsigned feedback = (r ^ (r >> tap)) & ((1u << k) - 1);
    return (r >> k) | (feedback << (15 - k));
}

int lfsr_tap(const ApuNoise &n) { return (n.reg[2] & 0x80) ? 6 : 1; }

// A silent noise only counts the steps its register owes, so that a long silence costs one
// jump where it ends, not one a block; they are made before anything reads the register or
// changes its mode.
void noise_settle(ApuNoise &n)
{
    if (n.owed) {
        n.lfsr = lfsr_advance(n.lfsr, lfsr_tap(n), n.owed);
        n.owed = 0;
    }
}

int noise_level(ApuNoise &n)
{
    int volume = apu_envelope_volume(n.env, n.reg[0]);
    if (n.length == 0 || volume == 0)
        return 0;
    noise_settle(n);
    return (n.lfsr & 1) ? 0 : volume;
}

// The DMC's reader fills an empty sample buffer at once (NESdev wiki, APU DMC: memory reader).
void dmc_fill(Apu &a)
{
    ApuDmc &d = a.dmc;
    if (d.buffer >= 0 || d.bytes_left == 0)
        return;
    d.buffer = a.memory ? a.memory[d.address] : 0;
    d.address = d.address == 0xFFFF ? 0x8000 : static_cast<uint16_t>(d.address + 1);
    if (--d.bytes_left == 0) {
        if (d.reg[0] & 0x40) {
            d.address = static_cast<uint16_t>(0xC000 + d.reg[2] * 64);
            d.bytes_left = d.reg[3] * 16 + 1;
        } else if (d.reg[0] & 0x80) {
            d.irq = true;
        }
    }
}

// The mixer's two groups (NESdev wiki, APU Mixer): the pulses, and triangle, noise and DMC.
// Neither affects the other's output, so each runs on its own, up to where it is needed.
constexpr unsigned pulses = 1, tnd = 2, both = 3;

// A channel's level into the mixer at its mute gain (apu.h).
inline int faded(int level, int gain) { return (level * gain + apu_gain_full / 2) >> 8; }

// Brings the channels' levels up to date (volume or mute changes come between their steps).
void set_levels(Apu &a, unsigned groups)
{
    if (groups & pulses) {
        a.level[0] = faded(pulse_level(a.pulse[0], 0), a.gain[0]);
        a.level[1] = faded(pulse_level(a.pulse[1], 1), a.gain[1]);
    }
    if (groups & tnd) {
        a.level[2] = faded(triangle_table[a.triangle.seq], a.gain[2]);
        a.level[3] = faded(noise_level(a.noise), a.gain[3]);
        a.level[4] = faded(a.dmc.level, a.gain[4]);
    }
}

void update_levels(Apu &a, long t, Synth &s, unsigned groups)
{
    set_levels(a, groups);
    if (groups & pulses)
        report_pulses(a, t, s);
    if (groups & tnd)
        report_tnd(a, t, s);
}

// Advances a timer that changes nothing audible: its next step lands at or after t.
long skip_steps(long &next, long t, long period)
{
    if (next >= t)
        return 0;
    long n = apu_steps_before(next, t, period);
    next += n * period;
    return n;
}

void run_pulses(Apu &a, long t, Synth &s)
{
    ApuPulse *p = a.pulse;
    long period[2];
    bool live[2];
    for (int k = 0; k < 2; k++) {
        period[k] = apu_pulse_step_period(p[k]);
        live[k] = pulse_audible(p[k], k) && a.gain[k] > 0;
        if (!live[k])
            apu_pulse_skip(p[k], t);
    }
    if (!live[0] && !live[1])
        return;
    const uint8_t *duty[2] = {apu_pulse_duty(p[0]), apu_pulse_duty(p[1])};
    int vol[2] = {faded(apu_pulse_volume(p[0]), a.gain[0]),
                  faded(apu_pulse_volume(p[1]), a.gain[1])};
    // Only the steps where the duty's bit changes change anything: the loop goes from one to
    // the next, a quarter or fewer of the steps.
    // The sequencers' steps and timers stay in registers while the loop runs.
    const int duty_index[2] = {p[0].reg[0] >> 6, p[1].reg[0] >> 6};
    int seq[2] = {p[0].seq, p[1].seq};
    long next[2] = {p[0].next, p[1].next};
    auto steps_to_change = [&](int k) { return apu_duty_steps[duty_index[k]][seq[k]]; };
    long change[2] = {LONG_MAX, LONG_MAX};
    int steps[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        if (live[k]) {
            steps[k] = steps_to_change(k);
            change[k] = next[k] + (steps[k] - 1) * period[k];
        }
    }
    const SynthSteps w = synth_steps(s, t);
    int level[2] = {a.level[0], a.level[1]};
    float out = a.out_pulse;
    for (;;) {
        long when = std::min(change[0], change[1]);
        if (when >= t)
            break;
        for (int k = 0; k < 2; k++) {
            if (change[k] == when) {
                seq[k] = (seq[k] + steps[k]) & 7;
                next[k] = when + period[k];
                level[k] = duty[k][seq[k]] * vol[k]; // the duty's bit is 0 or 1
                steps[k] = steps_to_change(k);
                change[k] = next[k] + (steps[k] - 1) * period[k];
            }
        }
        float now = mixer.pulse[level[0] + level[1]];
        if (now != out) {
            synth_step(w, when, now - out);
            out = now;
        }
    }
    for (int k = 0; k < 2; k++) {
        p[k].seq = seq[k];
        p[k].next = next[k];
    }
    a.level[0] = level[0];
    a.level[1] = level[1];
    a.out_pulse = out;
    // The steps before t that change nothing.
    for (int k = 0; k < 2; k++)
        if (live[k])
            apu_pulse_skip(p[k], t);
}

// The loop of run_tnd over the steps before t, made for each set of channels that can step:
// what no channel of the set needs is not there to be tested or kept in a register (the loop
// runs for every step of the group, and a triangle alone, or with the noise, is the common
// case). Noise and Dmc: those channels are live; Ultrasonic: the triangle holds at 7.5.
template <bool Noise, bool Dmc, bool Ultrasonic>
void tnd_steps(Apu &a, long t, const SynthSteps &w, bool tri_live)
{
    ApuTriangle &tr = a.triangle;
    ApuNoise &n = a.noise;
    ApuDmc &d = a.dmc;
    const int ti = table_index(a);
    const long tri_period = tr.period + 1;
    const long noise_period = noise_periods[ti][n.reg[2] & 15];
    const long dmc_period = dmc_periods[ti][d.reg[0] & 15];
    const int noise_tap = lfsr_tap(n);
    const int tri_gain = a.gain[2], dmc_gain = a.gain[4];
    const int noise_vol = faded(apu_envelope_volume(n.env, n.reg[0]), a.gain[3]);
    // The noise is due where its output next changes, noise_steps steps on from its timer's
    // next step at noise_at.
    unsigned lfsr = n.lfsr;
    long noise_at = n.next;
    int noise_steps = Noise ? lfsr_steps_to_change(lfsr, noise_tap) : 0;
    long tri_next = tri_live ? tr.next : LONG_MAX;
    long noise_next = Noise ? noise_at + (noise_steps - 1) * noise_period : LONG_MAX;
    long dmc_next = Dmc ? d.next : LONG_MAX;
    int tri_level = a.level[2], noise_out = a.level[3], dmc_level = a.level[4];
    int tri_seq = tr.seq;
    float out = a.out_tnd;
    for (;;) {
        long when = tri_next;
        if constexpr (Noise)
            when = std::min(when, noise_next);
        if constexpr (Dmc)
            when = std::min(when, dmc_next);
        if (when >= t)
            break;
        if (tri_next == when) {
            tri_seq = (tri_seq + 1) & 31;
            tri_next += tri_period;
            tri_level = faded(triangle_table[tri_seq], tri_gain);
        }
        if (Noise && noise_next == when) {
            lfsr = lfsr_jump(lfsr, noise_tap, noise_steps);
            // Branch-free: what bit 0 holds after a jump follows no pattern a predictor learns.
            noise_out = noise_vol * static_cast<int>(~lfsr & 1);
            noise_at = when + noise_period;
            noise_steps = lfsr_steps_to_change(lfsr, noise_tap);
            noise_next = noise_at + (noise_steps - 1) * noise_period;
        }
        if (Dmc && dmc_next == when) {
            if (!d.silent) {
                if (d.shift & 1) {
                    if (d.level <= 125)
                        d.level += 2;
                } else if (d.level >= 2) {
                    d.level -= 2;
                }
                d.shift >>= 1;
            }
            dmc_next += dmc_period;
            if (--d.bits_left == 0) {
                d.bits_left = 8;
                if (d.buffer < 0) {
                    d.silent = true;
                } else {
                    d.silent = false;
                    d.shift = d.buffer;
                    d.buffer = -1;
                    dmc_fill(a);
                }
            }
            dmc_level = faded(d.level, dmc_gain);
        }
        int rest = 2 * noise_out + dmc_level;
        float now = Ultrasonic ? ultrasonic_tnd(tri_gain, rest) : mixer.tnd[3 * tri_level + rest];
        if (now != out) {
            synth_step(w, when, now - out);
            out = now;
        }
    }
    if (tri_live)
        tr.next = tri_next;
    tr.seq = tri_seq;
    if constexpr (Noise) { // the steps before t that change nothing
        n.lfsr = lfsr_advance(lfsr, noise_tap, skip_steps(noise_at, t, noise_period));
        n.next = noise_at;
    }
    if constexpr (Dmc)
        d.next = dmc_next;
    a.level[2] = tri_level;
    a.level[3] = noise_out;
    a.level[4] = dmc_level;
    a.out_tnd = out;
}

void run_tnd(Apu &a, long t, Synth &s)
{
    ApuTriangle &tr = a.triangle;
    ApuNoise &n = a.noise;
    ApuDmc &d = a.dmc;
    const int ti = table_index(a);
    const long tri_period = tr.period + 1;
    const long noise_period = noise_periods[ti][n.reg[2] & 15];
    const long dmc_period = dmc_periods[ti][d.reg[0] & 15];

    bool tri_live = triangle_steps(tr), tri_ultrasonic = triangle_ultrasonic(tr);
    if (!tri_live) {
        long steps = skip_steps(tr.next, t, tri_period);
        if (tri_ultrasonic)
            tr.seq = static_cast<int>((tr.seq + steps) & 31);
    }
    // Noise that cannot be heard still shifts its register, but says nothing.
    bool noise_live = n.length > 0 && apu_envelope_volume(n.env, n.reg[0]) > 0 && a.gain[3] > 0;
    if (!noise_live) {
        n.owed += skip_steps(n.next, t, noise_period);
        if (n.owed > 1L << 32) // lfsr_advance takes fewer than 2^40
            noise_settle(n);
    } else {
        noise_settle(n);
    }
    // A DMC with nothing to play and nothing left to read only counts its output cycles.
    bool dmc_live = !(d.silent && d.buffer < 0 && d.bytes_left == 0);
    if (!dmc_live) {
        long steps = skip_steps(d.next, t, dmc_period);
        d.bits_left = static_cast<int>(((d.bits_left - steps) % 8 + 8) % 8);
        if (d.bits_left == 0)
            d.bits_left = 8;
    }
    if (!tri_live && !noise_live && !dmc_live)
        return; // nothing steps: every level stands
    const SynthSteps w = synth_steps(s, t);
    constexpr bool on = true, off = false;
    if (tri_ultrasonic) { // it does not step: only the noise or the DMC can
        if (!dmc_live)
            tnd_steps<on, off, on>(a, t, w, false);
        else if (noise_live)
            tnd_steps<on, on, on>(a, t, w, false);
        else
            tnd_steps<off, on, on>(a, t, w, false);
    } else if (dmc_live) {
        noise_live ? tnd_steps<on, on, off>(a, t, w, tri_live)
                   : tnd_steps<off, on, off>(a, t, w, tri_live);
    } else {
        noise_live ? tnd_steps<on, off, off>(a, t, w, tri_live)
                   : tnd_steps<off, off, off>(a, t, w, tri_live);
    }
}

void run_channels(Apu &a, long t, Synth &s, unsigned groups)
{
    if ((groups & pulses) && t > a.pulses_now) {
        run_pulses(a, t, s);
        a.pulses_now = t;
    }
    if ((groups & tnd) && t > a.tnd_now) {
        run_tnd(a, t, s);
        a.tnd_now = t;
    }
    a.now = std::max(a.now, t);
}

void quarter_frame(Apu &a)
{
    for (ApuPulse &p : a.pulse)
        apu_pulse_quarter_frame(p);
    apu_envelope_clock(a.noise.env, a.noise.reg[0]);
    ApuTriangle &tr = a.triangle;
    if (tr.linear_reload)
        tr.linear = tr.reg[0] & 0x7F;
    else if (tr.linear > 0)
        tr.linear--;
    if (!(tr.reg[0] & 0x80))
        tr.linear_reload = false;
}

void half_frame(Apu &a)
{
    for (int k = 0; k < 2; k++) {
        ApuPulse &p = a.pulse[k];
        apu_pulse_length_clock(p);
        // NESdev wiki, APU Sweep: the divider's zero both adjusts the period and reloads it.
        int target = sweep_target(p, k);
        if (p.sweep_divider == 0 && (p.reg[1] & 0x80) && (p.reg[1] & 7) && p.period >= 8 &&
            target <= 0x7FF)
            p.period = std::max(target, 0);
        if (p.sweep_divider == 0 || p.sweep_reload) {
            p.sweep_divider = (p.reg[1] >> 4) & 7;
            p.sweep_reload = false;
        } else {
            p.sweep_divider--;
        }
    }
    apu_length_clock(a.triangle.length, a.triangle.reg[0] & 0x80);
    apu_length_clock(a.noise.length, a.noise.reg[0] & 0x20);
}

const FrameSequence &frame_sequence(const Apu &a)
{
    return frame_sequences[table_index(a)][a.five_step ? 1 : 0];
}

// When a step falls, in cycles from the sequence's start, at the player's tempo.
long step_at(const Apu &a, int step) { return a.frame_at[a.five_step ? 1 : 0][step]; }
long sequence_length(const Apu &a) { return a.frame_length[a.five_step ? 1 : 0]; }

// Runs the frame counter's steps up to t, every channel along with them, then the groups asked
// for up to t.
void fade_step(Apu &a, Synth &s);

void run_frames(Apu &a, long t, Synth &s, unsigned groups)
{
    while (a.fade_next <= t)
        fade_step(a, s);
    while (a.frame_next <= t) {
        long at = a.frame_next;
        run_channels(a, at, s, both);
        const FrameSequence &fs = frame_sequence(a);
        int step = a.frame_step;
        bool half = step == 1 || step == fs.steps - 1;
        if (!(a.five_step && step == 3))
            quarter_frame(a);
        else
            half = false;
        if (half)
            half_frame(a);
        if (!a.five_step && step == 3 && !a.irq_inhibit)
            a.frame_irq = true;
        if (step + 1 < fs.steps) {
            a.frame_step = step + 1;
            a.frame_next = at + step_at(a, step + 1) - step_at(a, step);
        } else {
            a.frame_step = 0;
            a.frame_next = at + sequence_length(a) - step_at(a, step) + step_at(a, 0);
        }
        update_levels(a, at, s, both);
    }
    run_channels(a, t, s, groups);
}

// A mute or unmute of a channel that sounds glides its gain over about 30 ms (64 steps of 840
// cycles): a step to silence would be heard as a thump wherever the channel holds a level (the
// DMC's counter, the triangle stopped mid-ramp), up to a quarter of the full output.
constexpr long fade_cycles = 840;
constexpr int fade_gain_step = apu_gain_full / 64;

void fade_step(Apu &a, Synth &s)
{
    long at = a.fade_next;
    a.fade_next = LONG_MAX;
    run_frames(a, at, s, both);
    bool more = false;
    for (int k = 0; k < 5; k++) {
        int target = (a.muted >> k & 1) ? 0 : apu_gain_full;
        a.gain[k] += std::clamp(target - a.gain[k], -fade_gain_step, fade_gain_step);
        more |= a.gain[k] != target;
    }
    update_levels(a, at, s, both);
    a.fade_next = more ? at + fade_cycles : LONG_MAX;
}

} // namespace

void apu_reset(Apu &a, Region region, const uint8_t *memory, double speed)
{
    a = Apu{};
    a.region = region;
    a.memory = memory;
    a.frame_speed = speed > 0 ? speed : 1;
    for (int mode = 0; mode < 2; mode++) { // tabled once: a step needs them three times
        const FrameSequence &fs = frame_sequences[table_index(a)][mode];
        for (int step = 0; step < fs.steps; step++)
            a.frame_at[mode][step] = static_cast<long>(fs.at[step] / a.frame_speed);
        a.frame_length[mode] = static_cast<long>(fs.length / a.frame_speed);
    }
    a.frame_next = step_at(a, 0);
    const int ti = table_index(a);
    a.noise.next = noise_periods[ti][0];
    a.dmc.next = dmc_periods[ti][0];
    a.pulse[0].next = a.pulse[1].next = 2;
    a.triangle.next = 1;
    // The triangle holds its first step's level from power-on: that is where the output stands,
    // not a step into it.
    a.level[2] = triangle_table[0];
    a.out_tnd = mixer.tnd[3 * a.level[2]];
}

void apu_run(Apu &a, long t, Synth &s) { run_frames(a, t, s, both); }

bool apu_write(Apu &a, uint16_t addr, uint8_t v, long t, Synth &s)
{
    if (addr < 0x4000 || addr > 0x4017 || addr == 0x4014 || addr == 0x4016)
        return false;
    unsigned groups = addr < 0x4008 ? pulses : addr < 0x4014 ? tnd : both;
    run_frames(a, t, s, groups);
    if (addr < 0x4008) {
        int k = (addr >> 2) & 1;
        apu_pulse_write(a.pulse[k], addr & 3, v, a.enabled >> k & 1);
    } else if (addr < 0x400C) {
        ApuTriangle &tr = a.triangle;
        tr.reg[addr & 3] = v;
        if (addr == 0x400A) {
            tr.period = (tr.period & 0x700) | v;
        } else if (addr == 0x400B) {
            tr.period = (tr.period & 0xFF) | (v & 7) << 8;
            if (a.enabled & 4)
                tr.length = apu_length_table[v >> 3];
            tr.linear_reload = true;
        }
    } else if (addr < 0x4010) {
        ApuNoise &n = a.noise;
        noise_settle(n); // with the mode its steps were taken in
        n.reg[addr & 3] = v;
        if (addr == 0x400F) {
            if (a.enabled & 8)
                n.length = apu_length_table[v >> 3];
            n.env.start = true;
        }
    } else if (addr < 0x4014) {
        ApuDmc &d = a.dmc;
        d.reg[addr & 3] = v;
        if (addr == 0x4010 && !(v & 0x80))
            d.irq = false;
        else if (addr == 0x4011) {
            a.dac_steps += d.level != (v & 0x7F);
            d.level = v & 0x7F;
        }
    } else if (addr == 0x4015) {
        a.enabled = v & 0x1F;
        if (!(v & 1))
            a.pulse[0].length = 0;
        if (!(v & 2))
            a.pulse[1].length = 0;
        if (!(v & 4))
            a.triangle.length = 0;
        if (!(v & 8))
            a.noise.length = 0;
        ApuDmc &d = a.dmc;
        d.irq = false;
        if (!(v & 16)) {
            d.bytes_left = 0;
        } else if (d.bytes_left == 0) {
            d.address = static_cast<uint16_t>(0xC000 + d.reg[2] * 64);
            d.bytes_left = d.reg[3] * 16 + 1;
            dmc_fill(a);
        }
    } else { // $4017
        a.five_step = v & 0x80;
        a.irq_inhibit = v & 0x40;
        if (a.irq_inhibit)
            a.frame_irq = false;
        // NESdev wiki, APU Frame Counter: the sequence restarts 3 or 4 cycles later, as the
        // write falls on an APU cycle or between two; the five-step mode clocks at once.
        long restart = t + (((a.elapsed + t) & 1) ? 4 : 3);
        a.frame_step = 0;
        a.frame_next = restart + step_at(a, 0);
        if (a.five_step) {
            quarter_frame(a);
            half_frame(a);
        }
    }
    update_levels(a, t, s, groups);
    return true;
}

uint8_t apu_read_status(Apu &a, long t, Synth &s)
{
    run_frames(a, t, s, tnd); // the DMC's bytes left; lengths change only at frame steps
    uint8_t v = static_cast<uint8_t>(
        (a.pulse[0].length > 0 ? 1 : 0) | (a.pulse[1].length > 0 ? 2 : 0) |
        (a.triangle.length > 0 ? 4 : 0) | (a.noise.length > 0 ? 8 : 0) |
        (a.dmc.bytes_left > 0 ? 16 : 0) | (a.frame_irq ? 0x40 : 0) | (a.dmc.irq ? 0x80 : 0));
    a.frame_irq = false;
    return v;
}

void apu_end_block(Apu &a, long t)
{
    a.now -= t;
    a.pulses_now -= t;
    a.tnd_now -= t;
    a.frame_next -= t;
    for (ApuPulse &p : a.pulse)
        p.next -= t;
    a.triangle.next -= t;
    a.noise.next -= t;
    a.dmc.next -= t;
    if (a.fade_next != LONG_MAX)
        a.fade_next -= t;
    a.elapsed += t;
}

void apu_set_muted(Apu &a, unsigned muted, Synth &s)
{
    run_frames(a, a.now, s, both);
    a.muted = muted & 0x1F;
    if (a.elapsed == 0 && a.now == 0) {
        // Before the first cycle: the channel is simply absent, with no step into it either.
        for (int k = 0; k < 5; k++)
            a.gain[k] = (a.muted >> k & 1) ? 0 : apu_gain_full;
        set_levels(a, both);
        a.out_pulse = mixer.pulse[a.level[0] + a.level[1]];
        a.out_tnd = mixer.tnd[3 * a.level[2] + 2 * a.level[3] + a.level[4]];
        return;
    }
    if (a.fade_next == LONG_MAX)
        a.fade_next = a.now + fade_cycles;
}

long apu_next_irq(const Apu &a)
{
    long first = LONG_MAX;
    if (!a.five_step && !a.irq_inhibit && !a.frame_irq) {
        // The step that raises it is the fourth.
        first = a.frame_next + (step_at(a, 3) - step_at(a, a.frame_step));
    }
    const ApuDmc &d = a.dmc;
    if ((d.reg[0] & 0x80) && !(d.reg[0] & 0x40) && !d.irq && d.bytes_left > 0) {
        // The last byte is read as the output unit takes the one before it: every byte left
        // but the one being read now costs a whole output cycle of 8 steps.
        long period = dmc_periods[table_index(a)][d.reg[0] & 15];
        long bytes_before = d.bytes_left - (d.buffer < 0 ? 0 : 1);
        long when = d.next + (d.bits_left - 1) * period + bytes_before * 8 * period;
        first = std::min(first, when);
    }
    return first;
}

void apu_voices(const Apu &a, NesVoice *out)
{
    for (int k = 0; k < 2; k++) {
        const ApuPulse &p = a.pulse[k];
        bool on = pulse_audible(p, k);
        out[k] = {static_cast<uint32_t>(p.period + 1), on ? apu_pulse_volume(p) : 0,
                  static_cast<unsigned>(p.reg[0] >> 6)};
    }
    const ApuTriangle &tr = a.triangle;
    out[2] = {static_cast<uint32_t>(tr.period + 1), triangle_steps(tr) ? 15 : 0, 0};
    const ApuNoise &n = a.noise;
    out[3] = {1, n.length > 0 ? apu_envelope_volume(n.env, n.reg[0]) : 0,
              static_cast<unsigned>((n.reg[2] & 0x0F) | (n.reg[2] >> 3 & 0x10))};
    const ApuDmc &d = a.dmc;
    out[4] = {static_cast<uint32_t>(d.reg[2]) << 8 | d.reg[3], d.bytes_left > 0 ? 15 : 0,
              static_cast<unsigned>(d.reg[0] & 0x0F)};
}
