#pragma once
// Shared by the launcher's fuzz targets: a failed property stops the run,
// and log lines are dropped (they would only slow the fuzzer down).
#include <debug/tarsLog.h>

inline void fuzz_check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

inline void fuzz_quiet_log()
{
  static const bool installed =
    (set_debug_log_interceptor([](int, const char *, const SafeArg *, int, const char *, int) -> int { return 0; }),
      true);
  (void)installed;
}
