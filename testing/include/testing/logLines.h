#pragma once
// Log captures for tests: each reads log messages through the interceptor
// for one scope and keeps them out of the test output. LogLineCapture keeps
// each message's format too (tests that look a message up by its format);
// LogCapture keeps level and formatted text.
#include <debug/tarsLog.h>

#include <mutex>
#include <string>
#include <vector>

struct LogLine
{
  int level;
  std::string format;
  std::string text;
};

struct LogLineCapture
{
  static inline std::mutex m;
  static inline std::vector<LogLine> *sink = nullptr;
  std::vector<LogLine> lines;
  debug_log_interceptor_t prev;

  LogLineCapture()
  {
    std::lock_guard<std::mutex> g(m);
    sink = &lines;
    prev = set_debug_log_interceptor([](int level, const char *format, const SafeArg *args, int count, const char *,
                                       int) -> int {
      char buf[2048];
      format_args_to_buffer(buf, sizeof(buf), format, args, count);
      std::lock_guard<std::mutex> g(m);
      if (sink)
        sink->push_back({level, format, buf});
      return 0;
    });
  }
  ~LogLineCapture()
  {
    set_debug_log_interceptor(prev);
    std::lock_guard<std::mutex> g(m);
    sink = nullptr;
  }
  LogLineCapture(const LogLineCapture &) = delete;
  LogLineCapture &operator=(const LogLineCapture &) = delete;

  // Messages of that format (at that level unless -2).
  int count(const std::string &format, int level = -2) const
  {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (auto &l : lines)
      if (l.format == format && (level == -2 || l.level == level))
        n++;
    return n;
  }
  bool hasText(const std::string &text) const
  {
    std::lock_guard<std::mutex> g(m);
    for (auto &l : lines)
      if (l.text == text)
        return true;
    return false;
  }
  // The formatted texts of one format, in order.
  std::vector<std::string> texts(const std::string &format) const
  {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::string> out;
    for (auto &l : lines)
      if (l.format == format)
        out.push_back(l.text);
    return out;
  }
  void reset()
  {
    std::lock_guard<std::mutex> g(m);
    lines.clear();
  }
};

class LogCapture
{
public:
  struct Line
  {
    int level;
    std::string text;
  };

  LogCapture()
  {
    clear();
    previous = set_debug_log_interceptor(&intercept);
  }
  ~LogCapture() { set_debug_log_interceptor(previous); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<Line> lines() const
  {
    std::lock_guard<std::mutex> g(mutex());
    return store();
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex());
    store().clear();
  }
  // Lines at `level` whose text holds `part`.
  int count(int level, const std::string &part) const
  {
    int n = 0;
    for (const Line &l : lines())
      n += l.level == level && l.text.find(part) != std::string::npos;
    return n;
  }
  bool has(int level, const std::string &part) const { return count(level, part) > 0; }

private:
  static std::mutex &mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::vector<Line> &store()
  {
    static std::vector<Line> lines;
    return lines;
  }
  static int intercept(int level, const char *format, const SafeArg *args, int count, const char *, int)
  {
    char text[2048];
    format_args_to_buffer(text, sizeof(text), format ? format : "", args, count);
    std::lock_guard<std::mutex> g(mutex());
    store().push_back({level, text});
    return 0;
  }

  debug_log_interceptor_t previous;
};
