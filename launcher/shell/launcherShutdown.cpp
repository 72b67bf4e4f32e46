// The launcher's end in order and its restart.
#include <launcher/launcherShutdown.h>

#include <launcher/appPlatform.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/launcherServices.h>
#include <launcher/launcherState.h>
#include <launcher/statWebServer.h>

#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <kav/kavFiles.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavSync.h>
#include <kav/kavdLoaderApi.h>
#include <startup/tarsArgv.h>
#include <util/tarsSecretText.h>

#include <cerrno>
#include <unistd.h>

extern char **environ;

namespace
{
void set_watchdog(uint32_t timeout_ms, KavWatchdog::TerminateHandler handler)
{
  if (KavWatchdog *watchdog = launcher_state().watchdog.load())
  {
    watchdog->timeoutMs = timeout_ms;
    watchdog->terminateHandler = handler;
  }
}
} // namespace

void launcher_shutdown()
{
  LauncherState &state = launcher_state();
  ILauncherServices *services = get_launcher_services();
  flush_debug_logs();
  if (services)
    services->shutdownScriptVm();
  feed_launcher_watchdog();
  if (state.steamStarted && services)
    services->shutdownSteamApi();
  if (state.session)
  {
    state.session->stopAll();
    state.session = nullptr;
    logdbg("Web-API session released");
  }
  flush_debug_logs();
  feed_launcher_watchdog();
  // A restart replaces the process at the very end, once the downloader no
  // longer holds the game folders.
  if (!state.restartAtExit && services)
    services->runPendingShellExecute();

  // Its frames read the downloader projects: gone before the downloader.
  stop_stat_web_server();
  feed_launcher_watchdog();
  set_watchdog(SHUTDOWN_DOWNLOADER_WATCHDOG_MS, &flush_log_before_watchdog_ends);
  logdbg("Stopping kavload...");
  const uint32_t started = kav_monotonic_ms();
  if (state.downloader)
  {
    state.downloader->release();
    state.downloader = nullptr;
  }
  // Unsigned: right across one wrap of the millisecond clock.
  const uint32_t elapsed = kav_monotonic_ms() - started;
  logdbg("Stopped in %u.%03u seconds", elapsed / 1000, elapsed % 1000);
  flush_debug_logs();
  feed_launcher_watchdog();
  set_watchdog(SHUTDOWN_FINAL_WATCHDOG_MS, nullptr);
  kavload_statsd().shutdown();
  logdbg("Exit with code %d", state.exitCode);
}

void launcher_restart_if_requested(const char *program)
{
  if (!launcher_state().restartAtExit)
    return;
  run_new_launcher(program);
  flush_debug_logs();
  _exit(1);
}

void request_launcher_restart() { launcher_state().restartAtExit = true; }

void request_app_exit(int code)
{
  // What was logged so far is written out, and lines forced out one by one
  // until now go back to the sinks' own flushing.
  flush_debug_logs();
  debug_log_force_flush(false);
  launcher_state().exitCode = code;
  mac_terminate_app();
}

void exit_to_apply_update()
{
  KavPath restart_request;
  get_startapp_paths(nullptr, nullptr, &restart_request);
  if (kav_path_exists(restart_request) && kav_delete_file(restart_request))
    logdbg("Removed %s to let startapp restart Launcher after update", restart_request.c_str());
  logdbg("Exit to apply new Launcher update");
  request_app_exit(0);
  request_launcher_restart();
}

std::vector<std::string> new_launcher_arguments(const char *program)
{
  std::vector<std::string> args{program ? std::string(program) : kav_module_path().str()};
  const char *const *saved = saved_argv();
  for (int i = 1; saved && i < saved_argc(); i++)
    args.emplace_back(saved[i]);
  return args;
}

void run_new_launcher(const char *program)
{
  const std::vector<std::string> args = new_launcher_arguments(program);
  std::string text;
  for (size_t i = 1; i < args.size(); i++)
  {
    const std::string shown = hide_secret_text(args[i]);
    text += shown.find(' ') != std::string::npos ? "'" + shown + "' " : shown + " ";
  }
  logdbg("Trying to run new %s %s", args[0].c_str(), text.c_str());
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // execve drops whatever the log still buffers.
  flush_debug_logs();
  execve(argv[0], argv.data(), environ);
  logerr("Couldn't run new %s, error %d", args[0].c_str(), errno);
}
