#include "bench/frontend/xwatch.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "bench/frontend/measure.h"

static Display *display;
static Atom wm_pid;

bool xwatch_open()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    return true;
}

void xwatch_drain()
{
    XSync(display, False);
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
    }
}

static bool window_is(Window w, pid_t p, const std::string &title)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    bool ours = XGetWindowProperty(display, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data && items == 1 && *reinterpret_cast<long *>(data) == p;
    if (data)
        XFree(data);
    if (!ours)
        return false;
    char *name = nullptr;
    bool named = XFetchName(display, w, &name) && name && title == name;
    if (name)
        XFree(name);
    return named;
}

long long xwatch_wait(pid_t p, const std::string &title, int timeout_ms)
{
    const long long deadline = now_ns() + timeout_ms * 1000000LL;
    for (;;) {
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type != MapNotify || ev.xmap.event != DefaultRootWindow(display))
                continue;
            const long long seen = now_ns();
            if (window_is(ev.xmap.window, p, title))
                return seen;
        }
        const long long left = deadline - now_ns();
        if (left <= 0)
            return -1;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left / 1000000 + 1));
    }
}
