// The header read, the status poll and the status bar, and the silence watchdog.
#include <optional>

#include "player/reader.h"
#include "tests/frontend/frontend.h"

namespace {

const std::string status_prefix = "Playing track 1 of 0: ";

// The status fields pushed so far, in order, without the "No file open" of the start.
std::vector<std::string> pushed_fields()
{
    std::vector<std::string> fields;
    for (const auto &[context, text] : pushed) {
        size_t at = text.find(status_prefix);
        if (at != std::string::npos)
            fields.push_back(text.substr(at + status_prefix.size()));
    }
    return fields;
}

class ReaderTest : public PlayerTest {
  protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        show_main_window();
    }
};

struct StatusCase {
    const char *name;
    std::string bytes;
    std::vector<std::string> shown;
};

const std::string hundred(100, 'h');
const std::string long_first_field(75, 'a');

const StatusCase status_cases[] = {
    {"OneCharacterThirdFieldNotShown", "a,b,c,d\r", {}},
    {"FourCharactersNotShown", "a,b,abcd\r", {}},
    {"FiveCharactersShown", "a,b,abcde\r", {"abcde"}},
    {"LeadingBlankKept", "a,b, 123456789,d\r", {" 123456789"}},
    {"HundredCharactersCutTo80", "a,b," + hundred + "\r", {hundred.substr(0, 80)}},
    {"FieldsAfterTheThirdDropped", "a,b,third,fourth,fifth\r", {"third"}},
    {"NewlineBelongsToTheField", "a,b,two\nlines\r", {"two\nlines"}},
    {"RepeatedFieldPushedOnce", "a,b,again\ra,b,again\ra,b,again\r", {"again"}},
    {"CarriageReturnRestartsTheFieldCount", "a,b,c,d,e,f,g\rh,i,fresh,j\r", {"fresh"}},
    // The third field begins at byte 78, so the 80-byte reads split it.
    {"LineSplitAcrossReads",
     long_first_field + ",b,split over two reads\r",
     {"split over two reads"}},
};

class StatusField : public ReaderTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusField, ShownByTheRules)
{
    fake_script("play",
                "header\n" + out_command(GetParam().bytes + "0,0,sentinel,0\r") + "forever\n");
    start(tune);
    ASSERT_TRUE(wait_until([] {
        std::vector<std::string> f = pushed_fields();
        return !f.empty() && f.back() == "sentinel";
    })) << testing::PrintToString(pushed);

    std::vector<std::string> expected = GetParam().shown;
    expected.push_back("sentinel");
    EXPECT_EQ(pushed_fields(), expected);
    EXPECT_EQ(status_text(), status_bar_text("sentinel"));
    for (const auto &[context, text] : pushed)
        EXPECT_EQ(context, 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(Lines, StatusField, ::testing::ValuesIn(status_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(ReaderTest, LineSplitAcrossTicksIsAssembledWhole)
{
    fake_script("play", "header\nout 0,1,across \nsleep 700\nout ticks,2\\r\nforever\n");
    start(tune);
    ASSERT_TRUE(wait_until([] { return !pushed_fields().empty(); }));
    EXPECT_EQ(pushed_fields(), std::vector<std::string>{"across ticks"});
}

TEST_F(ReaderTest, StatusTextIsCutTo798Characters)
{
    const std::string title(900, 't');
    fake_script("play", "out Song name: " + title +
                            "\\nArtist: A\\nCopyright: C\\n\nout 0,0,status,0\\r\nforever\n");
    start(tune);
    ASSERT_TRUE(wait_until([] { return !pushed.empty(); }));
    const std::string full = status_bar_text("status", 1, 0, title, "A", "C");
    EXPECT_EQ(status_text(), full.substr(0, 798));
}

TEST_F(ReaderTest, BinaryGarbageAndFloodsLeaveValidTextAndAWorkingLoop)
{
    fake_script("play",
                "header\ngarbage 20000\nflood 2000000\nout \\r0,0,sentinel,0\\r\nforever\n");
    start(tune);
    ASSERT_TRUE(wait_until([] { return status_text() == status_bar_text("sentinel"); }, 20000))
        << status_text();
    for (const auto &[context, text] : pushed)
        EXPECT_TRUE(g_utf8_validate(text.c_str(), -1, nullptr)) << testing::PrintToString(text);
}

TEST_F(PlayerTest, StatusWithoutAStatusBarIsOnlyRemembered)
{
    dostatusbar("remembered field");
    show_main_window();
    dostatusbar("remembered field");
    EXPECT_TRUE(pushed.empty()) << "a repeat of the remembered field was pushed";
    dostatusbar("a new field");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].second, status_bar_text("a new field", 1, 0, "", "", ""));
}

struct HeaderCase {
    const char *name;
    std::string output;
    const char *then; // what the player does after its output
    std::string song, by, holder;
};

const char *const stays = "forever\n";
const char *const ends = "exit 0\n";
const char *const closes = "close-stdout\nforever\n";

const HeaderCase header_cases[] = {
    {"BannerLinesSkipped",
     "chiptoot banner\nloading\nSong name: Title\nArtist: Someone\n"
     "Copyright: 1990 Co\n",
     stays, "Title", "Someone", "1990 Co"},
    {"ThreeBlanksAfterSongName", "Song name:   Three\nArtist: A\nCopyright: C\n", stays, "Three",
     "A", "C"},
    {"AnyRunOfWhiteSpace", "Song\t name:\tX Y\nArtist:B\nCopyright: \t C\n", stays, "X Y", "B",
     "C"},
    {"NoBlankBeforeName", "Songname:Z\nArtist: A\nCopyright: C\n", stays, "Z", "A", "C"},
    {"ArtistLineOfAnotherForm", "Song name: T\nComposer: Q\nCopyright: C\n", stays, "T", "", "C"},
    {"TitleMustStartTheLine", " Song name: T\nArtist: A\nCopyright: C\n", ends, "", "", ""},
    {"OutputEndsAfterTwoLines", "Song name: T\nArtist: A\n", ends, "T", "A", ""},
    {"OutputEndsAfterBanner", "just a banner\n", ends, "", "", ""},
    {"NoOutputAtAll", "", ends, "", "", ""},
    {"OutputClosedAfterTheTitle", "Song name: T\n", closes, "T", "", ""},
    {"OutputClosedBeforeAnything", "", closes, "", "", ""},
};

class HeaderRead : public PlayerTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderRead, FindsTheFields)
{
    const HeaderCase &c = GetParam();
    // Far beyond the test's own time-out: only the end of the output may stop the read.
    header_timeout_ms = 1000000;
    fake_script("play", (c.output.empty() ? "" : out_command(c.output)) + c.then);
    start(tune);
    EXPECT_EQ(songname.value_or(""), c.song);
    EXPECT_EQ(artist.value_or(""), c.by);
    EXPECT_EQ(copyright.value_or(""), c.holder);
}

INSTANTIATE_TEST_SUITE_P(Outputs, HeaderRead, ::testing::ValuesIn(header_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(ReaderTest, PlayerThatNeverWritesAHeaderDoesNotBlockForEver)
{
    header_timeout_ms = 500;
    fake_script("play", "wait-stdin\nheader\nout 0,1,late status,x\\r\nforever\n");
    start(tune); // returns only if the header read gives up
    EXPECT_EQ(songname.value_or(""), "");
    EXPECT_EQ(artist.value_or(""), "");
    EXPECT_EQ(copyright.value_or(""), "");

    // The program goes on working: its status still reaches the status bar.
    channel_command(1);
    EXPECT_TRUE(wait_until([] { return !pushed_fields().empty(); }))
        << testing::PrintToString(pushed);
    EXPECT_EQ(pushed_fields(), std::vector<std::string>{"late status"});
}

bool audio_error_shown() { return audio_error && GTK_WIDGET_VISIBLE(audio_error); }

TEST_F(ReaderTest, SilenceWatchdogShowsOnceAndStaysHiddenWhileSilent)
{
    fake_script("play", "header\nforever\n");
    start(tune);
    ASSERT_TRUE(wait_until(audio_error_shown, 15000));
    EXPECT_EQ(gotnothing, 21) << "shown on the tick that found 20";

    static int shows;
    shows = 0;
    g_signal_connect(audio_error, "show", G_CALLBACK(+[](GtkWidget *) { ++shows; }), nullptr);
    gtk_widget_hide(audio_error); // the user closes it; the silence goes on
    run_main_loop_for(1500);
    EXPECT_EQ(shows, 0);
    EXPECT_FALSE(audio_error_shown());
    EXPECT_GT(gotnothing, 21);
}

TEST_F(ReaderTest, SilenceWatchdogHidesTheDialogWhenOutputResumes)
{
    fake_script("play", "header\nwait-stdin\nout 0,1,resumed line,x\\r\nforever\n");
    start(tune);
    ASSERT_TRUE(wait_until(audio_error_shown, 15000));
    channel_command(6); // lets the fake go on
    EXPECT_TRUE(wait_until([] { return !audio_error_shown(); }));
    EXPECT_EQ(pushed_fields(), std::vector<std::string>{"resumed line"});
}

} // namespace
