#pragma once
// Bounded waits for tests: a condition is polled for a generous time, so a
// slow machine only makes a test slower, never makes it fail.
#include <osApiWrappers/tarsTime.h>

inline int elapsed_msec(int64_t since) { return int(get_time_nsec(since) / 1000000); }

template <typename F>
bool eventually(F cond, int limit_ms = 5000)
{
  int64_t t0 = ref_time_ticks();
  while (!cond())
  {
    if (elapsed_msec(t0) > limit_ms)
      return false;
    sleep_msec(1);
  }
  return true;
}
