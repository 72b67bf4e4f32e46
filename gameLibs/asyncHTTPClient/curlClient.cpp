// The process-wide client: first-use initialisation, the pending queue and
// the active set, the polling pass, abort, shutdown and the poll thread.
//
// Lock order: the active lock before the pending lock. Both are recursive,
// so callbacks on the polling thread may start or abort requests.
#include "requestState.h"

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsEvent.h>
#include <osApiWrappers/tarsThread.h>
#include <startup/tarsArgv.h>
#include <util/tarsProfiler.h>
#include <util/tarsSecretFields.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace httprequests
{
namespace
{
// libcurl queues transfers past its connection cap itself; this bounds how
// many easy handles a burst of requests puts into the multi handle.
constexpr size_t MAX_ACTIVE = 33;
constexpr long MAX_TOTAL_CONNECTIONS = 10;
constexpr const char *DEFAULT_USER_AGENT = "tarsk2";

class CurlPollThread final : public TaThread
{
public:
  CurlPollThread() : TaThread("CurlPollThread", 0x20000, 0) { os_event_create(&wake, "CurlPollThread"); }
  ~CurlPollThread() override
  {
    terminate(true, -1, &wake);
    os_event_destroy(&wake);
  }
  void execute() override;
  OsEvent wake;
};

struct Client
{
  std::atomic<CURLM *> multi{nullptr};
  CURLSH *share = nullptr;
  CriticalSection activeStore{}, pendingStore{};
  CriticalSection *activeLock = nullptr;
  CriticalSection *pendingLock = nullptr;
  std::deque<RequestState *> pending;
  std::vector<RequestState *> active;
  // Set while libcurl runs transfer callbacks (under the active lock):
  // handles cannot be added to the multi handle then.
  bool inTransfer = false;
  std::string defaultUserAgent = DEFAULT_USER_AGENT;
  std::string caBundle;
  bool verbose = false;
  // What requests get unless they give their own (InitParams).
  int32_t lowSpeedLimit = InitParams{}.lowSpeedLimit;
  int32_t lowSpeedTime = InitParams{}.lowSpeedTime;
  uint64_t maxResponseSize = InitParams{}.maxResponseSize;
  CurlPollThread *pollThread = nullptr;
  // Serialises initialisation, teardown and the reading of the settings
  // (recursive: callbacks delivered during teardown may start requests).
  std::recursive_mutex lifecycle;
  // Set during teardown (under the pending lock): new requests are
  // delivered as shut down at once.
  bool closing = false;

  ~Client() { shutdown_async_http(); }
};

Client client;

ClientSettings current_settings()
{
  return ClientSettings{client.share,         client.defaultUserAgent.c_str(), client.caBundle.c_str(),
                        client.verbose,       client.lowSpeedLimit,            client.lowSpeedTime,
                        client.maxResponseSize};
}

int keep_no_timer(CURLM *, long, void *) { return 0; }
} // namespace

const char *completion_line_format(int transfer_result, long http_code)
{
  if (transfer_result != CURLE_OK)
    return "request to '%s' ip: %s failed: %s. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d";
  if (http_code < 200 || http_code >= 400)
    return "request to '%s' ip: %s failed with HTTP status %d. times: total %.2fms, conn %.2fms, nl %.2fms. "
           "size: %d";
  return "request to '%s' ip: %s succeed with code %d. times: total %.2fms, conn %.2fms, nl %.2fms. size: %d";
}

namespace
{

// Caller holds the active lock.
void start_pending_requests()
{
  if (client.inTransfer)
    return; // the next polling pass starts them
  CriticalSectionLock lock(*client.pendingLock);
  while (client.active.size() < MAX_ACTIVE && !client.pending.empty())
  {
    RequestState *rs = client.pending.front();
    client.pending.pop_front();
    if (rs->curl)
      curl_multi_add_handle(client.multi.load(), rs->curl);
    client.active.push_back(rs);
  }
}

void remove_active(RequestState *rs)
{
  if (rs->curl)
    curl_multi_remove_handle(client.multi.load(), rs->curl);
  client.active.erase(std::find(client.active.begin(), client.active.end(), rs));
}

// Reads what a finished transfer reports, logs its completion line and
// leaves the state ready for delivery.
void finish_transfer(RequestState *rs, CURLcode curlResult)
{
  const CURLcode result = CURLcode(rs->settle(curlResult));
  long code = 0;
  char *effectiveUrl = nullptr, *ip = nullptr;
  double total = 0, connect = 0, lookup = 0;
  curl_easy_getinfo(rs->curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(rs->curl, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
  curl_easy_getinfo(rs->curl, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(rs->curl, CURLINFO_TOTAL_TIME, &total);
  curl_easy_getinfo(rs->curl, CURLINFO_CONNECT_TIME, &connect);
  curl_easy_getinfo(rs->curl, CURLINFO_NAMELOOKUP_TIME, &lookup);
  const std::string url = effectiveUrl ? mask_secret_fields(effectiveUrl) : !rs->url.empty() ? rs->shownUrl : "<unknown url>";
  if (ip)
    rs->primaryIp = ip;
  const char *error = curl_easy_strerror(result);
  if (client.verbose)
  {
    log_http("Curl error code: %s", error);
    log_http("Curl response code: %ld", int64_t(code));
    log_http("Curl url: %s", url);
    log_http("Curl addr: %s", rs->primaryIp);
    log_http("Curl totalTime: %f, connectTime: %f, nameLookupTime: %f", total, connect, lookup);
  }
  const int64_t size = int64_t(rs->responseBody.size());
  const char *format = completion_line_format(result, code);
  if (result != CURLE_OK)
    log_http(format, url, rs->primaryIp, error, total * 1000, connect * 1000, lookup * 1000, size);
  else
    log_http(format, url, rs->primaryIp, int64_t(code), total * 1000, connect * 1000, lookup * 1000, size);
  rs->httpCode = int(code);
  rs->transferResult = result;
  if (client.verbose)
    log_http("onRequestFinish http_code: %d, error: %s", rs->httpCode, error);
}

// Runs the transfers and collects the finished and aborted states.
// Caller holds the active lock.
void drive_transfers(std::vector<RequestState *> &finished)
{
  CURLM *multi = client.multi.load();
  // A request that could not get an easy handle fails at once.
  for (RequestState *rs : std::vector<RequestState *>(client.active))
    if (!rs->curl)
    {
      client.active.erase(std::find(client.active.begin(), client.active.end(), rs));
      finished.push_back(rs);
    }

  int ready = 0;
  curl_multi_wait(multi, nullptr, 0, 0, &ready);
  if (ready > 0 || !client.active.empty())
  {
    int running = 0;
    client.inTransfer = true;
    curl_multi_perform(multi, &running);
    client.inTransfer = false;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &left))
    {
      if (msg->msg != CURLMSG_DONE)
      {
        if (client.verbose)
          log_http("curl msg not done. msgInQueue: %d", left);
        continue;
      }
      RequestState *rs = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&rs));
      const CURLcode result = msg->data.result; // msg is invalid once the handle leaves
      if (!rs)
      {
        curl_multi_remove_handle(multi, msg->easy_handle);
        continue;
      }
      finish_transfer(rs, result);
      remove_active(rs);
      finished.push_back(rs);
    }
  }
  for (RequestState *rs : std::vector<RequestState *>(client.active))
    if (rs->aborted || rs->shutdown)
    {
      remove_active(rs);
      finished.push_back(rs);
    }
}

void poll_once()
{
  if (!client.multi.load() || !client.activeLock || !try_enter_critical_section(client.activeLock))
    return;
  if (client.inTransfer)
  {
    // Called from a transfer callback: libcurl must not be re-entered.
    leave_critical_section(client.activeLock);
    return;
  }
  static const uint32_t profileDesc =
    profile_events_enabled() ? profile_create_event_desc(nullptr, __LINE__, 0, "http_requests_poll", 0) : 0;
  const uint64_t profileToken = profile_events_enabled() ? profile_begin_event(profileDesc, nullptr) : 0;

  std::vector<RequestState *> finished;
  start_pending_requests();
  drive_transfers(finished);
  leave_critical_section(client.activeLock);

  for (RequestState *rs : finished)
  {
    rs->sendResult();
    delete rs;
  }
  if (profile_events_enabled())
    profile_end_event(nullptr, profileToken);
}

void CurlPollThread::execute()
{
  while (!isThreadTerminating())
  {
    os_event_wait(&wake, 10);
    if (!isThreadTerminating())
      poll_once();
  }
}
} // namespace

void init_async_http(const InitParams &params)
{
  std::lock_guard<std::recursive_mutex> guard(client.lifecycle);
  int index = 1;
  const bool verboseOption = get_argv_value("verbose-http-requests", index, nullptr) != nullptr;
  if (!client.multi.load())
  {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &keep_no_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, nullptr);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, MAX_TOTAL_CONNECTIONS);
    client.share = curl_share_init();
    curl_share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    create_critical_section(&client.activeStore, "httprequests active");
    create_critical_section(&client.pendingStore, "httprequests pending");
    client.activeLock = &client.activeStore;
    client.pendingLock = &client.pendingStore;
    if (params.usePollThread)
    {
      client.pollThread = new CurlPollThread;
      client.pollThread->start();
    }
    else
      add_regular_callback(&poll_callback, nullptr, true);
    client.multi.store(multi);
  }
  if (params.defaultUserAgent)
    client.defaultUserAgent = params.defaultUserAgent;
  if (params.caBundle)
    client.caBundle = params.caBundle;
  client.verbose = verboseOption || params.verbose;
  client.lowSpeedLimit = params.lowSpeedLimit;
  client.lowSpeedTime = params.lowSpeedTime;
  client.maxResponseSize = params.maxResponseSize;
  log_http("AsyncHTTPClient ca bundle: '%s'", client.caBundle);
}

RequestState *async_request(const AsyncRequestParams &params)
{
  if (!client.multi.load())
    init_async_http(InitParams{});
  RequestState *rs;
  {
    std::lock_guard<std::recursive_mutex> guard(client.lifecycle);
    rs = new RequestState(params, current_settings());
  }
  bool refused;
  {
    // The check and the queueing are one step, so teardown misses nothing.
    CriticalSectionLock lock(*client.pendingLock);
    refused = client.closing;
    if (!refused)
      client.pending.push_back(rs);
  }
  if (refused)
  {
    log_http("send request to '%s' during shutdown", rs->shownUrl);
    rs->shutdown = true;
    rs->sendResult();
    delete rs;
    return nullptr;
  }
  log_http("send request to '%s'", rs->shownUrl);
  // A main loop that waits without a time-out starts it at once.
  if (!client.pollThread)
    wake_main_loop_for_work();
  return rs;
}

bool has_requests()
{
  if (!client.multi.load())
    return false;
  {
    CriticalSectionLock lock(*client.activeLock);
    if (!client.active.empty())
      return true;
  }
  CriticalSectionLock lock(*client.pendingLock);
  return !client.pending.empty();
}

void abort_request(RequestState *request)
{
  if (client.multi.load())
  {
    {
      CriticalSectionLock lock(*client.activeLock);
      start_pending_requests();
      if (std::find(client.active.begin(), client.active.end(), request) != client.active.end())
      {
        log_http("request to '%s' aborted", request->shownUrl);
        request->aborted = true;
        return;
      }
    }
    CriticalSectionLock lock(*client.pendingLock);
    auto it = std::find(client.pending.begin(), client.pending.end(), request);
    if (it != client.pending.end())
    {
      log_http("request to '%s' aborted", request->shownUrl);
      request->aborted = true;
      // Out of the queue first: the callback may abort it again, which then
      // only logs.
      client.pending.erase(it);
      request->sendResult();
      delete request;
      return;
    }
  }
  log_http("HTTP: trying to abort non-existent http request %p", static_cast<const void *>(request));
}

void poll()
{
  if (client.pollThread)
    os_event_set(&client.pollThread->wake);
  else
    poll_once();
}

void poll_callback(void *) { poll(); }

void abort_all_requests()
{
  if (!client.multi.load())
    return;
  std::vector<RequestState *> taken;
  {
    CriticalSectionLock lock(*client.activeLock);
    if (client.inTransfer)
    {
      // From a transfer callback: libcurl cannot let handles go now, so
      // the active ones are flagged and the running pass delivers them.
      for (RequestState *rs : client.active)
        rs->shutdown = true;
    }
    else
    {
      start_pending_requests();
      for (RequestState *rs : client.active)
        if (rs->curl)
          curl_multi_remove_handle(client.multi.load(), rs->curl);
      taken.swap(client.active);
    }
  }
  {
    CriticalSectionLock lock(*client.pendingLock);
    taken.insert(taken.end(), client.pending.begin(), client.pending.end());
    client.pending.clear();
  }
  for (RequestState *rs : taken)
  {
    rs->shutdown = true;
    rs->sendResult();
  }
  for (RequestState *rs : taken)
    delete rs;
}

void shutdown_async_http()
{
  if (!client.multi.load())
    return;
  {
    CriticalSectionLock lock(*client.activeLock);
    if (client.inTransfer)
    {
      // The handles are in use right now: only the requests end here.
      logerr("HTTP: shutdown_async_http called from a transfer callback; only the requests are shut down");
      lock.unlock();
      abort_all_requests();
      return;
    }
  }
  {
    CriticalSectionLock lock(*client.pendingLock);
    client.closing = true;
  }
  // No client lock is held while callbacks run: the poll thread may be
  // delivering too, and must be able to finish before it is stopped.
  abort_all_requests();
  if (client.pollThread)
  {
    delete client.pollThread; // terminates it and waits: it wakes within 10 ms
    client.pollThread = nullptr;
  }
  remove_regular_callback(&poll_callback, nullptr);
  std::lock_guard<std::recursive_mutex> guard(client.lifecycle);
  CURLM *multi = client.multi.exchange(nullptr);
  curl_multi_cleanup(multi);
  curl_share_cleanup(client.share);
  client.share = nullptr;
  for (CriticalSection **lock : {&client.activeLock, &client.pendingLock})
  {
    CriticalSection *cs = *lock;
    enter_critical_section(cs);
    *lock = nullptr;
    leave_critical_section(cs);
    destroy_critical_section(cs);
  }
  curl_global_cleanup();
  // Back to the start state: a later first request initialises anew.
  client.defaultUserAgent = DEFAULT_USER_AGENT;
  client.caBundle.clear();
  client.verbose = false;
  client.lowSpeedLimit = InitParams{}.lowSpeedLimit;
  client.lowSpeedTime = InitParams{}.lowSpeedTime;
  client.maxResponseSize = InitParams{}.maxResponseSize;
  client.closing = false;
}

RequestPhase request_phase(const RequestState *request)
{
  if (!client.multi.load())
    return RequestPhase::UNKNOWN;
  CriticalSectionLock active(*client.activeLock);
  if (std::find(client.active.begin(), client.active.end(), request) != client.active.end())
    return RequestPhase::ACTIVE;
  CriticalSectionLock pending(*client.pendingLock);
  if (std::find(client.pending.begin(), client.pending.end(), request) != client.pending.end())
    return RequestPhase::PENDING;
  return RequestPhase::UNKNOWN;
}

size_t active_request_count()
{
  if (!client.multi.load())
    return 0;
  CriticalSectionLock lock(*client.activeLock);
  return client.active.size();
}

size_t pending_request_count()
{
  if (!client.multi.load())
    return 0;
  CriticalSectionLock lock(*client.pendingLock);
  return client.pending.size();
}
} // namespace httprequests
