// Starting, stopping and steering the player, watched through the fake player's log.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "player/queries.h"
#include "tests/frontend/frontend.h"

namespace {

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        w.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return w;
}

TEST(Itoa, ThreeDigitsWithLeadingZerosAndLargerNumbersInFull)
{
    const std::pair<int, const char *> cases[] = {
        {0, "000"},     {1, "001"},       {60, "060"},      {999, "999"},
        {1000, "1000"}, {86400, "86400"}, {10000, "10000"},
    };
    for (const auto &[n, text] : cases)
        EXPECT_EQ(itoa(n), text) << n;
}

struct ArgvCase {
    const char *name;
    int track;
    std::vector<int> muted;
    double speed;
    int mode, seconds, reps;
    const char *expected; // the player's argv, the file written as /music/a.nsf
};

const ArgvCase argv_cases[] = {
    {"AllDefaults", 3, {}, 1.0, 0, 60, 2, "chiptoot -t 003 /music/a.nsf -s 1.000000"},
    {"MutedChannelsSpeedAndSeconds",
     3,
     {2, 5},
     1.5,
     1,
     90,
     2,
     "chiptoot -t 003 /music/a.nsf -2 -5 -s 1.500000 -l 090"},
    {"ZeroRepetitions", 3, {}, 1.0, 2, 60, 0, "chiptoot -t 003 /music/a.nsf -s 1.000000 -a 000"},
    {"AllChannelsMutedInRisingOrder",
     1,
     {6, 1, 4, 3, 2, 5},
     0.05,
     0,
     60,
     2,
     "chiptoot -t 001 /music/a.nsf -1 -2 -3 -4 -5 -6 -s 0.050000"},
    {"FourDigitSeconds",
     12,
     {},
     1.0,
     1,
     3600,
     2,
     "chiptoot -t 012 /music/a.nsf -s 1.000000 -l 3600"},
    {"LongestSecondsAndMutedChannel",
     255,
     {4},
     2.0,
     1,
     86400,
     2,
     "chiptoot -t 255 /music/a.nsf -4 -s 2.000000 -l 86400"},
    {"MostRepetitions",
     1,
     {},
     1.0,
     2,
     60,
     10000,
     "chiptoot -t 001 /music/a.nsf -s 1.000000 -a 10000"},
    {"UnknownModeAddsNoLimit", 1, {}, 1.0, 7, 60, 2, "chiptoot -t 001 /music/a.nsf -s 1.000000"},
};

class ArgumentVector : public PlayerTest, public ::testing::WithParamInterface<ArgvCase> {};

TEST_P(ArgumentVector, ReachesThePlayerWordForWord)
{
    const ArgvCase &c = GetParam();
    track = c.track;
    for (int k : c.muted)
        channels[k] = 0;
    speed = c.speed;
    mode = c.mode;
    seconds = c.seconds;
    reps = c.reps;
    start(tune);

    std::vector<std::string> expected = words(c.expected);
    for (std::string &w : expected)
        if (w == "/music/a.nsf")
            w = tune;
    std::vector<Invocation> plays = fake_runs("play");
    ASSERT_EQ(plays.size(), 1u) << fake_log_text();
    EXPECT_EQ(plays[0].argv, expected);
    EXPECT_EQ(plays[0].pid, pid);
}

INSTANTIATE_TEST_SUITE_P(Settings, ArgumentVector, ::testing::ValuesIn(argv_cases),
                         [](const auto &p) { return std::string(p.param.name); });

// Names a shell would split, expand or run; each must reach the player as one argument.
const std::pair<const char *, const char *> awkward_names[] = {
    {"Blanks", "with blanks/a  b .nsf"},
    {"Quotes", "quotes/it's \"a\" tune.nsf"},
    {"Semicolons", "semicolons/a;touch pwned;.nsf"},
    {"DashDirectory", "-dash/-t 2.nsf"},
    {"ShellExpansions", "expansions/$(touch pwned)`touch pwned`*.nsf"},
};

class AwkwardPath : public PlayerTest,
                    public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(AwkwardPath, ReachesEveryInvocationWhole)
{
    std::string path = make_file(GetParam().second);
    ASSERT_EQ(chdir(test_home().c_str()), 0);
    start(path);
    getnumtracksandhandleit();

    std::vector<Invocation> infos = fake_runs("info"), plays = fake_runs("play");
    ASSERT_EQ(infos.size(), 2u) << fake_log_text(); // the check, then the track count
    for (const Invocation &inv : infos)
        EXPECT_EQ(inv.argv, (std::vector<std::string>{"chiptoot", "-i", path}));
    ASSERT_EQ(plays.size(), 1u);
    ASSERT_GE(plays[0].argv.size(), 4u);
    EXPECT_EQ(plays[0].argv[3], path);
    EXPECT_EQ(numtracks, 3);
    EXPECT_EQ(filename, path);
    EXPECT_NE(access((test_home() + "/pwned").c_str(), F_OK), 0) << "a shell ran the name";
}

TEST_F(PlayerTest, RelativePathBeginningWithDashReachesThePlayerWhole)
{
    make_file("-rel/x.nsf");
    ASSERT_EQ(chdir(test_home().c_str()), 0);
    start("-rel/x.nsf");
    std::vector<Invocation> plays = fake_runs("play");
    ASSERT_EQ(plays.size(), 1u) << fake_log_text();
    EXPECT_EQ(plays[0].argv[3], "-rel/x.nsf");
    EXPECT_EQ(fake_runs("info").at(0).argv.at(2), "-rel/x.nsf");
}

INSTANTIATE_TEST_SUITE_P(Names, AwkwardPath, ::testing::ValuesIn(awkward_names),
                         [](const auto &p) { return std::string(p.param.first); });

TEST_F(PlayerTest, MissingPathIsRefusedWithoutRunningThePlayer)
{
    testing::internal::CaptureStderr();
    start(test_home() + "/no such.nsf");
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(fake_log_text(), "");
    EXPECT_FALSE(filename.has_value());
    EXPECT_NE(err.find("PLAYPLAYPLAYPLAYPLAY\n"), std::string::npos) << err;
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(error));
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(status_poll_id, 0u);
}

TEST_F(PlayerTest, RejectedPathIsRefusedAfterExactlyOneRun)
{
    fake_script("info", "out Number of tunes: 3\\n\nexit 1\n");
    testing::internal::CaptureStderr();
    start(tune);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(fake_runs("info").size(), 1u);
    EXPECT_EQ(fake_runs("play").size(), 0u);
    EXPECT_FALSE(filename.has_value());
    EXPECT_NE(err.find("PLAYPLAYPLAYPLAYPLAY\n"), std::string::npos) << err;
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(error));
    EXPECT_TRUE(zombie_children().empty());
}

TEST_F(PlayerTest, RejectedFileLeavesTheRunningPlayerPlayingUnpolled)
{
    start(tune);
    const pid_t playing = pid;
    ASSERT_NE(status_poll_id, 0u);
    fake_script("info", "exit 1\n");
    start(make_file("b.nsf"));

    EXPECT_TRUE(process_running(playing));
    EXPECT_EQ(pid, playing);
    EXPECT_EQ(status_poll_id, 0u);
    EXPECT_FALSE(filename.has_value());
    EXPECT_EQ(fake_runs("play").size(), 1u);
}

TEST_F(PlayerTest, PlayWithNoFileOpenChangesNothing)
{
    gotnothing = 7;
    status_poll_id = g_timeout_add(
        100000, [](gpointer) -> gboolean { return TRUE; }, nullptr);
    const guint poll = status_poll_id;
    play();
    EXPECT_EQ(fake_log_text(), "");
    EXPECT_EQ(gotnothing, 7);
    EXPECT_EQ(status_poll_id, poll);
    EXPECT_EQ(pid, 0);
}

// The target of one of our descriptors, e.g. "pipe:[1234]".
std::string fd_target(int fd)
{
    for (const auto &[n, target] : open_fds())
        if (n == fd)
            return target;
    return "";
}

TEST_F(PlayerTest, HundredRestartsLeaveNoZombieAndNoExtraDescriptor)
{
    const int before = count_open_fds();
    start(tune);
    for (int i = 0; i < 100; i++) {
        track = i % 3 + 1;
        play();
    }

    EXPECT_TRUE(zombie_children().empty());
    EXPECT_EQ(children_of(), std::vector<pid_t>{pid});
    // Only the current player's two pipe ends are held.
    EXPECT_EQ(count_open_fds(), before + 2) << testing::PrintToString(open_fds());

    std::vector<Invocation> plays = fake_runs("play");
    ASSERT_EQ(plays.size(), 101u);
    for (const Invocation &inv : plays) {
        ASSERT_EQ(inv.fds.size(), 3u)
            << "player " << inv.pid << " inherited " << testing::PrintToString(inv.fds);
        EXPECT_EQ(inv.fds[0].second.rfind("pipe:", 0), 0u);
        EXPECT_EQ(inv.fds[1].second.rfind("pipe:", 0), 0u);
    }
    for (size_t i = 0; i + 1 < plays.size(); i++)
        EXPECT_FALSE(process_running(plays[i].pid)) << "player " << i << " still runs";
    // The ends held are the other ends of the current player's stdin and stdout.
    EXPECT_EQ(fd_target(writingpipe.get()), plays.back().fds[0].second);
    EXPECT_EQ(fd_target(readingpipe.get()), plays.back().fds[1].second);
}

TEST_F(PlayerTest, ChannelTogglesBeforeAndAfterAStart)
{
    channel4_toggled(nullptr, nullptr);
    EXPECT_EQ(channels[4], 0);
    EXPECT_EQ(fake_log_text(), "") << "a toggle before any start must not run anything";

    start(tune);
    ASSERT_EQ(fake_runs("play").size(), 1u);
    EXPECT_EQ(words(args_line(fake_runs("play")[0]))[3], "-4");

    channel4_toggled(nullptr, nullptr);
    channel2_toggled(nullptr, nullptr);
    EXPECT_EQ(channels[4], 1);
    EXPECT_EQ(channels[2], 0);
    EXPECT_TRUE(wait_until([] { return fake_runs("play")[0].stdin_bytes.size() >= 2; }));
    run_main_loop_for(300); // anything sent twice would have arrived by now
    EXPECT_EQ(fake_runs("play")[0].stdin_bytes, "42");

    track = 2;
    play();
    std::vector<Invocation> plays = fake_runs("play");
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(args_line(plays[1]), "-t 002 " + tune + " -2 -s 1.000000");
}

TEST_F(PlayerTest, ToggleAfterThePlayerEndedIsHarmless)
{
    install_signal_handlers(); // the front end's SIGPIPE disposition
    fake_script("play", "header\nexit 0\n");
    start(tune);
    ASSERT_TRUE(wait_until([] { return process_state(pid) == 'Z'; }));
    channel3_toggled(nullptr, nullptr);
    channel3_toggled(nullptr, nullptr);
    channel3_toggled(nullptr, nullptr);
    EXPECT_EQ(channels[3], 0);
}

TEST_F(PlayerTest, KillchiptootsKillsStubbornPlayersAndTheirChildren)
{
    fake_script("play", "ignore TERM\nignore HUP\ngrandchild\nheader\nstatus 100\n");
    start(tune);
    ASSERT_TRUE(wait_until([] {
        auto plays = fake_runs("play");
        return !plays.empty() && !plays[0].grandchildren.empty();
    }));
    const pid_t grandchild = fake_runs("play")[0].grandchildren[0];
    const pid_t player = pid;

    killchiptoots();

    EXPECT_EQ(pid_reaped, 1);
    EXPECT_EQ(process_state(player), 0) << "the player was not reaped";
    EXPECT_TRUE(wait_until([&] { return !process_running(grandchild); }));
    EXPECT_TRUE(children_of().empty());
}

TEST_F(PlayerTest, ReplacedPlayerIsKilledAndReapedBeforeTheNextStarts)
{
    fake_script("play", "ignore TERM\nheader\nstatus 100\n");
    start(tune);
    const pid_t first = pid;
    track = 2;
    play();
    EXPECT_NE(pid, first);
    EXPECT_EQ(process_state(first), 0);
    EXPECT_TRUE(process_running(pid));
}

} // namespace
