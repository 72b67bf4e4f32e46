// A project over the real downloader root: the fast check of a game folder
// on disk reaches the script through the poll, the status file lists the
// real manifest view, and two names on one folder are two SDK projects.
#include "projectTestSupport.h"
#include "../../../client_sdk/downloader/testkit/kavpWriter.h"

#include <kav/kavdLoader.h>

#include <testing/logCapture.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{
struct LoaderRelease
{
  void operator()(KavdLoader *r) const { r->release(); }
};
} // namespace

struct ProjectSdkTest : ProjectTest
{
  void SetUp() override
  {
    ProjectTest::SetUp();
    loader.reset(static_cast<KavdLoader *>(createKavdLoader()));
    loader->setNetworkScope(KavdNetworkScope{false, "127.0.0.1"});
    loader->setStoreHome(KavPath());
    launcher_state().downloader = loader.get();
    game = dir.path + "/Game";
    manifest.version = "1.0";
    manifest.files = {{"a.bin", "alpha", 1700000010}, {"sub/b.txt", "bravo", 1700000020}};
    std::filesystem::create_directories(game + "/sub");
    write_file(game + "/game.kavp", manifest.bytes());
    for (const KavpTestFile &f : manifest.files)
      write_file(game + "/" + f.path, f.content);
  }
  void TearDown() override
  {
    release_downloader_projects();
    ProjectTest::TearDown();
    loader.reset();
  }
  // Polls and drains as the main loop does until the script log shows `part`.
  bool runUntil(const std::string &part)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
    {
      while (poll_downloader_projects() || script_cb_queue.process())
      {
      }
      if (log().find(part) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<KavdLoader, LoaderRelease> loader;
  KavpTestManifest manifest;
  std::string game;
};

TEST_F(ProjectSdkTest, FastCheckReachesTheScriptThroughThePoll)
{
  DownloaderProject *p = get_downloader_project("game", game.c_str());
  ASSERT_NE(p, nullptr);
  DownloaderProject *other = get_downloader_project("other", game.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(p->getSdkProject(), other->getSdkProject());

  // The files were written now, not at the manifest's times.
  p->ignoreFileTimeInFastCheck();
  p->checkFilesFast(none(), fn("check"), fn("broken"));
  ASSERT_TRUE(runUntil("ctrue;")) << log();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  std::string status = read_file(game + "/content/game.blk");
  EXPECT_NE(status.find("path:t=\"a.bin\"\n  size:i64=5\n"), std::string::npos) << status;
  EXPECT_NE(status.find("path:t=\"sub/b.txt\""), std::string::npos) << status;

  std::filesystem::remove(game + "/sub/b.txt");
  p->checkFilesFast(none(), fn("check"), fn("broken"));
  ASSERT_TRUE(runUntil("cfalse;b;")) << log();
  EXPECT_EQ(log(), "ctrue;cfalse;b;");

  ErrorLogCapture capture;
  p->shutdown();
  other->shutdown();
  EXPECT_TRUE(RecordedBoxes::shown.empty());
}

TEST_F(ProjectSdkTest, TheDownloaderRefusesAnEmptyNameOrFolder)
{
  const std::string cwd = dir.path + "/cwd";
  std::filesystem::create_directories(cwd);
  CurrentFolderScope inside(cwd);
  ErrorLogCapture capture;
  for (auto [name, folder] : {std::pair<const char *, const char *>{"", ""}, {"game", ""}, {"", game.c_str()}})
  {
    EXPECT_EQ(get_downloader_project(name, folder), nullptr) << name << "@" << folder;
    EXPECT_EQ(capture.count(std::string("Downloader refused project '") + name + "' at '" + folder + "'"), 1);
  }
  EXPECT_TRUE(downloader_project_folders().empty());
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
}
