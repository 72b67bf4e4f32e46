// The loop on the real UI library, headless: the order of its passes and of
// the drain, the scripts' start and end notices, the command keys, the
// close button, and the end without a window.
#include "loopTestSupport.h"
#include "manualClock.h"

#include <launcher/launcherShutdown.h>

#include <kav/kavFiles.h>
#include <osApiWrappers/tarsDelayedAction.h>

#include <chrono>

using Steps = std::vector<std::string>;

namespace
{
// The steps from the first of `from` on, up to (not including) `until`.
Steps slice(const Steps &all, const std::string &from, const std::string &until = {})
{
  auto begin = std::find(all.begin(), all.end(), from);
  auto end = until.empty() ? all.end() : std::find(begin, all.end(), until);
  return Steps(begin, end);
}
} // namespace

TEST_F(LoopTest, EachPassRunsItsStepsInOrderAndTheDrainRepeatsWhileWorkIsLeft)
{
  callbacksLeft = 2;
  projectsLeft = 1;
  record({}, [&](int pass) {
    if (pass == 2)
      driver->pressKey(window->handle(), "q", UI_MOD_CONTROL);
  });
  EXPECT_EQ(run_launcher_after_init(*window), 0);

  const Steps start{"feed", "feed", "call onWindowCreated", "feed", "feed", "call onInitComplete", "feed"};
  EXPECT_EQ(Steps(log.begin(), log.begin() + long(std::min(log.size(), start.size()))), start);
  const Steps first_pass{"events", "http", "vm", "delayed",
    // the drain: callbacks twice with work, projects once, then neither
    "vm", "delayed", "feed", "callbacks", "feed", "projects", "feed", "callbacks", "feed", "projects", "feed",
    "callbacks", "feed", "projects", "feed", "slides"};
  Steps pass = slice(log, "events");
  pass.resize(std::min(pass.size(), first_pass.size()));
  EXPECT_EQ(pass, first_pass);
  // The second pass's events bring the quit key: its terminate path drains
  // once more and nothing of the pass runs after the end.
  const Steps last{"events", "call onApplicationExit", "vm", "delayed", "feed", "callbacks", "feed", "projects", "feed"};
  const Steps tail(log.end() - long(std::min(log.size(), last.size())), log.end());
  EXPECT_EQ(tail, last);
  EXPECT_EQ(std::count(log.begin(), log.end(), "events"), 2);
  EXPECT_TRUE(loggedInOrder({"Message loop started", "Quit command received", "Stopping kavload...",
    "Exit with code 0", "Message loop stopped"}));
}

TEST_F(LoopTest, AListenedNoticeIsAnEventElseTheGlobalFunctionIsCalled)
{
  struct Case
  {
    bool listened;
    Steps scripts;
    const char *line;
    const char *absent;
  } cases[] = {
    {true, {"send onInitComplete", "vm"}, "event onInitComplete send", "onInitComplete() done"},
    {false, {"call onInitComplete"}, "onInitComplete() done", "event onInitComplete send"},
  };
  for (const Case &c : cases)
  {
    log.clear();
    capture.clear();
    loopScripts.listened.clear();
    if (c.listened)
      loopScripts.listened.insert("onInitComplete");
    AppWindow fresh(mounts);
    ASSERT_TRUE(complete_launcher_init(fresh));
    Steps got;
    for (const std::string &s : log)
      if (s != "feed" && s.find("onWindowCreated") == std::string::npos)
        got.push_back(s);
    EXPECT_EQ(got, c.scripts) << c.line;
    EXPECT_TRUE(logged(c.line)) << c.line;
    EXPECT_FALSE(logged(c.absent)) << c.line;
    platform->destroyWindow(fresh.handle());
  }
}

TEST_F(LoopTest, SteamHearsOfTheWindowOnlyWhenItStarted)
{
  for (bool started : {false, true})
  {
    log.clear();
    launcher_state().steamStarted = started;
    AppWindow fresh(mounts);
    ASSERT_TRUE(complete_launcher_init(fresh));
    const auto steam = std::find(log.begin(), log.end(), "steam");
    EXPECT_EQ(steam != log.end(), started);
    if (started)
    {
      EXPECT_LT(steam - log.begin(), std::find(log.begin(), log.end(), "call onInitComplete") - log.begin());
    }
    platform->destroyWindow(fresh.handle());
  }
  launcher_state().steamStarted = false;
}

// A hidden window takes no key, the show key neither: it comes back through
// show_launcher_window, what a second start over the data folder runs.
TEST_F(LoopTest, CommandKeysAndTheCloseButton)
{
  bool hidden_after_close = false, shown_by_key_while_hidden = true, shown_after_show = false, f5_taken = true,
       shown_after_hide = true, shown_by_key_after_hide = true;
  record({}, [&](int pass) {
    const HWINDOW h = window->handle();
    switch (pass)
    {
      case 1:
        driver->requestClose(h);
        hidden_after_close = !platform->isWindowVisible(h);
        break;
      case 2:
        driver->pressKey(h, "o", UI_MOD_CONTROL);
        shown_by_key_while_hidden = platform->isWindowVisible(h);
        show_launcher_window();
        shown_after_show = platform->isWindowVisible(h);
        f5_taken = driver->pressKey(h, "F5", 0);
        break;
      case 3:
        driver->pressKey(h, "h", UI_MOD_CONTROL);
        shown_after_hide = platform->isWindowVisible(h);
        driver->pressKey(h, "o", UI_MOD_CONTROL);
        shown_by_key_after_hide = platform->isWindowVisible(h);
        show_launcher_window();
        break;
      case 4: driver->pressKey(h, "q", UI_MOD_CONTROL); break;
      default: break;
    }
  });
  EXPECT_EQ(run_launcher_after_init(*window), 0);
  EXPECT_TRUE(hidden_after_close) << "the close button hides the window";
  EXPECT_FALSE(shown_by_key_while_hidden) << "a hidden window holds no key";
  EXPECT_TRUE(shown_after_show);
  EXPECT_FALSE(f5_taken) << "no Reload Skin without the reload option";
  EXPECT_FALSE(shown_after_hide);
  EXPECT_FALSE(shown_by_key_after_hide);
  EXPECT_EQ(eventPasses, 4) << "closing and hiding end nothing";
  EXPECT_TRUE(loggedInOrder({"Quit command received", "Exit with code 0", "Message loop stopped"}));
  EXPECT_FALSE(logged("Reloading..."));
}

TEST_F(LoopTest, WithTheReloadOptionF5ReloadsTheSkin)
{
  launcher_state().reload = true;
  bool f5_taken = false;
  record({}, [&](int pass) {
    if (pass == 1)
      f5_taken = driver->pressKey(window->handle(), "F5", 0);
    if (pass == 2)
      driver->pressKey(window->handle(), "q", UI_MOD_CONTROL);
  });
  EXPECT_EQ(run_launcher_after_init(*window), 0);
  EXPECT_TRUE(f5_taken);
  EXPECT_TRUE(loggedInOrder({"Reload Skin on F5", "Reloading...", "Reload complete", "Quit command received"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "reload"), log.end()) << "the scripts restart with the skin";
}

TEST_F(LoopTest, AnExitListenerGetsTheEventAndAFunctionSayingFalseIsLogged)
{
  for (bool listened : {true, false})
  {
    log.clear();
    capture.clear();
    loopScripts.listened.clear();
    if (listened)
      loopScripts.listened.insert("onApplicationExit");
    loopScripts.functionResult = false;
    launcher_will_terminate();
    const Steps expected = listened ? Steps{"send onApplicationExit", "vm"} : Steps{"call onApplicationExit"};
    EXPECT_EQ(Steps(log.begin(), log.begin() + long(std::min(log.size(), expected.size()))), expected);
    EXPECT_EQ(logged("onApplicationExit() returned false"), !listened);
    EXPECT_TRUE(loggedInOrder({"Quit command received", "Exit with code 0"}));
    EXPECT_TRUE(main_thread_calls_stopped()) << "no thread waits for a loop that ends";
    restart_main_thread_calls();
  }
}

TEST_F(LoopTest, ARestartAskedForDuringTheInitEndsAtOnceWithoutAWindow)
{
  launcher_state().restartAtExit = true;
  EXPECT_EQ(run_launcher_after_init(*window), 0);
  launcher_state().restartAtExit = false;
  EXPECT_EQ(window->handle(), nullptr);
  EXPECT_TRUE(loggedInOrder({"Restart requested during init", "Stopping kavload...", "Exit with code 0"}));
  EXPECT_FALSE(logged("Message loop started"));
  EXPECT_TRUE(log.empty()) << "no script was told anything";
}

// A script's exit from onInitComplete comes before the loop can end
// anything: the loop ends at its first pass with that code, and a later
// request would not have been swallowed either.
TEST_F(LoopTest, AnExitAskedForDuringTheInitEndsTheLoopAtOnce)
{
  launcher_state().exitCode = 2;
  mac_terminate_app();
  bool stuck = false;
  record({}, [&](int pass) {
    if (pass == 20)
    {
      stuck = true;
      launcher_will_terminate();
    }
  });
  EXPECT_EQ(run_launcher_after_init(*window), 2);
  EXPECT_FALSE(stuck) << "the loop kept running after the exit";
  EXPECT_TRUE(loggedInOrder({"Message loop started", "Quit command received", "Exit with code 2",
    "Message loop stopped"}));
  EXPECT_LE(std::count(log.begin(), log.end(), "events"), 1);
  launcher_state().exitCode = 0;
}

TEST_F(LoopTest, AWindowThatCannotBeMadeEndsWithCodeOneBeforeTheLoop)
{
  launcher_state().skinFile = "missing.html";
  EXPECT_EQ(run_launcher_after_init(*window), 1);
  EXPECT_TRUE(loggedInOrder({"Couldn't create the window", "Exit with code 1"}));
  EXPECT_FALSE(logged("Message loop started"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "events"), 0);
  launcher_state().exitCode = 0;
}

// The 3-second tick and the restart poll follow the launcher clock: held
// still, neither comes however many passes run; once it has passed their
// period, both come in that pass, once.
TEST_F(LoopTest, TheTickAndTheRestartPollComeOnlyWhenTheClockPassesTheirPeriod)
{
  ManualLauncherClock clock;
  LauncherState &state = launcher_state();
  state.runningWithoutStarter = false;
  state.restartRequestFound = false;
  KavPath request;
  get_startapp_paths(nullptr, nullptr, &request);
  // Beside the test program. It stays: only a loop that polls reads it,
  // and copies of this test run side by side.
  ASSERT_TRUE(kav_path_exists(request) || kav_write_file(request, ""));
  std::vector<bool> found_before_pass{false};
  record({}, [&](int pass) {
    found_before_pass.push_back(state.restartRequestFound);
    if (pass == 5)
      clock.advance(LAUNCHER_SCRIPT_TICK_MS - 1);
    if (pass == 10)
      clock.advance(1);
    if (pass == 15)
      driver->pressKey(window->handle(), "q", UI_MOD_CONTROL);
  });
  EXPECT_EQ(run_launcher_after_init(*window), 0);
  state.runningWithoutStarter = true;
  state.restartRequestFound = false;

  EXPECT_EQ(std::count(log.begin(), log.end(), "call on3SecTick"), 1);
  const auto tick = std::find(log.begin(), log.end(), "call on3SecTick");
  EXPECT_EQ(std::count(log.begin(), tick, "events"), 10) << "the tick comes in the pass the clock passed 3 s";
  ASSERT_EQ(found_before_pass.size(), 16u);
  EXPECT_FALSE(found_before_pass[10]);
  EXPECT_TRUE(found_before_pass[11]);
  const std::vector<std::string> said = lines();
  EXPECT_EQ(std::count(said.begin(), said.end(), "Launcher restart request found"), 1);
}

// Another thread's task runs on the main thread inside the loop (the wake
// that ends the pass's wait early is the UI library's, tested there).
TEST_F(LoopTest, ATaskQueuedByAnotherThreadRunsInTheLoop)
{
  std::thread poster;
  bool on_main_thread = false;
  record({}, [&](int pass) {
    if (pass == 1)
      poster = std::thread([&] {
        post_to_main_thread([&] {
          on_main_thread = is_main_thread();
          mac_terminate_app();
        });
      });
  });
  EXPECT_EQ(run_launcher_after_init(*window), 0);
  poster.join();
  EXPECT_TRUE(on_main_thread);
  EXPECT_TRUE(loggedInOrder({"Message loop started", "Quit command received", "Message loop stopped"}));
}

// With nothing due the loop sleeps (the old loop made a pass every 50 ms),
// and work another thread queues for it wakes it at once.
class IdleLoopTest : public LoopTest
{
protected:
  // `queue` hands the work to the loop from another thread after the first
  // pass, long enough later for a dozen passes of a loop that polls.
  void expectSleepUntilQueued(void (*queue)(std::function<void()> work))
  {
    const LauncherLoopPasses real = default_launcher_loop_passes();
    LauncherLoopPasses passes;
    passes.waitMs = real.waitMs;
    passes.delayedActions = [this, real] {
      log.push_back("delayed");
      real.delayedActions();
    };
    int passes_before_work = -1;
    bool on_main_thread = false;
    std::thread poster;
    record(passes, [&](int pass) {
      if (pass == 1)
        poster = std::thread([&] {
          // A window by nature: the loop must make no pass through it.
          std::this_thread::sleep_for(std::chrono::milliseconds(600));
          queue([&] {
            passes_before_work = eventPasses;
            on_main_thread = is_main_thread();
            // The end comes in a pass of its own, outside the queue's run.
            post_to_main_thread([] { mac_terminate_app(); });
          });
        });
    });
    EXPECT_EQ(run_launcher_after_init(*window), 0);
    poster.join();
    EXPECT_TRUE(on_main_thread);
    // The first pass, then the one the work woke (one more at most, should
    // the window have had something of its own).
    EXPECT_GE(passes_before_work, 2);
    EXPECT_LE(passes_before_work, 3);
  }
};

TEST_F(IdleLoopTest, ATaskForTheMainThreadWakesIt)
{
  expectSleepUntilQueued([](std::function<void()> work) { post_to_main_thread(std::move(work)); });
}

TEST_F(IdleLoopTest, ADelayedActionWakesIt)
{
  expectSleepUntilQueued([](std::function<void()> work) { add_delayed_action(make_delayed_action(std::move(work))); });
}
