// First body of the log: messages pass the interceptor and go to stderr.
// The full writer with levels, channel filters and log files replaces it.
#include <debug/tarsLog.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace
{
std::atomic<debug_log_interceptor_t> interceptor{nullptr};
std::mutex &stderr_lock()
{
  static std::mutex m;
  return m;
}
const char *level_tag(int level, char (&chan)[5])
{
  static const char *tags[] = {"[F] ", "[E] ", "[W] ", "[D] ", "[R] "};
  if (level >= 0 && level <= 4)
    return tags[level];
  for (int i = 0; i < 4; i++)
    chan[i] = char((uint32_t(level) >> (i * 8)) & 0xFF);
  chan[4] = 0;
  return chan;
}
} // namespace

debug_log_interceptor_t set_debug_log_interceptor(debug_log_interceptor_t fn) { return interceptor.exchange(fn); }

void debug_log_message(int level, const char *format, const SafeArg *args, int count)
{
  if (level == LOGLEVEL_NONE)
    return;
  if (debug_log_interceptor_t fn = interceptor.load())
    if (fn(level, format, args, count, nullptr, 0) <= 0)
      return;
  char text[4096];
  format_args_to_buffer(text, sizeof(text), format ? format : "", args, count);
  char chan[5];
  std::lock_guard<std::mutex> g(stderr_lock());
  fprintf(stderr, "%s %s\n", level_tag(level, chan), text);
}

void debug_log_vmessage(int level, const char *format, va_list args)
{
  va_list copy;
  va_copy(copy, args);
  debug_log_message(level, format, SafeArg::from_va_list(&copy), -1);
  va_end(copy);
}
