// The player's pure parts: options, file checks, the play plan and the status text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "chiptoot/cleantext.h"
#include "chiptoot/loudness.h"
#include "chiptoot/music.h"
#include "chiptoot/names.h"
#include "chiptoot/nsf/nsffile.h"
#include "chiptoot/nsf/text.h"
#include "chiptoot/options.h"
#include "chiptoot/output.h"
#include "chiptoot/plan.h"
#include "support.h"

namespace {

bool no_file(const std::string &) { return false; }
bool any_file(const std::string &) { return true; }

Options parsed(const std::vector<std::string> &args)
{
    auto r = parse_options(args, no_file);
    if (auto *e = std::get_if<std::string>(&r))
        ADD_FAILURE() << "refused: " << *e;
    return std::get_if<Options>(&r) ? std::get<Options>(r) : Options{};
}

std::string refusal(const std::vector<std::string> &args)
{
    auto r = parse_options(args, no_file);
    auto *e = std::get_if<std::string>(&r);
    return e ? *e : "(accepted)";
}

TEST(Numbers, CountsAreDecimalWhateverTheirLeadingZeros)
{
    struct Case {
        const char *text;
        std::optional<long> value;
    } cases[] = {{"010", 10},
                 {"001", 1},
                 {"000", 0},
                 {"86400", 86400},
                 {"0086400", 86400},
                 {"", std::nullopt},
                 {"1x", std::nullopt},
                 {"-1", std::nullopt},
                 {"+1", std::nullopt},
                 {" 1", std::nullopt},
                 {"0x10", std::nullopt},
                 {"99999999999999999999", std::nullopt}};
    for (auto &c : cases)
        EXPECT_EQ(parse_count(c.text), c.value) << c.text;
}

TEST(Numbers, SpeedTakesEitherDecimalSeparator)
{
    struct Case {
        const char *text;
        std::optional<double> value;
    } cases[] = {{"1.500000", 1.5},
                 {"1,500000", 1.5},
                 {"0.050000", 0.05},
                 {"10", 10.0},
                 {"2,", 2.0},
                 {",5", 0.5},
                 {"", std::nullopt},
                 {",", std::nullopt},
                 {"1.5.0", std::nullopt},
                 {"1,5,0", std::nullopt},
                 {"1e3", std::nullopt},
                 {"-1.0", std::nullopt},
                 {"abc", std::nullopt}};
    for (auto &c : cases) {
        auto v = parse_decimal(c.text);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        }
    }
}

TEST(Options, FrontEndArgumentVectors)
{
    Options a = parsed({"-t", "003", "/music/a.nsf", "-s", "1.000000"});
    EXPECT_EQ(a.command, Command::play);
    EXPECT_EQ(a.track, 3);
    EXPECT_EQ(a.file, "/music/a.nsf");
    EXPECT_EQ(a.muted, 0u);
    EXPECT_EQ(a.request.mode, PlayMode::forever);
    EXPECT_DOUBLE_EQ(a.request.speed, 1.0);

    Options b = parsed({"-t", "003", "/music/a.nsf", "-2", "-5", "-s", "1,500000", "-l", "090"});
    EXPECT_EQ(b.muted, 0x12u);
    EXPECT_DOUBLE_EQ(b.request.speed, 1.5);
    EXPECT_EQ(b.request.mode, PlayMode::seconds);
    EXPECT_EQ(b.request.seconds, 90);

    Options c = parsed({"-t", "255", "/music/a.nsf", "-1", "-2", "-3", "-4", "-5", "-6", "-s",
                        "10.000000", "-a", "000"});
    EXPECT_EQ(c.track, 255);
    EXPECT_EQ(c.muted, 0x3Fu);
    EXPECT_EQ(c.request.mode, PlayMode::reps);
    EXPECT_EQ(c.request.reps, 0);

    EXPECT_EQ(parsed({"-t", "001", "a.nsf", "-s", "1.000000", "-l", "86400"}).request.seconds,
              86400);
    EXPECT_EQ(parsed({"-t", "001", "a.nsf", "-s", "1.000000", "-a", "10000"}).request.reps, 10000);
    EXPECT_EQ(parsed({"-t", "010", "a.nsf"}).track, 10);
}

TEST(Options, AnyOrderAndTheOtherCommands)
{
    Options o = parsed({"-l", "5", "-s", "2", "a.nsf", "-3", "-t", "2", "-w", "out.wav"});
    EXPECT_EQ(o.command, Command::play);
    EXPECT_EQ(o.file, "a.nsf");
    EXPECT_EQ(o.track, 2);
    EXPECT_EQ(o.muted, 0x4u);
    EXPECT_EQ(o.request.seconds, 5);
    EXPECT_EQ(o.wav, "out.wav");

    EXPECT_EQ(parsed({"-i", "a.nsf"}).command, Command::info);
    EXPECT_EQ(parsed({"a.nsf", "-i"}).command, Command::info);
    EXPECT_EQ(parsed({"-v"}).command, Command::version);
    EXPECT_EQ(parsed({"-h"}).command, Command::help);
    EXPECT_EQ(parsed({}).command, Command::usage);
    EXPECT_EQ(parsed({"-t", "1", "--", "-5"}).file, "-5");
    EXPECT_EQ(parsed({"a.nsf", "-l", "1", "-w", "-"}).wav, "-");
    EXPECT_EQ(parsed({"a.nsf", "-W", "out/%n %t.wav"}).pattern, "out/%n %t.wav");
    EXPECT_EQ(parsed({"a.nsf", "-t", "3", "-W", "%c.wav"}).pattern, "%c.wav");
    EXPECT_TRUE(parsed({"-i", "-L", "a.nsf"}).loop_lengths);
    EXPECT_EQ(parsed({"a.nsf"}).filter, OutputFilter::famicom);
    EXPECT_EQ(parsed({"a.nsf", "-f", "nes"}).filter, OutputFilter::nes);
    EXPECT_EQ(parsed({"-f", "famicom", "a.nsf"}).filter, OutputFilter::famicom);
    EXPECT_EQ(parsed({"a.nsf", "-f", "flat", "-l", "3"}).filter, OutputFilter::flat);
    EXPECT_DOUBLE_EQ(parsed({"a.nsf", "-o", "1,5"}).start, 1.5);
    EXPECT_DOUBLE_EQ(parsed({"-o", "1000000", "a.nsf", "-w", "x.wav"}).start, 1e6);
    EXPECT_DOUBLE_EQ(parsed({"a.nsf"}).start, 0);

    // A file whose name looks like an option, but exists.
    auto r = parse_options({"-t", "1", "-dir/a.nsf"}, any_file);
    ASSERT_TRUE(std::holds_alternative<Options>(r));
    EXPECT_EQ(std::get<Options>(r).file, "-dir/a.nsf");
    EXPECT_EQ(parsed({"-t", "2", "/x/-dir/a b;'c\".nsf"}).file, "/x/-dir/a b;'c\".nsf");
}

TEST(Options, BadValuesAreRefusedWithAReason)
{
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"-t", "000", "a.nsf"}, "track must be 1 to 255"},
        {{"-t", "256", "a.nsf"}, "track must be 1 to 255"},
        {{"-t", "x", "a.nsf"}, "-t wants a decimal number"},
        {{"-t", "-1", "a.nsf"}, "-t wants a decimal number"},
        {{"a.nsf", "-t"}, "-t wants a number"},
        {{"a.nsf", "-l", "0"}, "seconds must be 1 to"},
        {{"a.nsf", "-l", "1.5"}, "-l wants a decimal number"},
        {{"a.nsf", "-a", "100001"}, "repetitions must be 0 to"},
        {{"a.nsf", "-s", "0.04"}, "speed must be 0.05 to 10"},
        {{"a.nsf", "-s", "10.5"}, "speed must be 0.05 to 10"},
        {{"a.nsf", "-s", "fast"}, "-s wants a speed factor"},
        {{"a.nsf", "-s"}, "-s wants a speed factor"},
        {{"a.nsf", "-l", "5", "-a", "2"}, "give -l or -a, not both"},
        {{"a.nsf", "-x"}, "unknown option -x"},
        {{"a.nsf", "b.nsf"}, "more than one file"},
        {{"-t", "1", "-s", "1"}, "no file given"},
        {{"-i"}, "no file given"},
        {{"a.nsf", "-w"}, "-w wants the name of a WAV file"},
        {{"a.nsf", "-W"}, "-W wants a pattern"},
        {{"a.nsf", "-w", "a.wav", "-W", "%n.wav"}, "give -w or -W, not both"},
        {{"a.nsf", "-W", "%n-%x.wav"}, "a % goes with n (track number)"},
        {{"a.nsf", "-W", "%n%"}, "a % goes with n"},
        {{"a.nsf", "-t", "1", "-W", "out/"}, "names a folder"},
        // -i only describes: whatever would shape a playback is refused, not ignored.
        {{"-i", "a.nsf", "-w", "y.wav", "-l", "5"}, "-i only describes the file: -w does nothing"},
        {{"-i", "a.nsf", "-t", "2"}, "-t does nothing with it"},
        {{"-i", "a.nsf", "-3"}, "-3 does nothing with it"},
        {{"-i", "a.nsf", "-s", "2"}, "-s does nothing with it"},
        {{"-i", "a.nsf", "-a", "2"}, "-a does nothing with it"},
        {{"-i", "a.nsf", "-W", "%n.wav"}, "-W does nothing with it"},
        {{"-i", "a.nsf", "-f", "nes"}, "-f does nothing with it"},
        {{"a.nsf", "-f"}, "-f wants an output filter: nes, famicom or flat"},
        {{"a.nsf", "-f", "NES"}, "-f NES: the output filter is nes, famicom or flat"},
        {{"a.nsf", "-f", "none"}, "the output filter is nes, famicom or flat"},
        {{"-i", "a.nsf", "-o", "5"}, "-o does nothing with it"},
        {{"a.nsf", "-o", "1000000.5"}, "-o 1000000.5: seconds must be 0 to 1000000"},
        {{"a.nsf", "-o", "-1"}, "-o wants a number of seconds such as 90 or 1.5, not \"-1\""},
        {{"a.nsf", "-o", "1e3"}, "-o wants a number of seconds"},
        {{"a.nsf", "-o"}, "-o wants a number of seconds"},
        {{"a.nsf", "-l", "1", "-o", "0", "-W", "%n.wav"}, "-o goes with playing or -w"},
    };
    for (auto &c : cases) {
        std::string why = refusal(c.args);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

Bytes nsf_file(const std::string &name) { return read_bytes(fixture(name)); }

std::string nsf_refusal(const Bytes &data)
{
    auto r = parse_nsf(data);
    auto *e = std::get_if<std::string>(&r);
    return e ? *e : "(accepted)";
}

TEST(NsfFile, PlainHeaderFields)
{
    auto r = parse_nsf(nsf_file("tracks.nsf"));
    ASSERT_TRUE(std::holds_alternative<NsfFile>(r)) << std::get<std::string>(r);
    const NsfFile &f = std::get<NsfFile>(r);
    EXPECT_EQ(f.format, NsfFormat::nsf);
    EXPECT_EQ(f.title, "Three tracks");
    EXPECT_EQ(f.artist, "xchiptoot");
    EXPECT_EQ(f.copyright, "Public domain");
    EXPECT_EQ(f.tracks.size(), 3u);
    EXPECT_EQ(f.first_track, 2);
    EXPECT_EQ(f.chips, 0u);
    EXPECT_EQ(std::get<NsfFile>(parse_nsf(nsf_file("vrc6.nsf"))).chips,
              static_cast<unsigned>(chip_vrc6));
}

TEST(NsfFile, TitlesCannotBreakLines)
{
    Bytes b = nsf_file("smoke.nsf");
    const char evil[] = "A\r\nB,\tC";
    std::copy(evil, evil + sizeof evil, b.begin() + 0x0E);
    EXPECT_EQ(std::get<NsfFile>(parse_nsf(b)).title, "A  B, C");
    // All 32 bytes used, no terminating NUL.
    std::fill(b.begin() + 0x0E, b.begin() + 0x2E, 'x');
    EXPECT_EQ(std::get<NsfFile>(parse_nsf(b)).title, std::string(32, 'x'));
}

TEST(NsfFile, BrokenPlainFilesAreRefused)
{
    Bytes good = nsf_file("smoke.nsf");
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    struct Case {
        Bytes data;
        const char *reason;
    } cases[] = {
        {{}, "empty file"},
        {Bytes{'h', 'e', 'l', 'l', 'o'}, "not an NSF or NSFe file"},
        {Bytes(good.begin(), good.begin() + 100), "truncated NSF header"},
        {Bytes(good.begin(), good.begin() + 0x80), "without music data"},
        {with(6, 0), "lists no songs"},
        {with(5, 0), "version 0"},
        {with(9, 0x12), "load address below $8000"},
        {with(0, 'M'), "not an NSF or NSFe file"},
    };
    for (auto &c : cases)
        EXPECT_NE(nsf_refusal(c.data).find(c.reason), std::string::npos)
            << nsf_refusal(c.data) << " / " << c.reason;
}

TEST(NsfFile, NsfeChunksGiveTitlesLengthsAndPlaylist)
{
    Bytes e = make_nsfe(nsf_file("tracks.nsf"),
                        {chunk("auth", strings0({"Game", "Composer", "1999 Maker", "Ripper"})),
                         chunk("tlbl", strings0({"First", "Second", "Third"})),
                         chunk("time", le32s({1000, -1, 3000})), chunk("fade", le32s({500})),
                         chunk("plst", {2, 0}), chunk("text", strings0({"ignored"}))});
    auto r = parse_nsf(e);
    ASSERT_TRUE(std::holds_alternative<NsfFile>(r)) << std::get<std::string>(r);
    const NsfFile &f = std::get<NsfFile>(r);
    EXPECT_EQ(f.format, NsfFormat::nsfe);
    EXPECT_EQ(f.title, "Game");
    EXPECT_EQ(f.artist, "Composer");
    EXPECT_EQ(f.copyright, "1999 Maker");
    EXPECT_EQ(f.songs, 3);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].song, 2);
    EXPECT_EQ(f.tracks[0].title, "Third");
    EXPECT_EQ(f.tracks[0].length_ms, 3000);
    EXPECT_EQ(f.tracks[0].fade_ms, -1);
    EXPECT_EQ(f.tracks[1].song, 0);
    EXPECT_EQ(f.tracks[1].title, "First");
    EXPECT_EQ(f.tracks[1].length_ms, 1000);
    EXPECT_EQ(f.tracks[1].fade_ms, 500);
    // The engine gets a plain NSF with the same code.
    ASSERT_GE(f.image.size(), 0x80u);
    EXPECT_EQ(std::string(f.image.begin(), f.image.begin() + 5), "NESM\x1A");
    Bytes nsf = nsf_file("tracks.nsf");
    Bytes code(nsf.begin() + 0x80, nsf.end());
    EXPECT_EQ(Bytes(f.image.begin() + 0x80, f.image.end()), code);
}

TEST(NsfFile, BrokenNsfeChunksAreRefused)
{
    Bytes nsf = nsf_file("tracks.nsf");
    Bytes good = make_nsfe(nsf, {});
    ASSERT_TRUE(std::holds_alternative<NsfFile>(parse_nsf(good)));
    Bytes info = chunk("INFO", {0, 0x80, 0, 0x80, 0, 0x80, 0, 0, 3, 0});
    Bytes data = chunk("DATA", Bytes(nsf.begin() + 0x80, nsf.end()));
    Bytes nend = chunk("NEND", {});
    auto cat = [](std::vector<Bytes> parts) {
        Bytes b = {'N', 'S', 'F', 'E'};
        for (auto &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    Bytes broken_tag = good;
    // "NSFE", then INFO's 8-byte chunk header and 10 bytes, then DATA's size and tag.
    broken_tag[4 + 18 + 4] = 0x01;
    Bytes oversize = good;
    oversize[4 + 18] = 0xFF; // DATA's size, far past the end
    oversize[4 + 18 + 3] = 0x7F;
    struct Case {
        Bytes data;
        const char *reason;
    } cases[] = {
        {Bytes{'N', 'S', 'F', 'E'}, "without NEND"},
        {Bytes(good.begin(), good.begin() + 10), "truncated NSFe chunk header"},
        {Bytes(good.begin(), good.end() - 8), "without NEND"},
        {broken_tag, "broken NSFe chunk tag"},
        {oversize, "runs past the end"},
        {cat({data, info, nend}), "does not begin with an INFO"},
        {cat({info, nend}), "without DATA"},
        {cat({info, chunk("DATA", {}), nend}), "empty NSFe DATA"},
        {cat({info, info, data, nend}), "two NSFe INFO"},
        {cat({info, data, data, nend}), "two NSFe DATA"},
        {cat({chunk("INFO", {0, 0x80, 0, 0x80}), data, nend}), "INFO chunk too short"},
        {cat({info, data, chunk("plst", {0, 3}), nend}), "playlist names song 4 of 3"},
        {cat({info, data, chunk("RATE", {1, 2}), nend}), "needs chunk RATE"},
        {cat({chunk("INFO", {0, 0x80, 0, 0x80, 0, 0x80, 0, 0, 0}), data, nend}), "no songs"},
    };
    for (auto &c : cases)
        EXPECT_NE(nsf_refusal(c.data).find(c.reason), std::string::npos)
            << nsf_refusal(c.data) << " / " << c.reason;
}

TEST(NsfFile, ChunksAreBoundedByWhatTheyCanMean)
{
    Bytes nsf = nsf_file("tracks.nsf"); // three songs
    auto parse = [&](std::vector<Bytes> chunks) {
        auto r = parse_nsf(make_nsfe(nsf, chunks));
        EXPECT_TRUE(std::holds_alternative<NsfFile>(r)) << std::get<std::string>(r);
        return std::holds_alternative<NsfFile>(r) ? std::get<NsfFile>(r) : NsfFile{};
    };
    const long cap_ms = max_seconds * 1000;
    struct Case {
        const char *what;
        std::vector<Bytes> chunks;
        std::size_t tracks;
        long length_ms, fade_ms; // of the first track
        std::size_t title_size;
    } cases[] = {
        {"times at the -l maximum",
         {chunk("time", le32s({INT32_MAX})), chunk("fade", le32s({INT32_MAX}))},
         3,
         cap_ms,
         cap_ms,
         0},
        {"negative times are none",
         {chunk("time", le32s({-5})), chunk("fade", le32s({-1}))},
         3,
         -1,
         -1,
         0},
        {"a playlist of at most 255", {chunk("plst", Bytes(300, 1))}, 255, -1, -1, 0},
        {"a 64 KiB label is one line",
         {chunk("tlbl", Bytes(65536, 'x'))},
         3,
         -1,
         -1,
         max_text_size},
        {"no more labels than songs",
         {chunk("tlbl", strings0(std::vector<std::string>(5000, "t")))},
         3,
         -1,
         -1,
         1},
    };
    for (auto &c : cases) {
        NsfFile f = parse(c.chunks);
        ASSERT_EQ(f.tracks.size(), c.tracks) << c.what;
        EXPECT_EQ(f.tracks[0].length_ms, c.length_ms) << c.what;
        EXPECT_EQ(f.tracks[0].fade_ms, c.fade_ms) << c.what;
        EXPECT_EQ(f.tracks[0].title.size(), c.title_size) << c.what;
    }
    // Thousands of chunks mean nothing but work.
    std::vector<Bytes> many(2000, chunk("junk", {}));
    EXPECT_NE(nsf_refusal(make_nsfe(nsf, many)).find("more than 1024 NSFe chunks"),
              std::string::npos);
}

// NSF2: the header states the program's length; NSFe chunks may follow.
Bytes nsf2(const Bytes &nsf, unsigned flags, const std::vector<Bytes> &chunks, long stated = -1)
{
    Bytes b = nsf;
    std::size_t prg = nsf.size() - 0x80;
    if (stated < 0)
        stated = static_cast<long>(prg);
    b[0x05] = 2;
    b[0x7C] = static_cast<std::uint8_t>(flags);
    b[0x7D] = static_cast<std::uint8_t>(stated);
    b[0x7E] = static_cast<std::uint8_t>(stated >> 8);
    b[0x7F] = static_cast<std::uint8_t>(stated >> 16);
    for (const Bytes &c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

TEST(NsfFile, Nsf2MetadataAfterTheProgram)
{
    Bytes nsf = nsf_file("tracks.nsf");
    Bytes code(nsf.begin() + 0x80, nsf.end());
    auto r = parse_nsf(
        nsf2(nsf, 0x20,
             {chunk("auth", strings0({"Game", "Composer", "2019 Maker"})),
              chunk("tlbl", strings0({"Low", "Middle", "High"})),
              chunk("time", le32s({61000, 2000, 1500})), chunk("fade", le32s({0, 750})),
              chunk("plst", {1, 2}), chunk("text", strings0({"notes"})), chunk("NEND", {})}));
    ASSERT_TRUE(std::holds_alternative<NsfFile>(r)) << std::get<std::string>(r);
    const NsfFile &f = std::get<NsfFile>(r);
    EXPECT_EQ(f.format, NsfFormat::nsf);
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(f.nsf2_flags, 0x20u);
    EXPECT_EQ(f.title, "Game");
    EXPECT_EQ(f.artist, "Composer");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].title, "Middle");
    EXPECT_EQ(f.tracks[0].length_ms, 2000);
    EXPECT_EQ(f.tracks[0].fade_ms, 750);
    EXPECT_EQ(f.tracks[1].song, 2);
    EXPECT_EQ(f.first_track, 1);
    // The engine is given an NSF2 of the program alone: no metadata taken for code.
    EXPECT_EQ(f.image[0x05], 2);
    EXPECT_EQ(f.image[0x7D] | f.image[0x7E] | f.image[0x7F], 0);
    EXPECT_EQ(f.image[0x7C], 0x20);
    EXPECT_EQ(Bytes(f.image.begin() + 0x80, f.image.end()), code);

    // Without NEND the metadata ends with the file; a version-1 file's metadata counts only
    // where it reads well, as old files have stray bytes there.
    EXPECT_EQ(std::get<NsfFile>(parse_nsf(nsf2(nsf, 0, {chunk("tlbl", strings0({"A"}))})))
                  .tracks[0]
                  .title,
              "A");
    Bytes v1 = nsf2(nsf, 0, {chunk("tlbl", strings0({"A"}))});
    v1[0x05] = 1;
    EXPECT_EQ(std::get<NsfFile>(parse_nsf(v1)).tracks[0].title, "A");
    v1.back() = 'x';
    v1.push_back(0); // the chunk now ends short of the file: it is program after all
    auto junk = std::get<NsfFile>(parse_nsf(v1));
    EXPECT_EQ(junk.tracks[0].title, "");
    EXPECT_EQ(junk.image.size(), v1.size());

    struct Case {
        Bytes data;
        const char *reason;
    } cases[] = {
        {nsf2(nsf, 0, {}, static_cast<long>(code.size()) + 1), "program length runs past the end"},
        {nsf2(nsf, 0, {chunk("plst", {5})}), "playlist names song 6 of 3"},
        {nsf2(nsf, 0, {Bytes{1, 2, 3}}), "truncated NSFe chunk header"},
        {nsf2(nsf, 0x80, {chunk("VRC7", {1})}), "needs chunk VRC7"},
        {nsf2(nsf, 0x00, {chunk("VRC7", {1})}), "(accepted)"}, // not said to be needed
        {nsf2(nsf, 0x00, {chunk("INFO", {1}), chunk("DATA", {})}), "(accepted)"}, // the header's
    };
    for (auto &c : cases)
        EXPECT_NE(nsf_refusal(c.data).find(c.reason), std::string::npos)
            << nsf_refusal(c.data) << " / " << c.reason;
}

TEST(Text, EscapedForTheTerminal)
{
    struct Case {
        std::string raw, shown;
    } cases[] = {
        {"plain name.nsf", "plain name.nsf"},
        {"a\x1B]0;title\x07"
         "b",
         "a\\x1B]0;title\\x07b"},
        {"one\nchiptoot: forged", "one\\x0Achiptoot: forged"},
        {"cr\rtab\tdel\x7F", "cr\\x0Dtab\\x09del\\x7F"},
        {"caf\xC3\xA9 \xE2\x99\xAA", "caf\xC3\xA9 \xE2\x99\xAA"}, // UTF-8 stays
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\xC2\\x9B2J"}, // CSI as a character
        {"raw \x9B"
         "2J",
         "raw \\x9B2J"}, // CSI as a byte
        {"cut \xE2\x99", "cut \\xE2\\x99"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
    };
    for (auto &c : cases)
        EXPECT_EQ(escape_text(c.raw), c.shown);
    EXPECT_EQ(escape_text("a\nb\x1B\n", true), "a\nb\\x1B\n");
}

TEST(Text, AFilesTextsBecomeUtf8ThatDrivesNoTerminal)
{
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        std::string raw, shown;
    } cases[] = {
        {"Boss Theme", "Boss Theme"},
        {"caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5"},
        {"caf\xE9 \xA9 1987", "caf\xC3\xA9 \xC2\xA9 1987"}, // Windows-1252, as old files have it
        {"\x9B"
         "2J",
         "\xE2\x80\xBA"
         "2J"}, // CSI as a byte: the code page's "›"
        {"\xC2\x9B"
         "2J",
         "\xE2\x80\xBA"
         "2J"},                                          // CSI as a character: the same
        {"\x85\xC2\x85", "\xE2\x80\xA6\xE2\x80\xA6"},    // NEL both ways: "…"
        {"\x81\xC2\x8D\x90\x9D", bad + bad + bad + bad}, // none in the code page
        {"\x1B[31mred", " [31mred"},
        {"a\tb\r\nc\x7F", "a b  c "},
        {"\xE2\x80\xA8line\xE2\x80\xA9", " line "},
        {"\xE2\x80\xAE"
         "vaw.exe",
         bad + "vaw.exe"}, // right-to-left override
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", bad + bad + bad + bad},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", bad + bad + bad + bad}, // isolates
        {"\xD7\xA9\xD7\x99\xD7\xA8\xE2\x80\x8F 1", "\xD7\xA9\xD7\x99\xD7\xA8\xE2\x80\x8F 1"}, // RLM
        {"cut \xE2\x99", "cut \xC3\xA2\xE2\x84\xA2"},
        {"overlong \xC0\xAF", "overlong \xC3\x80\xC2\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"past \xF4\x90\x80\x80", "past \xC3\xB4" + bad + "\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (auto &c : cases)
        EXPECT_EQ(printable_text(c.raw), c.shown) << c.raw;

    // Whatever the bytes, the result is clean: cleaning it again changes nothing, as it would
    // change any byte that is not UTF-8 and any control.
    std::mt19937 rng(26);
    for (int round = 0; round < 2000; ++round) {
        std::string raw(rng() % 24, '\0');
        for (char &c : raw)
            c = static_cast<char>(rng() % 4 ? rng() : 0x80 | rng() % 0x40);
        std::string once = printable_text(raw);
        ASSERT_EQ(printable_text(once), once);
    }
}

TEST(Names, TitlesCannotLeaveTheFolderOrBreakTheStatus)
{
    struct Case {
        const char *title, *name;
    } cases[] = {
        {"Boss Theme", "Boss Theme"},
        {"../../etc/passwd", "etcpasswd"},
        {"..", "Track 7"},
        {"/", "Track 7"},
        {"  .hidden", "hidden"},
        {"A/B\x01"
         "C\x7F ",
         "ABC"},
        {"", "Track 7"},
        {"\xE2\x80\xAE"
         "vaw.exe",
         "\xEF\xBF\xBD"
         "vaw.exe"},
        {"Caf\xE9 \x9B"
         "2J",
         "Caf\xC3\xA9 \xE2\x80\xBA"
         "2J"},
        {".\xE2\x80\xA8.x", "x"},
    };
    for (auto &c : cases)
        EXPECT_EQ(safe_title(c.title, "Track 7"), c.name) << c.title;
    std::string long_title;
    for (int i = 0; i < 60; ++i)
        long_title += "\xC3\xA9"; // 120 bytes of two-byte characters
    EXPECT_EQ(safe_title(long_title, "x").size(), 100u);

    EXPECT_EQ(export_name("out/%n %t.wav", 7, "Boss", 0), "out/07 Boss.wav");
    EXPECT_EQ(export_name("%t-%c%%.wav", 123, "T", 6), "T-6%.wav");
    EXPECT_TRUE(pattern_has_channels("a%c"));
    EXPECT_FALSE(pattern_has_channels("a%%c"));

    EXPECT_EQ(status_with_title(" 0:12 / 1:00", "Boss, Theme"), " 0:12 / 1:00 - Boss Theme");
    EXPECT_EQ(status_with_title(" 0:12 / 1:00", ""), " 0:12 / 1:00");
    std::string s = status_with_title(" 0:12 / 1:00 loop 1 of 2", std::string(200, 'y'));
    EXPECT_EQ(s.size(), 79u);
}

// No broken file may get past the checks to crash the engine.
TEST(NsfFile, MutatedFilesNeverCrashTheEmulator)
{
    std::mt19937 rng(20240601);
    Bytes nsfe =
        make_nsfe(nsf_file("demo.nsf"), {chunk("tlbl", strings0({"Demo"})),
                                         chunk("time", le32s({2000})), chunk("plst", {0})});
    const Bytes sources[] = {nsf_file("demo.nsf"), nsfe, nsf_file("channels.nsf")};
    int accepted = 0, refused = 0;
    short buf[2 * 2400];
    // The engine is what is tried here; levelling would render each file's first 30 s besides.
    music_levelled = false;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = sources[round % 3];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            std::size_t at = rng() % b.size();
            // Bias towards the header and chunk headers, where the damage matters.
            if (rng() % 2)
                at = rng() % std::min<std::size_t>(b.size(), 0x90);
            b[at] = static_cast<std::uint8_t>(rng());
        }
        if (rng() % 8 == 0)
            b.resize(rng() % b.size());
        auto r = parse_nsf(b);
        if (auto *f = std::get_if<NsfFile>(&r)) {
            ++accepted;
            for (std::size_t t = 0; t < f->tracks.size() && t < 2; ++t)
                if (!music_open(*f, static_cast<int>(t), 1.0 + (round % 5) * 2))
                    for (int c = 0; c < 5; ++c)
                        music_render(buf, 2400, PlayPlan{});
            music_close();
        } else {
            ++refused;
        }
    }
    music_levelled = true;
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// channels.nsf sounds every 2A03 channel at full at once, which swings past full scale: the
// limiter must hold it just inside and come out the same however the output is cut into blocks,
// the fade included.
TEST(Music, TheLimiterCatchesPeaksAlikeInAnyBlockSizes)
{
    // At the chips' own gain, which this tune overdrives.
    music_levelled = false;
    auto r = parse_nsf(nsf_file("channels.nsf"));
    const NsfFile *f = std::get_if<NsfFile>(&r);
    ASSERT_TRUE(f);
    constexpr long frames = 3 * 48000;
    const PlayPlan plan{frames, 2 * 48000};
    auto play = [&](auto block) {
        std::vector<short> out(2 * frames);
        EXPECT_FALSE(music_open(*f, 0, 1.0));
        for (long at = 0, k = 0; at < frames; ++k) {
            long n = std::min(block(k), frames - at);
            music_render(out.data() + 2 * at, n, plan);
            at += n;
        }
        music_close();
        return out;
    };
    std::vector<short> even = play([](long) { return 2400L; });
    std::mt19937 rng(7);
    std::vector<short> ragged = play([&](long) { return static_cast<long>(1 + rng() % 3000); });
    music_levelled = true;
    EXPECT_TRUE(even == ragged);
    int peak = 0;
    for (short v : even)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 32000); // held just inside, not turned down
}

// Playback with every channel on plays the opening its level was measured from. A channel
// switched while that plays must sound as on a player that never took the opening: one started
// with channel 6 muted, which a 2A03 tune does not hear. The switches come before the first of
// the opening's snapshots, between two, on one, and past the opening.
TEST(Music, AChannelSwitchedWithinTheMeasuredOpeningSoundsAsEver)
{
    auto r = parse_nsf(nsf_file("channels.nsf"));
    const NsfFile *f = std::get_if<NsfFile>(&r);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->chips, 0u);
    constexpr long chunk = 720, after = 48000;
    struct Played {
        std::vector<short> out;
        double gain_db;
    };
    auto play = [&](unsigned muted_at_start, long switch_at) {
        music_set_muted(muted_at_start);
        EXPECT_FALSE(music_open(*f, 0, 1.0));
        Played p{std::vector<short>(2 * (switch_at + after)), 0};
        for (long at = 0, n; at < switch_at + after; at += n) {
            if (at == switch_at)
                music_toggle(1);
            n = std::min(chunk, (at < switch_at ? switch_at : switch_at + after) - at);
            music_render(p.out.data() + 2 * at, n, PlayPlan{});
        }
        p.gain_db = music_level().gain_db;
        music_close();
        return p;
    };
    for (long switch_at : {7200L, 3 * 48000L + 720, 4 * 48000L, 31 * 48000L}) {
        SCOPED_TRACE(switch_at);
        Played taken = play(0, switch_at), own = play(0x20, switch_at);
        // Measured alike (the measurement was not cut short for time), or nothing compares.
        ASSERT_EQ(taken.gain_db, own.gain_db);
        auto differ = std::mismatch(taken.out.begin(), taken.out.end(), own.out.begin());
        EXPECT_EQ(differ.first, taken.out.end())
            << "first difference at frame " << (differ.first - taken.out.begin()) / 2;
        // Square 1 is heard before the switch and not after.
        auto power = [&](long from) {
            double sum = 0;
            for (long i = 2 * from; i < 2 * (from + 4800); ++i)
                sum += static_cast<double>(own.out[static_cast<std::size_t>(i)]) *
                       own.out[static_cast<std::size_t>(i)];
            return sum;
        };
        EXPECT_LT(power(switch_at + after - 4800), power(switch_at - 4800));
    }
    music_set_muted(0);
}

// The output stage as it was written first, sample by sample: the block form must give the
// same samples, to the bit wherever the limiter rests and within 1 LSB where it recovers.
struct ReferenceStage {
    double gain, limit = 1;
    short next(float in, const PlayPlan &plan, long at)
    {
        static const double recover = std::exp(-1 / (0.2 * static_cast<double>(sample_rate)));
        double v = static_cast<double>(in) * gain;
        limit = 1 - (1 - limit) * recover;
        if (std::abs(v) * limit > 32766)
            limit = 32766 / std::abs(v);
        v *= limit;
        if (plan.fade_start >= 0)
            v *= plan_gain(plan, at);
        v = std::clamp(v, -32768.0, 32767.0);
        return static_cast<short>(static_cast<int>(v + 32768.5) - 32768);
    }
};

TEST(OutputStage, BlocksAgreeWithTheSampleBySampleForm)
{
    constexpr long frames = 12 * 48000;
    std::mt19937 rng(22);
    std::normal_distribution<float> noise(0, 0.02f);
    // Tones and noise in the mixer's unit, with bursts that overdrive the gain below at
    // irregular times: some come while the limiter still recovers from the last, some after.
    std::vector<float> mono(frames);
    for (long i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / 48000;
        double burst = (i / 9000) % 7 == 3 || (i / 31000) % 5 == 1 ? 3.2 : 1.0;
        mono[static_cast<size_t>(i)] = static_cast<float>(
            burst * (0.09 * std::sin(2 * M_PI * 440 * t) + 0.05 * std::sin(2 * M_PI * 1234.5 * t)) +
            noise(rng));
    }
    struct Case {
        const char *what;
        float gain;
        PlayPlan plan;
        bool exact; // the limiter never acts
    } cases[] = {
        {"quiet, no fade", 20000, PlayPlan{}, true},
        {"quiet, fading", 20000, PlayPlan{frames, frames - 3 * 48000}, true},
        {"cut with a short fade", 20000, PlayPlan{frames, frames - cut_fade_frames}, true},
        {"overdriven, no fade", 70400, PlayPlan{}, false},
        {"overdriven, fading", 70400, PlayPlan{frames, frames / 2}, false},
    };
    for (const Case &c : cases) {
        ReferenceStage ref{c.gain};
        std::vector<short> want(2 * frames);
        for (long i = 0; i < frames; ++i)
            want[static_cast<size_t>(2 * i)] = want[static_cast<size_t>(2 * i + 1)] =
                ref.next(mono[static_cast<size_t>(i)], c.plan, i);
        for (int cut : {0, 1}) {
            OutputStage st{c.gain, 1};
            std::vector<short> got(2 * frames);
            for (long at = 0; at < frames;) {
                long n = std::min(cut ? static_cast<long>(1 + rng() % 5000) : 480L, frames - at);
                output_stage(st, mono.data() + at, n, at, c.plan, got.data() + 2 * at);
                at += n;
            }
            long differ = 0, worst = 0, limited = 0;
            for (size_t k = 0; k < want.size(); ++k) {
                long d = std::abs(static_cast<long>(got[k]) - static_cast<long>(want[k]));
                differ += d != 0;
                worst = std::max(worst, d);
                limited += std::abs(want[k]) >= 32000;
            }
            EXPECT_LE(worst, 1) << c.what;
            if (c.exact)
                EXPECT_EQ(differ, 0) << c.what;
            else
                EXPECT_GT(limited, 200) << c.what << ": the limiter never acted";
            EXPECT_LT(differ, static_cast<long>(want.size()) / 10000) << c.what;
            for (size_t k = 0; k < got.size(); ++k)
                ASSERT_LE(std::abs(static_cast<int>(got[k])), 32766) << c.what << " at " << k;
        }
    }
}

// Against what BS.1770-4 states: a 1 kHz sine on both channels reads its own level in dBFS,
// the gates leave out what is much quieter than the rest, and the true peak finds the top of a
// wave that falls between samples.
TEST(Loudness, ReadsAsTheStandardSays)
{
    constexpr long n = 20 * 48000;
    auto sine = [](double amplitude, double freq, double phase, long from, long count,
                   std::vector<float> &x) {
        for (long i = from; i < from + count; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(
                amplitude * std::sin(2 * M_PI * freq * double(i) / 48000 + phase));
    };
    std::vector<float> x(n);
    sine(0.1, 1000, 0, 0, n, x);
    Loudness l = measure_loudness(x.data(), n, 48000);
    EXPECT_NEAR(l.lufs, -20, 0.1);
    EXPECT_NEAR(l.true_peak, -20, 0.1);

    // Half of it 40 dB down: below the relative gate, it does not pull the figure down.
    sine(0.001, 1000, 0, n / 2, n / 2, x);
    EXPECT_NEAR(measure_loudness(x.data(), n, 48000).lufs, -20, 0.2);
    // Silence is below the absolute gate.
    std::vector<float> quiet(n);
    EXPECT_FALSE(std::isfinite(measure_loudness(quiet.data(), n, 48000).lufs));

    // A quarter of the rate, sampled 45 degrees off its crests: every sample is 3 dB down.
    std::vector<float> y(n);
    sine(0.5, 12000, M_PI / 4, 0, n, y);
    float sample_peak = 0;
    for (float v : y)
        sample_peak = std::max(sample_peak, std::abs(v));
    EXPECT_NEAR(20 * std::log10(sample_peak), -6.02 - 3.01, 0.05);
    EXPECT_NEAR(measure_loudness(y.data(), n, 48000).true_peak, -6.02, 0.3);
}

// The search for the true peak skips what cannot beat the peak found so far: it must find what
// the search of every candidate finds, to the bit, wherever the peak falls between samples (the
// stretch's first and last samples that have a whole window, the edges of the blocks it skips
// by) and where a wave with lower samples crests higher than the largest sample.
TEST(Loudness, TruePeakSearchSkipsNothingThatCounts)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    // A burst of a sine near a quarter of the rate whose crest falls a quarter of a sample
    // before the sample at centre, where only that sample's windows look.
    auto burst = [](std::vector<float> &x, long centre, double amplitude) {
        for (long k = -12; k <= 12; ++k) {
            long i = centre + k;
            if (i < 0 || i >= static_cast<long>(x.size()))
                continue;
            double t = static_cast<double>(k) + 0.25;
            double window = 0.5 + 0.5 * std::cos(M_PI * t / 13);
            x[static_cast<size_t>(i)] +=
                static_cast<float>(amplitude * window * std::cos(2 * M_PI * 0.26 * t));
        }
    };
    constexpr long n = 4096;
    std::uniform_real_distribution<float> hiss(-0.002f, 0.002f);
    for (long centre : {7L, 8L, 63L, 64L, 65L, 127L, 128L, 1000L, n - 8, n - 7}) {
        std::vector<float> x(n);
        for (float &v : x)
            v = hiss(random);
        // A louder sample elsewhere, which the crest must still beat.
        x[n / 2] = 0.57f;
        burst(x, centre, 0.6);
        float all = oversampled_peak(x.data(), n, false);
        EXPECT_NEAR(all, 0.6, 0.6 * 0.025) << "crest at " << centre; // the meter's 0.2 dB
        EXPECT_EQ(oversampled_peak(x.data(), n, true), all) << "crest at " << centre;
    }

    // Many crests of random heights and places: the largest of them, not the first, counts.
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> x(static_cast<size_t>(n));
        for (float &v : x)
            v = noise(random);
        std::uniform_int_distribution<long> where(0, n - 1);
        std::uniform_real_distribution<double> height(0.2, 0.9);
        for (int k = 0; k < 30; ++k)
            burst(x, where(random), height(random));
        EXPECT_EQ(oversampled_peak(x.data(), n, true), oversampled_peak(x.data(), n, false))
            << "trial " << trial;
    }
    // A crest that its own samples do not near, summed from full-scale samples in the block
    // before (or after) theirs: the bound of a block takes in what its windows reach.
    const float run[] = {-0.52f, 0.3f, 0.3f, 0.52f, -1, 0.52f, 0.52f, -0.52f, 0.52f, -0.3f};
    for (bool mirrored : {false, true}) {
        std::vector<float> x(256);
        for (size_t k = 0; k < std::size(run); ++k)
            x[mirrored ? 132 - k : 59 + k] = run[k]; // -1 at the end of a block, or the start
        float all = oversampled_peak(x.data(), 256, false);
        EXPECT_GT(all, 1.0f);
        EXPECT_EQ(oversampled_peak(x.data(), 256, true), all) << "mirrored " << mirrored;
    }
    // Short spikes of full-scale noise among quiet samples: crests that sum from samples on
    // either side, some of them in the next block.
    std::uniform_real_distribution<float> full(-1, 1);
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<float> x(256);
        for (float &v : x)
            v = noise(random);
        std::uniform_int_distribution<size_t> where(0, x.size() - 6);
        for (int k = 0; k < 3; ++k) {
            size_t at = where(random);
            for (size_t i = at; i < at + 5; ++i)
                x[i] = full(random);
        }
        auto m = static_cast<long>(x.size());
        ASSERT_EQ(oversampled_peak(x.data(), m, true), oversampled_peak(x.data(), m, false))
            << "trial " << trial;
    }
    // Too short for a window: the largest sample.
    for (long m : {0L, 1L, 12L, 13L, 14L}) {
        std::vector<float> x(static_cast<size_t>(m), 0.25f);
        if (m)
            x[static_cast<size_t>(m / 2)] = -0.5f;
        EXPECT_EQ(oversampled_peak(x.data(), m, true), oversampled_peak(x.data(), m, false));
    }
}

// The K-weighted loudness is filtered in lanes side by side, each a quarter of the steps: it must
// read as one filter run over the whole from silence does, whatever the number of steps (fewer
// than the lanes, not a multiple of them) and with the samples after the last whole step left
// out. The level changes from step to step, so that a lane that read the wrong steps would show.
TEST(Loudness, LanesReadAsOneFilterOverTheWhole)
{
    constexpr long step = 4800;
    // BS.1770-4 at 48 kHz, serially: the shelf, the high-pass, the mean squares of the steps
    // and of the blocks of four steps, the absolute and the relative gate.
    auto serial = [](const std::vector<float> &x, long steps) {
        const double b[2][3] = {{1.53512485958697, -2.69169618940638, 1.19839281085285},
                                {1.0, -2.0, 1.0}};
        const double a[2][2] = {{-1.69065929318241, 0.73248077421585},
                                {-1.99004745483398, 0.99007225036621}};
        double z[2][2] = {}, in[2][2] = {};
        std::vector<double> ms(static_cast<size_t>(steps));
        for (long i = 0; i < steps * step; ++i) {
            double v = x[static_cast<size_t>(i)];
            for (int s = 0; s < 2; ++s) {
                double y = b[s][0] * v + b[s][1] * in[s][0] + b[s][2] * in[s][1] -
                           a[s][0] * z[s][0] - a[s][1] * z[s][1];
                in[s][1] = in[s][0];
                in[s][0] = v;
                z[s][1] = z[s][0];
                z[s][0] = y;
                v = y;
            }
            ms[static_cast<size_t>(i / step)] += v * v / step;
        }
        std::vector<double> blocks;
        for (size_t j = 3; j < ms.size(); ++j)
            blocks.push_back((ms[j - 3] + ms[j - 2] + ms[j - 1] + ms[j]) / 2);
        auto gated = [&](double floor) {
            double sum = 0;
            int k = 0;
            for (double m : blocks)
                if (m > 0 && -0.691 + 10 * std::log10(m) > floor) {
                    sum += m;
                    ++k;
                }
            return k ? sum / k : 0.0;
        };
        double absolute = gated(-70);
        double relative = absolute > 0 ? gated(-0.691 + 10 * std::log10(absolute) - 10) : 0;
        return relative > 0 ? -0.691 + 10 * std::log10(relative) : -HUGE_VAL;
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<double> level(-40, 0);
    for (long steps : {3L, 4L, 5L, 6L, 7L, 9L, 13L, 22L, 41L}) {
        // A part of a step at the end, loud, which the measurement leaves out.
        long n = steps * step + 1234;
        std::vector<float> x(static_cast<size_t>(n));
        for (long j = 0; j <= steps; ++j) {
            double amplitude = j == steps ? 1.0 : std::pow(10.0, level(random) / 20);
            for (long i = j * step; i < std::min(n, (j + 1) * step); ++i)
                x[static_cast<size_t>(i)] =
                    static_cast<float>(amplitude * std::sin(2 * M_PI * 997 * double(i) / 48000));
        }
        double expected = serial(x, steps);
        double got = measure_loudness(x.data(), n, 48000).lufs;
        if (steps < 4) {
            EXPECT_FALSE(std::isfinite(got)) << steps << " steps make no gating block";
            continue;
        }
        EXPECT_NEAR(got, expected, 1e-6) << steps << " steps";
    }
}

TEST(PlayPlan, LengthsPerMode)
{
    PlayPlan forever = make_play_plan({PlayMode::forever, 0, 0, 1.0}, {});
    EXPECT_EQ(forever.total, -1);
    EXPECT_EQ(forever.fade_start, -1);

    PlayPlan seconds = make_play_plan({PlayMode::seconds, 90, 0, 2.5}, {5000, 100, -1, -1});
    EXPECT_EQ(seconds.total, 90 * sample_rate);
    // Cut off with a fade of a few milliseconds inside the length.
    EXPECT_EQ(seconds.fade_start, seconds.total - cut_fade_frames);
    EXPECT_GT(cut_fade_frames, sample_rate / 1000);
    EXPECT_LT(cut_fade_frames, sample_rate / 50);

    // Repetitions of a stated length, its fade after the last.
    PlayPlan stated = make_play_plan({PlayMode::reps, 0, 3, 1.0}, {10000, 500, -1, -1});
    EXPECT_EQ(stated.fade_start, 30 * sample_rate);
    EXPECT_EQ(stated.total, 30 * sample_rate + sample_rate / 2);

    // Twice the speed, half the time.
    PlayPlan fast = make_play_plan({PlayMode::reps, 0, 3, 2.0}, {10000, 500, -1, -1});
    EXPECT_EQ(fast.total, stated.total / 2);

    // Nothing stated: the default length, the default fade; 0 repetitions still play once.
    PlayPlan none = make_play_plan({PlayMode::reps, 0, 0, 1.0}, {});
    EXPECT_EQ(none.fade_start, default_track_ms * sample_rate / 1000);
    EXPECT_EQ(none.total, (default_track_ms + default_fade_ms) * sample_rate / 1000);

    // A known loop: intro + N loops, and 0 repetitions is the intro alone.
    PlayPlan loop = make_play_plan({PlayMode::reps, 0, 2, 1.0}, {-1, -1, 1000, 4000});
    EXPECT_EQ(loop.fade_start, 9 * sample_rate);
    PlayPlan intro = make_play_plan({PlayMode::reps, 0, 0, 1.0}, {-1, 0, 1000, 4000});
    EXPECT_EQ(intro.fade_start, sample_rate);
    EXPECT_EQ(intro.total, sample_rate);

    // Music that ends plays to its end, once.
    PlayPlan ends = make_play_plan({PlayMode::reps, 0, 5, 1.0}, {-1, 0, -1, -1, 7000});
    EXPECT_EQ(ends.total, 7 * sample_rate);
    EXPECT_EQ(status_field(ends, 3 * sample_rate), " 0:03 / 0:07");
}

TEST(PlayPlan, FadeGoesFromFullToSilent)
{
    PlayPlan p = make_play_plan({PlayMode::reps, 0, 1, 1.0}, {1000, 1000, -1, -1});
    EXPECT_DOUBLE_EQ(plan_gain(p, 0), 1.0);
    EXPECT_DOUBLE_EQ(plan_gain(p, sample_rate - 1), 1.0);
    EXPECT_DOUBLE_EQ(plan_gain(p, sample_rate), 1.0);
    EXPECT_NEAR(plan_gain(p, sample_rate * 3 / 2), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(plan_gain(p, 2 * sample_rate), 0.0);
}

TEST(StatusField, TextsPerMode)
{
    struct Case {
        PlayPlan plan;
        long at_s;
        const char *text;
    } cases[] = {
        {make_play_plan({PlayMode::forever, 0, 0, 1}, {}), 12, " 0:12"},
        {make_play_plan({PlayMode::forever, 0, 0, 1}, {}), 3725, " 1:02:05"},
        {make_play_plan({PlayMode::seconds, 60, 0, 1}, {}), 12, " 0:12 / 1:00"},
        {make_play_plan({PlayMode::seconds, 86400, 0, 1}, {}), 0, " 0:00 / 24:00:00"},
        {make_play_plan({PlayMode::reps, 0, 2, 1}, {-1, 0, 10000, 20000}), 5, " 0:05 / 0:50 intro"},
        {make_play_plan({PlayMode::reps, 0, 2, 1}, {-1, 0, 10000, 20000}), 12,
         " 0:12 / 0:50 loop 1 of 2"},
        {make_play_plan({PlayMode::reps, 0, 2, 1}, {-1, 0, 10000, 20000}), 31,
         " 0:31 / 0:50 loop 2 of 2"},
        {make_play_plan({PlayMode::reps, 0, 2, 1}, {60000, 0, -1, -1}), 61,
         " 1:01 / 2:00 loop 2 of 2"},
        {make_play_plan({PlayMode::reps, 0, 0, 1}, {60000, 0, -1, -1}), 1, " 0:01 / 1:00"},
    };
    for (auto &c : cases) {
        std::string s = status_field(c.plan, c.at_s * sample_rate);
        EXPECT_EQ(s, c.text);
        EXPECT_GT(s.size(), 4u);
        EXPECT_LE(s.size(), 80u);
        EXPECT_EQ(s.find(','), std::string::npos);
    }
    // The biggest numbers the options allow still fit.
    std::string big = status_field(
        make_play_plan({PlayMode::reps, 0, max_reps, min_speed}, {-1, 0, 999999999, 999999999}),
        1000000L * 3600 * sample_rate);
    EXPECT_LE(big.size(), 80u);
    EXPECT_EQ(big.find(','), std::string::npos);
}

} // namespace
