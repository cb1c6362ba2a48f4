// The built program from outside: start-up, the command line, the ways to end and their exit
// statuses. The fake player's log (shared through the environment) shows what it ran. Last, the
// exit handlers in a child of this test, where a signal can be aimed at a thread of our own.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/shell.h"
#include "common/fd.h"
#include "tests/support/harness.h"

namespace {

const char usage[] = "syntax: xchiptoot [filename]\n"
                     "If you want more advanced capabilities from the command line\n"
                     "you should use the non-graphical version, \"chiptoot\"\n";

// A fixed number format, so that the speed argument is 1.000000 whatever the user's locale.
const std::vector<std::string> c_locale = {"LC_ALL=C"};

std::vector<std::string> kinds()
{
    std::vector<std::string> k;
    for (const Invocation &inv : fake_log())
        k.push_back(inv.kind);
    return k;
}

bool window_up(const Subprocess &p) { return !x_windows_of(p.pid).empty(); }

struct HelpCase {
    const char *name;
    const char *option;
    bool player_installed;
};

const HelpCase help_cases[] = {
    {.name = "ShortOption", .option = "-h", .player_installed = true},
    {.name = "LongOption", .option = "--help", .player_installed = true},
    {.name = "LongOptionWithoutPlayer", .option = "--help", .player_installed = false},
};

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, PrintsUsageAfterTheChecksAndExitsZero)
{
    const HelpCase &c = GetParam();
    SpawnOptions opt;
    if (!c.player_installed)
        opt.env.push_back("PATH=" + system_path());
    Subprocess p = start_xchiptoot({c.option, "ignored.nsf"}, opt);
    ASSERT_TRUE(wait_exit(p, 15000)) << p.err;
    EXPECT_EQ(p.exit_code(), 0) << p.err;
    EXPECT_EQ(p.out, usage);
    if (c.player_installed)
        EXPECT_EQ(kinds(), (std::vector<std::string>{"presence", "version"}));
    else
        EXPECT_EQ(fake_log_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Options, Help, ::testing::ValuesIn(help_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Program, CommandLineFilePlaysBeforeTheWindowAndClosingEndsWithZero)
{
    const std::string tune = make_file("tunes/a tune.nsf");
    SpawnOptions opt;
    opt.env = c_locale;
    Subprocess p = start_xchiptoot({tune}, opt);
    ASSERT_TRUE(wait_for(
        p,
        [&] {
            std::vector<Invocation> infos = fake_runs("info");
            return window_up(p) && infos.size() >= 2 && infos[1].exit_status;
        },
        15000))
        << p.err << fake_log_text();

    // The checks, the file check, the player, then the track count once the window is up.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"presence", "version", "info", "play", "info"}));
    const Invocation player = fake_runs("play").at(0);
    EXPECT_EQ(player.argv,
              (std::vector<std::string>{"chiptoot", "-t", "001", tune, "-s", "1.000000"}));
    // Its two pipe ends and stderr: not the X connection, not the front end's other files.
    ASSERT_EQ(player.fds.size(), 3u) << testing::PrintToString(player.fds);
    EXPECT_EQ(player.fds[0].second.rfind("pipe:", 0), 0u);
    EXPECT_EQ(player.fds[1].second.rfind("pipe:", 0), 0u);
    EXPECT_TRUE(process_running(player.pid));
    EXPECT_EQ(p.err.find("I'm confused"), std::string::npos) << p.err;
    // Every run, the shell's included, starts with default signal handling (the front end
    // itself ignores SIGPIPE) and its own descriptors only.
    const std::string none = "0000000000000000";
    for (const Invocation &inv : fake_log()) {
        EXPECT_EQ(inv.ignored, none) << inv.kind;
        EXPECT_EQ(inv.blocked, none) << inv.kind;
        EXPECT_LE(inv.fds.size(), 3u) << inv.kind << testing::PrintToString(inv.fds);
    }

    std::vector<unsigned long> windows = x_windows_of(p.pid);
    ASSERT_EQ(windows.size(), 1u);
    send_wm_delete(windows[0]);
    ASSERT_TRUE(wait_exit(p, 10000));
    EXPECT_EQ(p.exit_code(), 0) << p.err;
    EXPECT_FALSE(process_running(player.pid)) << "the player outlived the front end";
    // The terminal line ("stty sane; echo") runs on any standard input: on /dev/null stty
    // complains and the empty line comes all the same.
    EXPECT_EQ(p.out, "\n");
    EXPECT_NE(p.err.find("stty"), std::string::npos) << p.err;
}

TEST(Program, NonexistentFileArgumentPlaysNothing)
{
    Subprocess p = start_xchiptoot({test_home() + "/no such.nsf"});
    // The file error dialog and the main window.
    ASSERT_TRUE(wait_for(
        p, [&] { return x_windows_of(p.pid).size() >= 2; }, 15000))
        << p.err;
    EXPECT_NE(p.err.find("PLAYPLAYPLAYPLAYPLAY\n"), std::string::npos) << p.err;
    EXPECT_EQ(kinds(), (std::vector<std::string>{"presence", "version"}));
    EXPECT_FALSE(p.ended());
}

// A thread of process pid other than its main one that does not block sig; 0 when none does.
pid_t thread_taking(pid_t pid, int sig)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    pid_t found = 0;
    while (dirent *e = readdir(d)) {
        const pid_t tid = std::atoi(e->d_name);
        if (tid <= 0 || tid == pid)
            continue;
        std::ifstream status(dir + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
                if (!(blocked >> (sig - 1) & 1))
                    found = tid;
                break;
            }
        }
        if (found)
            break;
    }
    closedir(d);
    return found;
}

struct ExitSignalCase {
    const char *name;
    int sig;
    const char *play_script; // null: no file is given; empty: the fake's default
    // Aimed (tgkill) at a toolkit thread instead of sent to the process.
    bool to_another_thread = false;
};

const ExitSignalCase exit_signal_cases[] = {
    {.name = "InterruptWhilePlaying", .sig = SIGINT, .play_script = ""},
    // The main loop is blocked then.
    {.name = "InterruptWhileTheHeaderIsAwaited", .sig = SIGINT, .play_script = "forever\n"},
    {.name = "InterruptWithNothingPlaying", .sig = SIGINT, .play_script = nullptr},
    {.name = "HangupWhilePlaying", .sig = SIGHUP, .play_script = ""},
    {.name = "SegmentationFaultWhilePlaying", .sig = SIGSEGV, .play_script = ""},
    {.name = "InterruptOnAToolkitThread",
     .sig = SIGINT,
     .play_script = "",
     .to_another_thread = true},
    {.name = "HangupOnAToolkitThread", .sig = SIGHUP, .play_script = "", .to_another_thread = true},
    {.name = "SegmentationFaultOnAToolkitThread",
     .sig = SIGSEGV,
     .play_script = "",
     .to_another_thread = true},
};

class ExitSignal : public ::testing::TestWithParam<ExitSignalCase> {};

TEST_P(ExitSignal, KillsThePlayerAndExitsOne)
{
    const ExitSignalCase &c = GetParam();
    std::vector<std::string> args;
    if (c.play_script) {
        if (*c.play_script)
            fake_script("play", c.play_script);
        args.push_back(make_file("a.nsf"));
    }
    SpawnOptions opt;
    if (c.to_another_thread) {
        // The toolkit loads the font configuration on a thread of its own, which a
        // configuration on a pipe that nobody writes to holds for as long as the front end
        // lives (the main thread waits for it at its first text).
        const std::string fonts = test_home() + "/" + c.name + ".conf";
        ASSERT_EQ(mkfifo(fonts.c_str(), 0600), 0) << std::strerror(errno);
        opt.env.push_back("FONTCONFIG_FILE=" + fonts);
    }
    Subprocess p = start_xchiptoot(args, opt);
    const auto ready = [&] { return c.play_script ? !fake_runs("play").empty() : window_up(p); };
    if (c.to_another_thread) {
        pid_t thread = 0;
        ASSERT_TRUE(wait_for(
            p, [&] { return ready() && (thread = thread_taking(p.pid, c.sig)) != 0; }, 15000))
            << "no thread but the main one takes the signal\n"
            << p.err << fake_log_text();
        ASSERT_EQ(tgkill(p.pid, thread, c.sig), 0) << std::strerror(errno);
    } else {
        ASSERT_TRUE(signal_when(p, c.sig, ready, 15000)) << p.err << fake_log_text();
    }
    ASSERT_TRUE(wait_exit(p, 10000));
    EXPECT_EQ(p.exit_code(), 1) << p.err;
    // The terminal line ("stty sane; echo") runs on /dev/null too: its empty line is there.
    EXPECT_EQ(p.out, "\n");
    for (const Invocation &inv : fake_runs("play"))
        EXPECT_FALSE(process_running(inv.pid)) << "the player outlived the front end";
    const std::string report = "Segmentation fault.  Send a bug report to ";
    size_t at = p.err.find(report);
    if (c.sig == SIGSEGV) {
        ASSERT_NE(at, std::string::npos) << p.err;
        size_t end = p.err.find('\n', at);
        EXPECT_NE(end, std::string::npos);
        EXPECT_GT(end, at + report.size()) << "no contact address";
    } else {
        EXPECT_EQ(at, std::string::npos) << p.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, ::testing::ValuesIn(exit_signal_cases),
                         [](const auto &p) { return std::string(p.param.name); });

// Ignored when the front end starts (nohup, a script's background job), a signal is reported
// once and stays ignored; the others keep their handlers.
TEST(Program, SignalsIgnoredAtStartAreReportedAndStayIgnored)
{
    struct Case {
        int sig;
        const char *complaint;
    };
    const Case cases[] = {{SIGHUP, "I'm confused about SIGHUP.\n"},
                          {SIGINT, "I'm confused about SIGINT.\n"}};
    const char *const all[] = {"I'm confused about SIGSEGV.\n", "I'm confused about SIGINT.\n",
                               "I'm confused about SIGHUP.\n"};
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        SpawnOptions opt;
        opt.ignored_signals = {c.sig};
        Subprocess p = start_xchiptoot({}, opt);
        ASSERT_TRUE(signal_when(
            p, c.sig, [&] { return window_up(p); }, 15000))
            << p.err;
        // Pending before the close request is sent: had it a handler, the status would be 1.
        for (unsigned long window : x_windows_of(p.pid))
            send_wm_delete(window);
        ASSERT_TRUE(wait_exit(p, 10000)) << p.err;
        EXPECT_EQ(p.exit_code(), 0) << "ended by the ignored signal\n" << p.err;
        for (const char *line : all) {
            const size_t at = p.err.find(line);
            if (line == std::string(c.complaint)) {
                EXPECT_NE(at, std::string::npos) << p.err;
                EXPECT_EQ(at, p.err.rfind(line)) << p.err;
            } else {
                EXPECT_EQ(at, std::string::npos) << p.err;
            }
        }
        // The signals that were not ignored keep their handler: SIGHUP still ends it with 1.
        if (c.sig == SIGINT) {
            Subprocess q = start_xchiptoot({}, opt);
            ASSERT_TRUE(signal_when(
                q, SIGHUP, [&] { return window_up(q); }, 15000))
                << q.err;
            ASSERT_TRUE(wait_exit(q, 10000)) << q.err;
            EXPECT_EQ(q.exit_code(), 1) << q.err;
        }
    }
}

// The handlers in a child of this test, with one more thread. The thread gives itself the
// signal as the kernel would tag it (si_code); the main thread blocks it meanwhile, so that a
// signal handed on waits there, seen, and then ends the child when let through.
struct ThreadSignalCase {
    const char *name;
    int sig;
    int code;
    bool handed_on; // to the main thread, rather than handled on the thread it came to
};

const ThreadSignalCase thread_signal_cases[] = {
    {.name = "InterruptSent", .sig = SIGINT, .code = SI_USER, .handed_on = true},
    // A terminal's interrupt and hang-up come from the kernel.
    {.name = "InterruptOfTheTerminal", .sig = SIGINT, .code = SI_KERNEL, .handed_on = true},
    {.name = "HangupAimedAtTheThread", .sig = SIGHUP, .code = SI_TKILL, .handed_on = true},
    {.name = "HangupOfTheTerminal", .sig = SIGHUP, .code = SI_KERNEL, .handed_on = true},
    {.name = "SegmentationFaultSent", .sig = SIGSEGV, .code = SI_USER, .handed_on = true},
    {.name = "SegmentationFaultQueued", .sig = SIGSEGV, .code = SI_QUEUE, .handed_on = true},
    {.name = "FaultOfTheThread", .sig = SIGSEGV, .code = SEGV_MAPERR, .handed_on = false},
    // x86's general protection fault (a non-canonical address) has no finer code.
    {.name = "ProtectionFaultOfTheThread", .sig = SIGSEGV, .code = SI_KERNEL, .handed_on = false},
};

const char handed_on_line[] = "waiting on the main thread\n";

[[noreturn]] void run_handlers_child(const ThreadSignalCase &c, int out)
{
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    install_signal_handlers();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, c.sig);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    std::thread([&] {
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        // Only a thread may tag a signal to itself with a code of the kernel's.
        siginfo_t info = {};
        info.si_signo = c.sig;
        info.si_code = c.code;
        info.si_pid = getpid();
        info.si_uid = getuid();
        syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), c.sig, &info);
        for (;;)
            pause();
    }).detach();
    const struct timespec tick = {0, 1000000};
    for (int waited_ms = 0; waited_ms < 10000; waited_ms++) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, c.sig)) {
            retry_eintr(
                [&] { return write(STDERR_FILENO, handed_on_line, sizeof handed_on_line - 1); });
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            _exit(2); // the handler did not end the process
        }
        nanosleep(&tick, nullptr);
    }
    _exit(3); // neither handled on the thread nor handed on
}

class ThreadSignal : public ::testing::TestWithParam<ThreadSignalCase> {};

TEST_P(ThreadSignal, IsHandledOnTheMainThreadUnlessAFaultOfItsOwn)
{
    const ThreadSignalCase &c = GetParam();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Fd from_child(fds[0]), to_parent(fds[1]);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        run_handlers_child(c, to_parent.get());
    to_parent.reset();
    std::string out;
    char buf[512];
    for (ssize_t n; (n = retry_eintr([&] { return read(from_child.get(), buf, sizeof buf); })) > 0;)
        out.append(buf, n);
    int status;
    ASSERT_EQ(retry_eintr([&] { return waitpid(child, &status, 0); }), child);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_EQ(out.find(handed_on_line) != std::string::npos, c.handed_on) << out;
    EXPECT_EQ(out.find("Segmentation fault.  Send a bug report to ") != std::string::npos,
              c.sig == SIGSEGV)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, ThreadSignal, ::testing::ValuesIn(thread_signal_cases),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
