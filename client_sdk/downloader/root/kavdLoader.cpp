// The downloader root: options, the project map, trackers, forced peers,
// silent mode and limits, and the teardown order.
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#include <kav/kavdLoader.h>
#include <kav/kavdFolderStore.h>
#include <kav/kavdProject.h>

#include "kavdAlertPump.h"

#include <libtorrent/session.hpp>

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>

// Keeps the root's settings, its trackers and peers, and the map of projects, and takes them all
// down in order. A setter stores its value under the recursive `lock`; where a running session can
// take the change, it also sends a settings pack through applyPack, and createSession reads the
// stored values when it builds a session. Code that needs both mutexes takes `lock` before
// `sessionLock`, and new code must keep that order to avoid a deadlock. createProject makes the
// folder store on first use and gives one project per name and folder.
bool KavdProjectKey::operator<(const KavdProjectKey &other) const
{
  if (name != other.name)
    return name < other.name;
  return folder < other.folder;
}

IKavrel2Downloader *createKavdLoader() { return new KavdLoader(); }

void kavd_set_network_scope(IKavrel2Downloader *root, const KavdNetworkScope &scope)
{
  // The cast is unchecked, so the root must be a KavdLoader, as createKavdLoader returns.
  static_cast<KavdLoader *>(root)->setNetworkScope(scope);
}

KavdLoader::KavdLoader()
  : torrents(std::make_shared<KavdTorrentRegistry>()), clock([] { return kav_monotonic_ms(); })
{
  // Provisional: createSession sets it again when it makes the first session, and getStats returns
  // false until then.
  startTimeMs = clock();
}

KavdLoader::~KavdLoader() { shutdown(); }

// The object must come from `new`, and no pointer to it may be used after this call.
void KavdLoader::release() { delete this; }

void KavdLoader::shutdown()
{
  if (released)
    return;
  // Set before anything is torn down, because createProject and createSession check it before they
  // make something new. It also turns the destructor's call into a no-op after an explicit
  // shutdown.
  released = true;
  std::vector<KavdProject *> list;
  {
    // The pointers are copied so that the waits below run without the lock; a thread that needs a
    // getter here in order to finish could not stop otherwise.
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (auto &[key, project] : projects)
      list.push_back(project);
  }
  for (KavdProject *project : list)
  {
    project->cancel();
    if (!project->stopActionThread(KavdProject::DEFAULT_STOP_TIMEOUT_MS))
      kav_log_printf("Project %s: its action thread did not stop", project->name.c_str());
  }
  if (KavdStorage *folders = storeLive.load())
    folders->stop();
  {
    std::lock_guard<std::mutex> guard(sessionLock);
    if (session)
    {
      // Destroying a session waits for its last tracker announces, so these timeouts are cut to
      // one second first.
      lt::settings_pack pack;
      pack.set_int(lt::settings_pack::tracker_completion_timeout, 1);
      pack.set_int(lt::settings_pack::tracker_receive_timeout, 1);
      pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
      session->apply_settings(pack);
      kav_log_printf("Releasing LT session...");
      // The pump holds a reference to the session and must go before it. Clearing `live` makes
      // getSession and onAlerts see no session.
      pump.reset();
      live = nullptr;
      session.reset();
      kav_log_printf("LT session deleted");
    }
    // A session ended earlier by endSession may still be finishing; dropping its proxy waits for
    // it. This stands outside the `if` because no session need be running then.
    endingSession.reset();
  }
  // The projects go only now, when neither pump nor engine is left to route an alert to them.
  std::lock_guard<std::recursive_mutex> guard(lock);
  for (KavdProject *project : list)
    KavdProject::destroy(project);
  projects.clear();
  // Cleared before the store is freed, since otherFolders reads this pointer without the lock.
  storeLive = nullptr;
  store.reset();
}

bool KavdLoader::getStats(KavdLoaderStats *stats)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (!stats || !sessionMade)
    return false;
  // endSession moves a finished session's totals into the "before" counters. With 300 bytes from
  // ended sessions and 50 in the current one, this gives 350.
  stats->downloaded = downloadedBefore.load() + downloadedBytes.load();
  stats->uploaded = uploadedBefore.load() + uploadedBytes.load();
  const uint32_t now = clock();
  uint32_t elapsed = now - startTimeMs;
  if (now < startTimeMs)
    elapsed -= 1;
  stats->seconds = elapsed / 1000;
  std::lock_guard<std::mutex> sessionGuard(sessionLock);
  // The request is asynchronous: the counters come back as an alert that onAlerts stores. The
  // figures filled in above are therefore from an earlier sample, and a later call sees the new
  // one.
  if (session)
    session->post_session_stats();
  return true;
}

void KavdLoader::setStatsSink(IKavrel2DownloaderStats *newSink)
{
  sink = newSink;
  kav_log_printf("Enabled statsd in kavload");
}

void KavdLoader::addHttpSeed(const char *url, int32_t weight)
{
  if (url && *url)
    seeds.addWeighted(url, weight);
}

void KavdLoader::addHighbandHttpSeed(const char *url)
{
  if (url && *url)
    seeds.addHighband(url);
}

void KavdLoader::forceHttpSeed(const char *url)
{
  if (url && *url)
    seeds.add(url, -1);
}

void KavdLoader::setListenPorts(uint16_t first, uint16_t last)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Read only when a session is created. The first port is tried first and the difference becomes
  // the number of retries: 7000 to 7008 gives 8, and a last port below the first gives 0.
  firstListenPort = first;
  lastListenPort = last;
}

void KavdLoader::addTrackers(std::set<std::string> &into, const char **urls, uint32_t count)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // A null array adds nothing, null entries are skipped, and the set drops duplicates.
  for (uint32_t i = 0; urls && i < count; ++i)
    if (urls[i])
      into.insert(urls[i]);
}

void KavdLoader::addGlobalTrackers(const char **urls, uint32_t count) { addTrackers(global, urls, count); }
void KavdLoader::addLocalTrackers(const char **urls, uint32_t count) { addTrackers(local, urls, count); }
void KavdLoader::addSeederTrackers(const char **urls, uint32_t count) { addTrackers(seeder, urls, count); }

void KavdLoader::setHttpSeedBalancerSpeeds(uint32_t minimal, uint32_t desired)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  minimalSpeed = minimal;
  desiredSpeedValue = desired;
}

void KavdLoader::setForeignCdnTimeout(int32_t seconds)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  cdnTimeout = seconds;
}

void KavdLoader::setHttpSeedCheckPeriod(uint32_t seconds)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  seedCheckPeriod = seconds ? seconds : 60;
}

void KavdLoader::setSilentMode(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  silent = on;
  kav_log_printf("Silent mode %s", on ? "on" : "off");
  applySilentLimits();
}

void KavdLoader::setSilentModeLimits(uint32_t downloadLimit, int32_t connectionsLimit)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Only stored here; setSilentMode applies them, so set the limits before switching it on. A
  // download limit of 0 leaves the ordinary one in force, and connections are capped at 50
  // whatever is given.
  silentDownloadLimit = downloadLimit;
  silentConnectionsLimit = connectionsLimit;
}

void KavdLoader::forceAddPeer(const char *host, uint16_t port)
{
  if (!host || !*host)
    return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  // The lookup can block, so it runs before the lock is taken. Only IPv4 is asked for, and the
  // first address found is used.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
    return;
  const auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  // address_v4 takes the number in host byte order, hence ntohl. The address is copied here,
  // before the list is freed.
  lt::tcp::endpoint endpoint(lt::address_v4(ntohl(in->sin_addr.s_addr)), port);
  freeaddrinfo(found);

  std::vector<lt::tcp::endpoint> all;
  std::vector<KavdProject *> list;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    peers.insert(endpoint);
    all.assign(peers.begin(), peers.end());
    for (auto &[key, project] : projects)
      list.push_back(project);
  }
  // Each project gets the whole set, not just the new peer, and is called without the lock held.
  for (KavdProject *project : list)
    project->addForcedPeers(all);
}

void KavdLoader::setDht(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  dhtOn = on;
  lt::settings_pack pack;
  // `dhtOn` keeps the caller's wish, while the engine gets DHT only if the network scope allows
  // discovery too.
  pack.set_bool(lt::settings_pack::enable_dht, on && scope.discovery);
  if (on)
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, dhtRouter + ":6881");
  applyPack(pack);
}

void KavdLoader::setLocalPeerDiscovery(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  lsdOn = on;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_lsd, on && scope.discovery);
  applyPack(pack);
}

void KavdLoader::setPeerExchange(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Peer exchange is an extension added when a session is created, so a running session keeps what
  // it started with.
  pexOn = on;
}

void KavdLoader::setMetadataExchange(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  metadataOn = on;
}

void KavdLoader::setUnusedNetFlag(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  unusedNetFlag = on;
}

void KavdLoader::setUtp(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  utpOn = on;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, on);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, on);
  applyPack(pack);
}

void KavdLoader::setMultipleConnectionsPerIp(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  multipleConnectionsPerIp = on;
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, on);
  applyPack(pack);
}

void KavdLoader::setForceIncomingEncryption(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  forceIncomingEncryption = on;
  applyEncryption();
}

void KavdLoader::setForceOutgoingEncryption(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  forceOutgoingEncryption = on;
  applyEncryption();
}

void KavdLoader::setEncryptionLevel(int32_t level)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Stored whole, but only the low 8 bits reach the engine: 0x103 is applied as 3.
  encryptionLevel = level;
  applyEncryption();
}

void KavdLoader::setPreferRc4(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  preferRc4 = on;
  applyEncryption();
}

void KavdLoader::setDownloadLimit(uint32_t bytesPerSecond)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  downloadLimitValue = bytesPerSecond;
  kav_log_printf("Set download limit to %u (%.2f MB/sec)", bytesPerSecond, double(bytesPerSecond) / 1048576.0);
  lt::settings_pack pack;
  // This pack carries request sizes, queue length and tick interval, not the rate. For 1 MiB/s it
  // gives web-seed requests of 512 KiB and a queue of 32 blocks of 16 KiB.
  addDownloadLimit(pack, bytesPerSecond);
  applyPack(pack);
  // The rate itself is set per torrent, as an even share of the limit in force: 3000 over three
  // limited downloads is 1000 each.
  shareDownloadLimit();
}

void KavdLoader::setUploadLimit(uint32_t bytesPerSecond)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  uploadLimitValue = bytesPerSecond;
  kav_log_printf("Set upload limit to %u (%.2f MB/sec)", bytesPerSecond, double(bytesPerSecond) / 1048576.0);
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(bytesPerSecond));
  applyPack(pack);
}

IKavrel2DownloaderProject *KavdLoader::createProject(const char *name, const char *folder,
  IKavrel2DownloaderProjectCB *callback)
{
  if (!name || !*name || !folder || !*folder || !callback)
    return nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (released)
    return nullptr;
  KavdProjectKey key(name, KavPath(folder));
  auto it = projects.find(key);
  // A repeated name and folder returns the existing project, and the callback passed this time is
  // not used.
  if (it != projects.end())
    return it->second;
  if (!store)
  {
    // The home is read only here, so setStoreHome has no effect once the first project has made
    // the store.
    store = storeHomeSet ? std::make_unique<KavdStorage>(storeHome) : std::make_unique<KavdStorage>();
    storeLive = store.get();
  }
  // The entry is written before the loader scans the project's folder.
  store->registerFolder(KavPath(folder), name);
  store->addFolder(name);
  // Polling is asked once, and the answer fixes the project's class for its lifetime.
  KavdProject *project = callback->wantsPolling() ? new KavdProjectPoll(this, name, KavPath(folder), callback)
                                                  : new KavdProject(this, name, KavPath(folder), callback);
  projects.emplace(key, project);
  return project;
}

KavdStorage *KavdLoader::otherFolders()
{
  // Null until the first project is created and again after shutdown.
  return storeLive.load();
}

void KavdLoader::setStoreHome(const KavPath &home)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  storeHomeSet = true;
  storeHome = home;
}

std::set<std::string> KavdLoader::globalTrackers()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Returned as a copy, so the caller can walk it without the lock.
  return global;
}

std::set<std::string> KavdLoader::localTrackers()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  return local;
}

std::set<std::string> KavdLoader::seederTrackers()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  return seeder;
}

std::vector<lt::tcp::endpoint> KavdLoader::forcedPeers()
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  return std::vector<lt::tcp::endpoint>(peers.begin(), peers.end());
}

#define KAVD_SETTING_GETTER(type, getter, field)                                                                      \
  type KavdLoader::getter()                                                                                            \
  {                                                                                                                    \
    std::lock_guard<std::recursive_mutex> guard(lock);                                                                 \
    return field;                                                                                                      \
  }
// These return the stored settings; downloadLimit gives the ordinary limit even while a silent one
// is in force.
KAVD_SETTING_GETTER(uint32_t, minSpeed, minimalSpeed)
KAVD_SETTING_GETTER(uint32_t, desiredSpeed, desiredSpeedValue)
KAVD_SETTING_GETTER(int32_t, foreignCdnTimeout, cdnTimeout)
KAVD_SETTING_GETTER(uint32_t, checkPeriod, seedCheckPeriod)
KAVD_SETTING_GETTER(uint32_t, downloadLimit, downloadLimitValue)
KAVD_SETTING_GETTER(uint32_t, uploadLimit, uploadLimitValue)
KAVD_SETTING_GETTER(bool, silentMode, silent)
#undef KAVD_SETTING_GETTER

void KavdLoader::setDhtRouter(const std::string &host)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  dhtRouter = host;
}

void KavdLoader::setNetworkScope(const KavdNetworkScope &newScope)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  scope = newScope;
  // This setter takes `lock` again, which works only because the mutex is recursive. The listen
  // host is read when a session is created.
  setMultipleConnectionsPerIp(newScope.multipleConnectionsPerIp);
}

void KavdLoader::setClock(std::function<uint32_t()> newClock)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // The start time is not taken again here, so a new clock belongs before the first session, which
  // restarts the count. It must count milliseconds.
  clock = std::move(newClock);
}

void KavdLoader::setDiskThreads(int threads)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Zero or a negative count becomes one thread; createSession hands the number to the disk I/O.
  diskThreads = std::max(threads, 1);
}
