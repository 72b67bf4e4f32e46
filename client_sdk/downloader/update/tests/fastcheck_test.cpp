// The fast check over a game folder on disk: time modes, the update list,
// archives checked by CRC-32 and unpacked again, pack-request files, and the
// fast-check bits the next download trusts.
#include "../../root/tests/swarmFixture.h"
#include "../../testkit/kavdTestZip.h"

#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdUpdate.h>

#include <sys/stat.h>

#include <algorithm>

namespace
{
// Base of the manifest times. Each package file adds its own offset, T + 10 to T + 60, so a time
// in a log line points to one file, and T + 999 belongs to none.
constexpr int64_t T = 1700000000;

// Looks at the owner's execute bit only. A failed stat, as for a missing file, also answers false.
bool executable(const std::string &path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// Injects the free space of the game folder's volume.
class SpaceCheck : public KavdProject::CheckFast
{
public:
  using CheckFast::CheckFast;
  // The default never runs short. A test must lower it before the action is queued, because the
  // check may start at once.
  uint64_t freeSpace = UINT64_MAX;
  // The path is ignored, so one figure stands for whichever folder is asked about.
  uint64_t volumeFreeSpace(const KavPath &) override { return freeSpace; }
};

// a.bin, b.txt in no pack; pack A: packA/a1.dat and packA/tools.zip (kind 2,
// its entries unpacked beside it); pack B: packB/b1.dat; opt.zip packed,
// ignorable and not an archive once `brokenIgnorable` is set.
struct Package
{
  // Kept apart from the zipped bytes so that tests can compare the unpacked files with the source
  // text. tools[0] is run.sh.
  std::vector<ZipEntry> tools{{"run.sh", "#!/bin/sh\necho run\n"}, {"lib/helper", "helper bytes"}};
  KavpTestManifest manifest;

  Package(const std::string &scratch, bool withIgnorable)
  {
    manifest.version = "3.1";
    // The order is part of the tests: flagged() answers positions in this list, so 0 is a.bin and
    // 1 is b.txt, and most expected failure lists follow it too.
    manifest.files = {{"a.bin", "alpha", T + 10}, {"b.txt", "bravo", T + 20}, {"packA/a1.dat", "a one", T + 30},
      {"packA/tools.zip", zip_bytes(scratch, tools), T + 40}, {"packB/b1.dat", "b one", T + 50}};
    manifest.tags["pack_A"][""] = {"packA/*"};
    manifest.tags["pack_B"][""] = {"packB/*"};
    // Packs E and C match no file. The request-file test needs one empty pack that is enabled (E)
    // and one that is not (C).
    manifest.tags["pack_E"][""] = {"nothing/*"};
    manifest.tags["pack_C"][""] = {"nothing/either/*"};
    // The tag sits on the archive, yet the tests expect the execute bit on the entries unpacked
    // from it.
    manifest.tags["exe"][""] = {"packA/tools.zip"};
    if (withIgnorable)
    {
      // Appended last, so the positions of the other files stay the same with and without it.
      manifest.files.push_back({"opt.zip", "not an archive", T + 60});
      manifest.tags["bin"][""] = {"opt.zip"};
      manifest.tags["ignorable"][""] = {"opt.zip"};
    }
  }
};

// A test calls install() first, since project is null until then, changes the folder, and runs
// check(). It then compares the returned line, the log, statusOf() and flagged(). The project
// works on its own while the test waits, so its fields are read and written under project->lock.
struct FastCheck : ::testing::Test
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb{false};
  // Declared after dir, log and cb, so it is destroyed before them. The project was given a
  // pointer to cb, which therefore outlives the loader.
  LoaderPtr root = make_loopback_loader();
  KavdProject *project = nullptr;
  std::string game;
  std::string requests;

  void SetUp() override
  {
    game = dir / "Game";
    // A sibling of the game folder, so request and version files never mix with the package's
    // files.
    requests = dir / "requests";
    ASSERT_TRUE(kav_create_folders(KavPath(game)));
    ASSERT_TRUE(kav_create_folders(KavPath(requests)));
  }

  // Installs the package at its manifest times and opens the project.
  void install(const Package &package, const std::vector<std::string> &packs = {"A", "B", "E"})
  {
    ASSERT_TRUE(write_text(game + "/game.kavp", package.manifest.bytes()));
    for (const KavpTestFile &f : package.manifest.files)
    {
      ASSERT_TRUE(kav_create_folders(KavPath(game + "/" + f.path).parent()));
      ASSERT_TRUE(write_text(game + "/" + f.path, f.content));
      // Set after the content, because writing moves the file's time to the present and the check
      // would then see a mismatch.
      ASSERT_TRUE(kavd_set_file_time(KavPath(game + "/" + f.path), f.mtime, false));
    }
    project = static_cast<KavdProject *>(root->createProject("game", game.c_str(), &cb));
    for (const std::string &pack : packs)
      project->enablePack(pack.c_str());
    std::lock_guard<KavMutex> g(project->lock);
    project->packRequestFolder = KavPath(requests);
  }

  // Runs a check to its end and answers the result line.
  std::string check(KavdProject::CheckFast *action = nullptr)
  {
    // Old events go first, otherwise the result line of an earlier check would end the wait at
    // once.
    cb.clear();
    // A custom action takes the place of checkFast(): whatever runs is stopped, then the action is
    // queued. The caller does not delete it afterwards.
    if (action)
    {
      project->stop();
      project->queueAction(action);
    }
    else
      project->checkFast();
    // Stays "none" if the wait runs out; the EXPECT then records the failure and the test goes on.
    // The loop has no break, so the last matching event wins. checkFailed is matched by its start
    // because file names follow it.
    std::string result = "none";
    EXPECT_TRUE(wait_until([&] {
      for (const std::string &e : cb.events())
        if (e.rfind("checkDone", 0) == 0 || e.rfind("checkFailed", 0) == 0 || e == "terminated")
          result = e;
      return result != "none";
    }));
    // The last lines come after the report.
    EXPECT_TRUE(wait_until([&] { return project->getState() == KAV2_STATE_UNKNOWN; }));
    // By now the project is idle again, so the caller can change files without racing the check.
    return result;
  }

  // Answers -1 for a path that the manifest does not list.
  int32_t statusOf(const std::string &path)
  {
    std::lock_guard<KavMutex> g(project->lock);
    for (const KavpFile &f : project->manifest.files)
      if (f.path == KavPath(path))
        return f.status;
    return -1;
  }
  // Lists the positions of the set bits in ascending order. They are manifest positions, so {0, 1}
  // means a.bin and b.txt.
  std::vector<size_t> flagged()
  {
    std::lock_guard<KavMutex> g(project->lock);
    std::vector<size_t> out;
    for (size_t i = 0; i < project->fastCheckResult.count; ++i)
      if (project->fastCheckResult.test(i))
        out.push_back(i);
    return out;
  }
};

struct TimeCase
{
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  uint32_t mode;
  bool updateList;
  // The text between "Doing fast check" and the dots. An empty one still tells the modes apart, as
  // the dots must then follow directly.
  const char *suffix;
  const char *result;
  // True where the check is expected to put the manifest time T + 10 back on a.bin instead of
  // leaving T + 999.
  bool rewritten;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const TimeCase &c, std::ostream *out)
{
  *out << c.name;
}


struct FastCheckTimes : FastCheck, ::testing::WithParamInterface<TimeCase>
{
};

// Only the time of a.bin changes, so its size still matches and the mode alone decides. Mode 0
// reports it broken, 1 accepts it, 2 accepts it and restores T + 10, and 5 accepts it without a
// suffix in the log. A pending update list makes mode 2 behave like mode 0.
TEST_P(FastCheckTimes, ASizeMatchingFileOfAnotherTimeFollowsTheMode)
{
  const TimeCase c = GetParam();
  Package package(dir / "scratch.zip", false);
  install(package);
  // The first check unpacks the archive's entries.
  ASSERT_EQ(check(), "checkDone");
  const KavPath a(game + "/a.bin");
  ASSERT_TRUE(kavd_set_file_time(a, T + 999, false));
  if (c.updateList)
  {
    // Names b.txt, which is intact. It therefore leads the failure list, while its status stays OK
    // and its bit stays clear.
    KavdStrings *list = new KavdStrings(std::vector<std::string>{"b.txt"});
    ASSERT_TRUE(kavd_write_update_list(KavPath(game + "/game.kavp"), *list));
    list->release();
  }
  project->setFileTimeCheckMode(c.mode);
  // Drops the first check's lines, so the counts below cover the second one alone.
  log.clear();
  const std::string result = check();
  EXPECT_EQ(log.linesStartingWith(std::string("Doing fast check") + c.suffix + "...").size(), 1u);
  // Expected in every mode, also where the mismatch is then accepted.
  EXPECT_EQ(log.linesStartingWith("File " + a.str() + " time mismatch: " + std::to_string(T + 999) + " instead of " +
                                  std::to_string(T + 10)).size(), 1u);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(kav_file_time(a), c.rewritten ? T + 10 : T + 999);
  // Derived from the expected line: "checkFailed b.txt,a.bin" contains a.bin, so it counts as
  // broken; "checkDone" does not.
  const bool broken = std::string(c.result).find("a.bin") != std::string::npos;
  EXPECT_EQ(statusOf("a.bin"), broken ? KAVD_STATUS_BROKEN : KAVD_STATUS_OK);
  // The update list's own entry is reported, but its bit follows its checks.
  EXPECT_EQ(flagged(), broken ? std::vector<size_t>{0} : std::vector<size_t>{});
  EXPECT_EQ(statusOf("b.txt"), KAVD_STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Modes, FastCheckTimes,
  ::testing::Values(TimeCase{"check", 0, false, "", "checkFailed a.bin", false},
    TimeCase{"ignore", 1, false, " ignoring file times", "checkDone", false},
    TimeCase{"force", 2, false, " forcing file times", "checkDone", true},
    TimeCase{"above", 5, false, "", "checkDone", false},
    TimeCase{"updateListForcesCheck", 2, true, "", "checkFailed b.txt,a.bin", false}),
  [](const ::testing::TestParamInfo<TimeCase> &p) { return p.param.name; });

// b.txt is deleted and a.bin grows from 5 to 8 bytes. Pack B is not enabled, so its file is marked
// as not wanted although it lies intact on disk.
TEST_F(FastCheck, MissingAndResizedFilesAreBrokenAndUnwantedOnesMarked)
{
  Package package(dir / "scratch.zip", false);
  install(package, {"A"});
  ASSERT_EQ(check(), "checkDone");
  ASSERT_TRUE(kav_delete_file(KavPath(game + "/b.txt")));
  ASSERT_TRUE(write_text(game + "/a.bin", "alphabet"));
  EXPECT_EQ(check(), "checkFailed a.bin,b.txt");
  EXPECT_EQ(statusOf("a.bin"), KAVD_STATUS_BROKEN);
  EXPECT_EQ(statusOf("b.txt"), KAVD_STATUS_BROKEN);
  EXPECT_EQ(statusOf("packA/a1.dat"), KAVD_STATUS_OK);
  EXPECT_EQ(statusOf("packB/b1.dat"), KAVD_STATUS_NOT_WANTED);
  EXPECT_EQ(flagged(), (std::vector<size_t>{0, 1}));
}

TEST_F(FastCheck, MismatchingArchiveEntriesAreUnpackedAgain)
{
  Package package(dir / "scratch.zip", true);
  install(package);
  // Nothing unpacked yet: the repair pass writes every entry.
  EXPECT_EQ(check(), "checkDone");
  const std::string run = game + "/packA/run.sh";
  EXPECT_EQ(read_text(run), package.tools[0].content);
  EXPECT_TRUE(executable(run));
  EXPECT_TRUE(executable(game + "/packA/lib/helper"));

  // Same size, other bytes: a CRC mismatch, repaired.
  std::string damaged = package.tools[0].content;
  // Turns "#!/bin/sh" into "#!/Xin/sh". The length stays the same, so a size comparison could not
  // notice it.
  damaged[3] = 'X';
  ASSERT_TRUE(write_text(run, damaged));
  log.clear();
  // The repair happens within the same check, so the damage shows only in the log and not in the
  // result.
  EXPECT_EQ(check(), "checkDone");
  EXPECT_EQ(log.linesStartingWith("In-zip file " + run + " CRC mismatch: ").size(), 1u);
  EXPECT_EQ(read_text(run), package.tools[0].content);
  EXPECT_EQ(statusOf("packA/tools.zip"), KAVD_STATUS_OK);
  EXPECT_EQ(statusOf("opt.zip"), KAVD_STATUS_OK);

  // Too little space to unpack: the required archive is broken, the
  // ignorable one still passes.
  ASSERT_TRUE(write_text(run, damaged));
  auto *action = new SpaceCheck(project);
  // Four bytes cannot hold run.sh, which needs 19.
  action->freeSpace = 4;
  EXPECT_EQ(check(action), "checkFailed packA/tools.zip");
  // The damaged text is still there: without enough space the old entry is neither overwritten nor
  // removed.
  EXPECT_EQ(read_text(run), damaged);
  EXPECT_EQ(statusOf("packA/tools.zip"), KAVD_STATUS_BROKEN);
  EXPECT_EQ(statusOf("opt.zip"), KAVD_STATUS_OK);
}

TEST_F(FastCheck, AManifestWithoutFilesReportsNothingBroken)
{
  KavpTestManifest empty;
  // Cleared explicitly, so the test does not depend on what a fresh test manifest contains.
  empty.files.clear();
  Package package(dir / "scratch.zip", false);
  package.manifest = empty;
  install(package, {});
  EXPECT_EQ(check(), "checkDone");
  const std::vector<std::string> events = cb.events();
  std::vector<std::string> progress;
  for (const std::string &e : events)
    if (e.rfind("progress", 0) == 0)
      progress.push_back(e);
  // With nothing to check, progress must still open at 0 and close at 100, with no step between.
  EXPECT_EQ(progress, (std::vector<std::string>{"progress 0.0", "progress 100.0"}));
}

// Five requests, one per case. A has files but no version file, so its files are broken; B has one
// and is left alone; E is empty and enabled, so its version file is written; C is not enabled and
// Z is not in the manifest, so neither gets one.
TEST_F(FastCheck, RequestFilesWithoutVersionFilesBreakTheirPacks)
{
  Package package(dir / "scratch.zip", false);
  install(package, {"A", "B", "E"});
  ASSERT_EQ(check(), "checkDone");
  for (const char *name : {"A.rq2", "B.rq2", "E.rq2", "C.rq2", "Z.rq2"})
    ASSERT_TRUE(write_text(requests + "/" + name, "1"));
  // Older than the manifest's 3.1 on purpose: the file's presence is enough to spare pack B, and
  // its text stays unchanged.
  ASSERT_TRUE(write_text(requests + "/B.ver", "3.0"));
  // C is an empty manifest pack, not enabled; Z is enabled but not in the
  // manifest.
  {
    std::lock_guard<KavMutex> g(project->lock);
    project->enabledPacks.insert("Z");
  }
  ASSERT_TRUE(kav_delete_file(KavPath(game + "/packA/a1.dat")));
  log.clear();
  // The missing file is listed by the request check and again by the loop.
  EXPECT_EQ(check(), "checkFailed packA/a1.dat,packA/tools.zip,packA/a1.dat");
  const std::string a = requests + "/A";
  EXPECT_EQ(log.linesStartingWith(a + ".rq2 matches pack A and have no corresponding " + a + ".ver").size(), 1u);
  EXPECT_EQ(read_text(requests + "/E.ver"), "3.1");
  EXPECT_EQ(log.linesStartingWith("Version file " + requests + "/E.ver for empty pack E updated").size(), 1u);
  // All five are logged as found, including those that lead to nothing.
  EXPECT_EQ(log.linesStartingWith("Found pack request ").size(), 5u);
  EXPECT_FALSE(kav_path_exists(KavPath(requests + "/C.ver")));
  EXPECT_FALSE(kav_path_exists(KavPath(requests + "/Z.ver")));
  EXPECT_EQ(read_text(requests + "/B.ver"), "3.0");
  // The archive itself is intact; the unanswered request for its pack is what marks it broken.
  EXPECT_EQ(statusOf("packA/tools.zip"), KAVD_STATUS_BROKEN);
  EXPECT_EQ(statusOf("packB/b1.dat"), KAVD_STATUS_OK);
}

TEST_F(FastCheck, NoRequestFolderMeansNoRequestFiles)
{
  Package package(dir / "scratch.zip", false);
  install(package);
  {
    std::lock_guard<KavMutex> g(project->lock);
    project->packRequestFolder = KavPath();
  }
  // A request file in the working folder must not count.
  log.clear();
  EXPECT_EQ(check(), "checkDone");
  EXPECT_TRUE(log.linesStartingWith("Found pack request").empty());
}

// The download that follows hashes only what the check flagged.
TEST_F(FastCheck, TheNextDownloadTrustsTheCheck)
{
  Package package(dir / "scratch.zip", false);
  install(package);
  ASSERT_EQ(check(), "checkDone");
  // The first check had entries to unpack. This one runs over a finished folder, and its bits are
  // the ones the download reads.
  ASSERT_EQ(check(), "checkDone");
  {
    log.clear();
    // Run directly on the test's thread, not queued. prepare() has to come before
    // checkFilesForResume(), and the block ends this download before the next check starts.
    KavdProject::Download download(project, "Files download", false);
    ASSERT_TRUE(download.prepare());
    std::string resume;
    ASSERT_TRUE(download.checkFilesForResume(resume));
    EXPECT_EQ(log.linesStartingWith("Resume info with 0 manually checked files used").size(), 1u);
    EXPECT_TRUE(log.linesStartingWith("Checking ").empty());
  }
  // Still five bytes, so the size matches; the new time left by the write is what the check
  // notices.
  ASSERT_TRUE(write_text(game + "/b.txt", "BRAVO"));
  ASSERT_EQ(check(), "checkFailed b.txt");
  log.clear();
  KavdProject::Download download(project, "Files download", false);
  ASSERT_TRUE(download.prepare());
  std::string resume;
  ASSERT_TRUE(download.checkFilesForResume(resume));
  // Only the flagged b.txt is hashed; the other files keep the check's verdict.
  EXPECT_EQ(log.linesStartingWith("Checking 1 of ").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Resume info with 1 manually checked files used").size(), 1u);
}
} // namespace
