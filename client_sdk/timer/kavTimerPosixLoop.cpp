// The timer loop's platform layer on POSIX: a deadline heap on the
// monotonic clock and one condition variable the loop thread sleeps on.
#include "kavTimerLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

constexpr int32_t EXIT_STOP_WAIT_MS = 2000;

class KavTimerPosixLoop final : public KavTimer::KavTimerLoop
{
public:
  // The name is kept from the launcher's first platform: logs and tools
  // look for it.
  KavTimerPosixLoop() : KavTimerLoop("Mac OS timer loop") {}
  ~KavTimerPosixLoop() override
  {
    // run() calls into this class: end it before the members go.
    askStop();
    waitDone(-1);
    for (OsTimer *t : heap)
      delete t;
  }

private:
  struct OsTimer
  {
    KavTimer *owner;
    Clock::time_point due;
    bool attached = false;
  };
  // Min-heap on the due time.
  static bool later(const OsTimer *a, const OsTimer *b) { return a->due > b->due; }
  static Clock::duration period(const OsTimer *t) { return std::chrono::milliseconds(t->owner->interval()); }
  static OsTimer *os(const KavTimer *timer) { return static_cast<OsTimer *>(handle(timer)); }

  bool createTimer(KavTimer *timer) override
  {
    OsTimer *t = new (std::nothrow) OsTimer{timer, Clock::time_point()};
    if (!t)
      return false;
    t->due = Clock::now() + period(t);
    setHandle(timer, t);
    return true;
  }

  void addTimer(KavTimer *timer) override
  {
    std::lock_guard<std::mutex> g(heapLock);
    OsTimer *t = os(timer);
    if (t->attached)
      return;
    t->attached = true;
    heap.push_back(t);
    std::push_heap(heap.begin(), heap.end(), later);
  }

  void destroyTimer(KavTimer *timer) override
  {
    // Ticks are delivered under heapLock, so once this has the lock no
    // tick is running and none can follow.
    std::lock_guard<std::mutex> g(heapLock);
    OsTimer *t = os(timer);
    auto at = std::find(heap.begin(), heap.end(), t);
    if (at != heap.end())
    {
      heap.erase(at);
      std::make_heap(heap.begin(), heap.end(), later);
    }
    delete t;
    setHandle(timer, nullptr);
  }

  void resetTimer(KavTimer *timer) override
  {
    std::lock_guard<std::mutex> g(heapLock);
    OsTimer *t = os(timer);
    t->due = Clock::now() + period(t);
    std::make_heap(heap.begin(), heap.end(), later);
  }

  void runLoop() override
  {
    std::unique_lock<std::mutex> l(heapLock);
    // Asleep until the next tick, without one until woken: every start,
    // restart and stop wakes it (a restart only moves a tick later). A wake
    // asked before this wait ends it at once.
    if (heap.empty())
      wake.wait(l, [this] { return woken; });
    else
    {
      // A copy: the wait reads its deadline again after each wake-up, and a
      // stop meanwhile frees the timer it came from.
      const Clock::time_point until = heap.front()->due;
      wake.wait_until(l, until, [this] { return woken; });
    }
    woken = false;
    deliverDue(Clock::now());
  }

  void wakeLoop() override
  {
    std::lock_guard<std::mutex> g(heapLock);
    woken = true;
    wake.notify_one();
  }

  void deliverDue(Clock::time_point now)
  {
    while (!heap.empty() && heap.front()->due <= now)
    {
      std::pop_heap(heap.begin(), heap.end(), later);
      OsTimer *t = heap.back();
      deliver(t->owner);
      // Keep the phase but skip ticks that are already past: a late loop
      // gives one tick, not a burst.
      const Clock::duration p = period(t);
      t->due += p;
      if (t->due <= now)
        t->due += p * ((now - t->due) / p + 1);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }

  std::mutex heapLock;
  std::condition_variable wake;
  bool woken = false;
  std::vector<OsTimer *> heap;
};

alignas(KavTimerPosixLoop) unsigned char loop_storage[sizeof(KavTimerPosixLoop)];
KavTimer::KavTimerLoop *the_loop = nullptr;

// Joined too: a thread that ended is otherwise never joined (the loop is
// never destroyed) and keeps its stack to the end.
void stop_loop_at_exit()
{
  the_loop->askStop();
  the_loop->stopAndJoin(EXIT_STOP_WAIT_MS);
}
} // namespace

KavTimer::KavTimerLoop &kav_timer_loop()
{
  static KavTimer::KavTimerLoop *const loop = [] {
    the_loop = new (loop_storage) KavTimerPosixLoop();
    std::atexit(&stop_loop_at_exit);
    return the_loop;
  }();
  return *loop;
}
