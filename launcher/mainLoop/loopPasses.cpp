// The steps of the loop's passes and of the drain of the launcher's queues.
#include <launcher/launcherMain.h>

#include <launcher/appWindow.h>
#include <launcher/downloaderProject.h>
#include <launcher/launcherState.h>
#include <launcher/mainThreadCalls.h>
#include <launcher/pageBehaviors.h>
#include <launcher/scriptCallbacks.h>
#include <ui/sciterLoader.h>

#include <asyncHTTPClient/asyncHttp.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsAssert.h>

#include <algorithm>

namespace
{
ILoopScripts *loop_scripts = nullptr;

// Events of the window (none are waited for) and what other threads handed
// to the main thread, as the run loop serves its main queue.
void pump_window_events()
{
  const HWINDOW window = get_app_window_handle();
  if (const UiPlatformApi *ui = window ? get_ui_platform_api() : nullptr)
    ui->pump(window, false, 0);
  run_main_thread_calls();
}

void update_script_vm()
{
  if (loop_scripts)
    loop_scripts->scriptVmUpdate();
}

// Until the scripts or a slide show have work; the old pace while work
// that is polled for, not woken for, is under way.
uint32_t wait_until_due()
{
  if (httprequests::has_requests() || delayed_actions_pending())
    return LAUNCHER_LOOP_WAIT_MS;
  int32_t due = slides_due_in_ms();
  if (const int32_t scripts = loop_scripts ? loop_scripts->scriptVmDueInMs() : -1; scripts >= 0)
    due = due < 0 ? scripts : std::min(due, scripts);
  return due < 0 ? UI_PUMP_NO_TIMEOUT : uint32_t(due);
}

LauncherLoopPasses &passes()
{
  static LauncherLoopPasses current = default_launcher_loop_passes();
  return current;
}
} // namespace

void set_loop_scripts(ILoopScripts *scripts) { loop_scripts = scripts; }
ILoopScripts *get_loop_scripts() { return loop_scripts; }

LauncherLoopPasses default_launcher_loop_passes()
{
  LauncherLoopPasses real;
  real.events = &pump_window_events;
  real.httpPoll = [] { httprequests::poll(); };
  real.scriptVmUpdate = &update_script_vm;
  real.delayedActions = &perform_delayed_actions;
  real.scriptCallbacks = [] { return script_cb_queue.process(); };
  real.projectPoll = &poll_downloader_projects;
  real.slidesTick = &tick_slides;
  real.feedWatchdog = &feed_launcher_watchdog;
  real.waitMs = &wait_until_due;
  return real;
}

void set_launcher_loop_passes(const LauncherLoopPasses &replacement)
{
  const LauncherLoopPasses real = default_launcher_loop_passes();
  LauncherLoopPasses &p = passes();
  p.events = replacement.events ? replacement.events : real.events;
  p.httpPoll = replacement.httpPoll ? replacement.httpPoll : real.httpPoll;
  p.scriptVmUpdate = replacement.scriptVmUpdate ? replacement.scriptVmUpdate : real.scriptVmUpdate;
  p.delayedActions = replacement.delayedActions ? replacement.delayedActions : real.delayedActions;
  p.scriptCallbacks = replacement.scriptCallbacks ? replacement.scriptCallbacks : real.scriptCallbacks;
  p.projectPoll = replacement.projectPoll ? replacement.projectPoll : real.projectPoll;
  p.slidesTick = replacement.slidesTick ? replacement.slidesTick : real.slidesTick;
  p.feedWatchdog = replacement.feedWatchdog ? replacement.feedWatchdog : real.feedWatchdog;
  p.waitMs = replacement.waitMs ? replacement.waitMs : real.waitMs;
}

const LauncherLoopPasses &launcher_loop_passes() { return passes(); }

void drain_launcher_queues()
{
  TARS_ASSERT(on_main_thread_if_known());
  const LauncherLoopPasses &p = passes();
  p.scriptVmUpdate();
  p.delayedActions();
  p.feedWatchdog();
  // Callbacks may start project work and project notices may queue
  // callbacks: both run until neither has anything left.
  bool more = true;
  while (more)
  {
    const bool callbacks = p.scriptCallbacks();
    p.feedWatchdog();
    const bool projects = p.projectPoll();
    p.feedWatchdog();
    more = callbacks || projects;
  }
}
