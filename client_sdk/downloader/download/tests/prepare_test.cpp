// The Download action before its torrent: the torrent description and pack
// map, the housekeeping of the game folder, and the small shared steps
// (files marked done, resume file, write permissions).
#include "../../project/tests/projectFixture.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdPlainUser.h"

#include <kav/kavFiles.h>
#include <kav/kavdDownload.h>
#include <kav/kavdHousekeeping.h>

#include <sys/stat.h>

namespace
{
// base.bin in no pack, hd/* in pack "hd", vo/* in packs "voice" and "hd".
KavpTestManifest game_manifest()
{
  KavpTestManifest m;
  // The order fixes the indices used by the tests: base.bin is 0, hd/t1.dds 1, hd/deep/t2.dds 2
  // and vo/en.ogg 3.
  m.files = {{"base.bin", "base data", 1000}, {"hd/t1.dds", "texture one", 1000}, {"hd/deep/t2.dds", "texture 2", 1000},
    {"vo/en.ogg", "voice over", 1000}};
  m.tags["pack_hd"][""] = {"hd/*", "vo/*"};
  m.tags["pack_voice"][""] = {"vo/*"};
  return m;
}


// open() writes a manifest and builds the project on it, and prepared() then runs prepare()
// directly on the test's thread, without queueing the action. The project is declared last so that
// it is destroyed first, while the callback it was given still exists.
struct DownloadPrepareTest : ::testing::Test
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb{false};
  ProjectPtr project;

  void open(const KavpTestManifest &m = game_manifest())
  {
    ASSERT_TRUE(write_text(dir / "game.kavp", m.bytes()));
    project = make_project(dir.str(), &cb);
  }
  std::unique_ptr<KavdProject::Download> prepared(bool expectOk = true)
  {
    // The action works on the fixture's project, so open() has to come first. The result is
    // checked with EXPECT because ASSERT can't be used in a function that returns a value.
    auto action = std::make_unique<KavdProject::Download>(project.get(), "Files download", false);
    EXPECT_EQ(action->prepare(), expectOk);
    return action;
  }
};

TEST_F(DownloadPrepareTest, PackMapAndTorrentFilesFollowTheManifest)
{
  open();
  auto action = prepared();
  ASSERT_TRUE(action->torrent());
  const KavdProject::Download::PackMap expected{{"-", {0}}, {"hd", {1, 2, 3}}, {"voice", {3}}};
  EXPECT_EQ(action->packs(), expected);
  // Pack lookup ignores case: "HD" finds "hd".
  EXPECT_NE(action->packs().find("HD"), action->packs().end());
  // Pads follow every file but the last: manifest i is torrent file 2i.
  for (size_t i = 0; i < 4; ++i)
  {
    // With a pad after each file but the last, manifest files 0, 1, 2, 3 sit at torrent files 0,
    // 2, 4, 6.
    const int32_t t = action->torrentFile(i);
    ASSERT_GE(t, 0);
    EXPECT_EQ(action->torrent()->files().file_path(lt::file_index_t(t)),
      "game/" + project->manifest.files[i].path.str());
  }
  // The manifest has four files, so index 4 is just past the end and has no torrent file.
  EXPECT_EQ(action->torrentFile(4), -1);
}

TEST_F(DownloadPrepareTest, ManifestWithoutProjectOrVersionIsRefused)
{
  struct Case
  {
    const char *what;
    std::string project, version;
  };
  // Each case blanks one of the two fields, so either one missing is enough for a refusal.
  for (const Case &c : {Case{"no version", "game", ""}, Case{"no project", "", "1.0"}})
  {
    SCOPED_TRACE(c.what);
    KavpTestManifest m = game_manifest();
    m.project = c.project;
    m.version = c.version;
    open(m);
    // Cleared after open(), so that only lines from prepare() are counted.
    log.clear();
    auto action = prepared(false);
    EXPECT_FALSE(action->torrent());
    EXPECT_EQ(log.linesStartingWith("Couldn't get project or version from " + dir / "game.kavp").size(), 1u);
  }
}

TEST_F(DownloadPrepareTest, FailedPreparationReportsTheManifestError)
{
  KavpTestManifest m = game_manifest();
  m.version = "";
  open(m);
  // Here the project runs the action itself, and the failure comes back through the callback
  // instead of a return value. The test has to poll for the event.
  project->queueAction(new KavdProject::Download(project.get(), "Files download", false));
  ASSERT_TRUE(wait_until([&] {
    const auto e = cb.events();
    return std::find(e.begin(), e.end(), "error 4") != e.end();
  }));
}

TEST_F(DownloadPrepareTest, FilesOfOlderManifestsLeaveGameAndCache)
{
  const std::string cache = dir / "cache";
  KavpTestManifest old = game_manifest();
  // The only file in old/sub, so that folder can go once the file is removed, while old/ is kept
  // alive by user.cfg.
  old.files.push_back({"old/sub/gone.bin", "old", 1});
  old.files.push_back({"old/kept.txt", "old", 1});
  old.files.push_back({"cached/only.bin", "old", 1});
  // Both the plain old manifest and the one with a number after its name must be found:
  // ancient.bin is listed only in the second.
  ASSERT_TRUE(write_text(dir / "game_old.kavp", old.bytes()));
  KavpTestManifest older = game_manifest();
  older.files.push_back({"ancient.bin", "older", 1});
  ASSERT_TRUE(write_text(dir / "game_old.kavp.1700000000", older.bytes()));
  open();
  project->setKavpCacheFolder(cache.c_str());
  ASSERT_TRUE(kav_create_folders(KavPath(dir / "old/sub")));
  ASSERT_TRUE(kav_create_folders(KavPath(cache + "/cached")));
  ASSERT_TRUE(kav_create_folders(KavPath(dir / "hd/deep")));
  for (const std::string &f : {dir / "old/sub/gone.bin", dir / "old/kept.txt", dir / "ancient.bin",
         cache + "/cached/only.bin", dir / "old/user.cfg", dir / "hd/deep/t2.dds", dir / "base.bin"})
    ASSERT_TRUE(write_text(f, "x"));
  auto action = prepared();
  action->prepareFolder();

  // One of these lies in the cache, so the clean-up has to cover both roots.
  for (const std::string &gone :
    {dir / "old/sub/gone.bin", dir / "old/kept.txt", dir / "ancient.bin", cache + "/cached/only.bin"})
    EXPECT_FALSE(exists(gone)) << gone;
  // Files the new manifest still lists and files no manifest lists stay.
  for (const std::string &kept : {dir / "old/user.cfg", dir / "hd/deep/t2.dds", dir / "base.bin"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_FALSE(exists(dir / "old/sub"));
  EXPECT_TRUE(exists(dir / "old")); // still holds user.cfg
  EXPECT_FALSE(exists(cache + "/cached"));
  EXPECT_TRUE(exists(cache)); // the root of the path stays
  // The two are old/sub and cache/cached. hd/deep stays because it still holds t2.dds, and old
  // because of user.cfg.
  EXPECT_EQ(log.linesStartingWith("Removed empty folder ").size(), 2u);
  EXPECT_EQ(log.linesStartingWith("Removed empty folder " + dir / "old/sub").size(), 1u);
}

TEST_F(DownloadPrepareTest, UnwantedFilesAreMarkedNotWanted)
{
  open();
  // Enabled before prepared(), so that prepare() already sees the choice.
  project->enablePack("voice");
  auto action = prepared();
  // Files in no pack and in an enabled pack are wanted, the rest not.
  ASSERT_TRUE(action->selection.test(0));
  // With file 0 wanted and file 1 not, the loop below can't pass by giving the same answer for all
  // files.
  ASSERT_FALSE(action->selection.test(1));
  action->prepareFolder();
  std::lock_guard<KavMutex> g(project->lock);
  // Comparing two truths checks both directions: a cleared bit must give the not-wanted status,
  // and a set bit must not.
  for (size_t i = 0; i < project->manifest.files.size(); ++i)
    EXPECT_EQ(project->manifest.files[i].status == KAVD_STATUS_NOT_WANTED, !action->selection.test(i))
      << project->manifest.files[i].path.str();
}

TEST_F(DownloadPrepareTest, MarkFileDoneReportsEachFileOnce)
{
  open();
  auto action = prepared();
  action->markFileDone(1);
  action->markFileDone(1);
  action->markFileDone(99);
  // One pair of events for three calls: the repeat for file 1 adds nothing, and 99 is outside the
  // four-file manifest and is ignored.
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"status 0 0", "version hd/t1.dds"}));
  EXPECT_EQ(project->manifest.files[1].status, KAVD_STATUS_OK);
}

TEST_F(DownloadPrepareTest, ResumeFileRemoval)
{
  struct Case
  {
    bool present, logged;
    size_t lines;
  };
  open();
  auto action = prepared();
  const KavPath resume = kavd_resume_name(KavPath(dir / "game.kavp"));
  // A present file is removed with one line or silently, as asked. An absent file gives no line
  // even when logging is on, since nothing was removed.
  for (const Case &c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}})
  {
    SCOPED_TRACE(std::to_string(c.present) + std::to_string(c.logged));
    // The cases share one log, so lines of the case before must not be counted.
    log.clear();
    if (c.present)
    {
      ASSERT_TRUE(write_text(resume.str(), "d4:infoi1ee"));
    }
    action->removeResumeInfo(c.logged);
    EXPECT_FALSE(kav_path_exists(resume));
    EXPECT_EQ(log.linesStartingWith("Obsolete resume info has been removed").size(), c.lines);
  }
}

TEST_F(DownloadPrepareTest, ReadOnlyOwnFileBecomesWritableAtTheOwnerStep)
{
  ::chmod(dir.str().c_str(), 0777);
  // The folder was opened to all users above so that a plain user can create files in it. The
  // steps report through the returned text: an early return names the step that failed, later
  // checks append to it, and an empty text means success.
  const std::string report = kavd_as_plain_user([&]() -> std::string {
    KavdTestLog childLog;
    open();
    const std::string file = dir / "base.bin";
    // The file is written by the same user who later prepares the folder, so that user owns it and
    // may change its mode.
    if (!write_text(file, "x") || ::chmod(file.c_str(), 0444) != 0)
      return "setup";
    auto action = std::make_unique<KavdProject::Download>(project.get(), "Files download", false);
    if (!action->prepare())
      return "prepare";
    action->prepareFolder();
    struct stat st;
    ::stat(file.c_str(), &st);
    std::string out;
    // 0444 with the owner's write bit added is 0644; group and others must gain nothing.
    if ((st.st_mode & 0777) != 0644)
      out += "mode " + std::to_string(st.st_mode & 0777) + ";";
    if (!childLog.linesStartingWith("Couldn't add Writable").empty() ||
        !childLog.linesStartingWith("File " + file + " still").empty())
      out += "logged;";
    // Released here, while childLog still exists.
    project.reset();
    return out;
  });
  EXPECT_EQ(report, "");
}

TEST_F(DownloadPrepareTest, ReadOnlySubFolderFailsThePermissionCheck)
{
  ::chmod(dir.str().c_str(), 0777);
  // A plain user is needed because root can write into a folder whatever its mode says, and the
  // 0555 below would then prove nothing.
  const std::string report = kavd_as_plain_user([&]() -> std::string {
    KavdTestLog childLog;
    open();
    auto action = std::make_unique<KavdProject::Download>(project.get(), "Files download", false);
    if (!action->prepare())
      return "prepare";
    std::string out;
    // The control: the same action passes before the mode changes, so the later refusal comes from
    // hd alone.
    if (!action->checkWritePermissions())
      out += "writable folder refused;";
    // hd/deep has to be made first, since nothing can be created in hd once it is 0555.
    if (!kav_create_folders(KavPath(dir / "hd/deep")) || ::chmod((dir / "hd").c_str(), 0555) != 0)
      return out + "setup";
    if (action->checkWritePermissions())
      out += "read-only folder accepted;";
    // The prefix would match a line about hd/deep too, so a count of one also shows that the
    // subfolder isn't reported separately.
    if (childLog.linesStartingWith("No write permissions on folder " + dir / "hd").size() != 1)
      out += "log;";
    project.reset();
    return out;
  });
  EXPECT_EQ(report, "");
}
} // namespace
