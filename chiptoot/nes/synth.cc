#include "chiptoot/nes/synth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace {

constexpr int half = synth_taps / 2;
constexpr int phase_bits = synth_phase_bits;
static_assert(1 << phase_bits == synth_phases);

// The edge of a step that falls a fraction p / synth_phases past a sample: row p, tap j (kept at
// rows[p][synth_lanes + j], between zeros) landing on the (j + 1)-th sample after it.
struct Kernel {
    float rows[synth_phases][synth_stride];
};

double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 25; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// A low-pass with its transition centred at 0.46 of the sample rate, under a Kaiser window
// (beta 8: about 80 dB down in the stop band, which starts near 0.54 of the sample rate, so that
// what folds back lands above 0.46 of it). x in samples from the centre.
double impulse(double x)
{
    constexpr double cutoff = 0.46, beta = 8;
    static const double i0_beta = bessel_i0(beta);
    double r = x / half;
    if (r * r >= 1)
        return 0;
    double w = bessel_i0(beta * std::sqrt(1 - r * r)) / i0_beta;
    double a = M_PI * 2 * cutoff * x;
    return 2 * cutoff * (std::abs(a) < 1e-12 ? 1 : std::sin(a) / a) * w;
}

// A tap is what the band-limited step gains over one sample: the impulse integrated over it.
// (Summing up sampled impulses instead would boost the highs, by up to 12 % at a quarter of
// the sample rate.) Every tap's ends fall on a grid of 1 / synth_phases samples, so the step is
// integrated once along that grid (by trapezoids: at that spacing the impulse is all but
// straight).
Kernel make_kernel()
{
    constexpr int cells = synth_taps * synth_phases + synth_phases;
    static double step[cells + 1];
    const double x0 = -half - 1, dx = 1.0 / synth_phases;
    step[0] = 0;
    double left = impulse(x0);
    for (int i = 0; i < cells; i++) {
        double right = impulse(x0 + (i + 1) * dx);
        step[i + 1] = step[i] + (left + right) * dx / 2;
        left = right;
    }
    // The step's value at x = x0 + k / synth_phases.
    auto at = [&](int k) { return step[std::clamp(k, 0, cells)]; };
    Kernel k{};
    for (int p = 0; p < synth_phases; p++) {
        double row[synth_taps], sum = 0;
        for (int j = 0; j < synth_taps; j++) {
            // The tap covers x from j - p / phases - half to one sample later.
            int from = (j + 1) * synth_phases - p;
            row[j] = at(from + synth_phases) - at(from);
            sum += row[j];
        }
        // Each edge rises by exactly its delta, whatever its phase.
        for (int j = 0; j < synth_taps; j++)
            k.rows[p][synth_lanes + j] = static_cast<float>(row[j] / sum);
    }
    return k;
}

// Made when the first synthesis starts, not when the program does.
const Kernel &kernel()
{
    static const Kernel k = make_kernel();
    return k;
}

} // namespace

void synth_init(Synth &s, double clock_rate, int sample_rate)
{
    s.step = static_cast<uint64_t>(
        std::llround(static_cast<double>(sample_rate) / clock_rate * 4294967296.0));
    s.start = 0;
    s.ready = 0;
    s.level = 0;
    const Kernel &k = kernel();
    s.rows = k.rows;
    s.buf.assign(
        sample_rate > 0 ? static_cast<size_t>(std::max(sample_rate / 8, 1024)) : synth_reach, 0.0f);
}

void synth_grow(Synth &s, size_t need) { s.buf.resize(std::max(s.buf.size() * 2, need), 0.0f); }

long synth_end_block(Synth &s, long t)
{
    s.start += static_cast<uint64_t>(t) * s.step;
    // A later step lands after the sample it falls past: every sample up to that one is done.
    s.ready = static_cast<long>(s.start >> 32);
    if (static_cast<size_t>(s.ready) + synth_reach > s.buf.size())
        s.buf.resize(static_cast<size_t>(s.ready) + synth_reach, 0.0f);
    return s.ready;
}

namespace {

typedef float v4 __attribute__((vector_size(16)));

// Lane j of x in every lane.
template <int j> v4 spread(v4 x) { return __builtin_shufflevector(x, x, j, j, j, j); }

// y[i] = p y[i-1] + g u[i] for i < n, from y[-1] = y; u and out may be the same. Eight samples a
// step, as two vectors: each output is p^(j+1) of the one before the eight, plus its share of
// each of the eight inputs, so that only one multiply-add per vector waits for the last eight.
// Inputs are loaded four at a time and spread across the lanes by shuffles, and the last output
// stays spread in a vector: fewer loads and moves than lane by lane, the same arithmetic.
float first_order_run(const float *u, float *out, long n, float p, float g, float y)
{
    const float p2 = p * p, p3 = p2 * p, p4 = p2 * p2;
    const v4 carry = {p, p2, p3, p4}, carry8 = carry * p4; // p^1 .. p^4, p^5 .. p^8
    const v4 c0 = {g, g * p, g * p2, g * p3}, c1 = {0, g, g * p, g * p2}, c2 = {0, 0, g, g * p},
             c3 = {0, 0, 0, g};
    auto share = [&](const float *d) {
        v4 x;
        std::memcpy(&x, d, sizeof x);
        return (c0 * spread<0>(x) + c1 * spread<1>(x)) + (c2 * spread<2>(x) + c3 * spread<3>(x));
    };
    v4 yv = {y, y, y, y};
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        v4 lo = share(u + i), hi = share(u + i + 4) + carry * spread<3>(lo);
        lo += carry * yv; // the terms that wait for the last eight
        hi += carry8 * yv;
        std::memcpy(out + i, &lo, sizeof lo);
        std::memcpy(out + i + 4, &hi, sizeof hi);
        yv = spread<3>(hi);
    }
    y = yv[0];
    for (; i < n; i++)
        out[i] = y = p * y + g * u[i];
    return y;
}

// The bilinear transform's first-order high-pass at hz, prewarped: pole and gain of
// y[i] = pole y[i-1] + gain (x[i] - x[i-1]).
void bilinear_highpass(double hz, int sample_rate, float *pole, float *gain)
{
    double k = std::tan(M_PI * std::min(hz / sample_rate, 0.49));
    *pole = static_cast<float>((1 - k) / (1 + k));
    *gain = static_cast<float>(1 / (1 + k));
}

} // namespace

void synth_set_highpass(Synth &s, double hz, int sample_rate)
{
    s.highpass = 0;
    s.hp_gain = 1;
    if (hz > 0 && sample_rate > 0)
        bilinear_highpass(hz, sample_rate, &s.highpass, &s.hp_gain);
}

SynthSection synth_highpass_section(double hz, int sample_rate)
{
    SynthSection f;
    if (hz > 0 && sample_rate > 0) {
        bilinear_highpass(hz, sample_rate, &f.pole, &f.b0);
        f.b1 = -f.b0;
    }
    return f;
}

SynthSection synth_lowpass_section(double hz, int sample_rate)
{
    SynthSection f;
    if (!(hz > 0 && sample_rate > 0 && hz < sample_rate / 2.0))
        return f;
    // With the pole p, unit gain at DC and the analog level at half the sample rate fix the
    // zero; p is then found (by bisection: the corner's level falls as p grows) where the
    // corner is 3 dB down.
    const double w = 2 * M_PI * hz / sample_rate,
                 nyquist = 1 / std::hypot(1, 0.5 * sample_rate / hz);
    double b0 = 1, b1 = 0, lo = -0.99, hi = 0.99, p = 0;
    for (int step = 0; step < 60; step++) {
        p = (lo + hi) / 2;
        b0 = ((1 - p) + (1 + p) * nyquist) / 2;
        b1 = ((1 - p) - (1 + p) * nyquist) / 2;
        std::complex<double> z = std::polar(1.0, -w);
        double level = std::norm((b0 + b1 * z) / (1.0 - p * z));
        (level > 0.5 ? lo : hi) = p;
    }
    f.pole = static_cast<float>(p);
    f.b0 = static_cast<float>(b0);
    f.b1 = static_cast<float>(b1);
    return f;
}

void synth_filter(SynthSection &f, float *x, long n)
{
    if (n <= 0)
        return;
    // The feed-forward part first, backwards so that it can run in place (and vectorised).
    float last = x[n - 1];
    for (long i = n - 1; i > 0; i--)
        x[i] = f.b0 * x[i] + f.b1 * x[i - 1];
    x[0] = f.b0 * x[0] + f.b1 * f.x1;
    f.x1 = last;
    f.y1 = first_order_run(x, x, n, f.pole, 1, f.y1);
}

long synth_read(Synth &s, float *out, long n)
{
    n = std::clamp(n, 0L, s.ready);
    float *b = s.buf.data();
    if (s.highpass == 0) {
        double level = s.level;
        for (long i = 0; i < n; i++) {
            level += b[i];
            out[i] = static_cast<float>(level);
        }
        s.level = level;
    } else {
        // The high-passed output follows from the deltas alone, y[i] = p y[i-1] + g b[i].
        s.hp_level = first_order_run(b, out, n, s.highpass, s.hp_gain, s.hp_level);
    }
    // What steps have reached past the ready samples moves to the front.
    size_t keep = std::min(s.buf.size() - static_cast<size_t>(n),
                           static_cast<size_t>(s.ready - n) + synth_reach);
    std::memmove(b, b + n, keep * sizeof *b);
    std::fill(b + keep, b + std::min(keep + static_cast<size_t>(n), s.buf.size()), 0.0f);
    s.start -= static_cast<uint64_t>(n) << 32;
    s.ready -= n;
    return n;
}
