// The Download action's end and its network status against a real swarm on
// 127.0.0.1 (a python3-libtorrent seeder reached as a forced peer).
#include "../../root/tests/swarmFixture.h"
#include "../../testkit/kavdTestZip.h"

#include <kav/kavFiles.h>
#include <kav/kavdDownload.h>
#include <kav/kavdHousekeeping.h>

#include <testing/loopbackNginx.h>

#include <libtorrent/ip_filter.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
// Runs downloads over the loopback interface and watches them through recorded callback events,
// the log and the polled network status. The swarm object ties together a package, an optional
// seeder, a loader and a project whose game folder starts with only the manifest, so the content
// has to be transferred. Work goes on in other threads, so the tests wait for an event line or a
// status before they check results.
ptrdiff_t line_index(const std::vector<std::string> &events, const std::string &line)
{
  const auto found = std::find(events.begin(), events.end(), line);
  return found == events.end() ? -1 : found - events.begin();
}

bool heard_line(RecordingCallback &cb, const std::string &line)
{
  return line_index(cb.events(), line) >= 0;
}

std::string last_status(const std::vector<std::string> &events)
{
  // Walks backwards, so the newest status line wins; an empty string means none was recorded.
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->rfind("status ", 0) == 0)
      return *it;
  return std::string();
}

bool executable_file(const std::string &path)
{
  struct stat st;
  // The regular-file test matters because folders usually carry the execute bit too.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

const std::vector<ZipEntry> kTools{{"tools/run.sh", "#!/bin/sh\necho run\n"}, {"tools/bin/helper", "helper"}};

// data/a.bin and b.txt in no pack; pack A: a1.bin and tools.zip (kind 2).
KavpTestManifest pack_manifest(const std::string &scratch)
{
  KavpTestManifest m = swarm_manifest();
  m.version = "7.0.3";
  m.files = {{"data/a.bin", pattern_bytes(40000, 1), 1700000100},
    {"packA/a1.bin", pattern_bytes(20000, 2), 1700000200}, {"packA/tools.zip", zip_bytes(scratch, kTools), 1700000300},
    {"b.txt", pattern_bytes(16384, 4), 1700000400}};
  m.tags["pack_A"][""] = {"packA/*"};
  m.tags["exe"][""] = {"packA/tools.zip"};
  return m;
}

// A package with its seeder and a project of a loopback root.
struct Swarm
{
  explicit Swarm(const KavpTestManifest &m, bool seeded = true) : package(m)
  {
    if (seeded)
    {
      // The seeder must be started first, as its port is what the loader is told to connect to.
      EXPECT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
      root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
    }
    EXPECT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
    EXPECT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
  }
  KavdProject &project() { return *sp.project; }
  RecordingCallback &cb() { return sp.callback; }

  // The order of these members counts: sp is built from root and package, and is destroyed before
  // them.
  SwarmPackage package;
  PythonSeeder seeder;
  LoaderPtr root = make_loopback_loader();
  SwarmProject sp{root, package};
};

// Pack A is requested only through the file A.rq2, so the test covers the path from that request
// to the version file. The status line may come after downloadDone, so both are awaited before the
// events are copied.
TEST(DownloadCompletion, PackFilesUnpackVersionFileAndTheEnd)
{
  KavdTestLog log;
  TempDir scratch;
  Swarm swarm(pack_manifest(scratch.path + "/tools.zip"));
  const std::string requests = swarm.sp.game.path + "/requests";
  ASSERT_TRUE(kav_create_folders(KavPath(requests)));
  ASSERT_TRUE(write_text(requests + "/A.rq2", "1"));
  swarm.project().loadContentPackRequests(requests.c_str());
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] { return heard_line(swarm.cb(), "downloadDone"); }, 30000)) << swarm.seeder.log();
  ASSERT_TRUE(wait_until([&] { return last_status(swarm.cb().events()).rfind("status 6", 0) == 0; }));
  const std::vector<std::string> events = swarm.cb().events();

  EXPECT_EQ(log.linesStartingWith("Pack A complete").size(), 1u) << [&] {
    std::string all;
    for (const std::string &line : log.appCalls())
      all += line + "\n";
    return all;
  }();
  EXPECT_EQ(read_text(requests + "/A.ver"), "7.0.3");
  EXPECT_FALSE(kav_path_exists(KavPath(requests + "/-.ver")));
  EXPECT_EQ(std::count(events.begin(), events.end(), "pack A"), 1);
  for (const ZipEntry &e : kTools)
  {
    EXPECT_EQ(read_text(swarm.sp.gamePath("packA/" + e.name)), e.content) << e.name;
    EXPECT_TRUE(executable_file(swarm.sp.gamePath("packA/" + e.name))) << e.name;
  }
  const ptrdiff_t done = line_index(events, "downloadDone");
  for (const KavpTestFile &f : swarm.package.manifest.files)
  {
    // Comparing inside EXPECT_TRUE keeps up to 40000 bytes of content out of a failure message.
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
    EXPECT_EQ(std::count(events.begin(), events.end(), "version " + f.path), 1) << f.path;
    // A missing version line gives index -1 and would pass here; the count above rules that out.
    EXPECT_LT(line_index(events, "version " + f.path), done) << f.path;
  }
  const KavPath manifest(swarm.sp.gamePath("game.kavp"));
  EXPECT_FALSE(kav_path_exists(kavd_resume_name(manifest)));
  EXPECT_FALSE(kav_path_exists(kavd_update_name(manifest)));
  // The write cache was flushed before the archives were read.
  EXPECT_FALSE(log.linesStartingWith("Cache flushed due to ").empty());

  // Seeding: the record carries the engine's own progress.
  KavdNetStatus status{};
  // Cleared so that the wait below is met only by a net record made from now on.
  swarm.cb().clear();
  ASSERT_TRUE(wait_until([&] {
    const auto e = swarm.cb().events();
    return std::any_of(e.begin(), e.end(), [](const std::string &l) { return l.rfind("net ", 0) == 0; });
  }));
  ASSERT_TRUE(swarm.project().getStats(&status));
  EXPECT_FLOAT_EQ(status.progress, 1.0f);
  EXPECT_EQ(status.toDownload, 0);
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
}

// With no seeder and no web seed nothing can arrive, so the record keeps its starting values: all
// wanted bytes still to come, progress 0, and an eta of -1 because there is no rate to divide by.
TEST(DownloadNetStatus, WithoutPeersCountsAndRatesAreZero)
{
  KavdTestLog log;
  Swarm swarm(swarm_manifest(), false);
  KavdNetStatus status{};
  EXPECT_FALSE(swarm.project().getStats(&status)); // no download runs
  EXPECT_EQ(swarm.project().getPeers(), nullptr);
  // The sum of the file contents only; projectSize also counts the pads.
  int64_t size = 0;
  for (const KavpTestFile &f : swarm.package.manifest.files)
    size += int64_t(f.content.size());
  // Asked as the download begins, before its first once-a-second report
  // (which comes from the thread that says the state): the record of now.
  KavdNetStatus first{};
  // Set in the callback and read by the test's thread. The exchange() below lets only the first
  // downloading state ask, so a later one can't overwrite the record.
  std::atomic<bool> asked{false}, answered{false};
  swarm.cb().whenStatus = [&](int32_t state) {
    if (state != KAV2_STATE_DOWNLOADING || asked.exchange(true))
      return;
    answered = swarm.project().getStats(&first);
  };
  swarm.project().download();
  ASSERT_TRUE(wait_until([&] {
    const auto e = swarm.cb().events();
    return std::any_of(e.begin(), e.end(), [](const std::string &l) { return l.rfind("net ", 0) == 0; });
  }, 20000));
  ASSERT_TRUE(asked);
  EXPECT_TRUE(answered);
  EXPECT_EQ(first.wanted, size);
  EXPECT_EQ(first.toDownload, size);
  EXPECT_EQ(first.projectSize, swarm.package.info->total_size());
  EXPECT_FLOAT_EQ(first.progress, 0.0f);
  EXPECT_EQ(first.eta, -1);
  ASSERT_TRUE(swarm.project().getStats(&status));
  EXPECT_EQ(status.peersConnected, 0);
  EXPECT_EQ(status.p2pPeers, 0);
  EXPECT_EQ(status.seedPeers, 0);
  EXPECT_EQ(status.p2pDownloadRate, 0);
  EXPECT_EQ(status.seedDownloadRate, 0);
  EXPECT_EQ(status.uploadRate, 0);
  EXPECT_EQ(status.eta, -1);
  EXPECT_EQ(status.wanted, size);
  EXPECT_EQ(status.toDownload, size);
  EXPECT_EQ(status.projectSize, swarm.package.info->total_size()); // pads included
  EXPECT_FLOAT_EQ(status.progress, 0.0f);
  IKavrel2DownloaderPeers *peers = swarm.project().getPeers();
  ASSERT_NE(peers, nullptr);
  EXPECT_EQ(peers->getCount(), 0u);
  EXPECT_EQ(peers->getPeer(0), nullptr);
  peers->release();
  swarm.project().stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return heard_line(swarm.cb(), "terminated"); }));
}

TEST(DownloadNetStatus, ConnectedSeederShowsInTheRecordAndThePeerList)
{
  KavdTestLog log;
  Swarm swarm(swarm_manifest());
  // The limit keeps the transfer going long enough to be sampled while progress is still below 1.
  limit_download(*swarm.root, 20000);
  swarm.project().download();
  KavdNetStatus status{};
  // Rates need a second or two of transfer to show.
  ASSERT_TRUE(wait_until([&] {
    return swarm.project().getStats(&status) && status.p2pPeers >= 1 && status.p2pDownloadRate > 0;
  }, 20000)) << swarm.seeder.log();
  EXPECT_GE(status.peersConnected, 1);
  EXPECT_EQ(status.seedPeers, 0);
  const int64_t rate = status.p2pDownloadRate + status.seedDownloadRate;
  // Adding half the rate rounds to the nearest: 50000 bytes at 20000 a second give 60000 / 20000 =
  // 3, while 45000 give 55000 / 20000 = 2. The wait above ensured that the rate isn't zero.
  EXPECT_EQ(status.eta, (status.toDownload + rate / 2) / rate); // to the nearest second
  EXPECT_GT(status.progress, 0.0f);
  EXPECT_LT(status.progress, 1.0f);
  EXPECT_GT(status.downloaded, 0);

  IKavrel2DownloaderPeers *peers = swarm.project().getPeers();
  ASSERT_NE(peers, nullptr);
  ASSERT_GE(peers->getCount(), 1u);
  bool seen = false;
  for (uint32_t i = 0; i < peers->getCount(); ++i)
  {
    const KavdPeerRecord *peer = peers->getPeer(i);
    ASSERT_NE(peer, nullptr);
    // Both fields are fixed arrays; a terminator inside them is what lets the address be read as a
    // C string below.
    EXPECT_NE(std::memchr(peer->address, 0, sizeof(peer->address)), nullptr);
    EXPECT_NE(std::memchr(peer->client, 0, sizeof(peer->client)), nullptr);
    // Matched by address and port, so other entries in the list don't matter.
    if (std::string(peer->address) == "127.0.0.1" && peer->port == uint32_t(swarm.seeder.port))
    {
      seen = true;
      EXPECT_EQ(peer->isSeed, 1);
      EXPECT_EQ(peer->outgoing, 1);
      EXPECT_LE(peer->protocol, 1);
    }
  }
  EXPECT_TRUE(seen);
  // One past the last index is answered with null.
  EXPECT_EQ(peers->getPeer(peers->getCount()), nullptr);
  swarm.project().stopCurrentAction();
  // The snapshot outlives the download.
  ASSERT_TRUE(wait_until([&] { return heard_line(swarm.cb(), "terminated"); }));
  EXPECT_NE(peers->getPeer(0), nullptr);
  peers->release();
}

TEST(DownloadNetStatus, WebSeedConnectionsCountAsSeeds)
{
  KavdTestLog log;
  Swarm swarm(swarm_manifest(), false);
  // The seed URL is base/project/version; the engine adds the torrent's
  // own paths ("game/...") below it.
  TempDir web;
  // With the seed base cdn/, project game and version 1.0.0, the engine asks for
  // cdn/game/1.0.0/game/ and the file's path, which the link below leads to the package's seed
  // folder.
  const std::string served = web.path + "/cdn/game/1.0.0";
  std::filesystem::create_directories(served);
  std::filesystem::create_directory_symlink(swarm.package.seedFolder() + "/game", served + "/game");
  LoopbackNginx nginx;
  // Slow answers, so that the connection is seen while it sends.
  ASSERT_TRUE(nginx.start(web.path, "limit_rate 20000;")) << nginx.errorLog();
  swarm.root->addHttpSeed((nginx.url() + "cdn/").c_str(), 1);
  swarm.project().download();
  KavdNetStatus status{};
  ASSERT_TRUE(wait_until([&] {
    return swarm.project().getStats(&status) && status.seedPeers >= 1 && status.seedDownloadRate > 0;
  }, 20000)) << nginx.errorLog() << [&] {
    std::string all;
    for (const std::string &line : log.appCalls())
      all += line + "\n";
    return all;
  }();
  // Only the web server can send here, so the seed counters rise while the p2p ones stay at zero.
  EXPECT_EQ(status.p2pPeers, 0);
  EXPECT_EQ(status.p2pDownloadRate, 0);
  // The rates of the last record heard, the bytes still to come as of now.
  const size_t heard = swarm.cb().netStatuses().size();
  ASSERT_GE(heard, 1u);
  EXPECT_TRUE(eta_fits_heard_bytes(swarm.cb(), heard - 1, status.toDownload, status.eta));
  IKavrel2DownloaderPeers *peers = swarm.project().getPeers();
  ASSERT_NE(peers, nullptr);
  ASSERT_GE(peers->getCount(), 1u);
  // A web seed is listed with protocol 2, while the peer test above accepts at most 1.
  EXPECT_EQ(peers->getPeer(0)->protocol, 2);
  peers->release();
  // The slowed transfer is allowed to end, to show that the web seed alone delivers the whole
  // content.
  ASSERT_TRUE(wait_until([&] { return heard_line(swarm.cb(), "downloadDone"); }, 30000));
  for (const KavpTestFile &f : swarm.package.manifest.files)
    EXPECT_TRUE(read_text(swarm.sp.gamePath(f.path)) == f.content) << f.path;
}
} // namespace
