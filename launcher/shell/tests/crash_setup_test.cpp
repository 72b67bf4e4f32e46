// The launcher's crash set-up inside one process: the hang flag from the
// watchdog, the fatal snapshot that lets the process go on, and the report's
// product texts. Crashes run in death-test children.
#include "launcherTestSupport.h"

#include <launcher/launcherCrash.h>
#include <launcher/launcherState.h>

#include <debug/tarsCrashReport.h>
#include <debug/tarsLogFiles.h>
#include <testing/crashSignalsToUs.h>

namespace
{
struct LauncherCrashDeathTest : testing::Test
{
  SharedTestDir dir{"LauncherCrash"};
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Crash reporting as the launcher sets it up, writing into the test's
  // folder with the built reporter.
  void startReporting()
  {
    start_debug_log((dir.path + "/test.log").c_str());
    init_launcher_crash_reporting();
    get_crash_report_config()->reporterPath = KELVARN_BPREPORT_EXE;
  }
  std::vector<std::string> reports() const
  {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
      if (e.path().extension() == ".report")
        out.push_back(e.path().string());
    return out;
  }
};
} // namespace

TEST_F(LauncherCrashDeathTest, ACrashWhileTheWatchdogHasFiredIsAHang)
{
  EXPECT_EXIT(
    {
      startReporting();
      auto *watchdog = new KavWatchdog(30);
      watchdog->timeoutMs = 200;
      launcher_state().watchdog = watchdog;
      watchdog->start();
      // Never fed: it fires, and its trap is the crash.
      for (;;)
        pause();
    },
    testing::ExitedWithCode(1), "");
  ASSERT_TRUE(wait_until([&] { return reports().size() == 1; }));
  const std::vector<std::string> args = report_args(reports()[0]);
  EXPECT_EQ(arg_after(args, "--Hang"), "1");
  EXPECT_EQ(arg_after(args, "--silent"), "0");
}

TEST_F(LauncherCrashDeathTest, AFatalSnapshotIsWrittenAndTheProcessGoesOn)
{
  EXPECT_EXIT(
    {
      startReporting();
      update_launcher_crash_info("TheGame", "2.5");
      const bool written = launcher_fatal_snapshot("bad state", "stack", "file.cpp", 12);
      // Still here: a snapshot is no crash.
      _exit(written ? 7 : 8);
    },
    testing::ExitedWithCode(7), "");
  ASSERT_TRUE(wait_until([&] { return reports().size() == 1; }));
  const std::vector<std::string> args = report_args(reports()[0]);
  EXPECT_EQ(arg_after(args, "--ProductName"), "TheGame");
  EXPECT_EQ(arg_after(args, "--Version"), "2.5");
  EXPECT_EQ(arg_after(args, "--Hang"), "0");
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + arg_after(args, "--dump_id") + ".dmp"));
}

TEST(LauncherCrashInfo, EmptyTextsKeepWhatTheReportHas)
{
  EXPECT_EQ(launcher_crash_reporter_path(KavPath("/a/X.app")), "/a/X.app/Contents/Resources/game/bpreport");
  init_launcher_crash_reporting();
  CrashReportConfig *c = get_crash_report_config();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->info.productName.str(), "Launcher");
  EXPECT_STREQ(c->info.version.str(), "1.0.3.79");
  EXPECT_STREQ(c->userAgent.str(), "KLV");
  EXPECT_TRUE(c->reporterPath.hasText());
  EXPECT_TRUE(std::string(c->reporterPath.str()).ends_with("/Contents/Resources/game/bpreport"));
  EXPECT_TRUE(c->unusedFlags[1] && c->unusedFlags[2]);
  update_launcher_crash_info("ID", nullptr);
  EXPECT_STREQ(c->info.productName.str(), "ID");
  EXPECT_STREQ(c->info.version.str(), "1.0.3.79");
  update_launcher_crash_info("", "3.0");
  EXPECT_STREQ(c->info.productName.str(), "ID");
  EXPECT_STREQ(c->info.version.str(), "3.0");
  shutdown_crash_reporting();
}
