#pragma once
// Band-limited synthesis. Every sound chip of the machine reports each step of its output as
// it happens, stamped with the CPU cycle of the current block; the steps come out as samples at
// the output rate, each step drawn as a band-limited edge, so high notes do not alias.
//
// Levels are in the mixer's unit: 1.0 is the full output of the 2A03 (both pulses, triangle,
// noise and DMC at their loudest through its non-linear mixer). An expansion chip scales its
// voices to that unit by the levels measured on hardware, and cites where they come from.
//
// A chip keeps its own time and its last reported level per voice, and on any change calls
//     synth_add_delta(synth, t, new_level - old_level);
// Muting does not step: a muted voice's level glides to 0 and back (the 2A03's per channel, the
// expansion chips' as one gain in the machine), so that a toggle does not click.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The steps' band-limited edges: each is a windowed-sinc step of synth_taps samples, tabled at
// synth_phases positions between two samples (a 256th of a sample is a tenth of a CPU cycle at
// 48 kHz, finer than any step can fall). Deltas accumulate as the edges' differences and are
// summed up into levels as samples are read, which puts the output synth_taps / 2 samples (a
// third of a millisecond at 48 kHz) behind the steps.
constexpr int synth_taps = 32, synth_phase_bits = 8, synth_phases = 1 << synth_phase_bits;
// An edge is added as whole four-float vectors at addresses that are multiples of 16 bytes, so
// that the next edge's loads meet the last one's stores exactly (straddling them would stall the
// CPU): its first sample lies 0-3 samples into the first vector, and the row is read from as
// many samples before its taps, where the table keeps four zeros on either side.
constexpr int synth_lanes = 4, synth_row = synth_taps + synth_lanes,
              synth_stride = synth_taps + 2 * synth_lanes;
// Samples past an edge's first one that its vectors may reach.
constexpr std::size_t synth_reach = synth_row + 2;
// The buffer is a std::vector, which takes its memory from operator new.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "the edges' vectors need 16-byte alignment");

struct Synth {
    uint64_t step = 0;  // samples per CPU cycle, 32.32 fixed point
    uint64_t start = 0; // the block's cycle 0 in samples from buf[0], 32.32 fixed point
    long ready = 0;     // samples of buf that no later step can change
    double level = 0;   // the output at the sample before buf[0]
    float highpass = 0; // the high-pass's pole (0: none), its gain, and its output before buf[0]
    float hp_gain = 1;
    float hp_level = 0;
    std::vector<float> buf;
    const float (*rows)[synth_stride] = nullptr; // the edges' table
};

// clock_rate: CPU cycles a second (the region's); sample_rate: output frames a second.
void synth_init(Synth &s, double clock_rate, int sample_rate);
// A step of delta at CPU cycle t of the current block (0 <= t, t below the block's end).
inline void synth_add_delta(Synth &s, long t, float delta);
// Ends the block at CPU cycle t: every step before t becomes samples, and the next block's
// cycle 0 is this block's t. Returns the number of samples now ready.
long synth_end_block(Synth &s, long t);
// A first-order high-pass at hz from here on (0: none), as the console's output stage has one.
void synth_set_highpass(Synth &s, double hz, int sample_rate);
// A first-order section of the output stage, y[i] = pole * y[i-1] + b0 * x[i] + b1 * x[i-1],
// with its last input and output.
struct SynthSection {
    float pole = 0, b0 = 1, b1 = 0;
    float x1 = 0, y1 = 0;
};
// The sections with the analog first-order filters' corners (-3 dB) at hz; the high-pass is
// the bilinear transform's, the low-pass is also matched to the analog one's level at half the
// sample rate, so that it stays within 0.5 dB of it up there where the bilinear one falls to
// nothing.
SynthSection synth_highpass_section(double hz, int sample_rate);
SynthSection synth_lowpass_section(double hz, int sample_rate);
// Runs x[0, n) through the section, in place.
void synth_filter(SynthSection &f, float *x, long n);

// Takes up to n ready samples (mono, in the mixer's unit, with the DC of the 2A03's output kept
// unless a high-pass takes it away) into out; returns how many were taken.
long synth_read(Synth &s, float *out, long n);

// Inline, for it is called for every step of every voice.
void synth_grow(Synth &s, std::size_t need);

// The edge of a step of delta at pos (samples from buf[0], 32.32 fixed point), into a buffer
// that reaches synth_reach samples past the edge's first one.
inline void synth_edge(float *buf, const float (*rows)[synth_stride], uint64_t pos, float delta)
{
    std::size_t i = static_cast<std::size_t>(pos >> 32) + 1; // the edge's first sample
    std::size_t shift = i % synth_lanes;
    const float *__restrict row =
        rows[static_cast<uint32_t>(pos) >> (32 - synth_phase_bits)] + (synth_lanes - shift);
    // On 16 bytes, as the buffer is: its loads fold into the additions.
    float *__restrict out = static_cast<float *>(__builtin_assume_aligned(buf + (i - shift), 16));
    typedef float v4 __attribute__((vector_size(16)));
    const v4 d = {delta, delta, delta, delta};
    for (int j = 0; j < synth_row; j += synth_lanes) {
        v4 r, o;
        std::memcpy(&r, row + j, sizeof r);
        std::memcpy(&o, out + j, sizeof o);
        o += d * r;
        std::memcpy(out + j, &o, sizeof o);
    }
}

inline void synth_add_delta(Synth &s, long t, float delta)
{
    if (!s.step) // a machine that makes no sound
        return;
    uint64_t pos = s.start + static_cast<uint64_t>(t) * s.step;
    std::size_t i = static_cast<std::size_t>(pos >> 32) + 1;
    if (i + synth_reach > s.buf.size()) [[unlikely]]
        synth_grow(s, i + synth_reach);
    synth_edge(s.buf.data(), s.rows, pos, delta);
}

// The steps of a channel's loop up to a cycle: the synthesis's state copied where the compiler
// can keep it in registers (the loop's stores to its own state would make it load it again for
// every step), the buffer made long enough for all of them at once.
struct SynthSteps {
    uint64_t start, step;
    float *buf;
    const float (*rows)[synth_stride];
};

// For steps at cycles below t.
inline SynthSteps synth_steps(Synth &s, long t)
{
    if (s.step) {
        uint64_t end = s.start + static_cast<uint64_t>(t) * s.step;
        std::size_t need = static_cast<std::size_t>(end >> 32) + 1 + synth_reach;
        if (need > s.buf.size()) [[unlikely]]
            synth_grow(s, need);
    }
    return {s.start, s.step, s.buf.data(), s.rows};
}

// As synth_add_delta, for t below the cycle the steps were made for.
inline void synth_step(const SynthSteps &w, long t, float delta)
{
    if (w.step)
        synth_edge(w.buf, w.rows, w.start + static_cast<uint64_t>(t) * w.step, delta);
}
