#include "chiptoot/control.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "chiptoot/music.h"

namespace {

bool stdin_open = true;
bool paused = false;
bool terminal_changed = false;
struct termios saved_terminal;

void restore_terminal()
{
    if (terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

extern "C" void on_fatal_signal(int sig)
{
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void take_keys(const char *keys, ssize_t n)
{
    for (ssize_t i = 0; i < n; ++i) {
        if (keys[i] >= '1' && keys[i] <= '6')
            music_toggle(keys[i] - '0');
        // The space bar only where a person types: a program sends "p".
        else if (keys[i] == 'p' || (keys[i] == ' ' && terminal_changed))
            paused = !paused;
    }
}

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

void control_take_terminal()
{
    // A player in the background must not touch the terminal: that would stop it (SIGTTOU).
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
        tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return;
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return;
    terminal_changed = true;
    std::atexit(restore_terminal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        // A signal ignored when we started (nohup) stays ignored: the handler would end us.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        signal(sig, on_fatal_signal);
    }
}

Failure control_poll(int timeout_ms, struct pollfd *extra, int n)
{
    n = std::clamp(n, 0, control_most_extra);
    struct pollfd p[2 + control_most_extra] = {{stdin_open ? STDIN_FILENO : -1, POLLIN, 0},
                                               {STDOUT_FILENO, 0, 0}};
    std::copy_n(extra, n, p + 2);
    int ready = poll(p, static_cast<nfds_t>(2 + n), timeout_ms);
    for (int i = 0; i < n; ++i)
        extra[i].revents = ready > 0 ? p[2 + i].revents : 0;
    if (ready <= 0)
        return std::nullopt;
    // Standard output is the front end's pipe: once nobody reads it, there is no one to play for.
    if (p[1].revents & POLLERR)
        return std::string("standard output: its reader has gone");
    if (p[0].revents & POLLNVAL) {
        stdin_open = false;
    } else if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char keys[64];
        ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
        if (got > 0)
            take_keys(keys, got);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            stdin_open = false; // end of input does not end the music
    }
    return std::nullopt;
}

bool control_reading() { return stdin_open; }

Failure control_wait_a_second()
{
    double until = now() + 1.0;
    for (double left; (left = until - now()) > 0;)
        if (auto err = control_poll(static_cast<int>(left * 1000) + 1))
            return err;
    return std::nullopt;
}

bool control_paused() { return paused; }

Failure control_while_paused(const std::function<Failure()> &tick)
{
    constexpr double tick_seconds = 0.25;
    double next = now();
    while (paused) {
        double left = next - now();
        if (left <= 0) {
            if (auto err = tick())
                return err;
            next += tick_seconds;
            // A late tick (the machine was busy) does not earn a burst of them.
            if (next <= now())
                next = now() + tick_seconds;
            continue;
        }
        if (auto err = control_poll(static_cast<int>(left * 1000) + 1))
            return err;
    }
    return std::nullopt;
}
