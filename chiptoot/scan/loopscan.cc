#include "chiptoot/scan/loopscan.h"

#include <cmath>

#include "chiptoot/scan/machine.h"
#include "chiptoot/scan/nsfimage.h"
#include "chiptoot/scan/period.h"

namespace {

constexpr long min_repeats = 3;
// A shorter "loop" is a held note or a drone, not a piece of music that comes round again.
constexpr double min_loop_seconds = 1;
constexpr double min_end_silence_seconds = 10;

} // namespace

LoopScan scan_loop(const unsigned char *data, size_t size, int song0, double span_seconds)
{
    LoopScan result;
    auto img = load_nsf_image(data, size);
    if (!img)
        return result;
    int songs = img->playlist.empty() ? img->songs : int(img->playlist.size());
    if (song0 < 0 || song0 >= songs)
        return result;
    int song = img->playlist.empty() ? song0 : img->playlist[size_t(song0)];
    result.frame_rate = nsf_frame_rate(*img);
    if (!(span_seconds > 0))
        return result;
    // Bounded whatever the caller asks: a day of music at most, and no more frames than the
    // usual span holds at 400 play calls a second (tunes call PLAY at most a few times 60).
    // Each frame costs time and a hash, and a header's play period of a few microseconds would
    // ask for millions of them.
    constexpr double max_frames = loopscan_span_seconds * 400;
    double seconds = std::fmin(span_seconds, 86400);
    long n = long(std::fmin(std::ceil(seconds * result.frame_rate), max_frames));
    TuneRun run = run_tune(*img, song, n);
    // A call that was cut off ends the run: only what came before it is judged.
    n = long(run.frames.size());

    long silent_from = n;
    while (silent_from > 0 && run.silent[size_t(silent_from - 1)])
        silent_from--;

    PeriodicTail tail = periodic_tail(run.frames, min_repeats);
    bool loop_sounds = false;
    for (long f = tail.start; tail.period && f < tail.start + tail.period; f++)
        loop_sounds = loop_sounds || !run.silent[size_t(f)];
    if (tail.period >= min_loop_seconds * result.frame_rate && tail.start <= n / 2 && loop_sounds) {
        result.kind = LoopScan::loops;
        result.intro_frames = tail.start;
        result.loop_frames = tail.period;
    } else if (n - silent_from >= min_end_silence_seconds * result.frame_rate) {
        result.kind = LoopScan::ends;
        result.intro_frames = silent_from;
    }
    return result;
}
