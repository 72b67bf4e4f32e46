// The engine's critical sections, events and spin locks: counts of enters
// and leaves, one waiter woken per set, readers and writers. The few time
// windows here check that a thread stays blocked, and say so.
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsEvent.h>
#include <osApiWrappers/tarsRWLock.h>
#include <osApiWrappers/tarsSpinLock.h>
#include <osApiWrappers/tarsTime.h>
#include "testWait.h"
#include <testing/threadWakeups.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace
{
bool taken_elsewhere(CriticalSection &cs)
{
  bool got = false;
  std::thread([&] {
    got = try_enter_critical_section(&cs);
    if (got)
      leave_critical_section(&cs);
  }).join();
  return !got;
}

} // namespace

TEST(CriticalSection, FreeOnlyAfterAsManyLeavesAsEnters)
{
  CriticalSection cs;
  create_critical_section(&cs, "test");
  enter_critical_section(&cs);
  enter_critical_section(&cs);
  EXPECT_TRUE(taken_elsewhere(cs));
  leave_critical_section(&cs);
  EXPECT_TRUE(taken_elsewhere(cs));
  leave_critical_section(&cs);
  EXPECT_FALSE(taken_elsewhere(cs));
  destroy_critical_section(&cs);
  destroy_critical_section(nullptr);
}

TEST(CriticalSection, FullReleaseAndReenter)
{
  CriticalSection cs;
  create_critical_section(&cs);
  for (int i = 0; i < 3; i++)
    enter_critical_section(&cs);
  // A thread that does not hold it has no levels to give up, and the
  // holder keeps all of its own.
  int elsewhere = -1;
  std::thread([&] { elsewhere = release_critical_section_fully(&cs); }).join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(taken_elsewhere(cs));
  int depth = release_critical_section_fully(&cs);
  EXPECT_EQ(depth, 3);
  EXPECT_FALSE(taken_elsewhere(cs));
  EXPECT_EQ(release_critical_section_fully(&cs), 0);
  reenter_critical_section(&cs, depth);
  for (int i = 0; i < 2; i++)
  {
    leave_critical_section(&cs);
    EXPECT_TRUE(taken_elsewhere(cs));
  }
  leave_critical_section(&cs);
  EXPECT_FALSE(taken_elsewhere(cs));
  destroy_critical_section(&cs);
}

TEST(CriticalSection, HolderLeavesOnceEvenAfterEarlyUnlock)
{
  CriticalSection cs;
  create_critical_section(&cs);
  enter_critical_section(&cs);
  {
    CriticalSectionLock holder(cs);
    holder.unlock();
    EXPECT_TRUE(taken_elsewhere(cs)); // the outer enter still holds it
  }
  EXPECT_TRUE(taken_elsewhere(cs));
  leave_critical_section(&cs);
  EXPECT_FALSE(taken_elsewhere(cs));
  destroy_critical_section(&cs);
}

// --- events --------------------------------------------------------------------

class Event : public testing::Test
{
protected:
  void SetUp() override { os_event_create(&ev, "test"); }
  void TearDown() override { EXPECT_EQ(os_event_destroy(&ev), 0); }
  OsEvent ev;
};

TEST_F(Event, TestOnlyWaitNeverBlocks)
{
  int64_t t0 = ref_time_ticks();
  EXPECT_EQ(os_event_wait_ex(&ev, OS_EVENT_TEST_ONLY, true), ETIMEDOUT);
  EXPECT_LT(elapsed_msec(t0), 500);

  os_event_set(&ev);
  EXPECT_EQ(os_event_wait_noreset(&ev, OS_EVENT_TEST_ONLY), 0);
  EXPECT_EQ(os_event_wait_noreset(&ev, OS_EVENT_TEST_ONLY), 0); // still set
  EXPECT_EQ(os_event_wait(&ev, OS_EVENT_TEST_ONLY), 0);         // and now cleared
  EXPECT_EQ(os_event_wait(&ev, OS_EVENT_TEST_ONLY), ETIMEDOUT);

  os_event_set(&ev);
  os_event_reset(&ev);
  EXPECT_EQ(os_event_wait(&ev, OS_EVENT_TEST_ONLY), ETIMEDOUT);
}

TEST_F(Event, InitialStateIsKept)
{
  OsEvent set_ev;
  os_event_create(&set_ev, "set", 0, 1);
  EXPECT_EQ(os_event_wait(&set_ev, OS_EVENT_TEST_ONLY), 0);
  EXPECT_EQ(os_event_destroy(&set_ev), 0);
}

TEST_F(Event, TwoSetsReleaseOneAutoResetWait)
{
  os_event_set(&ev);
  os_event_set(&ev);
  EXPECT_EQ(os_event_wait(&ev, 1000), 0);
  int64_t t0 = ref_time_ticks();
  EXPECT_EQ(os_event_wait(&ev, 50), ETIMEDOUT);
  EXPECT_GE(elapsed_msec(t0), 50);
}

TEST_F(Event, InfiniteWaitEndsOnlyWhenSet)
{
  std::atomic<int> result{-100};
  std::thread waiter([&] { result = os_event_wait(&ev, OS_EVENT_WAIT_INFINITE); });
  // A window by nature: the wait must not end on its own within it.
  sleep_msec(50);
  EXPECT_EQ(result.load(), -100);
  os_event_set(&ev);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(os_event_wait(&ev, OS_EVENT_TEST_ONLY), ETIMEDOUT);
}

TEST_F(Event, OneSetWakesOneWaiter)
{
  for (bool locked : {false, true})
  {
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; i++)
      waiters.emplace_back([&] {
        pthread_setname_np(pthread_self(), "event waiter");
        if (os_event_wait(&ev, OS_EVENT_WAIT_INFINITE) == 0)
          woken++;
      });
    // Both asleep in their waits before the one signal.
    EXPECT_TRUE(eventually([] { return blocked_threads_named("event waiter") == 2; }));
    locked ? os_event_signal_locked(&ev) : os_event_set(&ev);
    EXPECT_TRUE(eventually([&] { return woken.load() == 1; }));
    // A window by nature: the other waiter must stay asleep through it.
    sleep_msec(30);
    EXPECT_EQ(woken.load(), 1);
    os_event_set(&ev);
    for (std::thread &t : waiters)
      t.join();
    EXPECT_EQ(woken.load(), 2);
  }
}

TEST(EventNull, EveryOperationRefusesNull)
{
  EXPECT_EQ(os_event_set(nullptr), -1);
  EXPECT_EQ(os_event_signal_locked(nullptr), -1);
  EXPECT_EQ(os_event_reset(nullptr), -1);
  EXPECT_EQ(os_event_wait(nullptr, 10), -1);
  EXPECT_EQ(os_event_wait_noreset(nullptr, 0), -1);
  EXPECT_EQ(os_event_destroy(nullptr), -1);
}

// --- spin locks ------------------------------------------------------------------

namespace
{
constexpr int THREADS = 8;
constexpr int ROUNDS = 20000;

template <typename F>
void run_threads(F body)
{
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; i++)
    threads.emplace_back(body, i);
  for (std::thread &t : threads)
    t.join();
}
} // namespace

TEST(SpinLock, KeepsACounterExact)
{
  SpinLock lock;
  spin_lock_init(lock);
  long counter = 0; // plain: only the lock protects it
  run_threads([&](int) {
    for (int i = 0; i < ROUNDS; i++)
    {
      SpinLockHolder g(lock);
      counter++;
    }
  });
  EXPECT_EQ(counter, long(THREADS) * ROUNDS);
  EXPECT_EQ(lock.word.load(), 0);
  spin_lock_destroy(lock);
}

TEST(SpinRWLock, WritersExcludeReadersAndEachOther)
{
  SpinRWLock lock;
  long a = 0, b = 0; // writers keep them equal; readers must never see them differ
  std::atomic<int> torn{0};
  std::atomic<int> readers_inside{0}, max_readers_inside{0};
  run_threads([&](int id) {
    for (int i = 0; i < ROUNDS / 4; i++)
    {
      if (id % 2 == 0)
      {
        lock.lockWrite();
        a++;
        b++;
        lock.unlockWrite();
      }
      else
      {
        lock.lockRead();
        int inside = ++readers_inside;
        int seen = max_readers_inside.load();
        while (inside > seen && !max_readers_inside.compare_exchange_weak(seen, inside))
        {
        }
        if (a != b)
          torn++;
        --readers_inside;
        lock.unlockRead();
      }
    }
  });
  EXPECT_EQ(a, long(THREADS / 2) * (ROUNDS / 4));
  EXPECT_EQ(a, b);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(lock.state.load(), 0u);
  EXPECT_EQ(lock.writers_waiting.load(), 0u);
}

TEST(SpinRWLock, ReadersShareAndAWaitingWriterGoesFirst)
{
  SpinRWLock lock;
  lock.lockRead();
  lock.lockRead(); // a second share while the first is held
  EXPECT_EQ(lock.state.load(), 2u);

  std::atomic<bool> written{false};
  std::thread writer([&] {
    lock.lockWrite();
    written = true;
    lock.unlockWrite();
  });
  EXPECT_TRUE(eventually([&] { return lock.writers_waiting.load() == 1; }));
  EXPECT_FALSE(written.load());

  // A new reader waits behind the waiting writer.
  std::atomic<bool> read{false};
  std::thread reader([&] {
    lock.lockRead();
    read = true;
    lock.unlockRead();
  });
  // A window by nature (the lock counts no waiting readers): the reader
  // must stay blocked through it.
  sleep_msec(20);
  EXPECT_FALSE(read.load());
  lock.unlockRead();
  lock.unlockRead();
  writer.join();
  reader.join();
  EXPECT_TRUE(written.load());
  EXPECT_TRUE(read.load());
  EXPECT_EQ(lock.state.load(), 0u);
}

TEST(OsRWLock, SharedReadsExclusiveWrite)
{
  OsRWLock l;
  ASSERT_EQ(os_rwlock_init(&l), 0);
  auto try_elsewhere = [&](bool write) {
    bool got = false;
    std::thread([&] {
      got = write ? os_rwlock_try_write_lock(&l) : os_rwlock_try_read_lock(&l);
      if (got)
        write ? os_rwlock_write_unlock(&l) : os_rwlock_read_unlock(&l);
    }).join();
    return got;
  };
  ASSERT_EQ(os_rwlock_read_lock(&l), 0);
  EXPECT_TRUE(try_elsewhere(false));
  EXPECT_FALSE(try_elsewhere(true));
  os_rwlock_read_unlock(&l);
  ASSERT_EQ(os_rwlock_write_lock(&l), 0);
  EXPECT_FALSE(try_elsewhere(false));
  os_rwlock_write_unlock(&l);
  EXPECT_TRUE(try_elsewhere(true));
  EXPECT_EQ(os_rwlock_destroy(&l), 0);
}
