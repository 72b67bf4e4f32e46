// The launcher's crash set-up inside one process: the hang flag from the
// watchdog, the fatal snapshot that lets the process go on, and the report's
// product texts. Crashes run in death-test children.
#include "launcherTestSupport.h"
#include "../../statsd/tests/statsdTestSupport.h"

#include <launcher/kavloadStatsd.h>
#include <launcher/launcherCrash.h>
#include <launcher/launcherState.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsCrashSignal.h>

#include <debug/tarsCrashReport.h>
#include <debug/tarsLogFiles.h>
#include <testing/crashSignalsToUs.h>
#include <testing/heldLogLock.h>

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

// The hook runs inside the crash handler and so does only signal-safe
// work: with another thread holding the log's lock for good (a hook that
// flushed the log would wait there until the alarm), a quiet launcher's
// crash still sends its datagram, writes the hint with the dump's name,
// starts the new instance with the prepared arguments and exits with 1.
TEST_F(LauncherCrashDeathTest, AQuietCrashWhileTheLogLockIsHeldSendsRelaunchesAndExitsOne)
{
  // The "threadsafe" child runs this again: it takes the parent's
  // collector port from the environment.
  UdpListener collector;
  const char *inherited = getenv("KELVARN_TEST_CRASH_COLLECTOR");
  const std::string port = inherited ? inherited : std::to_string(collector.port());
  EnvScope port_env("KELVARN_TEST_CRASH_COLLECTOR", port.c_str());
  const std::string echo = dir.file("relaunched.txt");
  EnvScope echo_env("KELVARN_ECHO_OUT", echo.c_str());
  EXPECT_EXIT(
    {
      launcher_state().quiet = true;
      StatsdCollector c;
      c.port = uint16_t(std::stoi(port));
      kavload_statsd().setCollector(c);
      install_crash_signal_handlers();
      startReporting();
      prepare_launcher_crash_relaunch(KELVARN_PLATFORM_ECHO, {"-quiet", "the second"});
      logdbg("before the crash");
      flush_debug_logs();
      hold_debug_log_lock_for_good();
      alarm(20);
      volatile int *volatile bad = reinterpret_cast<int *>(uintptr_t(16));
      *bad = 1;
    },
    testing::ExitedWithCode(1), "");
  const std::optional<std::string> line = collector.receive(5000);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("crash,", 0), 0u) << *line;
  EXPECT_TRUE(collector.quiet());
  ASSERT_TRUE(wait_until([&] { return path_exists(echo); }));
  EXPECT_EQ(read_file(echo).rfind("arg -quiet\narg the second\n", 0), 0u) << read_file(echo);
  const std::string log = read_file(dir.file("test.log"));
  EXPECT_LT(log.find("before the crash"), log.find("[E]  see crash log in ")) << log;
  EXPECT_TRUE(path_exists(hinted_crash_dump(log))) << log;
  // The silent report was started too.
  EXPECT_TRUE(wait_until([&] { return reports().size() == 1; }));
}

TEST_F(LauncherCrashDeathTest, ACrashRelaunchedProcessDoesNotRelaunchUntilAllowed)
{
  const std::string echo = dir.file("relaunched.txt");
  EnvScope echo_env("KELVARN_ECHO_OUT", echo.c_str());
  EnvScope mark(LAUNCHER_CRASH_RELAUNCH_ENV, "1");
  EXPECT_EXIT(
    {
      launcher_state().quiet = true;
      install_crash_signal_handlers();
      startReporting();
      prepare_launcher_crash_relaunch(KELVARN_PLATFORM_ECHO, {"-quiet"});
      // The mark is taken off, so it does not reach later programs.
      if (getenv(LAUNCHER_CRASH_RELAUNCH_ENV))
        _exit(3);
      raise(SIGSEGV);
    },
    testing::ExitedWithCode(1), "");
  ASSERT_TRUE(wait_until([&] { return reports().size() == 1; }));
  // The child's handler logged its decision before it exited.
  const std::string log = read_file(dir.path + "/test.log");
  EXPECT_NE(log.find("no relaunch after the crash: " + std::string(KELVARN_PLATFORM_ECHO)), std::string::npos) << log;
  EXPECT_FALSE(path_exists(echo));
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
