// KavTimer: a periodic timer on the shared timer loop thread.
// A zero period becomes 1 ms, so the loop never ticks without pause.
#include "kavTimerLoop.h"

#include <kav/kavLog.h>

#include <chrono>
#include <mutex>

KavTimer::KavTimer() = default;

KavTimer::~KavTimer() { stop(); }

bool KavTimer::start(uint32_t interval_ms)
{
  // A zero period would make the loop tick without pause.
  intervalMs.store(interval_ms ? interval_ms : 1, std::memory_order_relaxed);
  KavTimerLoop &loop = kav_timer_loop();
  loop.countStart(this);
  loop.queueAdd(this);
  return true;
}

void KavTimer::stop()
{
  KavTimerLoop &loop = kav_timer_loop();
  loop.unregister(this);
  loop.countStop(this);
}

bool KavTimer::restart() { return kav_timer_loop().queueRestart(this); }

bool KavTimer::checkFired()
{
  std::lock_guard<std::mutex> g(mutex);
  const bool was = fired;
  fired = false;
  return was;
}

bool KavTimer::wait(int32_t ms)
{
  std::unique_lock<std::mutex> l(mutex);
  const uint64_t seen = tickCount;
  auto ticked = [&] { return tickCount != seen; };
  if (ms < 0)
  {
    cond.wait(l, ticked);
    return true;
  }
  // steady_clock is CLOCK_MONOTONIC: a wall-clock change does not move the deadline.
  return cond.wait_until(l, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), ticked);
}

void KavTimer::tick()
{
  std::lock_guard<std::mutex> g(mutex);
  fired = true;
  tickCount++;
  cond.notify_one();
}

void KavTimer::KavTimerLoop::countStart(KavTimer *timer)
{
  std::lock_guard<KavMutex> g(countLock);
  if (timer->counted)
    return;
  timer->counted = true;
  if (activeCount++ == 0)
  {
    // The last stop may have left the thread finishing; a start now would
    // be refused and the timer would never tick. The stop woke it, so this
    // wait is short.
    waitDone(-1);
    start();
  }
}

void KavTimer::KavTimerLoop::countStop(KavTimer *timer)
{
  std::lock_guard<KavMutex> g(countLock);
  // The count follows start/stop pairs, not the OS registration, so a timer
  // stopped before the loop registered it still gives its place back.
  if (!timer->counted)
    return;
  timer->counted = false;
  if (--activeCount == 0)
    askStop();
}

void KavTimer::KavTimerLoop::askStop()
{
  stopEvent.set();
  wakeLoop();
}

void KavTimer::KavTimerLoop::queueAdd(KavTimer *timer)
{
  std::lock_guard<KavMutex> g(lock);
  toAdd.insert(timer);
  wakeLoop();
}

void KavTimer::KavTimerLoop::unregister(KavTimer *timer)
{
  std::lock_guard<KavMutex> g(lock);
  toAdd.erase(timer);
  toRestart.erase(timer);
  if (handle(timer))
    destroyTimer(timer);
  setHandle(timer, nullptr);
}

bool KavTimer::KavTimerLoop::queueRestart(KavTimer *timer)
{
  std::lock_guard<KavMutex> g(lock);
  if (!handle(timer))
    return false;
  toRestart.insert(timer);
  wakeLoop();
  return true;
}

void KavTimer::KavTimerLoop::run()
{
  while (!stopEvent.isSet())
  {
    {
      std::lock_guard<KavMutex> g(lock);
      for (KavTimer *timer : toAdd)
      {
        if (handle(timer) || createTimer(timer))
          addTimer(timer);
        else
          kav_log_printf("Couldn't init timer");
      }
      toAdd.clear();
    }
    if (stopEvent.isSet())
      break;
    {
      std::lock_guard<KavMutex> g(lock);
      for (KavTimer *timer : toRestart)
        if (handle(timer))
          resetTimer(timer);
      toRestart.clear();
    }
    if (stopEvent.isSet())
      break;
    runLoop();
  }
}
