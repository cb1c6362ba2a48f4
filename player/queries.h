#pragma once
// Short runs of the player that answer questions: is it installed, how many tracks a file has.
#include <string_view>

// Sets numtracks from the player's information about the open file, then settrackmax().
void getnumtracksandhandleit();

// The track count in "-i" output, or none (returns false).
bool parse_number_of_tracks(std::string_view info_output, int *count);

// 1 if the player is installed and at least version 2.2, else 0.
int chiptoot_usable();

// 1 if the output of "chiptoot 2>&1" run through the shell, with that exit status, says that
// no such program is installed.
int output_says_missing(std::string_view output, int wait_status);

// 1 if the "-v" output names a version older than 2.2, by the text comparison the player's
// version numbers have always been held to.
int version_too_old(std::string_view version_output);
