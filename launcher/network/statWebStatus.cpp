// What the status WebSocket answers: the snapshot of the game folder
// projects (main thread), its JSON text, and the handshake's Origin rule.
#include <launcher/statWebServer.h>

#include <launcher/downloaderProject.h>

#include <kav/kavLog.h>

#include <json/json.h>

#include <charconv>
#include <cstring>
#include <strings.h>

namespace
{
// Indexed by the SDK's state number, so the order of the texts matters. stat_web_state_text()
// takes its bound from the array's size.
const char *const STATE_TEXTS[] = {"Idle", "Checking", "Preparing", "Copying", "Downloading", "Finished", "Seeding",
  "Other"};

// A fixed-size text field of the peer record, which may fill its array.
std::string field_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// One word of a peer's source or state text: written when the flag has
// the given value.
struct FlagWord
{
  // A pointer to member, so that one loop in flag_words() can test any flag of the record from a
  // table row.
  uint8_t KavdPeerRecord::*flag;
  bool when;
  const char *word;
};

// Each word carries its own trailing space as separator, so a non-empty text ends with a space.
const FlagWord SOURCE_WORDS[] = {
  {&KavdPeerRecord::fromTracker, true, "TRACKER "},
  {&KavdPeerRecord::fromDht, true, "DHT "},
  {&KavdPeerRecord::fromPex, true, "PEX "},
  {&KavdPeerRecord::fromLsd, true, "LSD "},
  {&KavdPeerRecord::fromResumeData, true, "RESUMED "},
};

// Rows with false are written while the flag is zero. A peer that is not outgoing and is a seed,
// with only peerChokes set besides, reads "UNCHOKED INCOMING SEED ". The order of the rows is the
// order of the words.
const FlagWord STATE_WORDS[] = {
  {&KavdPeerRecord::weChoke, false, "UNCHOKED "},
  {&KavdPeerRecord::peerChokes, false, "R-UNCHOKED "},
  {&KavdPeerRecord::outgoing, false, "INCOMING "},
  {&KavdPeerRecord::handshake, true, "HANDSHAKE "},
  {&KavdPeerRecord::connecting, true, "CONNECTING "},
  {&KavdPeerRecord::queued, true, "QUEUED "},
  {&KavdPeerRecord::onParole, true, "ON-PAROLE "},
  {&KavdPeerRecord::isSeed, true, "SEED "},
  {&KavdPeerRecord::snubbed, true, "SNUBBED "},
  {&KavdPeerRecord::holePunched, true, "NAT "},
};

template <size_t N> std::string flag_words(const KavdPeerRecord &p, const FlagWord (&words)[N])
{
  std::string s;
  for (const FlagWord &w : words)
    if ((p.*w.flag != 0) == w.when)
      s += w.word;
  return s;
}

const char *peer_protocol(int32_t kind)
{
  static const char *const KINDS[] = {"TCP", "UTP", "HTTP BEP19", "HTTP BEP17"};
  // The bound must change together with KINDS. A kind outside it gives an empty text.
  return kind >= 0 && kind < 4 ? KINDS[kind] : "";
}

Json::Value peer_json(const KavdPeerRecord &p)
{
  Json::Value o(Json::objectValue);
  o["peer_download_speed"] = Json::Int(p.downloadRate);
  o["peer_upload_speed"] = Json::Int(p.uploadRate);
  o["peer_ip"] = field_text(p.address, sizeof p.address) + ":" + std::to_string(int32_t(p.port));
  o["peer_downloaded"] = Json::UInt64(p.totalDownloaded);
  o["peer_uploaded"] = Json::UInt64(p.totalUploaded);
  o["peer_source"] = flag_words(p, SOURCE_WORDS);
  o["peer_state"] = flag_words(p, STATE_WORDS);
  o["peer_protocol"] = peer_protocol(p.protocol);
  o["peer_failcount"] = Json::Int(p.failCount);
  o["peer_client"] = field_text(p.client, sizeof p.client);
  o["peer_send_quota"] = Json::Int(p.sendQuota);
  o["peer_download_rate_peak"] = Json::Int(p.downloadRatePeak);
  // The key has three outcomes: a number for an outgoing peer that is past connecting, "N/A" for
  // an incoming one without a measured time, and otherwise no key at all. Whoever reads the JSON
  // must allow for its absence.
  if (p.outgoing && !p.connecting)
    o["peer_round_trip_time"] = Json::Int(p.rtt);
  else if (!p.outgoing && p.rtt == 0)
    o["peer_round_trip_time"] = "N/A";
  return o;
}

Json::Value project_json(const StatWebProject &p)
{
  Json::Value o(Json::objectValue);
  o["state"] = stat_web_state_text(p.state);
  // While a project is being checked its object holds the state alone, so a reader cannot count on
  // the other keys.
  if (p.state == KAV2_STATE_CHECKING)
    return o;
  const KavdNetStatus &s = p.stats;
  o["progress"] = double(s.progress);
  o["project_size"] = Json::UInt64(s.projectSize);
  o["wanted"] = Json::UInt64(s.wanted);
  o["downloaded"] = Json::UInt64(s.downloaded);
  o["to_download"] = Json::UInt64(s.toDownload);
  o["uploaded"] = Json::UInt64(s.uploaded);
  o["upload_speed"] = Json::UInt64(s.uploadRate);
  o["p2p_download_speed"] = Json::UInt64(s.p2pDownloadRate);
  o["http_download_speed"] = Json::UInt64(s.seedDownloadRate);
  o["p2p_peers_available"] = Json::UInt(s.p2pPeers);
  o["http_peers_available"] = Json::UInt(s.seedPeers);
  // This is the count the SDK gave. The "peers" array can be shorter, because the snapshot leaves
  // out peers for which it got no record.
  o["total_peers"] = Json::UInt(p.peerCount);
  o["total_peers_used"] = Json::UInt(s.peersConnected);
  o["active_time"] = Json::UInt64(s.activeTime);
  o["finished_time"] = Json::UInt64(s.finishedTime);
  o["eta"] = Json::UInt64(s.eta);
  if (p.peerCount > 0)
  {
    // A reference to the array inside `o`, so the loop fills it in place. With no peers the key is
    // missing, not empty.
    Json::Value &peers = o["peers"] = Json::Value(Json::arrayValue);
    for (const KavdPeerRecord &peer : p.peers)
      peers.append(peer_json(peer));
  }
  return o;
}

// "host[:port]" split into a lower-case host and a port number (`fallback`
// when absent); false for anything else.
bool split_authority(std::string_view text, uint32_t fallback, std::string &host, uint32_t &port)
{
  // Characters that would start a path, a query or a fragment, end user info or separate words are
  // refused up front, so "user@localhost" and "localhost/x" fail here.
  if (text.empty() || text.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos)
    return false;
  size_t colon = std::string_view::npos;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket. In
  // "[::1]:8080" the bracket is at 4 and the colon at 5; the name keeps its brackets. Anything but
  // a colon after the bracket is refused.
  if (text.front() == '[')
  {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || (close + 1 < text.size() && text[close + 1] != ':'))
      return false;
    colon = close + 1 < text.size() ? close + 1 : std::string_view::npos;
  }
  else
  {
    colon = text.find(':');
    // Outside brackets a second colon leaves it open where the port starts, so "::1" is refused.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
      return false;
  }
  std::string_view name = text.substr(0, colon);
  // `port` may be written even when the result is false, so callers look at it only after success.
  port = fallback;
  if (colon != std::string_view::npos)
  {
    std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5)
      return false;
    // The number must use up all the digits: "80x" stops early and is refused. "99999" passes the
    // length check and fails on the range.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535)
      return false;
  }
  if (name.empty())
    return false;
  host.assign(name);
  // Host names compare without regard to case, so both sides are lowered here and callers can use
  // ==. Only ASCII letters change, whatever the locale.
  for (char &c : host)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return true;
}
} // namespace

const char *stat_web_state_text(int32_t state)
{
  return state >= 0 && state < int32_t(std::size(STATE_TEXTS)) ? STATE_TEXTS[state] : "";
}

std::vector<StatWebProject> take_stat_web_snapshot()
{
  std::vector<StatWebProject> out;
  for_each_downloader_project([&](DownloaderProject &project) {
    // The entry is added before the SDK project is looked up. A project without one stays in the
    // list with hasDownloader unset, which makes stat_web_status_json() give no text.
    StatWebProject &p = out.emplace_back();
    IKavrel2DownloaderProject *sdk = project.getSdkProject();
    if (!sdk)
      return;
    p.hasDownloader = true;
    // The records are copied before the peer list is released, so the snapshot can be turned into
    // JSON later on a web server thread without touching the SDK.
    if (IKavrel2DownloaderPeers *peers = sdk->getPeers())
    {
      p.peerCount = peers->getCount();
      for (uint32_t i = 0; i < p.peerCount; i++)
        if (const KavdPeerRecord *record = peers->getPeer(i))
          p.peers.push_back(*record);
      peers->release();
    }
    sdk->getStats(&p.stats);
    p.state = sdk->getState();
  });
  return out;
}

std::optional<std::string> stat_web_status_json(const std::vector<StatWebProject> &projects)
{
  // Starts as a JSON null and becomes an array with the first element, so an empty project list is
  // written as "null", not "[]".
  Json::Value all;
  for (Json::ArrayIndex i = 0; i < projects.size(); i++)
  {
    // One project without its SDK object gives up the whole answer, not just its own entry.
    if (!projects[i].hasDownloader)
    {
      kav_log_printf("StatWebServer: Couldn't get project info");
      return std::nullopt;
    }
    all[i] = project_json(projects[i]);
  }
  Json::StreamWriterBuilder builder;
  // No indentation puts the whole text on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, all);
}

bool stat_web_origin_allowed(const char *origin, const char *host)
{
  // Browsers send an Origin with a WebSocket handshake, while other clients may leave it out and
  // are let through.
  if (!origin)
    return true;
  constexpr std::string_view SCHEME = "http://";
  std::string_view o(origin);
  if (!host || o.size() <= SCHEME.size() || strncasecmp(origin, SCHEME.data(), SCHEME.size()) != 0)
    return false;
  std::string origin_host, request_host;
  uint32_t origin_port = 0, request_port = 0;
  return split_authority(o.substr(SCHEME.size()), 80, origin_host, origin_port) &&
         split_authority(host, 80, request_host, request_port) && origin_host == request_host &&
         origin_port == request_port;
}

bool stat_web_host_allowed(const char *host, uint32_t port)
{
  std::string name;
  uint32_t given = 0;
  // A Host without a port means 80 and so passes only if the server runs there. For a server on
  // 8080, "LOCALHOST:8080" is accepted and "localhost" is not.
  if (!host || !split_authority(host, 80, name, given) || given != port)
    return false;
  // The names are compared in the form split_authority() leaves them: lower case, and IPv6 with
  // its brackets.
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}
