// The player's command line and its sound, rendered with -w as fast as it goes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "chiptoot/loudness.h"
#include "support.h"

namespace {

constexpr std::size_t rate = 48000;

struct Render {
    Result run;
    Sound sound;
};

Render render(const TempDir &dir, std::vector<std::string> args)
{
    std::string wav = dir / "out.wav";
    std::remove(wav.c_str());
    args.insert(args.end(), {"-w", wav});
    Render r{run_player(args), {}};
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    if (r.run.status == 0)
        r.sound = read_wav(wav);
    return r;
}

// What each channel of channels.nsf sounds like, measured over one second.
struct Signature {
    const char *name;
    double (*level)(const Sound &);
};
double at(const Sound &s, double f) { return tone(s, rate / 2, rate, f); }
const Signature channel_signatures[] = {
    {"square 1", [](const Sound &s) { return at(s, 440.4); }},
    {"square 2", [](const Sound &s) { return at(s, 588.7); }},
    {"triangle", [](const Sound &s) { return at(s, 220.2); }},
    {"noise", [](const Sound &s) { return noise_level(s, rate / 2, rate); }},
    {"DMC", [](const Sound &s) { return at(s, 522.7); }},
};

TEST(Channels, EachMutedChannelLosesItsOwnSoundAndKeepsTheOthers)
{
    TempDir dir;
    Sound all = render(dir, {fixture("channels.nsf"), "-l", "2"}).sound;
    double full[5];
    for (int k = 0; k < 5; ++k) {
        full[k] = channel_signatures[k].level(all);
        ASSERT_GT(full[k], 0.0002) << channel_signatures[k].name << " not heard at all";
    }
    for (int muted = 0; muted < 5; ++muted) {
        Sound s = render(dir, {fixture("channels.nsf"), "-" + std::to_string(muted + 1), "-l", "2"})
                      .sound;
        for (int k = 0; k < 5; ++k) {
            double ratio = channel_signatures[k].level(s) / full[k];
            if (k == muted)
                EXPECT_LT(ratio, 0.1) << channel_signatures[k].name << " still heard";
            else
                EXPECT_GT(ratio, 0.5)
                    << channel_signatures[k].name << " lost with channel " << muted + 1;
        }
    }
}

// -W renders every track in one process, each measured and levelled from an opening of its own
// in memory the last track's used: each file is the one a render of that track alone writes, to
// the byte.
TEST(Export, EachTrackIsWhatItsOwnRenderWrites)
{
    TempDir dir;
    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Result all = run_player({fixture("tracks.nsf"), "-l", "2", "-W", dir / "%n.wav"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (int t = 1; t <= 3; ++t) {
        std::string alone = dir / ("alone" + std::to_string(t) + ".wav");
        Result r =
            run_player({fixture("tracks.nsf"), "-t", std::to_string(t), "-l", "2", "-w", alone});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string exported = bytes(dir / ("0" + std::to_string(t) + ".wav"));
        EXPECT_GT(exported.size(), std::size_t{4 * 2 * 48000}) << "track " << t;
        EXPECT_TRUE(exported == bytes(alone)) << "track " << t;
    }
}

TEST(Channels, StemsHoldOneChannelEachAndAsLongAsAsked)
{
    TempDir dir;
    Sound all = render(dir, {fixture("channels.nsf"), "-l", "2"}).sound;
    Result r = run_player({fixture("channels.nsf"), "-l", "2", "-W", dir / "stem-%c.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // No expansion chip: five stems, no sixth.
    EXPECT_NE(r.out.find("stem-5.wav\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stem-6.wav"), std::string::npos) << r.out;
    for (int k = 0; k < 5; ++k) {
        Sound stem = read_wav(dir / ("stem-" + std::to_string(k + 1) + ".wav"));
        EXPECT_EQ(stem.frames(), 2 * rate);
        for (int other = 0; other < 5; ++other) {
            double ratio =
                channel_signatures[other].level(stem) / channel_signatures[other].level(all);
            if (other == k)
                EXPECT_GT(ratio, 0.5) << "stem " << k + 1 << " lost its own channel";
            else
                EXPECT_LT(ratio, 0.1)
                    << "stem " << k + 1 << " holds " << channel_signatures[other].name;
        }
    }
    // With a chip, its voices are the sixth stem; a channel muted by -1 ... -6 gets none.
    Result vrc6 = run_player({fixture("vrc6.nsf"), "-2", "-l", "1", "-W", dir / "v%c.wav"});
    ASSERT_EQ(vrc6.status, 0) << vrc6.err;
    EXPECT_EQ(vrc6.out, dir / "v1.wav\n" + dir / "v3.wav\n" + dir / "v4.wav\n" + dir / "v5.wav\n" +
                            dir / "v6.wav\n");
    // (That the chip sounds at all is the next test's business.)
    Sound chip = read_wav(dir / "v6.wav"), square = read_wav(dir / "v1.wav");
    ASSERT_GT(at(square, 440.4), 0.01);
    EXPECT_LT(at(chip, 440.4), 0.1 * at(square, 440.4));
    EXPECT_LT(at(square, 330.0), 0.1 * at(square, 440.4));
}

TEST(Channels, SixIsTheExpansionChip)
{
    TempDir dir;
    Sound all = render(dir, {fixture("vrc6.nsf"), "-l", "2"}).sound;
    Sound no6 = render(dir, {fixture("vrc6.nsf"), "-6", "-l", "2"}).sound;
    Sound no1 = render(dir, {fixture("vrc6.nsf"), "-1", "-l", "2"}).sound;
    ASSERT_GT(at(all, 330.0), 0.01);
    ASSERT_GT(at(all, 440.4), 0.01);
    EXPECT_LT(at(no6, 330.0), 0.1 * at(all, 330.0));
    EXPECT_GT(at(no6, 440.4), 0.5 * at(all, 440.4));
    EXPECT_LT(at(no1, 440.4), 0.1 * at(all, 440.4));
    EXPECT_GT(at(no1, 330.0), 0.5 * at(all, 330.0));
    // Without an expansion chip, -6 is harmless and changes nothing.
    Sound plain = render(dir, {fixture("smoke.nsf"), "-l", "1"}).sound;
    Sound plain6 = render(dir, {fixture("smoke.nsf"), "-6", "-l", "1"}).sound;
    EXPECT_EQ(plain.left, plain6.left);
}

// The chips' own gain (-n, and where levelling starts from) follows the chips a file names:
// however loud its chips play, no sample reaches the end of the 16-bit range (the N163's long
// waves and the FDS beside the 2A03 did), while a plain 2A03 tune keeps its level: a lone square
// at full volume has RMS 5120.
TEST(Level, NoChipPlaysIntoClippingAndThe2A03KeepsItsLevel)
{
    TempDir dir;
    // Each with the peak it must reach at least: the chips' music as loud beside the 2A03's as
    // the limiter allows, not turned down for six FM voices in phase (-21.7 dBFS, once).
    const struct {
        std::string file;
        float peak;
    } cases[] = {
        {shared_fixture("nat_test_n163_longwave.nsf"), 0.05f},
        {shared_fixture("nat_db_n163.nsf"), 0.05f},
        {shared_fixture("nat_db_fds.nsf"), 0.05f},
        {shared_fixture("nat_db_vrc7.nsf"), 0.25f}, // -12 dBFS
        {shared_fixture("nat_db_mmc5.nsf"), 0.25f}, // its pulses as loud as the 2A03's
        {fixture("chips_n163.nsf"), 0.05f},
        {fixture("chips_s5b.nsf"), 0.05f},
        {fixture("chips_vrc7.nsf"), 0.25f},
    };
    for (const auto &[f, least] : cases) {
        if (!std::filesystem::exists(f))
            continue;
        Sound s = render(dir, {f, "-n", "-l", "12"}).sound;
        ASSERT_GT(s.frames(), rate) << f;
        std::size_t clipped = 0;
        float peak = 0;
        for (float v : s.left) {
            peak = std::max(peak, std::abs(v));
            clipped += std::abs(v) >= 32767.0f / 32768;
        }
        EXPECT_EQ(clipped, 0u) << f;
        EXPECT_GT(peak, least) << f << " plays too quietly";
    }
    // smoke.nsf: a lone square at full volume, 50 % duty, at the chips' own gain.
    Sound plain = render(dir, {fixture("smoke.nsf"), "-n", "-l", "1"}).sound;
    EXPECT_NEAR(rms(plain, rate / 4, rate / 2) * 32768, 5120, 150);
}

TEST(Level, TheOutputFilterOptionReachesTheSound)
{
    // A 99.97 Hz square (engine_filters.nsf, track 1): its fundamental through the NES's 90 Hz
    // and 440 Hz high-passes and flat's 2 Hz, against the Famicom's 37 Hz, the default (NESdev
    // wiki, APU Mixer; first-order sections).
    TempDir dir;
    const double hz = 1789772.7 / (16 * 1119);
    auto level = [&](std::vector<std::string> filter) {
        // At the fixed gain: levelling would bring each setting to one loudness.
        std::vector<std::string> args = {fixture("engine_filters.nsf"), "-t", "1", "-l", "2", "-n"};
        args.insert(args.end(), filter.begin(), filter.end());
        return tone(render(dir, args).sound, rate / 2, rate, hz);
    };
    auto highpasses = [&](std::initializer_list<double> corners) {
        double g = 1;
        for (double c : corners)
            g /= std::hypot(1, c / hz);
        return 20 * std::log10(g);
    };
    double famicom = level({});
    ASSERT_GT(famicom, 0.01);
    EXPECT_NEAR(level({"-f", "famicom"}) / famicom, 1.0, 1e-6);
    EXPECT_NEAR(20 * std::log10(level({"-f", "nes"}) / famicom),
                highpasses({90, 440}) - highpasses({37}), 0.3);
    EXPECT_NEAR(20 * std::log10(level({"-f", "flat"}) / famicom),
                highpasses({2}) - highpasses({37}), 0.2);
}

// Levelled, tunes of every chip play within 3 LU of each other, measured over more than the
// player measures them by, with true peaks at most -1 dBTP; without levelling they lie far apart.
TEST(Level, TunesOfEveryChipPlayAtOneLoudness)
{
    TempDir dir;
    const std::string files[] = {
        fixture("beat.nsf"),
        fixture("tracks.nsf"),
        fixture("demo.nsf"),
        fixture("vrc6.nsf"),
        fixture("chips_fds.nsf"),
        fixture("chips_mmc5.nsf"),
        fixture("chips_n163.nsf"),
        fixture("chips_s5b.nsf"),
        fixture("chips_vrc7.nsf"),
        fixture("engine_dmc.nsf"),
        shared_fixture("pently_committed_402d071.nsf"),
        shared_fixture("nat_db_vrc6.nsf"),
        shared_fixture("nat_db_n163.nsf"),
        shared_fixture("nat_db_vrc7.nsf"),
        shared_fixture("nat_db_5b.nsf"),
        shared_fixture("nat_db_mmc5.nsf"),
    };
    auto measure = [&](const std::string &f, bool levelled) {
        std::vector<std::string> args{f, "-l", "45"};
        if (!levelled)
            args.push_back("-n");
        Sound s = render(dir, args).sound;
        EXPECT_EQ(s.frames(), 45 * rate) << f;
        for (float v : s.left)
            if (std::abs(v) > 32766.0f / 32768) {
                ADD_FAILURE() << f << ": a sample over the limiter's ceiling";
                break;
            }
        return measure_loudness(s.left.data(), static_cast<long>(s.frames()),
                                static_cast<double>(rate));
    };
    double low = HUGE_VAL, high = -HUGE_VAL, low_fixed = HUGE_VAL, high_fixed = -HUGE_VAL;
    int measured = 0;
    for (const std::string &f : files) {
        if (!std::filesystem::exists(f))
            continue;
        Loudness l = measure(f, true);
        ASSERT_TRUE(std::isfinite(l.lufs)) << f;
        EXPECT_LE(l.true_peak, -1.0 + 0.1) << f; // as read by our meter, within its tolerance
        low = std::min(low, l.lufs);
        high = std::max(high, l.lufs);
        Loudness fixed = measure(f, false);
        low_fixed = std::min(low_fixed, fixed.lufs);
        high_fixed = std::max(high_fixed, fixed.lufs);
        ++measured;
    }
    ASSERT_GE(measured, 10);
    EXPECT_LE(high - low, 3.0) << low << " to " << high << " LUFS";
    EXPECT_GT(high_fixed - low_fixed, 6.0) << "the fixtures are too alike to show levelling";
}

TEST(Tracks, EachTrackPlaysItsOwnSongAndTheDefaultIsTheFilesFirst)
{
    TempDir dir;
    const double pitch[] = {261.9, 330.0, 392.5};
    for (int t = 1; t <= 3; ++t) {
        Sound s =
            render(dir, {"-t", "00" + std::to_string(t), fixture("tracks.nsf"), "-l", "1"}).sound;
        for (int other = 0; other < 3; ++other) {
            double level = tone(s, 0, rate / 2, pitch[other]);
            if (other == t - 1)
                EXPECT_GT(level, 0.05) << "track " << t;
            else
                EXPECT_LT(level, 0.01) << "track " << t << " has the pitch of " << other + 1;
        }
    }
    Sound first = render(dir, {fixture("tracks.nsf"), "-l", "1"}).sound;
    EXPECT_GT(tone(first, 0, rate / 2, pitch[1]), 0.05);
}

// Where the beat fixture's square sounds: [start, end) frame ranges of each note.
std::vector<std::pair<std::size_t, std::size_t>> notes(const Sound &s)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    constexpr std::size_t block = 240; // 5 ms, two periods of the note
    double top = 0;
    std::vector<double> level;
    for (std::size_t i = 0; i + block <= s.frames(); i += block) {
        level.push_back(rms(s, i, block));
        top = std::max(top, level.back());
    }
    bool on = false;
    for (std::size_t b = 0; b < level.size(); ++b) {
        bool now_on = level[b] > top / 2;
        if (now_on && !on)
            out.push_back({b * block, b * block});
        if (now_on)
            out.back().second = (b + 1) * block;
        on = now_on;
    }
    return out;
}

// Pitch from zero crossings inside the notes, away from their edges.
double pitch_in_notes(const Sound &s, const std::vector<std::pair<std::size_t, std::size_t>> &ns)
{
    double crossings = 0, frames = 0;
    for (auto [a, b] : ns) {
        // One block from each edge: the block that found the edge may hold silence.
        a += 240;
        if (b < a + 240 * 2)
            continue;
        b -= 240;
        double mean = 0;
        for (std::size_t i = a; i < b; ++i)
            mean += s.left[i];
        mean /= static_cast<double>(b - a);
        std::size_t first = 0, last = 0;
        int count = 0;
        for (std::size_t i = a + 1; i < b; ++i)
            if ((s.left[i - 1] - mean < 0) != (s.left[i] - mean < 0)) {
                if (!count)
                    first = i;
                last = i;
                ++count;
            }
        if (count > 2) {
            crossings += count - 1;
            frames += static_cast<double>(last - first);
        }
    }
    return frames > 0 ? crossings / 2 / (frames / rate) : 0;
}

TEST(Speed, ScalesTheTempoAndKeepsThePitch)
{
    TempDir dir;
    // The header's play period is 16639 us: a beat cycle of 30 frames lasts 30 * 16639 us.
    const double cycle_s = 30 * 16639e-6;
    struct Case {
        const char *speed;
        double factor;
        const char *seconds;
    } cases[] = {{"0.500000", 0.5, "12"},
                 {"1.000000", 1.0, "6"},
                 {"2,000000", 2.0, "4"},
                 {"8.000000", 8.0, "2"},
                 {"10.000000", 10.0, "2"}};
    for (auto &c : cases) {
        Sound s = render(dir, {fixture("beat.nsf"), "-s", c.speed, "-l", c.seconds}).sound;
        auto ns = notes(s);
        ASSERT_GE(ns.size(), 4u) << c.speed;
        double cycle = static_cast<double>(ns.back().first - ns[1].first) /
                       static_cast<double>(ns.size() - 2) / rate;
        EXPECT_NEAR(cycle, cycle_s / c.factor, 0.025 * cycle_s / c.factor) << "speed " << c.speed;
        EXPECT_NEAR(pitch_in_notes(s, ns), 440.4, 440.4 * 0.01) << "speed " << c.speed;
    }
}

TEST(Length, SecondsAreExactToTheFrameAtEverySpeed)
{
    TempDir dir;
    for (const char *speed : {"0.050000", "1.000000", "3.000000", "9.950000"})
        for (const char *seconds : {"1", "003"}) {
            Sound s = render(dir, {fixture("demo.nsf"), "-s", speed, "-l", seconds}).sound;
            EXPECT_EQ(s.frames(), std::stoul(seconds) * rate) << speed << " " << seconds;
        }
}

// -l cuts a track off with a fade of a few milliseconds: the length to the sample, the last
// sample near silence, the level whole up to the fade.
TEST(Length, SecondsEndInAShortFadeExactToTheSample)
{
    TempDir dir;
    for (const char *seconds : {"1", "2"}) {
        // smoke.nsf holds one square wave.
        Sound s = render(dir, {fixture("smoke.nsf"), "-l", seconds}).sound;
        std::size_t n = std::stoul(seconds) * rate;
        ASSERT_EQ(s.frames(), n);
        std::size_t fade = rate / 200;
        double held = rms(s, n - 3 * fade, 2 * fade);
        ASSERT_GT(held, 0.05);
        EXPECT_LT(std::abs(s.left[n - 1]), held / 50) << "ends on a click";
        EXPECT_LT(std::abs(s.right[n - 1]), held / 50);
        // The fade's first half keeps most of the level: no dip before the end.
        EXPECT_GT(rms(s, n - fade, fade / 4), 0.7 * held);
        EXPECT_LT(rms(s, n - fade / 4, fade / 4), 0.3 * held);
    }
}

TEST(Length, RepetitionsFallBackToTheStatedLengthAndFadeOut)
{
    TempDir dir;
    std::string nsfe = dir / "timed.nsfe";
    // A steady tone: no loop to be found in it, so the stated length is one repetition.
    write_bytes(nsfe, make_nsfe(read_bytes(fixture("smoke.nsf")),
                                {chunk("time", le32s({3000})), chunk("fade", le32s({500}))}));
    Sound two = render(dir, {nsfe, "-a", "2"}).sound;
    EXPECT_EQ(two.frames(), (2 * 3000 + 500) * rate / 1000);
    Sound fast = render(dir, {nsfe, "-s", "2.000000", "-a", "2"}).sound;
    EXPECT_EQ(fast.frames(), (2 * 3000 + 500) * rate / 1000 / 2);
    // Loud before the fade, silent at its end.
    EXPECT_GT(rms(two, 5 * rate, rate / 2), 0.02);
    EXPECT_LT(rms(two, two.frames() - rate / 50, rate / 50), rms(two, 5 * rate, rate / 2) / 10);

    // No stated length: the default one, and "0 repetitions" plays it once.
    Sound plain = render(dir, {fixture("smoke.nsf"), "-a", "0"}).sound;
    EXPECT_EQ(plain.frames(), (150000 + 2000) * rate / 1000);
    // -w on its own plays the stated length.
    EXPECT_EQ(render(dir, {nsfe}).sound.frames(), (3000 + 500) * rate / 1000);
}

// -o: the file holds what a render from the track's start holds from that frame on, sample for
// sample, however the track's length and fade were asked for, at any speed and with any chip.
TEST(Seek, TheSoundFromAnOffsetIsTheRenderFromTheStartThere)
{
    TempDir dir;
    std::string nsfe = dir / "timed.nsfe";
    write_bytes(nsfe, make_nsfe(read_bytes(fixture("demo.nsf")),
                                {chunk("time", le32s({5000})), chunk("fade", le32s({1000}))}));
    struct Case {
        std::vector<std::string> args;
        const char *offset;
        std::size_t start; // the frame it stands for
    } cases[] = {
        {{fixture("demo.nsf"), "-l", "6"}, "2.5", 2 * rate + rate / 2},
        {{fixture("demo.nsf"), "-l", "6"}, "1,25", rate + rate / 4},
        {{fixture("demo.nsf"), "-l", "6"}, "0", 0},
        {{fixture("demo.nsf"), "-l", "6"}, "6", 6 * rate}, // the end: an empty file
        {{fixture("demo.nsf"), "-s", "1.700000", "-l", "5"}, "3.00001", 3 * rate},
        {{fixture("vrc6.nsf"), "-3", "-l", "4"}, "1.5", rate + rate / 2},
        // Loud enough for the limiter, whose state the offset must carry.
        {{fixture("channels.nsf"), "-l", "3"}, "2.1", 2 * rate + rate / 10},
        // The stated length and fade, the offset in the fade.
        {{nsfe}, "5.5", 5 * rate + rate / 2},
        // The tune's code stops after a second: the file ends where a whole render's does.
        {{fixture("stops.nsf"), "-l", "3"}, "0.5", rate / 2},
        // Intro and loops found by the pre-scan, then the fade.
        {{fixture("demo.nsf"), "-a", "1"}, "9.75", 9 * rate + 3 * rate / 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " -o " + c.offset);
        Sound whole = render(dir, c.args).sound;
        auto args = c.args;
        args.insert(args.end(), {"-o", c.offset});
        Sound part = render(dir, args).sound;
        ASSERT_LE(c.start, whole.frames());
        ASSERT_EQ(part.frames(), whole.frames() - c.start);
        EXPECT_TRUE(std::equal(part.left.begin(), part.left.end(), whole.left.begin() + c.start));
        if (part.frames() > rate / 2) {
            EXPECT_GT(rms(part, 0, rate / 2), 0.01) << "nothing to compare";
        }
    }
}

TEST(Seek, PastWhereTheTunesCodeStopsTheTrackHasEnded)
{
    TempDir dir;
    Render r = render(dir, {fixture("stops.nsf"), "-l", "3", "-o", "2"});
    EXPECT_EQ(r.sound.frames(), 0u);
    EXPECT_EQ(r.run.err, "chiptoot: " + fixture("stops.nsf") +
                             ": the tune's code ran into a JAM instruction\n");
}

TEST(Seek, AnOffsetPastTheEndIsRefusedWithOneLine)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{fixture("demo.nsf"), "-l", "3", "-o", "3.001"}, "-o 3.001: track 1 lasts only 3.000"},
        {{"-t", "2", fixture("tracks.nsf"), "-l", "1", "-o", "90"},
         "-o 90: track 2 lasts only 1.000 seconds\n"},
        // The intro alone: its length is the loop finder's, tested with the finder.
        {{fixture("demo.nsf"), "-a", "0", "-o", "60"}, "-o 60: track 1 lasts only 4.1"},
        {{fixture("demo.nsf"), "-l", "3", "-o", "1000001"}, "-o 1000001: seconds must be 0 to"},
        {{fixture("demo.nsf"), "-l", "3", "-o", "1:30"}, "-o wants a number of seconds"},
        {{fixture("demo.nsf"), "-l", "3", "-o"}, "-o wants a number of seconds\n"},
    };
    for (bool wav : {true, false})
        for (auto &c : cases) {
            auto args = c.args;
            std::string out = dir / "out.wav";
            if (wav)
                args.insert(args.begin(), {"-w", out});
            Result r = run_player(args);
            EXPECT_EQ(r.status, 1) << c.message;
            EXPECT_EQ(r.err.rfind("chiptoot: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out.find('\r'), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
        }
    Result stems = run_player({fixture("demo.nsf"), "-l", "3", "-o", "1", "-W", dir / "%n.wav"});
    EXPECT_EQ(stems.err, "chiptoot: -o goes with playing or -w, not with -W\n");
}

TEST(Length, ATuneWhoseCodeStopsEndsThereWithOneLine)
{
    TempDir dir;
    // stops.nsf sounds for 60 frames, then its PLAY runs into a JAM.
    std::string jam =
        "chiptoot: " + fixture("stops.nsf") + ": the tune's code ran into a JAM instruction\n";
    struct Case {
        const char *target;
        std::size_t min_frames, max_frames; // a file is cut where the music ended
    } cases[] = {
        {"out.wav", rate, rate + rate / 4},
        {"-", 5 * rate, 5 * rate}, // a stream keeps its header's length, in silence
    };
    for (auto &c : cases) {
        std::string wav = c.target == std::string("-") ? "-" : std::string(dir / c.target);
        Result r = run_player({fixture("stops.nsf"), "-l", "5", "-w", wav});
        EXPECT_EQ(r.status, 0) << r.err;
        std::size_t line = r.err.find(jam);
        EXPECT_NE(line, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("chiptoot: "), line) << "only one problem line: " << r.err;
        EXPECT_EQ(r.err.rfind("chiptoot: "), line) << "only one problem line: " << r.err;
        if (wav == "-") {
            wav = dir / "piped.wav";
            write_bytes(wav, Bytes(r.out.begin(), r.out.end()));
        }
        Sound s = read_wav(wav);
        EXPECT_GE(s.frames(), c.min_frames) << c.target;
        EXPECT_LE(s.frames(), c.max_frames) << c.target;
        EXPECT_GT(at(s, 440.4), 0.05) << c.target;
        if (s.frames() >= 2 * rate) {
            EXPECT_EQ(rms(s, s.frames() - rate, rate), 0.0) << c.target;
        }
    }
}

TEST(Nsfe, TitleLengthAndPlaylistReachThePlayer)
{
    TempDir dir;
    std::string nsfe = dir / "named.nsf"; // an NSFe by its header, whatever its name says
    write_bytes(nsfe,
                make_nsfe(read_bytes(fixture("tracks.nsf")),
                          {chunk("auth", strings0({"Game", "Composer", "1999 Maker"})),
                           chunk("tlbl", strings0({"Low", "Middle", "High"})),
                           chunk("time", le32s({61000, 2000, 1500})), chunk("plst", {2, 0})}));
    Render r = render(dir, {"-t", "1", nsfe, "-l", "1"});
    // "Song name:" is the game, as for a plain NSF; the track's own title is in the status.
    EXPECT_EQ(r.run.out, "Song name: Game\nArtist: Composer\nCopyright: 1999 Maker\n");
    EXPECT_GT(tone(r.sound, 0, rate / 2, 392.5), 0.05); // the playlist's first entry is song 3

    Result info = run_player({"-i", nsfe});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, "Number of tunes: 2\n"
                        "Format: NSFe\n"
                        "Title: Game\n"
                        "Artist: Composer\n"
                        "Copyright: 1999 Maker\n"
                        "Starting song: 1\n"
                        "Region: NTSC\n"
                        "Expansion chips: none\n"
                        "Track 1: High (0:02)\n"
                        "Track 2: Low (1:01)\n");
    EXPECT_NE(run_player({"-t", "3", nsfe, "-l", "1", "-w", dir / "x.wav"}).err.find("no track 3"),
              std::string::npos);
}

TEST(Info, DescribesEveryRealFileAndCountsItsTunes)
{
    struct Case {
        const char *file;
        const char *lines;
    } cases[] = {
        {"pently_committed_402d071.nsf", "Number of tunes: 21\nFormat: NSF, version 1\n"
                                         "Title: argument turned on (inst.)\nArtist: DJ Tepples\n"
                                         "Copyright: 2015 Damian Yerrick\nStarting song: 1\n"
                                         "Region: NTSC and PAL\nExpansion chips: none\n"},
        {"nat_db_vrc6.nsf", "Expansion chips: VRC6\n"},
        {"nat_db_vrc7.nsf", "Expansion chips: VRC7\n"},
        {"nat_db_fds.nsf", "Expansion chips: FDS\n"},
        {"nat_db_mmc5.nsf", "Expansion chips: MMC5\n"},
        {"nat_db_n163.nsf", "Expansion chips: Namco 163\n"},
        {"nat_db_5b.nsf", "Expansion chips: Sunsoft 5B\n"},
        {"nat_nsf2_irq.nsf", "Format: NSF, version 2\n"},
        {"nat_nsf2_irq.nsf", "Expansion chips: none\nNSF2 features: IRQ\n"},
        {"nat_nsf2_init_no_play.nsf", "NSF2 features: INIT that does not return, no PLAY\n"},
        {"nat_db_apu.nsf", "Region: NTSC and PAL\n"},
        {"nat_dac_tnd0.nsf", "Region: NTSC\n"},
        {"nat_nsf2_init_play.nsf", "Number of tunes: 1\n"},
        {"nat_nsf2_init_no_play.nsf", "Number of tunes: 1\n"},
        {"nat_nsf_init_y.nsf", "Number of tunes: 1\n"},
        {"nat_test_n163_longwave.nsf", "Number of tunes: 1\n"},
        {"nat_tri_silence.nsf", "Number of tunes: 1\n"},
    };
    std::string missing; // the files not at hand; the others are checked all the same
    for (auto &c : cases) {
        if (!std::filesystem::is_regular_file(shared_fixture(c.file))) {
            missing += std::string(" ") + c.file;
            continue;
        }
        Result r = run_player({"-i", shared_fixture(c.file)});
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.file << ":\n" << r.out;
        // The front end takes the count from the first line that contains "Number".
        EXPECT_EQ(r.out.rfind("Number of tunes: ", 0), 0u) << c.file;
    }
    Result tracks = run_player({"-i", fixture("tracks.nsf")});
    EXPECT_NE(tracks.out.find("Number of tunes: 3\n"), std::string::npos);
    EXPECT_NE(tracks.out.find("Starting song: 2\n"), std::string::npos);
    if (!missing.empty())
        GTEST_SKIP() << "not at hand in " << shared_fixture("") << ":" << missing;
}

TEST(Info, VersionAndUsage)
{
    Result v = run_player({"-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Version 2.3.0\n");
    Result usage = run_player({});
    EXPECT_NE(usage.status, 0);
    EXPECT_EQ(usage.out.rfind("Usage: chiptoot", 0), 0u);
    EXPECT_NE(usage.out.find("-a REPS"), std::string::npos);
    EXPECT_NE(usage.out.find("2:30"), std::string::npos); // the stated fallback length
    Result help = run_player({"-h"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"  -h, --help ", "  -v, --version", "  -W PATTERN "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(BadInput, EveryBadFileIsRefusedWithItsNameAndReason)
{
    TempDir dir;
    Bytes nsf = read_bytes(fixture("tracks.nsf"));
    Bytes good_nsfe = make_nsfe(nsf, {});
    Bytes broken_nsfe = good_nsfe;
    broken_nsfe[4 + 18 + 4] = 0x01;
    Bytes no_songs = nsf;
    no_songs[6] = 0;
    Bytes spc = nsf;
    std::copy_n("SNES-SPC700", 11, spc.begin()); // another format's signature
    struct Case {
        const char *name;
        Bytes data;
        const char *reason;
    } cases[] = {
        {"empty.nsf", {}, "empty file"},
        {"text.nsf", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an NSF or NSFe file"},
        {"spc.nsf", spc, "not an NSF or NSFe file"},
        {"cut.nsf", Bytes(nsf.begin(), nsf.begin() + 64), "truncated NSF header"},
        {"header.nsf", Bytes(nsf.begin(), nsf.begin() + 128), "without music data"},
        {"nosongs.nsf", no_songs, "lists no songs"},
        {"broken.nsfe", broken_nsfe, "broken NSFe chunk tag"},
        {"cut.nsfe", Bytes(good_nsfe.begin(), good_nsfe.begin() + 30), "runs past the end"},
    };
    for (auto &c : cases) {
        std::string path = dir / c.name;
        write_bytes(path, c.data);
        for (auto args : {std::vector<std::string>{"-i", path},
                          std::vector<std::string>{"-t", "001", path, "-s", "1.000000", "-l", "001",
                                                   "-w", dir / "x.wav"}}) {
            Result r = run_player(args);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err.rfind("chiptoot: " + path + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out.find("Song name:"), std::string::npos) << c.name;
        }
    }
    Result missing = run_player({"-i", dir / "missing.nsf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "chiptoot: " + dir / "missing.nsf" + ": No such file or directory\n");
    Result folder = run_player({"-i", dir.path});
    EXPECT_EQ(folder.err, "chiptoot: " + dir.path + ": Is a directory\n");

    // By header, never by name: an NSF called .txt plays.
    std::string txt = dir / "tune.txt";
    write_bytes(txt, nsf);
    EXPECT_EQ(run_player({"-i", txt}).status, 0);
}

TEST(BadInput, BadOptionsAndTracksGetOneLineAndNoSound)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-t", "004", fixture("tracks.nsf"), "-l", "1"},
         "tracks.nsf: there is no track 4; the file has 3\n"},
        {{"-t", "000", fixture("tracks.nsf")}, "-t 000: track must be 1 to 255\n"},
        {{"-t", "1", fixture("tracks.nsf"), "-s", "20"}, "-s 20: speed must be 0.05 to 10\n"},
        {{"-t", "1", fixture("tracks.nsf"), "-l", "1", "-a", "1"}, "give -l or -a, not both\n"},
        {{"-t", "1", fixture("tracks.nsf"), "-q"}, "unknown option -q (chiptoot -h lists them)\n"},
        {{"-t", "1", fixture("smoke.nsf"), "-w", dir / "x.wav"}, "-w needs -l or -a: track 1 of "},
        {{"-t", "1", fixture("smoke.nsf"), "-l", "1", "-w", dir / "no/such/dir.wav"},
         "no/such/dir.wav: No such file or directory\n"},
    };
    for (auto &c : cases) {
        Result r = run_player(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("chiptoot: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
    }
}

} // namespace
