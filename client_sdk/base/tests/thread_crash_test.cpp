// A stack overflow on an SDK thread, alone or in a pool, reaches the crash
// handler: the dump is written and the log's hint names it. The crashes
// happen in death-test children; the parent reads what they left.
#include <debug/tarsCrashReport.h>
#include <debug/tarsLogFiles.h>
#include <kav/kavThread.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <testing/crashDumps.h>
#include <testing/crashSignalsToUs.h>
#include <testing/testDir.h>

#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
volatile int depth_limit = INT_MAX;
__attribute__((noinline, no_sanitize("address"))) int recurse(int depth)
{
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth >= depth_limit)
    return frame[0];
  return recurse(depth + 1) + frame[0];
}

struct OverflowingThread : KavBetterThread
{
  OverflowingThread() : KavBetterThread("overflow") {}
  void run() override { recurse(0); }
};

class SdkThreadCrash : public testing::Test
{
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // As the launcher starts: its log, the crash signal handler, then crash
  // reporting (no reporter program) ahead of it.
  void startLoggedReporting()
  {
    start_debug_log(logPath.c_str());
    install_crash_signal_handlers();
    CrashReportConfig config;
    config.dumpFolder = dir.path.c_str();
    config.silent = true;
    CrashReportInfo info(true);
    init_crash_reporting(info, config);
  }
  void expectOneDumpNamedInTheLog()
  {
    std::vector<std::string> dumps = crash_dump_files(dir.path);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(read_file(dumps[0]).find("signal: 11 SIGSEGV"), std::string::npos);
    EXPECT_EQ(hinted_crash_dump(read_file(logPath)), dumps[0]) << read_file(logPath);
  }

  SharedTestDir dir{"sdk_thread_crash"};
  std::string logPath = dir.file("launcher.log");
};

TEST_F(SdkThreadCrash, StackOverflowOnANamedThreadWritesTheDumpTheLogNames)
{
  EXPECT_EXIT(
    {
      startLoggedReporting();
      OverflowingThread t;
      t.start();
      t.waitDone(30000);
      _exit(0);
    },
    testing::KilledBySignal(SIGSEGV), "");
  expectOneDumpNamedInTheLog();
}

TEST_F(SdkThreadCrash, StackOverflowOnAPoolThreadWritesTheDumpTheLogNames)
{
  EXPECT_EXIT(
    {
      startLoggedReporting();
      static KavThreadPool pool(2);
      pool.add(new OverflowingThread);
      sleep(30);
      _exit(0);
    },
    testing::KilledBySignal(SIGSEGV), "");
  expectOneDumpNamedInTheLog();
}
} // namespace
