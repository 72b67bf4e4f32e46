// Update, partial download and seed against a real swarm on 127.0.0.1: a
// python3-libtorrent seeder of the new manifest version, reached as a
// forced peer, and a game folder holding the previous version.
#include "../../root/tests/swarmFixture.h"

#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>
#include <kav/kavdFolderStore.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdUpdate.h>

#include <algorithm>
#include <functional>

namespace
{
// Version 1.0.0 as installed; 1.1.0 changes data/a.bin (content and time)
// and only the time of c/d/e.bin. Files under c/ are pack X, not enabled.
KavpTestManifest version(int v)
{
  KavpTestManifest m = swarm_manifest();
  m.tags["pack_X"][""] = {"c/*"};
  if (v == 2)
  {
    m.version = "1.1.0";
    m.files[0].content = pattern_bytes(40000, 9);
    m.files[0].mtime += 1000;
    m.files[2].mtime += 5000;
  }
  return m;
}

LoaderPtr loader_with_store(const KavPath &home)
{
  LoaderPtr root = make_loopback_loader();
  root->setStoreHome(home);
  return root;
}

// The seeder serves `served`; the game folder holds `installed` at its
// times and the served manifest as the project's, `previous` beside it.
// A store home makes the root keep its store of other game folders there.
struct UpdateSwarm
{
  UpdateSwarm(const KavpTestManifest &installed, const KavpTestManifest *previous,
    const KavPath &storeHome = KavPath())
    : package(version(2)), root(loader_with_store(storeHome))
  {
    EXPECT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
    root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
    EXPECT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
    EXPECT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
    if (previous)
    {
      EXPECT_TRUE(write_text(sp.gamePath("game_old.kavp"), previous->bytes()));
    }
    for (const KavpTestFile &f : installed.files)
      install(f);
  }
  void install(const KavpTestFile &f)
  {
    const KavPath path(sp.gamePath(f.path));
    EXPECT_TRUE(kav_create_folders(path.parent()));
    EXPECT_TRUE(write_text(path.str(), f.content));
    EXPECT_TRUE(kavd_set_file_time(path, f.mtime, false));
  }
  KavdProject &project() { return *sp.project; }
  RecordingCallback &cb() { return sp.callback; }
  KavPath manifestPath() { return KavPath(sp.gamePath("game.kavp")); }
  void expectInstalled(const KavpTestManifest &m, size_t count)
  {
    for (size_t i = 0; i < count; ++i)
      EXPECT_TRUE(read_text(sp.gamePath(m.files[i].path)) == m.files[i].content) << m.files[i].path;
  }

  SwarmPackage package;
  PythonSeeder seeder;
  LoaderPtr root;
  SwarmProject sp{root, package};
};

// An update whose preparation is over before another installation holds
// the changed file at its manifest time (its store scan or its own
// download finishing later), so only the update's own pass can copy it.
class UpdateAfterPreparation : public KavdProject::Update
{
public:
  UpdateAfterPreparation(KavdProject *project, std::function<void()> prepared)
    : Update(project, false), prepared(std::move(prepared))
  {
  }
  bool prepare() override
  {
    const bool ok = Update::prepare();
    prepared();
    return ok;
  }

private:
  std::function<void()> prepared;
};

TEST(UpdateSwarmTest, WhatAnotherFolderHoldsIsCopiedNotFetched)
{
  KavdTestLog log;
  TempFolder home, other;
  const KavpTestManifest v1 = version(1), v2 = version(2);
  UpdateSwarm swarm(v1, &v1, KavPath(home.str()));
  swarm.project().enableTag("pack_X");
  const KavpTestFile &changed = v2.files[0];

  // Another installation of the game at the new version; its copy of the
  // changed file is at another time until the update has been prepared.
  ASSERT_TRUE(write_text(other / "game.kavp", swarm.package.bytes));
  const KavPath source(other / changed.path);
  ASSERT_TRUE(kav_create_folders(source.parent()));
  ASSERT_TRUE(write_text(source.str(), changed.content));
  ASSERT_TRUE(kavd_set_file_time(source, changed.mtime, false));
  RecordingCallback otherCb(false);
  ASSERT_NE(swarm.root->createProject("game", other.str().c_str(), &otherCb), nullptr);
  KavdStorage *store = swarm.root->otherFolders();
  ASSERT_NE(store, nullptr);
  std::string hash;
  {
    std::lock_guard<KavMutex> g(swarm.project().lock);
    hash = swarm.project().manifest.files[0].hash;
  }
  const KavPath gameFolder(swarm.sp.gameFolder);
  // Queued again: the first scan may come before the folder's entry exists.
  store->addFolder("game");
  ASSERT_TRUE(wait_until([&] { return store->findCopy(hash, gameFolder, int64_t(changed.content.size())) == source; }));
  ASSERT_TRUE(kavd_set_file_time(source, changed.mtime - 77, false));
  ASSERT_TRUE(store->findCopy(hash, gameFolder, int64_t(changed.content.size())).empty());

  swarm.project().queueAction(new UpdateAfterPreparation(&swarm.project(),
    [&] { EXPECT_TRUE(kavd_set_file_time(source, changed.mtime, false)); }));
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);

  const KavPath target(swarm.sp.gamePath(changed.path));
  EXPECT_EQ(log.linesStartingWith("Copied ").size(), 1u) << all_lines(log);
  EXPECT_TRUE(log.hasLine("Copied " + source.str() + " to " + target.str())) << all_lines(log);
  EXPECT_TRUE(heard(swarm.cb(), "status 3 "));
  // Nothing is left to fetch or to hash.
  EXPECT_TRUE(log.linesStartingWith("Total ").empty()) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Checking 0 of 3 files...").size(), 1u) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Calculated resume info for updated files").size(), 1u);
  swarm.expectInstalled(v2, 3);
  EXPECT_EQ(kav_file_time(target), changed.mtime);
  KavdLoaderStats stats;
  ASSERT_TRUE(swarm.root->getStats(&stats));
  EXPECT_LT(stats.downloaded, 16384);
  EXPECT_FALSE(kav_path_exists(kavd_update_name(swarm.manifestPath())));
}

TEST(UpdateSwarmTest, OnlyChangedFilesAreFetchedAndOldTimesMoveOn)
{
  KavdTestLog log;
  const KavpTestManifest v1 = version(1), v2 = version(2);
  UpdateSwarm swarm(v1, &v1);
  swarm.project().enableTag("pack_X");
  swarm.project().update();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << swarm.seeder.log();
  swarm.expectInstalled(v2, 3);
  EXPECT_EQ(kav_file_time(KavPath(swarm.sp.gamePath("c/d/e.bin"))), v2.files[2].mtime);
  EXPECT_EQ(kav_file_time(KavPath(swarm.sp.gamePath("b.txt"))), v2.files[1].mtime);
  EXPECT_EQ(log.linesStartingWith("Calculated resume info for updated files").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("File to update due to hash changed: ").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Total 1 files to update").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Resume data used").size(), 1u);
  EXPECT_TRUE(log.linesStartingWith("Checking 3 of").empty());
  EXPECT_TRUE(heard(swarm.cb(), "files 1 data/a.bin"));
  EXPECT_FALSE(kav_path_exists(kavd_update_name(swarm.manifestPath())));
}

TEST(UpdateSwarmTest, AFileAtNeitherVersionsTimeIsCheckedAgain)
{
  KavdTestLog log;
  const KavpTestManifest v1 = version(1), v2 = version(2);
  UpdateSwarm swarm(v1, &v1);
  swarm.project().enableTag("pack_X");
  const KavPath b(swarm.sp.gamePath("b.txt"));
  ASSERT_TRUE(kavd_set_file_time(b, 1600000000, false));
  swarm.project().update();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("File to update due to time mismatch: " + b.str()).size(), 1u);
  // It is hashed with the changed file; its bytes are right, so only the
  // changed file is fetched.
  EXPECT_EQ(log.linesStartingWith("Checking 2 of 3 files...").size(), 1u);
  EXPECT_TRUE(heard(swarm.cb(), "files 1 data/a.bin"));
  EXPECT_EQ(log.linesStartingWith("Calculated resume info for updated files").size(), 1u);
  swarm.expectInstalled(v2, 3);
}

struct FallbackCase
{
  const char *name;
  std::function<void(UpdateSwarm &)> setup;
  const char *line;
};

void PrintTo(const FallbackCase &c, std::ostream *out)
{
  *out << c.name;
}


struct UpdateFallback : ::testing::TestWithParam<FallbackCase>
{
};

// Any doubt about the installed files makes the engine's data come from a
// check of every file.
TEST_P(UpdateFallback, TheFullCheckRunsAndTheUpdateCompletes)
{
  KavdTestLog log;
  const KavpTestManifest v1 = version(1), v2 = version(2);
  UpdateSwarm swarm(v1, &v1);
  swarm.project().enableTag("pack_X");
  GetParam().setup(swarm);
  swarm.project().update();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << swarm.seeder.log();
  const std::vector<std::string> lines = log.linesStartingWith("");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
              [](const std::string &l) { return l.find(GetParam().line) != std::string::npos; }),
    1)
    << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Checking 3 of 3 files...").size(), 1u);
  EXPECT_TRUE(log.linesStartingWith("Calculated resume info for updated files").empty());
  swarm.expectInstalled(v2, 3);
}

INSTANTIATE_TEST_SUITE_P(Swarm, UpdateFallback,
  ::testing::Values(
    FallbackCase{"sizeMismatch",
      [](UpdateSwarm &s) { EXPECT_TRUE(write_text(s.sp.gamePath("b.txt"), pattern_bytes(16385, 2))); },
      "File b.txt size mismatch (16385 instead of 16384), full files check must be performed"},
    FallbackCase{"interrupted",
      [](UpdateSwarm &s) {
        KavdStrings *list = new KavdStrings(std::vector<std::string>{"data/a.bin"});
        EXPECT_TRUE(kavd_write_update_list(s.manifestPath(), *list));
        list->release();
      },
      "Already updating, fast update skipped, full files check must be performed"},
    FallbackCase{"noPreviousManifest",
      [](UpdateSwarm &s) { EXPECT_TRUE(kav_delete_file(KavPath(s.sp.gamePath("game_old.kavp")))); },
      "/game_old.kavp doesn't exist"}),
  [](const ::testing::TestParamInfo<FallbackCase> &p) { return p.param.name; });

TEST(PartialDownloadSwarm, AnUnknownNameFetchesNothing)
{
  KavdTestLog log;
  const KavpTestManifest v2 = version(2);
  UpdateSwarm swarm(v2, nullptr);
  const char *names[] = {"nope.bin"};
  EXPECT_TRUE(swarm.project().partialDownload(names, 1));
  // The action ended there, before any check began.
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Delete complete action ").empty(); }));
  EXPECT_EQ(log.linesStartingWith("Nothing to partial download").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("File nope.bin not found in " + swarm.manifestPath().str()).size(), 1u);
  EXPECT_FALSE(heard(swarm.cb(), "status 2"));
}

TEST(PartialDownloadSwarm, TheNamedFileAloneIsFetched)
{
  KavdTestLog log;
  const KavpTestManifest v2 = version(2);
  // Installed without pack X, whose file is then asked for.
  KavpTestManifest installed = v2;
  installed.files.pop_back();
  UpdateSwarm swarm(installed, nullptr);
  const char *names[] = {"C/D/e.bin"};
  EXPECT_TRUE(swarm.project().partialDownload(names, 1));
  // A partial download always asks first.
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Waiting for download confirmation...").empty(); }))
    << all_lines(log);
  EXPECT_TRUE(heard(swarm.cb(), "files 1 c/d/e.bin"));
  const size_t beforeConfirm = swarm.cb().events().size();
  swarm.project().confirmDownload();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "downloadDone"); }, 30000)) << all_lines(log);
  EXPECT_TRUE(first_heard_after(swarm.cb(), "downloadDone", beforeConfirm));
  swarm.expectInstalled(v2, 3);
  EXPECT_EQ(log.linesStartingWith("Creating resume info for partial download...").size(), 1u);
}

TEST(SeedSwarm, AnInstalledFolderSeedsFetchingNothing)
{
  KavdTestLog log;
  const KavpTestManifest v2 = version(2);
  UpdateSwarm swarm(v2, nullptr);
  swarm.project().enableTag("pack_X");
  swarm.project().seed();
  ASSERT_TRUE(wait_until([&] { return heard(swarm.cb(), "status 6"); }, 30000)) << swarm.seeder.log();
  EXPECT_FALSE(heard(swarm.cb(), "status 4"));
  EXPECT_FALSE(heard(swarm.cb(), "downloadDone"));
  EXPECT_EQ(log.linesStartingWith("Creating resume info for forced seeding...").size(), 1u);
  EXPECT_TRUE(log.linesStartingWith("Checking ").empty());
  EXPECT_FALSE(heard(swarm.cb(), "files "));
  swarm.expectInstalled(v2, 3);
}

TEST(SeedSwarm, ASeedWithoutResumeDataIsTerminated)
{
  KavdTestLog log;
  const KavpTestManifest v2 = version(2);
  UpdateSwarm swarm(v2, nullptr);
  KavdProject::Seed seed(&swarm.project());
  ASSERT_TRUE(seed.prepare());
  // A stop while the data is built leaves none.
  seed.stopEvent.set();
  seed.run();
  EXPECT_TRUE(heard(swarm.cb(), "terminated"));
  EXPECT_FALSE(heard(swarm.cb(), "status 2"));
  EXPECT_TRUE(log.linesStartingWith("Resume data used").empty());
}
} // namespace
