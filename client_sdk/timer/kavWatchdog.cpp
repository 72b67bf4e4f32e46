// KavWatchdog: a thread that fires when its owner stops touching it within the time-out.
// A silence far past the time-out is taken as a clock jump (a suspended machine), not a hang.
#include <kav/kavLog.h>
#include <kav/kavWatchdog.h>

#include <climits>
#include <cstdint>
#include <unistd.h>

namespace
{
// The longest sleep: a stop asked through the bare `stopEvent` is seen
// within it (a new time-out, a resume and the destructor wake the thread).
constexpr uint32_t LONGEST_WAIT_MS = 10000;
// A silence this far past the time-out is a clock jump (a suspended
// machine), not a hang.
constexpr uint32_t TIME_WRAP_MS = 1000;

// Seconds below 0 or past 32-bit milliseconds would wrap into a time-out
// nobody asked for.
uint32_t timeout_ms_of(int32_t seconds)
{
  if (seconds >= 0 && uint32_t(seconds) <= UINT32_MAX / 1000u)
    return uint32_t(seconds) * 1000u;
  kav_log_printf("KavWatchdog: time-out of %d seconds refused, keeping %d", seconds,
    KavWatchdog::DEFAULT_TIMEOUT_SECONDS);
  return uint32_t(KavWatchdog::DEFAULT_TIMEOUT_SECONDS) * 1000u;
}
} // namespace

KavWatchdog::KavWatchdog(int32_t timeout_seconds)
  : KavBetterThread("Watchdog thread"), timeoutMs(timeout_ms_of(timeout_seconds), retimedEvent),
    lastPingMs(kav_monotonic_ms())
{
  enabledEvent.set();
}

KavWatchdog::~KavWatchdog()
{
  // run() uses this class's fields: end it before they go. It ends at once
  // (a paused thread waits for the resume, which is given here), unless it
  // is firing: then a hung handler must not hold the owner too. Past the
  // thread's stop time-out it is left running (the base logs it once); a
  // firing thread touches none of these fields once its handler runs, and
  // ends the process.
  stopEvent.set();
  enabledEvent.set();
  retimedEvent.set();
  if (!waitDone(stopTimeout()))
    setStopTimeout(0);
}

void KavWatchdog::run()
{
  ping();
  while (!stopEvent.isSet())
  {
    if (!enabledEvent.isSet())
    {
      // Paused: never fires; wakes when resumed.
      enabledEvent.wait(int32_t(LONGEST_WAIT_MS));
      continue;
    }
    // The ping first: one that lands after the clock read would make the
    // silence look negative.
    const uint32_t last = lastPingMs.load(std::memory_order_relaxed);
    const uint32_t now = kav_monotonic_ms();
    const uint32_t elapsed = int32_t(now - last) < 0 ? 0 : now - last;
    const uint32_t timeout = timeoutMs.load();
    if (elapsed <= timeout)
    {
      // Until just past the time-out, when a silence would first count.
      const uint32_t until_due = timeout - elapsed + 1;
      retimedEvent.wait(int32_t(until_due < LONGEST_WAIT_MS ? until_due : LONGEST_WAIT_MS));
      retimedEvent.reset();
      continue;
    }
    const uint32_t over = elapsed - timeout;
    if (over >= TIME_WRAP_MS)
    {
      kav_log_printf("Unexpected time wrap in %u.%03u seconds detected", over / 1000, over % 1000);
      ping();
    }
    else
      fire(elapsed);
  }
}

void KavWatchdog::fire(uint32_t elapsed_ms)
{
  firedEvent.set();
  kav_log_printf("Watchdog hasn't been pinged for %u seconds (%u.%03u)", timeoutMs.load() / 1000, elapsed_ms / 1000,
    elapsed_ms % 1000);
  const TerminateHandler terminate = terminateHandler.load();
  if (!terminate)
  {
    if (const CrashHandler crash = crashHandler.load())
      crash(this);
    // An illegal instruction: the crash handler turns it into a dump.
    __builtin_trap();
  }
  kav_log_printf("Process terminated");
  terminate();
  // No exit handlers and no stream flushing: other threads may be hung
  // inside them.
  _exit(TERMINATE_EXIT_CODE);
}
