#pragma once
// Clocks, order statistics and /proc readings shared by the front-end benchmarks.
#include <string>
#include <sys/types.h>
#include <vector>

// CLOCK_MONOTONIC in nanoseconds.
long long now_ns();

struct Summary {
    double median = 0, p90 = 0; // milliseconds
    size_t count = 0;
};

// Median and 90th percentile of samples given in nanoseconds.
Summary summarize(std::vector<long long> samples_ns);

// "12.34" (two decimals) or "-" for a summary without samples.
std::string ms_text(double ms);

// CPU time consumed so far by every thread of p (its children not included), in nanoseconds;
// -1 when p cannot be read.
long long cpu_ns(pid_t p);

// A numeric "Name:" field of /proc/P/status (0: this process), such as VmRSS in kB or
// voluntary_ctxt_switches; -1 when absent.
long status_value(pid_t p, const char *name);

// Open descriptors of p.
int fd_count(pid_t p);

// Processes whose parent is p (0: this process).
std::vector<pid_t> children_of(pid_t p);
int children_count(pid_t p);

// The command name of p (/proc/P/comm), empty when p is gone.
std::string command_name(pid_t p);

// Forks and executes argv with standard output and error on /dev/null (the front end's
// shutdown runs "stty sane", which has no terminal here) and default signal handling.
// Returns the child, or -1 when fork failed.
pid_t start_quietly(char *const argv[]);

// A process of that command name, or 0.
pid_t process_named(const std::string &name);

// All processes visible in /proc (this PID namespace), and how many of them are zombies.
int process_count(int *zombies);

// The least a start of the player can cost: fork, exec "chiptoot -t NNN FILE -s 1.000000" by
// name over two pipes, read until its third header line; then it is killed and reaped. Returns
// fork-to-header in nanoseconds, or -1 when no header came.
long long bare_start(int track, const std::string &file);
