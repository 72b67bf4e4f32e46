// The launcher on the main thread after its init: the window, the scripts'
// start notices, the message loop, the command keys and the terminate path.
#include <launcher/launcherMain.h>

#include <launcher/appPlatform.h>
#include <launcher/appWindow.h>
#include <launcher/launcherClock.h>
#include <launcher/launcherInit.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>
#include <launcher/mainThreadCalls.h>
#include <launcher/pageScripts.h>
#include <ui/sciterLoader.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <kav/kavFiles.h>
#include <kav/kavSync.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsShellExec.h>
#include <util/tarsAssert.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

namespace
{
enum Command : uint32_t
{
  COMMAND_QUIT = 1,
  COMMAND_HIDE,
  COMMAND_MINIMIZE,
  COMMAND_SHOW,
  COMMAND_RELOAD_SKIN,
};

// Shorter waits are followed by another pass soon, whose lines write the
// ones collected before them.
constexpr uint32_t LOG_FLUSH_BEFORE_SLEEP_MS = 100;

struct Loop
{
  bool quit = false;
  LauncherPeriod restartPoll;
  KavPath restartRequest;
  LauncherPeriod tick;
  bool shownLogged = false;
  bool tickMissingLogged = false;
};
Loop loop;

// SIGTERM (the session ends) and SIGINT (Ctrl+C where it was started) ask
// for the same orderly end as the quit command. The handler only notes it
// and writes a byte to a pipe (all a handler may do): the loop may sleep
// until its next tick, and waking it takes locks, so a thread of ours
// reads the pipe and wakes the loop.
constinit std::atomic<bool> stop_signal{false};
constinit std::atomic<int> stop_signal_pipe{-1};
extern "C" void note_stop_signal(int)
{
  stop_signal.store(true);
  const int fd = stop_signal_pipe.load();
  if (fd < 0)
    return;
  const int saved = errno;
  const char noted = 's';
  (void)!write(fd, &noted, 1);
  errno = saved;
}

void wake_main_loop();

// The thread that turns the handler's bytes into the loop's wake, for the
// loop's lifetime.
class StopSignalWaker
{
public:
  StopSignalWaker()
  {
    if (pipe2(fds_, O_CLOEXEC) != 0)
    {
      logerr("No stop signal pipe (%s): a stop signal is seen at the next tick", strerror(errno));
      fds_[0] = fds_[1] = -1;
      return;
    }
    thread_ = std::thread([fd = fds_[0]] {
      char byte = 0;
      for (;;)
      {
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
          continue;
        if (got != 1 || byte != 's')
          return;
        wake_main_loop();
      }
    });
    stop_signal_pipe.store(fds_[1]);
  }
  // After the handlers were put back.
  ~StopSignalWaker()
  {
    if (fds_[1] < 0)
      return;
    stop_signal_pipe.store(-1);
    const char end = 'q';
    while (write(fds_[1], &end, 1) < 0 && errno == EINTR)
    {
    }
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  StopSignalWaker(const StopSignalWaker &) = delete;
  StopSignalWaker &operator=(const StopSignalWaker &) = delete;

private:
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

const UiPlatformApi *window_table() { return get_app_window_handle() ? get_ui_platform_api() : nullptr; }

// Through the event bus when some VM listens (then the scripts run at once
// when `update_after_event`), else the global function. True when sent as
// an event.
bool notify_scripts(const char *name, bool update_after_event)
{
  if (page_event_has_listeners(name))
  {
    send_page_event(name);
    if (update_after_event)
      launcher_loop_passes().scriptVmUpdate();
    return true;
  }
  call_script_function(name, nullptr, true);
  return false;
}

void run_command(void *, uint32_t command)
{
  switch (command)
  {
    case COMMAND_QUIT: mac_terminate_app(); break;
    case COMMAND_HIDE: hide_launcher_window(); break;
    case COMMAND_MINIMIZE: minimize_launcher_window(); break;
    case COMMAND_SHOW: show_launcher_window(); break;
    case COMMAND_RELOAD_SKIN: reload_launcher_skin(); break;
    default: break;
  }
}

// The menus of the original application as the window's command keys.
void bind_command_keys(HWINDOW window)
{
  const UiPlatformApi *ui = get_ui_platform_api();
  ui->setCommandHandler(window, &run_command, nullptr);
  ui->addCommandKey(window, "q", UI_MOD_CONTROL, COMMAND_QUIT);
  ui->addCommandKey(window, "h", UI_MOD_CONTROL, COMMAND_HIDE);
  ui->addCommandKey(window, "m", UI_MOD_CONTROL, COMMAND_MINIMIZE);
  if (launcher_state().reload)
  {
    ui->addCommandKey(window, "F5", 0, COMMAND_RELOAD_SKIN);
    logdbg("Reload Skin on F5");
  }
  // Show, only while the window is shown as the other keys are: a hidden
  // window comes back when the launcher is started again over its data
  // folder (the instance lock hands the start over), so nothing takes a
  // key from the whole display, where other programs use it.
  ui->addCommandKey(window, "o", UI_MOD_CONTROL, COMMAND_SHOW);
}

void wake_main_loop()
{
  const HWINDOW window = get_app_window_handle();
  if (const UiPlatformApi *ui = window ? get_ui_platform_api() : nullptr)
    ui->wake(window);
}

void tick_if_due()
{
  if (!loop.tick.due())
    return;
  // The starter run at start-up (and the programs started since) are not
  // waited for: the ended ones are reaped here.
  reap_spawned_processes();
  if (page_event_has_listeners("on3SecTick"))
    send_page_event("on3SecTick");
  // A page without the function is told so once, not every tick (false:
  // missing and logged).
  else if (!call_script_function("on3SecTick", nullptr, !loop.tickMissingLogged))
    loop.tickMissingLogged = true;
}

// The pass's wait: what the passes allow, at most up to the next tick or
// restart poll.
uint32_t pass_wait_ms(const LauncherLoopPasses &p)
{
  return std::min({p.waitMs(), loop.tick.msUntilDue(), loop.restartPoll.msUntilDue()});
}

void poll_restart_request()
{
  LauncherState &state = launcher_state();
  if (state.runningWithoutStarter || state.restartRequestFound || !loop.restartPoll.due() ||
      !kav_path_exists(loop.restartRequest))
    return;
  state.restartRequestFound = true;
  loop.restartPoll.stop();
  logdbg("Launcher restart request found");
}

// Once: the first frame on a display, the page ready without one (what the
// start-up bench waits for).
void note_window_shown()
{
  const HWINDOW window = get_app_window_handle();
  const UiPlatformApi *ui = window_table();
  if (loop.shownLogged || !ui)
    return;
  const bool on_display = ui->isOnDisplay(window) != 0;
  if (on_display ? ui->framesPainted(window) == 0 : !ui->isDomReady(window))
    return;
  loop.shownLogged = true;
  logdbg(on_display ? "First frame painted" : "Page ready");
  flush_debug_logs();
}

void run_message_loop()
{
  const LauncherLoopPasses &p = launcher_loop_passes();
  const HWINDOW window = get_app_window_handle();
  const UiPlatformApi *ui = get_ui_platform_api();
  while (!loop.quit)
  {
    p.events();
    if (stop_signal.exchange(false))
    {
      logdbg("Stop signal received");
      mac_terminate_app();
      run_main_thread_calls();
    }
    if (loop.quit)
      break;
    tick_if_due();
    p.httpPoll();
    p.scriptVmUpdate();
    p.delayedActions();
    drain_launcher_queues();
    poll_restart_request();
    p.slidesTick();
    note_window_shown();
    const uint32_t wait_ms = pass_wait_ms(p);
    // A line logged while the log's previous write was still on its way
    // waits for the next write: before a long sleep it goes out now, so the
    // log of an idle launcher is never seconds behind.
    if (wait_ms >= LOG_FLUSH_BEFORE_SLEEP_MS)
      flush_debug_logs();
    // Ends early on a window event, the window's own timer or work queued
    // for the main thread.
    ui->pump(window, true, wait_ms);
  }
}

void set_up_window()
{
  const HWINDOW window = get_app_window_handle();
  // The scripts may have given the window its caption already
  // (onWindowCreated): it stays.
  if (mac_get_window_title().empty())
    mac_set_window_title("");
  bind_command_keys(window);
  show_launcher_window();
}

// Deliberate fault that tests crash reporting after the window exists.
void crash_if_asked()
{
  if (launcher_state().crashAfterSciter)
    crash_by_null_write();
}
} // namespace

int launcher_main()
{
  if (!launcher_init())
  {
    if (launcher_state().handedOver)
      return 0;
    return launcher_state().exitCode ? launcher_state().exitCode : 1;
  }
  return run_launcher_after_init(get_app_window());
}

int run_launcher_after_init(AppWindow &window)
{
  TARS_ASSERT(on_main_thread_if_known());
  LauncherState &state = launcher_state();
  if (state.restartAtExit)
  {
    // The new instance follows the end in order (the old one lets go of the
    // game folders first).
    logdbg("Restart requested during init");
    launcher_shutdown();
    return 0;
  }
  loop = Loop{};
  get_startapp_paths(nullptr, nullptr, &loop.restartRequest);
  start_restart_poll(loop.restartPoll);

  if (!complete_launcher_init(window))
  {
    logdbg("Couldn't create the window");
    state.exitCode = 1;
    launcher_shutdown();
    loop.restartPoll.stop();
    return 1;
  }
  set_up_window();
  const terminate_handler_t previous_terminate = set_terminate_handler(&launcher_will_terminate);
  const main_thread_wake_t previous_wake = set_main_thread_wake(&wake_main_loop);
  // Work queued for the loop's passes from other threads ends its wait too.
  const main_loop_wake_t previous_work_wake = set_main_loop_wake(&wake_main_loop);
  stop_signal = false;
  std::optional<StopSignalWaker> stop_waker;
  stop_waker.emplace();
  struct sigaction stop{}, old_term{}, old_int{};
  stop.sa_handler = &note_stop_signal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, &old_term);
  sigaction(SIGINT, &stop, &old_int);
  // An exit asked for before there was a loop to end (a script's exit in
  // onInitComplete) ends this one now: dropped, it would also swallow every
  // later request, SIGTERM included, since only the first is taken.
  if (mac_terminate_requested())
  {
    logdbg("Exit requested during init");
    reset_terminate_request();
    mac_terminate_app();
  }

  loop.tick.start(LAUNCHER_SCRIPT_TICK_MS);
  logdbg("Message loop started");
  flush_debug_logs();
  run_message_loop();

  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  stop_waker.reset();
  set_main_thread_wake(previous_wake);
  set_main_loop_wake(previous_work_wake);
  set_terminate_handler(previous_terminate);
  loop.restartPoll.stop();
  logdbg("Message loop stopped");
  return state.exitCode;
}

bool complete_launcher_init(AppWindow &window)
{
  LauncherState &state = launcher_state();
  const LauncherLoopPasses &p = launcher_loop_passes();
  p.feedWatchdog();
  if (!window.createWindow(state.windowWidth, state.windowHeight, state.skinFile.str()))
    return false;
  p.feedWatchdog();
  notify_scripts("onWindowCreated", true);
  p.feedWatchdog();
  if (state.steamStarted)
    if (ILoopScripts *scripts = get_loop_scripts())
      scripts->steamPostInit();
  p.feedWatchdog();
  if (notify_scripts("onInitComplete", true))
    logdbg("event onInitComplete send");
  else
    logdbg("onInitComplete() done");
  p.feedWatchdog();
  crash_if_asked();
  return true;
}

void launcher_will_terminate()
{
  logdbg("Quit command received");
  if (page_event_has_listeners("onApplicationExit"))
  {
    send_page_event("onApplicationExit");
    launcher_loop_passes().scriptVmUpdate();
  }
  else
  {
    bool go_on = true;
    if (call_script_function("onApplicationExit", &go_on, true) && !go_on)
      logdbg("onApplicationExit() returned false");
  }
  drain_launcher_queues();
  loop.quit = true;
  // Threads waiting for the main thread stop waiting before the scripts
  // and their threads are ended.
  stop_main_thread_calls();
  launcher_shutdown();
}

void show_launcher_window()
{
  if (const UiPlatformApi *ui = window_table())
    ui->showWindow(get_app_window_handle());
}

void hide_launcher_window()
{
  if (const UiPlatformApi *ui = window_table())
    ui->hideWindow(get_app_window_handle());
}

void minimize_launcher_window()
{
  if (const UiPlatformApi *ui = window_table())
    ui->minimizeWindow(get_app_window_handle());
}

void reload_launcher_skin()
{
  if (AppWindow *window = AppWindow::instance())
    window->reload(true);
}

int32_t window_message_hook(int32_t, intptr_t, uint32_t) { return 0; }
