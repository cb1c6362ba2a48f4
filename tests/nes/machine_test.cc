// The machine around the 2A03: DMC reads and IRQ, PAL timing, NSF2's IRQ timer, non-returning
// INIT and suppressed PLAY, from our fixture tunes (and the NSF2 tests made for hardware, where
// they are at hand), each checked by the tones it must and must not make.
#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chiptoot/nes/machine.h"

namespace {

constexpr int rate = 48000;

std::vector<uint8_t> read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<float> render(const std::vector<uint8_t> &nsf, int song, double seconds,
                          unsigned muted = 0, OutputFilter filter = NesOptions{}.filter)
{
    std::optional<NesTune> tune = nes_tune_from_nsf(nsf.data(), nsf.size());
    EXPECT_TRUE(tune);
    if (!tune)
        return {};
    NesOptions o;
    o.filter = filter;
    auto m = nes_start(*tune, song, o);
    nes_set_muted(*m, muted);
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    nes_render(*m, out.data(), static_cast<long>(out.size()));
    EXPECT_EQ(nes_stop_reason(*m), "");
    return out;
}

// The amplitude of a sine of frequency f in x[from, to) seconds (Hann window).
double tone(const std::vector<float> &x, double from, double to, double f)
{
    size_t a = static_cast<size_t>(from * rate),
           b = std::min(x.size(), static_cast<size_t>(to * rate));
    std::complex<double> acc = 0;
    double wsum = 0;
    for (size_t i = a; i < b; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - a) /
                                        static_cast<double>(b - a - 1));
        acc += w * static_cast<double>(x[i]) *
               std::polar(1.0, -2 * M_PI * f * static_cast<double>(i) / rate);
        wsum += w;
    }
    return 2 * std::abs(acc) / wsum;
}

struct Expect {
    const char *file; // in the fixtures' folder, or "shared/NAME" in the shared collection
    int song;
    double hz;
    bool sounds; // false: that tone must be absent
    const char *why;
};

const Expect cases[] = {
    {.file = "engine_dmc.nsf",
     .song = 0,
     .hz = 1789772.7 / (17 * 8 * 54),
     .sounds = true,
     .why = "a looping sample read from memory"},
    {.file = "engine_dmc.nsf",
     .song = 1,
     .hz = 1789772.7 / (2 * 8 * 72),
     .sounds = true,
     .why = "the DMC's IRQ at each byte taken"},
    {.file = "engine_pal.nsf",
     .song = 0,
     .hz = 1662607.1 / (16 * 254),
     .sounds = true,
     .why = "the square at the PAL clock"},
    {.file = "engine_pal.nsf",
     .song = 0,
     .hz = 1789772.7 / (16 * 254),
     .sounds = false,
     .why = "no square at the NTSC clock"},
    {.file = "engine_pal.nsf",
     .song = 0,
     .hz = 25,
     .sounds = true,
     .why = "PLAY at 50 Hz flipping the volume"},
    {.file = "engine_nsf2_irq.nsf",
     .song = 0,
     .hz = 1789772.7 / (2 * 1789),
     .sounds = true,
     .why = "the IRQ timer through the vector in RAM"},
    {.file = "engine_nsf2_irq.nsf",
     .song = 0,
     .hz = 1789772.7 / (32 * 41),
     .sounds = false,
     .why = "no IRQ through the ROM's vector"},
    {.file = "engine_nsf2_init.nsf",
     .song = 0,
     .hz = 1789772.7 / (16 * 447),
     .sounds = true,
     .why = "INIT's second call, which never returns"},
    {.file = "engine_nsf2_init.nsf",
     .song = 0,
     .hz = 100,
     .sounds = true,
     .why = "PLAY as an NMI over INIT's loop"},
    {.file = "engine_nsf2_init_no_play.nsf",
     .song = 0,
     .hz = 1789772.7 / (16 * 447),
     .sounds = true,
     .why = "INIT's second call"},
    {.file = "engine_nsf2_init_no_play.nsf",
     .song = 0,
     .hz = 100,
     .sounds = false,
     .why = "PLAY suppressed"},
    {.file = "engine_nsf2_init_y.nsf",
     .song = 0,
     .hz = 1789772.7 / (16 * 447),
     .sounds = true,
     .why = "INIT told its two calls apart by Y"},
    {.file = "engine_nsf2_init_y.nsf",
     .song = 0,
     .hz = 1789772.7 / (16 * 201),
     .sounds = false,
     .why = "no fallback for a wrong Y"},
    // The hardware tests: a 450 Hz square from IRQs for the first second; a 250 Hz duty-0
    // square from INIT's second call, with PLAY's 100 Hz beside it or not.
    {.file = "shared/nat_nsf2_irq.nsf",
     .song = 0,
     .hz = 450,
     .sounds = true,
     .why = "the IRQ timer"},
    {.file = "shared/nat_nsf2_init_play.nsf",
     .song = 0,
     .hz = 100,
     .sounds = true,
     .why = "PLAY over a non-returning INIT"},
    {.file = "shared/nat_nsf2_init_no_play.nsf",
     .song = 0,
     .hz = 100,
     .sounds = false,
     .why = "PLAY suppressed"},
};

class Machine : public testing::TestWithParam<Expect> {};

TEST_P(Machine, MakesTheTonesItMust)
{
    const Expect &e = GetParam();
    std::string name = e.file, path;
    if (name.rfind("shared/", 0) == 0)
        path = std::string(SHARED_NSF_DIR) + "/" + name.substr(7);
    else
        path = std::string(FIXTURE_DIR) + "/" + name;
    std::vector<uint8_t> nsf = read_all(path);
    if (nsf.empty() && name.rfind("shared/", 0) == 0)
        GTEST_SKIP() << path << " is not at hand";
    ASSERT_FALSE(nsf.empty()) << path;
    std::vector<float> out = render(nsf, e.song, 1.0);
    double level = tone(out, 0.2, 1.0, e.hz);
    // A full-volume square's fundamental is near 0.1 in the mixer's unit, the DAC's 64 steps
    // about 0.15, the side tones of the flipped square 0.013.
    if (e.sounds)
        EXPECT_GT(level, 0.008) << e.why << " (" << e.hz << " Hz)";
    else
        EXPECT_LT(level, 0.002) << e.why << " (" << e.hz << " Hz)";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Machine, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Expect> &i) {
                             std::string n = i.param.file;
                             n = n.substr(n.rfind('/') + 1);
                             n = n.substr(0, n.find('.')) + "_" + std::to_string(i.index);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(Machine, MutedChannelsFallSilentAndTheOthersPlayOn)
{
    std::vector<uint8_t> nsf = read_all(std::string(FIXTURE_DIR) + "/engine_nsf2_init.nsf");
    ASSERT_FALSE(nsf.empty());
    const double square = 1789772.7 / (16 * 447);
    std::vector<float> no_pulse = render(nsf, 0, 1.0, 0x01), no_dmc = render(nsf, 0, 1.0, 0x10);
    EXPECT_LT(tone(no_pulse, 0.2, 1.0, square), 0.002);
    EXPECT_GT(tone(no_pulse, 0.2, 1.0, 100), 0.02);
    EXPECT_GT(tone(no_dmc, 0.2, 1.0, square), 0.02);
    EXPECT_LT(tone(no_dmc, 0.2, 1.0, 100), 0.002);
}

// The output stages against the analog first-order sections at the corners the NESdev wiki
// gives (APU Mixer): the NES's high-passes at 90 and 440 Hz and low-pass at 14 kHz, the
// Famicom's high-pass at 37 Hz, flat's 2 Hz, which only keeps the DC out.
struct Stage {
    OutputFilter filter;
    const char *name;
    std::vector<double> highpass_hz;
    double lowpass_hz; // 0: none
};
const Stage stages[] = {{OutputFilter::nes, "NES", {90, 440}, 14000},
                        {OutputFilter::famicom, "Famicom", {37}, 0},
                        {OutputFilter::flat, "flat", {2}, 0}};

double analog_gain(const Stage &st, double f)
{
    double g = st.lowpass_hz > 0 ? 1 / std::hypot(1, f / st.lowpass_hz) : 1;
    for (double hz : st.highpass_hz)
        g /= std::hypot(1, hz / f);
    return g;
}

// The high-passes' answer to a unit step, t seconds after it (the low-pass's, at 11 us, is
// left out): e^(-w t) for one, (w2 e^(-w2 t) - w1 e^(-w1 t)) / (w2 - w1) for two in a row.
double analog_step(const Stage &st, double t)
{
    std::vector<double> w;
    for (double hz : st.highpass_hz)
        w.push_back(2 * M_PI * hz);
    if (w.size() == 1)
        return std::exp(-w[0] * t);
    return (w[1] * std::exp(-w[1] * t) - w[0] * std::exp(-w[0] * t)) / (w[1] - w[0]);
}

double db(double ratio) { return 20 * std::log10(ratio); }

TEST(Machine, OutputStageTonesFollowTheCorners)
{
    std::vector<uint8_t> nsf = read_all(std::string(FIXTURE_DIR) + "/engine_filters.nsf");
    ASSERT_FALSE(nsf.empty());
    const int periods[] = {1118, 253, 8};
    for (int song = 0; song < 3; song++) {
        double hz = 1789772.7 / (16 * (periods[song] + 1));
        double unfiltered = tone(render(nsf, song, 1.0, 0, OutputFilter::none), 0.2, 1.0, hz);
        ASSERT_GT(unfiltered, 0.05) << hz << " Hz";
        for (const Stage &st : stages) {
            double level = tone(render(nsf, song, 1.0, 0, st.filter), 0.2, 1.0, hz);
            EXPECT_NEAR(db(level / unfiltered), db(analog_gain(st, hz)), 0.3)
                << st.name << ", " << hz << " Hz";
        }
    }
}

TEST(Machine, OutputStageTakesTheExpansionChipsToo)
{
    // chips_vrc6.nsf: from 0.5 s the VRC6's first pulse at 330 Hz, on the chips' own synthesis.
    std::vector<uint8_t> nsf = read_all(std::string(FIXTURE_DIR) + "/chips_vrc6.nsf");
    ASSERT_FALSE(nsf.empty());
    const double hz = 1789772.7 / (16 * 339);
    double unfiltered = tone(render(nsf, 0, 1.0, 0, OutputFilter::none), 0.6, 0.95, hz);
    ASSERT_GT(unfiltered, 0.05);
    for (const Stage &st : stages) {
        double level = tone(render(nsf, 0, 1.0, 0, st.filter), 0.6, 0.95, hz);
        EXPECT_NEAR(db(level / unfiltered), db(analog_gain(st, hz)), 0.15) << st.name;
    }
}

TEST(Machine, OutputStageStepFollowsTheCorners)
{
    std::vector<uint8_t> nsf = read_all(std::string(FIXTURE_DIR) + "/engine_filters.nsf");
    ASSERT_FALSE(nsf.empty());
    std::vector<float> raw = render(nsf, 3, 0.2, 0, OutputFilter::none);
    const double h = raw[static_cast<size_t>(0.1 * rate)];
    ASSERT_GT(h, 0.1);
    EXPECT_NEAR(raw[static_cast<size_t>(0.19 * rate)], h, 1e-6) << "none keeps the DC";
    // Where the band-limited step crosses half way, the step is (a third of a ms in).
    size_t at = 0;
    while (at < raw.size() && raw[at] < h / 2)
        at++;
    for (const Stage &st : stages) {
        std::vector<float> x = render(nsf, 3, 0.2, 0, st.filter);
        for (double ms : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
            double got = x[at + static_cast<size_t>(std::lround(ms / 1000 * rate))] / h;
            EXPECT_NEAR(got, analog_step(st, ms / 1000), 0.01) << st.name << ", " << ms << " ms";
        }
    }
}

} // namespace

namespace {

struct Seen {
    long call, cycle;
    uint16_t addr;
    uint8_t value;
};
std::vector<Seen> seen;

void watch(long call, long cycle, uint16_t addr, uint8_t value)
{
    seen.push_back({call, cycle, addr, value});
}

TEST(Machine, RunsSilentlyForAWatcherOfItsWrites)
{
    // The beat fixture writes $4000 on every 15th PLAY call: $B0 on the 15th, $BF on the 30th.
    std::vector<uint8_t> nsf = read_all(std::string(FIXTURE_DIR) + "/beat.nsf");
    ASSERT_FALSE(nsf.empty());
    std::optional<NesTune> tune = nes_tune_from_nsf(nsf.data(), nsf.size());
    ASSERT_TRUE(tune);
    seen.clear();
    NesOptions o;
    o.sample_rate = 0;
    o.on_write = watch;
    auto m = nes_start(*tune, 0, o);
    const double period = nes_play_period(*tune);
    nes_run_cycles(*m, static_cast<long>(60.5 * period));
    EXPECT_EQ(nes_play_calls(*m), 60);
    std::vector<Seen> plays;
    for (const Seen &s : seen)
        if (s.call > 0)
            plays.push_back(s);
    ASSERT_EQ(plays.size(), 4u);
    const long calls[] = {15, 30, 45, 60};
    const uint8_t values[] = {0xB0, 0xBF, 0xB0, 0xBF};
    for (size_t i = 0; i < plays.size(); i++) {
        EXPECT_EQ(plays[i].call, calls[i]);
        EXPECT_EQ(plays[i].addr, 0x4000);
        EXPECT_EQ(plays[i].value, values[i]);
        // Within the PLAY call that made it, a few dozen cycles in.
        double start = calls[i] * period;
        EXPECT_GE(plays[i].cycle, static_cast<long>(start));
        EXPECT_LT(plays[i].cycle, static_cast<long>(start) + 100);
    }
}

// The header of a two-song NSF whose code is loaded and started at $8000, PLAY at play.
std::vector<uint8_t> two_song_header(unsigned play)
{
    std::vector<uint8_t> nsf(128, 0);
    std::copy_n("NESM\x1a", 5, nsf.begin());
    nsf[5] = 1; // version
    nsf[6] = 2; // songs
    nsf[7] = 1;
    auto word = [&](size_t at, unsigned v) {
        nsf[at] = static_cast<uint8_t>(v);
        nsf[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    word(0x08, 0x8000); // load
    word(0x0A, 0x8000); // init
    word(0x0C, play);
    word(0x6E, 16639);
    return nsf;
}

// Code copied to RAM runs there through any of its mirrors, as the timed code of DAC tunes and
// hardware tests does; a jump into the I/O space stops the tune. Song 1 copies LDA #$5A,
// STA $4002, RTS to $0200 and calls it at $1A00; song 2 calls $2200.
std::vector<uint8_t> ram_code_nsf()
{
    std::vector<uint8_t> nsf = two_song_header(0x8018); // PLAY: an RTS
    const uint8_t code[] = {
        0xC9, 0x01,       // $8000 CMP #1
        0xF0, 0x11,       // $8002 BEQ $8015
        0xA2, 0x00,       // $8004 LDX #0
        0xBD, 0x19, 0x80, // $8006 LDA $8019,X
        0x9D, 0x00, 0x02, // $8009 STA $0200,X
        0xE8,             // $800C INX
        0xE0, 0x06,       // $800D CPX #6
        0xD0, 0xF5,       // $800F BNE $8006
        0x20, 0x00, 0x1A, // $8011 JSR $1A00
        0x60,             // $8014 RTS
        0x20, 0x00, 0x22, // $8015 JSR $2200
        0x60,             // $8018 RTS
        0xA9, 0x5A,       // $8019 LDA #$5A
        0x8D, 0x02, 0x40, //       STA $4002
        0x60,             //       RTS
    };
    nsf.insert(nsf.end(), std::begin(code), std::end(code));
    return nsf;
}

TEST(Machine, RunsCodeFromRamThroughItsMirrorsAndNeverFromIo)
{
    std::vector<uint8_t> nsf = ram_code_nsf();
    std::optional<NesTune> tune = nes_tune_from_nsf(nsf.data(), nsf.size());
    ASSERT_TRUE(tune);
    NesOptions o;
    o.sample_rate = 0;
    o.on_write = watch;

    seen.clear();
    auto m = nes_start(*tune, 0, o);
    nes_run_cycles(*m, 20000);
    EXPECT_EQ(nes_stop_reason(*m), "");
    EXPECT_TRUE(nes_idle(*m)) << "INIT returned through the routine in RAM";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].addr, 0x4002);
    EXPECT_EQ(seen[0].value, 0x5A);

    seen.clear();
    m = nes_start(*tune, 1, o);
    nes_run_cycles(*m, 20000);
    EXPECT_EQ(nes_stop_reason(*m), "the tune's code ran where no code can be");
    EXPECT_TRUE(seen.empty());
}

// The DMC fetches its bytes as it plays them, from whatever bank is mapped at the time. Bank 1
// at $C000 holds a sample of $FF bytes, bank 2 one of $00; INIT starts the sample at the
// fastest rate, waits about 5,100 cycles (some twelve bytes) and then, in song 1 only, maps
// bank 2 there. Up to the switch both songs must sound the same: every byte fetched so far
// came from bank 1.
std::vector<uint8_t> dmc_bank_nsf()
{
    std::vector<uint8_t> nsf = two_song_header(0x802D); // PLAY: an RTS
    // $C000 holds bank 1, every other slot bank 0.
    nsf[0x74] = 1;
    const uint8_t code[] = {
        0x85, 0x10,       // $8000 STA $10 (the song)
        0xA9, 0x0F,       // $8002 LDA #$0F
        0x8D, 0x10, 0x40, // $8004 STA $4010: rate 15, no loop, no IRQ
        0xA9, 0x00,       // $8007 LDA #0
        0x8D, 0x11, 0x40, // $8009 STA $4011: level 0
        0x8D, 0x12, 0x40, // $800C STA $4012: from $C000
        0xA9, 0xFF,       // $800F LDA #$FF
        0x8D, 0x13, 0x40, // $8011 STA $4013: 4081 bytes
        0xA9, 0x10,       // $8014 LDA #$10
        0x8D, 0x15, 0x40, // $8016 STA $4015: start
        0xA2, 0x04,       // $8019 LDX #4
        0xA0, 0x00,       // $801B LDY #0
        0x88,             // $801D DEY
        0xD0, 0xFD,       // $801E BNE $801D
        0xCA,             // $8020 DEX
        0xD0, 0xF8,       // $8021 BNE $801B
        0xA5, 0x10,       // $8023 LDA $10
        0xD0, 0x05,       // $8025 BNE $802C
        0xA9, 0x02,       // $8027 LDA #2
        0x8D, 0xFC, 0x5F, // $8029 STA $5FFC: bank 2 at $C000
        0x60,             // $802C RTS
        0x60,             // $802D RTS (PLAY)
    };
    std::vector<uint8_t> data(3 * 4096, 0);
    std::copy(std::begin(code), std::end(code), data.begin());
    std::fill_n(data.begin() + 4096, 4096, 0xFF);
    nsf.insert(nsf.end(), data.begin(), data.end());
    return nsf;
}

TEST(Machine, TheDmcReadsWhatWasMappedWhenItsBytesFellDue)
{
    std::vector<uint8_t> nsf = dmc_bank_nsf();
    std::vector<float> switched = render(nsf, 0, 0.01, 0, OutputFilter::none);
    std::vector<float> kept = render(nsf, 1, 0.01, 0, OutputFilter::none);
    ASSERT_EQ(switched.size(), kept.size());
    // The switch comes about 140 samples in; the band-limited edges reach 16 samples ahead.
    constexpr size_t before_switch = 110;
    float rise = 0, differ = 0;
    for (size_t i = 0; i < before_switch; ++i) {
        rise = std::max(rise, kept[i] - kept[0]);
        differ = std::max(differ, std::abs(switched[i] - kept[i]));
    }
    EXPECT_GT(rise, 0.1f) << "the $FF bytes raise the DMC's level";
    EXPECT_LT(differ, 1e-4f) << "a byte fetched before the switch was read from the new bank";
    // After it, song 1's DMC falls on the $00 bytes.
    EXPECT_LT(switched.back(), kept.back() - 0.1f);
}

// A copy is a machine of its own that goes on as the original would have: its DMC reads its own
// memory (the banked sample's fixture: the original, run on, has switched that bank away), and
// every chip's state, the FDS's RAM included, came along.
TEST(Machine, ACopyPlaysOnAsTheOriginalWouldHave)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> nsf;
        long at, after; // samples: copied at, then compared for
    } copies[] = {
        // Before its first block: the original then runs INIT to its switch.
        {"banked DMC sample", dmc_bank_nsf(), 0, 480},
        {"VRC6", read_all(std::string(FIXTURE_DIR) + "/chips_vrc6.nsf"), rate / 2, rate},
        {"FDS", read_all(std::string(FIXTURE_DIR) + "/chips_fds.nsf"), rate / 3, rate},
        {"N163", read_all(std::string(FIXTURE_DIR) + "/chips_n163.nsf"), rate / 4, rate},
    };
    for (const Case &c : copies) {
        SCOPED_TRACE(c.name);
        std::optional<NesTune> tune = nes_tune_from_nsf(c.nsf.data(), c.nsf.size());
        ASSERT_TRUE(tune);
        NesOptions o;
        o.filter = OutputFilter::none;
        std::vector<float> straight(static_cast<size_t>(c.at + c.after));
        nes_render(*nes_start(*tune, 0, o), straight.data(), c.at + c.after);

        auto original = nes_start(*tune, 0, o);
        std::vector<float> head(static_cast<size_t>(c.at)), ahead(static_cast<size_t>(c.after)),
            tail(static_cast<size_t>(c.after));
        nes_render(*original, head.data(), c.at);
        auto copy = nes_copy(*original);
        nes_render(*original, ahead.data(), c.after);
        nes_render(*copy, tail.data(), c.after);
        original.reset();
        auto differ = std::mismatch(tail.begin(), tail.end(), straight.begin() + c.at);
        EXPECT_EQ(differ.first, tail.end())
            << "first difference " << (differ.first - tail.begin()) << " samples after the copy";
        EXPECT_GT(*std::max_element(tail.begin(), tail.end()), 0.01f) << "the tune sounds";
    }
}

// A block's samples go straight to the caller where they fit and through a buffer where they do
// not: any pieces the output is asked for in make the same samples, the expansion chips' and the
// output stage's included.
TEST(Machine, RendersTheSameSamplesInAnyPieces)
{
    std::vector<uint8_t> nsf = read_all(std::string(FIXTURE_DIR) + "/chips_vrc6.nsf");
    ASSERT_FALSE(nsf.empty());
    std::optional<NesTune> tune = nes_tune_from_nsf(nsf.data(), nsf.size());
    ASSERT_TRUE(tune);
    NesOptions o;
    o.filter = OutputFilter::nes;
    const size_t n = 3 * rate;
    std::vector<float> whole(n), pieces(n);
    auto a = nes_start(*tune, 0, o);
    nes_render(*a, whole.data(), static_cast<long>(n));
    // Around a block's 219-220 samples, below and above it, and a sample at a time.
    const long sizes[] = {1, 219, 220, 221, 37, 1000, 8192, 3, 440};
    auto b = nes_start(*tune, 0, o);
    size_t at = 0;
    for (size_t k = 0; at < n; k++) {
        long piece = std::min(sizes[k % std::size(sizes)], static_cast<long>(n - at));
        nes_render(*b, pieces.data() + at, piece);
        at += static_cast<size_t>(piece);
    }
    auto differ = std::mismatch(whole.begin(), whole.end(), pieces.begin());
    EXPECT_EQ(differ.first, whole.end())
        << "first difference at sample " << (differ.first - whole.begin());
    EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 0.01f) << "the tune sounds";
}

// A channel muted while it plays must not thump: where it holds a level (the DMC's counter, the
// triangle stopped mid-ramp) a step to silence was up to a quarter of the full output. It glides
// out instead, and is then as absent as if muted from the start; unmuted, it glides back in and
// plays as if never muted; so too the expansion chips' voices (channel 6), where they hold a level
// (the N163's waves, the FDS's filtered one). Machines alike but for the mute are compared
// sample by sample: the cases are voices whose own steps are small, so that a step stands out.
struct MuteCase {
    const char *file; // as in Expect
    int song;
    double at; // seconds: muted here, unmuted 0.3 s later
    unsigned channels;
};

const MuteCase mute_cases[] = {
    {.file = "engine_dmc.nsf", .song = 0, .at = 0.5, .channels = 0x10},
    {.file = "shared/pently_committed_402d071.nsf", .song = 1, .at = 3.0, .channels = 0x04},
    {.file = "shared/pently_committed_402d071.nsf", .song = 1, .at = 3.0, .channels = 0x10},
    {.file = "shared/pently_committed_402d071.nsf", .song = 1, .at = 3.0, .channels = 0x14},
    {.file = "chips_fds.nsf", .song = 0, .at = 0.7, .channels = 0x20},
};

class Mute : public testing::TestWithParam<MuteCase> {};

TEST_P(Mute, GlidesOutAndBackWithoutAStep)
{
    const MuteCase &c = GetParam();
    std::string name = c.file, path = std::string(FIXTURE_DIR) + "/" + name;
    if (name.rfind("shared/", 0) == 0)
        path = std::string(SHARED_NSF_DIR) + "/" + name.substr(7);
    std::vector<uint8_t> nsf = read_all(path);
    if (nsf.empty())
        GTEST_SKIP() << path << " is not at hand";
    std::optional<NesTune> tune = nes_tune_from_nsf(nsf.data(), nsf.size());
    ASSERT_TRUE(tune);
    auto playing = nes_start(*tune, c.song, NesOptions{});
    auto toggled = nes_start(*tune, c.song, NesOptions{});
    auto absent = nes_start(*tune, c.song, NesOptions{});
    nes_set_muted(*absent, c.channels);
    const long before = static_cast<long>(c.at * rate), span = static_cast<long>(0.3 * rate);
    auto render_all = [&](long n, std::vector<float> &a, std::vector<float> &b,
                          std::vector<float> &m) {
        a.assign(static_cast<size_t>(n), 0);
        b.assign(static_cast<size_t>(n), 0);
        m.assign(static_cast<size_t>(n), 0);
        nes_render(*playing, a.data(), n);
        nes_render(*toggled, b.data(), n);
        nes_render(*absent, m.data(), n);
    };
    // The largest sample-to-sample change of the difference x - y: the step a toggle adds.
    auto largest_step = [](const std::vector<float> &x, const std::vector<float> &y) {
        double step = 0;
        for (size_t i = 1; i < x.size(); i++)
            step = std::max(step,
                            static_cast<double>(std::abs((x[i] - y[i]) - (x[i - 1] - y[i - 1]))));
        return step;
    };
    auto largest_difference = [](const std::vector<float> &x, const std::vector<float> &y,
                                 size_t from) {
        double d = 0;
        for (size_t i = from; i < x.size(); i++)
            d = std::max(d, static_cast<double>(std::abs(x[i] - y[i])));
        return d;
    };
    std::vector<float> a, b, m;
    render_all(before, a, b, m);
    nes_set_muted(*toggled, c.channels);
    render_all(span, a, b, m);
    EXPECT_LT(largest_step(a, b), 0.03) << "muting steps the output";
    // Past the glide (and the high-pass's settling), silent as the channel muted all along.
    EXPECT_LT(largest_difference(b, m, static_cast<size_t>(0.1 * rate)), 1e-4)
        << "not silent after the glide";
    nes_set_muted(*toggled, 0);
    render_all(span, a, b, m);
    EXPECT_LT(largest_step(a, b), 0.03) << "unmuting steps the output";
    EXPECT_LT(largest_difference(a, b, static_cast<size_t>(0.1 * rate)), 1e-4)
        << "not back after the glide";
}

INSTANTIATE_TEST_SUITE_P(Channels, Mute, testing::ValuesIn(mute_cases),
                         [](const testing::TestParamInfo<MuteCase> &i) {
                             return "case_" + std::to_string(i.index);
                         });

} // namespace
