#pragma once
// The loop tests' fixture: the real UI library, headless, the launcher's
// window on a resource table over a temporary folder, and one record of
// everything the loop did, in order: its steps (recorders in place of the
// real ones), the scripts' calls and events, and the watchdog's feeds.
#include <launcher/appPlatform.h>
#include <launcher/appWindow.h>
#include <launcher/launcherMain.h>
#include <launcher/launcherState.h>
#include <launcher/mainThreadCalls.h>
#include <launcher/pageBehaviors.h>
#include <launcher/pageScripts.h>
#include <launcher/resourceMounts.h>
#include <ui/sciterLoader.h>

#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

class LoopTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    bind_sciter_library(std::filesystem::path(KELVARN_UI_LIBRARY).parent_path().string());
    platform = get_ui_platform_api();
    ASSERT_NE(platform, nullptr);
    void *library = dlopen(KELVARN_UI_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    driver = reinterpret_cast<UiTestAPI_ptr>(dlsym(library, "KelvarnUiTestAPI"))();
    ASSERT_NE(driver, nullptr);
    set_page_scripts(&scripts);
    set_loop_scripts(&scripts);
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
    ASSERT_TRUE(mounts.mountFolder("", KavPath(dir.path)));
    window = std::make_unique<AppWindow>(mounts);
    record(LauncherLoopPasses{});
  }
  void TearDown() override
  {
    set_launcher_loop_passes(LauncherLoopPasses{});
    set_page_scripts(nullptr);
    set_loop_scripts(nullptr);
    HWINDOW handle = window->handle();
    window.reset();
    if (handle)
      platform->destroyWindow(handle);
    reset_page_behaviors();
    restart_main_thread_calls();
    reset_terminate_request();
  }

  void write(const std::string &name, const std::string &text)
  {
    std::ofstream(std::filesystem::path(dir.path) / name, std::ios::binary) << text;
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

  EnvScope headless{"KELVARN_HEADLESS", "1"};
  ErrorLogCapture capture;
  TempDir dir;
  ResourceMounts mounts{false, true};
  std::unique_ptr<AppWindow> window;
  std::vector<std::string> log;
  LoopRecordingScripts scripts{log};
  const UiPlatformApi *platform = nullptr;
  const UiTestApi *driver = nullptr;
  int eventPasses = 0;
  int callbacksLeft = 0, projectsLeft = 0;
};
