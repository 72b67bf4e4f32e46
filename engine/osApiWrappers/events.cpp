// Events wait on the monotonic clock, so a change of the wall clock neither
// ends a timed wait early nor stretches it.
#include <osApiWrappers/tarsEvent.h>
#include <debug/tarsFatal.h>

#include <cerrno>
#include <ctime>

// Builds a two-state event from a pthread mutex and a condition variable. Setters raise the flag
// under the mutex and signal the condition; waiters test the flag under the same mutex, so a set
// that precedes the wait is not lost. An event has to be created first and destroyed only once no
// thread waits on it or holds its mutex.
static constexpr const char *EVENTS_SRC = "prog/engine/osApiWrappers/events";

void os_event_create(OsEvent *e, const char *name, int, int initial_state)
{
  int err = pthread_mutex_init(&e->mutex, nullptr);
  if (err == 0)
  {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the same clock that os_event_wait_ex reads for its deadline, or timed waits would
    // end at the wrong moment.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    err = pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (err != 0)
      pthread_mutex_destroy(&e->mutex);
  }
  if (err != 0)
    fatal_at(EVENTS_SRC, __LINE__, "failed to create os event '%s' with error %d (0x%x)", name ? name : "", err,
      err);
  e->signalled = initial_state ? 1 : 0;
}

int os_event_destroy(OsEvent *e)
{
  if (!e)
    return -1;
  int cond_err = pthread_cond_destroy(&e->cond);
  int mutex_err = pthread_mutex_destroy(&e->mutex);
  if (mutex_err != 0)
    return -2;
  return cond_err != 0 ? -1 : 0;
}

static int set_event(OsEvent *e, bool wake_under_lock)
{
  if (!e)
    return -1;
  int err = pthread_mutex_lock(&e->mutex);
  if (err != 0)
    return err;
  // Only the change from clear to set signals; setting a set event again leaves it as it is.
  bool was_set = e->signalled != 0;
  e->signalled = 1;
  // Signalling before the unlock means a woken waiter cannot return until the signal call is over,
  // since it needs the mutex first.
  if (!was_set && wake_under_lock)
    err = pthread_cond_signal(&e->cond);
  int unlock_err = pthread_mutex_unlock(&e->mutex);
  if (!was_set && !wake_under_lock)
    err = pthread_cond_signal(&e->cond);
  return err ? err : unlock_err;
}

int os_event_set(OsEvent *e) { return set_event(e, false); }
int os_event_signal_locked(OsEvent *e) { return set_event(e, true); }

int os_event_reset(OsEvent *e)
{
  if (!e)
    return -1;
  int err = pthread_mutex_lock(&e->mutex);
  if (err != 0)
    return err;
  e->signalled = 0;
  return pthread_mutex_unlock(&e->mutex);
}

int os_event_wait_ex(OsEvent *e, unsigned timeout_ms, bool auto_reset)
{
  if (!e)
    return -1;
  int err = pthread_mutex_lock(&e->mutex);
  if (err != 0)
    return err;
  if (timeout_ms == OS_EVENT_WAIT_INFINITE)
  {
    while (!e->signalled && err == 0)
      err = pthread_cond_wait(&e->cond, &e->mutex);
  }
  else if (timeout_ms != OS_EVENT_TEST_ONLY)
  {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += long(timeout_ms % 1000) * 1000000;
    // tv_nsec has to stay below one second. With 2500 ms added at 10.7 s, the sum is 12 s and
    // 1200000000 ns, which carries to 13 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000)
    {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
    // The flag is the state: a spurious wake-up only loops back to the wait.
    while (!e->signalled && err == 0)
      err = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
  }
  int result;
  // The flag outranks the wait's error, so a set that arrives just as the time runs out still
  // counts. A bare test of a clear event has no error and reports ETIMEDOUT.
  if (e->signalled)
  {
    // Cleared under the same hold of the mutex that saw it set, so one set releases a single
    // auto-reset waiter.
    if (auto_reset)
      e->signalled = 0;
    result = 0;
  }
  else
    result = err ? err : ETIMEDOUT;
  pthread_mutex_unlock(&e->mutex);
  return result;
}
