// The download statistics: speed windows filled once a second, averaged
// speeds sent every 60 downloading seconds, seeder trackers and the seeding
// counter.
#include <kav/kavLog.h>
#include <kav/kavUrl.h>
#include <kav/kavdDownloadStats.h>

#include <algorithm>
#include <climits>

// Turns the connections seen at a tick into speed samples and, after every WINDOW downloading
// ticks in a row, sends their averages to the sink. tick() deals with seeding first, then stops
// unless the torrent is downloading, and otherwise fills the windows and calls report(). Leaving
// the downloading state zeroes the tick count but keeps the samples. The sink is asked for again
// at each send, so it may be set later, and the windows fill without one.
KavdDownloadStats::KavdDownloadStats(KavdStatsSinkRef ref) : sinkRef(ref) {}

void KavdDownloadStats::counter(const char *name, const char *tagKey, const char *tagValue)
{
  IKavrel2DownloaderStats *s = sink();
  if (!s)
    return;
  if (!tagKey)
  {
    s->counter(name, 1, nullptr, 0);
    return;
  }
  const KavStatsTag tag{tagKey, tagValue ? tagValue : ""};
  // The tag is a local variable, so its address holds good only for the length of this call.
  s->counter(name, 1, &tag, 1);
}

void KavdDownloadStats::gaugeIncrement(const char *name, int32_t value)
{
  if (IKavrel2DownloaderStats *s = sink())
    s->gaugeIncrement(name, value, nullptr, 0);
}

std::string KavdDownloadStats::metricHost(std::string host)
{
  std::replace(host.begin(), host.end(), '.', '_');
  std::replace(host.begin(), host.end(), '-', '_');
  return host;
}

std::string KavdDownloadStats::metricUrlHost(const std::string &url)
{
  return metricHost(kav_url_host(url));
}

int32_t KavdDownloadStats::kbs(uint64_t bytesPerSecond)
{
  // Clamped before the cast, as a large 64-bit rate may not fit an int32_t. Rates below 1024 bytes
  // give 0.
  return int32_t(std::min<uint64_t>(bytesPerSecond / 1024, INT32_MAX));
}

void KavdDownloadStats::report()
{
  // Pruning comes before the sink check, so silent hosts go even when nothing is sent. A host
  // needs a full window first, or a new one could be dropped at its first zero sample.
  for (auto it = perHost.begin(); it != perHost.end();)
  {
    if (it->second.full() && it->second.average().http == 0)
      it = perHost.erase(it);
    else
      ++it;
  }
  if (!sink() || tickCount % WINDOW != 0)
    return;
  const KavdSpeedSample avg = window.average();
  const uint64_t total = avg.total();
  if (total <= STUCK_RATE)
    counter("error", "error", "stuck");
  gaugeIncrement("download_kbs", kbs(total));
  gaugeIncrement("download_p2p_kbs", kbs(avg.p2p));
  gaugeIncrement("download_http_kbs", kbs(avg.http));
  for (const auto &[host, samples] : perHost)
  {
    const std::string name = "http_" + metricHost(host);
    gaugeIncrement(name.c_str(), kbs(samples.average().http));
  }
}

KavdDownloadStatsLt::KavdDownloadStatsLt(std::set<std::string> trackers, KavdStatsSinkRef ref)
  : KavdDownloadStats(ref), seederTrackers(std::move(trackers))
{
}

std::map<std::string, uint64_t> KavdDownloadStatsLt::webSeedRatesByHost(IKavdTorrentView &torrent)
{
  std::map<std::string, uint64_t> rates;
  // Web seeds not matched to a URL are left out here, though tick() counts them in the HTTP total.
  // Two URLs on one host add up.
  for (const KavdConnection &c : torrent.connections())
    if (c.webSeed && !c.url.empty())
      rates[kav_url_host(c.url)] += c.rate;
  return rates;
}

void KavdDownloadStatsLt::tick(IKavdTorrentView &torrent)
{
  if (torrent.finishedOrSeeding())
  {
    ++seedTicks;
    if (seedTicks < SEEDING_TICKS)
    {
      tickCount = 0;
      return;
    }
    if (!seedTrackersAdded)
    {
      for (const std::string &url : seederTrackers)
      {
        kav_log_printf("Using seed tracker %s", url.c_str());
        torrent.addTracker(url);
      }
      seedTrackersAdded = true;
    }
    // Reached only from SEEDING_TICKS on, because shorter seeding returns above.
    if (seedTicks % 60 == 0)
      counter("seeder");
  }
  else
    seedTicks = 0;
  if (!torrent.downloading())
  {
    tickCount = 0;
    return;
  }
  ++tickCount;
  uint64_t p2p = 0, http = 0;
  for (const KavdConnection &c : torrent.connections())
    (c.webSeed ? http : p2p) += c.rate;
  window.push(p2p, http);
  const std::map<std::string, uint64_t> rates = webSeedRatesByHost(torrent);
  // try_emplace leaves the window of a known host as it is.
  for (const auto &[host, rate] : rates)
    perHost.try_emplace(host, WINDOW);
  for (auto &[host, samples] : perHost)
  {
    const auto found = rates.find(host);
    // A host missing from this tick gets a zero, so that its window ages and report() can drop it
    // in the end.
    samples.push(0, found == rates.end() ? 0 : found->second);
  }
  report();
}
