#pragma once
// The crash signal handler: on SIGILL, SIGSEGV or SIGBUS it sets the crash
// flag, runs the pre-fatal hook, writes the hint naming the dump file of the
// crash into the log (write_crash_log_line: async-signal-safe, to
// descriptors opened at install) and lets the signal end the process as the
// system would. The dump
// is the one the crash handler wrote before handing the signal on; when it
// wrote none (crash reporting off), this handler writes one itself into
// the crash dump folder.
#include <csignal>

// Installs on_crash_signal (on an alternate stack for the calling thread,
// so a stack overflow is reported too) and keeps the log's files open from
// now on (keep_debug_log_open_for_crash), before or after start_debug_log.
// The set-up of a program: start_debug_log, install_crash_signal_handlers,
// then crash reporting (init_crash_reporting), whose handler runs first and
// hands the signal on to this one.
void install_crash_signal_handlers();
// For a crash handler installed later that chains to this one.
void on_crash_signal(int sig, siginfo_t *info, void *context);
// Gives the calling thread an alternate signal stack unless it has one, so
// a crash handler can still run when the thread's own stack overflowed.
// True when this call mapped the stack (the caller then gives it back).
bool use_crash_signal_stack();
// Gives back the stack use_crash_signal_stack mapped for the calling thread
// (at the end of the thread).
void release_crash_signal_stack();

// The one way a thread the project starts gets its crash signal stack: the
// first thing its entry function makes, so the stack lives as long as the
// thread runs and is given back when the entry returns.
class ThreadCrashSignalStack
{
public:
  ThreadCrashSignalStack() : owned(use_crash_signal_stack()) {}
  ~ThreadCrashSignalStack()
  {
    if (owned)
      release_crash_signal_stack();
  }
  ThreadCrashSignalStack(const ThreadCrashSignalStack &) = delete;
  ThreadCrashSignalStack &operator=(const ThreadCrashSignalStack &) = delete;

private:
  bool owned;
};

// The folder on_crash_signal writes its own dumps to; until one is set, the
// log folder.
void set_crash_dump_folder(const char *folder);
const char *get_crash_dump_folder();

// The crash handler tells which dump file it wrote for the crash being
// handled, so the hint names that file. Copies without allocating (it runs
// inside the signal handler); null or "" forgets it.
void set_written_crash_dump(const char *path);
// "" while no dump was written for this crash.
const char *get_written_crash_dump();
