#pragma once
// Reads log messages through the interceptor for one scope and keeps them
// out of the test output, every level with its formatted text. Shared by
// the test folders of every module.
#include <debug/tarsLog.h>

#include <mutex>
#include <string>
#include <vector>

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
