#pragma once
// The two clocks of the delayed-action queue: reference ticks for the quota,
// the time-stamp counter (at profile_ticks_frequency) for the lag check.
// Tests stand in controlled clocks.
#include <cstdint>

struct DelayedActionClock
{
  int64_t (*refTicks)();
  uint64_t (*cpuTicks)();
};
extern DelayedActionClock delayed_action_clock;
