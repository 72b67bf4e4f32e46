// The download speed history of a project and the CA files per host.
#include <launcher/downloaderProject.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavHttpManager.h>

// Keeps a bounded speed history, newest sample first, and assigns a CA file to hosts in the shared
// HTTP manager.
SpeedSample &speed_history_add(SpeedHistory &history, uint64_t peers, uint64_t http_seeds)
{
  if (history.size() >= SPEED_HISTORY_LIMIT)
    history.pop_back();
  history.push_front(SpeedSample{peers, http_seeds});
  return history.front();
}

bool set_hosts_ca_bundle(const char *const *hosts, uint32_t count, const char *ca_path)
{
  KavPath path(ca_path ? ca_path : "../Resources/ca-bundle.crt");
  if (!kav_path_exists(path))
  {
    logdbg("CA file %s doesn't exist", path.c_str());
    return false;
  }
  // Without a list the package hosts are used, and the caller's count is replaced by theirs.
  if (!hosts)
    hosts = get_package_hosts(&count);
  if (count == 0)
    return true;
  // Hosts not listed keep their present entry.
  KavHttpManager::instance()->caFiles.update([&](KavHttpCaTable &table) {
    for (uint32_t i = 0; i < count; i++)
      if (hosts[i])
        table[hosts[i]] = path;
  });
  return true;
}
