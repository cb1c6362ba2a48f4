#pragma once
// The loudness of a stretch of output, as ITU-R BS.1770-4 defines it: K-weighted, gated
// integrated loudness in LUFS and the true peak in dBTP. The samples are the mono output, in
// full-scale units (1.0 is 0 dBFS), which plays as the same signal on both channels of a stereo
// file: the figures are that file's.
#include <cmath>

struct Loudness {
    double lufs = -HUGE_VAL;      // -inf: nothing above the absolute gate
    double true_peak = -HUGE_VAL; // dBTP
};

Loudness measure_loudness(const float *samples, long n, double rate);
// The largest magnitude of samples four times oversampled (the true peak, not in dB). Unpruned,
// it looks at every sample that could be near the peak, not only where the peak could be: the
// same result, at the full cost.
float oversampled_peak(const float *samples, long n, bool prune = true);
