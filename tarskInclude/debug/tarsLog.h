#pragma once
// The one logging call. A level is 0 fatal, 1 error, 2 warning, 3 debug,
// 4 remark; -1 drops the message; any other value is a four-character channel
// (first character in the lowest byte), shown in place of the level tag.
#include <cstdarg>
#include <util/tarsSafeArg.h>

enum
{
  LOGLEVEL_NONE = -1,
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
};

constexpr int make_log_channel(char a, char b, char c, char d)
{
  return int(uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
             (uint32_t(uint8_t(d)) << 24));
}

// count -1: `args` is a va_list (SafeArg::from_va_list).
void debug_log_message(int level, const char *format, const SafeArg *args, int count);
void debug_log_vmessage(int level, const char *format, va_list args);

// Makes the final decision for every message: written exactly when it
// returns a value above 0.
using debug_log_interceptor_t = int (*)(int level, const char *format, const SafeArg *args, int count,
  const char *context_file, int context_line);
debug_log_interceptor_t set_debug_log_interceptor(debug_log_interceptor_t fn);

template <typename... A>
inline void log_message(int level, const char *format, const A &...args)
{
  SafeArgArray<A...> arr(args...);
  debug_log_message(level, format, arr.data(), arr.count());
}
template <typename... A>
inline void logerr(const char *format, const A &...args)
{
  log_message(LOGLEVEL_ERR, format, args...);
}
template <typename... A>
inline void logwarn(const char *format, const A &...args)
{
  log_message(LOGLEVEL_WARN, format, args...);
}
template <typename... A>
inline void logdbg(const char *format, const A &...args)
{
  log_message(LOGLEVEL_DEBUG, format, args...);
}
