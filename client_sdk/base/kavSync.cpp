// KavMutex and KavEvent over pthreads.
// KavMutex is recursive: SDK callbacks may re-enter code that already holds it.
#include <kav/kavSync.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace
{
// Waiters on several events at once sleep on one condition that every set
// (while such a waiter exists) announces.
std::mutex any_lock;
std::condition_variable any_changed;
std::atomic<int> any_waiters{0};
} // namespace

KavMutex::KavMutex()
{
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

namespace
{
// One address per thread names the holder.
const void *this_thread_marker()
{
  static thread_local const char marker = 0;
  return &marker;
}
} // namespace

KavMutex::~KavMutex() { pthread_mutex_destroy(&mutex); }

void KavMutex::lock()
{
  pthread_mutex_lock(&mutex);
  if (depth++ == 0)
    owner.store(this_thread_marker(), std::memory_order_relaxed);
}

void KavMutex::unlock()
{
  if (--depth == 0)
    owner.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex);
}

// Only the holder ever stores its own marker, so a thread reads its own
// marker here exactly while it holds the lock.
bool KavMutex::held_by_me() const { return owner.load(std::memory_order_relaxed) == this_thread_marker(); }

KavEvent::KavEvent()
{
  // Deadlines on the monotonic clock, so a wall-clock change neither cuts a
  // wait short nor stretches it.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&mutex, nullptr);
}

KavEvent::~KavEvent()
{
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

bool kav_stop_requested(KavEvent *stop) { return stop && stop->isSet(); }

bool KavEvent::isSet()
{
  pthread_mutex_lock(&mutex);
  bool v = signalled;
  pthread_mutex_unlock(&mutex);
  return v;
}

bool KavEvent::wait(int32_t ms)
{
  pthread_mutex_lock(&mutex);
  if (ms < 0)
  {
    // Spurious wake-ups must not end an unlimited wait: owners free objects
    // right after waiting for their done event.
    while (!signalled)
      pthread_cond_wait(&cond, &mutex);
  }
  else if (!signalled)
  {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    while (!signalled)
      if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT)
        break;
  }
  bool v = signalled;
  pthread_mutex_unlock(&mutex);
  return v;
}

void KavEvent::set()
{
  pthread_mutex_lock(&mutex);
  signalled = true;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
  if (any_waiters.load() > 0)
  {
    // Taken and left: a waiter between its look at the flags and its sleep
    // holds it, so the notice cannot fall between the two.
    {
      std::lock_guard<std::mutex> g(any_lock);
    }
    any_changed.notify_all();
  }
}

void KavEvent::reset()
{
  pthread_mutex_lock(&mutex);
  signalled = false;
  pthread_mutex_unlock(&mutex);
}

int32_t kav_wait_any_event(KavEvent *const *events, int32_t count, uint32_t timeout_ms)
{
  if (!events || count <= 0)
    return -1;
  if (timeout_ms > uint32_t(INT32_MAX))
    timeout_ms = uint32_t(INT32_MAX);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> g(any_lock);
  ++any_waiters;
  int32_t found = -1;
  for (;;)
  {
    for (int32_t i = 0; i < count && found < 0; i++)
      if (events[i] && events[i]->isSet())
        found = i;
    if (found >= 0 || timeout_ms == 0 || std::chrono::steady_clock::now() >= deadline)
      break;
    any_changed.wait_until(g, deadline);
  }
  --any_waiters;
  return found;
}

int32_t kav_wait_either_event(KavEvent *first, KavEvent *second, uint32_t timeout_ms)
{
  KavEvent *list[2] = {first, second};
  return kav_wait_any_event(list, 2, timeout_ms);
}

void kav_sleep_ms(uint32_t ms)
{
  timespec left;
  if (ms == 0)
  {
    left.tv_sec = 0;
    left.tv_nsec = 30000;
  }
  else
  {
    left.tv_sec = time_t(ms / 1000);
    left.tv_nsec = long(ms % 1000) * 1000000L;
  }
  // A signal handler must not shorten the sleep.
  while (nanosleep(&left, &left) != 0 && errno == EINTR)
  {
  }
}

uint32_t kav_monotonic_ms()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}
