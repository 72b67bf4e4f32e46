#pragma once
// Crash tests: a thread that takes the log's own lock and keeps it until
// the process ends, so a crash handler that flushed or wrote through the
// log would wait for it for good. For death-test children only (the thread
// is never joined).
#include "../../../engine/osApiWrappers/logInternal.h"

#include <atomic>
#include <thread>
#include <unistd.h>

// Returns once the other thread holds the lock.
inline void hold_debug_log_lock_for_good()
{
  static std::atomic<bool> holding{false};
  std::thread([] {
    LogLock held;
    holding.store(true);
    for (;;)
      pause();
  }).detach();
  while (!holding.load())
    usleep(1000);
}
