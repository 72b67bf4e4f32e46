#include <kav/kavSync.h>
#include <kav/kavTimer.h>

#include <testing/threadWakeups.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>

namespace
{
// The loop thread as the kernel names it (15 bytes of its name).
const char LOOP_THREAD[] = "Mac OS timer lo";

int loop_threads()
{
  int count = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return -1;
  while (dirent *e = readdir(dir))
  {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(f, line) && line == LOOP_THREAD)
      count++;
  }
  closedir(dir);
  return count;
}

// Bounded poll; true when `want` loop threads were seen.
bool wait_loop_threads(int want, uint32_t ms)
{
  const uint32_t start = kav_monotonic_ms();
  while (loop_threads() != want)
  {
    if (kav_monotonic_ms() - start > ms)
      return false;
    kav_sleep_ms(5);
  }
  return true;
}

constexpr int32_t GENEROUS_MS = 10000;

// Lets the one loop thread serve a 20 ms witness timer three times: a timer
// of a period no longer than that which were still registered would have
// ticked meanwhile.
void let_the_loop_serve_a_witness()
{
  KavTimer witness;
  ASSERT_TRUE(witness.start(20));
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(witness.wait(GENEROUS_MS));
}

TEST(KavTimer, PollingCountsSeveralTicksAsOne)
{
  KavTimer timer;
  ASSERT_TRUE(timer.start(1000));
  for (int poll = 0; poll < 2; poll++)
  {
    // Sleep from just after a tick to half-way between two, so the polls
    // below never race a tick: two ticks land in the nap, the next one
    // half a period after it.
    ASSERT_TRUE(timer.wait(GENEROUS_MS)) << poll;
    timer.checkFired();
    const uint32_t aligned = kav_monotonic_ms();
    kav_sleep_ms(2500);
    EXPECT_TRUE(timer.checkFired()) << poll;
    const bool again = timer.checkFired();
    // A machine that stalled us past the third tick has not shown a fault.
    if (kav_monotonic_ms() - aligned < 2900)
    {
      EXPECT_FALSE(again) << poll;
    }
  }
}

TEST(KavTimer, WaitEndsAtTheNextTick)
{
  KavTimer timer;
  timer.start(50);
  EXPECT_TRUE(timer.wait(-1));
  EXPECT_TRUE(timer.wait(GENEROUS_MS));
  // A tick that came before the call does not end it early: after a wait
  // returns, the flag set by its tick is still there, and the next wait
  // needs a new tick.
  EXPECT_TRUE(timer.checkFired());
  timer.stop();
  // A wait on a stopped timer ends false when its time is up (that no tick
  // comes is StoppedTimerGetsNoTicks, with a witness instead of a window).
  EXPECT_FALSE(timer.wait(200));
}

TEST(KavTimer, StoppedTimerGetsNoTicks)
{
  KavTimer timer;
  timer.start(20);
  ASSERT_TRUE(timer.wait(GENEROUS_MS));
  timer.stop();
  timer.checkFired();
  let_the_loop_serve_a_witness();
  EXPECT_FALSE(timer.checkFired());
}

TEST(KavTimer, LoopThreadFollowsTheActiveTimers)
{
  ASSERT_TRUE(wait_loop_threads(0, GENEROUS_MS));
  {
    KavTimer a;
    KavTimer b;
    a.start(30);
    b.start(30);
    ASSERT_TRUE(a.wait(GENEROUS_MS));
    EXPECT_EQ(loop_threads(), 1);
    a.stop();
    ASSERT_TRUE(b.wait(GENEROUS_MS));
    EXPECT_EQ(loop_threads(), 1);
    // b is stopped by its destructor.
  }
  EXPECT_TRUE(wait_loop_threads(0, GENEROUS_MS));
}

TEST(KavTimer, StartRightAfterTheLastStopStillTicks)
{
  for (int round = 0; round < 20; round++)
  {
    KavTimer first;
    first.start(10);
    ASSERT_TRUE(first.wait(GENEROUS_MS)) << round;
    first.stop();
    // The loop thread may still be ending here.
    KavTimer second;
    second.start(10);
    ASSERT_TRUE(second.wait(GENEROUS_MS)) << round;
  }
}

TEST(KavTimer, StopBeforeRegistrationLetsTheLoopEnd)
{
  ASSERT_TRUE(wait_loop_threads(0, GENEROUS_MS));
  for (int i = 0; i < 50; i++)
  {
    KavTimer t;
    t.start(1000);
    t.start(1000);
  }
  EXPECT_TRUE(wait_loop_threads(0, GENEROUS_MS));
}

TEST(KavTimer, SecondStartAddsNoSecondTimer)
{
  KavTimer timer;
  timer.start(20);
  ASSERT_TRUE(timer.wait(GENEROUS_MS));
  timer.start(20);
  ASSERT_TRUE(timer.wait(GENEROUS_MS));
  ASSERT_TRUE(timer.wait(GENEROUS_MS));
  // One stop ends every tick: nothing else was registered for it.
  timer.stop();
  timer.checkFired();
  let_the_loop_serve_a_witness();
  EXPECT_FALSE(timer.checkFired());
  EXPECT_TRUE(wait_loop_threads(0, GENEROUS_MS));
}

TEST(KavTimer, RestartNeedsARegisteredTimer)
{
  KavTimer timer;
  EXPECT_FALSE(timer.restart());
  timer.start(1000000);
  // Registration happens on the loop thread soon after start.
  const uint32_t begin = kav_monotonic_ms();
  while (!timer.restart())
  {
    ASSERT_LT(kav_monotonic_ms() - begin, uint32_t(GENEROUS_MS));
    kav_sleep_ms(5);
  }
  timer.stop();
  EXPECT_FALSE(timer.restart());
}

TEST(KavTimer, RestartMovesTheNextTick)
{
  KavTimer timer;
  timer.start(1500);
  ASSERT_TRUE(timer.wait(GENEROUS_MS));
  kav_sleep_ms(500);
  // Without the restart the next tick would come about 1 s from here.
  const uint32_t restarted = kav_monotonic_ms();
  ASSERT_TRUE(timer.restart());
  ASSERT_TRUE(timer.wait(GENEROUS_MS));
  EXPECT_GE(kav_monotonic_ms() - restarted, 1400u);
}
} // namespace

// With its only timer far from due, the loop thread sleeps through (it used
// to wake every second).
TEST(KavTimer, TheLoopSleepsUntilTheNextTick)
{
  KavTimer timer;
  ASSERT_TRUE(timer.start(60000));
  ASSERT_TRUE(wait_loop_threads(1, GENEROUS_MS));
  // A time window by nature: the loop thread settles into its wait, then
  // must stay asleep through the window.
  kav_sleep_ms(200);
  const long before = thread_voluntary_switches(LOOP_THREAD);
  ASSERT_GE(before, 0);
  kav_sleep_ms(2500);
  EXPECT_EQ(thread_voluntary_switches(LOOP_THREAD), before);
  timer.stop();
}
