#pragma once
// A 16-bit stereo WAV file at sample_rate.
#include <optional>
#include <string>

// Returns the reason when the file cannot be created.
std::optional<std::string> wav_create(const char *path);
std::optional<std::string> wav_write(const short *samples, long frames);
// Puts the final sizes into the header and closes the file.
std::optional<std::string> wav_close();
