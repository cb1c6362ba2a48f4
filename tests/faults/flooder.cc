// A player that writes its header, then output without a carriage return for as long as
// anyone reads it: "0,1," and then 'x' after 'x'. The scripted fake cannot: its output ends.
// Installed as "chiptoot" in a directory of its own; every other invocation (-i, -v, no
// arguments) is handed to the scripted fake, so that only playing misbehaves.
//
// It appends to the scripted fake's log ($FAKE_CHIPTOOT_DIR/log) in the same form: "PID argv
// ARGS" when it starts and "PID flooded MIB" after each mebibyte, so that tests see it run and
// see its output being taken.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string log_path;

void log_line(const std::string &line)
{
    if (log_path.empty())
        return;
    int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = std::to_string(getpid()) + " " + line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

bool put(const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "-t") != 0) {
        execv(XCHIPTOOT_TEST_FAKE_PLAYER, argv);
        return 127;
    }
    if (const char *dir = std::getenv("FAKE_CHIPTOOT_DIR"))
        log_path = std::string(dir) + "/log";
    std::string args;
    for (int i = 0; i < argc; ++i) {
        if (i)
            args += '\t';
        for (const char *c = argv[i]; *c; ++c)
            args += *c == '\t'   ? std::string("\\t")
                    : *c == '\\' ? std::string("\\\\")
                                 : std::string(1, *c);
    }
    log_line("argv " + args);

    signal(SIGPIPE, SIG_IGN);
    static const char header[] =
        "Song name: Fake Song\nArtist: Fake Artist\nCopyright: 2024 Fake\n0,1,";
    if (!put(header, sizeof header - 1))
        return 1;
    static char run[65536];
    std::memset(run, 'x', sizeof run);
    for (long long written = 0;; written += sizeof run) {
        if (!put(run, sizeof run))
            return 0; // nobody reads any more
        if ((written + sizeof run) % (1 << 20) == 0)
            log_line("flooded " + std::to_string((written + sizeof run) >> 20));
    }
}
