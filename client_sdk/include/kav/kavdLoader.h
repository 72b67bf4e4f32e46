#pragma once
// The downloader root: KavdLoader behind IKavrel2Downloader. The
// application makes one (createKavdLoader), sets its options, asks it for a
// project per (name, game folder) and releases it at exit.
//
// For the download action the root offers (outside the interface):
// - createSession(): the one BitTorrent session, made on first use under a
//   lock, with our disk I/O (kavd_disk_io_constructor) installed;
// - registry(): before createSession and add_torrent,
//   registry().add(infoHash, &project's storage state, resume bytes) names
//   the storage state that serves the torrent and gives the torrent's event
//   queue; after the torrent's removal, torrentRemoved(infoHash), which
//   unregisters it and ends the session once no torrent is registered (an
//   idle session keeps waking up); the next createSession makes a new one;
// - the root's alert pump (a thread started with the session) copies every
//   alert into a KavdEvent and routes torrent alerts to their queue by
//   info-hash; alerts of no registered torrent are logged "LT: %s" (progress
//   ones are not);
// - httpSeeds(), the tracker lists, forcedPeers() and the settings getters.
//
// Threads: the interface is called on the application's main thread; the
// session getter, the registry, the seed list, trackers, forced peers and
// settings are safe from the action threads too (one lock of the root, the
// seed list's own lock).
#include <kav/kavPath.h>
#include <kav/kavThread.h>
#include <kav/kavdEvents.h>
#include <kav/kavdHttpSeeds.h>
#include <kav/kavdLoaderApi.h>

#include <libtorrent/fwd.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class KavdProject;
class KavdStorage;

// The session settings that go with a download limit (0: none); the limit
// itself is each downloading torrent's (KavdLoader::limitDownload), never
// the session's: a session-wide limit also throttles what a seeding torrent
// reads, the requests of the peers it serves, and so its upload. The engine hands a
// connection its share of a limit only once all it asked for is there (or
// after about 10 s), and a connection asks for what it has requested: up to
// `request_queue_time` seconds of its rate and `max_out_request_queue`
// blocks from a peer, up to `urlseed_max_request_bytes` from a web seed.
// Under a limit each is held to about half a second of it, so bytes come
// in small steps instead of bursts seconds apart (a web seed's 16 MiB at
// 300 kB/s came after 10 s at once). What a tick's quota leaves over a
// granted request is banked, up to three seconds of the limit, and a
// connection that catches up after a stall spends the bank at once: with
// `fineTicks` (a download running under the limit) the engine ticks ten
// times a second, so little is left over; otherwise twice, as it has it.
void kavd_add_download_limit(lt::settings_pack &pack, uint32_t bytesPerSecond, bool fineTicks);
// A torrent's own download limit (0: none); nothing for a torrent that has
// left the session.
void kavd_set_torrent_download_limit(const lt::torrent_handle &handle, uint32_t bytesPerSecond);
// The engine's tick of that limit alone.
void kavd_add_tick_interval(lt::settings_pack &pack, uint32_t bytesPerSecond, bool fineTicks);
// The receive buffer every connection's socket is fixed to (the session's
// `recv_socket_buffer_size`): KAVD_PEER_SOCKET_RECV_BUFFER where the system
// lets a program fix one that large, else 0 (the system's own tuning).
constexpr int KAVD_PEER_SOCKET_RECV_BUFFER = 2 * 1024 * 1024;
int kavd_peer_socket_recv_buffer();
// A web seed's request under a download limit (0: none): half a second of
// the limit, at least one block; 16 MiB without a limit.
uint32_t kavd_web_seed_request_bytes(uint32_t bytesPerSecond);
// The session extension that holds every web-seed connection to requests
// of `requestBytes` as it is at each of the connection's seconds, below
// 1 MiB or a piece too, which the engine's setting alone cannot ask.
std::shared_ptr<lt::plugin> kavd_web_seed_sizing(std::shared_ptr<const std::atomic<uint32_t>> requestBytes);

class KavdLoader final : public IKavrel2Downloader
{
public:
  KavdLoader();

  // IKavrel2Downloader
  void release() override;
  bool getStats(KavdLoaderStats *stats) override;
  void setStatsSink(IKavrel2DownloaderStats *sink) override;
  void addHttpSeed(const char *url, int32_t weight) override;
  void addHighbandHttpSeed(const char *url) override;
  void forceHttpSeed(const char *url) override;
  void setListenPorts(uint16_t first, uint16_t last) override;
  void addGlobalTrackers(const char **urls, uint32_t count) override;
  void addLocalTrackers(const char **urls, uint32_t count) override;
  void addSeederTrackers(const char **urls, uint32_t count) override;
  void setHttpSeedBalancerSpeeds(uint32_t minimal, uint32_t desired) override;
  void setForeignCdnTimeout(int32_t seconds) override;
  void setHttpSeedCheckPeriod(uint32_t seconds) override;
  void setSilentMode(bool on) override;
  void setSilentModeLimits(uint32_t downloadLimit, int32_t connectionsLimit) override;
  void forceAddPeer(const char *host, uint16_t port) override;
  void setDht(bool on) override;
  void setLocalPeerDiscovery(bool on) override;
  void setPeerExchange(bool on) override;
  void setMetadataExchange(bool on) override;
  void setUnusedNetFlag(bool on) override;
  void setUtp(bool on) override;
  void setForceIncomingEncryption(bool on) override;
  void setForceOutgoingEncryption(bool on) override;
  void setEncryptionLevel(int32_t level) override;
  void setPreferRc4(bool on) override;
  void setDownloadLimit(uint32_t bytesPerSecond) override;
  void setUploadLimit(uint32_t bytesPerSecond) override;
  IKavrel2DownloaderProject *createProject(const char *name, const char *folder,
    IKavrel2DownloaderProjectCB *callback) override;

  // The session, made when there is none (any thread). Null once released.
  // Register the torrent first: a session with no registered torrent may
  // end at any time.
  lt::session *createSession();
  // After the torrent's removal from the session (any thread).
  void torrentRemoved(const lt::sha1_hash &infoHash);
  // Null until createSession.
  lt::session *getSession();
  KavdTorrentRegistry &registry() { return *torrents; }
  KavdHttpSeeds &httpSeeds() { return seeds; }

  std::set<std::string> globalTrackers();
  std::set<std::string> localTrackers();
  std::set<std::string> seederTrackers();
  std::vector<lt::tcp::endpoint> forcedPeers();

  // Settings read by the download, the seed balancer and the statistics.
  uint32_t minSpeed();
  uint32_t desiredSpeed();
  int32_t foreignCdnTimeout();
  uint32_t checkPeriod();
  uint32_t downloadLimit();
  uint32_t uploadLimit();
  // The sink as it is now (it may change at any time; may be null).
  IKavrel2DownloaderStats *statsSink() { return sink.load(); }
  // The sink field itself, for the statistics of each torrent.
  const std::atomic<IKavrel2DownloaderStats *> *statsSinkRef() const { return &sink; }
  bool silentMode();
  // A download running under the limit holds the engine's finer ticks
  // (kavd_add_download_limit) until it releases them; each holder once.
  void holdFineTicks(bool on);
  // A torrent downloading under the download limit (`on`) until it
  // finishes, pauses or leaves: the limit in force is shared evenly among
  // such torrents, each held to its share, live. A torrent let go keeps its
  // last share (a paused one resumes within it) until its owner lifts it.
  void limitDownload(const lt::torrent_handle &handle, bool on);

  // Host of the DHT bootstrap router (port 6881); used at the next start
  // of the DHT.
  void setDhtRouter(const std::string &host);
  // Before the session exists.
  void setNetworkScope(const KavdNetworkScope &scope);
  // The steady clock in milliseconds (tests replace it).
  void setClock(std::function<uint32_t()> clock);
  // Size of the disk I/O thread pool, before the session exists.
  void setDiskThreads(int threads);
  // Whether the session keeps several connections to one address (off, as
  // the engine has it). A swarm whose peers share one address (127.0.0.1 in
  // tests and benchmarks) needs it on, or the engine keeps one of them and
  // waits for the others to dial in. Applied live.
  void setMultipleConnectionsPerIp(bool on);
  // The store of other game folders (kav/kavdFolderStore.h), made with the
  // first project; null before. Its entries live under the home folder
  // unless tests set another one before the first project.
  KavdStorage *otherFolders();
  void setStoreHome(const KavPath &home);

private:
  class AlertPump;

  ~KavdLoader() override;

  void applySilentLimits();
  // The settings of a download limit, and the web seeds' request size with
  // them; `lock` held.
  void addDownloadLimit(lt::settings_pack &pack, uint32_t bytesPerSecond);
  // The limit in force: the silent mode's while it has one.
  uint32_t activeDownloadLimit() const;
  // Each torrent of limitDownload held to its share of that; `lock` held.
  void shareDownloadLimit();
  void applyPack(const lt::settings_pack &pack);
  void applyEncryption();
  void addTrackers(std::set<std::string> &into, const char **urls, uint32_t count);
  struct AlertsTaken
  {
    // Any alert besides statistics, or statistics with other payload totals.
    bool moved = false;
    bool statistics = false;
  };
  // Hands the waiting alerts on.
  AlertsTaken onAlerts();
  // Ends the session; sessionLock held.
  void endSession();
  void shutdown();

  std::recursive_mutex lock;
  std::map<KavdProjectKey, KavdProject *> projects;
  std::mutex sessionLock;
  std::unique_ptr<lt::session> session;
  std::atomic<lt::session *> live{nullptr};
  std::unique_ptr<AlertPump> pump;
  // An ended session finishing on its own thread, waited for before the
  // next one starts.
  std::unique_ptr<lt::session_proxy> endingSession;
  bool sessionMade = false;
  std::shared_ptr<KavdTorrentRegistry> torrents;
  std::set<lt::tcp::endpoint> peers;
  std::set<std::string> global, local, seeder;
  std::function<uint32_t()> clock;
  uint32_t startTimeMs = 0;
  KavdHttpSeeds seeds;
  uint16_t firstListenPort = 27032;
  uint16_t lastListenPort = 27042;
  bool dhtOn = true;
  bool lsdOn = true;
  bool pexOn = true;
  bool unusedNetFlag = false;
  bool metadataOn = true;
  bool utpOn = true;
  bool multipleConnectionsPerIp = false;
  bool forceIncomingEncryption = false;
  bool forceOutgoingEncryption = false;
  int32_t encryptionLevel = 3;
  bool preferRc4 = false;
  uint32_t minimalSpeed = 0;
  uint32_t desiredSpeedValue = 0;
  int32_t cdnTimeout = 300;
  uint32_t seedCheckPeriod = 60;
  uint32_t downloadLimitValue = 0;
  int32_t fineTickHolders = 0;
  std::vector<lt::torrent_handle> limitedDownloads;
  // Read by the session's web-seed connections on the network thread.
  std::shared_ptr<std::atomic<uint32_t>> seedRequestBytes = std::make_shared<std::atomic<uint32_t>>(kavd_web_seed_request_bytes(0));
  uint32_t uploadLimitValue = 0;
  std::atomic<IKavrel2DownloaderStats *> sink{nullptr};
  bool silent = false;
  uint32_t silentDownloadLimit = 0;
  int32_t silentConnectionsLimit = 50;
  std::string dhtRouter = "router.bittorrent.com";
  KavdNetworkScope scope;
  int diskThreads = 4;
  // Payload totals from the latest statistics of the session, and of the
  // sessions that ended before it.
  std::atomic<int64_t> downloadedBytes{0};
  std::atomic<int64_t> uploadedBytes{0};
  std::atomic<int64_t> downloadedBefore{0};
  std::atomic<int64_t> uploadedBefore{0};
  std::atomic<bool> released{false};
  std::unique_ptr<KavdStorage> store;
  std::atomic<KavdStorage *> storeLive{nullptr};
  bool storeHomeSet = false;
  KavPath storeHome;
};
