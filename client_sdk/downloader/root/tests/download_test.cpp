// A torrent added as the download adds it, fetched from a python3-libtorrent
// seeder on 127.0.0.1 into the cache through our disk I/O, each file moved
// into the game folder once; what a failing disk or folder gives; and the
// receive buffer of a connection's socket.
#include "swarmFixture.h"

#include <kav/kavdDiskIo.h>

#include <libtorrent/hex.hpp>

#include <testing/waitUntil.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
enum class Reach
{
  Tracker,
  ForcedPeer,
};

struct SwarmCase
{
  const char *name;
  Reach reach;
};

void expect_whole_files(const SwarmPackage &package, const SwarmProject &sp)
{
  for (size_t i = 0; i < package.manifest.files.size(); ++i)
  {
    const KavpTestFile &f = package.manifest.files[i];
    EXPECT_EQ(read_file(sp.gamePath(f.path)), f.content) << f.path;
    EXPECT_FALSE(path_exists(sp.cachePath(f.path))) << f.path;
    EXPECT_TRUE(sp.project->storage->isFileComplete(int32_t(i)));
  }
  // One event per file, with its torrent file index (pads in between).
  std::map<int32_t, int> once;
  for (int32_t m = 0; m < int32_t(package.manifest.files.size()); ++m)
    once[sp.project->storage->torrentFileIndex(m)] = 1;
  EXPECT_EQ(sp.completions, once);
}
} // namespace

class SwarmDownload : public ::testing::TestWithParam<SwarmCase>
{
};

TEST_P(SwarmDownload, PiecesLandInTheCacheAndFilesMoveOnce)
{
  SwarmPackage package(swarm_manifest());
  LoopbackTracker tracker;
  ASSERT_TRUE(tracker.start({lt::aux::to_hex(package.infoHash())}));
  PythonSeeder seeder;
  const bool viaTracker = GetParam().reach == Reach::Tracker;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), viaTracker ? tracker.announceUrl() : ""))
    << seeder.log();

  LoaderPtr root = make_loopback_loader();
  SwarmProject sp(root, package);
  lt::torrent_handle h = sp.add(*root, viaTracker ? std::vector<std::string>{tracker.announceUrl()}
                                                  : std::vector<std::string>{});
  if (!viaTracker)
  {
    root->forceAddPeer("127.0.0.1", uint16_t(seeder.port));
    for (const lt::tcp::endpoint &peer : root->forcedPeers())
      h.connect_peer(peer);
  }
  ASSERT_TRUE(sp.drain()) << "events: " << sp.events.size() << " error: " << sp.fileError.error.message();
  expect_whole_files(package, sp);
  // Reads come back from the game folder (the seeder side of a torrent).
  std::vector<char> piece(16384);
  lt::span<char> buf(piece.data(), int(piece.size()));
  lt::storage_error ec;
  EXPECT_EQ(sp.project->storage->readv(lt::span<const lt::span<char>>(&buf, 1), 1, 0, ec), 16384);
  EXPECT_EQ(std::string(piece.data(), 16384), package.manifest.files[0].content.substr(16384, 16384));
}

INSTANTIATE_TEST_SUITE_P(Loopback, SwarmDownload,
  ::testing::Values(SwarmCase{"tracker", Reach::Tracker}, SwarmCase{"forcedPeer", Reach::ForcedPeer}),
  [](const ::testing::TestParamInfo<SwarmCase> &info) { return std::string(info.param.name); });

namespace
{
// Every write fails as on a full disk.
ssize_t full_disk_pwrite(int, const void *, size_t, off_t)
{
  errno = ENOSPC;
  return -1;
}
} // namespace

TEST(SwarmErrors, FullDiskAndUnwritableFolderAreReportedAsFileErrors)
{
  struct Case
  {
    const char *name;
    bool fullDisk;
    int error;
  };
  for (const Case &c : {Case{"full disk", true, ENOSPC}, Case{"cache under a file", false, ENOTDIR}})
  {
    SCOPED_TRACE(c.name);
    SwarmPackage package(swarm_manifest());
    PythonSeeder seeder;
    ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
    KavdTestLog log;
    LoaderPtr root = make_loopback_loader();
    SwarmProject sp(root, package);
    KavdFileOps failing = kavd_system_file_ops();
    failing.pwrite = full_disk_pwrite;
    if (c.fullDisk)
      kavd_set_file_ops(&failing);
    else
    {
      // A plain file where the cache folder should be: nothing can be made
      // under it.
      write_file(sp.game.path + "/blocker", "x");
      sp.project->setKavpCacheFolder((sp.game.path + "/blocker/cache").c_str());
    }
    lt::torrent_handle h = sp.add(*root, {});
    h.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), uint16_t(seeder.port)));
    EXPECT_FALSE(sp.drain());
    kavd_set_file_ops(nullptr);
    EXPECT_EQ(sp.fileError.error, lt::error_code(c.error, lt::system_category())) << sp.fileError.error.message();
    EXPECT_EQ(sp.fileError.infoHash, package.infoHash());
    for (size_t i = 0; i < package.manifest.files.size(); ++i)
      EXPECT_FALSE(path_exists(sp.gamePath(package.manifest.files[i].path)));
    EXPECT_FALSE(log.linesStartingWith("Couldn't ").empty());
  }
}

TEST(SwarmErrors, UnregisteredTorrentFailsWithoutWriting)
{
  SwarmPackage package(swarm_manifest());
  KavdTestLog log;
  LoaderPtr root = make_loopback_loader();
  lt::session *session = root->createSession();
  lt::add_torrent_params params;
  params.ti = package.info;
  params.save_path = package.files.path + "/nowhere";
  params.flags = {};
  lt::torrent_handle h = session->add_torrent(params);
  const std::string hex = lt::aux::to_hex(package.infoHash());
  ASSERT_TRUE(wait_until([&] { return !log.linesStartingWith("LT: ").empty() && h.status().errc; }));
  EXPECT_EQ(log.linesStartingWith("No storage registered for torrent " + hex).size(), 1u);
  EXPECT_EQ(h.status().errc, lt::error_code(EBADF, lt::system_category()));
  EXPECT_FALSE(path_exists(package.files.path + "/nowhere"));
}

namespace
{
// SO_RCVBUF of each of this process's sockets whose far end is 127.0.0.1:port.
std::vector<int> receive_buffers_towards(int port)
{
  std::vector<int> sizes;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
  {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
      continue;
    int size = 0;
    socklen_t sizeLength = sizeof(size);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) == 0)
      sizes.push_back(size);
  }
  return sizes;
}

int64_t system_receive_buffer_cap()
{
  std::ifstream in("/proc/sys/net/core/rmem_max");
  int64_t cap = -1;
  return in >> cap ? cap : -1;
}
} // namespace

// A connection's socket keeps a fixed receive buffer where the system
// grants one of that size (one read of the engine takes at most what it
// holds, however far a peer runs ahead of our threads), else the system's
// own tuning, never a buffer clamped to the system's small cap.
TEST(SwarmSockets, PeerConnectionsReceiveIntoAFixedBuffer)
{
  SwarmPackage package(swarm_manifest());
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  LoaderPtr root = make_loopback_loader();
  // Slow enough that the connection is still there when it is looked at.
  root->setDownloadLimit(8 * 1024);
  // A socket of its own per connection (uTP connections share one).
  root->setUtp(false);
  SwarmProject sp(root, package);
  lt::torrent_handle h = sp.add(*root, {});
  h.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), uint16_t(seeder.port)));
  std::vector<int> sizes;
  ASSERT_TRUE(wait_until([&] { return !(sizes = receive_buffers_towards(seeder.port)).empty(); }));
  const int64_t cap = system_receive_buffer_cap();
  ASSERT_GT(cap, 0);
  for (int size : sizes)
    if (cap >= KAVD_PEER_SOCKET_RECV_BUFFER)
      // Linux keeps twice what a program asks, for its own bookkeeping.
      EXPECT_EQ(size, 2 * KAVD_PEER_SOCKET_RECV_BUFFER);
    else
      EXPECT_NE(size, 2 * cap);
}
