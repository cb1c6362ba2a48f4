// Steady state: the front end's CPU share and resident memory while a tune plays, beside a
// minimal GTK+ 2 program that sits idle for the same time.
//
//   frontend_steady SECONDS FILE XCHIPTOOT MINIMAL
//
// The player must be on PATH and ALSA's default device routed to a sink that takes sound in
// real time (bench/frontend/run sets that up). Prints rows of the benchmark table.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/frontend/measure.h"
#include "bench/frontend/xwatch.h"
#include "player/proc.h"

namespace {

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "frontend_steady: %s\n", why.c_str());
    std::exit(1);
}

pid_t start(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = start_quietly(argv.data());
    if (child == -1)
        fail("fork failed");
    return child;
}

void stop(pid_t p)
{
    kill(p, SIGINT);
    int status;
    retry_eintr([&] { return waitpid(p, &status, 0); });
}

// The player the front end runs now; 0 when none comes within five seconds.
pid_t player_of(pid_t frontend)
{
    for (int tries = 0; tries < 50; tries++) {
        for (pid_t p : children_of(frontend))
            if (command_name(p) == "chiptoot")
                return p;
        usleep(100000);
    }
    return 0;
}

void nap_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&t, &t) == -1) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || !xwatch_open()) {
        std::fputs("usage (on an X display): frontend_steady SECONDS FILE XCHIPTOOT MINIMAL\n",
                   stderr);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    xwatch_drain();
    const pid_t frontend = start({argv[3], argv[2]});
    if (xwatch_wait(frontend, "xchiptoot", 10000) < 0)
        fail("the front end's window did not come up");
    const pid_t minimal = start({argv[4]});
    if (xwatch_wait(minimal, "minimal", 10000) < 0)
        fail("the minimal program's window did not come up");
    const pid_t player = player_of(frontend);
    if (!player)
        fail("the front end runs no player");
    if (!process_named("frontend_pacer"))
        fail("the player plays into no paced sink: is ALSA's default routed to frontend_pacer?");
    nap_ms(3000); // past the first status lines and the track-count query

    struct Sample {
        long long t, fe_cpu, ref_cpu, player_cpu;
        long fe_switches;
    };
    auto sample = [&] {
        return Sample{now_ns(), cpu_ns(frontend), cpu_ns(minimal), cpu_ns(player),
                      status_value(frontend, "voluntary_ctxt_switches") +
                          status_value(frontend, "nonvoluntary_ctxt_switches")};
    };
    const Sample a = sample();
    long fe_rss = 0, ref_rss = 0;
    for (int s = 0; s < seconds; s++) {
        nap_ms(1000);
        fe_rss = std::max(fe_rss, status_value(frontend, "VmRSS"));
        ref_rss = std::max(ref_rss, status_value(minimal, "VmRSS"));
    }
    const Sample b = sample();
    if (b.player_cpu < 0 || player_of(frontend) != player)
        fail("the player did not play through the minute");

    const double span = static_cast<double>(b.t - a.t);
    const double fe_share = 100.0 * static_cast<double>(b.fe_cpu - a.fe_cpu) / span;
    const double ref_share = 100.0 * static_cast<double>(b.ref_cpu - a.ref_cpu) / span;
    const double player_share = 100.0 * static_cast<double>(b.player_cpu - a.player_cpu) / span;
    const double wakeups = static_cast<double>(b.fe_switches - a.fe_switches) / (span / 1e9);
    std::printf("| steady state, front end CPU over %d s of play | %.3f%% of a core | %.3f%% | | "
                "< 0.1%% | %s |\n",
                seconds, fe_share, ref_share, fe_share < 0.1 ? "yes" : "NO");
    std::printf("| steady state, front end resident memory (highest) | %.1f MB | %.1f MB | "
                "%.2fx | < 30 MB | %s |\n",
                fe_rss / 1024.0, ref_rss / 1024.0, static_cast<double>(fe_rss) / ref_rss,
                fe_rss < 30 * 1024 ? "yes" : "NO");
    std::printf("| · front end wake-ups (context switches) | %.1f per s | | | | |\n", wakeups);
    std::printf("| · the player itself, CPU | %.2f%% of a core | | | | |\n", player_share);
    stop(minimal);
    stop(frontend);
    return 0;
}
