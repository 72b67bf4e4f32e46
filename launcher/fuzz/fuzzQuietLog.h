#pragma once
// Keeps the readers' reports of damaged input out of the fuzzer's output.
#include <debug/tarsLog.h>

inline void fuzz_quiet_log()
{
  static bool done = false;
  if (!done)
    set_debug_log_interceptor([](int, const char *, const SafeArg *, int, const char *, int) { return 0; });
  done = true;
}
