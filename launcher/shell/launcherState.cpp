// launcher_state(): the shell's process-wide state, and the version getters.
// The watchdog is fed from here; the crash handler reads it, so it stays reachable without locks.
#include <launcher/launcherState.h>

#include <debug/tarsLog.h>

LauncherState &launcher_state()
{
  static LauncherState state;
  return state;
}

MemString get_executable_version() { return MemString("1.0.3.79"); }

const MemString &get_launcher_version() { return launcher_state().launcherVersion; }
const std::vector<uint8_t> &get_partner_data() { return launcher_state().partnerData; }

void feed_launcher_watchdog()
{
  if (KavWatchdog *watchdog = launcher_state().watchdog.load())
    watchdog->ping();
}

void flush_log_before_watchdog_ends() { debug_log_force_flush(false); }
