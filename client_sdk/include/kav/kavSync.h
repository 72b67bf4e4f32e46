#pragma once
// The SDK's locks and events: a recursive mutex, a manual-reset event, a
// polling wait over several events and a millisecond sleep. Time-outs are
// signed milliseconds where a negative value means "no limit".
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <utility>

class KavMutex
{
public:
  KavMutex();
  ~KavMutex();
  KavMutex(const KavMutex &) = delete;
  KavMutex &operator=(const KavMutex &) = delete;

  // Recursive: the owning thread may lock again; each lock needs its unlock.
  // Satisfies BasicLockable, so std::lock_guard<KavMutex> works.
  void lock();
  void unlock();
  // Whether the calling thread holds the lock now: for assertions that a
  // caller took it (TARS_ASSERT(m.held_by_me())), never to decide whether
  // to lock.
  bool held_by_me() const;

private:
  pthread_mutex_t mutex;
  // The holding thread's marker (null: free) and its lock depth; the depth
  // is touched only by the holder.
  std::atomic<const void *> owner{nullptr};
  int depth = 0;
};

class KavEvent;
// Whether an optional stop event (null: none, never stops) is set.
bool kav_stop_requested(KavEvent *stop);

class KavEvent
{
public:
  KavEvent();
  // Waiters must be gone.
  ~KavEvent();
  KavEvent(const KavEvent &) = delete;
  KavEvent &operator=(const KavEvent &) = delete;

  bool isSet();
  // Waits until the event is set or `ms` milliseconds have passed (ms < 0:
  // no limit); returns the flag as it is when the wait ends.
  bool wait(int32_t ms);
  // Wakes every waiter.
  void set();
  void reset();

private:
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  bool signalled = false;
};

// Index of the first event found set (lowest index wins), or -1 when none is
// set within `timeout_ms`. The wait sleeps until one is set; a time-out of 0
// checks once. Callers pass uint32_t(-1) to wait without end (clamped to
// INT32_MAX ms). A null list or count <= 0 gives -1 at once.
int32_t kav_wait_any_event(KavEvent *const *events, int32_t count, uint32_t timeout_ms);
// 0 for the first, 1 for the second, -1 on time-out.
int32_t kav_wait_either_event(KavEvent *first, KavEvent *second, uint32_t timeout_ms);

// Sleeps `ms` milliseconds; 0 still gives up the processor briefly (30 us).
void kav_sleep_ms(uint32_t ms);

// Monotonic clock in milliseconds, as an unsigned 32-bit count that wraps:
// compare two readings only by their difference.
uint32_t kav_monotonic_ms();

// A setting that threads read while its owner may replace it: a reader
// takes the whole current value (kept alive for as long as it holds it), a
// writer publishes a whole new one, so nobody sees a value half changed.
template <typename T> class KavPublished
{
public:
  std::shared_ptr<const T> get() const
  {
    std::lock_guard<std::mutex> guard(lock);
    return value;
  }
  void set(T next)
  {
    auto published = std::make_shared<const T>(std::move(next));
    std::lock_guard<std::mutex> guard(lock);
    value = std::move(published);
  }
  // Publishes a changed copy of the current value; writers are serialised,
  // so no change is lost.
  template <typename Change> void update(Change &&change)
  {
    std::lock_guard<std::mutex> writers(updateLock);
    T copy = *get();
    change(copy);
    set(std::move(copy));
  }

private:
  mutable std::mutex lock;
  std::mutex updateLock;
  std::shared_ptr<const T> value = std::make_shared<const T>();
};
