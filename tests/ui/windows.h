#pragma once
// What the window tests share: finding widgets by name, the shown main window, and small
// probes that record what the toolkit did.
#include <string>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

// The widget of that name in root's tree (root included, internal children too), or null.
GtkWidget *find_widget(GtkWidget *root, const std::string &name);
// The top-level windows of that name that exist now.
std::vector<GtkWidget *> toplevels_named(const std::string &name);

// Builds the main window the way start-up does and shows it; returns once its widgets have
// reported themselves mapped. Null when that did not happen in time.
GtkWidget *show_mainwindow();

// The main window shown, as every window test starts; w() finds its widgets by name.
class WindowTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // As in the program: a player that has gone must not end the front end.
        signal(SIGPIPE, SIG_IGN);
        window = show_mainwindow();
        ASSERT_NE(window, nullptr);
    }

    GtkWidget *w(const char *name)
    {
        GtkWidget *found = find_widget(window, name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    GtkWidget *window = nullptr;
};

// The whole text of a text view.
std::string view_text(GtkWidget *view);

// Shown and mapped (on screen).
bool on_screen(GtkWidget *w);

// The status bar's messages, top first.
std::vector<std::string> status_messages();

// The label text of a button, whatever is packed inside it.
std::string button_text(GtkWidget *button);

// Counts emissions of a signal on a widget; the count lives as long as the process.
int *count_signal(GtkWidget *w, const char *signal);
// Counts destructions of a widget.
int *count_destroy(GtkWidget *w);

// Raises the widget's window above the others, then clicks it through the X server. Without
// a window manager every new window opens at the top left corner, over the earlier ones, and
// a click aimed at a covered window would be lost.
bool click_raised(GtkWidget *widget);

// Presses mouse button 1 on one widget, moves the pointer to another and lets go there: the
// real pointer, moved by the X server's test extension (xdotool), so that the server's own
// grab of a pressed button holds.
bool drag_with_pointer(GtkWidget *pressed, GtkWidget *released_over);

// Sends a key press and release to a widget's window with exactly the given modifier state,
// for keys whose key value depends on it (keypad digits need Num Lock, Mod2).
bool press_key_in_state(GtkWidget *widget, guint keyval, guint state);

// Starts the front end's player on path, as choosing it would, and waits for its first
// status line in the status bar. False when that did not happen.
bool start_playing(const std::string &path);

// The bytes the front end's current fake player has read from its standard input.
std::string player_stdin();
