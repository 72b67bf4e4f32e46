#pragma once
// The loop tests' fixture: the window tests' one with one record of
// everything the loop did, in order: its steps (recorders in place of the
// real ones), the scripts' calls and events, and the watchdog's feeds.
#include "../../window/tests/windowTestSupport.h"

#include <launcher/appPlatform.h>
#include <launcher/launcherMain.h>
#include <launcher/launcherState.h>
#include <launcher/mainThreadCalls.h>
#include <launcher/pageScripts.h>

#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The scripts as the loop sees them: "call NAME", "send EVENT", "vm".
class LoopRecordingScripts final : public IPageScripts, public ILoopScripts
{
public:
  explicit LoopRecordingScripts(std::vector<std::string> &record) : log(record) {}
  bool callScriptFunction(const char *name, bool *result, bool) override
  {
    log.push_back(std::string("call ") + name);
    if (result)
      *result = functionResult;
    return true;
  }
  bool hasEventListeners(const char *event) override { return listened.count(event) != 0; }
  void sendEvent(const char *event) override { log.push_back(std::string("send ") + event); }
  void ensureHttpsHostCa(const std::string &) override {}
  void reloadScriptVm() override { log.push_back("reload"); }
  void scriptVmUpdate() override { log.push_back("vm"); }
  void steamPostInit() override { log.push_back("steam"); }

  std::vector<std::string> &log;
  std::set<std::string> listened;
  bool functionResult = true;
};

// The window tests' fixture (the real UI library, headless, the window on
// a temporary folder's mounts) with the loop's recorders.
class LoopTest : public WindowTest
{
protected:
  void SetUp() override
  {
    WindowTest::SetUp();
    set_page_scripts(&loopScripts);
    set_loop_scripts(&loopScripts);
    reset_terminate_request();
    restart_main_thread_calls();
    LauncherState &state = launcher_state();
    state.skinFile = "main.html";
    state.windowWidth = 640;
    state.windowHeight = 480;
    state.exitCode = 0;
    state.runningWithoutStarter = true;
    state.restartAtExit = false;
    state.reload = false;
    state.steamStarted = false;
    state.crashAfterSciter = false;
    write("main.html", "<html><body><p id=\"p\">Kelvarn</p></body></html>");
    mountFolder();
    record(LauncherLoopPasses{});
  }
  void TearDown() override
  {
    set_launcher_loop_passes(LauncherLoopPasses{});
    set_loop_scripts(nullptr);
    WindowTest::TearDown();
    restart_main_thread_calls();
    reset_terminate_request();
  }

  // Recorders for every step; `user` runs at the start of each events pass
  // (its number from 1) before the real events step, as the user's input.
  void record(LauncherLoopPasses passes, std::function<void(int)> user = {})
  {
    auto real = default_launcher_loop_passes();
    auto named = [this](const char *name, std::function<void()> then) {
      return [this, name, then] {
        log.push_back(name);
        if (then)
          then();
      };
    };
    LauncherLoopPasses p;
    p.events = [this, user, real] {
      log.push_back("events");
      if (user)
        user(++eventPasses);
      real.events();
    };
    p.httpPoll = passes.httpPoll ? passes.httpPoll : named("http", {});
    p.scriptVmUpdate = passes.scriptVmUpdate ? passes.scriptVmUpdate : named("vm", {});
    p.delayedActions = passes.delayedActions ? passes.delayedActions : named("delayed", {});
    p.scriptCallbacks = [this] {
      log.push_back("callbacks");
      return callbacksLeft > 0 && callbacksLeft--;
    };
    p.projectPoll = [this] {
      log.push_back("projects");
      return projectsLeft > 0 && projectsLeft--;
    };
    p.slidesTick = named("slides", {});
    p.feedWatchdog = named("feed", {});
    // Passes keep coming for the user's steps unless a test asks for the
    // real wait.
    p.waitMs = passes.waitMs ? passes.waitMs : [] { return LAUNCHER_LOOP_WAIT_MS; };
    set_launcher_loop_passes(p);
  }

  // The texts of the launcher's log lines, in order.
  std::vector<std::string> lines() const
  {
    std::vector<std::string> out;
    for (const auto &l : capture.messages())
      out.push_back(l.text);
    return out;
  }
  bool logged(const std::string &text) const
  {
    const auto all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // Whether `texts` appear in the log in this order.
  bool loggedInOrder(const std::vector<std::string> &texts) const
  {
    const auto all = lines();
    auto at = all.begin();
    for (const std::string &t : texts)
    {
      at = std::find(at, all.end(), t);
      if (at == all.end())
        return false;
    }
    return true;
  }

  ErrorLogCapture capture;
  std::vector<std::string> log;
  LoopRecordingScripts loopScripts{log};
  int eventPasses = 0;
  int callbacksLeft = 0, projectsLeft = 0;
};
