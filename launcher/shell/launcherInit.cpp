// The launcher's init sequence and its end.
#include <launcher/launcherInit.h>

#include <launcher/launcherCrash.h>
#include <launcher/launcherLog.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>

#include <debug/tarsLog.h>
#include <kav/kavConfig.h>
#include <startup/tarsArgv.h>

#include <cstdlib>

namespace
{
void flush_log_before_watchdog_ends() { debug_log_force_flush(false); }

void destroy_watchdog()
{
  LauncherState &state = launcher_state();
  KavWatchdog *watchdog = state.watchdog.exchange(nullptr);
  if (!watchdog)
    return;
  // The boxes stop pausing it before it goes.
  set_box_watchdog(nullptr);
  delete watchdog;
}

void start_watchdog()
{
  auto *watchdog = new KavWatchdog(LAUNCHER_WATCHDOG_SECONDS);
  watchdog->crashHandler = [](KavWatchdog *) { flush_log_before_watchdog_ends(); };
  launcher_state().watchdog = watchdog;
  static bool exit_handler = (atexit(&destroy_watchdog), true);
  (void)exit_handler;
  set_box_watchdog(watchdog);
  watchdog->start();
}

// Deliberate faults that test crash reporting.
__attribute__((noinline)) void crash_by_null_write()
{
  volatile int *volatile nowhere = nullptr;
  *nowhere = 1;
}
} // namespace

bool launcher_init()
{
  LauncherState &state = launcher_state();
  install_launcher_sdk_log_sink();
  init_launcher_crash_reporting();
  start_watchdog();
  logdbg("Executable version %s", get_executable_version().str());

  KavConfig options;
  options.parseCommandLine(saved_argv(), saved_argc(), 1);
  state.crashBeforeSciter = options.getBool("crash_before_sciter", false);
  state.crashAfterSciter = options.getBool("crash_after_sciter", false);
  if (KavWatchdog *watchdog = state.watchdog.load())
    watchdog->ping();
  if (state.crashBeforeSciter)
    crash_by_null_write();
  allow_launcher_crash_relaunch();
  return true;
}

int launcher_run()
{
  LauncherState &state = launcher_state();
  if (!launcher_init())
    state.exitCode = 1;
  flush_debug_logs();
  destroy_watchdog();
  return state.exitCode;
}
