#pragma once
// The sound device: ALSA's "default" PCM, 16-bit stereo at sample_rate.
#include <optional>
#include <poll.h>
#include <string>
#include <variant>

// How much sound the device is asked to hold, in its periods. Where a key may still come on
// standard input, the queue is short: a channel switched is heard within 100 ms. Where none can
// (the input has ended), it is as long as aplay makes it, and the player wakes 8 times a second
// where it would wake 67.
struct SoundPace {
    unsigned buffer_us, period_us;
};
constexpr SoundPace keys_pace{30000, 15000}, keyless_pace{500000, 125000};

// Opens the device; on failure returns ALSA's reason and nothing is open.
std::optional<std::string> sound_open(SoundPace pace);
// Frames the device takes now without making a write wait; on a failure it cannot recover from,
// closes the device and returns the reason. A stream not yet started that cannot take want
// frames more starts with what it holds: waiting for room there would wait for ever.
std::variant<long, std::string> sound_room(long want);
// The device's descriptors to poll for room (at most space of them), and how many there are.
int sound_poll_fds(struct pollfd *fds, int space);
// After that poll: hands the device what came on its descriptors; whether it said it has room
// (or has failed).
bool sound_poll_done(struct pollfd *fds, int n);
// Blocks until frames stereo frames are queued. On a failure it cannot recover from, closes
// the device and returns the reason.
std::optional<std::string> sound_write(const short *samples, long frames);
// Lets what is queued play out, then closes.
void sound_finish();
bool sound_is_open();
// A pause holds the device: the device's own pause where it has one, else what is queued plays
// out and the stopped device waits to be prepared again. Nothing is written meanwhile.
void sound_pause();
// Goes on after sound_pause; on a failure it cannot recover from, closes the device and returns
// the reason.
std::optional<std::string> sound_resume();
// ALSA's own complaints on stderr would add lines to the one this program prints.
void sound_quiet();
