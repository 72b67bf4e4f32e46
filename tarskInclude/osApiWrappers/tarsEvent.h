#pragma once
// Event: a signalled flag under a mutex, with waits that either consume the
// signal (auto-reset) or leave it set.
#include <cstdint>
#include <pthread.h>

struct OsEvent
{
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t signalled;
};

// Wait timeouts in milliseconds.
enum : unsigned
{
  OS_EVENT_WAIT_INFINITE = 0,        // wait without limit
  OS_EVENT_TEST_ONLY = 0xFFFFFFFFu, // only test the flag, never wait
};

// Failing to create the mutex or the condition is fatal.
void os_event_create(OsEvent *e, const char *name = nullptr, int reserved = 0, int initial_state = 0);
// -1 for null, -2 when the mutex could not be destroyed, -1 when only the
// condition failed, else 0.
int os_event_destroy(OsEvent *e);
// Sets the flag (no change when already set) and wakes one waiter after the
// mutex is released.
int os_event_set(OsEvent *e);
// As os_event_set, waking the waiter while the mutex is held.
int os_event_signal_locked(OsEvent *e);
int os_event_reset(OsEvent *e);
// 0 when the event was or became set, ETIMEDOUT when it was not set in time,
// -1 for null, or another platform error. With auto-reset a successful wait
// clears the flag, so one set releases one wait.
int os_event_wait_ex(OsEvent *e, unsigned timeout_ms, bool auto_reset);
inline int os_event_wait(OsEvent *e, unsigned timeout_ms) { return os_event_wait_ex(e, timeout_ms, true); }
inline int os_event_wait_noreset(OsEvent *e, unsigned timeout_ms) { return os_event_wait_ex(e, timeout_ms, false); }
