#pragma once
// The crash signal handler: on SIGILL, SIGSEGV or SIGBUS it sets the crash
// flag, flushes the logs, runs the pre-fatal hook, logs where the crash
// report goes and lets the signal end the process as the system would.
#include <csignal>

// Installs on_crash_signal (on an alternate stack for the calling thread,
// so a stack overflow is reported too).
void install_crash_signal_handlers();
// For a crash handler installed later that chains to this one.
void on_crash_signal(int sig, siginfo_t *info, void *context);
// Gives the calling thread an alternate signal stack unless it has one, so
// a crash handler can still run when the thread's own stack overflowed.
void use_crash_signal_stack();
// Gives back the stack use_crash_signal_stack mapped for the calling thread
// (at the end of the thread).
void release_crash_signal_stack();

// The folder crash reports are written to, named in the hint; until one is
// set, the log folder.
void set_crash_dump_folder(const char *folder);
const char *get_crash_dump_folder();
