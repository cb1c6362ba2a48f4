#pragma once
// What the front end's tests share: the real GTK main loop, the fake player, child processes
// run and watched from outside, real X events, and counts taken from /proc.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

#include <gtk/gtk.h>

// ---- The main loop -----------------------------------------------------------------------

// Iterates the GTK main loop until pred() holds or timeout_ms have passed; returns whether it
// held. pred is checked before the first iteration too.
bool wait_until(const std::function<bool()> &pred, int timeout_ms = 5000);

// Iterates the main loop for ms milliseconds, for checks that something does not happen.
void run_main_loop_for(int ms);

// ---- Places ------------------------------------------------------------------------------

const std::string &test_home();        // this process's throwaway HOME
const std::string &fakebin_dir();      // holds the fake "chiptoot"; first on PATH
const std::string &xchiptoot_binary(); // the front end as built
const std::string &system_path();      // PATH without the fake player's directory

// An NSF file of the shared collection, by name (the path need not be opened by the fake).
std::string nsf_file(const std::string &name);

// Creates (or replaces) a file under HOME; name may contain directories, which are made.
// Returns its absolute path.
std::string make_file(const std::string &name, const std::string &content = "NESM\x1a");

// ---- The fake player ---------------------------------------------------------------------

// The fake's directory, FAKE_CHIPTOOT_DIR: scripts and the log. Fresh in every test process.
const std::string &fake_dir();

// Writes the script for an invocation kind: "presence", "version", "info", "play" or
// "play-NNN" (one track). Lines are commands; see tests/support/README.md.
void fake_script(const std::string &kind, const std::string &script);

// Removes every script and the log.
void fake_reset();

struct Invocation {
    pid_t pid = 0;
    std::string kind;                             // presence, version, info, play, other
    std::vector<std::string> argv;                // argv[0] included
    std::string stdin_bytes;                      // what a playing fake read, in order
    bool stdin_eof = false;                       // it saw its stdin end
    std::vector<std::pair<int, std::string>> fds; // open at start: descriptor, link target
    std::optional<int> exit_status;               // when it ended by itself
    std::vector<pid_t> grandchildren;
    bool stdout_closed = false;
    std::string blocked, ignored; // signal masks at start, hex as in /proc
};

// Every invocation so far, in the order they started.
std::vector<Invocation> fake_log();
// Only those of one kind.
std::vector<Invocation> fake_runs(const std::string &kind);
// The log as written, for failure messages.
std::string fake_log_text();

// Waits (iterating the main loop) until the log holds at least n invocations of kind.
bool wait_for_runs(const std::string &kind, size_t n, int timeout_ms = 5000);

// The argv of an invocation without argv[0], joined by single blanks, for compact checks.
std::string args_line(const Invocation &inv);

// ---- Processes seen through /proc --------------------------------------------------------

// Open descriptors of a process (0: this one).
int count_open_fds(pid_t p = 0);
// The descriptors with their link targets.
std::vector<std::pair<int, std::string>> open_fds(pid_t p = 0);
// Children of a process (0: this one), zombies included, and only the zombies.
std::vector<pid_t> children_of(pid_t parent = 0);
std::vector<pid_t> zombie_children(pid_t parent = 0);
// Process state letter from /proc ('Z' zombie, 'S', 'R'…), or 0 when there is no such process.
char process_state(pid_t p);
// True while p exists and is not a zombie.
bool process_running(pid_t p);

// ---- The front end as a program ----------------------------------------------------------

struct SpawnOptions {
    std::vector<std::string> env;     // "NAME=VALUE" sets, "NAME" alone unsets
    std::vector<int> ignored_signals; // SIG_IGN at exec, as nohup would leave them
    bool new_session = false;         // setsid(): no controlling terminal
};

// A child with its stdout and stderr collected. Killed and reaped when destroyed.
class Subprocess {
  public:
    Subprocess() = default;
    Subprocess(Subprocess &&o) noexcept;
    Subprocess &operator=(Subprocess &&o) noexcept;
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;
    ~Subprocess();

    pid_t pid = -1;
    std::string out, err;
    int status = -1; // wait status once it ended
    bool ended() const { return ended_; }
    // WEXITSTATUS, or -1 while running or after a signal.
    int exit_code() const;

    // Reads what is waiting for up to timeout_ms and reaps the child if it ended.
    void pump(int timeout_ms);

    int out_fd = -1, err_fd = -1;
    bool ended_ = false;
};

Subprocess start_program(const std::vector<std::string> &argv, const SpawnOptions &opt = {});
Subprocess start_xchiptoot(const std::vector<std::string> &args, const SpawnOptions &opt = {});

// Pumps p until pred() holds (true) or timeout_ms pass (false). Does not iterate GTK.
bool wait_for(Subprocess &p, const std::function<bool()> &pred, int timeout_ms = 5000);
// Waits for p to end; on time-out kills it and returns false.
bool wait_exit(Subprocess &p, int timeout_ms = 5000);
// Sends sig once pred() holds; false when it did not hold in time.
bool signal_when(Subprocess &p, int sig, const std::function<bool()> &pred, int timeout_ms = 5000);

// ---- Real X events -----------------------------------------------------------------------

// Presses and releases mouse button 1 at the middle of a mapped widget, through the X server.
bool click(GtkWidget *widget);
// Presses and releases a key in a mapped widget's window (focus goes to that window's widget).
bool press_key(GtkWidget *widget, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
// Asks the window manager's way for a top-level to close: WM_PROTOCOLS/WM_DELETE_WINDOW.
void send_wm_delete(GtkWidget *toplevel);
void send_wm_delete(unsigned long xid);
// X top-level windows whose _NET_WM_PID is pid (windows of another process); mapped only.
std::vector<unsigned long> x_windows_of(pid_t pid);
