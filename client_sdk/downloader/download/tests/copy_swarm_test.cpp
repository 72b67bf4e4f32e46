// Copies from other game folders: a second game folder of one project
// downloads over the loopback swarm (python3-libtorrent seeder) and takes
// what the first folder already holds from there.
#include "../../root/tests/swarmFixture.h"

#include <kav/kavFiles.h>
#include <kav/kavdDownload.h>
#include <kav/kavdFolderStore.h>

#include <algorithm>

namespace
{
bool put(const std::string &path, const KavpTestFile &file)
{
  return kav_create_folders(KavPath(path).parent()) && write_text(path, file.content) &&
    kav_set_file_time(KavPath(path), file.mtime);
}

size_t count_prefix(const std::vector<std::string> &events, const std::string &prefix)
{
  return size_t(std::count_if(events.begin(), events.end(),
    [&](const std::string &e) { return e.rfind(prefix, 0) == 0; }));
}
} // namespace

// With `damaged`, one byte of the first folder's data/a.bin changes after
// the store indexed it (size and time kept): the copy is not kept and the
// file comes over the network instead.
struct DownloadCopies : ::testing::TestWithParam<bool>
{
};

TEST_P(DownloadCopies, SecondFolderCopiesWhatTheFirstHolds)
{
  const bool damaged = GetParam();
  KavdTestLog log;
  TempFolder home;
  SwarmPackage package{swarm_manifest()};
  const std::vector<KavpTestFile> &files = package.manifest.files;
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  LoaderPtr root = make_loopback_loader();
  root->setStoreHome(KavPath(home.str()));
  root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));

  // The first installation holds data/a.bin and b.txt.
  TempFolder first;
  ASSERT_TRUE(write_text(first / "game.kavp", package.bytes));
  ASSERT_TRUE(put(first / files[0].path, files[0]));
  ASSERT_TRUE(put(first / files[1].path, files[1]));
  RecordingCallback firstCb(false);
  ASSERT_NE(root->createProject("game", first.str().c_str(), &firstCb), nullptr);
  KavdStorage *store = root->otherFolders();
  ASSERT_NE(store, nullptr);
  // The loader's first scan may run before createProject wrote this folder's
  // entry (the store is meant for folders of earlier runs); queue the project
  // again so a scan surely comes after the entry exists.
  store->addFolder("game");
  ASSERT_TRUE(wait_until([&] { return store->hashCount() == 3; }));
  if (damaged)
  {
    std::string bytes = files[0].content;
    bytes[bytes.size() / 2] ^= 0x20;
    KavpTestFile changed = files[0];
    changed.content = bytes;
    ASSERT_TRUE(put(first / files[0].path, changed));
  }

  // The second already has b.txt as the manifest wants it.
  SwarmProject sp{root, package};
  ASSERT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
  ASSERT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
  ASSERT_TRUE(put(sp.gamePath(files[1].path), files[1]));
  sp.project->download();
  ASSERT_TRUE(wait_until([&] { return count_prefix(sp.callback.events(), "downloadDone") == 1; }, 30000))
    << seeder.log();

  const std::vector<std::string> events = sp.callback.events();
  EXPECT_EQ(count_prefix(events, "status 3 "), 1u);
  EXPECT_EQ(log.linesStartingWith("Copied ").size(), damaged ? 0u : 1u);
  EXPECT_EQ(log.hasLine("Copied " + first / files[0].path + " to " + sp.cachePath(files[0].path)), !damaged);
  EXPECT_EQ(log.linesStartingWith("Copy " + sp.cachePath(files[0].path) + " of " + first / files[0].path).size(),
    damaged ? 1u : 0u);
  for (const KavpTestFile &f : files)
  {
    EXPECT_TRUE(read_text(sp.gamePath(f.path)) == f.content) << f.path;
    EXPECT_EQ(kav_file_time(KavPath(sp.gamePath(f.path))), f.mtime) << f.path;
  }
  // Only c/d/e.bin (five pieces) came over the network, and the damaged
  // file's three when its copy was refused.
  // The totals are final once the stop removed the last torrent and the
  // session ended with its last sample.
  const int64_t fetched = 70001 + (damaged ? 40000 : 0);
  sp.project->stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return heard(sp.callback, "terminated"); }));
  ASSERT_TRUE(wait_until([&] { return root->getSession() == nullptr; })) << all_lines(log);
  KavdLoaderStats stats;
  ASSERT_TRUE(root->getStats(&stats));
  EXPECT_GE(int64_t(stats.downloaded), fetched);
  EXPECT_LT(int64_t(stats.downloaded), (damaged ? 9 : 6) * 16384);
}

INSTANTIATE_TEST_SUITE_P(Source, DownloadCopies, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "damaged" : "intact"; });
