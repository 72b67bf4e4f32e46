#pragma once
// Installs, once, an SDK log sink that stops the fuzzer when one delivered
// line is longer than the dump buffer allows.
#include <kav/kavLog.h>

#include <cstdlib>
#include <cstring>

inline void fuzz_check_log_lines()
{
  static const bool installed = (kav_log_set_app_sink([](const char *line) {
                                   if (strlen(line) > 1025)
                                     abort();
                                 }),
    true);
  (void)installed;
}
