#include "tests/ui/windows.h"

#include <deque>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "player/launch.h"
#include "player/queries.h"
#include "player/state.h"
#include "tests/support/harness.h"
#include "ui/mainwindow.h"

namespace {

struct Search {
    const std::string *name;
    GtkWidget *found;
};

void search_in(GtkWidget *w, gpointer data)
{
    auto *s = static_cast<Search *>(data);
    if (s->found)
        return;
    const gchar *name = gtk_widget_get_name(w);
    if (name && *s->name == name) {
        s->found = w;
        return;
    }
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), search_in, data);
}

// Counters must outlive every widget that bumps them.
std::deque<int> counters;

void bump(gpointer data) { ++*static_cast<int *>(data); }

bool widget_point(GtkWidget *widget, GdkWindow **window, int *x, int *y)
{
    if (!widget || !GTK_WIDGET_MAPPED(widget) || !widget->window)
        return false;
    *window = widget->window;
    *x = widget->allocation.width / 2;
    *y = widget->allocation.height / 2;
    if (GTK_WIDGET_NO_WINDOW(widget)) {
        *x += widget->allocation.x;
        *y += widget->allocation.y;
    }
    return true;
}

bool root_point(GtkWidget *widget, int *x, int *y)
{
    GdkWindow *window;
    if (!widget_point(widget, &window, x, y))
        return false;
    int ox, oy;
    gdk_window_get_origin(window, &ox, &oy);
    *x += ox;
    *y += oy;
    return true;
}

void collect_label_text(GtkWidget *w, gpointer data)
{
    auto *text = static_cast<std::string *>(data);
    if (GTK_IS_LABEL(w))
        *text += gtk_label_get_label(GTK_LABEL(w));
    else if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), collect_label_text, data);
}

} // namespace

GtkWidget *find_widget(GtkWidget *root, const std::string &name)
{
    Search s{&name, nullptr};
    search_in(root, &s);
    return s.found;
}

std::vector<GtkWidget *> toplevels_named(const std::string &name)
{
    std::vector<GtkWidget *> found;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l; l = l->next)
        if (name == gtk_widget_get_name(GTK_WIDGET(l->data)))
            found.push_back(GTK_WIDGET(l->data));
    g_list_free(all);
    return found;
}

GtkWidget *show_mainwindow()
{
    GtkWidget *window = create_mainwindow();
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_show(window);
    bool mapped = wait_until([] {
        return spinbutton3 && statusbar1 && c1 && c2 && c3 && c4 && c5 && c6 &&
               GTK_WIDGET_MAPPED(statusbar1);
    });
    // Let the first expose and configure events pass, so that clicks land where they aim.
    run_main_loop_for(100);
    return mapped ? window : nullptr;
}

bool on_screen(GtkWidget *w) { return w && GTK_WIDGET_VISIBLE(w) && GTK_WIDGET_MAPPED(w); }

std::vector<std::string> status_messages()
{
    std::vector<std::string> texts;
    if (!statusbar1)
        return texts;
    // GtkStatusbarMsg is private; its first member is the text.
    for (GSList *m = GTK_STATUSBAR(statusbar1)->messages; m; m = m->next)
        texts.emplace_back(*static_cast<const gchar *const *>(m->data));
    return texts;
}

std::string button_text(GtkWidget *button)
{
    std::string text;
    collect_label_text(button, &text);
    return text;
}

int *count_signal(GtkWidget *w, const char *signal)
{
    int *count = &counters.emplace_back(0);
    g_signal_connect_swapped(G_OBJECT(w), signal, G_CALLBACK(bump), count);
    return count;
}

int *count_destroy(GtkWidget *w) { return count_signal(w, "destroy"); }

static void raise_window_of(GtkWidget *widget)
{
    GtkWidget *top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    if (top && top->window) {
        gdk_window_raise(top->window);
        gdk_display_sync(gdk_display_get_default());
    }
}

bool click_raised(GtkWidget *widget)
{
    raise_window_of(widget);
    return click(widget);
}

bool drag_with_pointer(GtkWidget *pressed, GtkWidget *released_over)
{
    raise_window_of(pressed);
    int x1, y1, x2, y2;
    if (!root_point(pressed, &x1, &y1) || !root_point(released_over, &x2, &y2))
        return false;
    gchar *xdotool = g_find_program_in_path("xdotool");
    if (!xdotool)
        return false;
    const std::vector<std::string> argv = {
        xdotool,     "mousemove",        std::to_string(x1), std::to_string(y1), "mousedown", "1",
        "mousemove", std::to_string(x2), std::to_string(y2), "mouseup",          "1"};
    g_free(xdotool);
    Subprocess run = start_program(argv);
    return wait_exit(run) && run.exit_code() == 0;
}

bool press_key_in_state(GtkWidget *widget, guint keyval, guint state)
{
    GtkWidget *top = gtk_widget_get_toplevel(widget);
    GdkKeymapKey *keys = nullptr;
    gint n = 0;
    if (!top || !GTK_WIDGET_MAPPED(top) ||
        !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n))
        return false;
    Display *dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XKeyEvent ev{};
    ev.display = dpy;
    ev.window = GDK_WINDOW_XID(top->window);
    ev.root = DefaultRootWindow(dpy);
    ev.subwindow = None;
    ev.time = CurrentTime;
    ev.state = state;
    ev.keycode = keys[0].keycode;
    ev.same_screen = True;
    g_free(keys);
    bool ok = true;
    for (int type : {KeyPress, KeyRelease}) {
        ev.type = type;
        ok = XSendEvent(dpy, ev.window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                        reinterpret_cast<XEvent *>(&ev)) != 0 &&
             ok;
    }
    XSync(dpy, False);
    return ok;
}

bool start_playing(const std::string &path)
{
    filename = path;
    oldfilename = path;
    play();
    getnumtracksandhandleit();
    return pid > 0 && wait_until([] {
               auto m = status_messages();
               return !m.empty() && m.front().find("Playing track") != std::string::npos;
           });
}

std::string player_stdin()
{
    for (const Invocation &inv : fake_runs("play"))
        if (inv.pid == pid)
            return inv.stdin_bytes;
    return "";
}

std::string view_text(GtkWidget *view)
{
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string s(text);
    g_free(text);
    return s;
}
