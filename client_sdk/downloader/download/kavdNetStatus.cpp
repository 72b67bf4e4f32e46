// The network-status record a running download reports once a second and
// hands to getStats, and the peer snapshot of getPeers.
//
// The record is refreshed on the action thread (run loop) and on the
// application's thread (getStats): one lock serialises both, and the
// application's side reaches the torrent only through a copy of the handle
// taken under that lock.
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdLoader.h>
#include <kav/kavdNetStatus.h>

#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

namespace
{
bool is_seed_connection(const lt::peer_info &peer)
{
  return (peer.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed)) != lt::connection_type_t{};
}

// Copies `text` into a field of `size` bytes, cut to fit, NUL-terminated.
void copy_text(char *field, size_t size, const std::string &text)
{
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

uint8_t bit(bool set)
{
  return set ? 1 : 0;
}

bool tracked_state(int32_t state)
{
  return state == lt::torrent_status::downloading || state == lt::torrent_status::finished ||
         state == lt::torrent_status::seeding;
}
} // namespace

float kavd_download_progress(const lt::torrent_status &status, int64_t bytesToDownload, int64_t bytesNotWritten)
{
  if (status.state != lt::torrent_status::downloading)
    return status.progress;
  const int64_t missing = status.total_wanted - status.total_wanted_done + std::max<int64_t>(bytesNotWritten, 0);
  if (missing <= 0)
    return 1.0f;
  if (bytesToDownload <= 0)
    return 0.0f;
  return std::clamp(float(bytesToDownload - missing) / float(bytesToDownload), 0.0f, 1.0f);
}

int64_t kavd_bytes_queued_for_disk(const std::vector<lt::partial_piece_info> &queue)
{
  int64_t bytes = 0;
  for (const lt::partial_piece_info &piece : queue)
    for (int b = 0; piece.blocks && b < piece.blocks_in_piece; b++)
      if (piece.blocks[b].state == lt::block_info::writing)
        bytes += piece.blocks[b].block_size;
  return bytes;
}

void kavd_fill_net_status(KavdNetStatus &record, const lt::torrent_status &status, int64_t totalSize,
  const std::vector<lt::peer_info> &peers, int64_t bytesToDownload, const KavdRateMeter &meter)
{
  record.progress = kavd_download_progress(status, bytesToDownload);
  const bool paused = bool(status.flags & lt::torrent_flags::paused);
  record.paused = bit(paused);
  record.projectSize = totalSize;
  record.toDownload = status.total_wanted - status.total_wanted_done;
  record.wanted = status.total_wanted;
  record.downloaded = status.total_payload_download;
  record.uploaded = status.total_payload_upload;
  record.peersConnected = status.num_peers;
  record.activeTime = int64_t(status.active_duration.count());
  record.finishedTime = int64_t(status.finished_duration.count());
  record.seedingTime = int64_t(status.seeding_duration.count());
  record.p2pPeers = record.seedPeers = 0;
  record.uploadRate = 0;
  for (const lt::peer_info &peer : peers)
  {
    record.uploadRate += peer.payload_up_speed;
    if (is_seed_connection(peer))
      ++record.seedPeers;
    else
      ++record.p2pPeers;
  }
  KavdRates rates, steady;
  const bool running = status.state == lt::torrent_status::downloading && !paused;
  const bool measured = running && meter.rates(rates);
  record.p2pDownloadRate = measured ? rates.p2p : 0;
  record.seedDownloadRate = measured ? rates.seed : 0;
  // The time left at the rate of the longer span, which evens out the lumps.
  record.eta = measured && meter.rates(steady, KavdRateMeter::LONG_WINDOW_MS, true) && steady.total() > 0
                 ? (record.toDownload + steady.total() / 2) / steady.total()
                 : -1;
}

void kavd_fill_peer_record(KavdPeerRecord &record, const lt::peer_info &peer)
{
  std::memset(&record, 0, sizeof(record));
  try
  {
    copy_text(record.address, sizeof(record.address), peer.ip.address().to_string());
  }
  catch (const std::exception &)
  {
    // An address with no text form stays empty.
  }
  record.port = peer.ip.port();
  record.downloadRate = peer.payload_down_speed;
  record.uploadRate = peer.payload_up_speed;
  record.totalDownloaded = peer.total_download;
  record.totalUploaded = peer.total_upload;
  const auto from = [&](lt::peer_source_flags_t flag) { return bit(bool(peer.source & flag)); };
  record.fromTracker = from(lt::peer_info::tracker);
  record.fromDht = from(lt::peer_info::dht);
  record.fromPex = from(lt::peer_info::pex);
  record.fromLsd = from(lt::peer_info::lsd);
  record.fromResumeData = from(lt::peer_info::resume_data);
  const auto has = [&](lt::peer_flags_t flag) { return bit(bool(peer.flags & flag)); };
  record.weChoke = has(lt::peer_info::choked);
  record.peerChokes = has(lt::peer_info::remote_choked);
  record.outgoing = has(lt::peer_info::local_connection);
  // The engine no longer names its "queued" bit (bit 8), but still keeps it.
  record.queued = bit((static_cast<uint32_t>(peer.flags) & (1u << 8)) != 0);
  record.connecting = has(lt::peer_info::connecting);
  record.handshake = has(lt::peer_info::handshake);
  record.onParole = has(lt::peer_info::on_parole);
  record.snubbed = has(lt::peer_info::snubbed);
  record.holePunched = has(lt::peer_info::holepunched);
  record.isSeed = has(lt::peer_info::seed);
  record.failCount = peer.failcount;
  copy_text(record.client, sizeof(record.client), peer.client);
  if (peer.connection_type == lt::peer_info::standard_bittorrent)
    record.protocol = (peer.flags & lt::peer_info::utp_socket) ? 1 : 0;
  else if (peer.connection_type == lt::peer_info::web_seed)
    record.protocol = 2;
  else if (peer.connection_type == lt::peer_info::http_seed)
    record.protocol = 3;
  record.sendQuota = peer.send_quota;
  record.downloadRatePeak = peer.download_rate_peak;
  record.rtt = peer.rtt;
}

KavdPeersInfo::KavdPeersInfo(const std::vector<lt::peer_info> &peers) : records(peers.size())
{
  for (size_t i = 0; i < peers.size(); ++i)
    kavd_fill_peer_record(records[i], peers[i]);
}

uint32_t KavdPeersInfo::getCount()
{
  return uint32_t(records.size());
}

const KavdPeerRecord *KavdPeersInfo::getPeer(uint32_t index)
{
  return index < records.size() ? &records[index] : nullptr;
}

void KavdPeersInfo::release()
{
  delete this;
}

bool KavdProject::Download::fillNetStatus(const lt::torrent_handle &torrent, const lt::torrent_status &status,
  KavdNetStatus &record, int64_t toDownloadAtStart, bool sampleRates)
{
  // The handle of a torrent removed meanwhile throws.
  try
  {
    const std::shared_ptr<const lt::torrent_info> info = torrent.torrent_file();
    if (!info)
    {
      kav_log_printf("No torrent info found");
      return false;
    }
    std::vector<lt::peer_info> peers;
    torrent.get_peer_info(peers);
    if (sampleRates)
    {
      // Each connection's bytes only count from the first sample while
      // downloading on; a pause or another state starts the meter again.
      if (status.state == lt::torrent_status::downloading && !(status.flags & lt::torrent_flags::paused))
        rateMeter.sample(kav_monotonic_ms(), status.total_payload_download, peers);
      else
        rateMeter.clear();
    }
    kavd_fill_net_status(record, status, info->total_size(), peers, toDownloadAtStart, rateMeter);
    return true;
  }
  catch (const std::exception &e)
  {
    kav_log_printf("LT error: %s", e.what());
    return false;
  }
}

void KavdProject::Download::holdDownloadLimit(bool on, bool seeding)
{
  // An action that holds nothing has nothing to give back, and may be
  // destroyed after its project: it must not reach the project then.
  if (!on && !fineTicksHeld && !limitedHandle.is_valid())
    return;
  KavdLoader *root = project->root;
  if (!root)
    return;
  if (fineTicksHeld != on)
  {
    fineTicksHeld = on;
    root->holdFineTicks(on);
  }
  const bool limited = on && handle.is_valid();
  if (limitedHandle.is_valid() && (!limited || !(limitedHandle == handle)))
  {
    root->limitDownload(limitedHandle, false);
    // What a seed reads is its peers' requests: a limit there would hold
    // back its upload.
    if (seeding)
      kavd_set_torrent_download_limit(limitedHandle, 0);
    limitedHandle = lt::torrent_handle();
  }
  if (limited && !limitedHandle.is_valid())
  {
    limitedHandle = handle;
    root->limitDownload(handle, true);
  }
}

void KavdProject::Download::publishNetHandle()
{
  std::lock_guard<std::mutex> g(netStatusLock);
  netHandle = handle;
  netBytesToDownload = bytesToDownload;
}

void KavdProject::Download::reportNetStatus(const lt::torrent_status &status)
{
  // Outside the record's lock: the root's lock comes first.
  const bool seeding = status.state == lt::torrent_status::finished || status.state == lt::torrent_status::seeding;
  holdDownloadLimit(!seedOnly && !seeding && !(status.flags & lt::torrent_flags::paused), seeding);
  KavdNetStatus copy;
  {
    std::lock_guard<std::mutex> g(netStatusLock);
    netHandle = handle;
    netBytesToDownload = bytesToDownload;
    if (!tracked_state(status.state) || !fillNetStatus(handle, status, netStatus, bytesToDownload, true))
      return;
    copy = netStatus;
  }
  if (!stopEvent.isSet())
    project->notifyNetStatus(&copy);
}

bool KavdProject::Download::getNetStatus(KavdNetStatus &out)
{
  std::lock_guard<std::mutex> g(netStatusLock);
  if (netHandle.is_valid())
  {
    try
    {
      const lt::torrent_status status = netHandle.status(lt::torrent_handle::query_accurate_download_counters);
      if (tracked_state(status.state))
        fillNetStatus(netHandle, status, netStatus, netBytesToDownload, false);
    }
    catch (const std::exception &)
    {
      // Removed meanwhile: the last record stands.
    }
  }
  out = netStatus;
  return true;
}

IKavrel2DownloaderPeers *KavdProject::Download::makePeerList()
{
  lt::torrent_handle torrent;
  {
    std::lock_guard<std::mutex> g(netStatusLock);
    torrent = netHandle;
  }
  if (!torrent.is_valid())
    return nullptr;
  std::vector<lt::peer_info> peers;
  try
  {
    torrent.get_peer_info(peers);
  }
  catch (const std::exception &)
  {
    return nullptr;
  }
  return new KavdPeersInfo(peers);
}
