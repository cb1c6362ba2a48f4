// Measures a program the way the benchmark needs it:
//   chiptoot_measure header N PROGRAM ARGS...  N starts; time from start to the third line of
//                                             output (the player is killed then); min/median/max
//   chiptoot_measure run PROGRAM ARGS...       one run to its end: wall time, CPU time and share,
//                                             peak resident memory; standard input /dev/null
//   chiptoot_measure keys PROGRAM ARGS...      the same with standard input a pipe held open to
//                                             the end, as the front end holds it (keys may come)
//   chiptoot_measure sound N PROGRAM ARGS...   N starts with ALSA's default device routed into a
//                                             pipe; time from start to the first byte of sound
//                                             there (the player is killed then); min/median/max;
//                                             standard input /dev/null
//   chiptoot_measure sound-keys N PROGRAM ARGS...  the same with standard input held open
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// keys: the write end of the child's standard input, or null for /dev/null.
pid_t start(char **argv, int *out, bool quiet, int *keys = nullptr)
{
    int fds[2], in[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) == -1 || (keys && pipe2(in, O_CLOEXEC) == -1))
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(keys ? in[0] : null, STDIN_FILENO);
        if (quiet) // the player may complain about the sound device; only its header counts
            dup2(null, STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(fds[1]);
    *out = fds[0];
    if (keys) {
        close(in[0]);
        *keys = in[1];
    }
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

int run(char **argv, bool with_keys)
{
    int out, keys = -1;
    double t0 = now();
    pid_t pid = start(argv, &out, false, with_keys ? &keys : nullptr);
    char buf[4096];
    for (ssize_t got; (got = read(out, buf, sizeof buf)) != 0;)
        if (got == -1 && errno != EINTR)
            break;
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) == -1 && errno == EINTR) {
    }
    double wall = now() - t0;
    if (keys != -1)
        close(keys);
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // wall s, CPU s, CPU share in percent of one core, peak RSS in KiB
    std::printf("%.3f %.3f %.3f %ld\n", wall, cpu, 100 * cpu / wall, ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The first sound: ALSA's file plugin writes what the player plays into a named pipe, read here.
int sound(int n, char **argv, bool with_keys)
{
    char dir[] = "/tmp/chiptoot-sound-XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string fifo = std::string(dir) + "/sound", rc = std::string(dir) + "/.asoundrc";
    if (mkfifo(fifo.c_str(), 0600) == -1) {
        std::perror("mkfifo");
        return 1;
    }
    FILE *f = std::fopen(rc.c_str(), "w");
    if (!f)
        return 1;
    std::fprintf(f, "pcm.!default { type file slave.pcm \"null\" file \"%s\" format \"raw\" }\n",
                 fifo.c_str());
    std::fclose(f);
    setenv("HOME", dir, 1);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int out, keys = -1;
        double t0 = now();
        pid_t pid = start(argv, &out, true, with_keys ? &keys : nullptr);
        bool heard = false;
        while (!heard && waitpid(pid, nullptr, WNOHANG) == 0) {
            struct pollfd p = {in, POLLIN, 0};
            if (poll(&p, 1, 1000) == 1) {
                char buf[4096];
                ssize_t got = read(in, buf, sizeof buf);
                heard = got > 0;
            }
        }
        double t = now() - t0;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out);
        close(in);
        if (keys != -1)
            close(keys);
        if (!heard) {
            std::fprintf(stderr, "no sound from %s\n", argv[0]);
            return 1;
        }
        ms.push_back(t * 1000);
    }
    unlink(rc.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %.2f %.2f\n", ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "header") == 0)
        return header(std::atoi(argv[2]), argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "sound") == 0)
        return sound(std::atoi(argv[2]), argv + 3, false);
    if (argc >= 4 && std::strcmp(argv[1], "sound-keys") == 0)
        return sound(std::atoi(argv[2]), argv + 3, true);
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return run(argv + 2, false);
    if (argc >= 3 && std::strcmp(argv[1], "keys") == 0)
        return run(argv + 2, true);
    std::fprintf(stderr, "usage: chiptoot_measure header N PROGRAM ARGS... | run PROGRAM ARGS... | "
                         "keys PROGRAM ARGS... | sound[-keys] N PROGRAM ARGS...\n");
    return 2;
}
