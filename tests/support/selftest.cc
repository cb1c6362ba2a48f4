// The fake player and the harness, checked on their own so that a front-end test failure
// points at the front end.
#include <csignal>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

Subprocess run_fake(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{fakebin_dir() + "/chiptoot"};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_program(argv);
}

TEST(FakePlayer, DefaultsAnswerLikeAWorkingPlayer)
{
    std::string tune = make_file("a b/it's; -x.nsf");
    Subprocess v = run_fake({"-v"});
    ASSERT_TRUE(wait_exit(v));
    EXPECT_EQ(v.out, "Version 2.3.0\n");
    Subprocess i = run_fake({"-i", tune});
    ASSERT_TRUE(wait_exit(i));
    EXPECT_EQ(i.exit_code(), 0);
    EXPECT_EQ(i.out, "Number of tunes: 3\n");
    Subprocess missing = run_fake({"-i", test_home() + "/nothing.nsf"});
    ASSERT_TRUE(wait_exit(missing));
    EXPECT_EQ(missing.exit_code(), 1);

    std::vector<Invocation> runs = fake_log();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].kind, "info");
    EXPECT_EQ(runs[1].argv.at(2), tune);
    EXPECT_EQ(runs[1].exit_status, 0);
}

TEST(FakePlayer, PlayWritesHeaderThenStatusUntilKilled)
{
    Subprocess p = run_fake({"-t", "002", make_file("x.nsf"), "-s", "1.000000"});
    // Its stdin is /dev/null: it sees the end while it waits after its first status line.
    ASSERT_TRUE(wait_for(p, [&] {
        auto runs = fake_runs("play");
        return p.out.find("\r") != std::string::npos && !runs.empty() && runs[0].stdin_eof;
    }));
    EXPECT_EQ(p.out.rfind("Song name: Fake Song\nArtist: Fake Artist\nCopyright: 2024 Fake\n", 0),
              0u);
    EXPECT_FALSE(p.ended());
    kill(p.pid, SIGKILL);
    wait_exit(p);
    std::vector<Invocation> runs = fake_runs("play");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].pid, p.pid);
    EXPECT_EQ(args_line(runs[0]).substr(0, 6), "-t 002");
    EXPECT_FALSE(runs[0].exit_status.has_value());
    // Our own spawner gives it stdin, stdout and stderr only.
    ASSERT_EQ(runs[0].fds.size(), 3u) << fake_log_text();
}

TEST(FakePlayer, ScriptsPerTrackWithEscapesAndExitStatus)
{
    fake_script("play", "out generic\\n\nexit 3\n");
    fake_script("play-002", "out Song  name:\\tX\\r\\x01\nsleep 50\nexit 4\n");
    Subprocess one = run_fake({"-t", "001", "f"});
    Subprocess two = run_fake({"-t", "002", "f"});
    ASSERT_TRUE(wait_exit(one));
    ASSERT_TRUE(wait_exit(two));
    EXPECT_EQ(one.out, "generic\n");
    EXPECT_EQ(one.exit_code(), 3);
    EXPECT_EQ(two.out, std::string("Song  name:\tX\r\x01"));
    EXPECT_EQ(two.exit_code(), 4);
}

TEST(FakePlayer, IgnoresSigtermAndForksAGrandchild)
{
    fake_script("play", "ignore TERM\ngrandchild\nforever\n");
    Subprocess p = run_fake({"-t", "001", "f"});
    ASSERT_TRUE(wait_for(p, [] {
        auto runs = fake_runs("play");
        return !runs.empty() && !runs[0].grandchildren.empty();
    }));
    pid_t g = fake_runs("play")[0].grandchildren[0];
    EXPECT_TRUE(process_running(g));
    kill(p.pid, SIGTERM);
    p.pump(200);
    EXPECT_FALSE(p.ended());
    kill(g, SIGKILL);
    kill(p.pid, SIGKILL);
    EXPECT_TRUE(wait_exit(p));
}

TEST(Harness, CountsChildrenZombiesAndDescriptors)
{
    int before = count_open_fds();
    Subprocess p = run_fake({"-t", "001", "f"});
    EXPECT_EQ(count_open_fds(), before + 2); // its stdout and stderr pipes
    ASSERT_EQ(children_of(), std::vector<pid_t>{p.pid});
    kill(p.pid, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return zombie_children().size() == 1; }));
    wait_exit(p);
    EXPECT_TRUE(children_of().empty());
}

TEST(Harness, WaitUntilRunsTheMainLoop)
{
    bool fired = false;
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            *static_cast<bool *>(data) = true;
            return FALSE;
        },
        &fired);
    EXPECT_TRUE(wait_until([&] { return fired; }, 2000));
    EXPECT_FALSE(wait_until([] { return false; }, 50));
}

TEST(Harness, RealClickAndWindowManagerClose)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *button = gtk_button_new_with_label("x");
    gtk_container_add(GTK_CONTAINER(window), button);
    static int released, deleted;
    released = deleted = 0;
    g_signal_connect(button, "released", G_CALLBACK(+[](GtkWidget *) { ++released; }), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *) -> gboolean {
                         ++deleted;
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    ASSERT_TRUE(wait_until([&] { return GTK_WIDGET_MAPPED(button) != 0; }));
    ASSERT_TRUE(click(button));
    EXPECT_TRUE(wait_until([] { return released == 1; }));
    EXPECT_EQ(x_windows_of(getpid()).size(), 1u);
    send_wm_delete(window);
    EXPECT_TRUE(wait_until([] { return deleted == 1; }));
    gtk_widget_destroy(window);
}

} // namespace

namespace {

TEST(FakePlayer, RecordsInheritedSignalDispositions)
{
    SpawnOptions opt;
    opt.ignored_signals = {SIGPIPE};
    Subprocess p = start_program({fakebin_dir() + "/chiptoot", "-v"}, opt);
    ASSERT_TRUE(wait_exit(p));
    Subprocess q = run_fake({"-v"});
    ASSERT_TRUE(wait_exit(q));
    std::vector<Invocation> runs = fake_log();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].ignored, "0000000000001000"); // bit 12: SIGPIPE (13)
    EXPECT_EQ(runs[1].ignored, "0000000000000000");
    EXPECT_EQ(runs[1].blocked, "0000000000000000");
}

} // namespace
