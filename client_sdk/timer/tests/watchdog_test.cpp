#include <testing/logCapture.h>
#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>

#include <kav/kavWatchdog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Death-test children report the SDK log on stderr, where the parent
// matches it.
void to_stderr(const char *line)
{
  fputs(line, stderr);
  fflush(stderr);
}

void install_stderr_log() { kav_log_set_app_sink(&to_stderr); }

std::atomic<bool> saw_time_wrap{false};

void to_stderr_noting_time_wrap(const char *line)
{
  if (strstr(line, "Unexpected time wrap"))
    saw_time_wrap = true;
  to_stderr(line);
}

// Margins below stay several times the time-out's length away from it, so
// a loaded machine that stretches a sleep does not make a quiet case fire.

void terminate_handler()
{
  fputs("terminate handler ran\n", stderr);
  fflush(stderr);
}

void crash_handler(KavWatchdog *w)
{
  fprintf(stderr, "crash handler ran, fired %d\n", w->hasFired() ? 1 : 0);
  fflush(stderr);
}

// Starts a 1-second watchdog and lets it go silent; does not return.
void fire_unpinged(bool with_terminate, bool with_crash)
{
  install_stderr_log();
  KavWatchdog *w = new KavWatchdog(1);
  if (with_terminate)
    w->terminateHandler = &terminate_handler;
  if (with_crash)
    w->crashHandler = &crash_handler;
  w->start();
  // Far past any firing time; reaching the end is a failure.
  kav_sleep_ms(20000);
  fputs("watchdog never fired\n", stderr);
  _exit(3);
}

class KavWatchdogDeath : public ::testing::Test
{
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KavWatchdogDeath, SilenceWithTerminateHandlerExits100)
{
  EXPECT_EXIT(fire_unpinged(true, false), ::testing::ExitedWithCode(KavWatchdog::TERMINATE_EXIT_CODE),
    "Watchdog hasn't been pinged for 1 seconds \\(1\\.[0-9][0-9][0-9]\\)\n"
    "Process terminated\n"
    "terminate handler ran\n");
}

std::atomic<uint32_t> last_ping_at{0};

void timing_terminate_handler()
{
  fprintf(stderr, "fired %u ms after the last ping\n", kav_monotonic_ms() - last_ping_at.load());
  fflush(stderr);
}

// The silence counts from the last ping itself, not from when the thread
// (which does not wake for pings) last looked: a watchdog pinged for a while
// and then left fires about one time-out after the last ping, well before
// two.
TEST_F(KavWatchdogDeath, SilenceCountsFromTheLastPing)
{
  EXPECT_EXIT(
    {
      install_stderr_log();
      KavWatchdog *w = new KavWatchdog(1);
      w->terminateHandler = &timing_terminate_handler;
      w->start();
      for (int i = 0; i < 15; i++)
      {
        kav_sleep_ms(100);
        last_ping_at = kav_monotonic_ms();
        w->ping();
      }
      kav_sleep_ms(20000);
      _exit(3);
    },
    ::testing::ExitedWithCode(KavWatchdog::TERMINATE_EXIT_CODE), "fired 1[0-6][0-9][0-9] ms after the last ping\n");
}

TEST_F(KavWatchdogDeath, TerminateHandlerWinsOverCrashHandler)
{
  EXPECT_EXIT(fire_unpinged(true, true), ::testing::ExitedWithCode(KavWatchdog::TERMINATE_EXIT_CODE),
    "Process terminated\nterminate handler ran\n");
}

TEST_F(KavWatchdogDeath, SilenceWithCrashHandlerTraps)
{
  EXPECT_EXIT(fire_unpinged(false, true), ::testing::KilledBySignal(SIGILL),
    "Watchdog hasn't been pinged for 1 seconds \\(1\\.[0-9][0-9][0-9]\\)\n"
    "crash handler ran, fired 1\n");
}

TEST_F(KavWatchdogDeath, SilenceWithoutHandlersTraps)
{
  EXPECT_EXIT(fire_unpinged(false, false), ::testing::KilledBySignal(SIGILL), "Watchdog hasn't been pinged");
}

std::atomic<bool> hang_released{false};

void hanging_terminate_handler()
{
  fputs("terminate handler hangs\n", stderr);
  fflush(stderr);
  // Released by the test once delete has returned; without the bound that
  // never happens, and after 5 s the process ends without "delete returned".
  for (int i = 0; i < 500 && !hang_released; i++)
    kav_sleep_ms(10);
}

// Deleting a watchdog whose terminate handler hangs returns after the stop
// time-out and leaves the thread running; it still ends the process.
TEST_F(KavWatchdogDeath, DeleteGivesUpOnAHandlerThatHangs)
{
  EXPECT_EXIT(
    {
      install_stderr_log();
      KavWatchdog *w = new KavWatchdog(1);
      w->terminateHandler = &hanging_terminate_handler;
      w->setStopTimeout(300);
      w->start();
      while (!w->hasFired())
        kav_sleep_ms(10);
      delete w;
      fputs("delete returned\n", stderr);
      fflush(stderr);
      hang_released = true;
      kav_sleep_ms(20000);
      _exit(3);
    },
    ::testing::ExitedWithCode(KavWatchdog::TERMINATE_EXIT_CODE),
    "terminate handler hangs\n.*Thread \"Watchdog thread\" did not stop in time, left running\n.*delete returned\n");
}

// The quiet cases end with exit 0 in a child, so a watchdog that fires by
// mistake shows as a failed expectation, not as a dead test program.
TEST_F(KavWatchdogDeath, PingsKeepItQuiet)
{
  EXPECT_EXIT(
    {
      install_stderr_log();
      KavWatchdog w(1);
      w.terminateHandler = &terminate_handler;
      w.start();
      // Three seconds of pings 100 ms apart: silence would fire after one.
      for (int i = 0; i < 30; i++)
      {
        w.ping();
        kav_sleep_ms(100);
      }
      fprintf(stderr, "quiet, fired %d\n", w.hasFired() ? 1 : 0);
      _exit(0);
    },
    ::testing::ExitedWithCode(0), "quiet, fired 0");
}

TEST_F(KavWatchdogDeath, PauseResumedWithPingDoesNotFire)
{
  EXPECT_EXIT(
    {
      install_stderr_log();
      KavWatchdog w(2);
      w.terminateHandler = &terminate_handler;
      w.start();
      w.pause();
      // Past the time-out, but not so far that it reads as a time wrap.
      kav_sleep_ms(2500);
      const long before = thread_voluntary_switches("Watchdog thread");
      w.ping();
      w.resume();
      // It woke for the resume, looked, and sleeps again.
      wait_until([&] { return thread_voluntary_switches("Watchdog thread") > before && thread_is_blocked("Watchdog thread"); });
      fprintf(stderr, "quiet, fired %d\n", w.hasFired() ? 1 : 0);
      _exit(0);
    },
    ::testing::ExitedWithCode(0), "quiet, fired 0");
}

TEST_F(KavWatchdogDeath, PauseResumedWithoutPingIsATimeWrap)
{
  EXPECT_EXIT(
    {
      kav_log_set_app_sink(&to_stderr_noting_time_wrap);
      KavWatchdog w(2);
      w.terminateHandler = &terminate_handler;
      w.start();
      w.pause();
      // Two seconds past the time-out when it looks again.
      kav_sleep_ms(4000);
      w.resume();
      wait_until([] { return saw_time_wrap.load(); }, 10000);
      // Done with that look: asleep again.
      wait_until([] { return thread_is_blocked("Watchdog thread"); });
      fprintf(stderr, "quiet, fired %d\n", w.hasFired() ? 1 : 0);
      _exit(0);
    },
    ::testing::ExitedWithCode(0), "Unexpected time wrap in [0-9]+\\.[0-9][0-9][0-9] seconds detected\n.*quiet, fired 0");
}

TEST(KavWatchdog, DeleteReturnsPromptly)
{
  ErrorLogCapture cap;
  for (bool paused : {false, true})
  {
    auto w = std::make_unique<KavWatchdog>(30);
    ASSERT_TRUE(w->start());
    if (paused)
      w->pause();
    // Its thread runs and sleeps when the delete comes.
    ASSERT_TRUE(wait_until([] { return thread_is_blocked("Watchdog thread"); }));
    const uint32_t begin = kav_monotonic_ms();
    w.reset();
    // At once; the bound only has to tell it from the 30 s time-out.
    EXPECT_LT(kav_monotonic_ms() - begin, 3000u) << paused;
  }
  EXPECT_TRUE(cap.hasLine("Thread \"Watchdog thread\" done"));
}

TEST(KavWatchdog, StartsEnabledAndUnfired)
{
  KavWatchdog w(5);
  EXPECT_EQ(w.timeoutMs.load(), 5000u);
  EXPECT_TRUE(w.enabledEvent.isSet());
  EXPECT_FALSE(w.hasFired());
  w.pause();
  EXPECT_FALSE(w.enabledEvent.isSet());
  w.resume();
  EXPECT_TRUE(w.enabledEvent.isSet());
}

TEST(KavWatchdog, TimeOutsThatWouldWrapAreRefusedAndTheDefaultKept)
{
  struct Case
  {
    int32_t seconds;
    uint32_t expected_ms;
    bool refused;
  } cases[] = {
    {-5, 30000, true},
    {INT32_MIN, 30000, true},
    {4294968, 30000, true}, // milliseconds past 32 bits
    {4294967, 4294967000u, false},
    {0, 0, false},
    {30, 30000, false},
  };
  for (const Case &c : cases)
  {
    ErrorLogCapture log({.appNewline = false});
    KavWatchdog w(c.seconds);
    EXPECT_EQ(w.timeoutMs.load(), c.expected_ms) << c.seconds;
    EXPECT_EQ(log.hasLine("KavWatchdog: time-out of " + std::to_string(c.seconds) + " seconds refused, keeping 30"),
      c.refused)
      << c.seconds;
  }
}
} // namespace

// Pinged often, the thread sleeps until the silence could pass the time-out
// (it used to wake every second); a new time-out wakes it at once.
TEST(KavWatchdog, SleepsUntilTheTimeOutCouldPassAndWakesForANewOne)
{
  KavWatchdog w(30);
  ASSERT_TRUE(w.start());
  ASSERT_TRUE(wait_until([] { return thread_voluntary_switches("Watchdog thread") >= 0; }, 5000));
  // A time window by nature: the thread settles into its wait, then must
  // stay asleep through a window of pings.
  kav_sleep_ms(200);
  const long before = thread_voluntary_switches("Watchdog thread");
  for (int i = 0; i < 25; ++i)
  {
    w.ping();
    kav_sleep_ms(100);
  }
  EXPECT_EQ(thread_voluntary_switches("Watchdog thread"), before) << "woke while nothing could be due";
  w.timeoutMs = 20000;
  EXPECT_TRUE(wait_until([&] { return thread_voluntary_switches("Watchdog thread") > before; }, 5000))
    << "a new time-out left the thread asleep";
  EXPECT_FALSE(w.hasFired());
}
