// A sound card stand-in for tests and benchmarks: takes 16-bit stereo audio at 48 kHz on stdin
// at the pace a card would, and writes it to a file (or discards it) as it goes.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: chiptoot_pacer OUT.raw\n");
        return 2;
    }
    // The smallest pipe, so that the player cannot run far ahead of the "card".
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096);
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out == -1) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr long block = 240 * 4; // 5 ms
    constexpr long block_ns = 5000000;
    char buf[block];
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        long got = 0;
        while (got < block) {
            ssize_t n = read(STDIN_FILENO, buf + got, static_cast<size_t>(block - got));
            if (n == -1 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got > 0 && write(out, buf, static_cast<size_t>(got)) != got)
            return 1;
        if (got < block)
            return 0;
        next.tv_nsec += block_ns;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A player that fell behind does not earn a burst to catch up.
        long long late = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
        if (late > 2 * block_ns)
            next = now;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}
