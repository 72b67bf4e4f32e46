// The download limit against a real leecher on 127.0.0.1: it holds what a
// download takes in, never what a seeding folder sends out, whether the
// folder is seeded on request or stays seeding after its own download.
#include "../../root/tests/swarmFixture.h"

#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>

#include <chrono>

namespace
{
constexpr uint32_t kLimit = 256 * 1000;

// 2 MiB in pieces of 64 KiB: about 8 s under the limit.
KavpTestManifest limited_package()
{
  KavpTestManifest m;
  m.pieceLength = 64 * 1024;
  m.files = {
    {"data/a.bin", pattern_bytes(1 << 20, 1), 1700000100},
    {"data/b.bin", pattern_bytes((1 << 20) - 5000, 2), 1700000200},
    {"c.txt", pattern_bytes(5000, 3), 1700000300},
  };
  return m;
}

int64_t package_size(const KavpTestManifest &m)
{
  int64_t size = 0;
  for (const KavpTestFile &f : m.files)
    size += int64_t(f.content.size());
  return size;
}

struct Case
{
  const char *name;
  // The folder is downloaded under the limit first (from a seeder),
  // otherwise it is installed and seeded on request.
  bool downloadFirst;
};

struct SeedingUnderALimit : ::testing::TestWithParam<Case>
{
};

TEST_P(SeedingUnderALimit, TheLeecherReceivesFarFasterThanTheLimit)
{
  KavdTestLog log;
  SwarmPackage package(limited_package());
  const int64_t size = package_size(package.manifest);
  LoaderPtr root = make_loopback_loader();
  root->setDownloadLimit(kLimit);
  SwarmProject sp{root, package};
  ASSERT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
  ASSERT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
  PythonSeeder seeder;
  if (GetParam().downloadFirst)
  {
    ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
    root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
    const auto start = std::chrono::steady_clock::now();
    sp.project->download();
    ASSERT_TRUE(wait_until([&] { return heard(sp.callback, "downloadDone"); }, 60000)) << seeder.log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The download itself is still held to the limit.
    EXPECT_LT(double(size) / seconds, 1.3 * kLimit) << seconds << " s";
    ASSERT_TRUE(wait_until([&] { return heard(sp.callback, "status 6"); }));
  }
  else
  {
    for (const KavpTestFile &f : package.manifest.files)
    {
      const KavPath path(sp.gamePath(f.path));
      ASSERT_TRUE(kav_create_folders(path.parent()));
      ASSERT_TRUE(write_text(path.str(), f.content));
      ASSERT_TRUE(kavd_set_file_time(path, f.mtime, false));
    }
    sp.project->seed();
    ASSERT_TRUE(wait_until([&] { return heard(sp.callback, "status 6"); }, 30000));
  }

  // The limit stays on while the leecher takes the folder.
  TempDir leeched;
  PythonPeer leecher;
  ASSERT_TRUE(leecher.start(package.kavpFile, leeched.path, "", false, root->getSession()->listen_port()))
    << leecher.log();
  ASSERT_TRUE(leecher.waitComplete(60000)) << leecher.log();
  for (const KavpTestFile &f : package.manifest.files)
    EXPECT_TRUE(read_file(leeched.path + "/" + package.manifest.name + "/" + f.path) == f.content) << f.path;
  EXPECT_GT(leecher.receivedRate(), 16 * int64_t(kLimit)) << leecher.log();
  EXPECT_EQ(root->downloadLimit(), kLimit);
}

INSTANTIATE_TEST_SUITE_P(Swarm, SeedingUnderALimit,
  ::testing::Values(Case{"onRequest", false}, Case{"afterItsDownload", true}),
  [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });
} // namespace
