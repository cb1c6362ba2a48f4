#pragma once
// Where a sequence of frames settles into exact repetition.
#include <cstdint>
#include <vector>

struct PeriodicTail {
    long start = 0;  // first frame of the repeating part
    long period = 0; // 0: no part of the sequence repeats often enough
};

// Among the periods p that repeat to the very end of frames, at least min_repeats times over,
// the one whose repetition starts earliest (the one that explains most of the sequence); of
// those, the shortest. A section repeated inside a longer period stops matching somewhere
// before the end, so the longer period starts earlier and wins.
PeriodicTail periodic_tail(const std::vector<uint64_t> &frames, long min_repeats);
