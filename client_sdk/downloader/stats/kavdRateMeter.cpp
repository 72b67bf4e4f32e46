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
  std::map<lt::tcp::endpoint, int64_t> seeds;
  int64_t seedBytes = 0;
  for (const lt::peer_info &peer : peers)
  {
    if (!is_seed_connection(peer))
      continue;
    const auto before = seedTotals.find(peer.ip);
    const int64_t was = before == seedTotals.end() ? 0 : before->second;
    seedBytes += std::max<int64_t>(0, peer.total_download - was);
    seeds[peer.ip] = peer.total_download;
  }
  seedTotals = std::move(seeds);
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
  // A connection that ended since the last sample took its share along:
  // the seeds never count more than the torrent received.
  seedBytes = std::min(seedBytes, total);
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
  seedTotals.clear();
  lastTotal = 0;
  received = {};
}
