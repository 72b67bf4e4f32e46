// The orderly end of the process: quit callbacks, the exit lines, an
// optional restart with the saved command line, then _exit.
#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <startup/tarsArgv.h>
#include "fatalInternal.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>


namespace
{
constinit std::atomic<quit_hook_t> quit_hook_a{nullptr}, quit_hook_b{nullptr};
// The fatal path runs the quit callbacks and then exits through
// exit_with_code, which would run them again: they run once per process.
constinit std::atomic<bool> quit_hooks_ran{false};
constexpr int RESTART_SLOTS = 32;

void log_exit_lines(int code)
{
  logdbg("shutdown with code %d\n", code);
  logdbg("Exit with code %d\n", code);
}

void restart_process(const char *const *extra_args)
{
  const char *args[RESTART_SLOTS] = {};
  int used = 0;
  const char *const *saved = saved_argv();
  for (int i = 0; saved && i < saved_argc() && used < RESTART_SLOTS - 1; i++)
    args[used++] = saved[i];
  for (; extra_args && *extra_args && used < RESTART_SLOTS - 1; extra_args++)
    args[used++] = *extra_args;
  if (!used)
    return;
  // execve drops whatever the log still buffers.
  flush_debug_logs();
  fflush(stdout);
  fflush(stderr);
  execve(args[0], const_cast<char *const *>(args), environ);
}
} // namespace

void set_quit_hooks(quit_hook_t first, quit_hook_t second)
{
  quit_hook_a.store(first);
  quit_hook_b.store(second);
}

void run_quit_callbacks()
{
  flush_debug_logs();
  if (!quit_hooks_ran.exchange(true))
  {
    if (quit_hook_t fn = quit_hook_a.load())
      run_guarded_quit_hook(fn);
    if (quit_hook_t fn = quit_hook_b.load())
      run_guarded_quit_hook(fn);
  }
  flush_debug_logs();
}

void shutdown_with_code(int code)
{
  if (code != -1)
    run_quit_callbacks();
  log_exit_lines(code);
  flush_all_std_and_debug();
}

void exit_with_code(int code, bool restart, const char *const *extra_args)
{
  if (code != -1)
    run_quit_callbacks();
  log_exit_lines(code);
  if (restart)
    restart_process(extra_args); // returns only when execve failed
  flush_all_std_and_debug();
  _exit(code);
}
