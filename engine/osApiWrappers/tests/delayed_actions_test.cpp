/*
 * Exercises the delayed action queue with clocks moved by hand, so quota stops and lag reports
 * come out as exact numbers. step() makes actions that add a tag to `order` and advance the
 * clocks, perform_delayed_actions() runs the queue, and ran() joins the tags for comparison.
 * Queue, clock, quota and lag callback are shared by the whole process, so the fixture drains and
 * restores them around its tests. The rest covers regular callbacks, the lag timer and use of the
 * queue during process exit.
 */
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>
#include "../delayedActionClock.h"
#include <testing/logCapture.h>
#include "testWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Clocks the test moves by hand: actions "take" exactly the time they add.
int64_t fake_ref_ticks = 0;
uint64_t fake_cpu_ticks = 0;
int64_t read_fake_ref() { return fake_ref_ticks; }
uint64_t read_fake_cpu() { return fake_cpu_ticks; }
// Moves both clocks by the same time, so readings from either agree. At 1234567 ticks per second,
// 1 ms is 1234.567 ticks and 1235 are added; 1234 would read back as less than a millisecond.
void spend_msec(int ms)
{
  fake_ref_ticks += int64_t(ms) * 1000000;
  // Rounded up, so the whole milliseconds read back are exactly `ms`.
  fake_cpu_ticks += (profile_ticks_frequency() * uint64_t(ms) + 999) / 1000;
}

const int LAG_CHANNEL = make_log_channel('L', 'A', 'G', ' ');

class DelayedActions : public testing::Test
{
protected:
  void SetUp() override
  {
    // The test thread has to count as the main thread for the is_main_thread() check and for the
    // actions executed there directly.
    init_main_thread_id();
    saved_clock = delayed_action_clock;
    delayed_action_clock = {&read_fake_ref, &read_fake_cpu};
    // Comes before the two clears, so whatever leftover actions log or record does not count in
    // the test.
    drain();
    log.clear();
    order.clear();
  }
  void TearDown() override
  {
    // Must come first: a queued step holds `this` and writes to `order`, which is gone once the
    // fixture is destroyed. It also runs under the fake clock that such steps advance.
    drain();
    delayed_action_clock = saved_clock;
    delayed_action_lag_callback = &log_delayed_action_lag;
    // QuotaStopsTheCallAndKeepsTheRest counts on 40000 without setting it.
    set_delayed_actions_quota_usec(40000);
  }
  // Runs whatever earlier steps left queued, buffered entries included.
  static void drain()
  {
    // One call is not enough, as buffered entries wait for the next one and the quota may stop a
    // call early. A fixed count, unlike a loop until empty, cannot hang on an action that never
    // becomes ready.
    for (int i = 0; i < 4; i++)
      perform_delayed_actions();
  }
  // An action that records its tag and takes `ms` of fake time.
  DelayedAction *step(std::string tag, int ms = 0)
  {
    // The tag and time are captured by value because the action runs long after step() has
    // returned.
    return make_delayed_action([this, tag, ms] {
      order.push_back(tag);
      spend_msec(ms);
    });
  }
  std::string ran() const
  {
    std::string s;
    for (const std::string &t : order)
      s += t;
    return s;
  }

  DelayedActionClock saved_clock;
  ErrorLogCapture log;
  std::vector<std::string> order;
};

// Ready when the flag says so; counts how often it was asked.
struct Gated final : DelayedAction
{
  // Holds references to the test's locals, so the entry has to run or be removed before they go
  // out of scope.
  Gated(bool &ready, int &asked, std::vector<std::string> &order) : ready(ready), asked(asked), order(order) {}
  bool precondition() override
  {
    asked++;
    return ready;
  }
  void performAction() override { order.push_back("G"); }
  bool &ready;
  int &asked;
  std::vector<std::string> &order;
};

// Tells running apart from deletion: an entry removed from the queue is deleted without having
// run, a performed one does both.
struct CountsDeletion final : DelayedAction
{
  explicit CountsDeletion(int &deleted, bool &ran) : deleted(deleted), ran(ran) {}
  ~CountsDeletion() override { deleted++; }
  void performAction() override { ran = true; }
  int &deleted;
  bool &ran;
};
} // namespace

TEST_F(DelayedActions, BufferedEntriesRunInTheNextCall)
{
  for (const char *tag : {"a", "b", "c"})
    add_delayed_action_buffered(step(tag));
  perform_delayed_actions();
  EXPECT_EQ(ran(), "");
  perform_delayed_actions();
  EXPECT_EQ(ran(), "abc");
}

TEST_F(DelayedActions, FollowUpsQueuedWhileRunning)
{
  add_delayed_action(make_delayed_action([this] {
    order.push_back("first");
    add_delayed_action(step("-normal"));
    add_delayed_action_buffered(step("-buffered"));
  }));
  // An entry added the normal way by a running action still runs in the same call; a buffered one
  // waits for the next.
  perform_delayed_actions();
  EXPECT_EQ(ran(), "first-normal");
  perform_delayed_actions();
  EXPECT_EQ(ran(), "first-normal-buffered");
}

TEST_F(DelayedActions, NotReadyActionKeepsItsPlace)
{
  bool ready = false;
  int asked = 0;
  add_delayed_action(new Gated(ready, asked, order));
  add_delayed_action(step("b"));
  perform_delayed_actions();
  EXPECT_EQ(ran(), "b");

  // Becoming ready during a call that has already passed it does not run it
  // in that call; the next call runs it ahead of entries queued after it.
  add_delayed_action(make_delayed_action([&] {
    order.push_back("c");
    ready = true;
  }));
  // The gated action is asked first and is not ready; only then does "c" set the flag. The call
  // does not go back to it.
  perform_delayed_actions();
  EXPECT_EQ(ran(), "bc");
  int asked_before = asked;
  add_delayed_action(step("d"));
  perform_delayed_actions();
  EXPECT_EQ(ran(), "bcGd");
  // Asked once in the call that runs it, so a precondition with side effects is not evaluated
  // twice for one run.
  EXPECT_EQ(asked, asked_before + 1);
}

TEST_F(DelayedActions, QuotaStopsTheCallAndKeepsTheRest)
{
  for (const char *tag : {"1", "2", "3", "4", "5"})
    add_delayed_action(step(tag, 15));
  add_delayed_action_buffered(step("b"));
  // The quota is compared after an action ends: 15 and 30 ms are within 40, 45 is over, so three
  // run and "4", "5" and "b" stay.
  perform_delayed_actions();
  EXPECT_EQ(ran(), "123");
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, "stop perform_delayed_actions() after 3 actions performed for 45000 usec; quota is "
                                     "40000 usec; actions left in list: 2 normal and 1 buffered"))
    << (log.messages().empty() ? "" : log.messages().back().text);
  // The quota counts afresh for each call: "4" and "5" take 30 ms, which leaves room for the
  // buffered entry.
  perform_delayed_actions();
  EXPECT_EQ(ran(), "12345b");

  set_delayed_actions_quota_usec(10000);
  EXPECT_EQ(get_delayed_actions_quota_usec(), 10000);
  add_delayed_action(step("x", 10)); // exactly the quota: not over it
  add_delayed_action(step("y", 1));
  add_delayed_action(step("z"));
  // "x" ends at 10000 usec, so "y" may start; it ends at 11000, over the quota, and "z" stays for
  // TearDown to drain.
  perform_delayed_actions();
  EXPECT_EQ(ran(), "12345bxy");
}

TEST_F(DelayedActions, SlowActionIsReportedAsLag)
{
  add_delayed_action(step("slow", 150), "some/path/slow action");
  add_delayed_action(step("quick", 99));
  add_delayed_action(step("unnamed", 101));
  // The three actions take 350 ms together; under the usual 40 ms quota the call would stop after
  // the first.
  set_delayed_actions_quota_usec(1000000);
  perform_delayed_actions();
  EXPECT_EQ(log.count(LAG_CHANNEL, "WARNING: some/path/slow action lag 150.0ms"), 1);
  EXPECT_EQ(log.count(LAG_CHANNEL, "WARNING: DelayedAction lag 101.0ms"), 1);
  // Two reports in all, so the 99 ms action stayed silent: the limit lies above 99 and no higher
  // than 101.
  EXPECT_EQ(log.count(LAG_CHANNEL, "lag"), 2);
}

TEST_F(DelayedActions, LagHookCanBeReplacedOrSwitchedOff)
{
  // Static so that a lambda without captures can reach it; cleared because it keeps its contents
  // if the test is repeated in one process.
  static std::vector<std::pair<std::string, float>> reports;
  reports.clear();
  delayed_action_lag_callback = [](const char *name, float ms) { reports.push_back({name, ms}); };
  add_delayed_action(step("a", 120), "hooked");
  perform_delayed_actions();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "hooked");
  EXPECT_EQ(reports[0].second, 120.0f);

  // A null callback switches reporting off, so a 200 ms action must leave neither a new report nor
  // a log line.
  delayed_action_lag_callback = nullptr;
  add_delayed_action(step("b", 200));
  perform_delayed_actions();
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(log.has(LAG_CHANNEL, "lag"));
}

TEST_F(DelayedActions, RemoveFindsOnlyQueuedEntries)
{
  int deleted = 0;
  bool ran_queued = false, ran_buffered = false;
  auto *queued = new CountsDeletion(deleted, ran_queued);
  auto *buffered = new CountsDeletion(deleted, ran_buffered);
  add_delayed_action(queued);
  add_delayed_action_buffered(buffered);

  // An entry still in the buffer is not found and stays alive; the drain below runs it.
  EXPECT_FALSE(remove_delayed_action(buffered));
  EXPECT_EQ(deleted, 0);
  // Removal also deletes the action, so the pointer must not be used afterwards.
  EXPECT_TRUE(remove_delayed_action(queued));
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(remove_delayed_action(nullptr));

  drain();
  EXPECT_FALSE(ran_queued);
  EXPECT_TRUE(ran_buffered);
  EXPECT_EQ(deleted, 2); // run, then deleted by the queue
}

TEST_F(DelayedActions, PlainCallbacksAndNullEntries)
{
  // The callback captures nothing and reaches the fixture's `order` through this pointer, which is
  // set anew on each run because the fixture object is a new one.
  static std::vector<std::string> *sink;
  sink = &order;
  static std::string arg_a = "A", arg_b = "B";
  auto cb = [](void *arg) { sink->push_back(*static_cast<std::string *>(arg)); };
  add_delayed_callback(cb, &arg_a);
  // Null actions and a null function are skipped without disturbing the order of the real entries
  // around them.
  add_delayed_action(nullptr);
  add_delayed_callback(nullptr, &arg_b);
  add_delayed_callback_buffered(cb, &arg_b);
  add_delayed_action_buffered(nullptr);
  perform_delayed_actions();
  EXPECT_EQ(ran(), "A");
  perform_delayed_actions();
  EXPECT_EQ(ran(), "AB");
}

TEST_F(DelayedActions, ExecuteOnMainThread)
{
  // From a worker: queued, run by the main loop, the worker waits for it.
  std::atomic<bool> worker_done{false};
  bool ran_on_main = false;
  std::thread worker([&] {
    execute_delayed_action_on_main_thread(make_delayed_action([&] { ran_on_main = is_main_thread(); }), true, 1);
    worker_done = true;
  });
  // The worker blocks until its action has run, so this thread must keep running the queue.
  // Joining first would leave both waiting for each other.
  EXPECT_TRUE(eventually([&] {
    perform_delayed_actions();
    return worker_done.load();
  }));
  worker.join();
  EXPECT_TRUE(ran_on_main);

  // On the main thread: at once without waiting, through the queue with it.
  execute_delayed_action_on_main_thread(step("now"), false);
  EXPECT_EQ(ran(), "now");
  add_delayed_action(step("-queued"));
  // No perform_delayed_actions() follows: the waiting call runs the queue itself, and entries
  // queued earlier go first.
  execute_delayed_action_on_main_thread(step("-waited"), true);
  EXPECT_EQ(ran(), "now-queued-waited");
  execute_delayed_action_on_main_thread(nullptr, false);
}

TEST_F(DelayedActions, RealClocksReportARealLag)
{
  // Undoes what SetUp installed, since a real sleep does not move the fake clocks.
  delayed_action_clock = saved_clock;
  measure_profile_timer();
  log.clear();
  add_delayed_action(make_delayed_action([] { sleep_msec(150); }), "sleeper");
  perform_delayed_actions();
  ASSERT_EQ(log.count(LAG_CHANNEL, "WARNING: sleeper lag "), 1);
  std::string line;
  for (const ErrorLogCapture::Line &l : log.messages())
    if (l.level == LAG_CHANNEL)
      line = l.text;
  float ms = 0;
  ASSERT_EQ(sscanf(line.c_str(), "WARNING: sleeper lag %fms", &ms), 1) << line;
  EXPECT_GE(ms, 140.0f); // the counter rate is measured, so allow a little
  // The upper bound is wide because a busy machine may stretch the sleep; it only catches a wrong
  // unit or rate.
  EXPECT_LT(ms, 10000.0f);
}

TEST(RegularCallbacks, RegisteredOnceCalledByFlag)
{
  static std::vector<int> calls;
  calls.clear();
  auto cb = [](void *arg) { calls.push_back(int(reinterpret_cast<intptr_t>(arg))); };
  add_regular_callback(cb, reinterpret_cast<void *>(1), true);
  // The flag of the first registration stays in force: with false taken over, the perform call
  // with true below would not reach it.
  add_regular_callback(cb, reinterpret_cast<void *>(1), false); // same pair: ignored
  add_regular_callback(cb, reinterpret_cast<void *>(2), false);
  perform_regular_callbacks(true);
  EXPECT_EQ(calls, std::vector<int>({1}));
  // Passing false calls both entries, passing true only the one registered with true. The 1 is
  // added just once here, so the repeated registration left no second entry.
  perform_regular_callbacks(false);
  EXPECT_EQ(calls, std::vector<int>({1, 1, 2}));
  remove_regular_callback(cb, reinterpret_cast<void *>(1));
  remove_regular_callback(cb, reinterpret_cast<void *>(2));
  perform_regular_callbacks(false);
  EXPECT_EQ(calls.size(), 3u);
}

TEST(LagTimer, ReportsOnceTheThresholdPassed)
{
  ErrorLogCapture log;
  LagTimer quick(100000, "quick");
  EXPECT_FALSE(quick.check());
  // With a threshold of zero the first check already counts as late, so no waiting is needed.
  LagTimer zero(0, "zero");
  EXPECT_TRUE(zero.check());
  EXPECT_TRUE(log.has(make_log_channel('L', 'A', 'G', ' '), "WARNING: zero lag timeout "));
}

namespace
{
void callback_at_exit(void *) {}

// Built before the queue, so destroyed after it at exit (as the HTTP
// client's static is): its teardown still reaches the queue.
struct TearsDownAtExit
{
  ~TearsDownAtExit()
  {
    // Covers three uses this late: removing a registered callback, adding a new entry and running
    // what is pending.
    remove_regular_callback(&callback_at_exit, nullptr);
    add_delayed_callback(&callback_at_exit, nullptr, "at exit");
    if (delayed_actions_pending())
      perform_delayed_actions();
  }
};
} // namespace

// A fresh process (re-run), so nothing touched the queue before the object.
TEST(DelayedActionsAtExitDeathTest, AnObjectDestroyedAfterTheFirstUseStillReachesTheQueue)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Statics are destroyed in reverse order of construction, so `early`, built before the first
  // queue call, goes last. std::exit runs those destructors, and a crash in one would change the
  // exit code from 0.
  EXPECT_EXIT(
    {
      static TearsDownAtExit early;
      add_regular_callback(&callback_at_exit, nullptr);
      std::exit(0);
    },
    ::testing::ExitedWithCode(0), "");
}
