#include "chiptoot/loudness.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace {

// A biquad's coefficients (a0 = 1), run in transposed direct form II in double: the
// high-pass's poles sit so near 1 that single precision would colour the low end.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// ITU-R BS.1770-4, tables 1 and 2: the K-weighting's two stages at 48 kHz, a high shelf of
// about +4 dB above 1.5 kHz and the RLB high-pass at 38 Hz.
Biquad shelf()
{
    return {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
            0.73248077421585};
}
Biquad highpass() { return {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}; }

// True peak (BS.1770-4 annex 2): the signal four times oversampled. Our interpolator is a
// Hann-windowed sinc of 12 taps a phase; it reads a full-scale sine near a quarter of the rate
// within 0.2 dB, inside the annex's tolerance for a meter.
constexpr int phases = 4, taps = 12;

std::array<std::array<float, taps>, phases> make_interpolator()
{
    std::array<std::array<float, taps>, phases> h{};
    constexpr double pi = 3.14159265358979323846;
    for (int p = 0; p < phases; ++p) {
        for (int k = 0; k < taps; ++k) {
            // Distance in input samples from the point interpolated (p / phases past the
            // middle of the window) to tap k.
            double t = static_cast<double>(k - taps / 2 + 1) - static_cast<double>(p) / phases;
            double sinc = t == 0 ? 1 : std::sin(pi * t) / (pi * t);
            double w = 0.5 + 0.5 * std::cos(pi * t / (taps / 2));
            h[static_cast<size_t>(p)][static_cast<size_t>(k)] = static_cast<float>(sinc * w);
        }
    }
    return h;
}

// The interpolator as one window of 13 samples, x[i - 6] to x[i + 6] around a sample x[i]
// larger than its neighbours, and 8 outputs side by side (6 used, 2 always 0): the 3 phases
// between x[i - 1] and x[i], then the 3 between x[i] and x[i + 1]. Row k holds every output's
// tap on sample k, so that the outputs form vectors; each output still adds its 12 products in
// the same order (an added 0 * x leaves a finite sum as it was).
constexpr int window = taps + 1, outputs = 8;
struct Oversampler {
    std::array<std::array<float, outputs>, window> tap{};
    // No output's taps sum larger in magnitude: |y| <= gain * max|x| over the window.
    float gain = 0;
};

Oversampler make_oversampler()
{
    const auto h = make_interpolator();
    Oversampler o;
    for (int side = 0; side < 2; ++side)
        for (int p = 1; p < phases; ++p) {
            auto q = static_cast<size_t>(side * (phases - 1) + p - 1);
            float sum = 0;
            for (int k = 0; k < taps; ++k) {
                float c = h[static_cast<size_t>(p)][static_cast<size_t>(k)];
                o.tap[static_cast<size_t>(k + side)][q] = c;
                sum += std::abs(c);
            }
            o.gain = std::max(o.gain, sum);
        }
    return o;
}

// The largest of the window's outputs in magnitude.
inline float window_peak(const Oversampler &o, const float *w)
{
    float y[outputs] = {};
    for (int k = 0; k < window; ++k)
        for (int q = 0; q < outputs; ++q)
            y[q] += o.tap[static_cast<size_t>(k)][static_cast<size_t>(q)] * w[k];
    float m = 0;
    for (float v : y)
        m = std::max(m, std::abs(v));
    return m;
}

// The K-weighting's lanes side by side: one lane's value in each element, so that the lanes'
// same operations are one vector operation each (element by element, as the plain form would
// round them).
constexpr int lanes = 4;
using Lane4 = double __attribute__((vector_size(lanes * sizeof(double))));
struct Lanes {
    Lane4 s1, s2, t1, t2; // both stages' state
};

// Runs count samples of each lane (in[l]) through both stages; sum gets their sums of squares.
// Also built for AVX, whose registers hold the four lanes at once; not for FMA, whose fused
// operations round differently.
__attribute__((target_clones("avx", "default"))) void
weigh(const float *const in[lanes], long count, Lanes &state, double sum[lanes])
{
    const Biquad k1 = shelf(), k2 = highpass();
    Lanes st = state; // a copy that nothing else can reach stays in registers
    Lane4 sq = {};
    for (long t = 0; t < count; ++t) {
        static_assert(lanes == 4);
        Lane4 v = {in[0][t], in[1][t], in[2][t], in[3][t]};
        Lane4 u = k1.b0 * v + st.s1;
        st.s1 = k1.b1 * v - k1.a1 * u + st.s2;
        st.s2 = k1.b2 * v - k1.a2 * u;
        Lane4 y = u + st.t1; // the high-pass's b0 is 1
        st.t1 = k2.b1 * u - k2.a1 * y + st.t2;
        st.t2 = u - k2.a2 * y;
        sq += y * y;
    }
    state = st;
    for (int l = 0; l < lanes; ++l)
        sum[l] = sq[l];
}

} // namespace

float oversampled_peak(const float *x, long n, bool prune)
{
    // Between samples, a band-limited wave peaks next to a sample that is larger than both its
    // neighbours: only around those, and only where they come within 6 dB of the largest
    // sample, is the signal oversampled. The largest magnitudes of blocks of samples bound what
    // a window can reach: a block whose windows cannot pass the peak found so far is skipped.
    // The bound is exact: 12 products summed in float are within a few parts in 10^7 of the
    // real sum, well inside the slack.
    constexpr long block = 64;
    const long blocks = (n + block - 1) / block;
    std::vector<float> top(static_cast<size_t>(blocks));
    float sample_peak = 0;
    for (long b = 0; b < blocks; ++b) {
        const float *s = x + b * block;
        long m = std::min(block, n - b * block);
        // Eight maxima side by side: one chain of dependent steps would wait on each.
        constexpr int side = 8;
        float part[side] = {};
        long k = 0;
        for (; k + side <= m; k += side)
            for (int j = 0; j < side; ++j)
                part[j] = std::max(part[j], std::abs(s[k + j]));
        for (; k < m; ++k)
            part[0] = std::max(part[0], std::abs(s[k]));
        float v = *std::max_element(part, part + side);
        top[static_cast<size_t>(b)] = v;
        sample_peak = std::max(sample_peak, v);
    }
    static const Oversampler o = make_oversampler();
    const float slack = o.gain * (1 + 0x1p-16f);
    float peak = sample_peak;
    const float near = sample_peak / 2;
    constexpr long reach = window / 2; // a window's samples either side of its middle
    for (long b = 0; b < blocks; ++b) {
        long from = std::max(b * block, reach + 1), to = std::min((b + 1) * block, n - reach);
        if (from >= to)
            continue;
        // The windows of this block's samples reach at most into its neighbours.
        auto at = static_cast<size_t>(b);
        float reached = top[at];
        if (b > 0)
            reached = std::max(reached, top[at - 1]);
        if (b + 1 < blocks)
            reached = std::max(reached, top[at + 1]);
        if (prune && (top[at] < near || slack * reached <= peak))
            continue;
        for (long i = from; i < to; ++i) {
            float v = std::abs(x[i]);
            if (v < near || v < std::abs(x[i - 1]) || v < std::abs(x[i + 1]))
                continue;
            peak = std::max(peak, window_peak(o, x + i - reach));
        }
    }
    return peak;
}

Loudness measure_loudness(const float *x, long n, double rate)
{
    Loudness r;
    // Mean squares of the K-weighted signal in steps of 100 ms; a gating block is four steps.
    // The filters' recursion is a chain of dependent operations from sample to sample, so the
    // stretch is cut into lanes filtered side by side, each run in from 100 ms before its
    // start (the filters forget in a few milliseconds; the first lane runs in from silence,
    // as the whole would). A lane reads the samples where they are; a step outside the whole
    // steps (the first lane's run-in, the last lanes' ends) reads silence.
    const long step = std::lround(rate / 10);
    const long count = n / step;
    const long per = (count + lanes - 1) / lanes; // steps of each lane
    const std::vector<float> silence(static_cast<size_t>(step), 0.0f);
    std::vector<double> steps(static_cast<size_t>(lanes * per));
    Lanes state{};
    for (long j = -1; j < per; ++j) {
        const float *in[lanes];
        for (int l = 0; l < lanes; ++l) {
            long at = l * per + j;
            in[l] = at >= 0 && at < count ? x + at * step : silence.data();
        }
        double sum[lanes];
        weigh(in, step, state, sum);
        if (j >= 0)
            for (int l = 0; l < lanes; ++l)
                steps[static_cast<size_t>(l * per + j)] = sum[l] / static_cast<double>(step);
    }
    steps.resize(static_cast<size_t>(count));
    // Both channels of the stereo file carry the signal, with weight 1 each.
    std::vector<double> blocks;
    for (size_t j = 3; j < steps.size(); ++j)
        blocks.push_back(2 * (steps[j - 3] + steps[j - 2] + steps[j - 1] + steps[j]) / 4);
    auto lufs = [](double ms) { return -0.691 + 10 * std::log10(ms); };
    auto gated_mean = [&](double floor) {
        double s = 0;
        long k = 0;
        for (double z : blocks)
            if (z > 0 && lufs(z) > floor) {
                s += z;
                ++k;
            }
        return k ? s / static_cast<double>(k) : 0.0;
    };
    double absolute = gated_mean(-70);
    if (absolute > 0) {
        double relative = gated_mean(lufs(absolute) - 10);
        if (relative > 0)
            r.lufs = lufs(relative);
    }
    float peak = oversampled_peak(x, n, true);
    if (peak > 0)
        r.true_peak = 20 * std::log10(static_cast<double>(peak));
    return r;
}
