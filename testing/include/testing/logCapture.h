#pragma once
// Collects the formats of error-level log messages while alive; nothing
// reaches the real log meanwhile.
#include <debug/tarsLog.h>

#include <string>
#include <vector>

struct ErrorLogCapture
{
  static inline std::vector<std::string> *lines = nullptr;
  std::vector<std::string> got;
  debug_log_interceptor_t prev;
  ErrorLogCapture()
  {
    lines = &got;
    prev = set_debug_log_interceptor([](int level, const char *format, const SafeArg *, int, const char *, int) -> int {
      if (level == LOGLEVEL_ERR && lines)
        lines->push_back(format);
      return 0;
    });
  }
  ~ErrorLogCapture()
  {
    set_debug_log_interceptor(prev);
    lines = nullptr;
  }
  bool has(const std::string &format) const
  {
    for (auto &l : got)
      if (l == format)
        return true;
    return false;
  }
};
