#pragma once
// The log started on a file in a fresh folder, with a fixed clock and
// process id; afterwards the log is closed and left without a path.
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include "../logInternal.h"
#include <testing/testDir.h>

#include <gtest/gtest.h>

struct FixedLogClock
{
  static inline int msec = 2345;
  static inline TarsDateTime local{2026, 2, 3, 14, 5, 9, 0};
  static inline int pid = 812;

  static int getMsec() { return msec; }
  static int getLocal(TarsDateTime *t)
  {
    *t = local;
    return 0;
  }
  static int getPid() { return pid; }
};

class LogFileTest : public testing::Test
{
protected:
  void SetUp() override
  {
    savedClock = debug_log_clock;
    FixedLogClock::msec = 2345;
    debug_log_clock = {&FixedLogClock::getMsec, &FixedLogClock::getLocal, &FixedLogClock::getPid};
    logPath = dir.file("log.txt");
  }
  void TearDown() override
  {
    close_debug_logs();
    start_debug_log(nullptr);
    debug_log_clock = savedClock;
  }

  void startLog(bool time_prefix = true) { start_debug_log(logPath.c_str(), time_prefix); }
  std::string contents(const std::string &path)
  {
    flush_debug_logs();
    return read_file(path);
  }
  // The main log without its leading build stamp.
  std::string lines()
  {
    std::string text = contents(logPath);
    size_t at = text.find("\n\n");
    EXPECT_EQ(text.rfind("BUILD TIMESTAMP:", 0), 0u) << text;
    return at == std::string::npos ? text : text.substr(at + 2);
  }

  TempDir dir;
  std::string logPath;
  DebugLogClock savedClock{};
};
