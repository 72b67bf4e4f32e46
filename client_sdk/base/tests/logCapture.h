/*
 * Fills both sink slots of the log with static functions that append each call to a list, one list
 * per sink, under one mutex. Readers take copies under the same mutex, so other threads may go on
 * logging meanwhile. The lists are shared by all captures and emptied by each constructor, so
 * captures must follow one another and not overlap.
 */
#pragma once
// Test helper: records every call of the SDK log's two sinks while alive,
// and puts the previous sinks and the newline switch back afterwards.
#include <kav/kavLog.h>
#include <kav/kavSync.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

struct LogCaptureOptions
{
  bool appNewline = true;
  // When false the second slot is emptied for the capture's lifetime, not left with its earlier
  // sink.
  bool secondSink = false;
};

class LogCapture
{
public:
  explicit LogCapture(LogCaptureOptions o = LogCaptureOptions())
  {
    {
      // Released again before the setters below take the log lock. Sinks run under the log lock
      // and then take this mutex, so holding it across a setter could deadlock with a logging
      // thread.
      std::lock_guard<std::mutex> g(m());
      app().clear();
      second().clear();
    }
    prevNewline = kav_log_set_app_sink_newline(o.appNewline);
    prevApp = kav_log_set_app_sink(&onApp);
    prevSecond = kav_log_set_sink(o.secondSink ? &onSecond : nullptr);
  }
  ~LogCapture()
  {
    // The setter waits for the log lock, so another thread's call into onApp has ended when it
    // returns.
    kav_log_set_app_sink(prevApp);
    kav_log_set_sink(prevSecond);
    kav_log_set_app_sink_newline(prevNewline);
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> appCalls() const
  {
    std::lock_guard<std::mutex> g(m());
    return app();
  }
  std::vector<std::string> secondCalls() const
  {
    std::lock_guard<std::mutex> g(m());
    return second();
  }
  // Compares whole calls: a printed line is stored without its newline, which arrives as a call of
  // its own.
  bool hasLine(const std::string &line) const
  {
    std::lock_guard<std::mutex> g(m());
    return std::find(app().begin(), app().end(), line) != app().end();
  }
  // Bounded poll for a line that another thread logs.
  bool waitForLine(const std::string &line, uint32_t ms = 10000) const
  {
    const uint32_t start = kav_monotonic_ms();
    while (!hasLine(line))
    {
      // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967290 to 4
      // is 10 ms.
      if (kav_monotonic_ms() - start > ms)
        return false;
      kav_sleep_ms(5);
    }
    return true;
  }

private:
  // Static like the lists, since a sink is a plain function pointer and carries no object.
  static std::mutex &m()
  {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string> &app()
  {
    static std::vector<std::string> calls;
    return calls;
  }
  static std::vector<std::string> &second()
  {
    static std::vector<std::string> calls;
    return calls;
  }
  static void onApp(const char *line)
  {
    std::lock_guard<std::mutex> g(m());
    app().emplace_back(line);
  }
  static void onSecond(const char *line)
  {
    std::lock_guard<std::mutex> g(m());
    second().emplace_back(line);
  }

  KavLogSink prevApp = nullptr;
  KavLogSink prevSecond = nullptr;
  bool prevNewline = true;
};
