// The size of a web seed's requests. The engine asks a web seed for runs of
// contiguous blocks of at least 1 MiB (or a piece), whatever
// `urlseed_max_request_bytes` says, and a connection's share of a download
// limit is granted against all it asked for: under a low limit one request
// takes seconds. A session extension holds each web-seed connection to the
// size the limit gives.
#include <kav/kavdLoader.h>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include <algorithm>
#include <cassert>

namespace
{
constexpr uint32_t kSeedBlock = 16 * 1024;

// One web-seed connection: its run of blocks as the setting is now, applied
// when the connection starts and on each of its one-second ticks, so a
// limit changed live reaches it.
class SeedConnectionSizing final : public lt::peer_plugin
{
public:
  SeedConnectionSizing(const lt::peer_connection_handle &handle, std::shared_ptr<const std::atomic<uint32_t>> bytes)
    : connection(handle), requestBytes(std::move(bytes))
  {
    apply();
  }

  void tick() override { apply(); }

private:
  void apply()
  {
    if (std::shared_ptr<lt::peer_connection> pc = connection.native_handle())
      pc->prefer_contiguous_blocks(int(std::max<uint32_t>(1, requestBytes->load(std::memory_order_relaxed) / kSeedBlock)));
  }

  lt::peer_connection_handle connection;
  std::shared_ptr<const std::atomic<uint32_t>> requestBytes;
};

class SeedTorrentSizing final : public lt::torrent_plugin
{
public:
  explicit SeedTorrentSizing(std::shared_ptr<const std::atomic<uint32_t>> bytes) : requestBytes(std::move(bytes)) {}

  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &handle) override
  {
    if (handle.type() != lt::connection_type::url_seed)
      return nullptr;
    return std::make_shared<SeedConnectionSizing>(handle, requestBytes);
  }

private:
  std::shared_ptr<const std::atomic<uint32_t>> requestBytes;
};

class SeedSizing final : public lt::plugin
{
public:
  explicit SeedSizing(std::shared_ptr<const std::atomic<uint32_t>> bytes) : requestBytes(std::move(bytes)) {}

  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle &, lt::client_data_t) override
  {
    return std::make_shared<SeedTorrentSizing>(requestBytes);
  }

private:
  std::shared_ptr<const std::atomic<uint32_t>> requestBytes;
};
} // namespace

uint32_t kavd_web_seed_request_bytes(uint32_t bytesPerSecond)
{
  constexpr uint32_t kLargest = 16 * 1024 * 1024;
  return bytesPerSecond ? std::clamp(bytesPerSecond / 2, kSeedBlock, kLargest) : kLargest;
}

std::shared_ptr<lt::plugin> kavd_web_seed_sizing(std::shared_ptr<const std::atomic<uint32_t>> requestBytes)
{
  assert(requestBytes);
  return std::make_shared<SeedSizing>(std::move(requestBytes));
}
