#pragma once
// The web-seed balancer of a downloading torrent and the per-torrent bundle
// of it and the statistics that the download action ticks once a second.
//
// PeerBalancer samples how fast the torrent receives from peers and from
// web seeds and:
// - turns high-band seeds (group 0 of the root's seed list) on after
//   foreignCdnTimeout seconds at or below the minimal speed (or at the
//   early check), re-picks or drops its high-band seed every 300 ticks;
// - adds regular seeds while below the desired speed (at most 8 on the
//   torrent) and removes and demotes the slowest one.
#include <kav/kavdDownload.h>
#include <kav/kavdDownloadStats.h>
#include <kav/kavdHttpSeeds.h>
#include <kav/kavdSpeedWindow.h>
#include <kav/kavdTorrentView.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class KavdLoader;

class KavdProject::Download::PeerBalancer
{
public:
  // Most URL seeds a torrent gets from the balancer.
  static constexpr size_t MAX_SEEDS = 8;
  static constexpr uint32_t ROTATE_TICKS = 300;
  static constexpr int32_t WINDOW = 60;

  struct Settings
  {
    uint64_t minimal = 0;
    uint64_t desired = 0;
    uint64_t foreignCdnTimeout = 300;
    uint64_t checkPeriod = 60;
  };

  // `stats` may be null; neither it nor `seeds` is owned.
  PeerBalancer(std::string projectPart, std::string versionPart, KavdHttpSeeds *seeds, const Settings &settings,
    KavdDownloadStats *stats);

  void tick(IKavdTorrentView &torrent);
  // Samples the connections; the slowest regular seed seen (empty: none).
  std::string collectSpeeds(IKavdTorrentView &torrent);
  void rotateHighband(IKavdTorrentView &torrent);
  void dropHighband(IKavdTorrentView &torrent);
  void removeSlowestSeed(IKavdTorrentView &torrent, const std::string &url);

  bool isBelow() const { return below; }
  bool isHighbandOn() const { return highbandOn; }
  uint32_t ticks() const { return tickCount; }
  uint32_t ticksBelow() const { return belowTicks; }
  const std::string &highband() const { return currentHighband; }
  const std::map<std::string, KavdSpeedWindow> &seedWindows() const { return perSeed; }

private:
  void earlyCheck();
  void minuteStep(IKavdTorrentView &torrent, const std::string &slowest);

  KavdSpeedWindow window{WINDOW};
  // Seed URL -> its last one-second rate.
  std::map<std::string, KavdSpeedWindow> perSeed;
  KavdDownloadStats *stats;
  KavdHttpSeeds *seeds;
  std::string projectPart, versionPart;
  uint32_t tickCount = 0, belowTicks = 0, rotateTicks = 0;
  bool below = false, highbandOn = false;
  std::string currentHighband;
  Settings settings;
};

// The statistics and the balancer of one torrent, with the addresses of its
// seed URLs, ticked from the download's one-second step.
class KavdDownloadExtensions
{
public:
  // Settings, seeder trackers and the sink from the root.
  KavdDownloadExtensions(KavdLoader &root, const std::string &projectPart, const std::string &versionPart);

  // The balancer's speeds from the root: the download limit when it is set
  // and below the root's speed, else the root's speed.
  static KavdProject::Download::PeerBalancer::Settings balancerSettings(KavdLoader &root);

  void tick(const lt::torrent_handle &handle, const lt::torrent_status &status);

  KavdDownloadStatsLt stats;
  KavdProject::Download::PeerBalancer balancer;
  KavdSeedAddresses addresses;
};
