#include "player/sequencing.h"

#include <cerrno>
#include <sys/wait.h>

#include "player/launch.h"
#include "player/proc.h"
#include "player/state.h"

gboolean wakeupandplay(gpointer)
{
    if (!filename)
        return TRUE;
    if (pid > 0 && !pid_reaped) {
        int status;
        pid_t r = retry_eintr([&] { return waitpid(pid, &status, WNOHANG); });
        if (r == 0)
            return TRUE; // still playing
        pid_reaped = 1;
    }
    // Ended, or there is no such child (none could be started): on to the next track.
    if (status_poll_id) {
        g_source_remove(status_poll_id);
        status_poll_id = 0;
    }
    incrementtrack();
    play();
    return TRUE;
}

void incrementtrack()
{
    if (++track > numtracks)
        track = 1;
    if (spinbutton3)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spinbutton3), track);
}

void settrackmax()
{
    if (!spinbutton3)
        return;
    // A file whose track count is unknown still gets a usable selector: track 1 alone.
    const double upper = numtracks >= 1 ? numtracks : 1;
    GtkObject *range = gtk_adjustment_new(1, 1, upper, 1, 5, 0);
    GtkSpinButton *spin = GTK_SPIN_BUTTON(spinbutton3);
    gtk_spin_button_configure(spin, GTK_ADJUSTMENT(range), 1, 0);
    gtk_spin_button_set_wrap(spin, TRUE);
    // The new value 1 must reach the handler like any other change; a second report of the
    // same value finds it equal to `track` and does nothing.
    g_signal_emit_by_name(spin, "value-changed");
}

void track_spinbutton_changed(GtkWidget *selector, gpointer)
{
    const int value = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(selector));
    if (value == track)
        return;
    track = value;
    if (filename)
        play();
}
