// The root's BitTorrent session: made once, on first use, with our disk
// I/O; the settings it starts with and those applied to it live; the alert
// pump that hands every alert to its torrent's event queue.
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#include <kav/kavdDiskIo.h>
#include <kav/kavdLoader.h>

#include "kavdAlertPump.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace
{
// Error, peer, storage, tracker, status, performance-warning and
// piece-progress notifications.
constexpr lt::alert_category_t kAlertMask = lt::alert_category::error | lt::alert_category::peer |
                                            lt::alert_category::storage | lt::alert_category::tracker |
                                            lt::alert_category::status | lt::alert_category::performance_warning |
                                            lt::alert_category::piece_progress;
static_assert(static_cast<uint32_t>(kAlertMask) == 0x40025B);

constexpr int kMaxConnections = 50;
constexpr uint32_t LAST_STATS_WAIT_MS = 1000;
constexpr int kMaxPeerRecvBuffer = 128 * 1024;
} // namespace

void kavd_set_torrent_download_limit(const lt::torrent_handle &handle, uint32_t bytesPerSecond)
{
  // A torrent that has left the session meanwhile has no limit to set.
  try
  {
    handle.set_download_limit(int(std::min<uint32_t>(bytesPerSecond, INT32_MAX)));
  }
  catch (const std::exception &)
  {
  }
}

void kavd_add_download_limit(lt::settings_pack &pack, uint32_t bytesPerSecond, bool fineTicks)
{
  constexpr uint32_t kBlock = 16 * 1024;
  constexpr int kEngineRequests = 500;
  const uint32_t half = bytesPerSecond / 2;
  pack.set_int(lt::settings_pack::request_queue_time, bytesPerSecond ? 1 : 3);
  pack.set_int(lt::settings_pack::urlseed_max_request_bytes, static_cast<int>(kavd_web_seed_request_bytes(bytesPerSecond)));
  pack.set_int(lt::settings_pack::max_out_request_queue,
    bytesPerSecond ? std::clamp(static_cast<int>(half / kBlock), 2, kEngineRequests) : kEngineRequests);
  kavd_add_tick_interval(pack, bytesPerSecond, fineTicks);
}

void kavd_add_tick_interval(lt::settings_pack &pack, uint32_t bytesPerSecond, bool fineTicks)
{
  // A connection's grant of the limit waits for all its requested bytes or
  // twenty ticks, whichever comes first: a seeder's queue holds a few MB
  // (its own queue size overrides ours), so at 100 ms a grant came every
  // 2 s as a lump of 2 s of the limit. At 25 ms it comes within half a second.
  constexpr int kEngineTickMs = 500, kFineTickMs = 25;
  pack.set_int(lt::settings_pack::tick_interval, bytesPerSecond && fineTicks ? kFineTickMs : kEngineTickMs);
}

void KavdLoader::addDownloadLimit(lt::settings_pack &pack, uint32_t bytesPerSecond)
{
  kavd_add_download_limit(pack, bytesPerSecond, fineTickHolders > 0);
  seedRequestBytes->store(kavd_web_seed_request_bytes(bytesPerSecond), std::memory_order_relaxed);
}

int kavd_peer_socket_recv_buffer()
{
  // Without a download limit a connection reads all that waits in its
  // socket at once, into one buffer of that size. A peer's queue of our
  // requests reaches tens of MB, and while our threads are busy the
  // system's buffer, which its own tuning grows as far as that, fills with
  // it: a 256 MiB swarm download peaked 20-40 MB above its usual size. A
  // fixed socket buffer of 2 MiB bounds each read and still carries
  // 40 MB/s per connection over a 50 ms route. Where the system caps what a
  // program may fix below that (Linux's net.core.rmem_max, 208 KiB unless
  // raised), a fixed buffer would hold a fast route back: its tuning stays.
  static const int chosen = [] {
    int64_t allowed = -1;
#if defined(__linux__)
    std::ifstream in("/proc/sys/net/core/rmem_max");
    if (!(in >> allowed))
      allowed = -1;
#elif defined(__APPLE__)
    int64_t most = 0;
    size_t size = sizeof(most);
    if (sysctlbyname("kern.ipc.maxsockbuf", &most, &size, nullptr, 0) == 0)
      allowed = most;
#endif
    return allowed >= KAVD_PEER_SOCKET_RECV_BUFFER ? KAVD_PEER_SOCKET_RECV_BUFFER : 0;
  }();
  return chosen;
}

lt::session *KavdLoader::getSession() { return live.load(); }

lt::session *KavdLoader::createSession()
{
  // The settings lock comes first, as the setters hold it when they apply
  // a setting to the session.
  std::lock_guard<std::recursive_mutex> settingsFirst(lock);
  std::lock_guard<std::mutex> guard(sessionLock);
  if (session)
    return session.get();
  if (released)
    return nullptr;
  // The previous session lets its listen port and threads go first.
  endingSession.reset();

  lt::settings_pack pack;
  int threads;
  bool pex, metadata;
  {
    std::lock_guard<std::recursive_mutex> settingsGuard(lock);
    char agent[64];
    std::snprintf(agent, sizeof(agent), "kavload/4.0.%d.%d", 1, 1);
    pack.set_str(lt::settings_pack::user_agent, agent);
    pack.set_int(lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp);
    pack.set_int(lt::settings_pack::urlseed_wait_retry, 128);
    pack.set_int(lt::settings_pack::torrent_connect_boost, 16);
    pack.set_int(lt::settings_pack::peer_timeout, 90);
    pack.set_int(lt::settings_pack::peer_connect_timeout, 10);
    pack.set_int(lt::settings_pack::inactivity_timeout, 60);
    pack.set_int(lt::settings_pack::suggest_mode, lt::settings_pack::suggest_read_cache);
    pack.set_int(lt::settings_pack::handshake_timeout, 7);
    pack.set_int(lt::settings_pack::send_buffer_low_watermark, 2097152);
    pack.set_int(lt::settings_pack::send_buffer_watermark, 8388608);
    pack.set_int(lt::settings_pack::send_buffer_watermark_factor, 100);
    pack.set_int(lt::settings_pack::seed_choking_algorithm, lt::settings_pack::fastest_upload);
    pack.set_int(lt::settings_pack::connection_speed, 10);
    pack.set_int(lt::settings_pack::max_http_recv_buffer_size, 8388608);
    pack.set_int(lt::settings_pack::max_suggest_pieces, 15);
    pack.set_int(lt::settings_pack::dht_announce_interval, 600);
    pack.set_int(lt::settings_pack::unchoke_slots_limit, 16);
    pack.set_int(lt::settings_pack::connections_slack, 15);
    pack.set_int(lt::settings_pack::alert_queue_size, 10000);
    pack.set_int(lt::settings_pack::max_allowed_in_request_queue, 5000);
    // The engine moves what is left in a connection's receive buffer to its
    // front after every block it takes out, so a full buffer costs its size
    // per 16 KiB block: at the default 2 MiB a fast web seed's stream spends
    // most of the network thread in those moves, and the more it falls
    // behind the fuller its next read. 128 KiB still holds a block and its
    // headers many times over.
    pack.set_int(lt::settings_pack::max_peer_recv_buffer_size, kMaxPeerRecvBuffer);
    pack.set_int(lt::settings_pack::recv_socket_buffer_size, kavd_peer_socket_recv_buffer());
    pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(uploadLimitValue));
    pack.set_int(lt::settings_pack::file_pool_size, 20);
    pack.set_bool(lt::settings_pack::announce_to_all_tiers, true);
    pack.set_bool(lt::settings_pack::announce_to_all_trackers, true);
    pack.set_bool(lt::settings_pack::anonymous_mode, false);
    pack.set_bool(lt::settings_pack::strict_end_game_mode, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, utpOn);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, utpOn);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, multipleConnectionsPerIp);
    pack.set_int(lt::settings_pack::out_enc_policy,
      forceOutgoingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
    pack.set_int(lt::settings_pack::in_enc_policy,
      forceIncomingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
    pack.set_int(lt::settings_pack::allowed_enc_level, encryptionLevel & 0xff);
    pack.set_bool(lt::settings_pack::prefer_rc4, preferRc4);
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<uint32_t>(kAlertMask)));

    const std::string port = std::to_string(firstListenPort);
    pack.set_str(lt::settings_pack::listen_interfaces,
      scope.listenHost.empty() ? "0.0.0.0:" + port + ",[::]:" + port : scope.listenHost + ":" + port);
    pack.set_int(lt::settings_pack::max_retry_port_bind, std::max(0, int(lastListenPort) - int(firstListenPort)));
    pack.set_bool(lt::settings_pack::enable_dht, dhtOn && scope.discovery);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, dhtRouter + ":6881");
    pack.set_bool(lt::settings_pack::enable_lsd, lsdOn && scope.discovery);
    pack.set_bool(lt::settings_pack::enable_upnp, scope.discovery);
    pack.set_bool(lt::settings_pack::enable_natpmp, scope.discovery);
    const bool quiet = silent;
    pack.set_int(lt::settings_pack::connections_limit,
      quiet ? std::min(silentConnectionsLimit, kMaxConnections) : kMaxConnections);
    addDownloadLimit(pack, activeDownloadLimit());
    threads = diskThreads;
    pex = pexOn;
    metadata = metadataOn;
  }

  // No default extensions: ours are added below, as switched.
  lt::session_params params(std::move(pack), std::vector<std::shared_ptr<lt::plugin>>());
  params.disk_io_constructor = kavd_disk_io_constructor(torrents, threads);
  session = std::make_unique<lt::session>(std::move(params));
  if (pex)
    session->add_extension(&lt::create_ut_pex_plugin);
  if (metadata)
    session->add_extension(&lt::create_ut_metadata_plugin);
  session->add_extension(&lt::create_smart_ban_plugin);
  session->add_extension(kavd_web_seed_sizing(seedRequestBytes));
  // The root's clock runs from its first session on.
  if (!sessionMade)
    startTimeMs = clock();
  sessionMade = true;
  live = session.get();
  pump = std::make_unique<AlertPump>(*this, *session);
  pump->start();
  return session.get();
}

void KavdLoader::torrentRemoved(const lt::sha1_hash &infoHash)
{
  torrents->remove(infoHash);
  std::lock_guard<std::mutex> guard(sessionLock);
  // A torrent registered meanwhile keeps the session: its download may hold
  // it already.
  if (session && torrents->empty())
  {
    kav_log_printf("No torrent left: ending the LT session");
    endSession();
  }
}

void KavdLoader::endSession()
{
  pump.reset();
  // The totals of its last moments, from one more sample (bounded).
  session->post_session_stats();
  const uint32_t start = kav_monotonic_ms();
  for (uint32_t waited = 0; waited < LAST_STATS_WAIT_MS; waited = kav_monotonic_ms() - start)
  {
    session->wait_for_alert(std::chrono::milliseconds(LAST_STATS_WAIT_MS - waited));
    if (onAlerts().statistics)
      break;
  }
  live = nullptr;
  downloadedBefore += downloadedBytes.exchange(0);
  uploadedBefore += uploadedBytes.exchange(0);
  // The engine's own thread finishes it (tracker goodbyes, sockets).
  endingSession = std::make_unique<lt::session_proxy>(session->abort());
  session.reset();
}

void KavdLoader::applyPack(const lt::settings_pack &pack)
{
  std::lock_guard<std::mutex> guard(sessionLock);
  if (session)
    session->apply_settings(pack);
}

void KavdLoader::applySilentLimits()
{
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::connections_limit,
    silent ? std::min(silentConnectionsLimit, kMaxConnections) : kMaxConnections);
  addDownloadLimit(pack, activeDownloadLimit());
  applyPack(pack);
  shareDownloadLimit();
}

uint32_t KavdLoader::activeDownloadLimit() const
{
  return silent && silentDownloadLimit ? silentDownloadLimit : downloadLimitValue;
}

void KavdLoader::holdFineTicks(bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  const bool before = fineTickHolders > 0;
  fineTickHolders += on ? 1 : -1;
  assert(fineTickHolders >= 0);
  if (before == (fineTickHolders > 0))
    return;
  lt::settings_pack pack;
  kavd_add_tick_interval(pack, activeDownloadLimit(), fineTickHolders > 0);
  applyPack(pack);
}

void KavdLoader::limitDownload(const lt::torrent_handle &handle, bool on)
{
  std::lock_guard<std::recursive_mutex> guard(lock);
  const auto found = std::find(limitedDownloads.begin(), limitedDownloads.end(), handle);
  if (on == (found != limitedDownloads.end()))
    return;
  if (on)
    limitedDownloads.push_back(handle);
  else
    limitedDownloads.erase(found);
  shareDownloadLimit();
}

void KavdLoader::shareDownloadLimit()
{
  if (limitedDownloads.empty())
    return;
  const uint32_t limit = activeDownloadLimit();
  const uint32_t share = limit ? std::max<uint32_t>(1, limit / uint32_t(limitedDownloads.size())) : 0;
  for (const lt::torrent_handle &handle : limitedDownloads)
    kavd_set_torrent_download_limit(handle, share);
}

void KavdLoader::applyEncryption()
{
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::out_enc_policy,
    forceOutgoingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
  pack.set_int(lt::settings_pack::in_enc_policy,
    forceIncomingEncryption ? lt::settings_pack::pe_forced : lt::settings_pack::pe_enabled);
  pack.set_int(lt::settings_pack::allowed_enc_level, encryptionLevel & 0xff);
  pack.set_bool(lt::settings_pack::prefer_rc4, preferRc4);
  applyPack(pack);
}

KavdLoader::AlertsTaken KavdLoader::onAlerts()
{
  AlertsTaken taken;
  lt::session *s = live.load();
  if (!s)
    return taken;
  bool &moved = taken.moved;
  static const int received = lt::find_metric_idx("net.recv_payload_bytes");
  static const int sent = lt::find_metric_idx("net.sent_payload_bytes");
  std::vector<lt::alert *> alerts;
  s->pop_alerts(&alerts);
  for (lt::alert *alert : alerts)
  {
    if (auto *stats = lt::alert_cast<lt::session_stats_alert>(alert))
    {
      lt::span<std::int64_t const> values = stats->counters();
      if (received >= 0 && received < values.size())
        moved |= downloadedBytes.exchange(values[received]) != values[received];
      if (sent >= 0 && sent < values.size())
        moved |= uploadedBytes.exchange(values[sent]) != values[sent];
      taken.statistics = true;
      continue;
    }
    moved = true;
    KavdEvent event = KavdEvent::fromAlert(*alert);
    if (!event.infoHash.is_all_zeros() && torrents->route(event.infoHash, event))
      continue;
    if (!event.isProgress())
      kav_log_printf("LT: %s", event.text.c_str());
  }
  return taken;
}
