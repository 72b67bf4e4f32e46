// The resource patch step of the manifest update: its targets, its steps,
// the cache folders it prepares, real packs rebuilt with progress and pack
// skipping, and a patch run that fails half-way.
#include "manifestTestSupport.h"

#include <launcher/gameResPatch.h>

#include <testing/testGamePacks.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

namespace
{
// An old version of one resource pack installed under "res", and the new
// version's pack-header image (one resource kept, one replaced).
struct InstalledPacks
{
  test_game_packs::GameVersion oldVersion, newVersion;
  explicit InstalledPacks(const std::string &mount = "res")
  {
    using test_game_packs::write_grp;
    oldVersion.mount = newVersion.mount = mount;
    oldVersion.packs = {{"grp/main.grp", write_grp({3, {{"a", std::string(4000, 'a')}, {"b", std::string(3000, 'b')}}})}};
    newVersion.packs = {{"grp/main.grp", write_grp({3, {{"a", std::string(4000, 'a')}, {"c", std::string(2000, 'c')}}})}};
  }
};

// The engine's settings of the patcher, put back at the end.
struct VerbosePatchScope
{
  bool verbose = set_res_patch_verbose(true);
  ~VerbosePatchScope() { set_res_patch_verbose(verbose); }
};
} // namespace

class RespatchTest : public ManifestTest
{
protected:
  // The old packs in the game folder beside an earlier manifest, and the
  // new version's image served as the manifest's "respatch".
  void installAndServe(const InstalledPacks &packs)
  {
    packs.oldVersion.install(std::filesystem::path(game));
    write_file(manifestPath, "previous");
    KavParserVal tree = manifest().tree();
    tree["kavp"]["respatch"] = packs.newVersion.image();
    serve(signedBytes(tree));
  }
};

TEST_F(ManifestTest, RespatchListPatchesEveryExistingTargetOfEveryEntry)
{
  for (const char *f : {"one", "two", "three", "four"})
    std::filesystem::create_directories(game + "/" + f);
  const std::string p1 = "P1", p2 = "P2", p3 = "P3", unused = "PX";
  KavpTestManifest m = manifest();
  m.files.push_back({"data/other/c.bin", "c"});
  KavParserVal tree = m.tree();
  tree["kavp"]["respatch"] = KavParserVal::ArrayElements{
    respatch_entry(&p1, {"one", "missing"}),
    respatch_entry(nullptr, {"four"}),  // no image: ignored
    respatch_entry(&unused, {}),        // no folders: ignored
    respatch_entry(&unused, {"../x"}), // refused, and so empty
    respatch_entry(&p2, {"two"}),
    respatch_entry(&p3, {"three", ""}),
  };
  serve(signedBytes(tree));
  DownloaderProject *p = project();
  answerCompare(p, sdk(p));
  ErrorLogCapture capture;
  update(p);
  ASSERT_TRUE(runUntil("done;")) << log();

  EXPECT_EQ(capture.texts("Resource patch step %d of %d"),
    (std::vector<std::string>{"Resource patch step 1 of 3", "Resource patch step 2 of 3", "Resource patch step 3 of 3",
      "Resource patch step 4 of 3"}));
  RespatchStep step = get_respatch_step();
  EXPECT_EQ(step.current, 4);
  EXPECT_EQ(step.total, 3);
  for (const char *target : {"one", "two", "three"})
    EXPECT_EQ(capture.count(std::string("mount=<") + target + ">"), 1) << target;
  for (const char *target : {"four", "missing", "../x", "res"})
    EXPECT_EQ(capture.count(std::string("mount=<") + target + ">"), 0) << target;
  EXPECT_EQ(capture.count("Resource patch target " + game + "/missing doesn't exist"), 1);
  EXPECT_EQ(capture.count("Resource patch folder ../x refused"), 1);
  EXPECT_EQ(capture.count("Patching res"), 0);
  // The cache folders of the manifest's files; padding entries make none.
  EXPECT_TRUE(std::filesystem::is_directory(game + "/game_kavpcache/data/sub"));
  EXPECT_TRUE(std::filesystem::is_directory(game + "/game_kavpcache/data/other"));
  EXPECT_FALSE(path_exists(game + "/game_kavpcache/.pad"));
  EXPECT_EQ(log().rfind("s7;", 0), 0u) << log();
}

TEST_F(ManifestTest, RespatchTextPatchesResOnceAndNotAfterACleanInstall)
{
  KavParserVal tree = manifest().tree();
  tree["kavp"]["respatch"] = std::string("not an image");
  const std::string bytes = signedBytes(tree);
  serve(bytes);
  DownloaderProject *p = project();
  answerCompare(p, sdk(p));
  ErrorLogCapture capture;
  update(p);
  ASSERT_TRUE(runUntil("done;")) << log();
  EXPECT_EQ(capture.count("Patching res"), 1);
  EXPECT_EQ(capture.count("mount=<res>"), 1);
  EXPECT_EQ(capture.count("No previous .kavp file found, so it is clean install"), 1);
  EXPECT_EQ(get_respatch_step().total, 0);

  // The run found no earlier manifest: the next one prepares no patch.
  update(p);
  ASSERT_TRUE(pumpUntil([&] { return count_of(log(), "done;") == 2; })) << log();
  EXPECT_EQ(capture.count("Patching res"), 1);
  EXPECT_FALSE(p->cleanInstall);

  // A manifest without a version is stored and compared, but patches nothing.
  tree["kavp"].erase("version");
  serve(signedBytes(tree));
  update(p);
  ASSERT_TRUE(pumpUntil([&] { return count_of(log(), "done;") == 3; })) << log();
  EXPECT_EQ(capture.count("Patching res"), 1);
  EXPECT_EQ(sdk(p).compares.load(), 3);
}

TEST_F(RespatchTest, RealPacksAreRebuiltWithOneQueuedProgressAndSkippedOutsideTheChangeList)
{
  VerbosePatchScope verbose;
  InstalledPacks packs;
  installAndServe(packs);
  DownloaderProject *p = project();
  answerCompare(p, sdk(p));
  ErrorLogCapture capture;
  update(p);
  // Nothing is drained while the update runs: progress posts replace the
  // one still queued.
  ASSERT_TRUE(waitActionEnded(p));
  EXPECT_EQ(capture.count("Patching res"), 1);
  EXPECT_GT(capture.count("Script CB duplicates eaten"), 0) << "more than one progress value was posted";
  pump();
  EXPECT_EQ(count_of(log(), ";p"), 1) << log();
  EXPECT_NE(log().find("s8;"), std::string::npos) << log();
  EXPECT_NE(log().find("s11;"), std::string::npos) << log();
  EXPECT_NE(log().find("done;"), std::string::npos) << log();
  const std::string rebuilt = read_file(game + "/game_kavpcache/res/grp/main.grp");
  const std::string wanted = test_game_packs::header_part(packs.newVersion.packs[0].bytes);
  EXPECT_EQ(rebuilt.substr(0, wanted.size()), wanted) << "the new header leads the rebuilt pack";
  EXPECT_EQ(capture.countFormat("skipped %s"), 0) << "an empty change list skips no pack";
  EXPECT_EQ(capture.count("OLD: loaded 1 grp(s)"), 1);

  // A change list without the packs leaves them out.
  packs.oldVersion.install(std::filesystem::path(game));
  answerCompare(p, sdk(p), {"other/file.bin"});
  update(p);
  ASSERT_TRUE(pumpUntil([&] { return count_of(log(), "done;") == 2; })) << log();
  const std::vector<std::string> skipped = capture.texts("skipped %s");
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), "skipped " + game + "/res/grp/main.grp"), skipped.end())
    << capture.allText();
}

TEST_F(RespatchTest, APatchRunThatThrowsIsLoggedAndTheStepGoesOn)
{
  // Two targets, each with its old packs installed.
  InstalledPacks res("res"), other("other");
  res.oldVersion.install(std::filesystem::path(game));
  other.oldVersion.install(std::filesystem::path(game));
  write_file(manifestPath, "previous");
  const std::string resImage = res.newVersion.image(), otherImage = other.newVersion.image();
  KavParserVal tree = manifest().tree();
  tree["kavp"]["respatch"] =
    KavParserVal::ArrayElements{respatch_entry(&resImage, {"res"}), respatch_entry(&otherImage, {"other"})};
  serve(signedBytes(tree));
  DownloaderProject *p = project();
  // A file-size limit, from the moment the manifest is stored, stands in
  // for a disk that fills during the patch.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  sdk(p).onCompare = [p, saved] {
    struct rlimit tight = saved;
    tight.rlim_cur = 600;
    setrlimit(RLIMIT_FSIZE, &tight);
    auto *none = new KavdStrings();
    p->onChangedFiles(none);
    none->release();
  };
  ErrorLogCapture capture;
  update(p);
  const bool ended = waitActionEnded(p);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(runUntil("done;")) << log();
  EXPECT_EQ(capture.count("Couldn't patch resources: 1 "), 2) << capture.allText();
  EXPECT_EQ(capture.count("mount=<other>"), 1) << "the second target is patched after the first one threw";
  EXPECT_EQ(get_respatch_step().current, 3);
}
