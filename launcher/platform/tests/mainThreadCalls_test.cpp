// The main loop's queue of work from other threads: order, waiting, giving
// up, stopping, and many threads at once (run under TSan too).
#include <launcher/mainThreadCalls.h>

#include <kav/kavSync.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> wakes{0};

class MainThreadCalls : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    run_main_thread_calls();
  }
  void TearDown() override
  {
    set_main_thread_wake(nullptr);
    restart_main_thread_calls();
    run_main_thread_calls();
  }
};
} // namespace

TEST_F(MainThreadCalls, PostedTasksRunInOrderAtTheNextDrainAndWakeTheLoop)
{
  set_main_thread_wake([] { wakes++; });
  wakes = 0;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(post_to_main_thread([&order, i] { order.push_back(i); }));
  std::thread other([&] { post_to_main_thread([&order] { order.push_back(3); }); });
  other.join();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(wakes.load(), 4);
  // A task may queue another; it runs in the same drain.
  post_to_main_thread([&order] { post_to_main_thread([&order] { order.push_back(5); }); });
  EXPECT_EQ(run_main_thread_calls(), 6u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 5}));
  EXPECT_EQ(run_main_thread_calls(), 0u);
}

TEST_F(MainThreadCalls, ACallOnTheMainThreadRunsAtOnce)
{
  int ran = 0;
  EXPECT_TRUE(call_on_main_thread([&ran] { ran++; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(run_main_thread_calls(), 0u);
}

TEST_F(MainThreadCalls, AWorkersCallRunsOnTheMainThreadAndItWaitsForIt)
{
  set_main_thread_wake([] { wakes++; });
  wakes = 0;
  auto ran_on_main = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> answered{false}, result{false};
  std::thread worker([&] {
    result = call_on_main_thread([ran_on_main] { *ran_on_main = is_main_thread(); });
    answered = true;
  });
  // Queued (the loop was woken for it) but not run: the worker still waits.
  ASSERT_TRUE(wait_until([] { return wakes.load() == 1; }));
  EXPECT_FALSE(answered.load());
  EXPECT_TRUE(wait_until([&] {
    run_main_thread_calls();
    return answered.load();
  }));
  worker.join();
  EXPECT_TRUE(result.load());
  EXPECT_TRUE(ran_on_main->load());
}

TEST_F(MainThreadCalls, AGivenUpCallIsDroppedAndAStopEndsEveryWaiter)
{
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::thread timed([&] { EXPECT_FALSE(call_on_main_thread([ran] { (*ran)++; }, 30)); });
  timed.join();
  EXPECT_EQ(run_main_thread_calls(), 0u);

  set_main_thread_wake([] { wakes++; });
  wakes = 0;
  std::vector<std::thread> waiters;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] { refused += !call_on_main_thread([ran] { (*ran)++; }); });
  // Every call is queued and waiting when the stop comes.
  ASSERT_TRUE(wait_until([] { return wakes.load() == 4; }));
  stop_main_thread_calls();
  for (std::thread &t : waiters)
    t.join();
  EXPECT_EQ(refused.load(), 4);
  EXPECT_TRUE(main_thread_calls_stopped());
  EXPECT_FALSE(post_to_main_thread([ran] { (*ran)++; }));
  EXPECT_FALSE(call_on_main_thread([ran] { (*ran)++; }));
  EXPECT_EQ(run_main_thread_calls(), 0u);
  EXPECT_EQ(ran->load(), 0);
}

TEST_F(MainThreadCalls, ManyThreadsCallingWhileTheLoopDrainsAndGivesUp)
{
  auto total = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> answered{0}, ran_for_caller{0};
  constexpr int threads = 8, calls_each = 200;
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < calls_each; ++i)
      {
        // Some give up almost at once, so dropping races with the drain.
        const int32_t timeout = (i + t) % 3 == 0 ? 0 : -1;
        if (call_on_main_thread([total] { (*total)++; }, timeout))
          ran_for_caller++;
        answered++;
      }
    });
  while (answered.load() < threads * calls_each)
    run_main_thread_calls();
  for (std::thread &c : callers)
    c.join();
  run_main_thread_calls();
  // Every call that answered true ran; one that gave up may still have run.
  EXPECT_GE(total->load(), ran_for_caller.load());
  EXPECT_LE(total->load(), threads * calls_each);
  EXPECT_GE(ran_for_caller.load(), threads * calls_each * 2 / 3 - threads);
}

// Draining belongs to the main thread: another thread's drain would run the
// tasks where their callers did not ask for them.
TEST(MainThreadCallsDeathTest, ADrainOnAnotherThreadIsCaught)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
    {
      init_main_thread_id();
      std::thread other([] { run_main_thread_calls(); });
      other.join();
    },
    "run_main_thread_calls: assertion failed: on_main_thread_if_known\\(\\)");
}
