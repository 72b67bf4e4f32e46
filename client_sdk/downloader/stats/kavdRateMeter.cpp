// The payload rates of a download by source, from sampled byte totals.
#include <kav/kavdRateMeter.h>

#include <algorithm>

namespace
{
constexpr uint32_t MIN_SPAN_MS = 500;

bool is_seed_connection(const lt::peer_info &peer)
{
  return (peer.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed)) != lt::connection_type_t{};
}
} // namespace

void KavdRateMeter::sample(uint32_t nowMs, int64_t payloadTotal, const std::vector<lt::peer_info> &peers)
{
  // What each connection received since the previous sample, by source; a
  // connection is told by both its ends, so one that replaced another to
  // the same server counts from 0.
  std::map<ConnectionKey, Connection> now;
  KavdRates known;
  bool seedsNow = false, peersNow = false;
  for (const lt::peer_info &peer : peers)
  {
    const ConnectionKey key{peer.ip, peer.local_endpoint};
    const bool seed = is_seed_connection(peer);
    const auto before = connections.find(key);
    const int64_t was = before == connections.end() ? 0 : before->second.total;
    if (before != connections.end())
      connections.erase(before);
    (seed ? known.seed : known.p2p) += std::max<int64_t>(0, peer.total_download - was);
    (seed ? seedsNow : peersNow) = true;
    now[key] = {peer.total_download, seed};
  }
  // What is left are the connections that ended since the previous sample.
  bool seedsGone = false, peersGone = false;
  for (const auto &[key, gone] : connections)
    (gone.seed ? seedsGone : peersGone) = true;
  connections = std::move(now);
  if (samples.empty())
  {
    // The base: what came before it is no part of any rate.
    lastTotal = payloadTotal;
    received = {};
    samples.push_back({nowMs, 0, 0});
    return;
  }
  const int64_t total = std::max<int64_t>(0, payloadTotal - lastTotal);
  lastTotal = std::max(lastTotal, payloadTotal);
  int64_t seedBytes;
  if (known.total() >= total)
  {
    // The peer list, read after the torrent's total, may be a little ahead
    // of it: the sources share the total as they share what they reported.
    seedBytes = known.total() > 0 ? known.seed * total / known.total() : 0;
  }
  else
  {
    // Bytes no listed connection accounts for came over a connection that
    // ended since the previous sample: its source's, when only one source
    // lost a connection or only one had any; else shared as the rest was.
    const int64_t rest = total - known.total();
    const bool seedsSeen = seedsNow || seedsGone, peersSeen = peersNow || peersGone;
    int64_t restToSeeds;
    if (seedsGone != peersGone)
      restToSeeds = seedsGone ? rest : 0;
    else if (seedsSeen != peersSeen)
      restToSeeds = seedsSeen ? rest : 0;
    else
      restToSeeds = known.total() > 0 ? rest * known.seed / known.total() : 0;
    seedBytes = known.seed + restToSeeds;
  }
  received.seed += seedBytes;
  received.p2p += total - seedBytes;
  samples.push_back({nowMs, received.p2p, received.seed});
  // The oldest sample kept is the last one at or before the long window's start.
  while (samples.size() > 2 && nowMs - samples[1].ms >= LONG_WINDOW_MS)
    samples.pop_front();
}

bool KavdRateMeter::rates(KavdRates &out, uint32_t spanMs, bool fromFirstByte) const
{
  out = {};
  if (samples.size() < 2)
    return false;
  const Sample &last = samples.back();
  // The last sample at or before the span's start, else the oldest.
  size_t from = 0;
  while (from + 2 < samples.size() && last.ms - samples[from + 1].ms >= spanMs)
    ++from;
  // Never past the shown span's start: the first lumps weigh no more here.
  if (fromFirstByte)
    while (from + 2 < samples.size() && samples[from + 1].p2p + samples[from + 1].seed == 0 &&
           last.ms - samples[from + 1].ms >= WINDOW_MS)
      ++from;
  const Sample &first = samples[from];
  const uint32_t span = last.ms - first.ms;
  if (span < MIN_SPAN_MS)
    return false;
  out.p2p = (last.p2p - first.p2p) * 1000 / int64_t(span);
  out.seed = (last.seed - first.seed) * 1000 / int64_t(span);
  return true;
}

void KavdRateMeter::clear()
{
  samples.clear();
  connections.clear();
  lastTotal = 0;
  received = {};
}
