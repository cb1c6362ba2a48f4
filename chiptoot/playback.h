#pragma once
// Playing a track on the sound device, with the header lines and a status line on standard
// output (each time its text changes, and four times a second while paused) and the channel
// keys on standard input.
#include "chiptoot/options.h"
#include "chiptoot/output.h"
#include "chiptoot/tracks.h"

Failure play_track(const Input &in, const Options &o);
