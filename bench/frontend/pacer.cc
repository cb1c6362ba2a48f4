// A sound sink that takes audio at the pace of a sound card: reads standard input at most
// BYTES_PER_SECOND and throws it away. ALSA's file plugin writes into it ("|frontend_pacer N"),
// so that a player under test plays in real time with no sound card.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

int main(int argc, char **argv)
{
    const double rate = argc > 1 ? std::atof(argv[1]) : 192000;
    if (rate <= 0)
        return 2;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long taken = 0;
    char buf[4096];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        taken += n;
        // Sleep until the sound card would have played what has come so far.
        const double due = static_cast<double>(taken) / rate;
        const long long due_ns =
            start.tv_sec * 1000000000LL + start.tv_nsec + static_cast<long long>(due * 1e9);
        struct timespec until = {static_cast<time_t>(due_ns / 1000000000LL),
                                 static_cast<long>(due_ns % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
}
