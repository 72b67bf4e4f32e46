// The update service's version check and update request.
#include <launcher/appUpdater.h>
#include <launcher/launcherSystem.h>

#include <debug/tarsLog.h>
#include <kav/kavFallback.h>
#include <kav/kavHttpManager.h>
#include <kav/kavUrl.h>

#include <chrono>
#include <cstring>
#include <strings.h>

namespace
{
bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

std::string trimmed_version(const std::vector<uint8_t> &bytes)
{
  size_t begin = 0, end = bytes.size();
  while (begin < end && is_blank(bytes[begin]))
    ++begin;
  while (end > begin && (is_blank(bytes[end - 1]) || bytes[end - 1] == 0))
    --end;
  return std::string(bytes.begin() + std::ptrdiff_t(begin), bytes.begin() + std::ptrdiff_t(end));
}

AppUpdater::AppUpdater(std::string base_url, int32_t retry_limit)
  : retryLimit(retry_limit), baseUrl(std::move(base_url))
{}

AppUpdater::AppUpdater(std::string base_url, std::vector<std::string> fallback_hosts, std::string failback_host,
  int32_t retry_limit)
  : retryLimit(retry_limit), baseUrl(std::move(base_url)), fallbackHosts(std::move(fallback_hosts)),
    failbackHost(std::move(failback_host))
{}

AppUpdater::~AppUpdater() = default;

bool AppUpdater::onStart(const std::string &) { return true; }
void AppUpdater::onProgress(const std::string &, int32_t) {}
bool AppUpdater::acceptTarget(const KavPath &) { return true; }
bool AppUpdater::acceptData(const KavPath &, const std::vector<uint8_t> &) { return true; }

void AppUpdater::onComplete(const std::string &) { requestEnded(); }

bool AppUpdater::onHeaders(const std::string &, KavHttpParams &headers)
{
  static constexpr const char *NAME = "Content-Type";
  for (const auto &[name, value] : headers)
    if (name.size() == strlen(NAME) && strcasecmp(name.c_str(), NAME) == 0)
    {
      contentType = value;
      break;
    }
  return true;
}

void AppUpdater::onData(const std::string &, const std::vector<uint8_t> &body)
{
  if (versionPhase)
  {
    const std::string installed = currentVersion();
    const std::string remote = trimmed_version(body);
    {
      std::lock_guard<std::mutex> g(announcedLock);
      announced = remote;
    }
    const bool newer =
      !remote.empty() && (installed.empty() || compare_versions(installed.c_str(), remote.c_str()) < 0);
    onVersionChecked(newer);
  }
  else
    onUpdateReceived(body, contentType);
}

void AppUpdater::onError(const std::string &url, int32_t code)
{
  if (!versionPhase)
  {
    onUpdateFailed(code);
    return;
  }
  // Without a host left to try, a failback call would only repeat the
  // base host (or name none at all).
  const bool hostLeft = fallbackIndex < fallbackHosts.size() || !failbackHost.empty();
  if (code == KAV_HTTP_ERR_ABORTED || failbackMode || !hostLeft || stopRequested())
  {
    onVersionCheckFailed(code);
    return;
  }
  logdbg("Couldn't work with %s, doing failback call", kav_http_shown_url(url).c_str());
  failbackMode = true;
  checkVersion();
}

void AppUpdater::checkVersion()
{
  versionPhase = true;
  const KavHttpParams params{{"app_id", itemId()}};
  std::string url = baseUrl;
  kav_url_append_path(url, VERSION_PATH);
  std::string pinned;
  if (failbackMode)
  {
    if (fallbackIndex < fallbackHosts.size())
    {
      failbackMode = false;
      kav_url_replace_host(url, fallbackHosts[fallbackIndex++]);
    }
    else if (kav_url_is_numeric_host(failbackHost))
      // An address keeps the URL's host name for the certificate check.
      pinned = failbackHost;
    else
      kav_url_replace_host(url, failbackHost);
  }
  KavHttpManager &manager = *KavHttpManager::instance();
  KavHttp::HttpReqAsync *req = manager.createGet(url, params, this);
  if (req)
    req->pinnedAddress = pinned;
  // Counted first: the answer may come before start() returns. A request
  // the manager does not start (it is stopping) is deleted unrun.
  requestStarted();
  if (!manager.start(req))
  {
    requestEnded();
    onVersionCheckFailed(KAV_HTTP_ERR_ABORTED);
  }
}

void AppUpdater::requestUpdate()
{
  versionPhase = false;
  const std::string installed = currentVersion();
  const KavHttpParams params{{"app_id", itemId()}, {"consist", "1"}, {"ver", installed.empty() ? "-" : installed}};
  std::string url = baseUrl;
  kav_url_append_path(url, UPDATE_PATH);
  auto *getter = new KavpmasterGetFile(retryLimit, fallbackHosts, failbackHost);
  requestStarted();
  if (!getter->request(url, params, this))
  {
    // Nothing was sent and nothing will be heard: the getter is ours.
    delete getter;
    requestEnded();
    onUpdateFailed(KAV_HTTP_ERR_ABORTED);
  }
}

std::string AppUpdater::announcedVersion() const
{
  std::lock_guard<std::mutex> g(announcedLock);
  return announced;
}

void AppUpdater::requestStarted()
{
  std::lock_guard<std::mutex> guard(requestsLock);
  ++runningRequests;
}

// The notification is made under the lock: a waiter that sees the count
// drop may destroy this object as soon as it holds the lock itself.
void AppUpdater::requestEnded()
{
  std::lock_guard<std::mutex> guard(requestsLock);
  --runningRequests;
  requestsChanged.notify_all();
}

bool AppUpdater::waitRequestsDone(int32_t ms)
{
  std::unique_lock<std::mutex> guard(requestsLock);
  const auto done = [this] { return runningRequests <= 0; };
  if (ms < 0)
  {
    requestsChanged.wait(guard, done);
    return true;
  }
  return requestsChanged.wait_for(guard, std::chrono::milliseconds(ms), done);
}
