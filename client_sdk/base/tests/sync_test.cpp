// The SDK's events, waits on several events, sleeps, the monotonic clock and
// the recursive mutex; a wait is checked asleep through the kernel's view of
// its thread, never by a fixed sleep before the set.
#include <kav/kavSync.h>

#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
int64_t ms_since(Clock::time_point t)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}
// "At once" is checked over ten calls: one 50 ms polling sleep each would
// take 500 ms, while a loaded machine still stays far below the bound.
constexpr int REPEAT = 10;
constexpr int64_t AT_ONCE_MS = 400;
template <typename F>
int64_t ms_for_repeats(F f)
{
  auto t0 = Clock::now();
  for (int i = 0; i < REPEAT; i++)
    f();
  return ms_since(t0);
}
} // namespace

TEST(KavEvent, WaitOnClearAndSetEvents)
{
  KavEvent e;
  EXPECT_FALSE(e.isSet());
  EXPECT_LT(ms_for_repeats([&] { EXPECT_FALSE(e.wait(0)); }), AT_ONCE_MS);

  auto t0 = Clock::now();
  EXPECT_FALSE(e.wait(60));
  EXPECT_GE(ms_since(t0), 60) << "a timed wait lasts its time";

  e.set();
  EXPECT_TRUE(e.isSet());
  EXPECT_LT(ms_for_repeats([&] {
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(5000));
    EXPECT_TRUE(e.wait(-1));
  }),
    AT_ONCE_MS);

  e.reset();
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(e.wait(0));
}

TEST(KavEvent, SetWakesEveryWaiter)
{
  KavEvent e;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; i++)
    waiters.emplace_back([&e, &woken, i] {
      pthread_setname_np(pthread_self(), "event waiter");
      if (e.wait(i % 2 ? -1 : 30000))
        woken++;
    });
  // All four asleep in their waits before the one set.
  EXPECT_TRUE(wait_until([] { return blocked_threads_named("event waiter") == 4; }, 5000));
  EXPECT_EQ(woken.load(), 0);
  e.set();
  for (std::thread &t : waiters)
    t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(KavWaitAnyEvent, IndexOfTheFirstSetEvent)
{
  KavEvent a, b;
  KavEvent *list[] = {&a, &b};
  EXPECT_LT(ms_for_repeats([&] {
    EXPECT_EQ(kav_wait_any_event(nullptr, 2, 10000), -1);
    EXPECT_EQ(kav_wait_any_event(list, 0, 10000), -1);
    EXPECT_EQ(kav_wait_any_event(list, -1, 10000), -1);
    EXPECT_EQ(kav_wait_any_event(list, 2, 0), -1) << "time-out 0 checks once";
  }),
    AT_ONCE_MS)
    << "no sleeping for an empty list or time-out 0";

  b.set();
  EXPECT_EQ(kav_wait_any_event(list, 2, 0), 1);
  EXPECT_EQ(kav_wait_either_event(&a, &b, 0), 1);
  a.set();
  EXPECT_EQ(kav_wait_any_event(list, 2, 0), 0) << "lowest index wins";
  EXPECT_EQ(kav_wait_either_event(&a, &b, 0), 0);

  a.reset();
  b.reset();
  auto t0 = Clock::now();
  EXPECT_EQ(kav_wait_either_event(&a, &b, 120), -1);
  // Never before its time (whole milliseconds counted, rounded down).
  EXPECT_GE(ms_since(t0), 119);
}

TEST(KavWaitAnyEvent, UnlimitedWaitEndsWhenAnEventIsSet)
{
  KavEvent a, b;
  std::atomic<int32_t> answer{-2};
  std::thread waiter([&] {
    pthread_setname_np(pthread_self(), "either wait");
    answer = kav_wait_either_event(&a, &b, uint32_t(-1));
  });
  // The set comes while the waiter sleeps in its wait.
  EXPECT_TRUE(wait_until([] { return thread_is_blocked("either wait"); }, 5000));
  b.set();
  waiter.join();
  EXPECT_EQ(answer.load(), 1);
}

// The waiter sleeps until an event is set (it used to look every 50 ms):
// a waiting thread blocks once and wakes for the set.
TEST(KavWaitAnyEvent, AWaiterSleepsUntilAnEventIsSet)
{
  KavEvent a, b;
  std::atomic<int32_t> answer{-2};
  std::thread waiter([&] {
    pthread_setname_np(pthread_self(), "any-event wait");
    answer = kav_wait_either_event(&a, &b, uint32_t(-1));
  });
  ASSERT_TRUE(wait_until([] { return thread_voluntary_switches("any-event wait") >= 0; }, 5000));
  // A time window by nature: the waiter settles into its wait, then must
  // stay asleep through the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long before = thread_voluntary_switches("any-event wait");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(thread_voluntary_switches("any-event wait"), before) << "woke with no event set";
  a.set();
  waiter.join();
  EXPECT_EQ(answer.load(), 0);
}

TEST(KavSleep, ZeroYieldsAndOthersSleepTheirTime)
{
  EXPECT_LT(ms_for_repeats([] { kav_sleep_ms(0); }), AT_ONCE_MS);
  auto t0 = Clock::now();
  kav_sleep_ms(25);
  EXPECT_GE(ms_since(t0), 25);
}

TEST(KavMonotonic, NeverGoesBack)
{
  uint32_t a = kav_monotonic_ms();
  kav_sleep_ms(5);
  uint32_t b = kav_monotonic_ms();
  EXPECT_GE(b - a, 5u);
  EXPECT_LT(b - a, 100000u);
}

TEST(KavMutex, RecursiveAndExclusive)
{
  KavMutex m;
  EXPECT_FALSE(m.held_by_me());
  m.lock();
  m.lock();
  EXPECT_TRUE(m.held_by_me());
  std::atomic<bool> other_got_it{false}, other_saw_it_held{true}, other_held_it{false}, other_kept_it{true};
  std::thread other([&] {
    pthread_setname_np(pthread_self(), "mutex other");
    other_saw_it_held = m.held_by_me();
    m.lock();
    other_held_it = m.held_by_me();
    other_got_it = true;
    m.unlock();
    other_kept_it = m.held_by_me();
  });
  // The other thread sleeps in its lock: it cannot have the mutex.
  ASSERT_TRUE(wait_until([] { return thread_is_blocked("mutex other"); }, 5000));
  EXPECT_FALSE(other_got_it.load());
  m.unlock();
  EXPECT_TRUE(m.held_by_me()) << "held twice, released once: still held";
  EXPECT_FALSE(other_got_it.load());
  m.unlock();
  EXPECT_FALSE(m.held_by_me());
  other.join();
  EXPECT_TRUE(other_got_it.load());
  EXPECT_FALSE(other_saw_it_held.load()) << "held by another thread is not held by me";
  EXPECT_TRUE(other_held_it.load());
  EXPECT_FALSE(other_kept_it.load());

  // Plain counter under the lock: lost updates would show.
  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++)
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; i++)
      {
        std::lock_guard<KavMutex> g(m);
        counter++;
      }
    });
  for (std::thread &t : workers)
    t.join();
  EXPECT_EQ(counter, 4L * 20000);
}
