// Handing a finished request's outcome to its callback: on this thread, or
// through a delayed action when the caller wants the main thread.
#include "requestState.h"
#include "headerLines.h"

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>

#include <string>
#include <utility>
#include <vector>

namespace httprequests
{
namespace
{
void deliver(IAsyncHTTPCallback *cb, RequestStatus status, int code, const std::vector<char> &body,
  const HeaderMap &headers, const std::string &ip)
{
  cb->onPrimaryIp(ip.c_str());
  cb->onRequestDone(status, code, tars::Span<const char>(body.data(), body.size()), headers);
  cb->release();
}

// Everything the main thread needs once the request state is gone.
struct MainThreadResult
{
  IAsyncHTTPCallback *callback;
  RequestStatus status;
  int httpCode;
  std::vector<char> body;
  std::vector<std::pair<std::string, std::string>> headerPairs;
  std::string ip;

  void operator()()
  {
    HeaderMap headers;
    for (const auto &[name, value] : headerPairs)
      headers.assign(name, value);
    deliver(callback, status, httpCode, body, headers, ip);
  }
};
} // namespace

void RequestState::sendResult()
{
  const RequestStatus result = status();
  if (verbose)
    log_message(http_log_channel(), "sendResult result: %d", int(result));
  IAsyncHTTPCallback *cb = std::exchange(callback, nullptr);
  if (!cb)
    return;
  if (!callbackOnMainThread || is_main_thread())
  {
    deliver(cb, result, httpCode, responseBody, headers, primaryIp);
    return;
  }
  MainThreadResult action{cb, result, httpCode, std::move(responseBody), {}, std::move(primaryIp)};
  if (needHeaders)
    for (const HeaderMap::Entry &e : headers)
      action.headerPairs.emplace_back(e.name, e.value);
  add_delayed_action(make_delayed_action(std::move(action)), "httprequests::sendResult");
}
} // namespace httprequests
