// A sound card stand-in for tests and benchmarks: takes 16-bit stereo audio at 48 kHz at the
// pace a card would, and writes it to a file (or /dev/null) as it goes.
//   chiptoot_pacer OUT.raw          reads stdin
//   chiptoot_pacer OUT.raw FIFO     reads the named pipe FIFO, whose buffer it first shrinks to
//                                   one page (then prints "ready"), so that the player cannot
//                                   run far ahead of the "card"
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: chiptoot_pacer OUT.raw [FIFO]\n");
        return 2;
    }
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out == -1) {
        std::perror(argv[1]);
        return 1;
    }
    int in = STDIN_FILENO;
    if (argc == 3) {
        // Opening without a writer succeeds only non-blocking; the buffer shrinks while empty.
        in = open(argv[2], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (in == -1 || fcntl(in, F_SETPIPE_SZ, 4096) == -1) {
            std::perror(argv[2]);
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        struct pollfd p = {in, POLLIN, 0};
        while (poll(&p, 1, -1) == -1 && errno == EINTR) {
        }
        fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    }
    constexpr long block = 480 * 4; // 10 ms, a common period of a card
    constexpr long block_ns = 10000000;
    char buf[block];
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        long got = 0;
        while (got < block) {
            ssize_t n = read(in, buf + got, static_cast<size_t>(block - got));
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
