#pragma once
// The download statistics of one torrent: per-second speed windows (the
// whole torrent and each web-seed host) and, every 60 downloading seconds,
// averaged speeds sent to the application's metrics sink; while seeding,
// the root's seeder trackers and the seeding counter.
//
// KavdDownloadStats knows nothing of the engine; KavdDownloadStatsLt feeds
// it from the torrent view once a second. The sink is read through a
// pointer to the root's sink field at every call, so a sink set or replaced
// later is used at once; without one nothing is sent, the windows still
// fill.
#include <kav/kavDownloaderStats.h>
#include <kav/kavdSpeedWindow.h>
#include <kav/kavdTorrentView.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

using KavdStatsSinkRef = const std::atomic<IKavrel2DownloaderStats *> *;

class KavdDownloadStats
{
public:
  static constexpr int32_t WINDOW = 60;
  // Average totals at most this are a stuck download.
  static constexpr uint64_t STUCK_RATE = 1023;

  explicit KavdDownloadStats(KavdStatsSinkRef sinkRef);
  virtual ~KavdDownloadStats() = default;

  // Counter 1, with the one tag {tagKey, tagValue} unless tagKey is null.
  void counter(const char *name, const char *tagKey = nullptr, const char *tagValue = nullptr);
  void gaugeIncrement(const char *name, int32_t value);
  // Prunes silent host windows; every 60th downloading tick sends the
  // averaged speeds.
  void report();

  // A host as it goes into metric names: '.' and '-' become '_'.
  static std::string metricHost(std::string host);
  // The host part of a URL, so.
  static std::string metricUrlHost(const std::string &url);
  // Bytes per second as the metrics carry them (KiB/s, integer division).
  static int32_t kbs(uint64_t bytesPerSecond);

  // Downloading seconds since the torrent last stopped downloading.
  int32_t tickCount = 0;
  // URL host -> samples {0, HTTP bytes/s of that host}.
  std::map<std::string, KavdSpeedWindow> perHost;
  KavdSpeedWindow window{WINDOW};

protected:
  IKavrel2DownloaderStats *sink() const { return sinkRef ? sinkRef->load() : nullptr; }

private:
  KavdStatsSinkRef sinkRef;
};

class KavdDownloadStatsLt : public KavdDownloadStats
{
public:
  // Seeding ticks before the seeder trackers and the "seeder" counter.
  static constexpr uint32_t SEEDING_TICKS = 300;

  KavdDownloadStatsLt(std::set<std::string> seederTrackers, KavdStatsSinkRef sinkRef);

  // One second of the torrent.
  void tick(IKavdTorrentView &torrent);
  // URL host -> summed payload rate of the web-seed connections.
  static std::map<std::string, uint64_t> webSeedRatesByHost(IKavdTorrentView &torrent);

  bool trackersAdded() const { return seedTrackersAdded; }
  uint32_t seedingTicks() const { return seedTicks; }

private:
  std::set<std::string> seederTrackers;
  bool seedTrackersAdded = false;
  uint32_t seedTicks = 0;
};
