#pragma once
// The clock of the launcher's own periodic work: the main loop's 3-second
// tick, its restart request poll and the periodic version check. The real
// clock is kav_monotonic_ms; a test sets a clock it moves by hand, so these
// run through their own code without waiting real seconds.
#include <cstdint>

// Milliseconds from an arbitrary start; wraps as kav_monotonic_ms does.
using LauncherClock = uint32_t (*)();

uint32_t launcher_now_ms();
// nullptr puts the real clock back; the clock in use before is returned.
// Set while no periodic work runs (it is read from the version check's
// thread too).
LauncherClock set_launcher_clock(LauncherClock clock);

// Work due once per period on the launcher clock, the first time a period
// after its start. Used by one thread.
class LauncherPeriod
{
public:
  void start(uint32_t period_ms);
  void stop() { periodMs = 0; }
  bool running() const { return periodMs != 0; }
  uint32_t period() const { return periodMs; }
  // True once per period that passed (several missed count as one); the
  // next period counts from now.
  bool due();
  // How long until due() says true (0: now); UINT32_MAX when stopped.
  uint32_t msUntilDue() const;

private:
  uint32_t periodMs = 0;
  uint32_t since = 0;
};
