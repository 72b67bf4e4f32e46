// The Download action against a real swarm on 127.0.0.1: a python3-libtorrent
// seeder, reached through opentracker or as a forced peer.
#include "../../root/tests/swarmFixture.h"
#include "../../testkit/kavdPlainUser.h"

#include <cstring>
#include <kav/kavFiles.h>
#include <kav/kavdDownload.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdStorage.h>

#include <testing/threadWakeups.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/ip_filter.hpp>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace
{
// The states the application heard, repeats of one state merged.
std::vector<int> states_of(const std::vector<std::string> &events)
{
  std::vector<int> out;
  for (const std::string &e : events)
    if (e.rfind("status ", 0) == 0)
    {
      const int s = std::stoi(e.substr(7));
      if (out.empty() || out.back() != s)
        out.push_back(s);
    }
  return out;
}



// A package with its seeder, and a project of a loopback root whose game
// folder holds the manifest.
struct DownloadSwarm
{
  explicit DownloadSwarm(bool viaTracker, const KavpTestManifest &manifest = swarm_manifest()) : package(manifest)
  {
    if (viaTracker)
    {
      EXPECT_TRUE(tracker.start({kavd_hash_hex(package.infoHash())}));
      const std::string url = tracker.announceUrl();
      const char *urls[] = {url.c_str()};
      root->addGlobalTrackers(urls, 1);
    }
    EXPECT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), viaTracker ? tracker.announceUrl() : ""))
      << seeder.log();
    if (!viaTracker)
      root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
    EXPECT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
    EXPECT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
  }
  KavdProject &project() { return *sp.project; }
  RecordingCallback &cb() { return sp.callback; }

  SwarmPackage package;
  LoopbackTracker tracker;
  PythonSeeder seeder;
  LoaderPtr root = make_loopback_loader();
  SwarmProject sp{root, package};
};

struct DownloadReach : ::testing::TestWithParam<bool>
{
};

TEST_P(DownloadReach, DownloadsEveryFileThroughTheStatesInOrder)
{
  KavdTestLog log;
  DownloadSwarm swarm(GetParam());
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << swarm.seeder.log();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "status 6"); }));
  const std::vector<std::string> events = swarm.cb().events();
  std::vector<int> states = states_of(events);
  // The first report is the project's own state 0 at creation.
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(std::vector<int>(states.begin() + 1, states.end()), (std::vector<int>{2, 1, 4, 5, 6}));
  const ptrdiff_t downloading = index_of(events, "status 4");
  EXPECT_GE(index_of(events, "files 3 "), 0);
  EXPECT_LT(index_of(events, "files 3 "), downloading);
  EXPECT_GE(index_of(events, "size "), 0);
  EXPECT_LT(index_of(events, "size "), downloading);
  for (const KavpTestFile &f : swarm.package.manifest.files)
  {
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
    EXPECT_EQ(std::count(events.begin(), events.end(), "version " + f.path), 1) << f.path;
  }
  EXPECT_FALSE(kav_path_exists(kavd_update_name(KavPath(swarm.sp.gamePath("game.kavp")))));
  EXPECT_EQ(log.linesStartingWith("Resume info with 3 manually checked files used").size(), 1u);

  // The torrent stays in the session (seeding) until the action is stopped.
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Waited ").empty() &&
                                      !log.linesStartingWith("Torrent removed").empty(); }));
  EXPECT_TRUE(log.linesStartingWith("Torrent haven't removed").empty());
}

INSTANTIATE_TEST_SUITE_P(Swarm, DownloadReach, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "tracker" : "forcedPeer"; });

// The check right after a download, in the strict time mode, trusts every
// file it just wrote: each carries its manifest time, whether it moved out
// of a contents cache or was written in the game folder itself; after the
// repair of one damaged file, the same.
struct DownloadThenCheck : ::testing::TestWithParam<bool>
{
  // Runs the fast check to its report.
  static std::string checkFast(DownloadSwarm &swarm)
  {
    swarm.cb().clear();
    swarm.project().checkFast();
    std::string result;
    EXPECT_TRUE(wait_until([&] {
      for (const std::string &e : swarm.cb().events())
        if (e.rfind("checkDone", 0) == 0 || e.rfind("checkFailed", 0) == 0 || e == "terminated")
          result = e;
      return !result.empty();
    }));
    EXPECT_TRUE(wait_until([&] { return swarm.project().getState() == KAV2_STATE_UNKNOWN; }));
    return result;
  }
  static void downloadToTheEnd(DownloadSwarm &swarm, const KavdTestLog &log)
  {
    swarm.cb().clear();
    swarm.project().download();
    ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
    swarm.project().stopCurrentAction();
    ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "terminated"); }));
  }
};

TEST_P(DownloadThenCheck, AStrictFastCheckReportsNoFileAfterADownloadAndAfterARepair)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  if (!GetParam())
    swarm.project().setKavpCacheFolder(nullptr);
  swarm.project().setFileTimeCheckMode(0);
  ASSERT_NO_FATAL_FAILURE(downloadToTheEnd(swarm, log));
  // With the cache the files moved out of it; without, they were written in
  // the game folder itself.
  EXPECT_EQ(kav_path_exists(KavPath(swarm.sp.cachePath(""))), GetParam());
  for (const KavpTestFile &f : swarm.package.manifest.files)
    EXPECT_EQ(kav_file_time(KavPath(swarm.sp.gamePath(f.path))), f.mtime) << f.path;
  EXPECT_EQ(checkFast(swarm), "checkDone") << all_lines(log);

  const KavpTestFile &damaged = swarm.package.manifest.files[2];
  std::string bytes = damaged.content;
  bytes[bytes.size() / 2] ^= 0x5a;
  ASSERT_TRUE(write_text(swarm.sp.gamePath(damaged.path), bytes));
  ASSERT_EQ(checkFast(swarm), "checkFailed " + damaged.path);
  ASSERT_NO_FATAL_FAILURE(downloadToTheEnd(swarm, log));
  EXPECT_TRUE(read_text(swarm.sp.gamePath(damaged.path)) == damaged.content);
  EXPECT_EQ(kav_file_time(KavPath(swarm.sp.gamePath(damaged.path))), damaged.mtime);
  EXPECT_EQ(checkFast(swarm), "checkDone") << all_lines(log);
}

INSTANTIATE_TEST_SUITE_P(Swarm, DownloadThenCheck, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "withCache" : "withoutCache"; });

TEST(DownloadConfirmation, DownloadingWaitsForTheConfirmation)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  swarm.project().requireDownloadConfirmation();
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Waiting for download confirmation...").empty(); }));
  EXPECT_TRUE(kav_path_exists(kavd_update_name(KavPath(swarm.sp.gamePath("game.kavp")))));
  // The downloading state comes only after the confirmation.
  const size_t beforeConfirm = swarm.cb().events().size();
  swarm.project().confirmDownload();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000));
  EXPECT_TRUE(first_heard_after(swarm.cb(), "status 4", beforeConfirm)) << all_lines(log);
}

TEST(DownloadConfirmation, StopDuringTheWaitEndsTheAction)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  swarm.project().requireDownloadConfirmation();
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Waiting for download confirmation...").empty(); }));
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "terminated"); }));
  EXPECT_FALSE(heard(swarm.cb(), "status 4"));
  EXPECT_FALSE(heard(swarm.cb(), "downloadDone"));
}

// A fault of the disk layer under a running download, and what the
// application hears of it.
struct FileFaultCase
{
  const char *name;
  void (*inject)(KavdFileOps &ops);
  int error;
  const char *appError;
};

struct DownloadFileFaults : ::testing::TestWithParam<FileFaultCase>
{
};

TEST_P(DownloadFileFaults, TheFaultStopsTheDownloadWithItsError)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  KavdFileOps failing = kavd_system_file_ops();
  GetParam().inject(failing);
  kavd_set_file_ops(&failing);
  swarm.project().download();
  const bool reported = wait_until([&] { return heard(swarm.cb(), GetParam().appError); }, 30000);
  kavd_set_file_ops(nullptr);
  ASSERT_TRUE(reported) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("File system error " + std::to_string(GetParam().error)).size(), 1u);
  // The system's reason, and the failing file named where it is written:
  // the contents cache.
  const std::string errorText = swarm.project().getErrorText();
  EXPECT_EQ(errorText.rfind(std::string(strerror(GetParam().error)) + ": cannot write " + swarm.sp.game.path + "/cache/", 0),
    0u)
    << errorText;
  const std::vector<std::string> listing = log.linesStartingWith("Too many open files (");
  if (GetParam().error == EMFILE)
  {
    // One line per descriptor follows the count; the session listens.
    ASSERT_EQ(listing.size(), 1u);
    const int count = std::stoi(listing[0].substr(std::string("Too many open files (").size()));
    EXPECT_GT(count, 0);
    const std::vector<std::string> lines = log.appCalls();
    const auto at = std::find(lines.begin(), lines.end(), listing[0]);
    ASSERT_GE(lines.end() - at, count + 1);
    EXPECT_GE(std::count_if(at + 1, at + 1 + count,
                [](const std::string &l) { return l.rfind("Listening socket on port ", 0) == 0; }),
      1);
  }
  else
    EXPECT_TRUE(listing.empty());
  EXPECT_FALSE(heard(swarm.cb(), "downloadDone"));
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "terminated"); }));
}

ssize_t full_disk_pwrite(int, const void *, size_t, off_t)
{
  errno = ENOSPC;
  return -1;
}

int exhausted_open(const char *, const char *, int, mode_t)
{
  errno = EMFILE;
  return -1;
}

INSTANTIATE_TEST_SUITE_P(Errors, DownloadFileFaults,
  ::testing::Values(FileFaultCase{"fullDisk", [](KavdFileOps &ops) { ops.pwrite = full_disk_pwrite; }, ENOSPC, "error 2"},
    FileFaultCase{"tooManyOpenFiles", [](KavdFileOps &ops) { ops.open = exhausted_open; }, EMFILE, "error 5"}),
  [](const ::testing::TestParamInfo<FileFaultCase> &p) { return p.param.name; });

TEST(DownloadErrors, ALayoutTheStorageRefusesEndsWithTheManifestErrorAndItsReason)
{
  // Without pads the torrent's files no longer fall where the manifest's
  // file list puts them.
  KavdTestLog log;
  KavpTestManifest m = swarm_manifest();
  m.pads = false;
  DownloadSwarm swarm(false, m);
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "error "); }, 30000)) << all_lines(log);
  EXPECT_TRUE(heard(swarm.cb(), "error 4")) << all_lines(log);
  const std::vector<std::string> refused = log.linesStartingWith("Torrent refused");
  ASSERT_EQ(refused.size(), 1u) << all_lines(log);
  EXPECT_EQ(swarm.project().getErrorText(), refused[0]);
  EXPECT_FALSE(heard(swarm.cb(), "downloadDone"));
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "terminated"); }));
}

TEST(DownloadErrors, EmptyVersionEndsWithTheManifestError)
{
  KavdTestLog log;
  KavpTestManifest m = swarm_manifest();
  m.version = "";
  TempDir game;
  RecordingCallback cb{false};
  LoaderPtr root = make_loopback_loader();
  auto *project = static_cast<KavdProject *>(root->createProject("game", game.path.c_str(), &cb));
  ASSERT_TRUE(write_text(game.path + "/game.kavp", m.bytes()));
  project->download();
  ASSERT_TRUE(wait_until([&] { return heard(cb, "error 4"); }));
  EXPECT_EQ(log.linesStartingWith("Couldn't get project or version from " + game.path + "/game.kavp").size(), 1u);
  root.reset();
}
} // namespace

namespace
{

TEST(DownloadResume, StopSavesResumeDataAndTheRerunUsesIt)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  limit_download(*swarm.root, 20000);
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "status 4"); }, 20000));
  // Stopped with a few pieces on disk, so the saved data holds some.
  ASSERT_TRUE(wait_until([&] {
    KavdNetStatus net{};
    return swarm.project().getStats(&net) && net.downloaded >= 3 * 16384;
  }, 20000));
  swarm.project().stopCurrentAction();
  const KavPath resume = kavd_resume_name(KavPath(swarm.sp.gamePath("game.kavp")));
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty() &&
                                      heard(swarm.cb(), "terminated"); }));
  EXPECT_EQ(log.linesStartingWith("Resume info has been saved into " + resume.str()).size(), 1u);
  EXPECT_TRUE(kav_path_exists(resume));
  const auto waited = log.linesStartingWith("Waited ");
  ASSERT_FALSE(waited.empty());
  const std::string stopLine = waited.back();
  EXPECT_NE(stopLine.find("for torrent stop"), std::string::npos);
  EXPECT_LT(std::stoi(stopLine.substr(7)), 5);
  EXPECT_FALSE(heard(swarm.cb(), "downloadDone"));

  // The rerun's size to download: the bytes of the pieces the saved data
  // does not hold (each file starts a piece of its own).
  const std::string saved = read_text(resume.str());
  lt::error_code decodeError;
  const lt::bdecode_node rd = lt::bdecode(saved, decodeError);
  ASSERT_FALSE(decodeError) << decodeError.message();
  const std::string have(rd.dict_find_string_value("pieces"));
  uint64_t missing = 0, total = 0;
  size_t piece = 0;
  for (const KavpTestFile &f : swarm.package.manifest.files)
  {
    total += f.content.size();
    for (size_t offset = 0; offset == 0 || offset < f.content.size(); offset += 16384, ++piece)
      if (piece >= have.size() || have[piece] == 0)
        missing += std::min<size_t>(16384, f.content.size() - offset);
  }
  ASSERT_EQ(piece, have.size());

  limit_download(*swarm.root, 0);
  log.clear();
  swarm.cb().clear();
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << [&] {
    std::string all;
    for (const std::string &line : log.appCalls())
      all += line + "\n";
    return all;
  }();
  EXPECT_EQ(log.linesStartingWith("Resume data used").size(), 1u);
  EXPECT_TRUE(log.linesStartingWith("Checking ").empty());
  const std::vector<std::string> events = swarm.cb().events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "size " + std::to_string(missing) + " " + std::to_string(total)), 1)
    << "missing " << missing;
  for (const KavpTestFile &f : swarm.package.manifest.files)
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
  // The completed download leaves no resume data behind.
  EXPECT_FALSE(kav_path_exists(resume));
}
} // namespace

namespace
{
TEST(DownloadPause, PauseAndResumeWhileDownloading)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  // Not downloading yet: nothing to pause.
  EXPECT_FALSE(swarm.project().pauseDownload());
  limit_download(*swarm.root, 20000);
  swarm.project().download();
  // The start itself resumes the torrent ("pause 0", before or after state
  // 4); only what follows counts.
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "status 4") && heard(swarm.cb(), "pause 0"); }, 20000));
  swarm.cb().clear();
  EXPECT_TRUE(swarm.project().pauseDownload());
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "pause 1"); }));
  EXPECT_TRUE(swarm.project().isPaused());
  EXPECT_FALSE(heard(swarm.cb(), "pause 0"));
  limit_download(*swarm.root, 0);
  EXPECT_TRUE(swarm.project().resumeDownload());
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "pause 0"); }));
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000));
  EXPECT_LT(index_of(swarm.cb().events(), "pause 1"), index_of(swarm.cb().events(), "pause 0"));
}

TEST(DownloadTwoProjects, BothFinishInOneSession)
{
  KavdTestLog log;
  KavpTestManifest second = swarm_manifest();
  second.files[0].content = pattern_bytes(50000, 9);
  SwarmPackage packages[2] = {SwarmPackage(swarm_manifest()), SwarmPackage(second)};
  PythonSeeder seeders[2];
  // Both seeders share 127.0.0.1: the loopback root takes both.
  LoaderPtr root = make_loopback_loader();
  for (int i = 0; i < 2; ++i)
  {
    ASSERT_TRUE(seeders[i].start(packages[i].kavpFile, packages[i].seedFolder(), "")) << seeders[i].log();
    root->forceAddPeer("127.0.0.1", uint16_t(seeders[i].port));
  }
  // The second project's callback and folder outlive the root, which the
  // first project's fixture releases.
  TempDir otherGame;
  RecordingCallback otherCb{false};
  {
    SwarmProject a(root, packages[0]);
    const std::string otherFolder = otherGame.path + "/Game";
    auto *b = static_cast<KavdProject *>(root->createProject("game", otherFolder.c_str(), &otherCb));
    ASSERT_TRUE(kav_create_folders(KavPath(a.gameFolder)));
    ASSERT_TRUE(write_text(a.gamePath("game.kavp"), packages[0].bytes));
    ASSERT_TRUE(kav_create_folders(KavPath(otherFolder)));
    ASSERT_TRUE(write_text(otherFolder + "/game.kavp", packages[1].bytes));
    a.project->download();
    b->download();
    EXPECT_TRUE(wait_until([&] { return heard(a.callback, "downloadDone"); }, 30000));
    EXPECT_TRUE(wait_until([&] { return heard(otherCb, "downloadDone"); }, 30000)) << [&] {
      std::string all;
      for (const std::string &line : log.appCalls())
        all += line + "\n";
      return all;
    }();
    for (const KavpTestFile &f : packages[0].manifest.files)
      EXPECT_TRUE(read_text(a.gamePath(f.path)) == f.content) << f.path;
    for (const KavpTestFile &f : packages[1].manifest.files)
      EXPECT_TRUE(read_text(otherFolder + "/" + f.path) == f.content) << f.path;
  }
}
} // namespace

namespace
{
TEST(DownloadSeeds, AtMostFourCasualSeedsElseOneHighband)
{
  struct Case
  {
    int casual;
    bool highband;
    size_t casualAdded, highbandAdded;
  };
  for (const Case &c : {Case{6, true, 4, 0}, Case{2, true, 2, 0}, Case{0, true, 0, 1}, Case{0, false, 0, 0}})
  {
    SCOPED_TRACE(std::to_string(c.casual) + (c.highband ? " with highband" : ""));
    KavdTestLog log;
    DownloadSwarm swarm(false);
    // Closed loopback ports: the seeds are added but never serve.
    for (int i = 0; i < c.casual; ++i)
      swarm.root->addHttpSeed(("http://127.0.0.1:9/seed" + std::to_string(i) + "/").c_str(), 1);
    if (c.highband)
      swarm.root->addHighbandHttpSeed("http://127.0.0.1:9/highband/");
    swarm.project().download();
    ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000));
    EXPECT_EQ(log.linesStartingWith("HTTP seed ").size(), c.casualAdded);
    EXPECT_EQ(log.linesStartingWith("Highband HTTP seed ").size(), c.highbandAdded);
  }
}
} // namespace

namespace
{
// Stored resume data whose file priorities are changed before the run: data
// that disagrees with the current selection must not be used (the files are
// checked again), data that agrees must be.
struct StoredPriorityCase
{
  const char *name;
  void (*edit)(lt::entry &rd);
  const char *rejectLine;
};

struct DownloadStoredPriorities : ::testing::TestWithParam<StoredPriorityCase>
{
};

TEST_P(DownloadStoredPriorities, OnlyDataMatchingTheSelectionIsUsed)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  const lt::torrent_info &info = *swarm.package.info;
  lt::entry rd(lt::entry::dictionary_t);
  ASSERT_TRUE(kavd_build_resume_data(rd, KavPath(swarm.sp.gameFolder), info, info.orig_files(),
    std::vector<bool>(swarm.package.manifest.files.size(), true), std::vector<bool>(size_t(info.num_pieces()), false),
    nullptr, KavPath()));
  GetParam().edit(rd);
  std::string bytes;
  lt::bencode(std::back_inserter(bytes), rd);
  const KavPath resume = kavd_resume_name(KavPath(swarm.sp.gamePath("game.kavp")));
  ASSERT_TRUE(write_text(resume.str(), bytes));

  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << swarm.seeder.log();
  for (const KavpTestFile &f : swarm.package.manifest.files)
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
  if (GetParam().rejectLine)
  {
    EXPECT_EQ(log.linesStartingWith(GetParam().rejectLine).size(), 1u);
    EXPECT_TRUE(log.linesStartingWith("Resume data used").empty());
    EXPECT_EQ(log.linesStartingWith("Resume info with 3 manually checked files used").size(), 1u);
  }
  else
  {
    EXPECT_EQ(log.linesStartingWith("Resume data used").size(), 1u);
    EXPECT_TRUE(log.linesStartingWith("Checking ").empty());
  }
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Resume, DownloadStoredPriorities,
  ::testing::Values(StoredPriorityCase{"agrees", [](lt::entry &) {}, nullptr},
    StoredPriorityCase{"fileSkippedInStore",
      [](lt::entry &rd) { rd["file_priority"].list()[0] = int64_t(0); },
      "File data/a.bin resume info priority mismatch (download vs skip in resume)"},
    StoredPriorityCase{"unequalLists", [](lt::entry &rd) { rd["file_priority"].list().pop_back(); },
      "Wrong resume: file priority and path arrays size mismatch"}),
  [](const ::testing::TestParamInfo<StoredPriorityCase> &p) { return p.param.name; });
} // namespace

namespace
{
TEST(DownloadResumeRejected, RestartsOverTheStoppedStorageWithCheckedFiles)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  const lt::torrent_info &info = *swarm.package.info;
  lt::entry rd(lt::entry::dictionary_t);
  ASSERT_TRUE(kavd_build_resume_data(rd, KavPath(swarm.sp.gameFolder), info, info.orig_files(),
    std::vector<bool>(swarm.package.manifest.files.size(), true), std::vector<bool>(size_t(info.num_pieces()), false),
    nullptr, KavPath()));
  // Loading accepts it (the priority check needs both lists); the storage
  // refuses data without its file list, and the engine starts its own check.
  rd.dict().erase("mapped_files");
  std::string bytes;
  lt::bencode(std::back_inserter(bytes), rd);
  const KavPath resume = kavd_resume_name(KavPath(swarm.sp.gamePath("game.kavp")));
  ASSERT_TRUE(write_text(resume.str(), bytes));

  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Resume data used").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Resume info rejected due to: ").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Restarting torrent due to resume info fail").size(), 1u);
  // Every wanted file is hashed again: the cleared fast-check result trusts none.
  EXPECT_EQ(log.linesStartingWith("Checking 3 of 3 files...").size(), 1u) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Resume info with 3 manually checked files used").size(), 1u);
  // The old torrent's storage ran its last job before the new check began.
  const std::vector<std::string> lines = log.appCalls();
  const auto at = [&](const std::string &prefix) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_LT(at("LT: game storage stopped"), at("Checking 3 of 3 files...")) << all_lines(log);
  EXPECT_TRUE(log.linesStartingWith("Torrent storage haven't stopped").empty());
  for (const KavpTestFile &f : swarm.package.manifest.files)
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
}

// Resume data claiming every piece, with records that agree with what is
// on disk for a missing file (0, 0) and a short one: neither is counted
// complete; their pieces come again and both files end whole.
TEST(DownloadResume, ClaimsOfAMissingAndAShortFileAreFetchedAgain)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "terminated"); }));

  const lt::torrent_info &info = *swarm.package.info;
  const std::vector<KavpTestFile> &files = swarm.package.manifest.files;
  ASSERT_GE(files.size(), 2u);
  lt::entry rd(lt::entry::dictionary_t);
  ASSERT_TRUE(kavd_build_resume_data(rd, KavPath(swarm.sp.gameFolder), info, info.orig_files(),
    std::vector<bool>(files.size(), true), std::vector<bool>(size_t(info.num_pieces()), true), nullptr, KavPath()));
  const std::string missing = swarm.sp.gamePath(files[0].path), shortened = swarm.sp.gamePath(files[1].path);
  ASSERT_TRUE(kav_delete_file(KavPath(missing)));
  ASSERT_TRUE(kavd_truncate_file(KavPath(), KavPath(shortened), 2));
  // The torrent's files in order, pad files between them.
  lt::entry::list_type &sizes = rd["file sizes"].list();
  const lt::file_storage &fs = info.orig_files();
  int seen = 0;
  for (int t = 0; t < fs.num_files(); ++t)
  {
    if (fs.pad_file_at(lt::file_index_t(t)))
      continue;
    if (seen == 0)
      sizes[size_t(t)] = lt::entry::list_type{lt::entry(0), lt::entry(0)};
    else if (seen == 1)
      sizes[size_t(t)] = lt::entry::list_type{lt::entry(2), lt::entry(kav_file_time(KavPath(shortened)))};
    ++seen;
  }
  EXPECT_EQ(rd["pieces"].string(), std::string(size_t(info.num_pieces()), '\3'));
  std::string bytes;
  lt::bencode(std::back_inserter(bytes), rd);
  const KavPath resume = kavd_resume_name(KavPath(swarm.sp.gamePath("game.kavp")));
  ASSERT_TRUE(write_text(resume.str(), bytes));

  log.clear();
  swarm.cb().clear();
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Resume data used").size(), 1u) << all_lines(log);
  for (const KavpTestFile &f : files)
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
}

// A session with no torrent left ends (it would keep waking up); the next
// download makes a new one, and the root's payload totals go on from the
// first session's.
TEST(DownloadAgain, AFileLostAfterTheDownloadIsFetchedAgain)
{
  KavdTestLog log;
  DownloadSwarm swarm(false);
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000));
  EXPECT_NE(swarm.root->getSession(), nullptr);
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "terminated"); }));
  EXPECT_TRUE(wait_until([&] { return swarm.root->getSession() == nullptr; })) << all_lines(log);
  EXPECT_EQ(thread_voluntary_switches("LT alerts"), -1);
  int64_t total = 0;
  for (const KavpTestFile &f : swarm.package.manifest.files)
    total += int64_t(f.content.size());
  KavdLoaderStats first;
  ASSERT_TRUE(swarm.root->getStats(&first));
  EXPECT_GE(first.downloaded, total);
  const KavpTestFile &lost = swarm.package.manifest.files[1];
  ASSERT_TRUE(kav_delete_file(KavPath(swarm.sp.gamePath(lost.path))));

  // The finish of the first run must not leave a fast-check result that
  // vouches for every file.
  log.clear();
  swarm.cb().clear();
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Resume info with 3 manually checked files used").size(), 1u) << all_lines(log);
  EXPECT_TRUE(read_text(swarm.sp.gamePath(lost.path)) == lost.content);
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return swarm.root->getSession() == nullptr; })) << all_lines(log);
  KavdLoaderStats second;
  ASSERT_TRUE(swarm.root->getStats(&second));
  EXPECT_GE(second.downloaded, first.downloaded + int64_t(lost.content.size()));
}
} // namespace

namespace
{
TEST(DownloadSelection, UnwantedFilesStayAwayAndPackPrioritiesAreCapped)
{
  KavdTestLog log;
  KavpTestManifest m = swarm_manifest();
  m.tags["pack_hd"][""] = {"c/d/*"};
  m.tags["pack_voice"][""] = {"b.txt"};
  DownloadSwarm swarm(false, m);
  swarm.project().enablePack("voice");
  swarm.project().setPackPriority("voice", 9);
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Setting priority 7 for pack voice...").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Resume info with 2 manually checked files used").size(), 1u);
  const std::vector<lt::torrent_handle> torrents = swarm.root->createSession()->get_torrents();
  ASSERT_EQ(torrents.size(), 1u);
  // a.bin, its pad, b.txt (ends on a piece boundary), c/d/e.bin.
  const std::vector<lt::download_priority_t> priorities = torrents[0].get_file_priorities();
  ASSERT_EQ(priorities.size(), 4u);
  EXPECT_EQ(priorities[0], lt::default_priority);
  EXPECT_EQ(priorities[2], lt::download_priority_t(7));
  EXPECT_EQ(priorities[3], lt::dont_download);
  const lt::file_storage &files = torrents[0].torrent_file()->files();
  EXPECT_EQ(files.file_path(lt::file_index_t(0)), "cache/data/a.bin");
  EXPECT_EQ(files.file_path(lt::file_index_t(3)), "cache/c/d/e.bin");
  for (size_t i : {0, 1})
    EXPECT_TRUE(read_text(swarm.sp.gamePath(m.files[i].path)) == m.files[i].content) << m.files[i].path;
  EXPECT_FALSE(kav_path_exists(KavPath(swarm.sp.gamePath("c/d/e.bin"))));
  EXPECT_FALSE(kav_path_exists(KavPath(swarm.sp.game.path + "/cache/c/d/e.bin")));
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
}
} // namespace

namespace
{
// A folder of the package that cannot be written, found by the action's
// check when the torrent starts downloading or, made so after that check,
// by the engine's first write there. No peer is known before the folder is
// read-only, so no write of the engine can come before the check: which of
// the two meets the folder is fixed by the row, never by timing.
struct ReadOnlyCase
{
  const char *name;
  bool afterTheCheck;
  const char *error;
  const char *line;
};

TEST(DownloadErrors, AReadOnlyFolderStopsTheDownloadWithItsError)
{
  SwarmPackage package(swarm_manifest());
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  for (const ReadOnlyCase &c :
    {ReadOnlyCase{"at the check", false, "error 1", "No write permissions on folder "},
      ReadOnlyCase{"after the check", true, "error 5", "Couldn't open file "}})
  {
    const std::string report = kavd_as_plain_user([&]() -> std::string {
      KavdTestLog log;
      std::string out;
      {
        LoaderPtr root = make_loopback_loader();
        SwarmProject sp(root, package);
        // The last file's folder: sequential download writes there last.
        const std::string readOnly = sp.game.path + "/cache/c/d";
        if (!kav_create_folders(KavPath(sp.gameFolder)) || !write_text(sp.gamePath("game.kavp"), package.bytes) ||
            !kav_create_folders(KavPath(readOnly)) || (!c.afterTheCheck && ::chmod(readOnly.c_str(), 0555) != 0))
          return "setup";
        sp.project->download();
        if (c.afterTheCheck)
        {
          if (!wait_until([&] { return heard(sp.callback, "status 4"); }, 20000))
            return "never downloading\n" + all_lines(log);
          if (::chmod(readOnly.c_str(), 0555) != 0)
            return "setup";
          root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
        }
        if (!wait_until([&] { return heard(sp.callback, c.error); }, 30000))
          out += std::string("no ") + c.error + ";";
        if (!wait_until([&] { return heard(sp.callback, "terminated"); }))
          out += "not terminated;";
        // One line, however many blocks of the file the engine tried.
        if (log.linesStartingWith(c.line + (c.afterTheCheck ? readOnly + "/e.bin, error 13" : readOnly)).size() != 1)
          out += "error line;";
        if (log.linesStartingWith("No write permissions on folder ").empty() != c.afterTheCheck)
          out += "permission check;";
        // The action pauses the torrent itself when its check fails.
        if (!c.afterTheCheck && log.linesStartingWith("Torrent paused").size() != 1)
          out += "not paused;";
        if ((!c.afterTheCheck && heard(sp.callback, "status 4")) || heard(sp.callback, "downloadDone") ||
            kav_path_exists(KavPath(readOnly + "/e.bin")))
          out += "went on downloading;";
        ::chmod(readOnly.c_str(), 0755);
      }
      return out.empty() ? out : out + "\n" + all_lines(log);
    });
    EXPECT_EQ(report, "") << c.name;
  }
}

TEST(DownloadForcedPeer, APeerForcedWhileDownloadingServesTheFiles)
{
  KavdTestLog log;
  SwarmPackage package(swarm_manifest());
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  LoaderPtr root = make_loopback_loader();
  SwarmProject sp(root, package);
  ASSERT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
  ASSERT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
  // No tracker and no peer: the torrent waits in the downloading state.
  sp.project->download();
  ASSERT_TRUE(wait_until([&] { return heard(sp.callback, "status 4"); }, 20000)) << all_lines(log);
  // Nothing arrives before the peer is forced.
  const size_t beforePeer = sp.callback.events().size();
  root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
  ASSERT_TRUE(wait_until([&] { return heard(sp.callback, "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_TRUE(first_heard_after(sp.callback, "downloadDone", beforePeer));
  EXPECT_EQ(log.linesStartingWith("Forced peer 127.0.0.1:" + std::to_string(seeder.port)).size(), 1u);
  for (const KavpTestFile &f : package.manifest.files)
    EXPECT_TRUE(read_text(sp.gamePath(f.path)) == f.content) << f.path;
}
} // namespace
