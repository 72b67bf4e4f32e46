// The logging call: which messages are written (channel lists, monitor hook,
// interceptor) and the per-thread context around them.
#include <debug/tarsLog.h>
#include <debug/tarsLogThread.h>
#include "logInternal.h"

#include <atomic>

namespace
{
constexpr int EMPTY_SLOT = -1;

struct ChannelList
{
  int codes[DEBUG_LOG_CHANNEL_SLOTS];

  // Filling with EMPTY_SLOT matters: a zero-filled list would look non-empty and hold channel 0.
  // The constructor is constexpr so that the constinit lists below are ready before any dynamic
  // initialisation logs.
  constexpr ChannelList() : codes{}
  {
    for (int &c : codes)
      c = EMPTY_SLOT;
  }
  bool empty() const
  {
    for (int c : codes)
      if (c != EMPTY_SLOT)
        return false;
    return true;
  }
  bool holds(int level) const
  {
    for (int c : codes)
      if (c == level)
        return true;
    return false;
  }
  void set(const tars::Span<const int> *span)
  {
    // Null and an empty span both mean no list, which for the allow list turns allow filtering
    // off.
    if (!span || span->empty())
    {
      for (int &c : codes)
        c = EMPTY_SLOT;
      return;
    }
    // Codes beyond DEBUG_LOG_CHANNEL_SLOTS are dropped without notice.
    size_t n = span->size() < size_t(DEBUG_LOG_CHANNEL_SLOTS) ? span->size() : size_t(DEBUG_LOG_CHANNEL_SLOTS);
    for (size_t i = 0; i < n; i++)
      codes[i] = (*span)[i];
  }
};

// Set before threads start; read without a lock.
constinit ChannelList allow_list, deny_list, monitor_list;
constinit std::atomic<debug_log_monitor_t> monitor_hook{nullptr};
constinit std::atomic<debug_log_interceptor_t> interceptor{nullptr};

bool passes_filter(int level, const char *format, const SafeArg *args, int count)
{
  // A non-empty allow list decides alone: with channel 5 in both lists, a message on 5 passes. The
  // deny list is asked only while the allow list is empty.
  bool pass = allow_list.empty() ? !deny_list.holds(level) : allow_list.holds(level);
  if (pass && monitor_list.holds(level))
    if (debug_log_monitor_t fn = monitor_hook.load())
      fn(level, format, args, count);
  // The interceptor also sees messages the lists refused, and its result replaces theirs: a
  // positive value lets the message through, zero or less drops it. It runs after the monitor,
  // which sees only messages the lists passed.
  if (debug_log_interceptor_t fn = interceptor.load())
  {
    DebugLogThreadState &ts = debug_log_thread_state();
    return fn(level, format, args, count, ts.contextFile, ts.contextLine) > 0;
  }
  return pass;
}
} // namespace

debug_log_interceptor_t set_debug_log_interceptor(debug_log_interceptor_t fn) { return interceptor.exchange(fn); }
debug_log_monitor_t debug_log_set_monitor(debug_log_monitor_t fn) { return monitor_hook.exchange(fn); }

void debug_log_set_channel_filters(const tars::Span<const int> *allow, const tars::Span<const int> *deny,
  const tars::Span<const int> *monitor)
{
  allow_list.set(allow);
  deny_list.set(deny);
  monitor_list.set(monitor);
}

void debug_log_message(int level, const char *format, const SafeArg *args, int count)
{
  if (level == LOGLEVEL_NONE)
    return;
  if (!format)
    format = "";
  if (!passes_filter(level, format, args, count))
    return; // a dropped message leaves the context for the next one
  debug_log_dispatch(level, format, args, count);
  DebugLogThreadState &ts = debug_log_thread_state();
  ts.contextFile = nullptr;
  ts.noNewline = false;
}

void debug_log_vmessage(int level, const char *format, va_list args)
{
  // Where va_list is an array type, a parameter of that type has decayed to a pointer and its
  // address has the wrong type. The local copy gives a proper address and leaves the caller's list
  // untouched. The count of -1 goes with arguments that come from a va_list.
  va_list copy;
  va_copy(copy, args);
  debug_log_message(level, format, SafeArg::from_va_list(&copy), -1);
  va_end(copy);
}

void debug_log_printf(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  debug_log_vmessage(LOGLEVEL_DEBUG, format, args);
  va_end(args);
}

void debug_log_printf_nonl(const char *format, ...)
{
  // Set before the call because the flag is read from the thread's state; debug_log_message clears
  // it once the text is dispatched.
  debug_log_thread_state().noNewline = true;
  va_list args;
  va_start(args, format);
  debug_log_vmessage(LOGLEVEL_DEBUG, format, args);
  va_end(args);
}

void debug_log_set_context(const char *source_file, int line, int /*level*/, bool add_newline)
{
  DebugLogThreadState &ts = debug_log_thread_state();
  ts.contextFile = source_file ? strip_leading_path_steps(source_file) : nullptr;
  ts.contextLine = line;
  ts.noNewline = !add_newline;
}

void debug_log_checkpoint(const char *source_file, int line)
{
  logdbg("cp: %s,%d", source_file ? strip_leading_path_steps(source_file) : "", line);
}
