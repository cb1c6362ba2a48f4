#pragma once
// Following what the player writes: the three header lines, then status lines.
#include <string_view>

#include <gtk/gtk.h>

// Reads the header of the player just started (blocking, with a time limit) and registers the
// 200 ms status poll.
void intro_readfromchiptoot();

// The status poll: reads what the player wrote since the last tick and updates the status bar.
gboolean main_readfromchiptoot(gpointer user_data);

// Shows a status field in the status bar, unless it repeats the last one.
void dostatusbar(const char *text);

// The value of a header line of the given name ("Song", "name:" rule: "Artist:"…), or none
// when the line has another form. Exposed for tests.
bool header_value(std::string_view line, std::string_view first, std::string_view second,
                  std::string *value);

// How long the header read waits for a silent player, in milliseconds.
extern int header_timeout_ms;
