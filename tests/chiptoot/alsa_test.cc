// The player as the front end runs it: through ALSA (routed to files by a test HOME), with
// pipes on its standard input and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

constexpr std::size_t rate = 48000;

std::vector<std::string> status_lines(const std::string &out)
{
    std::vector<std::string> lines;
    std::size_t header_end = 0;
    for (int k = 0; k < 3; ++k)
        header_end = out.find('\n', header_end) + 1;
    std::size_t start = header_end;
    for (std::size_t cr; (cr = out.find('\r', start)) != std::string::npos; start = cr + 1)
        lines.push_back(out.substr(start, cr - start));
    return lines;
}

// A sound card that takes audio at a real card's pace into raw, made home's ALSA "default";
// none if it did not come up.
std::unique_ptr<Player> paced_card(const TempDir &home, const std::string &raw)
{
    std::string fifo = home / "card";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return nullptr;
    auto card = std::make_unique<Player>(std::vector<std::string>{raw, fifo}, "", pacer_path());
    if (!card->wait_until([&] { return card->out_text == "ready\n"; }))
        return nullptr;
    route_alsa_to_fifo(home, fifo);
    return card;
}

// The two ways a card makes the player wait: ALSA's file plugin into a pipe paced like a card,
// where the writes wait, and a clocked card, which the player polls for room.
enum class Card { paced_pipe, clocked };
const char *card_name(Card c) { return c == Card::paced_pipe ? "paced pipe" : "clocked card"; }

// Makes a card of that kind home's ALSA "default", playing into raw. A paced pipe's pacer is a
// process of its own, in pacer. False if the card did not come up.
bool set_up_card(Card c, const TempDir &home, const std::string &raw,
                 std::unique_ptr<Player> &pacer)
{
    if (c == Card::clocked) {
        route_alsa_to_clocked_card(home, raw);
        return true;
    }
    pacer = paced_card(home, raw);
    return pacer != nullptr;
}

// The field the user sees: after the second comma, up to the next one.
std::string third_field(const std::string &line)
{
    std::size_t a = line.find(',');
    std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    if (b == std::string::npos)
        return "";
    return line.substr(b + 1, line.find(',', b + 1) - b - 1);
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Alsa, HeaderThenStatusLinesAndTheSameSoundAsARender)
{
    TempDir home;
    std::string wav = home / "alsa.wav";
    route_alsa_to_wav(home, wav);
    std::vector<std::string> args = {"-t", "001", fixture("channels.nsf"), "-2", "-s", "1.000000",
                                     "-l", "002"};
    Player p(args, home.path);
    ASSERT_TRUE(p.finish());
    ASSERT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.err_text;
    EXPECT_EQ(
        p.out_text.rfind("Song name: Channels\nArtist: xchiptoot\nCopyright: Public domain\n", 0),
        0u);
    // A line each time the text changes: every second of the time once, in order.
    auto lines = status_lines(p.out_text);
    std::vector<std::string> times;
    for (const auto &line : lines)
        times.push_back(third_field(line));
    EXPECT_EQ(times, (std::vector<std::string>{" 0:00 / 0:02", " 0:01 / 0:02", " 0:02 / 0:02"}))
        << p.out_text;
    for (const auto &line : lines) {
        std::string field = third_field(line);
        EXPECT_GT(field.size(), 4u) << line;
        EXPECT_LE(field.size(), 80u) << line;
        EXPECT_EQ(line.rfind("chiptoot,1/1,", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }

    // Levelled, playback measures less of the opening than a render, so as not to start
    // later: the same sound at a gain of its own.
    TempDir dir;
    std::vector<std::string> render = args;
    render.insert(render.end(), {"-w", dir / "direct.wav"});
    ASSERT_EQ(run_player(render).status, 0);
    Sound through_alsa = read_wav(wav), direct = read_wav(dir / "direct.wav");
    ASSERT_EQ(through_alsa.frames(), 2 * rate);
    ASSERT_EQ(direct.frames(), 2 * rate);
    double cross = 0, power = 0;
    for (std::size_t i = 0; i < direct.frames(); ++i) {
        cross += static_cast<double>(through_alsa.left[i]) * direct.left[i];
        power += static_cast<double>(direct.left[i]) * direct.left[i];
    }
    ASSERT_GT(power, 0);
    double k = cross / power, residual = 0;
    for (std::size_t i = 0; i < direct.frames(); ++i)
        residual += std::pow(through_alsa.left[i] - k * direct.left[i], 2);
    EXPECT_LT(std::sqrt(residual / power), 1e-3) << "gain " << k;
    EXPECT_TRUE(through_alsa.left == through_alsa.right);

    // At the chips' fixed gain, sample for sample the render's.
    std::vector<std::string> fixed = args;
    fixed.push_back("-n");
    Player q(fixed, home.path);
    ASSERT_TRUE(q.finish());
    ASSERT_TRUE(WIFEXITED(q.status) && WEXITSTATUS(q.status) == 0) << q.err_text;
    fixed.insert(fixed.end(), {"-w", dir / "direct.wav"});
    ASSERT_EQ(run_player(fixed).status, 0);
    through_alsa = read_wav(wav);
    direct = read_wav(dir / "direct.wav");
    EXPECT_EQ(through_alsa.frames(), 2 * rate);
    EXPECT_TRUE(through_alsa.left == direct.left && through_alsa.right == direct.right);
}

TEST(Alsa, TheGameIsTheSongNameAndTheTracksOwnTitleFollowsTheTime)
{
    TempDir home;
    route_alsa_to_null(home);
    std::string nsfe = home / "named.nsfe";
    write_bytes(nsfe,
                make_nsfe(read_bytes(fixture("tracks.nsf")),
                          {chunk("auth", strings0({"Game", "Composer", "Maker"})),
                           chunk("tlbl", strings0({"Boss, Theme", "", std::string(90, 'y')}))}));
    struct Case {
        const char *track;
        std::string field; // of the last status line
    } cases[] = {
        {"1", " 0:01 / 0:01 - Boss Theme"},
        {"2", " 0:01 / 0:01"},
        {"3", (" 0:01 / 0:01 - " + std::string(90, 'y')).substr(0, 79)},
    };
    for (auto &c : cases) {
        Player p({"-t", c.track, nsfe, "-l", "1"}, home.path);
        ASSERT_TRUE(p.finish());
        EXPECT_EQ(p.out_text.rfind("Song name: Game\nArtist: Composer\nCopyright: Maker\n", 0), 0u);
        auto lines = status_lines(p.out_text);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(third_field(lines.back()), c.field);
        EXPECT_EQ(std::count(lines.back().begin(), lines.back().end(), ','), 2) << lines.back();
    }
}

void toggle_is_heard_within_100ms(Card kind)
{
    SCOPED_TRACE(card_name(kind));
    TempDir home;
    std::string raw = home / "card.raw";
    std::unique_ptr<Player> pacer;
    ASSERT_TRUE(set_up_card(kind, home, raw, pacer));
    Player p({"-t", "001", fixture("smoke.nsf"), "-s", "1.000000", "-l", "004"}, home.path);
    auto shows = [&](const char *field) {
        return [&p, field] {
            auto lines = status_lines(p.out_text);
            return !lines.empty() && third_field(lines.back()).rfind(field, 0) == 0;
        };
    };
    ASSERT_TRUE(p.wait_until(shows(" 0:01"))) << p.out_text << p.err_text;
    p.send("x9\n0 7"); // not channel commands: nothing changes
    ASSERT_TRUE(p.wait_until(shows(" 0:02")));
    // What the "card" has taken when the key goes: between these two.
    long heard_before = file_size(raw) / 4;
    p.send("1");
    long heard_after = file_size(raw) / 4;
    ASSERT_TRUE(p.finish());
    EXPECT_EQ(WEXITSTATUS(p.status), 0) << p.err_text;
    if (pacer) {
        ASSERT_TRUE(pacer->finish());
    }

    Sound s = read_raw(raw);
    ASSERT_EQ(s.frames(), 4 * rate);
    ASSERT_GT(heard_before, static_cast<long>(rate));
    constexpr std::size_t block = 240;
    double level = rms(s, rate / 2, rate / 2);
    ASSERT_GT(level, 0.05);
    std::size_t silent_from = 0;
    for (std::size_t i = rate / 4; i + block <= s.frames(); i += block) {
        bool quiet = rms(s, i, block) < level / 10;
        if (quiet && !silent_from)
            silent_from = i;
        if (!quiet)
            silent_from = 0;
    }
    ASSERT_GT(silent_from, 0u) << "square 1 never muted";
    long silent = static_cast<long>(silent_from);
    EXPECT_GE(silent, heard_before - static_cast<long>(block)) << "muted before the key was sent";
    // The least the delay can have been.
    long delay = silent - heard_after;
    EXPECT_LE(delay, static_cast<long>(rate / 10))
        << delay * 1000 / static_cast<long>(rate) << " ms of audio";
}

TEST(Alsa, ChannelToggleOnStdinIsHeardWithin100msOfAudio)
{
    // On either kind of card: the key comes while the player waits for it.
    for (Card kind : {Card::paced_pipe, Card::clocked})
        toggle_is_heard_within_100ms(kind);
}

void pause_holds_the_card_and_resumes_where_it_stopped(Card kind)
{
    SCOPED_TRACE(card_name(kind));
    TempDir home;
    std::string raw = home / "card.raw";
    std::unique_ptr<Player> pacer;
    ASSERT_TRUE(set_up_card(kind, home, raw, pacer));
    std::vector<std::string> args = {"-t", "001", fixture("demo.nsf"), "-s", "1.000000",
                                     "-l", "004"};
    Player p(args, home.path);
    auto count = [&] { return status_lines(p.out_text).size(); };
    auto shows = [&](const char *field) {
        return [&p, field] {
            auto lines = status_lines(p.out_text);
            return !lines.empty() && third_field(lines.back()).rfind(field, 0) == 0;
        };
    };
    // Pauses, waits out what was on its way to the card, and checks that the card then gets
    // nothing while status lines keep coming with the time standing; returns the frames heard.
    auto hold = [&](const std::string &keys_while_paused) -> long {
        p.send("p");
        std::size_t from = count();
        EXPECT_TRUE(p.wait_until([&] { return count() >= from + 2; }));
        long heard = file_size(raw) / 4;
        p.send(keys_while_paused);
        EXPECT_TRUE(p.wait_until([&] { return count() >= from + 7; }));
        EXPECT_EQ(file_size(raw) / 4, heard) << "the card was fed while paused";
        if (pacer) {
            EXPECT_FALSE(pacer->exited()) << "the card was let go";
        }
        auto lines = status_lines(p.out_text);
        for (std::size_t i = from + 2; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], lines[from + 1]) << "the time moved while paused";
        p.send("p");
        return heard;
    };
    ASSERT_TRUE(p.wait_until(shows(" 0:01"))) << p.out_text << p.err_text;
    long first = hold("");
    ASSERT_TRUE(p.wait_until(shows(" 0:02")));
    // Every channel muted while paused: the music goes on silent.
    long second = hold("12345");
    ASSERT_TRUE(p.finish());
    EXPECT_EQ(WEXITSTATUS(p.status), 0) << p.err_text;
    if (pacer) {
        ASSERT_TRUE(pacer->finish());
    }

    TempDir dir;
    args.insert(args.end(), {"-w", dir / "direct.wav"});
    ASSERT_EQ(run_player(args).status, 0);
    Sound heard = read_raw(raw), direct = read_wav(dir / "direct.wav");
    ASSERT_EQ(heard.frames(), 4 * rate);
    ASSERT_GT(first, static_cast<long>(rate / 2));
    ASSERT_GT(second, first + static_cast<long>(rate / 2));
    auto upto = [](const Sound &s, long n) {
        return std::vector<float>(s.left.begin(), s.left.begin() + n);
    };
    // The first pause left no mark: up to the second one, the render itself.
    EXPECT_TRUE(upto(heard, second) == upto(direct, second));
    EXPECT_GT(rms(direct, static_cast<std::size_t>(second), rate / 2), 0.05);
    EXPECT_LT(rms(heard, static_cast<std::size_t>(second) + rate / 10, rate / 2), 0.001);
}

// "p" pauses and resumes: the card is held but fed nothing, the time stands in the status line,
// the channel keys still act, and the sound goes on where it stopped, to the frame. The paced
// pipe cannot pause and plays out what it holds; the clocked card pauses as a card does.
TEST(Alsa, PauseHoldsTheCardStillAndResumesWhereItStopped)
{
    for (Card kind : {Card::paced_pipe, Card::clocked})
        pause_holds_the_card_and_resumes_where_it_stopped(kind);
}

// What the card played (raw) is, to the sample, the second that -w renders with args.
void expect_card_played_the_render(std::vector<std::string> args, const TempDir &home,
                                   const std::string &raw)
{
    args.insert(args.end(), {"-w", home / "direct.wav"});
    ASSERT_EQ(run_player(args).status, 0);
    Sound heard = read_raw(raw), direct = read_wav(home / "direct.wav");
    EXPECT_EQ(heard.frames(), rate);
    EXPECT_TRUE(heard.left == direct.left && heard.right == direct.right);
}

// A card whose periods are no whole number of the player's chunks, nor its buffer: the stream
// must start before the buffer is full to the last frame, and the track plays to its end, the
// render to the frame. The same where the periods are shorter than a chunk, or the whole buffer;
// and with the chunks of a player that waits for keys and of one whose input has ended.
TEST(Alsa, ACardOfPeriodsUnlikeTheChunksPlaysTheTrackWhole)
{
    struct Case {
        long period, buffer; // frames
    } cases[] = {{1024, 0}, {300, 0}, {256, 512}, {7000, 0}};
    for (bool keys : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.buffer) +
                         (keys ? " keys" : " no keys"));
            TempDir home;
            std::string raw = home / "card.raw";
            route_alsa_to_clocked_card(home, raw, c.period, c.buffer);
            std::vector<std::string> args = {"-n", "-t",       "001", fixture("smoke.nsf"),
                                             "-s", "1.000000", "-l",  "001"};
            Player p(args, home.path);
            if (!keys)
                p.in.reset();
            ASSERT_TRUE(p.finish(10)) << p.out_text << p.err_text;
            EXPECT_EQ(WEXITSTATUS(p.status), 0) << p.err_text;
            EXPECT_EQ(p.err_text, "");
            expect_card_played_the_render(args, home, raw);
        }
}

// While a key may still come on standard input, the card is asked to hold 30 ms, so that a key
// is heard at once. Once the input has ended (/dev/null, a file read to its end) no key can
// come: the card holds what aplay would give it (500 ms), and the player wakes 8 times a second
// where it would wake 67. Keys that came before the end still count, from the start.
TEST(Alsa, TheCardHoldsLittleOnlyWhileAKeyMayCome)
{
    struct Case {
        const char *name;
        const char *input; // null: a pipe held open to the end
        bool little;
        const char *heard_as; // the option that renders what the card must play
    } cases[] = {
        {"input held open", nullptr, true, nullptr},
        {"no input", "", false, nullptr},
        {"two keys, then the end", "1x", false, "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::string raw = home / "card.raw", report = home / "report";
        route_alsa_to_clocked_card(home, raw, 0, 0, report);
        std::vector<std::string> args = {"-t", "001", fixture("demo.nsf"), "-s", "1.000000",
                                         "-l", "001"};
        std::unique_ptr<Player> p;
        if (c.input) {
            // From a file: read to its end before the sound starts, whatever the timing.
            write_text(home / "keys", c.input);
            std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" < \"" + home / "keys" + "\"",
                                           player_path()};
            sh.insert(sh.end(), args.begin(), args.end());
            p = std::make_unique<Player>(sh, home.path, "/bin/sh");
        } else {
            p = std::make_unique<Player>(args, home.path);
        }
        ASSERT_TRUE(p->finish(10)) << p->out_text << p->err_text;
        EXPECT_EQ(WEXITSTATUS(p->status), 0) << p->err_text;

        std::ifstream lines(report);
        std::string word;
        long period = 0, buffer = 0;
        ASSERT_TRUE(lines >> word >> period >> word >> buffer) << "the card was not prepared";
        if (c.little)
            EXPECT_LE(buffer, static_cast<long>(rate * 30 / 1000)) << period;
        else
            EXPECT_GE(buffer, static_cast<long>(rate * 400 / 1000)) << period;

        if (c.heard_as)
            args.insert(args.begin(), c.heard_as);
        expect_card_played_the_render(args, home, raw);
    }
}

// -o: the status time, -l's end and -a's repetitions and fade all count from the track's true
// start, and the device hears what -w writes from the same offset.
TEST(Alsa, AnOffsetKeepsTheTimeAndThePlanOfTheWholeTrack)
{
    struct Case {
        std::vector<std::string> args;
        const char *first, *last; // status fields
    } cases[] = {
        {{fixture("smoke.nsf"), "-l", "092", "-o", "90"}, " 1:30 / 1:32", " 1:32 / 1:32"},
        // demo.nsf: an intro of 2.146 s, loops of 8.519 s, then the fade of 2 s.
        {{fixture("demo.nsf"), "-a", "003", "-o", "12,5"},
         " 0:12 / 0:30 loop 2 of 3",
         " 0:29 / 0:30 loop 3 of 3"},
        {{fixture("demo.nsf"), "-a", "001", "-o", "1"},
         " 0:01 / 0:13 intro",
         " 0:12 / 0:13 loop 1 of 1"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        TempDir home;
        std::string wav = home / "alsa.wav";
        route_alsa_to_wav(home, wav);
        Player p(c.args, home.path);
        ASSERT_TRUE(p.finish());
        ASSERT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.err_text;
        auto lines = status_lines(p.out_text);
        ASSERT_GE(lines.size(), 2u) << p.out_text;
        EXPECT_EQ(third_field(lines.front()), c.first);
        EXPECT_EQ(third_field(lines.back()), c.last);

        auto args = c.args;
        args.insert(args.end(), {"-w", home / "direct.wav"});
        ASSERT_EQ(run_player(args).status, 0);
        Sound through_alsa = read_wav(wav), direct = read_wav(home / "direct.wav");
        EXPECT_GT(through_alsa.frames(), rate);
        EXPECT_TRUE(through_alsa.left == direct.left);
    }
    // Past where the tune's code stops, the track has ended: one line, and no sound at all.
    TempDir home;
    std::string wav = home / "alsa.wav";
    route_alsa_to_wav(home, wav);
    Player p({fixture("stops.nsf"), "-o", "2"}, home.path);
    ASSERT_TRUE(p.finish());
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.err_text;
    EXPECT_EQ(p.err_text, "chiptoot: " + fixture("stops.nsf") +
                              ": the tune's code ran into a JAM instruction\n");
    EXPECT_EQ(p.out_text.find('\r'), std::string::npos);
    EXPECT_FALSE(std::ifstream(wav).good());
}

TEST(Alsa, NoDeviceMeansOneLineNoStatusAndARetryThatStartsPlaying)
{
    TempDir home;
    route_alsa_nowhere(home);
    Player p({"-t", "001", fixture("smoke.nsf"), "-s", "1.000000", "-l", "001"}, home.path);
    // The header comes although there is no device.
    ASSERT_TRUE(p.wait_until([&] {
        return std::count(p.out_text.begin(), p.out_text.end(), '\n') == 3 &&
               p.err_text.find('\n') != std::string::npos;
    })) << p.out_text
        << p.err_text;
    EXPECT_EQ(p.err_text.rfind("chiptoot: cannot open the sound device: ", 0), 0u) << p.err_text;
    // The line names the device and what a user can do instead.
    for (const char *part : {"ALSA device \"default\"", ".asoundrc", "-w"})
        EXPECT_NE(p.err_text.find(part), std::string::npos) << part << " in " << p.err_text;
    // A few retries' worth of time: still one line, and no status at all.
    EXPECT_FALSE(p.wait_until(
        [&] {
            return p.exited() || p.out_text.find('\r') != std::string::npos ||
                   std::count(p.err_text.begin(), p.err_text.end(), '\n') > 1;
        },
        2.5));
    EXPECT_EQ(p.out_text.find('\r'), std::string::npos);

    // The device comes: the next retry plays.
    std::string wav = home / "late.wav";
    route_alsa_to_wav(home, wav);
    ASSERT_TRUE(p.finish(10)) << p.out_text;
    EXPECT_EQ(WEXITSTATUS(p.status), 0);
    EXPECT_FALSE(status_lines(p.out_text).empty());
    EXPECT_EQ(read_wav(wav).frames(), rate);
}

TEST(Alsa, StdoutGoneEndsThePlayerWithOrWithoutADevice)
{
    for (bool device : {true, false}) {
        TempDir home;
        if (device)
            route_alsa_to_null(home);
        else
            route_alsa_nowhere(home);
        Player p({"-t", "001", fixture("demo.nsf"), "-s", "1.000000"}, home.path);
        ASSERT_TRUE(p.wait_until([&] {
            return device ? p.out_text.find('\r') != std::string::npos
                          : p.err_text.find('\n') != std::string::npos;
        })) << p.err_text;
        p.out.reset();
        p.out_closed = true;
        EXPECT_TRUE(p.finish(10)) << (device ? "playing" : "waiting for a device");
        EXPECT_TRUE(WIFEXITED(p.status));
    }
}

TEST(Alsa, ATuneWhoseCodeStopsEndsTheTrackWithOneLine)
{
    TempDir home;
    std::string wav = home / "alsa.wav";
    route_alsa_to_wav(home, wav);
    // stops.nsf sounds for 60 frames, then its PLAY runs into a JAM; played forever, it ends.
    Player p({"-t", "001", fixture("stops.nsf"), "-s", "1.000000"}, home.path);
    ASSERT_TRUE(p.finish(20)) << p.err_text;
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.err_text;
    EXPECT_EQ(p.err_text, "chiptoot: " + fixture("stops.nsf") +
                              ": the tune's code ran into a JAM instruction\n");
    EXPECT_FALSE(status_lines(p.out_text).empty());
    Sound s = read_wav(wav);
    EXPECT_GE(s.frames(), rate);
    EXPECT_LE(s.frames(), rate + rate / 4);
    EXPECT_GT(rms(s, 0, rate / 2), 0.02);
}

TEST(Alsa, ForeverOutlastsTheEndOfStdinAndSilence)
{
    TempDir home;
    route_alsa_to_null(home);
    // Track 3 falls silent after a second.
    Player p({"-t", "003", fixture("tracks.nsf"), "-s", "1.000000"}, home.path);
    p.in.reset();
    ASSERT_TRUE(p.wait_until(
        [&] {
            auto lines = status_lines(p.out_text);
            // Any line, not the last: the null device takes sound faster than real time.
            return p.exited() || std::any_of(lines.begin(), lines.end(), [](const auto &l) {
                       return third_field(l) == " 1:00";
                   });
        },
        60))
        << p.out_text.substr(0, 300);
    EXPECT_FALSE(p.exited());
}

} // namespace

// Played on a terminal, the player takes it raw and hands it back on a fatal signal; a signal
// that was ignored when it started (nohup) stays ignored.
TEST(Terminal, FatalSignalsRestoreItAndIgnoredOnesStayIgnored)
{
    struct Case {
        int sig;
        bool ignored;
    };
    for (Case c : {Case{.sig = SIGINT, .ignored = false}, Case{.sig = SIGHUP, .ignored = true}}) {
        SCOPED_TRACE(strsignal(c.sig));
        TempDir home;
        std::unique_ptr<Player> card = paced_card(home, home / "paced.raw");
        ASSERT_TRUE(card);

        const std::string program = player_path(), tune = fixture("smoke.nsf");
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("HOME", home.path.c_str(), 1);
            if (c.ignored)
                signal(c.sig, SIG_IGN);
            execl(program.c_str(), program.c_str(), "-t", "001", tune.c_str(), "-s", "1.000000",
                  "-l", "002", static_cast<char *>(nullptr));
            _exit(127);
        }
        Fd term(master);
        // The first status field: the player plays, its terminal raw. The header's lines come
        // before the terminal is taken and the terminal ends each of them in "\r\n", so a bare
        // carriage return is no sign: the field's own start is.
        const auto first_field = [](const std::string &text) {
            std::size_t head = text.find("chiptoot,");
            return head != std::string::npos && text.find('\r', head) != std::string::npos;
        };
        std::string seen;
        char buf[4096];
        while (!first_field(seen)) {
            ssize_t n = read(term.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        ASSERT_TRUE(first_field(seen)) << seen;
        struct termios t;
        ASSERT_EQ(tcgetattr(term.get(), &t), 0);
        EXPECT_FALSE(t.c_lflag & ICANON);

        kill(pid, c.sig);
        while (read(term.get(), buf, sizeof buf) > 0) {
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
            ASSERT_EQ(tcgetattr(term.get(), &t), 0);
            EXPECT_TRUE(t.c_lflag & ICANON);
        }
    }
}

// At a terminal the space bar pauses too, and "p" resumes; the status line stands meanwhile.
TEST(Terminal, TheSpaceBarPausesAndPResumes)
{
    TempDir home;
    std::string raw = home / "paced.raw";
    std::unique_ptr<Player> card = paced_card(home, raw);
    ASSERT_TRUE(card);
    const std::string program = player_path(), tune = fixture("demo.nsf");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", home.path.c_str(), 1);
        execl(program.c_str(), program.c_str(), "-t", "001", tune.c_str(), "-s", "1.000000", "-l",
              "002", static_cast<char *>(nullptr));
        _exit(127);
    }
    Fd term(master);
    std::string seen;
    // Reads the terminal until pred holds, its end, or a generous time-out.
    auto read_until = [&](auto pred) {
        double until = Player::now() + 20;
        char buf[4096];
        while (!pred() && Player::now() < until) {
            struct pollfd p = {term.get(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = read(term.get(), buf, sizeof buf);
            if (n <= 0)
                return pred();
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return pred();
    };
    auto lines = [&] { return std::count(seen.begin(), seen.end(), '\r'); };
    ASSERT_TRUE(read_until([&] { return seen.find(" 0:01 /") != std::string::npos; })) << seen;
    ASSERT_EQ(write(term.get(), " ", 1), 1);
    long from = lines();
    ASSERT_TRUE(read_until([&] { return lines() >= from + 2; }));
    long heard = file_size(raw);
    std::size_t standing = seen.size();
    ASSERT_TRUE(read_until([&] { return lines() >= from + 6; }));
    EXPECT_EQ(file_size(raw), heard) << "the card was fed while paused";
    // The same status line again and again (the terminal may end lines its own way).
    std::string last = seen.substr(seen.rfind('\r', seen.size() - 2) + 1);
    EXPECT_NE(last.find(" 0:01 / 0:02"), std::string::npos) << last;
    EXPECT_EQ(seen.find(" 0:02 /", standing), std::string::npos);
    ASSERT_EQ(write(term.get(), "p", 1), 1);
    read_until([] { return false; }); // to the end of its output
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(seen.find(" 0:02 / 0:02"), std::string::npos);
    ASSERT_TRUE(card->finish());
    EXPECT_EQ(read_raw(raw).frames(), 2 * rate);
}
