#pragma once
// The one way to stop on an unrecoverable error, and the orderly exit.
//
// Fatal path: crash flag set, the quit critical section taken (a second
// failing thread waits there for good), the message logged at the fatal
// level with its source location and call stack ("FATAL ERROR:\n
// file,line:\n    message\n<stack>"), then the fatal hook, the quit
// callbacks, the message-box hook and exit with code 1. Each hook runs
// through a re-entry guard: a hook that fails fatally inside itself is not
// entered again.
#include <debug/tarsCallStack.h>
#include <util/tarsSafeArg.h>

// Records the source location (leading '.', '/', '\' removed) and the call
// stack in the thread's fatal context, then runs fatal_handler.
// count -1: `args` is a va_list (SafeArg::from_va_list).
[[noreturn]] void fatal_error_at(const char *source_file, int line, const char *format, const SafeArg *args,
  int count);
[[noreturn]] void fatal_handler(const char *format, const SafeArg *args, int count);
[[noreturn]] void fatal_error(const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 1, 2)))
#endif
  ;

template <typename... A>
[[noreturn]] inline void fatal_at(const char *source_file, int line, const char *format, const A &...args)
{
  SafeArgArray<A...> arr(args...);
  fatal_error_at(source_file, line, format, arr.data(), arr.count());
}

#define TARS_FATAL(...) fatal_at(__FILE__, __LINE__, __VA_ARGS__)

// Hooks. The fatal hook writes a crash report (true: written); the
// message-box hook tells the user; quit hooks run in run_quit_callbacks.
// The pre-fatal hook runs in the crash signal handler too, so it may do
// only async-signal-safe work.
using fatal_pre_hook_t = void (*)();
using fatal_hook_t = bool (*)(const char *message, const char *call_stack, const char *source_file, int line);
using fatal_message_box_hook_t = void (*)(const char *title, const char *message, const char *call_stack);
using quit_hook_t = void (*)();
void set_fatal_pre_hook(fatal_pre_hook_t fn);
fatal_pre_hook_t get_fatal_pre_hook();
void set_fatal_hook(fatal_hook_t fn);
void set_fatal_message_box_hook(fatal_message_box_hook_t fn);
void set_quit_hooks(quit_hook_t first, quit_hook_t second);

// Set once the fatal path or a crash handler runs; never cleared.
bool is_crash_flag_set();
// Sets the flag; whether it was set before.
bool set_crash_flag();

// Text appended after the thread's own stack in its fatal report (a script
// stack, say); per thread.
void set_fatal_secondary_stack(CallStackExtraText producer);

// Creates the quit critical section once (engine start-up).
void init_quit_critical_section();
// Flushes the logs, runs quit hook A then B (once per process), flushes again.
void run_quit_callbacks();

// Ends the process with `code` (-1 skips the quit callbacks): logs "shutdown
// with code" and "Exit with code", and with `restart` replaces the process
// by the saved command line (at most 31 arguments, then `extra_args`, a
// null-terminated list, while room is left). Static destructors and at-exit
// handlers do not run.
[[noreturn]] void exit_with_code(int code, bool restart = false, const char *const *extra_args = nullptr);
// The logging, quit callbacks and flushing of exit_with_code, without the exit.
void shutdown_with_code(int code);
