// libFuzzer target: the loop pre-scan over any file, for the first track and the file's last.
#include <cstddef>
#include <cstdint>

#include "chiptoot/scan/loopscan.h"

// Long enough to find a loop of a few seconds. The cycle budgets that end a run whose code
// never returns are the same at any span; the full ten minutes would only make each input slower.
constexpr double fuzz_span_seconds = 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    scan_loop(data, size, 0, fuzz_span_seconds);
    // Byte 6 of an NSF is its song count: the last song goes through the playlist-free path
    // with another song number in A.
    if (size > 6 && data[6] > 1)
        scan_loop(data, size, data[6] - 1, fuzz_span_seconds);
    return 0;
}
