#include "app/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gdk/gdkx.h>

#include "player/launch.h"
#include "player/proc.h"
#include "player/queries.h"
#include "player/state.h"
#include "ui/dialogs.h"

// The thread that cleans up on an exit signal: the one that installs the handlers, at start-up
// the main thread. Written before the handlers are in place.
static pid_t main_thread;

static struct sigaction exit_action(int sig)
{
    struct sigaction action = {};
    action.sa_sigaction = sig == SIGSEGV ? sfexit : otherexit;
    sigemptyset(&action.sa_mask);
    // A second fault while the handler cleans up ends the process at once. SA_RESTART: a thread
    // that hands the signal on carries on as if it had not come.
    action.sa_flags = SA_SIGINFO | SA_RESTART | (sig == SIGSEGV ? SA_RESETHAND : 0);
    return action;
}

static void install(int sig, const char *complaint)
{
    struct sigaction action = exit_action(sig), before = {};
    // A signal ignored since we began stays ignored: whoever started us (nohup, a shell's
    // background job) asked for that, and a handler would end the program where it should not.
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
        std::fputs(complaint, stderr);
        return;
    }
    if (sigaction(sig, &action, &before) == -1 || before.sa_handler != SIG_DFL)
        std::fputs(complaint, stderr);
}

void install_signal_handlers()
{
    main_thread = gettid();
    install(SIGSEGV, "I'm confused about SIGSEGV.\n");
    install(SIGINT, "I'm confused about SIGINT.\n");
    install(SIGHUP, "I'm confused about SIGHUP.\n");
    // A player that has gone must not take the front end with it when a channel is toggled.
    signal(SIGPIPE, SIG_IGN);
}

void protect_toolkit_descriptors()
{
    if (GdkDisplay *display = gdk_display_get_default()) {
        int fd = ConnectionNumber(GDK_DISPLAY_XDISPLAY(display));
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

void xchiptoot_init(int argc, char **argv)
{
    // Without a display (only the usage text gets this far) there is no dialog to show.
    if (!chiptoot_usable() && gdk_display_get_default()) {
        player_error = create_nochiptoot_error();
        gtk_widget_show(player_error);
    }
    if (argc < 2)
        return;

    filename = std::string(argv[1]);
    oldfilename = filename;
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::puts("syntax: xchiptoot [filename]\n"
                  "If you want more advanced capabilities from the command line\n"
                  "you should use the non-graphical version, \"chiptoot\"");
        std::exit(0);
    }
    play();
}

// Whether standard input is our controlling terminal with another process group in its
// foreground. There `stty` would be stopped (SIGTTOU) and the shell line would wait for ever;
// anywhere else (no terminal, a pipe, /dev/null, our own foreground) it runs, complaint and
// all. Async-signal-safe.
static bool terminal_belongs_to_others()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

void cleanup()
{
    killchiptoots();
    if (!terminal_belongs_to_others())
        run_shell("stty sane; echo");
}

void close_xchiptoot(GtkWidget *, gpointer)
{
    cleanup();
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// A signal sent to the process lands on any thread that does not block it, and the toolkit
// starts threads of its own, some of them short-lived: one that is ending is no place to spawn
// and reap children. Sent there (kill, tgkill, sigqueue, or a terminal's interrupt or hang-up,
// which the kernel tags SI_KERNEL), the signal goes on to the main thread, which also defers it
// while it blocks it. Only SIGSEGV can be a fault (si_code > 0): that one is handled on the
// thread that made it. Async-signal-safe; true when handed on.
static bool handed_to_main_thread(int sig, const siginfo_t *info)
{
    if (gettid() == main_thread || (sig == SIGSEGV && info->si_code > 0))
        return false;
    const int saved_errno = errno;
    // SA_RESETHAND has already put the default action back: without the handler the main
    // thread would dump core instead of cleaning up.
    if (sig == SIGSEGV) {
        const struct sigaction action = exit_action(sig);
        sigaction(sig, &action, nullptr);
    }
    tgkill(getpid(), main_thread, sig);
    errno = saved_errno;
    return true;
}

void sfexit(int sig, siginfo_t *info, void *)
{
    if (handed_to_main_thread(sig, info))
        return;
    static const char line[] = "Segmentation fault.  Send a bug report to " XCHIPTOOT_CONTACT "\n";
    ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    cleanup();
    _exit(1);
}

void otherexit(int sig, siginfo_t *info, void *)
{
    if (handed_to_main_thread(sig, info))
        return;
    cleanup();
    _exit(1);
}
