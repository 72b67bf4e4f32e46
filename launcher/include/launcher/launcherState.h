#pragma once
// The launcher shell's process-wide state: set by the entry and the init
// sequence, read by the crash set-up, the shutdown and the script natives.
// Main thread, except where a field says otherwise.
#include <kav/kavWatchdog.h>
#include <util/tarsMemString.h>

#include <atomic>
#include <cstdint>

struct LauncherState
{
  // "quiet" on the command line: no fatal box, a silent crash reporter and
  // a new instance after a crash.
  bool quiet = false;
  // The fatal hook is about to show its box.
  std::atomic<bool> messageBoxShown{false};
  // Read by the crash handler (any thread): only ever set while it lives.
  std::atomic<KavWatchdog *> watchdog{nullptr};
  int32_t exitCode = 0;
  // Crashes on purpose, to test crash reporting.
  bool crashBeforeSciter = false;
  bool crashAfterSciter = false;
};

LauncherState &launcher_state();

// The version text of this executable, before "version.txt" is read.
MemString get_executable_version();
