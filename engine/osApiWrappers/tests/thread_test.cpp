// TaThread: start once, names and stacks, joining and timed terminate, a
// thread that deletes itself, priorities and terminateAll.
#include <osApiWrappers/tarsThread.h>
#include <osApiWrappers/tarsEvent.h>
#include <osApiWrappers/tarsTime.h>
#include <debug/tarsLogThread.h>
#include <testing/logCapture.h>
#include "testWait.h"
#include <testing/threadWakeups.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <string>

namespace
{
// Runs `body` as its execute(); the test keeps the object alive.
template <typename F>
class FnThread final : public TaThread
{
public:
  FnThread(F f, const char *name = "test", size_t stack = 64 << 10, int prio = 0) :
    TaThread(name, stack, prio), body(std::move(f))
  {}
  ~FnThread() override { terminate(true, -1, nullptr); }
  void execute() override { body(*this); }
  bool stopRequested() const { return isThreadTerminating(); }

private:
  F body;
};
template <typename F>
std::unique_ptr<FnThread<F>> make_thread(F f, const char *name = "test", size_t stack = 64 << 10, int prio = 0)
{
  return std::make_unique<FnThread<F>>(std::move(f), name, stack, prio);
}
} // namespace

TEST(TaThread, NameAndStackSize)
{
  struct Idle final : TaThread
  {
    using TaThread::TaThread;
    void execute() override {}
  };
  Idle long_name("0123456789012345678901234567890123456789", 65536);
  EXPECT_EQ(std::string(long_name.getName()), "0123456789012345678901234567890");
  EXPECT_EQ(long_name.getStackSize(), 131072u);
  Idle unnamed(nullptr, 1024);
  EXPECT_STREQ(unnamed.getName(), "TaThread");
  EXPECT_FALSE(unnamed.isStarted());
  unnamed.terminate(true, -1, nullptr); // idle: nothing to do
  EXPECT_FALSE(TaThread::isListed(&unnamed));
}

TEST(TaThread, StartsOnceRunsWithItsLogName)
{
  std::atomic<int> runs{0};
  std::string seen_name;
  OsEvent go;
  os_event_create(&go, "go");
  auto t = make_thread(
    [&](TaThread &) {
      seen_name = debug_log_get_thread_name() ? debug_log_get_thread_name() : "";
      runs++;
      os_event_wait(&go, OS_EVENT_WAIT_INFINITE);
    },
    "named worker");
  ASSERT_TRUE(t->start());
  EXPECT_FALSE(t->start());
  EXPECT_TRUE(t->isRunning());
  EXPECT_TRUE(TaThread::isListed(t.get()));
  os_event_set(&go);
  t->terminate(true, -1, nullptr);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seen_name, "named worker");
  EXPECT_FALSE(t->isStarted());
  EXPECT_FALSE(TaThread::isListed(t.get()));
  os_event_destroy(&go);
}

TEST(TaThread, JoiningTerminateReturnsOnceExecuteEnded)
{
  OsEvent wake;
  os_event_create(&wake, "wake");
  std::atomic<bool> ended{false};
  auto t = make_thread([&](TaThread &self) {
    pthread_setname_np(pthread_self(), "joined worker");
    while (!self.isThreadTerminating())
      os_event_wait(&wake, OS_EVENT_WAIT_INFINITE);
    sleep_msec(20); // still busy for a moment after the stop request
    ended = true;
  });
  ASSERT_TRUE(t->start());
  // Asleep in its wait: the stop request has to wake it.
  EXPECT_TRUE(eventually([] { return thread_is_blocked("joined worker"); }));
  t->terminate(true, -1, &wake);
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(t->isStarted());
  EXPECT_FALSE(TaThread::isListed(t.get()));
  // Back to idle: it may run again.
  ended = false;
  ASSERT_TRUE(t->start());
  t->terminate(true, -1, &wake);
  EXPECT_TRUE(ended.load());
  os_event_destroy(&wake);
}

namespace
{
// Ignores the stop request until released, then keeps writing to its own
// members for a while: if anything freed it under the running thread, the
// address sanitizer reports the writes. Like every thread whose execute()
// uses its own members, it joins in its own destructor.
class Stubborn final : public TaThread
{
public:
  explicit Stubborn(std::atomic<bool> &release) : TaThread("stubborn", 64 << 10), release(release) {}
  ~Stubborn() override { terminate(true, -1, nullptr); }
  void execute() override
  {
    while (!release.load())
      sleep_msec(1);
    for (int i = 0; i < 30; i++)
    {
      work[i % 8] = work[i % 8] + i;
      sleep_msec(1);
    }
    done = true;
  }
  std::atomic<bool> &release;
  volatile int work[8] = {};
  std::atomic<bool> done{false};
};
} // namespace

TEST(TaThread, TimedTerminateLeavesARunningThreadListedAndJoinsItLater)
{
  std::atomic<bool> release{false};
  OsEvent wake;
  os_event_create(&wake, "wake");
  auto *t = new Stubborn(release);
  ASSERT_TRUE(t->start());
  int64_t t0 = ref_time_ticks();
  t->terminate(true, 500, &wake);
  int waited = elapsed_msec(t0);
  EXPECT_GE(waited, 490);
  EXPECT_LT(waited, 5000);
  EXPECT_TRUE(t->isRunning());
  EXPECT_TRUE(TaThread::isListed(t));
  EXPECT_TRUE(t->isThreadTerminating());

  release = true;
  delete t; // joins: the thread's last writes land before the memory goes
  os_event_destroy(&wake);
}

TEST(TaThread, EndedThreadIsJoinedByALaterTerminate)
{
  std::atomic<bool> release{false};
  Stubborn t(release);
  ASSERT_TRUE(t.start());
  t.terminate(false); // no wait: it still runs and stays listed
  EXPECT_TRUE(TaThread::isListed(&t));
  release = true;
  ASSERT_TRUE(eventually([&] { return !t.isRunning(); }));
  EXPECT_TRUE(t.done.load());
  EXPECT_TRUE(TaThread::isListed(&t)); // finished threads stay listed until terminated
  t.terminate(false);
  EXPECT_FALSE(t.isStarted());
  EXPECT_FALSE(TaThread::isListed(&t));
}

namespace
{
std::atomic<int> self_deleted{0};
class SelfDeleting final : public TaThread
{
public:
  SelfDeleting() : TaThread(nullptr, 64 << 10) {}
  ~SelfDeleting() override { self_deleted++; }
  void execute() override
  {
    sleep_msec(5);
    delete this;
  }
};
} // namespace

TEST(TaThread, SelfDeletingThreadEndsCleanly)
{
  self_deleted = 0;
  const int n = 4;
  void *addresses[n];
  for (int i = 0; i < n; i++)
  {
    auto *t = new SelfDeleting;
    addresses[i] = t;
    ASSERT_TRUE(t->start());
  }
  ASSERT_TRUE(eventually([] { return self_deleted.load() == n; }));
  for (void *a : addresses)
    EXPECT_FALSE(TaThread::isListed(static_cast<TaThread *>(a)));
}

TEST(TaThread, FailedStartIsLoggedAndLeavesItIdle)
{
  ErrorLogCapture log;
  // Twice this is more than the address space holds.
  auto t = make_thread([](TaThread &) {}, "huge", size_t(1) << 47);
  EXPECT_FALSE(t->start());
  ASSERT_EQ(log.messages().size(), 1u);
  std::string line = log.messages()[0].text;
  EXPECT_EQ(line.rfind("Failed to start thread <huge> stackSize/flexa=", 0), 0u) << line;
  EXPECT_NE(line.find("/-1 KB with error "), std::string::npos) << line;
  EXPECT_FALSE(t->isStarted());
  EXPECT_FALSE(TaThread::isListed(t.get()));
}

TEST(TaThread, PriorityIsAppliedOnTheNewThread)
{
  int policy = -1;
  auto t = make_thread(
    [&](TaThread &) {
      sched_param p{};
      pthread_getschedparam(pthread_self(), &policy, &p);
    },
    "prio", 64 << 10, 3);
  ErrorLogCapture log;
  ASSERT_TRUE(t->start());
  t->terminate(true, -1, nullptr);
  // The default time-sharing policy takes no priorities, so the platform
  // refuses the change and the thread says so.
  if (policy == SCHED_OTHER)
  {
    EXPECT_TRUE(log.has(LOGLEVEL_WARN, "failed to set thread sched params (0:3) <prio>"));
  }
}

TEST(TaThread, TerminateAllAsksEveryListedThreadToStop)
{
  auto poll = [](TaThread &self) {
    while (!self.isThreadTerminating())
      sleep_msec(1);
  };
  auto a = make_thread(poll, "a");
  auto b = make_thread(poll, "b");
  ASSERT_TRUE(a->start());
  ASSERT_TRUE(b->start());
  int64_t t0 = ref_time_ticks();
  TaThread::terminateAll(true, 5000);
  EXPECT_LT(elapsed_msec(t0), 5000);
  EXPECT_FALSE(a->isRunning());
  EXPECT_FALSE(b->isRunning());
  a->terminate(true);
  b->terminate(true);
  EXPECT_FALSE(TaThread::isListed(a.get()));
}
