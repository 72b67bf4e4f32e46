#pragma once
// "launcher.kavdownload" tests: the real script host over a mounted
// "script.nut" with recording functions (the global `log` collects what
// they saw), game folder projects under the projects' recording SDK root.
#include "../../scriptHost/tests/scriptHostTestSupport.h"

#include <launcher/downloaderProject.h>
#include <launcher/launcherState.h>

#include <string>

class KavdownloadTest : public ScriptHostTest
{
protected:
  void SetUp() override
  {
    ScriptHostTest::SetUp();
    launcher_state().downloader = &root;
    downloader_project_settings().shutdownWaitMs = 300;
    downloader_project_settings().actionStopWaitMs = 300;
    game = dir + "/game";
    std::filesystem::create_directories(game);
    ASSERT_TRUE(startWith((std::string("::log <- \"\"\n") + project_test_recorders).c_str()));
  }
  void TearDown() override
  {
    // The status files' saves end before their folders go.
    for_each_downloader_project([](DownloaderProject &p) { EXPECT_TRUE(p.waitStatusFileSaved(10000)); });
    ScriptHostTest::TearDown();
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
    launcher_state().downloader = nullptr;
    downloader_project_settings() = DownloaderProjectSettings{};
  }

  // Runs the body with `kd` the module's exports and the recorders by name; its result as text, a
  // script error as "error: " and its text.
  std::string kd(const std::string &body)
  {
    return run("let kd = require(\"launcher.kavdownload\")\n"
               "let { p, st, done, check, broken, err, net, pack, zero, one } = getroottable()\ntry {\n" + body +
               "\n} catch (e) { return \"error: \" + e }");
  }
  // The main loop's part that delivers the projects' reports.
  void pump()
  {
    while (poll_downloader_projects() || script_cb_queue.process())
    {
    }
  }
  DownloaderProject *project(const char *name = "alpha")
  {
    return get_downloader_project(name, game.c_str());
  }
  RecordingSdkProject &sdk(DownloaderProject *p) { return *static_cast<RecordingSdkProject *>(p->getSdkProject()); }

  RecordingSdkRoot root;
  std::string game;
};
