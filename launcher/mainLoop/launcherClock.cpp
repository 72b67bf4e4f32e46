// The launcher clock and its periods. The clock is a plain function pointer
// in an atomic, so the version check's thread reads it without a lock.
#include <launcher/launcherClock.h>

#include <kav/kavSync.h>

#include <atomic>
#include <cstdint>

namespace
{
std::atomic<LauncherClock> clock_in_use{nullptr};
} // namespace

uint32_t launcher_now_ms()
{
  const LauncherClock clock = clock_in_use.load(std::memory_order_acquire);
  return clock ? clock() : kav_monotonic_ms();
}

LauncherClock set_launcher_clock(LauncherClock clock) { return clock_in_use.exchange(clock); }

void LauncherPeriod::start(uint32_t period_ms)
{
  periodMs = period_ms ? period_ms : 1;
  since = launcher_now_ms();
}

bool LauncherPeriod::due()
{
  if (!running())
    return false;
  const uint32_t now = launcher_now_ms();
  if (now - since < periodMs)
    return false;
  since = now;
  return true;
}

uint32_t LauncherPeriod::msUntilDue() const
{
  if (!running())
    return UINT32_MAX;
  const uint32_t passed = launcher_now_ms() - since;
  return passed >= periodMs ? 0 : periodMs - passed;
}
