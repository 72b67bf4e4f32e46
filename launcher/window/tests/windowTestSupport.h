/*
 * Runs a launcher window without a display and lets a test look at it from three sides. SetUp
 * binds the UI library, finds its platform and test entry points, installs the recorder for script
 * calls and creates an AppWindow that has no page yet. A test then calls open(), which writes the
 * page into a temporary folder, mounts that folder and creates the window. After that, api reads
 * the page, driver sends input and moves the virtual clock, and scripts holds what the window
 * asked for.
 */
#pragma once
// The window tests' fixture: the real UI library, headless, with the
// launcher's window on a resource table over a temporary folder, and a
// recording stand-in for the scripts.
#include <launcher/appEventHandler.h>
#include <launcher/appPlatform.h>
#include <launcher/appWindow.h>
#include <launcher/pageBehaviors.h>
#include <launcher/pageScripts.h>
#include <launcher/resourceMounts.h>
#include <ui/sciterLoader.h>

#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

// What the window asked of the scripts, in order: "call NAME", "send EVENT",
// "ca URL", "reload".
class RecordingScripts final : public IPageScripts
{
public:
  // Answers true for any name, as if the function had run, and leaves the bool pointer unwritten.
  bool callScriptFunction(const char *name, bool *, bool) override
  {
    log.push_back(std::string("call ") + name);
    return true;
  }
  // False until a test puts the event's name into listened.
  bool hasEventListeners(const char *event) override { return listened.count(event) != 0; }
  void sendEvent(const char *event) override { log.push_back(std::string("send ") + event); }
  void ensureHttpsHostCa(const std::string &url) override { log.push_back("ca " + url); }
  void reloadScriptVm() override { log.push_back("reload"); }

  std::vector<std::string> log;
  std::set<std::string> listened;
};

class WindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    api = bind_sciter_library(std::filesystem::path(KELVARN_UI_LIBRARY).parent_path().string());
    platform = get_ui_platform_api();
    ASSERT_NE(platform, nullptr);
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so the driver belongs to
    // the same instance that was bound above.
    void *library = dlopen(KELVARN_UI_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    driver = reinterpret_cast<UiTestAPI_ptr>(dlsym(library, "KelvarnUiTestAPI"))();
    ASSERT_NE(driver, nullptr);
    set_page_scripts(&scripts);
    window = std::make_unique<AppWindow>(mounts);
  }
  void TearDown() override
  {
    set_page_scripts(nullptr);
    // The handle is read while the window object still exists, because the platform window is
    // destroyed separately after it.
    HWINDOW handle = window->handle();
    window.reset();
    if (handle)
      platform->destroyWindow(handle);
    reset_page_behaviors();
    set_behavior_clock({});
  }

  void write(const std::string &name, const std::string &text)
  {
    const std::filesystem::path path = std::filesystem::path(dir.path) / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is mounted.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The folder mounted (again) as the UI resources.
  void mountFolder() { ASSERT_TRUE(mounts.mountFolder("", KavPath(dir.path))); }
  // `html` as "main.html", the window made with it.
  bool open(const std::string &html, int32_t width = 640, int32_t height = 480)
  {
    write("main.html", html);
    mountFolder();
    return window->createWindow(width, height, "main.html");
  }
  HWINDOW handle() const { return window->handle(); }
  HELEMENT root()
  {
    HELEMENT he = nullptr;
    api->SciterGetRootElement(handle(), &he);
    return he;
  }
  HELEMENT select(const char *selector)
  {
    HELEMENT found = nullptr;
    // The comma expression stores the match and returns true, which ends the search: the first
    // match wins, and found stays null without one.
    api->SciterSelectElements(
      root(), selector, [](HELEMENT he, void *p) { return *static_cast<HELEMENT *>(p) = he, true; }, &found);
    return found;
  }
  uint32_t state(const char *selector)
  {
    uint32_t bits = 0;
    api->SciterGetElementState(select(selector), &bits);
    return bits;
  }
  std::string tag(HELEMENT he)
  {
    const char *type = nullptr;
    api->SciterGetElementType(he, &type);
    return type ? type : "";
  }
  HELEMENT child(HELEMENT he, uint32_t n)
  {
    HELEMENT c = nullptr;
    api->SciterGetNthChild(he, n, &c);
    return c;
  }
  uint32_t children(HELEMENT he)
  {
    uint32_t n = 0;
    api->SciterGetChildrenCount(he, &n);
    return n;
  }

  // Members are initialised before SetUp runs, so the variable is set by the time the library is
  // bound.
  EnvScope headless{"KELVARN_HEADLESS", "1"};
  TempDir dir;
  ResourceMounts mounts{false, true};
  RecordingScripts scripts;
  std::unique_ptr<AppWindow> window;
  const SciterApiTable *api = nullptr;
  const UiPlatformApi *platform = nullptr;
  const UiTestApi *driver = nullptr;
};
