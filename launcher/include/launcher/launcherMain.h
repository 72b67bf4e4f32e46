#pragma once
// The launcher's life on the main thread after its init: the window and the
// scripts' start notices, the message loop that interleaves window events
// with the launcher's own work, the 3-second script tick, the poll for the
// starter's restart request, the window's command keys and the terminate
// path. Main thread only.
#include <cstdint>
#include <functional>

class AppWindow;

// What the loop asks of the script VM host besides the page calls of
// IPageScripts (global functions and the event bus). The host installs it;
// without one both are skipped.
class ILoopScripts
{
public:
  virtual ~ILoopScripts() = default;
  // script_vm_update: the scripts' due work (results, timers, queued events).
  virtual void scriptVmUpdate() = 0;
  // Milliseconds until scriptVmUpdate has work again (0: at once), -1 when
  // nothing is due (what other threads queue wakes the loop).
  virtual int32_t scriptVmDueInMs() { return -1; }
  // steam_post_init: Steam's part once the window exists.
  virtual void steamPostInit() = 0;
};

// Not owned; null: none.
void set_loop_scripts(ILoopScripts *scripts);
ILoopScripts *get_loop_scripts();

// The steps of a loop pass and of a drain. The defaults are the real ones;
// tests put recorders in their place.
struct LauncherLoopPasses
{
  // Window events and the work other threads handed to the main thread.
  std::function<void()> events;
  std::function<void()> httpPoll;
  std::function<void()> scriptVmUpdate;
  std::function<void()> delayedActions;
  // True while more is queued: the drain repeats.
  std::function<bool()> scriptCallbacks;
  std::function<bool()> projectPoll;
  std::function<void()> slidesTick;
  std::function<void()> feedWatchdog;
  // How long the pass's wait may last, the next 3-second tick aside
  // (UI_PUMP_NO_TIMEOUT: until the window or a queue wakes the loop).
  std::function<uint32_t()> waitMs;
};
LauncherLoopPasses default_launcher_loop_passes();
// Replaces the steps (an empty member keeps the real step).
void set_launcher_loop_passes(const LauncherLoopPasses &passes);
// The steps in use.
const LauncherLoopPasses &launcher_loop_passes();

// Init, then the window and the loop; the exit code. A restart asked for
// during the init ends the launcher in order at once, without a window.
int launcher_main();
// launcher_main after a successful launcher_init, on `window`.
int run_launcher_after_init(AppWindow &window);

// Makes the window with the settings' size and skin and tells the scripts
// ("onWindowCreated", "onInitComplete"); false when the window could not be
// made.
bool complete_launcher_init(AppWindow &window);
// One drain of the launcher's queues: script VM, delayed actions, then the
// script callbacks and the project poll while either has more.
void drain_launcher_queues();
// The terminate notice: "Quit command received", "onApplicationExit", a
// drain, the quit flag and the launcher's end in order.
void launcher_will_terminate();

// The window commands.
void show_launcher_window();
void hide_launcher_window();
void minimize_launcher_window();
void reload_launcher_skin();

// Input and activation events of the window (codes as the engine's input
// layer numbers them); the launcher has no use for them.
int32_t window_message_hook(int32_t code, intptr_t value, uint32_t character);

// The loop's wait between passes while work it polls for is under way
// (HTTP requests, delayed actions not ready yet).
constexpr uint32_t LAUNCHER_LOOP_WAIT_MS = 50;
constexpr uint32_t LAUNCHER_SCRIPT_TICK_MS = 3000;
