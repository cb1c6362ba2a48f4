// Measures a program the way the benchmark needs it:
//   chiptoot_measure header N PROGRAM ARGS...  N starts; time from start to the third line of
//                                             output (the player is killed then); min/median/max
//   chiptoot_measure run PROGRAM ARGS...       one run to its end: wall time, CPU time and share,
//                                             peak resident memory
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

pid_t start(char **argv, int *out, bool quiet)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == -1)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (quiet) // the player may complain about the sound device; only its header counts
            dup2(null, STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(fds[1]);
    *out = fds[0];
    return pid;
}

int header(int n, char **argv)
{
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        int out;
        double t0 = now();
        pid_t pid = start(argv, &out, true);
        int lines = 0;
        char buf[4096];
        while (lines < 3) {
            ssize_t got = read(out, buf, sizeof buf);
            if (got == -1 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            lines += static_cast<int>(std::count(buf, buf + got, '\n'));
        }
        double t = now() - t0;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out);
        if (lines < 3) {
            std::fprintf(stderr, "no three lines from %s\n", argv[0]);
            return 1;
        }
        ms.push_back(t * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %.2f %.2f\n", ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
}

int run(char **argv)
{
    int out;
    double t0 = now();
    pid_t pid = start(argv, &out, false);
    char buf[4096];
    for (ssize_t got; (got = read(out, buf, sizeof buf)) != 0;)
        if (got == -1 && errno != EINTR)
            break;
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) == -1 && errno == EINTR) {
    }
    double wall = now() - t0;
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // wall s, CPU s, CPU share in percent of one core, peak RSS in KiB
    std::printf("%.3f %.3f %.3f %ld\n", wall, cpu, 100 * cpu / wall, ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "header") == 0)
        return header(std::atoi(argv[2]), argv + 3);
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return run(argv + 2);
    std::fprintf(stderr,
                 "usage: chiptoot_measure header N PROGRAM ARGS... | run PROGRAM ARGS...\n");
    return 2;
}
