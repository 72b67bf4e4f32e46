#pragma once
#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>

#include <string>
#include <vector>

// Collects error log lines while alive; nothing reaches the real log.
struct LogCapture
{
  static inline std::vector<std::string> *lines = nullptr;
  std::vector<std::string> got;
  debug_log_interceptor_t prev;
  LogCapture()
  {
    lines = &got;
    prev = set_debug_log_interceptor(
      [](int level, const char *format, const SafeArg *, int, const char *, int) -> int {
        if (level == LOGLEVEL_ERR && lines)
          lines->push_back(format);
        return 0;
      });
  }
  ~LogCapture()
  {
    set_debug_log_interceptor(prev);
    lines = nullptr;
  }
};

// The launcher's switches: block errors are logged, not fatal.
struct NonFatalSwitches
{
  NonFatalSwitches() { dblk::disableFatalErrors(); }
  ~NonFatalSwitches() { dblk::enableFatalErrors(); }
};
