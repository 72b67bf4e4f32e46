#pragma once
// The network-status record and the peer snapshot of a running download,
// built from what the engine reports (kavdNetStatus.cpp in download/).
#include <kav/kavdProjectApi.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <vector>

// Fills the record from the torrent's status, its total size and its peer
// list. `bytesToDownload`: wanted bytes still missing when downloading
// began (the progress of state 3 is measured against it).
void kavd_fill_net_status(KavdNetStatus &record, const lt::torrent_status &status, int64_t totalSize,
  const std::vector<lt::peer_info> &peers, int64_t bytesToDownload);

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
