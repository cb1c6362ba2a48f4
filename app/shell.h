#pragma once
// Process start-up, the exit handlers and shutdown.
#include <csignal>

#include <gtk/gtk.h>

#include "ui/mainwindow.h" // close_xchiptoot, the main window's destroy handler

// Installs sfexit for SIGSEGV and otherexit for SIGINT and SIGHUP, complaining on stderr
// about any signal whose earlier disposition was not the default; one ignored since the start
// stays ignored. SIGPIPE is ignored. The calling thread (the main thread) is the one that
// cleans up: a signal sent to another thread is passed on to it.
void install_signal_handlers();

// The installation check and the command line (argv as the toolkit left it).
void xchiptoot_init(int argc, char **argv);

// Kills the players and restores the terminal ("stty sane; echo"), unless standard input is a
// terminal with another process group in its foreground. Async-signal-safe.
void cleanup();

// The handlers (SA_SIGINFO): on the main thread, or for a fault, they clean up and end the
// process with status 1; elsewhere they pass the signal on to the main thread and return.
void sfexit(int sig, siginfo_t *info, void *context);
void otherexit(int sig, siginfo_t *info, void *context);

// Marks the toolkit's own descriptors close-on-exec, so that no player inherits them.
void protect_toolkit_descriptors();
