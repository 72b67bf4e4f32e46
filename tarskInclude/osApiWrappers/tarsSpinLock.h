#pragma once
// Spin locks and the back-off every spin wait of the engine shares: 511
// rounds of 1, 2, 4, 8, then 16 pause instructions; then yields; from then on
// one 500-microsecond sleep per 512 waits. A waiter that is held up for long
// thus stops burning a core.
#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Executes n pause instructions; the next count doubles up to 16.
inline int spin_backoff_pause(int n)
{
  for (int i = 0; i < n; i++)
    cpu_pause();
  return n < 16 ? n * 2 : n;
}

void spin_backoff_yield();       // the processor, once
void spin_backoff_sleep();       // 500 microseconds

// One waiter's back-off state; each wait() is one round.
struct SpinBackoff
{
  int counter = 512;
  int pauses = 1;

  void wait()
  {
    if (counter >= 2)
    {
      pauses = spin_backoff_pause(pauses);
      counter--;
    }
    else if (counter >= -510)
    {
      spin_backoff_yield();
      counter--;
    }
    else
    {
      spin_backoff_sleep();
      counter = 0;
    }
  }
};

// Waits with the back-off until `done()` holds.
template <typename F>
inline void spin_wait(F done)
{
  SpinBackoff b;
  while (!done())
    b.wait();
}

// 0 free, 1 taken.
struct SpinLock
{
  std::atomic<int32_t> word{0};
};

inline void spin_lock_init(SpinLock &l) { l.word.store(0, std::memory_order_relaxed); }
inline void spin_lock_destroy(SpinLock &) {}
void spin_lock_enter(SpinLock &l);
inline void spin_lock_leave(SpinLock &l) { l.word.store(0, std::memory_order_release); }

class SpinLockHolder
{
public:
  explicit SpinLockHolder(SpinLock &l) : lock(l) { spin_lock_enter(lock); }
  ~SpinLockHolder() { spin_lock_leave(lock); }
  SpinLockHolder(const SpinLockHolder &) = delete;
  SpinLockHolder &operator=(const SpinLockHolder &) = delete;

private:
  SpinLock &lock;
};

// Readers share, one writer excludes them; waiting writers go first, so a
// steady stream of readers cannot starve a writer.
struct SpinRWLock
{
  static constexpr uint32_t WRITER_BIT = 0x40000000;

  // Readers holding or entering in the low bits; WRITER_BIT while written.
  std::atomic<uint32_t> state{0};
  std::atomic<uint32_t> writers_waiting{0};

  void lockRead()
  {
    if (writers_waiting.load(std::memory_order_acquire) != 0)
      lockReadSlow(&writers_waiting, &state);
    else if (state.fetch_add(1, std::memory_order_acquire) + 1 >= WRITER_BIT)
      spin_wait([this] { return state.load(std::memory_order_acquire) < WRITER_BIT; });
  }
  void unlockRead() { state.fetch_sub(1, std::memory_order_release); }
  void lockWrite();
  void unlockWrite();

  // Waits until no writer waits, then takes a read share; the share counts
  // from the increment on, so a writer only ever takes the lock from 0.
  static void lockReadSlow(std::atomic<uint32_t> *writers_waiting, std::atomic<uint32_t> *state);
};
