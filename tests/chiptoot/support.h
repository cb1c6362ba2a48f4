#pragma once
// What the player tests share: running the real player, making files, measuring sound.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/fd.h"

using Bytes = std::vector<std::uint8_t>;

std::string player_path();
std::string fixture(const std::string &name);        // one of our assembled NSF files
std::string shared_fixture(const std::string &name); // one of the real NSF files beside the project

Bytes read_bytes(const std::string &path);
void write_bytes(const std::string &path, const Bytes &data);
void write_text(const std::string &path, const std::string &text);

// A fresh directory, removed with everything in it when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A HOME whose ALSA "default" writes a WAV file instead of sounding.
void route_alsa_to_wav(const TempDir &home, const std::string &wav);
// ... or writes raw audio into a named pipe (for the pacer, which takes it at a card's pace).
void route_alsa_to_fifo(const TempDir &home, const std::string &fifo);
// A card that plays in real time, a period at a time, and wakes a poll as a card does: what it
// has played is in raw. A period of frames, if given, is the only one it takes; a buffer, its
// largest. A report, if named, gets a line "period FRAMES buffer FRAMES" each time the card is
// prepared.
void route_alsa_to_clocked_card(const TempDir &home, const std::string &raw, long period = 0,
                                long buffer = 0, const std::string &report = "");
std::string pacer_path();
// ... or throws it away, as fast as it comes.
void route_alsa_to_null(const TempDir &home);
// ... or names a card that does not exist.
void route_alsa_nowhere(const TempDir &home);

// A running player with pipes on its stdin, stdout and stderr.
struct Player {
    pid_t pid = -1;
    Fd in, out, err;
    std::string out_text, err_text;
    bool out_closed = false, err_closed = false;
    int status = -1; // wait status once reaped

    Player(const std::vector<std::string> &args, const std::string &home = "",
           const std::string &program = player_path());
    ~Player();
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Collects output until pred() holds or the time-out passes; returns pred().
    template <class P> bool wait_until(P pred, double timeout_s = 20)
    {
        double until = now() + timeout_s;
        while (!pred()) {
            double left = until - now();
            if (left <= 0)
                return false;
            pump(left);
        }
        return true;
    }
    // Reads what is there, waiting at most timeout_s for something to come.
    void pump(double timeout_s);
    bool exited(); // reaps without blocking
    // Waits for the end; false if it did not end in time (then it is killed).
    bool finish(double timeout_s = 30);
    void send(const std::string &bytes);
    static double now();
};

// Runs the player (or another program, given args) to its end with stdin from /dev/null.
struct Result {
    int status = -1; // exit status, or -1 if it did not exit normally in time
    std::string out, err;
};
Result run_player(const std::vector<std::string> &args, const std::string &home = "",
                  const std::string &program = player_path());

// 16-bit stereo at 48 kHz, as floats from -1 to 1.
struct Sound {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};
Sound read_wav(const std::string &path);
Sound read_raw(const std::string &path);

// Amplitude of a frequency in left[from, from + n), Hann window: a sine of amplitude a gives a.
double tone(const Sound &s, std::size_t from, std::size_t n, double freq);
// Mean level at frequencies where none of the fixtures' tones or their overtones lie.
double noise_level(const Sound &s, std::size_t from, std::size_t n);
// Root mean square of left[from, from + n).
double rms(const Sound &s, std::size_t from, std::size_t n);

// Our NSFe form of an NSF file: INFO and DATA from it, the given chunks, then NEND.
Bytes chunk(const std::string &tag, const Bytes &body);
Bytes make_nsfe(const Bytes &nsf, const std::vector<Bytes> &chunks);
Bytes le32s(const std::vector<std::int32_t> &values);
Bytes strings0(const std::vector<std::string> &texts); // NUL-terminated, one after another
