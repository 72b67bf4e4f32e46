// Web seeds on 127.0.0.1 (nginx) with the real engine: a download from web
// seeds alone, one of them answering 404, through the download action and
// its one-second step; and the torrent view telling a throttled web seed's
// connection and rate apart from a seeder's.
#include "../../root/tests/swarmFixture.h"
#include "../../testkit/kavdTestTorrent.h"

#include <kav/kavFiles.h>
#include <kav/kavdDownload.h>
#include <kav/kavdLoader.h>
#include <kav/kavdTorrentView.h>

#include <testing/loopbackNginx.h>

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

namespace
{
// The web root: <www>/good/<project>/<version> holds the package's files
// under the torrent's name, as the engine asks a multi-file web seed for
// them; nothing lies under <www>/missing.
struct WebRoot
{
  explicit WebRoot(const SwarmPackage &package)
  {
    const std::string at = www.path + "/good/" + package.manifest.project;
    std::filesystem::create_directories(at);
    std::filesystem::create_directory_symlink(package.seedFolder(), at + "/" + package.manifest.version);
    std::filesystem::create_directories(www.path + "/missing");
  }
  TempDir www;
};

// A download through the download action from nginx serving the package
// as the root's web seed: `serve`, then what the test sets on the root,
// then `download`.
struct WebSeedDownload
{
  explicit WebSeedDownload(const KavpTestManifest &m) : package(m), web(package) {}

  void serve(const std::string &directives)
  {
    ASSERT_TRUE(nginx.start(web.www.path, directives)) << nginx.errorLog();
  }
  void download(uint32_t limit = 0)
  {
    root->setDownloadLimit(limit);
    root->addHttpSeed(nginx.url("/good/").c_str(), 1);
    sp = std::make_unique<SwarmProject>(root, package);
    ASSERT_TRUE(kav_create_folders(KavPath(sp->gameFolder)));
    ASSERT_TRUE(write_text(sp->gamePath("game.kavp"), package.bytes));
    sp->project->download();
  }
  int64_t onDisk() const { return bytes_on_disk(package.manifest, sp->game.path + "/cache", sp->gameFolder); }
  // Stops the download and waits until the torrent is gone.
  void stop(const KavdTestLog &log)
  {
    sp->project->stopCurrentAction();
    ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
  }

  SwarmPackage package;
  WebRoot web;
  LoopbackNginx nginx;
  LoaderPtr root = make_loopback_loader();
  std::unique_ptr<SwarmProject> sp;
};

TEST(WebSeeds, DownloadCompletesFromTheAnsweringSeed)
{
  KavdTestLog log;
  WebSeedDownload d{swarm_manifest()};
  // Slow enough for a few one-second steps while downloading, also when the
  // engine opens more than one request to the seed at a time.
  ASSERT_NO_FATAL_FAILURE(d.serve("limit_rate 12k;"));
  const LoopbackNginx &nginx = d.nginx;
  d.root->addHttpSeed(nginx.url("/missing/").c_str(), 1);
  d.root->setHttpSeedCheckPeriod(2);
  ASSERT_NO_FATAL_FAILURE(d.download());
  ASSERT_TRUE(wait_until([&] { return heard(d.sp->callback, "downloadDone"); }, 30000))
    << all_lines(log) << nginx.errorLog();
  for (const KavpTestFile &f : d.package.manifest.files)
    EXPECT_TRUE(read_text(d.sp->gamePath(f.path)) == f.content) << f.path;
  const std::string good = nginx.url("/good/game/1.0.0"), missing = nginx.url("/missing/game/1.0.0");
  EXPECT_EQ(log.linesStartingWith("HTTP seed " + good + " added").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("HTTP seed " + missing + " added").size(), 1u);
  // The engine asked the other seed too, and was refused.
  EXPECT_NE(nginx.accessLog().find("/missing/game/1.0.0/game/"), std::string::npos);
  EXPECT_NE(nginx.accessLog().find("\" 404 "), std::string::npos);
  // The balancer's early check ran from the download's step, on HTTP
  // traffic only.
  const std::vector<std::string> check = log.linesStartingWith("After 2 sec downloading max p2p: 0B/s; http: ");
  ASSERT_EQ(check.size(), 1u) << all_lines(log);
  EXPECT_EQ(check[0].find("http: 0B/s"), std::string::npos);
  EXPECT_NE(check[0].find("that is more than minimal 0B/s"), std::string::npos);
  d.stop(log);
}

KavpTestManifest big_manifest()
{
  KavpTestManifest m = swarm_manifest();
  m.files.push_back({"big/f.bin", pattern_bytes(4000000, 7), 1700000400});
  return m;
}

TEST(WebSeeds, ViewSeparatesSeederAndThrottledWebSeed)
{
  KavdTestLog log;
  SwarmPackage package{big_manifest()};
  WebRoot web(package);
  LoopbackNginx nginx;
  ASSERT_TRUE(nginx.start(web.www.path, "limit_rate 200k;")) << nginx.errorLog();
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  LoaderPtr root = make_loopback_loader();
  lt::session *session = limit_download(*root, 300000);
  SwarmProject sp{root, package};
  ASSERT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
  lt::torrent_handle handle = sp.add(*root, {});
  const std::string seedUrl = nginx.url("/good/game/1.0.0");
  handle.add_url_seed(seedUrl);
  handle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), uint16_t(seeder.port)));

  KavdSeedAddresses addresses;
  bool both = false;
  std::string seen;
  for (int i = 0; i < 60 && !both; ++i)
  {
    for (KavdEvent &e : sp.queue->takeAll())
      if (e.type == lt::piece_finished_alert::alert_type)
        sp.project->storage->pieceFinished(e.piece);
    KavdLtTorrentView view(handle, handle.status({}), addresses);
    uint64_t p2p = 0, http = 0;
    for (const KavdConnection &c : view.connections())
    {
      if (!c.webSeed)
        p2p += c.rate;
      else if (c.url == seedUrl)
        http += c.rate;
      seen += (c.webSeed ? "web " + c.url : std::string("peer")) + " " + std::to_string(c.rate) + "\n";
    }
    both = view.downloading() && p2p > 0 && http > 0;
    kav_sleep_ms(250);
  }
  EXPECT_TRUE(both) << seen << nginx.errorLog();
  // The registry entry goes once the engine removed the torrent and our
  // disk I/O let its storage go, as the download action does.
  session->remove_torrent(handle);
  bool removed = false, storageStopped = false;
  EXPECT_TRUE(wait_until([&] {
    for (KavdEvent &e : sp.queue->takeAll())
    {
      removed |= e.type == lt::torrent_removed_alert::alert_type;
      storageStopped |= e.type == KAVD_STORAGE_STOPPED_EVENT;
    }
    return removed && storageStopped;
  }));
  root->registry().remove(package.infoHash());
}

// The same facts through the download action's own once-a-second record:
// the seeder counted as a p2p peer, the throttled web seed as a seed peer,
// both with a rate in one record.
TEST(WebSeeds, NetStatusShowsSeederAndThrottledWebSeed)
{
  KavdTestLog log;
  SwarmPackage package{big_manifest()};
  WebRoot web(package);
  LoopbackNginx nginx;
  ASSERT_TRUE(nginx.start(web.www.path, "limit_rate 200k;")) << nginx.errorLog();
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  LoaderPtr root = make_loopback_loader();
  limit_download(*root, 300000);
  root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
  root->addHttpSeed(nginx.url("/good/").c_str(), 1);
  SwarmProject sp{root, package};
  ASSERT_TRUE(kav_create_folders(KavPath(sp.gameFolder)));
  ASSERT_TRUE(write_text(sp.gamePath("game.kavp"), package.bytes));
  sp.project->download();
  const auto both = [](const KavdNetStatus &s) {
    return s.p2pPeers >= 1 && s.p2pDownloadRate > 0 && s.seedPeers >= 1 && s.seedDownloadRate > 0;
  };
  KavdNetStatus found{};
  size_t foundAt = 0;
  std::string seen;
  ASSERT_TRUE(wait_until([&] {
    seen.clear();
    const std::vector<KavdNetStatus> heard = sp.callback.netStatuses();
    for (size_t i = 0; i < heard.size(); ++i)
    {
      const KavdNetStatus &s = heard[i];
      seen += "p2p " + std::to_string(s.p2pPeers) + "/" + std::to_string(s.p2pDownloadRate) + " seed " +
              std::to_string(s.seedPeers) + "/" + std::to_string(s.seedDownloadRate) + "\n";
      if (both(s))
      {
        found = s;
        foundAt = i;
        return true;
      }
    }
    return false;
  }, 30000)) << seen << all_lines(log) << nginx.errorLog();
  // The time left is the rest at the rate of both sources' bytes over the
  // last seconds.
  EXPECT_TRUE(eta_fits_heard_bytes(sp.callback, foundAt, found.toDownload, found.eta)) << seen;
  EXPECT_GE(found.peersConnected, 1);
  // The web seed is the nginx connection of the peer list.
  IKavrel2DownloaderPeers *peers = sp.project->getPeers();
  ASSERT_NE(peers, nullptr);
  bool webSeed = false;
  for (uint32_t i = 0; i < peers->getCount(); ++i)
    webSeed = webSeed || (peers->getPeer(i)->protocol == 2 && peers->getPeer(i)->port == uint32_t(nginx.port));
  peers->release();
  EXPECT_TRUE(webSeed);
  sp.project->stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("Torrent removed").empty(); }));
}

// Body sizes of the requests nginx answered with game bytes (200 or 206),
// from its access log ("GET ..." status bytes ...).
std::vector<int64_t> served_bodies(const std::string &accessLog)
{
  std::vector<int64_t> out;
  std::istringstream lines(accessLog);
  for (std::string line; std::getline(lines, line);)
  {
    const size_t request = line.find('"'), end = line.find('"', request + 1);
    if (request == std::string::npos || end == std::string::npos)
      continue;
    std::istringstream rest(line.substr(end + 1));
    int status = 0;
    int64_t bytes = 0;
    if (rest >> status >> bytes && (status == 200 || status == 206))
      out.push_back(bytes);
  }
  return out;
}

// Under a download limit a web seed is asked for half a second of the limit
// at a time (the engine alone asks for 1 MiB or more, whatever its setting
// says, and a connection's share of the limit comes once all it asked for is
// covered), so its bytes reach the disk steadily; without a limit its
// requests stay large.
TEST(WebSeeds, RequestsFollowTheDownloadLimit)
{
  struct Case
  {
    uint32_t limit;
    size_t size;
    int64_t largestBody, smallestLargest;
  };
  const Case cases[] = {
    // A second of the limit at most (a request is half a second of it, and
    // the engine merges adjacent blocks queued meanwhile).
    {300000, 1500000, 300000, 0},
    {700000, 3000000, 700000, 0},
    // No limit: one request may take the whole file.
    {0, 3000000, 3000000, 2000000},
  };
  for (const Case &c : cases)
  {
    const std::string desc = "limit " + std::to_string(c.limit);
    KavdTestLog log;
    KavpTestManifest m = swarm_manifest();
    m.files.push_back({"big/f.bin", pattern_bytes(c.size, 7), 1700000400});
    WebSeedDownload d{m};
    ASSERT_NO_FATAL_FAILURE(d.serve(""));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<int64_t, int64_t>> disk;
    ASSERT_NO_FATAL_FAILURE(d.download(c.limit));
    ASSERT_TRUE(wait_until([&] {
      const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (disk.empty() || ms - disk.back().first >= 50)
        disk.emplace_back(ms, d.onDisk());
      return heard(d.sp->callback, "downloadDone");
    }, 60000)) << desc << all_lines(log) << d.nginx.errorLog();
    for (const KavpTestFile &f : d.package.manifest.files)
      EXPECT_TRUE(read_text(d.sp->gamePath(f.path)) == f.content) << desc << f.path;
    const std::string served = d.nginx.accessLog();
    const std::vector<int64_t> bodies = served_bodies(served);
    ASSERT_FALSE(bodies.empty()) << desc << served;
    const int64_t largest = *std::max_element(bodies.begin(), bodies.end());
    EXPECT_LE(largest, c.largestBody) << desc << served;
    EXPECT_GE(largest, c.smallestLargest) << desc << served;
    if (c.limit)
    {
      // Steady: never a lump of more than a second of the limit beyond its
      // share, nor a second without a byte.
      const int64_t total = int64_t(c.size) + 40000 + 16384 + 70001;
      const DiskSteadiness even = disk_steadiness(disk, c.limit, total, disk.back().first);
      EXPECT_LE(even.burst, double(c.limit)) << desc << ": " << even.burst << " bytes beyond the limit from "
                                             << even.burstFromMs << " to " << even.burstToMs << " ms";
      EXPECT_LE(even.longestGapMs, 1000) << desc << ": no byte for " << even.longestGapMs << " ms from "
                                         << even.gapFromMs << " ms";
    }
    ASSERT_NO_FATAL_FAILURE(d.stop(log)) << desc;
  }
}

// Over a slow link a block takes seconds to arrive, and the engine counts
// the part of it a connection holds as done: the progress a download
// reports never counts what is not on disk, so it stays 0 until the first
// block is written and never runs ahead of the bytes on disk.
TEST(WebSeeds, ProgressCountsOnlyBytesOnDisk)
{
  KavdTestLog log;
  WebSeedDownload d{swarm_manifest()};
  // A 16 KiB block in about three seconds.
  ASSERT_NO_FATAL_FAILURE(d.serve("limit_rate 6k;"));
  int64_t total = 0;
  for (const KavpTestFile &f : d.package.manifest.files)
    total += int64_t(f.content.size());
  ASSERT_NO_FATAL_FAILURE(d.download());
  // Each progress report against the bytes on disk read after it was heard.
  size_t seen = 0, reports = 0;
  std::string heardText;
  bool firstBlockSeen = false, downloading = false;
  const std::string downloadingState = "status " + std::to_string(KAV2_STATE_DOWNLOADING) + " ";
  wait_until([&] {
    const std::vector<std::string> events = d.sp->callback.events();
    const int64_t disk = d.onDisk();
    for (; seen < events.size(); ++seen)
    {
      if (events[seen].rfind("status ", 0) == 0)
        downloading = events[seen].rfind(downloadingState, 0) == 0;
      if (events[seen].rfind("progress ", 0) != 0 || !downloading)
        continue;
      const double percent = std::stod(events[seen].substr(9));
      heardText += events[seen] + " at " + std::to_string(disk) + " bytes; ";
      ++reports;
      EXPECT_LE(percent, double(disk) * 100.0 / double(total) + 0.05) << heardText;
    }
    firstBlockSeen = firstBlockSeen || disk > 0;
    return firstBlockSeen && reports >= 5;
  }, 30000);
  EXPECT_GE(reports, 5u) << heardText << all_lines(log);
  EXPECT_TRUE(firstBlockSeen) << heardText;
  d.stop(log);
}

// A torrent that stays finished while the project still says downloading
// is counted as an "error" {error: finish} once the status step has seen it
// for a few seconds.
TEST(WebSeeds, FinishedTorrentStillDownloadingCountsFinish)
{
  KavdTestLog log;
  KavdRecordingStats stats;
  WebSeedDownload d{swarm_manifest()};
  ASSERT_NO_FATAL_FAILURE(d.serve(""));
  d.root->setStatsSink(&stats);
  ASSERT_NO_FATAL_FAILURE(d.download());
  KavdProject *project = d.sp->project;
  ASSERT_TRUE(wait_until([&] { return project->getState() == KAV2_STATE_SEEDING; }, 30000))
    << all_lines(log) << d.nginx.errorLog();
  const auto finishCounted = [](const std::vector<std::string> &calls) {
    return std::count(calls.begin(), calls.end(), "counter error error=finish 1");
  };
  // A normal finish counts nothing.
  EXPECT_EQ(finishCounted(stats.take()), 0);
  project->setState(KAV2_STATE_DOWNLOADING, false);
  ASSERT_TRUE(wait_until([&] {
    return !log.linesStartingWith("Torrent is finished but we still treat it as downloading").empty();
  }, 10000)) << all_lines(log);
  EXPECT_EQ(finishCounted(stats.take()), 1);
  d.stop(log);
  d.root->setStatsSink(nullptr);
}

TEST(WebSeeds, AddressesMatchConnectionsByHostAndPort)
{
  KavdSeedAddresses addresses;
  const std::set<std::string> urls = {"http://127.0.0.1:8081/a/g/1", "http://127.0.0.1:8081/b/g/1",
                                       "http://127.0.0.1/c/g/1", "https://[::1]/d/g/1"};
  const auto at = [](const char *address, uint16_t port) {
    return lt::tcp::endpoint(lt::make_address(address), port);
  };
  // Two connections to one host and port take its two URLs in turn; a
  // third shares the first.
  EXPECT_EQ(addresses.match({at("127.0.0.1", 8081), at("127.0.0.1", 80), at("127.0.0.1", 8081),
                              at("127.0.0.1", 8081), at("::1", 443), at("127.0.0.2", 80)},
              urls),
    (std::vector<std::string>{"http://127.0.0.1:8081/a/g/1", "http://127.0.0.1/c/g/1", "http://127.0.0.1:8081/b/g/1",
      "http://127.0.0.1:8081/a/g/1", "https://[::1]/d/g/1", ""}));
  std::string host;
  uint16_t port = 0;
  EXPECT_TRUE(kavd_seed_host_port("https://[::1]:8443/x", host, port));
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, 8443);
  EXPECT_FALSE(kavd_seed_host_port("http://h:99999/x", host, port));
  EXPECT_FALSE(kavd_seed_host_port("http:///x", host, port));
}
} // namespace
