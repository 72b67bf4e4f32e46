// The engine torrent as the seed balancer and the statistics see it, and
// the addresses of the seed URLs that tell web-seed connections apart.
#include <kav/kavLog.h>
#include <kav/kavUrl.h>
#include <kav/kavdTorrentView.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/peer_info.hpp>

#include <algorithm>
#include <netdb.h>
#include <sys/socket.h>

// Tells which seed URL a web-seed connection belongs to by comparing its remote endpoint with the
// addresses the URL's host resolves to. connections() reads the peer list and passes the web-seed
// endpoints to match(), which gets the addresses of a URL from endpoints(). That method splits the
// URL here, resolves the host and keeps the result per URL. The port is written only on success,
// while the host may be changed even when the split fails.
bool kavd_seed_host_port(const std::string &url, std::string &host, uint16_t &port)
{
  const std::string scheme = kav_url_scheme(url);
  const uint32_t defaultPort = scheme == "https" ? 443 : 80;
  const size_t sep = url.find("://");
  const size_t start = sep == std::string::npos ? 0 : sep + 3;
  uint32_t number = defaultPort;
  if (start < url.size() && url[start] == '[')
  {
    const size_t close = url.find(']', start);
    if (close == std::string::npos)
      return false;
    host = url.substr(start + 1, close - start - 1);
    if (close + 1 < url.size() && url[close + 1] == ':')
      number = kav_url_port(std::string_view(url).substr(close + 1), defaultPort);
  }
  else
  {
    host = kav_url_host(url);
    number = kav_url_port(url, defaultPort);
  }
  // Checked before the cast: 65536 would wrap to 0 in a uint16_t.
  if (host.empty() || number == 0 || number > 65535)
    return false;
  port = uint16_t(number);
  return true;
}

const std::vector<lt::tcp::endpoint> &KavdSeedAddresses::endpoints(const std::string &url)
{
  auto found = resolved.find(url);
  if (found != resolved.end())
    return found->second;
  // The entry is made before the lookup, so a URL that can't be split or resolved is kept as an
  // empty list and not looked up again.
  std::vector<lt::tcp::endpoint> &out = resolved[url];
  std::string host;
  uint16_t port = 0;
  if (!kavd_seed_host_port(url, host, port))
    return out;
  addrinfo hints{};
  // Asks for both IPv4 and IPv6 addresses, as the connection may use either. The port isn't asked
  // of the resolver but comes from the URL.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
  {
    kav_log_printf("Couldn't resolve HTTP seed host %s", host.c_str());
    return out;
  }
  for (addrinfo *a = list; a; a = a->ai_next)
  {
    lt::error_code ec;
    lt::address address;
    char text[64];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    address = lt::make_address(text, ec);
    if (ec)
      continue;
    const lt::tcp::endpoint endpoint(address, port);
    if (std::find(out.begin(), out.end(), endpoint) == out.end())
      out.push_back(endpoint);
  }
  freeaddrinfo(list);
  return out;
}

// The result has one entry per remote, in the same order, and is empty where no URL fits. With two
// URLs at one address, two connections there get one URL each; a third gets the first of them
// again.
std::vector<std::string> KavdSeedAddresses::match(const std::vector<lt::tcp::endpoint> &remotes,
  const std::set<std::string> &urls)
{
  std::vector<std::string> out(remotes.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < remotes.size(); ++i)
  {
    const std::string *first = nullptr;
    for (const std::string &url : urls)
    {
      const std::vector<lt::tcp::endpoint> &at = endpoints(url);
      if (std::find(at.begin(), at.end(), remotes[i]) == at.end())
        continue;
      if (!first)
        first = &url;
      if (!taken.count(url))
      {
        first = &url;
        break;
      }
    }
    if (first)
    {
      out[i] = *first;
      taken.insert(*first);
    }
  }
  return out;
}

KavdLtTorrentView::KavdLtTorrentView(const lt::torrent_handle &torrent, const lt::torrent_status &status,
  KavdSeedAddresses &seeds)
  : handle(torrent), torrentState(int32_t(status.state)), isPaused(bool(status.flags & lt::torrent_flags::paused)),
    addresses(seeds)
{
}

const std::vector<KavdConnection> &KavdLtTorrentView::connections()
{
  // The list is fetched once per view, so repeated calls within a tick see the same rates.
  if (peers)
    return *peers;
  peers.emplace();
  std::vector<lt::peer_info> list;
  handle.get_peer_info(list);
  std::vector<lt::tcp::endpoint> webRemotes;
  for (const lt::peer_info &peer : list)
  {
    KavdConnection c;
    c.webSeed = peer.connection_type != lt::peer_info::standard_bittorrent;
    // A negative speed cast to uint64_t would turn into a huge rate.
    c.rate = uint64_t(std::max(peer.payload_down_speed, 0));
    if (c.webSeed)
      webRemotes.push_back(peer.ip);
    peers->push_back(std::move(c));
  }
  if (!webRemotes.empty())
  {
    const std::vector<std::string> urls = addresses.match(webRemotes, urlSeeds());
    // match() keeps the order of webRemotes, which was filled in peer order, so one running index
    // pairs the URLs with the web-seed connections.
    size_t next = 0;
    for (KavdConnection &c : *peers)
      if (c.webSeed)
        c.url = urls[next++];
  }
  return *peers;
}

std::set<std::string> KavdLtTorrentView::urlSeeds()
{
  return handle.url_seeds();
}

void KavdLtTorrentView::addUrlSeed(const std::string &url)
{
  handle.add_url_seed(url);
}

void KavdLtTorrentView::removeUrlSeed(const std::string &url)
{
  handle.remove_url_seed(url);
}

void KavdLtTorrentView::addTracker(const std::string &url)
{
  handle.add_tracker(lt::announce_entry(url));
}
