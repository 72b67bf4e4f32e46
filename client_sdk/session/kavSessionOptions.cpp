// The session's options by number: numbers, texts and lists.
#include "kavSession.h"
#include "kavSessionUrls.h"

#include <kav/kavFallback.h>
#include <kav/kavHttpManager.h>
#include <kav/kavLog.h>
#include <kav/kavPath.h>
#include <kav/kavSystemId.h>
#include <kav/kavUrl.h>

#include <set>
#include <string>
#include <vector>

namespace
{
// Text options that replace the URL of one kind; the empty text restores
// the kind's default.
struct UrlOption
{
  int32_t id;
  // Index into the session's URLs and the key of the built-in default, so it must stay below
  // kindCount.
  int32_t kind;
  // A printf format with exactly one %s, which receives the URL in force after the change.
  const char *logLine;
};

// Ids and kinds are separate numberings: option 22 sets the URL of kind 23. Each id may stand here
// once, since the first match wins, and must not repeat a number handled later in setStringOption,
// because this table is searched first and would hide that case.
constexpr UrlOption urlOptions[] = {
    {6, 0, "Overrided login URL: %s"},
    {7, 13, "Overrided token login URL: %s"},
    {8, 16, "Overrided PSN login URL: %s"},
    {9, 22, "Overrided game version URL: %s"},
    {10, 4, "Overrided .kavp download URL: %s"},
    {11, 17, "Overrided short token URL: %s"},
    {12, 18, "Overrided short token login URL: %s"},
    {13, 20, "Overrided tag user URL: %s"},
    {22, 23, "Overrided Steam login URL: %s"},
    {23, 26, "Overrided Steam link URL: %s"},
    {24, 24, "Overrided Tencent purchase gold URL: %s"},
    {25, 25, "Overrided Tencent payment conf URL: %s"},
    {26, 27, "Overrided DMM login URL: %s"},
    {27, 28, "Overrided .kavp version check URL: %s"},
    {28, 29, "Overrided two step code URL: %s"},
    {29, 30, "Overrided SSO short token login URL: %s"},
    {33, 46, "Overrided WeGame login URL: %s"},
    {39, 54, "Overrided external login URL: %s"},
    {44, 55, "Overrided huawei login URL: %s"},
};

// Null is no error here: it tells setStringOption to go on to the host options and then to its own
// switch.
const UrlOption *find_url_option(int32_t id)
{
  for (const UrlOption &row : urlOptions)
    if (row.id == id)
      return &row;
  return nullptr;
}

// Host options 40 to 43 move one group.
bool host_option_group(int32_t id, KavSession::HostGroup &group)
{
  // The group is written only together with a true result; the caller passes it uninitialised and
  // must not read it after false.
  switch (id)
  {
  case 40:
    group = KavSession::HostGroup::auth;
    return true;
  case 41:
    group = KavSession::HostGroup::login;
    return true;
  case 42:
    group = KavSession::HostGroup::api;
    return true;
  case 43:
    group = KavSession::HostGroup::kavpmaster;
    return true;
  default:
    return false;
  }
}
} // namespace

uint32_t KavSession::setIntOption(int32_t id, int32_t value)
{
  std::lock_guard<KavMutex> guard(mutex);
  // Stays null for the other options. A new case that writes to the manager must also be added to
  // the condition below.
  KavHttpManager *http = nullptr;
  if (id == 1 || id == 2 || id == 5)
    http = KavHttpManager::instance();
  switch (id)
  {
  // Sets the shared manager and both pairs, so order matters: option 1 with 10 and then option 3
  // with 5 leaves A at 5 and B at 10, while the reverse order leaves both at 10.
  case 1:
    http->connectTimeout = value;
    connectTimeoutA = connectTimeoutB = value;
    break;
  case 2:
    http->totalTimeout = value;
    totalTimeoutA = totalTimeoutB = value;
    break;
  case 3:
    connectTimeoutA = value;
    break;
  case 4:
    totalTimeoutA = value;
    break;
  case 5:
    http->debug = value != 0;
    break;
  case 16:
    useAuthFallbackIp = value != 0;
    break;
  case 18:
    useKavpmasterFallbackIp = value != 0;
    break;
  case 20:
    useApiFallbackIp = value != 0;
    break;
  case 30:
    kavpmasterFileTimeout = value;
    break;
  case 31:
    connectTimeoutB = value;
    break;
  case 32:
    totalTimeoutB = value;
    break;
  case 37:
    parseMeta = value != 0;
    break;
  case 46:
    webLoginWait = value;
    break;
  default:
    return statusBadArgument;
  }
  return statusOk;
}

uint32_t KavSession::setStringOption(int32_t id, const char *text)
{
  // Null counts as the empty text. That restores the default for URLs, hosts and fallback
  // addresses, but is stored as it is for the signing keys and the channel code, which have no
  // default here.
  const std::string copy = text ? text : "";
  std::lock_guard<KavMutex> guard(mutex);

  if (const UrlOption *row = find_url_option(id))
  {
    // Replaces the whole URL, including a host set earlier through options 40 to 43. A host option
    // that comes later rewrites the host inside this override.
    urls[row->kind] = copy.empty() ? kav_session_default_url(row->kind, deployment) : copy;
    kav_log_printf(row->logLine, urls[row->kind].c_str());
    return statusOk;
  }
  HostGroup group;
  if (host_option_group(id, group))
  {
    // setUrlGroupHost takes the same mutex again, so this call depends on KavMutex letting one
    // thread lock it twice.
    setUrlGroupHost(&hostKinds[size_t(group)], copy.empty() ? builtInHost(group) : copy);
    return statusOk;
  }
  switch (id)
  {
  case 17:
    authFallbackIp = copy.empty() ? deployment.authFallbackIp : copy;
    kav_log_printf("Overrided fallback IP: %s", authFallbackIp.c_str());
    return statusOk;
  case 19:
    kavpmasterFallbackIp = copy.empty() ? deployment.kavpmasterFallbackIp : copy;
    kav_log_printf("Overrided kavpmaster fallback IP: %s", kavpmasterFallbackIp.c_str());
    return statusOk;
  case 21:
    apiFallbackIp = copy.empty() ? deployment.apiFallbackIp : copy;
    kav_log_printf("Overrided Norvik.Net fallback IP: %s", apiFallbackIp.c_str());
    return statusOk;
  case 34:
    // Signing keys are secrets: stored, never logged.
    firebaseSignKey = copy;
    return statusOk;
  // An empty key makes kav_table_login refuse every row signed with it.
  case 35:
    guestSignKey = copy;
    return statusOk;
  case 36:
    if (!kav_system_id_init(KavPath(copy)))
      return statusError;
    kav_log_printf("System ID path: %s", copy.c_str());
    return statusOk;
  case 38:
    channelCode = copy;
    kav_log_printf("Overrided channelCode: %s", channelCode.c_str());
    return statusOk;
  default:
    return statusBadArgument;
  }
}

void KavSession::setUrlGroupHost(const uint64_t *mask, const std::string &host)
{
  if (!mask)
    return;
  std::lock_guard<KavMutex> guard(mutex);
  // Bit n of the mask selects kind n: a mask of 0x12 moves kinds 1 and 4. The shift is done in 64
  // bits because kinds go past 31, and kindCount may not exceed 64.
  for (int32_t kind = 0; kind < kindCount; ++kind)
    if (*mask & (uint64_t(1) << kind))
      kav_url_replace_host(urls[kind], host);
}

// ---- list options ---------------------------------------------------------------

uint32_t KavSession::setListOption(uint32_t id, const char *const *values, uint32_t count)
{
  // A null list is accepted with a count of 0: options 45 and 47 then clear their list, option 15
  // stores an empty set, and option 14 refuses it in setCaFiles.
  if (count && !values)
    return statusBadArgument;
  std::lock_guard<KavMutex> guard(mutex);
  switch (id)
  {
  case 14:
    return setCaFiles(values, count);
  case 15:
    return setHostSet(values, count);
  case 45:
    return setFallbackHosts(kavpmasterHosts, "kavpmaster", values, count);
  case 47:
    return setFallbackHosts(authHosts, "auth", values, count);
  default:
    return statusBadArgument;
  }
}

uint32_t KavSession::setCaFiles(const char *const *values, uint32_t count)
{
  if (count < 2 || count % 2)
    return statusBadArgument;
  uint32_t status = statusOk;
  // The lambda reports through status because its return ends only the lambda, not setCaFiles.
  caFiles.update([&](KavHttpCaTable &table) {
    for (uint32_t i = 0; i < count; i += 2)
    {
      const char *host = values[i];
      if (!host || !*host)
      {
        status = statusBadArgument; // the pairs before stay set
        return;
      }
      const char *path = values[i + 1];
      // A null path is stored as an empty one, and a host named twice keeps the later path.
      table[host] = KavPath(path ? path : "");
    }
  });
  return status;
}

uint32_t KavSession::setHostSet(const char *const *values, uint32_t count)
{
  // Collected aside first, so a null or empty entry leaves the manager's current set untouched.
  // Duplicates collapse.
  std::set<std::string> hosts;
  for (uint32_t i = 0; i < count; ++i)
  {
    if (!values[i] || !*values[i])
      return statusBadArgument;
    hosts.insert(values[i]);
  }
  KavHttpManager::instance()->hostSet.set(std::move(hosts));
  return statusOk;
}

uint32_t KavSession::setFallbackHosts(std::vector<std::string> &list, const char *name, const char *const *values,
                                      uint32_t count)
{
  if (!count)
  {
    list.clear();
    kav_log_printf("%s fallback hosts removed", name);
    return statusOk;
  }
  // Unlike the host set, this keeps the caller's order and any duplicates.
  std::vector<std::string> taken;
  taken.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
  {
    if (!values[i] || !*values[i])
      return statusBadArgument; // the old list stays
    taken.emplace_back(values[i]);
  }
  kav_log_printf("%u %s fallback hosts added", count, name);
  list = std::move(taken);
  return statusOk;
}
