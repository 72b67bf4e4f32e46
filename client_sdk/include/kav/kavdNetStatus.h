#pragma once
// The network-status record and the peer snapshot of a running download,
// built from what the engine reports (kavdNetStatus.cpp in download/).
#include <kav/kavdProjectApi.h>
#include <kav/kavdRateMeter.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <vector>

// The progress fraction of a download's status. Downloading: the share of
// the wanted bytes that were missing when downloading began
// (`bytesToDownload`, negative until that start was seen: 0) that are done
// now, by the engine's (accurate) count less `bytesNotWritten`, the
// received bytes still queued for the disk, which that count includes;
// 1 once every wanted byte is there. Other states: the engine's own fraction.
float kavd_download_progress(const lt::torrent_status &status, int64_t bytesToDownload, int64_t bytesNotWritten = 0);

// The bytes of the blocks of a download queue that were received but are
// not written yet.
int64_t kavd_bytes_queued_for_disk(const std::vector<lt::partial_piece_info> &queue);

// Fills the record from the torrent's status, its total size, its peer
// list and the download's measured rates. Downloading (not paused): the
// rates of the meter and the time left at them (-1 while there is no
// measured rate); any other state fetches nothing: rates 0, time -1.
void kavd_fill_net_status(KavdNetStatus &record, const lt::torrent_status &status, int64_t totalSize,
  const std::vector<lt::peer_info> &peers, int64_t bytesToDownload, const KavdRateMeter &meter);

// One zeroed record with the peer's fields; texts cut to fit, always
// NUL-terminated.
void kavd_fill_peer_record(KavdPeerRecord &record, const lt::peer_info &peer);

// A private snapshot of a torrent's peers, never updated after creation.
class KavdPeersInfo final : public IKavrel2DownloaderPeers
{
public:
  explicit KavdPeersInfo(const std::vector<lt::peer_info> &peers);

  uint32_t getCount() override;
  const KavdPeerRecord *getPeer(uint32_t index) override;
  void release() override;

private:
  ~KavdPeersInfo() override = default;

  std::vector<KavdPeerRecord> records;
};
