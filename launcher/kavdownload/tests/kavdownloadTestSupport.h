#pragma once
// "launcher.kavdownload" tests: the real script host over a mounted
// "script.nut" with recording functions (the global `log` collects what
// they saw), game folder projects under the projects' recording SDK root.
#include "../../scriptHost/tests/scriptHostTestSupport.h"

#include <launcher/downloaderProject.h>

#include <string>

class KavdownloadTest : public ScriptHostTest
{
protected:
  static constexpr const char *kScript = R"(
::log <- ""
::p <- function p(x) { ::log += "p" + x + ";" }
::st <- function st(s) { ::log += "s" + s + ";" }
::done <- function done() { ::log += "done;" }
::check <- function check(ok) { ::log += "c" + ok + ";" }
::broken <- function broken() { ::log += "b;" }
::err <- function err(c) { ::log += "e" + c + ";" }
::net <- function net(t) { ::log += "n" + t.len() + ";" }
::pack <- function pack(n) { ::log += "k" + n + ";" }
::zero <- function zero() { ::log += "z;" }
::one <- function one(x) { ::log += "o" + x + ";" }
)";

  void SetUp() override
  {
    ScriptHostTest::SetUp();
    downloader_project_hooks().root = &root;
    downloader_project_settings().shutdownWaitMs = 300;
    downloader_project_settings().actionStopWaitMs = 300;
    game = dir + "/game";
    std::filesystem::create_directories(game);
    ASSERT_TRUE(startWith(kScript));
  }
  void TearDown() override
  {
    ScriptHostTest::TearDown();
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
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
