#pragma once
// A launcher clock that moves only when a test moves it, in place of the
// real one for the object's life.
#include <launcher/launcherClock.h>

#include <atomic>
#include <cstdint>

class ManualLauncherClock
{
public:
  ManualLauncherClock() : before(set_launcher_clock([] { return now.load(); })) {}
  ~ManualLauncherClock() { set_launcher_clock(before); }
  ManualLauncherClock(const ManualLauncherClock &) = delete;
  ManualLauncherClock &operator=(const ManualLauncherClock &) = delete;

  // Near the wrap, so a period that counts across it is covered too.
  static inline std::atomic<uint32_t> now{UINT32_MAX - 1000};
  void advance(uint32_t ms) { now += ms; }

private:
  LauncherClock before;
};
