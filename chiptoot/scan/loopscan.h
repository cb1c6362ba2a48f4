#pragma once
// The loop pre-scan: runs a tune's own 6502 code silently, frame by frame, logs what it writes
// to the sound chips and finds where that stream starts to repeat exactly.
//
// A frame is one call of PLAY at the tune's play rate; frame 0 is INIT. Bytes in, result out:
// no I/O, no global state, safe to run in a thread of its own.
#include <cstddef>

struct LoopScan {
    enum Kind {
        loops,   // intro_frames, then loop_frames repeating for ever
        ends,    // silent from intro_frames on; loop_frames is 0
        unknown, // neither was found within the span; both are 0 and callers use their default
    } kind = unknown;
    long intro_frames = 0;
    long loop_frames = 0;
    double frame_rate = 0; // play calls per second; 0 if the file could not be read
};

// What ten minutes of music cost to scan is the budget the player can afford at start-up.
constexpr double loopscan_span_seconds = 600;

// song0: the 0-based track as libgme counts them (through an NSFe playlist if the file has
// one). The span is the length of music run; a loop is only believed if it repeats three
// times within it and begins in its first half, and a tune must be silent for its last
// ten seconds to count as ended.
LoopScan scan_loop(const unsigned char *data, size_t size, int song0,
                   double span_seconds = loopscan_span_seconds);
