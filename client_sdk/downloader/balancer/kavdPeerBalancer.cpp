// The web-seed balancer: once a second it samples the torrent's p2p and
// HTTP rates; it turns high-band seeds on while the download stays slow and
// adds, removes and demotes regular seeds against the desired speed.
#include <kav/kavEncoding.h>
#include <kav/kavLog.h>
#include <kav/kavdPeerBalancer.h>

#include <ctime>
#include <sys/types.h>

namespace
{
std::string speed_text(uint64_t bytesPerSecond)
{
  return kav_format_size(int64_t(bytesPerSecond), "GB/s", "MB/s", "KB/s", "B/s");
}
} // namespace

KavdProject::Download::PeerBalancer::PeerBalancer(std::string project, std::string version, KavdHttpSeeds *list,
  const Settings &given, KavdDownloadStats *statistics)
  : stats(statistics), seeds(list), projectPart(std::move(project)), versionPart(std::move(version)),
    settings(given)
{
}

// The window gets one sample for the whole torrent, perSeed one window per regular seed. The
// address is returned as a copy, so it stays valid when removeSlowestSeed erases the entry it came
// from.
std::string KavdProject::Download::PeerBalancer::collectSpeeds(IKavdTorrentView &torrent)
{
  uint64_t p2p = 0, http = 0;
  for (const KavdConnection &c : torrent.connections())
  {
    if (!c.webSeed)
    {
      p2p += c.rate;
      continue;
    }
    http += c.rate;
    // High-band connections and those with no address still count in the HTTP total, but get no
    // window here, so they can't be named the slowest.
    if (!c.url.empty() && !seeds->isHighband(c.url))
      perSeed.try_emplace(c.url, 1).first->second.push(0, c.rate);
  }
  window.push(p2p, http);
  // A seed that lost its connections keeps its last sample, so it can
  // still be the slowest.
  const std::string *slowest = nullptr;
  uint64_t lowest = 0;
  for (const auto &[url, samples] : perSeed)
  {
    if (seeds->isHighband(url))
      continue;
    const uint64_t rate = samples.average().http;
    // The null check comes first, so the starting 0 in lowest is not compared; on equal rates the
    // first seed met stays.
    if (!slowest || rate < lowest)
    {
      slowest = &url;
      lowest = rate;
    }
  }
  return slowest ? *slowest : std::string();
}

// The time-out and the early check come before the high-band step, so a seed is picked on the very
// tick that turns the high band on. The minute step comes last, so its change to below counts from
// the next tick: set at tick 60, it reaches a time-out of 300 at tick 360.
void KavdProject::Download::PeerBalancer::tick(IKavdTorrentView &torrent)
{
  if (!torrent.downloading())
    return;
  if (tickCount == 0)
    seeds->seedRandom(uint32_t(time(nullptr)));
  ++tickCount;
  if (settings.minimal != 0 && below)
  {
    ++belowTicks;
    // Equality lets this fire once per slow stretch, since belowTicks keeps rising until
    // minuteStep clears it.
    if (belowTicks == settings.foreignCdnTimeout)
    {
      highbandOn = true;
      rotateTicks = 0;
      kav_log_printf("Couldn't reach average %s and turned on highband HTTP seed", speed_text(settings.minimal).c_str());
    }
  }
  const std::string slowest = collectSpeeds(torrent);
  // The tick count only rises, so the check runs at most once; a period of a full window or more
  // leaves the verdict to minuteStep.
  if (tickCount == settings.checkPeriod && settings.checkPeriod < uint64_t(WINDOW))
    earlyCheck();
  if (highbandOn)
  {
    // A count of 0 passes, so whoever sets highbandOn must also zero rotateTicks, or the first
    // pick would wait for the next multiple.
    if (rotateTicks % ROTATE_TICKS == 0)
    {
      if (below)
        rotateHighband(torrent);
      else
        dropHighband(torrent);
    }
    ++rotateTicks;
  }
  if (tickCount % uint32_t(WINDOW) == 0)
    minuteStep(torrent, slowest);
}

// Judges by peak seconds, not the average: the one with the most HTTP against the one with the
// most p2p, whichever has the larger total.
void KavdProject::Download::PeerBalancer::earlyCheck()
{
  const KavdSpeedSample a = window.maxByHttp();
  const KavdSpeedSample b = window.maxByP2p();
  const KavdSpeedSample chosen = a.total() > b.total() ? a : b;
  const uint64_t v = chosen.total();
  const ssize_t seconds = ssize_t(settings.checkPeriod);
  if (settings.minimal != 0 && v <= settings.minimal)
  {
    kav_log_printf("After %zd sec downloading max p2p: %s; http: %s; total: %s that is less than minimal %s", seconds,
      speed_text(chosen.p2p).c_str(), speed_text(chosen.http).c_str(), speed_text(v).c_str(),
      speed_text(settings.minimal).c_str());
    kav_log_printf("Turned on highband HTTP seed usage");
    // Without this, the high-band step later in the same tick would find below false and drop the
    // high band at once.
    below = true;
    highbandOn = true;
    rotateTicks = 0;
  }
  else
    kav_log_printf("After %zd sec downloading max p2p: %s; http: %s; total: %s that is more than minimal %s", seconds,
      speed_text(chosen.p2p).c_str(), speed_text(chosen.http).c_str(), speed_text(v).c_str(),
      speed_text(settings.minimal).c_str());
}

void KavdProject::Download::PeerBalancer::minuteStep(IKavdTorrentView &torrent, const std::string &slowest)
{
  const KavdSpeedSample avg = window.average();
  const uint64_t total = avg.total();
  kav_log_printf("Avg speed: p2p: %s; http: %s; total: %s. Desired speed: %s", speed_text(avg.p2p).c_str(),
    speed_text(avg.http).c_str(), speed_text(total).c_str(),
    settings.desired ? speed_text(settings.desired).c_str() : "n/a");
  if (settings.minimal != 0)
  {
    // Hysteresis: once below, only the desired speed ends it.
    if (below)
      below = total < (settings.desired ? settings.desired : settings.minimal);
    else
      below = total <= settings.minimal;
    // A later slow stretch must then last the full time-out again.
    if (!below)
      belowTicks = 0;
  }
  if (settings.desired == 0)
    return;
  if (total < settings.desired)
  {
    // At the cap the slowest goes first to make room, so the size is asked again below; with no
    // slowest known, nothing is removed and nothing added.
    if (torrent.urlSeeds().size() >= MAX_SEEDS && !slowest.empty())
      removeSlowestSeed(torrent, slowest);
    if (torrent.urlSeeds().size() < MAX_SEEDS)
    {
      const std::string url = seeds->pickRegular(projectPart, versionPart);
      if (!url.empty())
      {
        torrent.addUrlSeed(url);
        kav_log_printf("HTTP seed %s added", url.c_str());
      }
    }
  }
  else if (!slowest.empty())
    removeSlowestSeed(torrent, slowest);
}

void KavdProject::Download::PeerBalancer::rotateHighband(IKavdTorrentView &torrent)
{
  const std::string old = currentHighband;
  // Released before the pick, so that the same seed can be chosen again; in that case the torrent
  // is left untouched.
  if (!currentHighband.empty())
    seeds->release(currentHighband);
  currentHighband = seeds->pickHighband(projectPart, versionPart);
  if (old == currentHighband)
    return;
  kav_log_printf("Current highband HTTP seed changed from %s to %s", old.c_str(), currentHighband.c_str());
  if (!old.empty())
    torrent.removeUrlSeed(old);
  if (!currentHighband.empty())
    torrent.addUrlSeed(currentHighband);
}

void KavdProject::Download::PeerBalancer::dropHighband(IKavdTorrentView &torrent)
{
  if (!highbandOn)
    return;
  kav_log_printf("Highband HTTP seed %s removed", currentHighband.c_str());
  // The high band can be on with no seed picked, when the list had none free.
  if (!currentHighband.empty())
  {
    torrent.removeUrlSeed(currentHighband);
    seeds->release(currentHighband);
  }
  highbandOn = false;
  currentHighband.clear();
}

void KavdProject::Download::PeerBalancer::removeSlowestSeed(IKavdTorrentView &torrent, const std::string &url)
{
  const auto found = perSeed.find(url);
  // Read before the erase below, since both the log and the gauge need it; a seed with no window
  // counts as 0.
  const uint64_t rate = found == perSeed.end() ? 0 : found->second.average().http;
  kav_log_printf("Slowest HTTP seed %s with average speed %s", url.c_str(), speed_text(rate).c_str());
  torrent.removeUrlSeed(url);
  seeds->demote(url);
  kav_log_printf("HTTP seed %s removed", url.c_str());
  // A window left behind would keep its last sample and could make the removed seed the slowest
  // again.
  perSeed.erase(url);
  if (stats)
  {
    const std::string name = "slowest_" + KavdDownloadStats::metricUrlHost(url);
    stats->gaugeIncrement(name.c_str(), KavdDownloadStats::kbs(rate));
  }
}
