// Start-up: from exec to the main window mapped on the X server, beside a minimal GTK+ 2
// program that maps one window, the two started in turns.
//
//   frontend_startup RUNS -- TITLE PROGRAM [ARGS...] -- TITLE PROGRAM [ARGS...] ...
//
// The first program is measured against the last one, the reference. Each program is stopped
// with SIGINT once its window is up (the front end then kills its player). Prints rows of the
// benchmark table.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/frontend/measure.h"
#include "bench/frontend/xwatch.h"
#include "player/proc.h"
#include "player/queries.h"

namespace {

struct Program {
    std::string title;
    std::vector<std::string> args;
    std::vector<long long> samples;
};

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "frontend_startup: %s\n", why.c_str());
    std::exit(1);
}

long long start_once(const Program &p)
{
    std::vector<char *> argv;
    for (const std::string &a : p.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    xwatch_drain();
    const long long t0 = now_ns();
    pid_t child = start_quietly(argv.data());
    if (child == -1)
        fail("fork failed");
    const long long mapped = xwatch_wait(child, p.title, 10000);
    kill(child, SIGINT);
    int status;
    retry_eintr([&] { return waitpid(child, &status, 0); });
    if (mapped < 0)
        fail("no window \"" + p.title + "\" of " + p.args[0] + " within 10 s");
    return mapped - t0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || !xwatch_open()) {
        std::fputs("usage (on an X display): frontend_startup RUNS -- TITLE PROGRAM [ARGS...] "
                   "-- TITLE PROGRAM [ARGS...]...\n",
                   stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Program> programs;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            programs.emplace_back();
        } else if (!programs.empty()) {
            Program &p = programs.back();
            if (p.title.empty())
                p.title = argv[i];
            else
                p.args.push_back(argv[i]);
        }
    }
    if (programs.size() < 2)
        fail("give at least one program and the reference");

    for (Program &p : programs) // warm-up: libraries and fonts into the page cache
        start_once(p);
    for (int r = 0; r < runs; r++)
        for (Program &p : programs)
            p.samples.push_back(start_once(p));

    // The installation check alone, as the front end makes it at every start.
    std::vector<long long> check;
    for (int r = 0; r < runs; r++) {
        const long long t0 = now_ns();
        if (!chiptoot_usable())
            fail("the installation check finds no usable chiptoot on PATH");
        check.push_back(now_ns() - t0);
    }

    const Summary ref = summarize(programs.back().samples);
    for (size_t i = 0; i + 1 < programs.size(); i++) {
        const Summary s = summarize(programs[i].samples);
        std::string what = programs[i].args[0];
        what = what.substr(what.rfind('/') + 1);
        for (size_t k = 1; k < programs[i].args.size(); k++)
            what += programs[i].args[k].find('/') == std::string::npos ? " " + programs[i].args[k]
                                                                       : " FILE";
        const bool met = s.median <= 1.5 * ref.median;
        std::printf("| start-up, exec to main window mapped: `%s` (%d runs) | %s / %s | %s / %s | "
                    "%sx | %s | %s |\n",
                    what.c_str(), runs, ms_text(s.median).c_str(), ms_text(s.p90).c_str(),
                    ms_text(ref.median).c_str(), ms_text(ref.p90).c_str(),
                    ms_text(s.median / ref.median).c_str(), i == 0 ? "≤ 1.5x" : "",
                    i == 0 ? (met ? "yes" : "NO") : "");
    }
    const Summary c = summarize(check);
    std::printf("| · installation check alone | %s / %s | %s / %s | %sx | | |\n",
                ms_text(c.median).c_str(), ms_text(c.p90).c_str(), ms_text(ref.median).c_str(),
                ms_text(ref.p90).c_str(), ms_text(c.median / ref.median).c_str());
    return 0;
}
