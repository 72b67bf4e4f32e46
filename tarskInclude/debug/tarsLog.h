#pragma once
// The one logging call. A level is 0 fatal, 1 error, 2 warning, 3 debug,
// 4 remark; -1 drops the message; any other value is a four-character channel
// (first character in the lowest byte), shown in place of the level tag.
//
// Whether a message is written: with any allow-list slot used, only listed
// levels/channels pass; otherwise the deny list blocks. An installed
// interceptor then has the final word. Lines and files: debug/tarsLogFiles.h.
#include <cstdarg>
#include <generic/tarsSpan.h>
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
// Debug level; the _nonl form leaves the line open for the next message.
void debug_log_printf(const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 1, 2)))
#endif
  ;
void debug_log_printf_nonl(const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 1, 2)))
#endif
  ;

// Sets the calling thread's context for its next written message: the file
// (leading '.', '/' and '\' removed) and line, shown as ". file,line: ".
// add_newline false makes that message end without a line end. The level is
// not used.
void debug_log_set_context(const char *source_file, int line, int level = LOGLEVEL_ERR, bool add_newline = true);
// Logs "cp: file,line" at the debug level.
void debug_log_checkpoint(const char *source_file, int line);
#define TARS_LOG_CONTEXT() debug_log_set_context(__FILE__, __LINE__)

// Makes the final decision for every message: written exactly when it
// returns a value above 0.
using debug_log_interceptor_t = int (*)(int level, const char *format, const SafeArg *args, int count,
  const char *context_file, int context_line);
debug_log_interceptor_t set_debug_log_interceptor(debug_log_interceptor_t fn);

// Called for a message that passed the lists and is in the monitor list.
using debug_log_monitor_t = void (*)(int level, const char *format, const SafeArg *args, int count);
debug_log_monitor_t debug_log_set_monitor(debug_log_monitor_t fn);

// Each list: null or empty clears all 32 slots; otherwise the first
// min(count, 32) slots take the codes and later slots stay as they were.
constexpr int DEBUG_LOG_CHANNEL_SLOTS = 32;
void debug_log_set_channel_filters(const tars::Span<const int> *allow, const tars::Span<const int> *deny,
  const tars::Span<const int> *monitor);

// Flushes the open log sinks.
void flush_debug_logs();
// On: every line is flushed at once; off: back to the default mode.
void debug_log_force_flush(bool on);
void debug_log_set_default_flush(bool on);

// The main log file ("" before a log was started) and its folder, ending with '/'.
const char *get_log_filename();
const char *get_log_directory();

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
