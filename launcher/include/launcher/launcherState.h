#pragma once
// The launcher shell's process-wide state: set by the entry and the init
// sequence, read by the crash set-up, the shutdown and the script natives.
// Main thread, except where a field says otherwise.
#include <kav/kavPath.h>
#include <kav/kavWatchdog.h>
#include <util/tarsMemString.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class IKavrel2Session;
class IKavrel2Downloader;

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
  // This start handed its request to the launcher already running over the
  // data folder: it ends with code 0 without a window.
  bool handedOver = false;

  std::string launcherId;
  std::string releaseSuffix;
  MemString launcherVersion;
  MemString skinFile;
  int32_t windowWidth = -1, windowHeight = -1;
  MemString statProject;
  int32_t webStatusPort = 55444;
  bool webStatusEnabled = false;
  bool webStatusLocalhostOnly = true;
  // The "data" folders, in command-line order.
  std::vector<KavPath> dataFolders;
  IKavrel2Session *session = nullptr;
  IKavrel2Downloader *downloader = nullptr;
  std::vector<uint8_t> partnerData;

  bool devmount = false;
  bool reload = false;
  // Only ever set: the shutdown starts a new instance.
  std::atomic<bool> restartAtExit{false};
  // Set by the script natives while a game is uninstalled.
  bool uninstallInProgress = false;
  bool runningWithoutStarter = false;
  bool restartRequestFound = false;
  // Set by the game version check when the launcher must start again
  // (asked by the scripts' isLauncherRestartNeeded).
  // Written by the periodic check thread, read on the script thread.
  std::atomic<bool> launcherRestartNeeded{false};
  // Crashes on purpose, to test crash reporting.
  bool crashBeforeSciter = false;
  bool crashAfterSciter = false;
  bool steamStarted = false;
};

LauncherState &launcher_state();

// The version text of this executable, before "version.txt" is read.
MemString get_executable_version();
// The launcher version (the executable's, then "version.txt").
const MemString &get_launcher_version();
const std::vector<uint8_t> &get_partner_data();

// Sets the watchdog's ping event (when there is one).
void feed_launcher_watchdog();
// The watchdog's last act before it ends the process: the log goes out.
void flush_log_before_watchdog_ends();

// The main thread waits for a worker for a bounded time: the watchdog must
// not take that for a hang. Fed and re-armed afterwards.
struct LauncherWatchdogPause
{
  KavWatchdog *dog = launcher_state().watchdog.load();
  LauncherWatchdogPause()
  {
    if (dog)
      dog->pause();
  }
  ~LauncherWatchdogPause()
  {
    if (dog)
    {
      dog->ping();
      dog->resume();
    }
  }
  LauncherWatchdogPause(const LauncherWatchdogPause &) = delete;
  LauncherWatchdogPause &operator=(const LauncherWatchdogPause &) = delete;
};
