#pragma once
// Watching the X server for top-level windows as they are mapped.
#include <string>
#include <sys/types.h>

// Opens the display named by DISPLAY and starts listening for maps on the root window; false
// when there is no display.
bool xwatch_open();

// Throws away the map events seen so far.
void xwatch_drain();

// Waits until a top-level window of process p titled title is mapped; returns the monotonic
// time (now_ns) at which its map event was taken, or -1 after timeout_ms.
long long xwatch_wait(pid_t p, const std::string &title, int timeout_ms);
