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
    long cycles = 0;      // CPU cycles run
    long settled_at = -1; // the machine repeated an earlier state here (never after
                          // a read of $4015): the frames from here on were copied
                          // from the frames one period before, not run; -1: none
};

// Cycle budgets: a call that runs longer than its frames' worth of CPU time is cut off, and so
// is a whole run past the total (28 s of the NES's CPU: ten minutes of a busy music engine).
constexpr double init_budget_frames = 120, play_budget_frames = 180;
constexpr long total_budget_cycles = 50'000'000;

// How often a run looks for a repetition in what it has logged, to check whether the whole
// machine has come back to an earlier state.
constexpr long settle_check_every = 2048;

// Plays song (0-based, as INIT receives it) for the given number of frames. on_write, if
// given, sees every sound-register write of the frames that were run; without may_settle
// every frame is run.
TuneRun run_tune(const NsfImage &img, int song, long frames,
                 void (*on_write)(long frame, uint16_t addr, uint8_t value) = nullptr,
                 bool may_settle = true);

// Play calls per second, as libgme times them.
double nsf_frame_rate(const NsfImage &img);
