#pragma once
// Moving from track to track, and keeping the track selector and `track` in step.
#include <gtk/gtk.h>

// The once-a-second check: a player that ended is followed by the next track.
gboolean wakeupandplay(gpointer user_data);

void incrementtrack();

// Gives the track selector the open file's range, value 1 and wrap-around.
void settrackmax();

void track_spinbutton_changed(GtkWidget *selector, gpointer user_data);
