#pragma once
// The one log capture of the tests. While alive it collects every message
// of the engine log (through the interceptor: level, format and the text
// with its arguments filled in) and, in programs built with the SDK, every
// line handed to the SDK log's two sinks; nothing reaches the real logs
// meanwhile. Messages may come from any thread. A capture made inside
// another takes over until it ends, then the outer one collects again.
#include <debug/tarsLog.h>
#include <util/tarsSafeArg.h>

#if __has_include(<kav/kavLog.h>)
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#define KELVARN_LOG_CAPTURE_SDK 1
#endif

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

// How the SDK log's sinks are taken over: the application sink's newline
// switch while capturing, and whether the second sink is captured too (it
// is switched off otherwise).
struct ErrorLogCaptureOptions
{
  bool appNewline = true;
  bool secondSink = false;
};

struct ErrorLogCapture
{
  struct Line
  {
    int level;
    std::string format;
    std::string text;
  };
  static constexpr int ANY_LEVEL = INT_MIN;

  // The formats of the error-level messages, in order.
  std::vector<std::string> got;
  // `got` of the capture collecting now.
  static inline std::vector<std::string> *lines = nullptr;
  debug_log_interceptor_t prev;

  // Logging takes the log's lock and then this capture's mutex (in the
  // interceptor and the sinks); the sinks are therefore swapped without
  // the mutex held, so the two are always taken in that one order.
  explicit ErrorLogCapture(ErrorLogCaptureOptions options = ErrorLogCaptureOptions())
  {
    {
      std::lock_guard<std::mutex> g(mutex());
      outer = active();
      active() = this;
      outerLines = lines;
      lines = &got;
    }
    prev = set_debug_log_interceptor(&intercept);
#ifdef KELVARN_LOG_CAPTURE_SDK
    prevNewline = kav_log_set_app_sink_newline(options.appNewline);
    prevApp = kav_log_set_app_sink(&onApp);
    prevSecond = kav_log_set_sink(options.secondSink ? &onSecond : nullptr);
#else
    (void)options;
#endif
  }
  ~ErrorLogCapture()
  {
#ifdef KELVARN_LOG_CAPTURE_SDK
    kav_log_set_app_sink(prevApp);
    kav_log_set_sink(prevSecond);
    kav_log_set_app_sink_newline(prevNewline);
#endif
    set_debug_log_interceptor(prev);
    std::lock_guard<std::mutex> g(mutex());
    active() = outer;
    lines = outerLines;
  }
  ErrorLogCapture(const ErrorLogCapture &) = delete;
  ErrorLogCapture &operator=(const ErrorLogCapture &) = delete;

  // An error-level message with exactly this format.
  bool has(const std::string &format) const
  {
    std::lock_guard<std::mutex> g(mutex());
    return std::find(got.begin(), got.end(), format) != got.end();
  }

  // Every engine message so far.
  std::vector<Line> messages() const
  {
    std::lock_guard<std::mutex> g(mutex());
    return all;
  }
  // The warnings and errors so far.
  std::vector<Line> errorsAndWarnings() const
  {
    std::vector<Line> out;
    for (Line &l : messages())
      if (l.level == LOGLEVEL_ERR || l.level == LOGLEVEL_WARN)
        out.push_back(std::move(l));
    return out;
  }
  // Forgets what was collected (engine messages and SDK lines).
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex());
    got.clear();
    all.clear();
    app.clear();
    second.clear();
  }
  // Messages at `level` whose text holds `part`.
  int count(int level, const std::string &part) const
  {
    int n = 0;
    for (const Line &l : messages())
      n += l.level == level && l.text.find(part) != std::string::npos;
    return n;
  }
  bool has(int level, const std::string &part) const { return count(level, part) > 0; }
  // Messages of any level whose text holds `part`.
  int count(const std::string &part) const
  {
    int n = 0;
    for (const Line &l : messages())
      n += l.text.find(part) != std::string::npos;
    return n;
  }
  // Messages with exactly this format (at `level`, or at any).
  int countFormat(const std::string &format, int level = ANY_LEVEL) const
  {
    int n = 0;
    for (const Line &l : messages())
      n += l.format == format && (level == ANY_LEVEL || l.level == level);
    return n;
  }
  // The filled-in texts of the messages with exactly this format, in order.
  std::vector<std::string> texts(const std::string &format) const
  {
    std::vector<std::string> out;
    for (const Line &l : messages())
      if (l.format == format)
        out.push_back(l.text);
    return out;
  }
  // A message of any level with exactly this text.
  bool hasText(const std::string &text) const
  {
    for (const Line &l : messages())
      if (l.text == text)
        return true;
    return false;
  }
  // The warnings' and errors' texts, one per line (for failure messages).
  std::string allText() const
  {
    std::string s;
    for (const Line &l : errorsAndWarnings())
      s += l.text + "\n";
    return s;
  }

#ifdef KELVARN_LOG_CAPTURE_SDK
  // The lines the SDK log handed to its application sink and second sink.
  std::vector<std::string> appCalls() const
  {
    std::lock_guard<std::mutex> g(mutex());
    return app;
  }
  std::vector<std::string> secondCalls() const
  {
    std::lock_guard<std::mutex> g(mutex());
    return second;
  }
  bool hasLine(const std::string &line) const
  {
    std::lock_guard<std::mutex> g(mutex());
    return std::find(app.begin(), app.end(), line) != app.end();
  }
  // Bounded poll for a line that another thread logs.
  bool waitForLine(const std::string &line, uint32_t ms = 10000) const
  {
    const uint32_t start = kav_monotonic_ms();
    while (!hasLine(line))
    {
      if (kav_monotonic_ms() - start > ms)
        return false;
      kav_sleep_ms(5);
    }
    return true;
  }
#endif

private:
  static std::mutex &mutex()
  {
    static std::mutex m;
    return m;
  }
  static ErrorLogCapture *&active()
  {
    static ErrorLogCapture *current = nullptr;
    return current;
  }
  static int intercept(int level, const char *format, const SafeArg *args, int count, const char *, int)
  {
    char text[4096];
    format_args_to_buffer(text, sizeof(text), format ? format : "", args, count);
    std::lock_guard<std::mutex> g(mutex());
    if (ErrorLogCapture *c = active())
    {
      c->all.push_back({level, format ? format : "", text});
      if (level == LOGLEVEL_ERR)
        c->got.push_back(format ? format : "");
    }
    return 0;
  }
#ifdef KELVARN_LOG_CAPTURE_SDK
  static void onApp(const char *line)
  {
    std::lock_guard<std::mutex> g(mutex());
    if (ErrorLogCapture *c = active())
      c->app.emplace_back(line);
  }
  static void onSecond(const char *line)
  {
    std::lock_guard<std::mutex> g(mutex());
    if (ErrorLogCapture *c = active())
      c->second.emplace_back(line);
  }
  KavLogSink prevApp = nullptr;
  KavLogSink prevSecond = nullptr;
  bool prevNewline = true;
#endif

  ErrorLogCapture *outer = nullptr;
  std::vector<std::string> *outerLines = nullptr;
  std::vector<Line> all;
  std::vector<std::string> app, second;
};
