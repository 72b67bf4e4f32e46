// SpinLock and the reader-writer spin lock, with their back-off steps.
// The back-off yields first and then sleeps, so a long hold does not burn a core.
#include <osApiWrappers/tarsSpinLock.h>
#include <osApiWrappers/tarsRWLock.h>
#include <osApiWrappers/tarsTime.h>

void spin_backoff_yield() { sleep_usec(0); }
void spin_backoff_sleep() { sleep_usec(500); }

void spin_lock_enter(SpinLock &l)
{
  if (l.word.exchange(1, std::memory_order_acquire) == 0)
    return;
  for (;;)
  {
    // Waits on a plain load instead of repeating the exchange, so waiting threads do not keep
    // writing to the lock word. Relaxed is enough, because the exchange below takes the lock and
    // supplies the acquire.
    spin_wait([&l] { return l.word.load(std::memory_order_relaxed) == 0; });
    // Set again on each round: a failed exchange stores the value it found here.
    int32_t expected = 0;
    if (l.word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
      return;
  }
}

void SpinRWLock::lockReadSlow(std::atomic<uint32_t> *writers_waiting, std::atomic<uint32_t> *state)
{
  spin_wait([writers_waiting] { return writers_waiting->load(std::memory_order_acquire) == 0; });
  if (state->fetch_add(1, std::memory_order_acquire) + 1 < WRITER_BIT)
    return;
  // The count added above stays in place during this wait, so once the writer clears its bit the
  // read lock is already held.
  spin_wait([state] { return state->load(std::memory_order_acquire) < WRITER_BIT; });
}

void SpinRWLock::lockWrite()
{
  // Announced before the first attempt, so readers entering the slow path hold back while this
  // writer waits.
  writers_waiting.fetch_add(1, std::memory_order_acq_rel);
  for (;;)
  {
    uint32_t expected = 0;
    if (state.compare_exchange_strong(expected, WRITER_BIT, std::memory_order_acquire))
      return;
    spin_wait([this] { return state.load(std::memory_order_relaxed) == 0; });
  }
}

void SpinRWLock::unlockWrite()
{
  // Clears just the writer bit, since readers may have added their counts during the hold.
  state.fetch_and(~WRITER_BIT, std::memory_order_release);
  writers_waiting.fetch_sub(1, std::memory_order_release);
}

int os_rwlock_init(OsRWLock *l) { return pthread_rwlock_init(&l->lock, nullptr); }
int os_rwlock_destroy(OsRWLock *l) { return pthread_rwlock_destroy(&l->lock); }
int os_rwlock_read_lock(OsRWLock *l) { return pthread_rwlock_rdlock(&l->lock); }
int os_rwlock_read_unlock(OsRWLock *l) { return pthread_rwlock_unlock(&l->lock); }
int os_rwlock_write_lock(OsRWLock *l) { return pthread_rwlock_wrlock(&l->lock); }
int os_rwlock_write_unlock(OsRWLock *l) { return pthread_rwlock_unlock(&l->lock); }
// False means any non-zero result, not only a lock that is busy.
bool os_rwlock_try_read_lock(OsRWLock *l) { return pthread_rwlock_tryrdlock(&l->lock) == 0; }
bool os_rwlock_try_write_lock(OsRWLock *l) { return pthread_rwlock_trywrlock(&l->lock) == 0; }
