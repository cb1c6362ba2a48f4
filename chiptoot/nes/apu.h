#pragma once
// The 2A03's sound: two pulses, triangle, noise, the delta-modulation channel (DMC) and the
// frame counter, mixed through the chip's non-linear mixer into the synthesis.
//
// Registers (NESdev wiki: APU, APU Pulse, APU Sweep, APU Envelope, APU Triangle, APU Noise,
// APU DMC, APU Length Counter, APU Frame Counter):
//   $4000/$4004  DDLC VVVV  pulse: duty, length halt / envelope loop, constant volume, volume
//   $4001/$4005  EPPP NSSS  sweep: enable, period, negate, shift
//   $4002/$4006  TTTT TTTT  timer low
//   $4003/$4007  LLLL LTTT  length index, timer high (restarts envelope and duty phase)
//   $4008        CRRR RRRR  triangle: length halt / linear control, linear counter reload
//   $400A        TTTT TTTT  timer low
//   $400B        LLLL LTTT  length index, timer high (sets the linear counter's reload flag)
//   $400C        --LC VVVV  noise: length halt / envelope loop, constant volume, volume
//   $400E        M--- PPPP  mode (short sequence), period index
//   $400F        LLLL L---  length index (restarts envelope)
//   $4010        IL-- RRRR  DMC: IRQ enable, loop, rate index
//   $4011        -DDD DDDD  DMC output level
//   $4012        AAAA AAAA  sample address $C000 + A * 64
//   $4013        LLLL LLLL  sample length L * 16 + 1 bytes
//   $4015 write  ---D NT21  channel enables (D: restarts a finished sample); clears DMC IRQ
//   $4015 read   IF-D NT21  DMC IRQ, frame IRQ, sample bytes left, length counters non-zero;
//                           clears the frame IRQ
//   $4017        MI-- ----  frame counter: five-step mode, IRQ inhibit
//
// All times are CPU cycles of the current block, as for every sound chip (see synth.h).
#include <climits>
#include <cstdint>

#include "chiptoot/nes/pulse.h"
#include "chiptoot/nes/synth.h"
#include "chiptoot/nes/voice.h"

enum class Region { ntsc, pal, dendy };

constexpr int apu_gain_full = 256;

struct ApuTriangle {
    uint8_t reg[4] = {};
    int period = 0;
    int seq = 0; // 0-31
    int length = 0;
    int linear = 0;
    bool linear_reload = false;
    long next = 0;
};

struct ApuNoise {
    uint8_t reg[4] = {};
    int length = 0;
    ApuEnvelope env;
    unsigned lfsr = 1;
    long owed = 0; // steps of lfsr taken while no one could hear it, made when it matters
    long next = 0;
};

struct ApuDmc {
    uint8_t reg[4] = {};
    int level = 0;        // the output unit's 7-bit counter
    uint16_t address = 0; // of the next byte to read
    int bytes_left = 0;   // of the sample
    int buffer = -1;      // the sample buffer; -1: empty
    int shift = 0;        // the output unit's shift register
    int bits_left = 8;    // of the output unit's cycle
    bool silent = true;   // this output cycle had no byte
    bool irq = false;
    long next = 0;
};

struct Apu {
    Region region = Region::ntsc;
    const uint8_t *memory = nullptr; // the CPU's $0000-$FFFF, for the DMC's reads
    ApuPulse pulse[2];
    ApuTriangle triangle;
    ApuNoise noise;
    ApuDmc dmc;
    uint8_t enabled = 0; // $4015's channel bits
    // The frame counter: the next step's cycle and number, its mode, the frame IRQ.
    long frame_next = 0;
    int frame_step = 0;
    bool five_step = false, irq_inhibit = false, frame_irq = false;
    double frame_speed = 1; // the frame counter runs this much faster (the player's tempo)
    // At that tempo, for the four-step and the five-step mode: each step's cycle from the
    // sequence's start, and the sequence's length.
    long frame_at[2][5] = {}, frame_length[2] = {};
    long now = 0;                     // the chip's present, in cycles of the block
    long pulses_now = 0, tnd_now = 0; // how far each of the mixer's two groups has run
    long elapsed = 0;   // cycles since power-on up to the block's start (for the APU cycle phase)
    unsigned muted = 0; // bit k: channel k+1 (pulse 1, pulse 2, triangle, noise, DMC)
    // Each channel's gain into the mixer, out of apu_gain_full: a channel muted or unmuted while
    // the tune plays glides to 0 or back, one muted before it starts is 0 from the first cycle.
    int gain[5] = {apu_gain_full, apu_gain_full, apu_gain_full, apu_gain_full, apu_gain_full};
    long fade_next = LONG_MAX;        // the next step of a glide; LONG_MAX: none under way
    int level[5] = {};                // each channel's level into the mixer as last reported
    float out_pulse = 0, out_tnd = 0; // the mixer's two outputs as last reported
    long dac_steps = 0;               // writes of $4011 that moved the DMC's level
};

// speed: the frame counter's rate over the hardware's (envelopes and lengths keep the tempo).
void apu_reset(Apu &a, Region region, const uint8_t *memory, double speed = 1);
// $4000-$4013, $4015, $4017; false for any other address.
bool apu_write(Apu &a, uint16_t addr, uint8_t v, long t, Synth &s);
// $4015.
uint8_t apu_read_status(Apu &a, long t, Synth &s);
void apu_run(Apu &a, long t, Synth &s);
void apu_end_block(Apu &a, long t);
// bits 0-4: channels 1-5.
void apu_set_muted(Apu &a, unsigned muted, Synth &s);
// The IRQ line (frame counter or DMC), as of the chip's present.
inline bool apu_irq(const Apu &a) { return a.frame_irq || a.dmc.irq; }
// The first cycle from the chip's present on at which it may raise its IRQ; LONG_MAX: none.
long apu_next_irq(const Apu &a);
// The five channels' voices, in order; a DMC sample is told by its address, length and rate.
constexpr int apu_voice_count = 5;
void apu_voices(const Apu &a, NesVoice *out);
