#pragma once
// A package, its seeder and a project of the root, and the torrent of the
// project added as the download adds it: storage state registered by
// info-hash, then add_torrent; its events drained the way the download
// handles them (verified pieces into the storage state).
#include "../../project/tests/projectFixture.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <kav/kavdLoader.h>
#include <kav/kavdProject.h>
#include <kav/kavdRateMeter.h>
#include <kav/kavdStorage.h>

#include <testing/loopbackSwarm.h>
#include <testing/testDir.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

// The test's root: released at the end of the test.
struct LoaderDeleter
{
  void operator()(KavdLoader *root) const { root->release(); }
};
using LoaderPtr = std::unique_ptr<KavdLoader, LoaderDeleter>;

inline LoaderPtr make_loopback_loader()
{
  LoaderPtr root(static_cast<KavdLoader *>(createKavdLoader()));
  root->setNetworkScope(KavdNetworkScope{false, "127.0.0.1"});
  // No store of other game folders under the real home folder.
  root->setStoreHome(KavPath());
  const int port = loopback_free_port();
  root->setListenPorts(uint16_t(port), uint16_t(port + 5));
  // Every peer of the swarm (seeders, nginx, other roots) shares 127.0.0.1.
  root->setMultipleConnectionsPerIp(true);
  return root;
}

inline std::string pattern_bytes(size_t size, unsigned seed)
{
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = char((i * 131 + seed * 17 + (i >> 9)) & 0xff);
  return out;
}

// Files that end on, before and after piece boundaries (pads between).
inline KavpTestManifest swarm_manifest()
{
  KavpTestManifest m;
  m.pieceLength = 16384;
  m.files = {
    {"data/a.bin", pattern_bytes(40000, 1), 1700000100},
    {"b.txt", pattern_bytes(16384, 2), 1700000200},
    {"c/d/e.bin", pattern_bytes(70001, 3), 1700000300},
  };
  return m;
}

struct SwarmPackage
{
  explicit SwarmPackage(const KavpTestManifest &m) : manifest(m)
  {
    bytes = m.bytes();
    kavpFile = files.file("game.kavp");
    write_file(kavpFile, bytes);
    for (const KavpTestFile &f : m.files)
    {
      std::string path = files.path + "/seed/" + m.name + "/" + f.path;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      write_file(path, f.content);
    }
    lt::error_code ec;
    info = std::make_shared<lt::torrent_info>(bytes.data(), int(bytes.size()), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  std::string seedFolder() const { return files.path + "/seed"; }
  lt::sha1_hash infoHash() const { return info->info_hashes().v1; }

  KavpTestManifest manifest;
  TempDir files;
  std::string bytes;
  std::string kavpFile;
  std::shared_ptr<lt::torrent_info> info;
};

// A project of the root over a game folder and its contents cache.
struct SwarmProject
{
  // The root is released with this object: its projects hold our callback.
  SwarmProject(LoaderPtr &rootPtr, const SwarmPackage &package) : package(package), rootPtr(rootPtr)
  {
    KavdLoader &root = *rootPtr;
    gameFolder = game.path + "/Game";
    project = static_cast<KavdProject *>(root.createProject("game", gameFolder.c_str(), &callback));
    project->setKavpCacheFolder((game.path + "/cache").c_str());
    std::lock_guard<KavMutex> guard(project->lock);
    EXPECT_TRUE(kavd_parse_kavp(KavpTestManifest::toVector(package.bytes), project->manifest, 0));
  }

  // Registers the storage state and adds the torrent (not paused).
  lt::torrent_handle add(KavdLoader &root, const std::vector<std::string> &trackers)
  {
    lt::session *session = root.createSession();
    queue = root.registry().add(package.infoHash(), project->storage, std::string());
    lt::add_torrent_params params;
    params.ti = package.info;
    params.save_path = gameFolder;
    params.trackers = trackers;
    params.flags = {};
    handle = session->add_torrent(params);
    return handle;
  }

  // Handles events until every file is complete, a file error comes or
  // `ms` pass. True when every file completed.
  bool drain(int ms = 20000)
  {
    const size_t count = package.manifest.files.size();
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms))
    {
      KavdEvent e;
      if (!queue->pop(e, 50))
        continue;
      events.push_back(e.type);
      if (e.type == lt::piece_finished_alert::alert_type)
        project->storage->pieceFinished(e.piece);
      else if (e.type == lt::hash_failed_alert::alert_type)
        project->storage->pieceFailed(e.piece);
      else if (e.type == KAVD_FILE_COMPLETE_EVENT)
        ++completions[e.file];
      else if (e.type == lt::file_error_alert::alert_type)
      {
        fileError = e;
        return false;
      }
      size_t done = 0;
      for (size_t i = 0; i < count; ++i)
        done += project->storage->isFileComplete(int32_t(i)) ? 1 : 0;
      if (done == count)
      {
        // Completion events are queued as the files move: take those still
        // on their way.
        while (queue->pop(e, 300))
          if (e.type == KAVD_FILE_COMPLETE_EVENT)
            ++completions[e.file];
        return true;
      }
    }
    return false;
  }

  ~SwarmProject() { rootPtr.reset(); }

  std::string gamePath(const std::string &path) const { return gameFolder + "/" + path; }
  std::string cachePath(const std::string &path) const { return game.path + "/cache/" + path; }

  const SwarmPackage &package;
  LoaderPtr &rootPtr;
  TempDir game;
  std::string gameFolder;
  RecordingCallback callback{false};
  KavdProject *project = nullptr;
  std::shared_ptr<KavdEventQueue> queue;
  lt::torrent_handle handle;
  std::vector<int> events;
  std::map<int32_t, int> completions;
  KavdEvent fileError;
};

// Keeps every peer, the loopback seeder too (a local peer), under the
// session's download limit.
inline lt::session *limit_download(KavdLoader &root, int bytesPerSecond)
{
  lt::session *session = root.createSession();
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit, bytesPerSecond);
  session->apply_settings(pack);
  lt::ip_filter classes;
  classes.add_rule(lt::make_address_v4("0.0.0.0"), lt::make_address_v4("255.255.255.255"),
    1u << static_cast<uint32_t>(lt::session::global_peer_class_id));
  session->set_peer_class_filter(classes);
  return session;
}

// Whether `eta` (seconds) is what `toDownload` bytes take at the rate of
// the bytes the records heard up to the one at `at` tell over some span the
// meter may have measured: from the shown span to the longer one of the
// time left (its start the last record at or before that long ago, else
// the first), to the nearest second. A time left from one source's bytes
// alone, or from a rate off by a factor, falls outside.
inline ::testing::AssertionResult eta_fits_heard_bytes(RecordingCallback &cb, size_t at, int64_t toDownload,
  int64_t eta)
{
  const std::vector<KavdNetStatus> records = cb.netStatuses();
  const std::vector<int64_t> ms = cb.netStatusTimes();
  if (at >= records.size() || at >= ms.size())
    return ::testing::AssertionFailure() << "no record " << at;
  // A record is heard a moment after the meter's sample, and moments vary.
  constexpr int64_t kHeardLateMs = 200;
  double fastest = 0, slowest = 0;
  std::string spans;
  for (size_t k = 0; k < at; ++k)
  {
    const int64_t span = ms[at] - ms[k];
    // Shorter than the shown span (but the first, the meter's base), or
    // older than the long one's start.
    if ((k > 0 && span < int64_t(KavdRateMeter::WINDOW_MS) - kHeardLateMs) ||
        (k + 1 < at && ms[at] - ms[k + 1] >= int64_t(KavdRateMeter::LONG_WINDOW_MS) + kHeardLateMs))
      continue;
    const double rate = double(records[at].downloaded - records[k].downloaded) * 1000.0 / double(std::max<int64_t>(1, span));
    spans += " " + std::to_string(span) + " ms: " + std::to_string(int64_t(rate)) + " B/s;";
    if (rate <= 0)
      continue;
    fastest = std::max(fastest, rate);
    slowest = slowest == 0 ? rate : std::min(slowest, rate);
  }
  if (fastest <= 0)
    return ::testing::AssertionFailure() << "no bytes heard before record " << at << ":" << spans;
  const double shortest = double(toDownload) / fastest - 1, longestEta = double(toDownload) / slowest + 1;
  if (double(eta) >= shortest && double(eta) <= longestEta)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "time left " << eta << " s for " << toDownload << " bytes, outside "
                                       << shortest << "–" << longestEta << " s of the spans" << spans;
}

// Bytes the file system holds for the files of `m`, each capped at its
// size, in the contents cache or the game folder. A file moves from the
// cache to the game folder: read in that order, a file that moves between
// the reads still counts once.
inline int64_t bytes_on_disk(const KavpTestManifest &m, const std::string &cacheFolder, const std::string &gameFolder)
{
  const auto allocated = [](const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_blocks) * 512 : int64_t(0);
  };
  int64_t n = 0;
  for (const KavpTestFile &f : m.files)
  {
    const int64_t size = int64_t(f.content.size());
    const int64_t cached = std::min(size, allocated(cacheFolder + "/" + f.path));
    const int64_t placed = std::min(size, allocated(gameFolder + "/" + f.path));
    n += std::max(cached, placed);
  }
  return n;
}

// How evenly bytes on disk came under a download limit, from samples (ms,
// bytes) up to `endMs`: the most beyond the limit's share of the time over
// any stretch (in bytes, with the stretch), and the longest stretch from the
// first byte with no new byte while the package (`total`) was not all there.
struct DiskSteadiness
{
  double burst = 0;
  int64_t burstFromMs = 0, burstToMs = 0;
  int64_t longestGapMs = 0, gapFromMs = 0;
};
inline DiskSteadiness disk_steadiness(const std::vector<std::pair<int64_t, int64_t>> &samples, int64_t limit,
  int64_t total, int64_t endMs)
{
  DiskSteadiness out;
  size_t first = 0;
  while (first < samples.size() && samples[first].second == 0)
    ++first;
  if (first == samples.size())
    return out;
  // The sample so far with the least bytes beyond the limit's share of its time.
  size_t lowest = 0;
  int64_t lastChange = samples[first].first;
  const auto beyond = [&](size_t i) {
    return double(samples[i].second) - double(limit) * double(samples[i].first) / 1000.0;
  };
  for (size_t i = 1; i < samples.size() && samples[i].first <= endMs; ++i)
  {
    if (samples[i].second != samples[i - 1].second)
      lastChange = samples[i].first;
    else if (i > first && samples[i].second < total && samples[i].first - lastChange > out.longestGapMs)
    {
      out.longestGapMs = samples[i].first - lastChange;
      out.gapFromMs = lastChange;
    }
    if (beyond(i) - beyond(lowest) > out.burst)
    {
      out.burst = beyond(i) - beyond(lowest);
      out.burstFromMs = samples[lowest].first;
      out.burstToMs = samples[i].first;
    }
    if (beyond(i) < beyond(lowest))
      lowest = i;
  }
  return out;
}
