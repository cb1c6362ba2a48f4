// The short player runs: the installation check and the track count.
#include <cstdlib>
#include <optional>
#include <sys/wait.h>

#include "player/queries.h"
#include "tests/frontend/frontend.h"

namespace {

struct NumberCase {
    const char *output;
    std::optional<int> count;
};

const NumberCase number_cases[] = {
    {"Number of tunes: 12\n", 12},
    {"Number: 12", 12},
    {"Title: x\nNumber of tunes: 3\nTrack: 9\n", 3},
    {"Number of songs:\nNumber of tunes: 7\n", 7}, // a blank first part lets the next supply it
    {"Number of tunes: 5: of 9\n", 5},
    {"Number of tunes:\t\t 42 (first: 1)\n", 42},
    {"Number of tunes: -3\n", -3},
    {"Number of tunes: +8\n", 8},
    {"Number of tunes: 0\n", 0},
    {"number of tunes: 4\n", std::nullopt}, // letter case as written
    {"Number 9\n", std::nullopt},           // no colon: the whole line, which is no number
    {"Tracks: 3\n", std::nullopt},
    {"Number of tunes: x12\n", std::nullopt},
    {"", std::nullopt},
};

TEST(NumberOfTracks, ParsedFromTheNumberLines)
{
    for (const NumberCase &c : number_cases) {
        int count = -99;
        bool found = parse_number_of_tracks(c.output, &count);
        EXPECT_EQ(found, c.count.has_value()) << testing::PrintToString(c.output);
        if (c.count) {
            EXPECT_EQ(count, *c.count) << testing::PrintToString(c.output);
        }
    }
}

struct TrackCountCase {
    const char *name;
    std::string info_script; // empty: the player is not installed
    bool file_open;
    int count_after; // numtracks was 5 before
    size_t info_runs;
};

const TrackCountCase track_count_cases[] = {
    {"CountFromThePlayer", "out Number of tunes: 12\\n\nexit 0\n", true, 12, 1},
    {"OutputWithoutACountKeepsTheOldOne", "out Tracks: 12\\n\nexit 0\n", true, 5, 1},
    {"PlayerThatCannotRunKeepsTheOldOne", "", true, 5, 0},
    {"NoFileOpenRunsNothing", "out Number of tunes: 12\\n\nexit 0\n", false, 5, 0},
};

class TrackCount : public PlayerTest, public ::testing::WithParamInterface<TrackCountCase> {};

TEST_P(TrackCount, SetsNumtracksThenTheSelectorRange)
{
    const TrackCountCase &c = GetParam();
    show_main_window();
    numtracks = 5;
    if (c.file_open)
        filename = tune;
    if (c.info_script.empty())
        setenv("PATH", system_path().c_str(), 1);
    else
        fake_script("info", c.info_script);

    getnumtracksandhandleit();

    EXPECT_EQ(numtracks, c.count_after);
    EXPECT_EQ(fake_runs("info").size(), c.info_runs);
    GtkAdjustment *range = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spinbutton3));
    EXPECT_EQ(range->upper, c.count_after) << "the selector was not given the range";
    EXPECT_TRUE(gtk_spin_button_get_wrap(GTK_SPIN_BUTTON(spinbutton3)));
    EXPECT_TRUE(children_of().empty()) << "a query left a child behind";
}

INSTANTIATE_TEST_SUITE_P(Runs, TrackCount, ::testing::ValuesIn(track_count_cases),
                         [](const auto &p) { return std::string(p.param.name); });

struct VersionCase {
    const char *output;
    int usable;
};

const VersionCase version_cases[] = {
    {"Version 2.2-x\n", 1},
    {"Version 2.3\n", 1},
    {"Version 3.0\n", 1},
    {"chiptoot NSF player\nVERSION 2.2-beta3\n", 1}, // any letter case; other lines skipped
    {"Version 2.1\n", 0},
    {"Version 1.9\n", 0},
    {"Version 2.10\n", 0}, // compared as text
    {"Version 10.0\n", 0},
    {"Version 2.1-9\n", 0},
    {"chiptoot 2.3\n", 0}, // no Version line
    {"", 0},
};

TEST(InstallationCheck, VersionTable)
{
    for (const VersionCase &c : version_cases) {
        fake_reset();
        fake_script("version", out_command(c.output));
        EXPECT_EQ(chiptoot_usable(), c.usable) << testing::PrintToString(c.output);
        std::vector<Invocation> runs = fake_log();
        ASSERT_EQ(runs.size(), 2u) << fake_log_text();
        EXPECT_EQ(runs[0].kind, "presence");
        EXPECT_EQ(runs[1].kind, "version");
    }
    EXPECT_TRUE(children_of().empty());
}

TEST(InstallationCheck, MissingPlayerUnderTheSystemShell)
{
    setenv("PATH", system_path().c_str(), 1);
    EXPECT_EQ(chiptoot_usable(), 0);
    EXPECT_EQ(fake_log_text(), "");
    EXPECT_TRUE(children_of().empty());
}

TEST(InstallationCheck, ShellReportsOfAMissingCommand)
{
    const struct {
        const char *output;
        int status;
        int missing;
    } cases[] = {
        {"sh: 1: chiptoot: not found\n", W_EXITCODE(127, 0), 1},
        {"bash: line 1: chiptoot: command not found\n", W_EXITCODE(127, 0), 1},
        {"usage: chiptoot [options] file\n", W_EXITCODE(1, 0), 0},
        {"", W_EXITCODE(0, 0), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(output_says_missing(c.output, c.status), c.missing) << c.output;
}

} // namespace
