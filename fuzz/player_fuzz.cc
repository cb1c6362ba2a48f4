// libFuzzer target: the player's file checks, its NSFe chunk walk, what -i prints and one
// second of -w rendering through libgme. The input is the file. (The loop pre-scan has a target
// of its own: its cycle budgets make it tens of times slower per input.)
//
// The player's main.cc is compiled in here with its entry point renamed, so that -i and -w run
// exactly as the program runs them. Its exits become an exception: a refused file then ends one
// input instead of the whole run. Everything main.cc includes comes first, so that the renaming
// touches its own code alone.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gme/gme.h>

#include "chiptoot/music.h"
#include "chiptoot/nsffile.h"
#include "chiptoot/options.h"
#include "chiptoot/plan.h"
#include "chiptoot/scan/loopscan.h"
#include "chiptoot/sound.h"
#include "chiptoot/wav.h"

struct PlayerExit {
    int status;
};

namespace std {
[[noreturn]] void fuzz_exit(int status);
}
[[noreturn]] void std::fuzz_exit(int status) { throw PlayerExit{status}; }

#define main chiptoot_main
#define exit fuzz_exit
#include "chiptoot/main.cc"
#undef exit
#undef main

namespace {

std::string input_path, wav_path;

int run_player(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        return chiptoot_main(static_cast<int>(args.size()), argv.data());
    } catch (const PlayerExit &e) {
        return e.status;
    }
}

void write_input(const uint8_t *data, size_t size)
{
    int fd = open(input_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1)
        __builtin_trap();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            __builtin_trap();
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // What -i prints goes nowhere: the run is about what it takes to print it.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    input_path = dir + "/player-fuzz-" + std::to_string(getpid()) + ".nsf";
    wav_path = dir + "/player-fuzz-" + std::to_string(getpid()) + ".wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_input(data, size);
    run_player({"chiptoot", "-i", input_path});
    run_player({"chiptoot", input_path, "-l", "1", "-w", wav_path});
    unlink(input_path.c_str());
    unlink(wav_path.c_str());
    return 0;
}
