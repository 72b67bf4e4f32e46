// The per-thread state of the log (thread name and flags).
// constinit thread_local, so logging works from any thread before its first explicit set-up.
#include <debug/tarsLogThread.h>

static constinit thread_local DebugLogThreadState log_thread_state{};

DebugLogThreadState &debug_log_thread_state() { return log_thread_state; }

DebugLogThreadState *debug_log_set_thread_name(const char *name)
{
  log_thread_state.threadName = name;
  return &log_thread_state;
}

const char *debug_log_get_thread_name() { return log_thread_state.threadName; }
