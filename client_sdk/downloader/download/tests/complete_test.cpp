// The Download action's end without a swarm: packs and the torrent finished
// over files already in the game folder, the obsolete cleanup, the error
// report with its metric, and the additional downloads with their
// pack-request files.
#include "../../project/tests/projectFixture.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdTestZip.h"

#include <kav/kavFiles.h>
#include <kav/kavdDownload.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdLoader.h>
#include <kav/kavdStorage.h>

#include <libtorrent/alert_types.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace
{

// Exercises the final stage of a download directly on the action object, with the files already on
// disk instead of coming from peers. The fixture writes a manifest and its content into a
// temporary game folder, opens a project over it and prepares an action whose free space can be
// set. Tests then call the finishing, alert and cleanup methods and compare callback events, log
// lines and files. The action is given its project as a raw pointer, so where both are reset the
// action goes first.
bool executable(const std::string &path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

size_t count_of(const std::vector<std::string> &events, const std::string &line)
{
  return size_t(std::count(events.begin(), events.end(), line));
}

// The files below `folder`/.obsolete, by their names without the number.
std::vector<std::string> obsolete_names(const std::string &folder)
{
  std::vector<std::string> names;
  for (const KavPath &p : kav_find_files(KavPath(folder + "/.obsolete"), "*", false))
  {
    std::string name = p.fileName().str();
    // Cuts at the last dot, so stale.tmp.1 is listed as stale.tmp.
    names.push_back(name.substr(0, name.rfind('.')));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// base.bin in no pack; pack A: a1.dat and tools.zip (kind 2); pack B: b1.dat;
// opt.zip in no pack, packed and ignorable but not an archive.
struct Package
{
  std::vector<ZipEntry> tools{{"tools/run.sh", "#!/bin/sh\necho run\n"}, {"tools/lib/helper", "helper bytes"}};
  KavpTestManifest manifest;

  // The optional archives are appended, so indexes 0 to 3 stay base.bin, a1.dat, tools.zip and
  // b1.dat; the tests address files by these numbers. Both broken archives get the bin tag, and
  // only opt.zip is also ignorable, which decides whether the torrent may still finish.
  explicit Package(const std::string &scratch, bool brokenIgnorable = false, bool brokenRequired = false)
  {
    manifest.version = "2.5.1-rc";
    manifest.files = {{"base.bin", "base data", 1000}, {"packA/a1.dat", "a one", 1000},
      {"packA/tools.zip", zip_bytes(scratch, tools), 1000}, {"packB/b1.dat", "b one", 1000}};
    manifest.tags["pack_A"][""] = {"packA/*"};
    manifest.tags["pack_B"][""] = {"packB/*"};
    manifest.tags["exe"][""] = {"packA/tools.zip"};
    if (brokenIgnorable)
    {
      manifest.files.push_back({"opt.zip", "not an archive", 1000});
      manifest.tags["bin"][""].push_back("opt.zip");
      manifest.tags["ignorable"][""] = {"opt.zip"};
    }
    if (brokenRequired)
    {
      manifest.files.push_back({"req.zip", "not an archive either", 1000});
      manifest.tags["bin"][""].push_back("req.zip");
    }
  }
};

// Injects the free space of the game folder's volume.
class SpaceDownload : public KavdProject::Download
{
public:
  using Download::Download;
  uint64_t freeSpace = UINT64_MAX;
  uint64_t volumeFreeSpace(const KavPath &) override { return freeSpace; }
};

// Members are destroyed in reverse order, so the project goes before the callback it was given,
// the log and the temporary folders.
struct Completion : ::testing::Test
{
  TempFolder dir;
  TempFolder outside;
  KavdTestLog log;
  RecordingCallback cb{false};
  ProjectPtr project;
  std::string game;
  std::string requests;

  void SetUp() override
  {
    game = dir / "Game";
    requests = dir / "requests";
    ASSERT_TRUE(kav_create_folders(KavPath(game)));
    ASSERT_TRUE(kav_create_folders(KavPath(requests)));
  }

  // Writes the manifest and its files into the game folder, opens the
  // project with the packs enabled and prepares a download.
  std::unique_ptr<SpaceDownload> open(const Package &package, const std::vector<std::string> &packs = {"A", "B"},
    KavdLoader *root = nullptr)
  {
    // A function that returns a value can't use ASSERT, so a failed write marks the test as failed
    // but doesn't stop it.
    EXPECT_TRUE(write_text(game + "/game.kavp", package.manifest.bytes()));
    for (const KavpTestFile &f : package.manifest.files)
    {
      EXPECT_TRUE(kav_create_folders(KavPath(game + "/" + f.path).parent()));
      EXPECT_TRUE(write_text(game + "/" + f.path, f.content));
    }
    project = ProjectPtr(new KavdProject(root, "game", KavPath(game), &cb));
    for (const std::string &pack : packs)
      project->enablePack(pack.c_str());
    {
      std::lock_guard<KavMutex> g(project->lock);
      project->packRequestFolder = KavPath(requests);
    }
    auto action = std::make_unique<SpaceDownload>(project.get(), "Files download", false);
    EXPECT_TRUE(action->prepare());
    return action;
  }

  // Marks the files of `paths` complete in the project's storage state: every
  // piece they touch read back, written again and verified.
  void completeInStorage(KavdProject::Download &action, const std::vector<size_t> &files)
  {
    LtStorageState &state = *project->storage;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(state.attach(4, action.torrent()->files(), action.torrent()->info_hashes().v1, {}));
    for (size_t f : files)
    {
      // The range includes both ends, so a file within one piece has first equal to last and takes
      // one round.
      const auto [first, last] = state.filePieces()[f];
      for (int32_t p = first; p <= last; ++p)
      {
        std::vector<char> bytes(size_t(action.torrent()->piece_size(lt::piece_index_t(p))));
        lt::storage_error ec;
        const lt::span<char> in(bytes.data(), std::ptrdiff_t(bytes.size()));
        // The bytes written below are the ones just read, so the files keep their content while
        // the storage state sees a write.
        ASSERT_GE(state.readv(lt::span<const lt::span<char>>(&in, 1), p, 0, ec), 0);
        const lt::span<const char> out(bytes.data(), std::ptrdiff_t(bytes.size()));
        ASSERT_GE(state.writev(lt::span<const lt::span<const char>>(&out, 1), p, 0, ec), 0);
        state.pieceFinished(p);
      }
      ASSERT_TRUE(state.isFileComplete(int32_t(f)));
    }
  }

  std::string versionOf(const std::string &pack) { return read_text(requests + "/" + pack + ".ver"); }
};

// finishPack() is called directly, with no alert before it, so this covers the pack steps alone:
// report the versions, unpack, make executable, write the version file. base.bin belongs to no
// pack and stays unreported until the pseudo-pack is finished.
TEST_F(Completion, PackStepsMarkFilesUnpackAndWriteTheVersionFile)
{
  Package package(dir / "scratch.zip");
  auto action = open(package);
  ASSERT_TRUE(action->finishPack("A"));
  const std::vector<std::string> events = cb.events();
  EXPECT_EQ(count_of(events, "version packA/a1.dat"), 1u);
  EXPECT_EQ(count_of(events, "version packA/tools.zip"), 1u);
  EXPECT_EQ(count_of(events, "version base.bin"), 0u);
  EXPECT_EQ(read_text(game + "/packA/tools/run.sh"), package.tools[0].content);
  EXPECT_TRUE(executable(game + "/packA/tools/run.sh"));
  EXPECT_TRUE(executable(game + "/packA/tools/lib/helper"));
  EXPECT_EQ(versionOf("A"), "2.5.1-rc");
  EXPECT_EQ(log.linesStartingWith("Version file " + requests + "/A.ver updated").size(), 1u);

  // Again: nothing is reported twice. The pseudo-pack covers base.bin and
  // writes no version file.
  ASSERT_TRUE(action->finishPack("A"));
  ASSERT_TRUE(action->finishPack(KavdProject::Download::NO_PACK));
  const std::vector<std::string> after = cb.events();
  EXPECT_EQ(count_of(after, "version packA/a1.dat"), 1u);
  EXPECT_EQ(count_of(after, "version base.bin"), 1u);
  EXPECT_EQ(count_of(after, "version packB/b1.dat"), 0u);
  EXPECT_FALSE(exists(requests + "/-.ver"));
}

// Joined to the request folder, this name would give requests/../escaped.ver, a file one level up.
// The call still succeeds, and the warning is counted twice: once from finishPack() and once from
// onTorrentComplete(), which also writes A.ver.
TEST_F(Completion, PackNamesThatWouldLeaveTheRequestFolderWriteNothing)
{
  auto action = open(Package(dir / "scratch.zip"), {"A", "../escaped"});
  ASSERT_TRUE(action->finishPack("../escaped"));
  action->onTorrentComplete();
  EXPECT_FALSE(exists(dir / "escaped.ver"));
  EXPECT_EQ(log.linesStartingWith("Unsafe pack name ../escaped").size(), 2u);
  EXPECT_EQ(versionOf("A"), "2.5.1-rc");
}

TEST_F(Completion, TorrentStepsWriteAndDropVersionFilesAndReportTheEnd)
{
  Package package(dir / "scratch.zip");
  // Gone is enabled but has no tag in the manifest, so its old version file must be dropped, not
  // updated.
  auto action = open(package, {"A", "Gone"});
  const KavPath manifest(game + "/game.kavp");
  ASSERT_TRUE(write_text(requests + "/Gone.ver", "1.0"));
  // The resume file and the update list are planted so that their removal at the end can be seen.
  ASSERT_TRUE(write_text(kavd_resume_name(manifest).str(), "d4:teste"));
  KavdStrings *pending = new KavdStrings();
  pending->strings = {"base.bin"};
  ASSERT_TRUE(kavd_write_update_list(manifest, *pending));
  kav_release_strings(pending);
  action->onTorrentComplete();

  EXPECT_EQ(versionOf("A"), "2.5.1-rc");
  EXPECT_FALSE(exists(requests + "/B.ver")); // not enabled
  EXPECT_FALSE(exists(requests + "/Gone.ver"));
  EXPECT_EQ(log.linesStartingWith("Pack Gone isn't presented in " + manifest.str()).size(), 1u);
  EXPECT_EQ(log.linesStartingWith("File " + requests + "/Gone.ver has been removed").size(), 1u);
  EXPECT_FALSE(exists(kavd_resume_name(manifest).str()));
  EXPECT_FALSE(exists(kavd_update_name(manifest).str()));
  EXPECT_TRUE(executable(game + "/packA/tools/run.sh"));
  const std::vector<std::string> events = cb.events();
  for (const char *file : {"base.bin", "packA/a1.dat", "packA/tools.zip"})
    EXPECT_EQ(count_of(events, std::string("version ") + file), 1u) << file;
  EXPECT_EQ(count_of(events, "version packB/b1.dat"), 0u);
  {
    std::lock_guard<KavMutex> g(project->lock);
    // Index 3 is packB/b1.dat, not wanted because pack B is not enabled.
    EXPECT_EQ(project->manifest.files[3].status, KAVD_STATUS_NOT_WANTED);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "downloadDone");
  // Full progress is reported just before the end, and nothing follows the end.
  EXPECT_EQ(events[events.size() - 2], "progress 100.0");
}

// Runs finishTorrent() once per case on a fresh project. Lack of space and a broken required
// archive stop the torrent, while a broken ignorable one is reported and the torrent still
// finishes.
TEST_F(Completion, ArchiveErrors)
{
  struct Case
  {
    const char *what;
    bool ignorable, required;
    uint64_t freeSpace;
    bool finishes;
    const char *error;
  };
  // The entries of tools.zip hold 19 and 12 bytes, so 10 free bytes are too few for either.
  const Case cases[] = {
    {"entry larger than the free space", false, false, 10, false, "error 2"},
    {"ignorable file fails to unpack", true, false, UINT64_MAX, true, "error 6"},
    {"required file fails to unpack", false, true, UINT64_MAX, false, "error 6"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Without this the third case would count two "error 6" events, its own and the one from the
    // case before.
    cb.clear();
    Package package(dir / "scratch.zip", c.ignorable, c.required);
    auto action = open(package, {"A"});
    action->freeSpace = c.freeSpace;
    EXPECT_EQ(action->finishTorrent(), c.finishes);
    EXPECT_EQ(count_of(cb.events(), c.error), 1u);
    // The final steps after the archives ran only when the torrent finished.
    EXPECT_EQ(exists(requests + "/A.ver"), c.finishes);
    // A version file left by the second case would make the third fail, as it expects none.
    std::remove((requests + "/A.ver").c_str());
    action.reset();
    project.reset();
  }
}

// Records the metrics it is sent: "name key=value".
class RecordingStats : public IKavrel2DownloaderStats
{
public:
  void counter(const char *name, int value, const KavStatsTag *tags, uint32_t count) override
  {
    std::string line = std::string(name) + " " + std::to_string(value);
    for (uint32_t i = 0; i < count; ++i)
      line += std::string(" ") + tags[i].key + "=" + tags[i].value;
    lines.push_back(line);
  }
  void gaugeIncrement(const char *, int, const KavStatsTag *, uint32_t) override {}
  void timing(const char *, const KavStatsTag *, uint32_t, float) override {}
  std::vector<std::string> lines;
};

// Codes 2, 6 and 8 have metric names of their own, while 9 and 10 are both sent as metric_lost.
// The callback still gets the real number, as the check for "error 9" shows.
TEST_F(Completion, ReportedErrorsCarryTheirMetricName)
{
  RecordingStats stats;
  KavdLoader *root = static_cast<KavdLoader *>(createKavdLoader());
  root->setStatsSink(&stats);
  {
    auto action = open(Package(dir / "scratch.zip"), {"A"}, root);
    for (int32_t code : {2, 6, 8, 9, 10})
      action->reportError(code);
    EXPECT_EQ(stats.lines, (std::vector<std::string>{"error 1 error=space", "error 1 error=unzip",
                             "error 1 error=network", "error 1 error=metric_lost", "error 1 error=metric_lost"}));
    EXPECT_EQ(log.linesStartingWith("Error code 9 is out of metrics name range").size(), 1u);
    EXPECT_EQ(count_of(cb.events(), "error 9"), 1u);
    // The action and the project go before the loader they were opened with is released.
    action.reset();
    project.reset();
  }
  root->release();
}

// The second argument, true, marks a file found complete by the check or resume. The pack is then
// finished inside the call, without waiting for a flush alert.
TEST_F(Completion, PacksCompletedWhileCheckingFinishWithoutAFlush)
{
  Package package(dir / "scratch.zip");
  auto action = open(package);
  completeInStorage(*action, {1});
  action->onFileComplete(action->torrentFile(1), true);
  EXPECT_TRUE(log.linesStartingWith("Pack A complete").empty()); // tools.zip is not done yet
  completeInStorage(*action, {2});
  action->onFileComplete(action->torrentFile(2), true);
  EXPECT_EQ(log.linesStartingWith("Pack A complete").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Pack complete during files check or resume, cache flush skipped").size(), 1u);
  EXPECT_TRUE(log.linesStartingWith("Flushing cache...").empty());
  EXPECT_EQ(versionOf("A"), "2.5.1-rc");
  EXPECT_EQ(count_of(cb.events(), "pack A"), 1u);
}

// A pack completed by downloading is finished only when the flush alert arrives. One that
// completes meanwhile has to wait for a further flush: A ends with the first alert, B with the
// second.
TEST_F(Completion, PackCompletedDuringAFlushIsFlushedAgainAfterThatRound)
{
  Package package(dir / "scratch.zip");
  auto action = open(package);
  completeInStorage(*action, {1, 2, 3});
  // File 1 has not been announced yet, but the storage already has it complete, which is enough
  // for pack A to count as complete.
  action->onFileComplete(action->torrentFile(2), false);
  EXPECT_EQ(log.linesStartingWith("Need to flush cache due to pack complete").size(), 1u);
  // The flush is pending: B waits for the next round.
  action->onFileComplete(action->torrentFile(3), false);
  EXPECT_EQ(log.linesStartingWith("Pack B complete").size(), 1u);
  EXPECT_FALSE(exists(requests + "/A.ver"));
  EXPECT_EQ(log.linesStartingWith("Flushing cache...").size(), 1u);

  // The event is built by hand with only its type set, so each flush round ends exactly where the
  // test calls handleAlert().
  KavdEvent flushed;
  flushed.type = lt::cache_flushed_alert::alert_type;
  action->handleAlert(flushed);
  EXPECT_EQ(log.linesStartingWith("Cache flushed due to pack complete").size(), 1u);
  EXPECT_EQ(versionOf("A"), "2.5.1-rc");
  EXPECT_FALSE(exists(requests + "/B.ver"));
  EXPECT_EQ(log.linesStartingWith("1 packs was done during cache flush: B").size(), 1u);
  // Two in total: the round for A and the new one started for B.
  EXPECT_EQ(log.linesStartingWith("Flushing cache...").size(), 2u);

  action->handleAlert(flushed);
  EXPECT_EQ(versionOf("B"), "2.5.1-rc");
  const std::vector<std::string> events = cb.events();
  EXPECT_EQ(count_of(events, "pack A"), 1u);
  EXPECT_EQ(count_of(events, "pack B"), 1u);
  // Once done, a pack is not collected again.
  action->onFileComplete(action->torrentFile(1), false);
  EXPECT_EQ(log.linesStartingWith("Pack A complete").size(), 1u);
}

// ---- obsolete cleanup

struct Cleanup : Completion
{
  // Files the package no longer has, links and a link cycle.
  void layOut()
  {
    // extra.sh lies among the files that tools.zip unpacks but is not in the archive, so it shows
    // whether single files are kept or whole folders.
    for (const char *f : {"stale.tmp", "keep/user.tmp", "notes.cfg", "old/a.bin", "old/sub/b.bin",
           "packA/tools/extra.sh", "deep/x/y.tmp"})
    {
      ASSERT_TRUE(kav_create_folders(KavPath(game + "/" + f).parent()));
      ASSERT_TRUE(write_text(game + "/" + std::string(f), "old"));
    }
    // The name matches the *.tmp mask, so a cleanup that followed the links would move this file.
    ASSERT_TRUE(write_text(outside / "victim.tmp", "outside"));
    ASSERT_EQ(::symlink(outside.str().c_str(), (game + "/outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "victim.tmp").c_str(), (game + "/linked.tmp").c_str()), 0);
    // Points back to the game folder, so a walk that entered links would come round to the same
    // files again.
    ASSERT_EQ(::symlink(game.c_str(), (game + "/deep/loop").c_str()), 0);
  }
  void masks(std::initializer_list<const char *> cleanup, std::initializer_list<const char *> ignore)
  {
    for (const char *m : cleanup)
      project->addCleanupMask(m);
    for (const char *m : ignore)
      project->addCleanupIgnoreMask(m);
  }
};

// The files left in place have different reasons to stay: base.bin fits *.bin but is in the
// manifest, run.sh fits *.sh but comes from tools.zip, keep/user.tmp fits *.tmp but is ignored,
// and notes.cfg fits no mask. The mask "old" names a folder, whose files move and which is then
// removed.
TEST_F(Cleanup, MatchingFilesThatAreNotKeptMoveIntoObsolete)
{
  auto action = open(Package(dir / "scratch.zip"), {"A"});
  layOut();
  ASSERT_TRUE(action->finishPack("A")); // unpacks tools/*
  masks({"*.tmp", "*.sh", "*.bin", "old"}, {"keep/*"});
  action->clearObsoleteFiles();

  EXPECT_EQ(obsolete_names(game),
    (std::vector<std::string>{"a.bin", "b.bin", "extra.sh", "linked.tmp", "stale.tmp", "y.tmp"}))
    << all_lines(log);
  // Kept: manifest files and what their archives hold; ignored and
  // unmatched files.
  for (const char *f : {"base.bin", "packA/tools/run.sh", "keep/user.tmp", "notes.cfg"})
    EXPECT_TRUE(exists(game + "/" + f)) << f;
  EXPECT_FALSE(exists(game + "/old"));
  EXPECT_EQ(log.linesStartingWith("Obsolete folder " + game + "/old removed").size(), 1u);
  // Links are entries, never entered: what they point to stays.
  EXPECT_TRUE(exists(game + "/outside"));
  EXPECT_EQ(read_text(outside / "victim.tmp"), "outside");
  EXPECT_TRUE(exists(game + "/deep/loop"));
}

// An ignore mask alone, even one that covers everything, selects nothing to move, and the
// .obsolete folder isn't created.
TEST_F(Cleanup, NothingMovesWithoutMasks)
{
  auto action = open(Package(dir / "scratch.zip"), {"A"});
  layOut();
  masks({}, {"*"});
  action->clearObsoleteFiles();
  EXPECT_FALSE(exists(game + "/.obsolete"));
  EXPECT_TRUE(exists(game + "/stale.tmp"));
  EXPECT_TRUE(exists(game + "/old/sub/b.bin"));
}

TEST_F(Cleanup, FolderHoldingAKeptFileStays)
{
  auto action = open(Package(dir / "scratch.zip"), {"A"});
  layOut();
  masks({"packA"}, {});
  action->clearObsoleteFiles();
  EXPECT_EQ(obsolete_names(game), (std::vector<std::string>{"extra.sh"}));
  EXPECT_TRUE(exists(game + "/packA/a1.dat"));
  EXPECT_TRUE(exists(game + "/packA"));
}

// ---- additional downloads

struct Additional : Completion
{
  // Pack P (two files, not enabled) and base.bin.
  std::unique_ptr<SpaceDownload> openWith(const std::vector<std::string> &names, bool folder, bool cache)
  {
    // The files and tags of this package are replaced, giving index 0 to base.bin, 1 to p1.dat and
    // 2 to p2.dat.
    Package package(dir / "scratch.zip");
    package.manifest.files = {{"base.bin", "base", 1}, {"P/p1.dat", "p one", 1}, {"P/p2.dat", "p two", 1}};
    package.manifest.tags.clear();
    package.manifest.tags["pack_P"][""] = {"P/*"};
    // Only base.bin is written beside the manifest, so the files of pack P are missing from the
    // game folder.
    EXPECT_TRUE(write_text(game + "/game.kavp", package.manifest.bytes()));
    EXPECT_TRUE(write_text(game + "/base.bin", "base"));
    project = ProjectPtr(new KavdProject(nullptr, "game", KavPath(game), &cb));
    if (cache)
      project->setKavpCacheFolder((dir / "cache").c_str());
    {
      std::lock_guard<KavMutex> g(project->lock);
      if (folder)
        project->packRequestFolder = KavPath(requests);
      for (const std::string &n : names)
        project->partialDownloadNames.insert(KavPath(n));
    }
    auto action = std::make_unique<SpaceDownload>(project.get(), "Files download", false);
    EXPECT_TRUE(action->prepare());
    return action;
  }
};

TEST_F(Additional, NamedFilesJoinTheDownloadAndMarkTheirPack)
{
  struct Case
  {
    const char *what;
    std::vector<std::string> names;
    bool folder;
    bool requestBefore;
    bool partialAfter, requestAfter;
  };
  // Appended to the temporary folder's path wherever a case lists ABS, so that it names P/p2.dat
  // by its full path.
  const std::string absolute = "/Game/p/P2.DAT"; // under the test folder, other case
  const Case cases[] = {
    {"one file of the pack", {"P/p1.dat"}, true, false, true, false},
    {"every file, absolute and other case", {"P/p1.dat", "ABS"}, true, false, false, true},
    {"request file already there", {"P/p1.dat"}, true, true, false, true},
    {"no pack-request folder", {"P/p1.dat", "ABS"}, false, false, false, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    log.clear();
    // The cases share the request folder, so markers from the one before are removed first.
    std::remove((requests + "/P.rq2").c_str());
    std::remove((requests + "/P.rqp").c_str());
    if (c.requestBefore)
    {
      ASSERT_TRUE(write_text(requests + "/P.rq2", "x"));
    }
    std::vector<std::string> names;
    for (const std::string &n : c.names)
      names.push_back(n == "ABS" ? dir.str() + absolute : n);
    auto action = openWith(names, c.folder, false);
    EXPECT_FALSE(action->selection.test(1));
    ASSERT_TRUE(action->addAdditionalDownloads(nullptr));
    EXPECT_TRUE(action->selection.test(1));
    EXPECT_EQ(action->selection.test(2), c.names.size() == 2);
    {
      std::lock_guard<KavMutex> g(project->lock);
      EXPECT_EQ(project->manifest.files[1].additionalDownload, 2u);
    }
    EXPECT_EQ(log.linesStartingWith("Additional download P/p1.dat").size(), 1u);
    EXPECT_EQ(exists(requests + "/P.rqp"), c.partialAfter);
    if (c.partialAfter)
    {
      EXPECT_EQ(read_text(requests + "/P.rqp"), "1");
    }
    EXPECT_EQ(exists(requests + "/P.rq2"), c.requestAfter);
    if (c.requestAfter)
    {
      EXPECT_EQ(read_text(requests + "/P.rq2"), c.requestBefore ? "x" : "1");
    }
    EXPECT_EQ(log.linesStartingWith(requests + "/P.rq2 created because all pack files are requested").size(),
      c.requestAfter && !c.requestBefore ? 1u : 0u);
    action.reset();
    project.reset();
  }
}

// An unknown name is logged and adds nothing, so the call returns false. The second half uses a
// new project with a cache folder, where the missing file's folder is made instead of in the game
// folder.
TEST_F(Additional, UnknownNamesAreSkippedAndCachedFilesGetTheirFolder)
{
  auto action = openWith({"nothere.bin"}, true, true);
  EXPECT_FALSE(action->addAdditionalDownloads(nullptr));
  EXPECT_EQ(log.linesStartingWith("File nothere.bin not found in " + game + "/game.kavp").size(), 1u);
  action.reset();
  project.reset();

  action = openWith({"P/p2.dat"}, true, true);
  // Receives the files added by the call: only bit 2, for p2.dat.
  KavdBits bits;
  ASSERT_TRUE(action->addAdditionalDownloads(&bits));
  EXPECT_TRUE(bits.test(2));
  EXPECT_FALSE(bits.test(1));
  // Only the folder is made; the engine creates the file.
  EXPECT_TRUE(kav_is_folder(KavPath(dir / "cache/P")));
  EXPECT_FALSE(exists(dir / "cache/P/p2.dat"));
  EXPECT_FALSE(exists(game + "/P/p2.dat"));
}
} // namespace
