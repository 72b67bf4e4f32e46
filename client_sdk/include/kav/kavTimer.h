#pragma once
// KavTimer: a periodic tick that threads poll (checkFired) or block on
// (wait). Every timer of the process is served by one shared loop thread,
// "Mac OS timer loop", started by the first timer that starts and ended
// when the last one stops. The loop thread creates, arms and destroys the
// underlying timer; a tick sets the timer's flag and wakes one waiter.
// Ticks that were missed (a late loop) are skipped, not delivered in a
// burst.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KavTimer
{
public:
  // The shared loop thread and its platform layer (kavTimerLoop.h).
  class KavTimerLoop;

  KavTimer();
  // Stops the timer first.
  ~KavTimer();
  KavTimer(const KavTimer &) = delete;
  KavTimer &operator=(const KavTimer &) = delete;

  // Ticks every `interval_ms` (at least 1), the first one about an
  // interval after the loop thread registered the timer (the call wakes
  // it, so at once). Starting a started timer only takes the new period
  // from its next tick on. Always true.
  bool start(uint32_t interval_ms);
  // No tick reaches the timer once this returns.
  void stop();
  // Moves the next tick to one interval from now; false (and nothing
  // changes) while the loop thread has not registered the timer.
  bool restart();
  // Whether a tick came since the last check (several count as one);
  // clears the flag.
  bool checkFired();
  // Blocks until the next tick (one that came before the call does not
  // count) or until `ms` milliseconds passed (ms < 0: no limit, so wait
  // only on a started timer). True when a tick ended the wait.
  bool wait(int32_t ms);

  uint32_t interval() const { return intervalMs.load(std::memory_order_relaxed); }

private:
  friend class KavTimerLoop;
  // Called on the loop thread.
  void tick();

  std::atomic<uint32_t> intervalMs{0};
  std::mutex mutex;
  std::condition_variable cond;
  bool fired = false;      // guarded by `mutex`
  uint64_t tickCount = 0;  // guarded by `mutex`; lets wait() ignore spurious wake-ups
  void *osTimer = nullptr; // the platform layer's handle; guarded by the loop's lock
  bool counted = false;    // holds a place in the active count; guarded by the count lock
};
