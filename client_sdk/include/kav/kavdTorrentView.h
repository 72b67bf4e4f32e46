#pragma once
// What the seed balancer and the download statistics read of a torrent and
// do to it. They run from the download's one-second step on the action
// thread (the engine's synchronous handle calls would deadlock on its
// network thread), through this small view, so tests can feed them rates
// tick by tick.
//
// The engine's peer record does not name the URL a web-seed connection
// fetches from. KavdSeedAddresses resolves each seed URL's host once and
// tells the connections apart by remote address and port.
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct KavdConnection
{
  bool webSeed = false;
  // The seed URL of a web-seed connection; empty when it matches none.
  std::string url;
  // Payload download rate, bytes per second.
  uint64_t rate = 0;
};

class IKavdTorrentView
{
public:
  virtual ~IKavdTorrentView() = default;

  // An lt::torrent_status::state_t.
  virtual int32_t state() = 0;
  // A paused torrent neither downloads nor seeds, whatever its state.
  virtual bool paused() = 0;
  virtual const std::vector<KavdConnection> &connections() = 0;
  virtual std::set<std::string> urlSeeds() = 0;
  virtual void addUrlSeed(const std::string &url) = 0;
  virtual void removeUrlSeed(const std::string &url) = 0;
  virtual void addTracker(const std::string &url) = 0;

  bool downloading() { return !paused() && state() == lt::torrent_status::downloading; }
  bool finishedOrSeeding()
  {
    const int32_t s = state();
    return !paused() && (s == lt::torrent_status::finished || s == lt::torrent_status::seeding);
  }
};

class KavdSeedAddresses
{
public:
  // For every remote endpoint, the URL of `urls` whose host and port it is
  // (empty when none). Connections to one host and port share its URLs: each
  // takes the first one no earlier connection took, the first one when all
  // are taken.
  std::vector<std::string> match(const std::vector<lt::tcp::endpoint> &remotes, const std::set<std::string> &urls);
  // The addresses of the URL's host with its port (80 for http, 443 for
  // https unless given); resolved on the first call only.
  const std::vector<lt::tcp::endpoint> &endpoints(const std::string &url);

private:
  std::map<std::string, std::vector<lt::tcp::endpoint>> resolved;
};

// Host (without IPv6 brackets) and port of a seed URL.
bool kavd_seed_host_port(const std::string &url, std::string &host, uint16_t &port);

// The view over an engine torrent for one step: its status as just read,
// the peer list read once on first use.
class KavdLtTorrentView final : public IKavdTorrentView
{
public:
  KavdLtTorrentView(const lt::torrent_handle &handle, const lt::torrent_status &status, KavdSeedAddresses &addresses);

  int32_t state() override { return torrentState; }
  bool paused() override { return isPaused; }
  const std::vector<KavdConnection> &connections() override;
  std::set<std::string> urlSeeds() override;
  void addUrlSeed(const std::string &url) override;
  void removeUrlSeed(const std::string &url) override;
  void addTracker(const std::string &url) override;

private:
  lt::torrent_handle handle;
  int32_t torrentState;
  bool isPaused;
  KavdSeedAddresses &addresses;
  std::optional<std::vector<KavdConnection>> peers;
};
