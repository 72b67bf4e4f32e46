// The statistics and the seed balancer of one torrent, made from the root's
// settings and ticked from the download's one-second step.
#include <kav/kavLog.h>
#include <kav/kavdLoader.h>
#include <kav/kavdPeerBalancer.h>

#include <exception>

namespace
{
uint64_t limited(uint32_t speed, uint32_t limit)
{
  return limit != 0 && limit < speed ? limit : speed;
}
} // namespace

KavdProject::Download::PeerBalancer::Settings KavdDownloadExtensions::balancerSettings(KavdLoader &root)
{
  KavdProject::Download::PeerBalancer::Settings s;
  const uint32_t limit = root.downloadLimit();
  s.minimal = limited(root.minSpeed(), limit);
  s.desired = limited(root.desiredSpeed(), limit);
  // A negative time-out never turns high-band seeds on by time.
  const int32_t timeout = root.foreignCdnTimeout();
  s.foreignCdnTimeout = timeout < 0 ? UINT64_MAX : uint64_t(timeout);
  s.checkPeriod = root.checkPeriod();
  return s;
}

KavdDownloadExtensions::KavdDownloadExtensions(KavdLoader &root, const std::string &projectPart,
  const std::string &versionPart)
  : stats(root.seederTrackers(), root.statsSinkRef()),
    balancer(projectPart, versionPart, &root.httpSeeds(), balancerSettings(root), &stats)
{
}

void KavdDownloadExtensions::tick(const lt::torrent_handle &handle, const lt::torrent_status &status)
{
  // The handle's synchronous calls throw once the torrent has left the
  // session; that step is skipped.
  try
  {
    KavdLtTorrentView view(handle, status, addresses);
    balancer.tick(view);
    stats.tick(view);
  }
  catch (const std::exception &e)
  {
    kav_log_printf("LT error: %s", e.what());
  }
}
