#pragma once
// launcher.system's tests: the host's VM over a mounted temporary folder,
// with the launcher's file roots made of that folder (a game folder of a
// real project and the temporary folder), and the callbacks the workers
// post delivered as the main loop delivers them.
#include "../../scriptHost/tests/scriptHostTestSupport.h"

#include <launcher/downloaderProject.h>
#include <launcher/launcherSystem.h>

#include <testing/waitUntil.h>

#include <sys/stat.h>

class SystemModuleTest : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    ScriptHostTest::SetUp();
    for (const char *sub : {"/tmp", "/game", "/outside"})
      std::filesystem::create_directories(dir + sub);
    tmp = std::make_unique<EnvScope>("TMPDIR", (dir + "/tmp").c_str());
    downloader_project_hooks().root = &sdk;
    downloader_project_settings().shutdownWaitMs = 300;
    ASSERT_NE(get_downloader_project("game", (dir + "/game").c_str()), nullptr);
    ASSERT_TRUE(startWith("::x <- 1"));
  }
  void TearDown() override
  {
    ScriptHostTest::TearDown();
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
    tmp.reset();
  }

  // `body` after `let sys = require("launcher.system")`.
  std::string sys(const std::string &body) { return run("let sys = require(\"launcher.system\")\n" + body); }

  // Delivers queued callbacks until the root table's `name` is set (its
  // text), or "" after the bound.
  std::string delivered(const char *name, int limit_ms = 20000)
  {
    std::string value;
    wait_until(
      [&] {
        while (script_cb_queue.process())
        {
        }
        value = global(name);
        return !value.empty() && value != "null";
      },
      limit_ms);
    return value == "null" ? "" : value;
  }

  // Every worker of the pool ended (their callbacks are queued by then).
  static void joinWorkers() { scripthost::script_thread_pool().stopAll(20000); }

  static void makeExecutable(const std::string &path, const std::string &text)
  {
    write_file(path, text);
    chmod(path.c_str(), 0755);
  }

  RecordingSdkRoot sdk;
  std::unique_ptr<EnvScope> tmp;
};
