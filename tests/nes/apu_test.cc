// The 2A03's sound by its registers: each case writes a few registers and checks, from the
// output, where the channel sounds and where it falls silent (the sweep's muting, the length
// counter, the triangle's linear counter), and what $4015 and the frame counter report.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chiptoot/nes/apu.h"

namespace {

constexpr double clock_hz = 1789772.72727;
constexpr int rate = 48000;

struct Write {
    uint16_t addr;
    uint8_t v;
};

// Writes at the cycles given (in order), rendered in blocks as the machine does.
std::vector<float> render_timed(const std::vector<std::pair<long, Write>> &writes, double seconds)
{
    static uint8_t memory[0x10000] = {};
    Apu a;
    apu_reset(a, Region::ntsc, memory);
    Synth s;
    synth_init(s, clock_hz, rate);
    std::vector<float> out;
    const long block = 8192;
    size_t next = 0;
    for (long t = 0; t < static_cast<long>(seconds * clock_hz); t += block) {
        for (; next < writes.size() && writes[next].first < t + block; next++)
            apu_write(a, writes[next].second.addr, writes[next].second.v, writes[next].first - t,
                      s);
        apu_run(a, block, s);
        apu_end_block(a, block);
        long n = synth_end_block(s, block);
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n));
        synth_read(s, out.data() + at, n);
    }
    return out;
}

// Writes at cycle 0, renders seconds of output, in blocks as the machine does.
std::vector<float> render(const std::vector<Write> &writes, double seconds)
{
    std::vector<std::pair<long, Write>> at_start;
    for (const Write &w : writes)
        at_start.emplace_back(0, w);
    return render_timed(at_start, seconds);
}

// RMS about the mean in [from, to) seconds.
double rms(const std::vector<float> &x, double from, double to)
{
    size_t a = static_cast<size_t>(from * rate),
           b = std::min(x.size(), static_cast<size_t>(to * rate));
    double mean = 0, sum = 0;
    for (size_t i = a; i < b; i++)
        mean += x[i];
    mean /= static_cast<double>(b - a);
    for (size_t i = a; i < b; i++)
        sum += (x[i] - mean) * (x[i] - mean);
    return std::sqrt(sum / static_cast<double>(b - a));
}

struct Case {
    const char *what;
    std::vector<Write> writes;
    double from, to; // the window looked at, in seconds
    bool sounds;
};

// Pulse 1 at full constant volume, duty 50 %, length halted, with the given timer and sweep.
std::vector<Write> pulse(unsigned period, uint8_t sweep)
{
    return {{0x4017, 0x40},
            {0x4015, 0x01},
            {0x4000, 0xBF},
            {0x4001, sweep},
            {0x4002, static_cast<uint8_t>(period)},
            {0x4003, static_cast<uint8_t>(period >> 8)}};
}

const Case cases[] = {
    {"pulse, period 8", pulse(8, 0x08), 0.05, 0.2, true},
    {"pulse, period 7: muted", pulse(7, 0x08), 0.05, 0.2, false},
    // The sweep's target (period + period >> 0 = $800) mutes even with the sweep off...
    {"pulse, sweep target past $7FF", pulse(0x400, 0x00), 0.05, 0.2, false},
    // ... but not where the sweep subtracts.
    {"pulse, sweep target below", pulse(0x400, 0x08), 0.05, 0.2, true},
    {"pulse, period $3FF, shift 0", pulse(0x3FF, 0x00), 0.05, 0.2, true},
    // Length index 0: 10 half frames (83 ms) and the pulse stops.
    {"pulse, length 10: before",
     {{0x4017, 0x40},
      {0x4015, 0x01},
      {0x4000, 0x9F},
      {0x4001, 0x08},
      {0x4002, 0xFD},
      {0x4003, 0x00}},
     0.01,
     0.07,
     true},
    {"pulse, length 10: after",
     {{0x4017, 0x40},
      {0x4015, 0x01},
      {0x4000, 0x9F},
      {0x4001, 0x08},
      {0x4002, 0xFD},
      {0x4003, 0x00}},
     0.12,
     0.3,
     false},
    // Linear counter 16 quarter frames (67 ms), then the triangle holds still.
    {"triangle, linear counter: before",
     {{0x4017, 0x40}, {0x4015, 0x04}, {0x4008, 0x10}, {0x400A, 0xFD}, {0x400B, 0xF8}},
     0.01,
     0.06,
     true},
    {"triangle, linear counter: after",
     {{0x4017, 0x40}, {0x4015, 0x04}, {0x4008, 0x10}, {0x400A, 0xFD}, {0x400B, 0xF8}},
     0.1,
     0.3,
     false},
    {"triangle, channel disabled",
     {{0x4017, 0x40}, {0x4015, 0x00}, {0x4008, 0xFF}, {0x400A, 0xFD}, {0x400B, 0xF8}},
     0.05,
     0.2,
     false},
    {"noise",
     {{0x4017, 0x40}, {0x4015, 0x08}, {0x400C, 0x3F}, {0x400E, 0x04}, {0x400F, 0x08}},
     0.05,
     0.2,
     true},
    {"noise, volume 0",
     {{0x4017, 0x40}, {0x4015, 0x08}, {0x400C, 0x30}, {0x400E, 0x04}, {0x400F, 0x08}},
     0.05,
     0.2,
     false},
};

class ApuCase : public testing::TestWithParam<Case> {};

TEST_P(ApuCase, SoundsWhereItMust)
{
    const Case &c = GetParam();
    double level = rms(render(c.writes, c.to + 0.05), c.from, c.to);
    if (c.sounds)
        EXPECT_GT(level, 0.01) << c.what;
    else
        EXPECT_LT(level, 1e-4) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Registers, ApuCase, testing::ValuesIn(cases));

TEST(Apu, StatusReportsLengthsAndTheFrameIrq)
{
    static uint8_t memory[0x10000] = {};
    Apu a;
    apu_reset(a, Region::ntsc, memory);
    Synth s;
    synth_init(s, clock_hz, rate);
    apu_write(a, 0x4017, 0x00, 0, s); // four steps, IRQ allowed
    apu_write(a, 0x4015, 0x03, 0, s);
    apu_write(a, 0x4000, 0x1F, 0, s); // pulse 1: length counts
    apu_write(a, 0x4003, 0x08, 0, s); // length index 1: 254
    EXPECT_EQ(apu_read_status(a, 10, s), 0x01) << "pulse 1 has a length, pulse 2 none";
    EXPECT_FALSE(apu_irq(a));
    // NESdev wiki, APU Frame Counter: the flag rises at the sequence's fourth step, 29829
    // cycles after the reset (3 or 4 cycles after the $4017 write).
    long due = apu_next_irq(a);
    EXPECT_GE(due, 29829);
    EXPECT_LE(due, 29834);
    apu_run(a, due - 1, s);
    EXPECT_FALSE(apu_irq(a));
    apu_run(a, due, s);
    EXPECT_TRUE(apu_irq(a));
    EXPECT_EQ(apu_read_status(a, due + 4, s), 0x41);
    EXPECT_FALSE(apu_irq(a)) << "reading $4015 acknowledges it";
    apu_write(a, 0x4017, 0x40, due + 8, s);
    EXPECT_EQ(apu_next_irq(a), LONG_MAX) << "inhibited";
    // Disabling a channel clears its length at once.
    apu_write(a, 0x4015, 0x00, due + 12, s);
    EXPECT_EQ(apu_read_status(a, due + 16, s), 0x00);
}

// The mean output in [from, to) seconds: the synthesis keeps the DC.
double mean(const std::vector<float> &x, double from, double to)
{
    size_t a = static_cast<size_t>(from * rate),
           b = std::min(x.size(), static_cast<size_t>(to * rate));
    double sum = 0;
    for (size_t i = a; i < b; i++)
        sum += x[i];
    return sum / static_cast<double>(b - a);
}

// The triangle/noise/DMC group's output for 3 * triangle + 2 * noise + dmc = n (NESdev wiki, APU
// Mixer, the formula of its table).
double tnd(double n) { return 163.67 / (24329.0 / n + 100); }

// The triangle running at timer period p (length halted, linear counter reloaded at every
// quarter frame), or stopped from power-on at its first step, 15; with the noise at full constant
// volume or not.
std::vector<Write> triangle_beside_noise(int period, bool running, bool noise)
{
    return {
        {0x4017, 0x40}, {0x4015, static_cast<uint8_t>((running ? 0x04 : 0) | (noise ? 0x08 : 0))},
        {0x4008, 0xFF}, {0x400A, static_cast<uint8_t>(period)},
        {0x400B, 0xF8}, {0x400C, 0x3F},
        {0x400E, 0x04}, {0x400F, 0xF8}};
}

TEST(Apu, UltrasonicTriangleIsHeardAsHalfwayAndMovesTheNoise)
{
    // NESdev wiki, APU Triangle: at periods 0 and 1 "the mixer effectively receives a value half
    // way between 7 and 8". The output steps from the stopped triangle's 15 to 7.5 (the pop), and
    // through the non-linear mixer the noise beside it swings wider than beside a 15.
    // The output starts from the power-on level, the stopped triangle's 15 (not stepped into):
    // levels are read against it.
    const double held = tnd(45);
    const double swing = (tnd(22.5 + 30) - tnd(22.5)) / (tnd(45 + 30) - tnd(45));
    auto level = [&](int period, bool running) {
        return mean(render(triangle_beside_noise(period, running, false), 0.2), 0.05, 0.2) + held;
    };
    auto noise = [&](int period, bool running) {
        return rms(render(triangle_beside_noise(period, running, true), 0.3), 0.05, 0.3);
    };
    for (int period : {0, 1}) {
        SCOPED_TRACE("period " + std::to_string(period));
        EXPECT_NEAR(level(period, false), held, 1e-4);
        EXPECT_NEAR(level(period, true), tnd(22.5), 1e-4);
        ASSERT_GT(noise(period, false), 0.01);
        EXPECT_NEAR(noise(period, true) / noise(period, false), swing, 0.005 * swing);
    }
    // At period 2 (18.6 kHz) the steps are rendered one by one: the mean is the ramp's.
    double ramp = 0;
    for (int k = 0; k < 16; k++)
        ramp += tnd(3 * k) / 16;
    EXPECT_NEAR(level(2, true), ramp, 1e-3);
}

TEST(Apu, SilentNoiseRegisterRunsOnAsIfHeard)
{
    // The noise's shift register steps whether or not the channel is heard: after a stretch of
    // silence (volume 0, or length counter out) and a change of mode within it, the noise must
    // come back exactly as a noise heard all along through the same changes, at every phase of
    // a block.
    const long second = static_cast<long>(clock_hz);
    for (bool by_length : {false, true}) {
        for (long shift : {0L, 3001L, 8191L}) {
            SCOPED_TRACE(std::string(by_length ? "length out" : "volume 0") + ", shift " +
                         std::to_string(shift));
            std::vector<std::pair<long, Write>> heard = {{0, {0x4017, 0x40}},
                                                         {0, {0x4015, 0x08}},
                                                         {0, {0x400C, 0x3F}},
                                                         {0, {0x400E, 0x03}},
                                                         {0, {0x400F, 0x00}},
                                                         {second / 8 + shift, {0x400E, 0x85}},
                                                         {second / 4 + shift, {0x400E, 0x02}}};
            std::vector<std::pair<long, Write>> silenced = heard;
            // Silent from 0.05 s to 0.3 s, over both changes of mode.
            auto quiet = by_length ? Write{0x4015, 0x00} : Write{0x400C, 0x30};
            auto loud = by_length ? Write{0x400F, 0x00} : Write{0x400C, 0x3F};
            silenced.insert(silenced.begin() + 5, {second / 20 + shift, quiet});
            if (by_length)
                silenced.push_back({3 * second / 10 + shift - 1, {0x4015, 0x08}});
            silenced.push_back({3 * second / 10 + shift, loud});
            std::vector<float> a = render_timed(heard, 0.5), b = render_timed(silenced, 0.5);
            ASSERT_EQ(a.size(), b.size());
            ASSERT_GT(rms(a, 0.35, 0.5), 0.01);
            double worst = 0;
            for (size_t i = static_cast<size_t>(0.32 * rate); i < a.size(); i++)
                worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
            // Equal but for the float rounding of the level's history (a noise a step away
            // differs by its full swing).
            EXPECT_LT(worst, 1e-5);
        }
    }
}

} // namespace
