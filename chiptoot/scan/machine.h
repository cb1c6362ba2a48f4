#pragma once
// An NSF player's machine without the sound: the memory map, the bank switching, INIT, then
// PLAY at each frame; the sound-register writes of every frame are reduced to a hash.
#include <cstdint>
#include <vector>

#include "chiptoot/scan/nsfimage.h"

struct TuneRun {
    std::vector<uint64_t> frames; // a hash of each frame's sound-register writes, in order
    std::vector<bool> silent;     // nothing audible in the frame
    long stopped_at = -1;         // frame whose call was cut off, where the run ends; -1: none
    double frame_rate = 0;
    long cycles = 0;              // CPU cycles run
};

// Cycle budgets, in frames of CPU time: a call that runs longer is cut off, and so is the
// whole run once it has used the total (about a tenth of a second of this machine's time).
constexpr double init_budget_frames = 120, play_budget_frames = 600;
constexpr long total_budget_cycles = 100'000'000;

// Plays song (0-based, as INIT receives it) for the given number of frames. on_write, if
// given, sees every sound-register write that goes into a frame's hash.
TuneRun run_tune(const NsfImage &img, int song, long frames,
                 void (*on_write)(long frame, uint16_t addr, uint8_t value) = nullptr);

// Play calls per second, as libgme times them.
double nsf_frame_rate(const NsfImage &img);
