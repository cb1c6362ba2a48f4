#pragma once
// While a track plays: the channel keys on standard input, the terminal they come from, and
// the reader of standard output, whose going away ends the music.
#include <functional>
#include <poll.h>

#include "chiptoot/output.h"

// At a terminal where we are in the foreground: keys act without Enter and are not echoed,
// until the program ends or is stopped by a signal.
void control_take_terminal();

// The most descriptors of others (the sound device's) that a poll takes beside its own.
constexpr int control_most_extra = 8;

// Applies the channel and pause toggles waiting on stdin, waiting up to timeout_ms for the
// first or for an event on one of the n extra descriptors (whose revents it fills). Fails when
// standard output has no reader any more.
Failure control_poll(int timeout_ms, struct pollfd *extra = nullptr, int n = 0);

// Whether standard input may still bring keys: it has not ended.
bool control_reading();

// The same for about a second.
Failure control_wait_a_second();

// Whether the music is paused: "p" on stdin (at a terminal, also the space bar) toggles it.
bool control_paused();

// While the music is paused: calls tick at once and then four times a second, taking the keys
// in between, until the pause ends or tick or standard output fails.
Failure control_while_paused(const std::function<Failure()> &tick);
