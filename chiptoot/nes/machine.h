#pragma once
// The NSF player's machine: the 6502, the memory map with its bank switching, the 2A03's sound
// and the expansion chips the tune names, and the player's own routine around the tune's code:
// INIT once, then PLAY at the header's period, with NSF2's IRQ timer, non-returning INIT and
// suppressed PLAY.
//
// NSF memory map (NESdev wiki, NSF and NSF2):
//   $0000-$07FF  RAM (mirrored up to $1FFF)
//   $4000-$4017  2A03 sound; $401B-$401D the NSF2 IRQ timer (reload low, high; control)
//   $5FF6-$5FF7  FDS only: the 4 KiB banks of $6000-$7FFF
//   $5FF8-$5FFF  the 4 KiB banks of $8000-$FFFF, for a bank-switched tune
//   $6000-$7FFF  RAM; for FDS tunes RAM up to $DFFF, which the code may write
//   $8000-$FFFF  the program; with NSF2 IRQs, $FFFA-$FFFF is RAM over it (the vectors)
// and the expansion chips' registers where each chip has them (see expansion.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chiptoot/nes/apu.h"

// What running a tune needs from its NSF header and data.
struct NesTune {
    uint16_t load = 0, init = 0, play = 0;
    int songs = 1;
    unsigned chips = 0; // header byte $7B
    Region region = Region::ntsc;
    unsigned play_us = 0; // the header's play period for the region; 0: the standard one
    unsigned nsf2 = 0;    // NSF2 feature flags, nsf::flag_* (0 for older versions)
    bool banked = false;
    uint8_t banks[8] = {};
    std::vector<uint8_t> data; // the program, as loaded at load
};

// From a plain NSF image (an NSFe's music is handed over as one). None: too short for a header.
std::optional<NesTune> nes_tune_from_nsf(const uint8_t *image, size_t size);

double nes_cpu_clock(Region region);
// CPU cycles between two PLAY calls at speed 1: the header's period, or the video frame's where
// the header gives the standard 16666 / 20000 us or none.
double nes_play_period(const NesTune &tune);

struct NesMachine;

// A sound-register write, for a watcher: the PLAY calls started before it, its CPU cycle since
// INIT was called, address and value.
using NesWriteHook = void (*)(long call, long cycle, uint16_t addr, uint8_t value);
// A read of an I/O address that the sound chips answer ($4015, an expansion chip's register),
// for a watcher that must know when the music looks at the chips.
using NesReadHook = void (*)(uint16_t addr);

// The console's output stage after the mixer (NESdev wiki, APU Mixer): the NES's first-order
// high-passes at 90 and 440 Hz and low-pass at 14 kHz; the Famicom's one first-order high-pass
// at 37 Hz; or flat, where only the DC goes (a first-order high-pass at 2 Hz, 0.04 dB down at
// 20 Hz). None leaves the mixer's output as it is, DC and all, for measuring the chips.
enum class OutputFilter { nes, famicom, flat, none };

struct NesOptions {
    int sample_rate = 48000; // 0: no sound is made at all (the machine only runs)
    // Most NSF music was written for the Famicom, and every expansion chip needs one.
    OutputFilter filter = OutputFilter::famicom;
    double speed = 1.0; // PLAY calls and the frame counter this much faster
    NesWriteHook on_write = nullptr;
    NesReadHook on_read = nullptr;
    // The most CPU cycles of code to run, 0: no limit. A bank switch, which copies 4 KiB,
    // counts as bank_switch_cost cycles more.
    long cycle_budget = 0;
};

// What a bank switch costs the machine, in the cycle budget's unit: about as long as that many
// cycles of emulated code take to run.
constexpr long bank_switch_cost = 200;

// Sets the machine up and calls INIT for song (0-based).
std::unique_ptr<NesMachine, void (*)(NesMachine *)> nes_start(const NesTune &tune, int song,
                                                              const NesOptions &options);

// A machine of its own in the same state: from here on it renders what m would.
std::unique_ptr<NesMachine, void (*)(NesMachine *)> nes_copy(const NesMachine &m);
// The bytes a copy holds.
size_t nes_footprint(const NesMachine &m);

// Renders n mono samples in the mixer's unit (1.0 is the 2A03's full output) into out, through
// the output stage of the options' filter.
void nes_render(NesMachine &m, float *out, long n);
// Runs the machine, with no sound made, for cycles CPU cycles.
void nes_run_cycles(NesMachine &m, long cycles);

// Runs until the next PLAY call falls due (one frame: PLAY's call, if it is made, and what
// follows it), with the chips brought up to the frame's end. False where the code stopped for
// good or the cycle budget ran out before the frame's end.
bool nes_run_frame(NesMachine &m);
// What every voice of the tune's chips sounds like now (voice.h): the 2A03's five, then each
// expansion chip's in the order of the header's bits. Returns how many (at most nes_max_voices).
int nes_voices(const NesMachine &m, NesVoice *out);
// Writes to the raw DACs ($4011, MMC5's PCM) that moved their level, since INIT was called.
long nes_dac_steps(const NesMachine &m);
// CPU cycles of code run since INIT (not counting the time spent in the player's idle loop or
// in a jump to itself, which waits for an interrupt), with bank_switch_cost for each switch.
long nes_cycles_run(const NesMachine &m);
// No routine of the tune runs: INIT has returned and the last PLAY too.
bool nes_idle(const NesMachine &m);
// Everything apart from the chips that decides what an idle machine does next (the CPU's
// registers and the memory), for a watcher that looks for it coming back to an earlier state.
void nes_core_state(const NesMachine &m, std::vector<uint8_t> &out);

// Channels 1-5 are the 2A03's, 6 every expansion voice: bit k-1 mutes channel k.
void nes_set_muted(NesMachine &m, unsigned channels);

// Why the tune's code stopped for good (a JAM, an opcode fetched from where no code can be);
// empty while it runs. The sound then stays silent.
const std::string &nes_stop_reason(const NesMachine &m);
long nes_play_calls(const NesMachine &m);
