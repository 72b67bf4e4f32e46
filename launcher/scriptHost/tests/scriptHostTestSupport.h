#pragma once
// The script host's tests: script files mounted from a temporary folder
// into the launcher's resource table, the host started over them, the log
// captured, and the host shut down after each test.
#include "../../projects/tests/projectTestSupport.h"

#include <launcher/launcherState.h>
#include <launcher/resourceMounts.h>
#include <launcher/scriptCallbacks.h>
#include <launcher/scriptHost.h>

#include <kav/kavSync.h>
#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

// Every variable beginning with "SteamAppId" unset for the scope.
class SteamEnvCleared
{
public:
  SteamEnvCleared()
  {
    for (char **e = environ; e && *e; e++)
      if (strncmp(*e, "SteamAppId", 10) == 0)
        names.push_back(std::string(*e, strcspn(*e, "=")));
    for (const std::string &n : names)
      scopes.push_back(std::make_unique<EnvScope>(n.c_str(), nullptr));
  }

private:
  std::vector<std::string> names;
  std::vector<std::unique_ptr<EnvScope>> scopes;
};

class HostTestPrompt final : public IResourcePrompt
{
public:
  UnsignedAnswer askUnsignedPlugin(const char *, bool) override { return {}; }
  bool askExternalFiles(const char *) override { return true; }
};

// Runs `body` as a module file of its own (mounted from `folder`) in the
// host's VM; its exports as text, or "error: " and the manager's error.
inline std::string run_host_snippet(const std::string &folder, const std::string &body)
{
  static int count = 0;
  const std::string name = "snippet" + std::to_string(++count) + ".nut";
  std::filesystem::create_directories(folder);
  write_file(folder + "/" + name, body);
  if (!get_resource_mounts().mountFolder("", KavPath(folder)))
    return "error: not mounted";
  SQVM *vm = scripthost::script_vm();
  Sqglue::Object exports(vm);
  std::string error;
  if (!scripthost::script_modules()->requireModule(name.c_str(), true, nullptr, exports, error))
    return "error: " + error;
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, exports.GetObject());
  std::string out;
  if (SQ_SUCCEEDED(sq_tostring(vm, -1)))
  {
    const SQChar *text = nullptr;
    sq_getstring(vm, -1, &text);
    out = text ? text : "";
  }
  sq_settop(vm, top);
  return out;
}

// The host shut down (when it runs), the queue and stop event as at start,
// the launcher's mounts emptied.
inline void stop_test_host()
{
  if (scripthost::script_modules())
    scripthost::shutdown_script_vm();
  scripthost::clear_waitable_events();
  script_cb_queue.activate();
  scripthost::script_stop_event().reset();
  get_resource_mounts().clear();
  get_resource_mounts().setPrompt(nullptr);
}

class ScriptHostTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    dir = make_temp_dir();
    get_resource_mounts().clear();
    get_resource_mounts().setPrompt(&prompt);
    scripthost::script_host_settings() = scripthost::ScriptHostSettings{};
    scripthost::script_host_settings().waitableEventsWaitMs = 5000;
    scripthost::script_host_settings().scriptThreadsWaitMs = 5000;
  }
  void TearDown() override
  {
    stop_test_host();
    std::filesystem::remove_all(dir);
  }

  // Writes the files (name -> text) and mounts the folder.
  void mountFiles(const std::map<std::string, std::string> &files)
  {
    const std::string folder = dir + "/skin";
    std::filesystem::create_directories(folder);
    for (const auto &[name, text] : files)
    {
      std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
      write_file(folder + "/" + name, text);
    }
    ASSERT_TRUE(get_resource_mounts().mountFolder("", KavPath(folder)));
  }
  bool startWith(const char *script)
  {
    mountFiles({{"script.nut", script}});
    return scripthost::start_script_vm();
  }

  std::string run(const std::string &body) { return run_host_snippet(dir + "/skin", body); }

  // A global of the root table as text ("" when missing).
  std::string global(const char *name)
  {
    SQVM *vm = scripthost::script_vm();
    if (!vm)
      return "";
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    std::string out;
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && SQ_SUCCEEDED(sq_tostring(vm, -1)))
    {
      const SQChar *s = nullptr;
      sq_getstring(vm, -1, &s);
      out = s ? s : "";
    }
    sq_settop(vm, top);
    return out;
  }

  // The texts of the debug lines captured, in order.
  static std::vector<std::string> debugLines(const ErrorLogCapture &log)
  {
    std::vector<std::string> out;
    for (const auto &l : log.messages())
      if (l.level == LOGLEVEL_DEBUG)
        out.push_back(l.text);
    return out;
  }
  static bool hasLine(const ErrorLogCapture &log, const std::string &text)
  {
    for (const std::string &l : debugLines(log))
      if (l == text)
        return true;
    return false;
  }

  static int lineCount(const ErrorLogCapture &log, const std::string &part)
  {
    int n = 0;
    for (const std::string &l : debugLines(log))
      n += l.find(part) != std::string::npos;
    return n;
  }

  // The root table's function of that name, held (empty when missing).
  ScriptFuncRef rootFunction(const char *name)
  {
    SQVM *vm = scripthost::script_vm();
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    ScriptFuncRef ref;
    if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
    {
      HSQOBJECT fn;
      sq_getstackobj(vm, -1, &fn);
      ref.assign(vm, fn);
    }
    sq_settop(vm, top);
    return ref;
  }

  std::string dir;
  HostTestPrompt prompt;
};

// The host over a started VM whose file roots are folders of the test: the
// game folder of a real installed project ("game", with "game/sub" and its
// manifest "game/game.kavp") and the launcher's own temporary folder
// (`temp`, below the test's TMPDIR "tmpbase"); "outside" lies below no
// root.
class ScriptRootsTest : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    ScriptHostTest::SetUp();
    for (const char *sub : {"/tmpbase", "/game/sub", "/outside"})
      std::filesystem::create_directories(dir + sub);
    write_file(dir + "/game/game.kavp", "manifest");
    tmp = std::make_unique<EnvScope>("TMPDIR", (dir + "/tmpbase").c_str());
    temp = scripthost::launcher_temp_folder();
    ASSERT_FALSE(temp.empty());
    launcher_state().downloader = &sdk;
    downloader_project_settings().shutdownWaitMs = 300;
    ASSERT_NE(get_downloader_project("game", (dir + "/game").c_str()), nullptr);
    ASSERT_TRUE(startWith("::x <- 1"));
  }
  void TearDown() override
  {
    // The status files' saves end before their folders go.
    for_each_downloader_project([](DownloaderProject &p) { EXPECT_TRUE(p.waitStatusFileSaved(10000)); });
    ScriptHostTest::TearDown();
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
    launcher_state().downloader = nullptr;
    tmp.reset();
  }

  RecordingSdkRoot sdk;
  std::unique_ptr<EnvScope> tmp;
  std::string temp;
};
