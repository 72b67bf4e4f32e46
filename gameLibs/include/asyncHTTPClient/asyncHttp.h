#pragma once
// The asynchronous HTTP client: many HTTP/HTTPS requests at once over one
// libcurl multi handle, driven by polling passes (the main loop calls
// httprequests::poll every pass, or an optional poll thread does). Each
// request reports its outcome once to the callback object it was given.
//
// Transfers are limited to http and https (also on redirects, at most 10,
// never from https to plain http); a request that carries a body, a cookie,
// an authorization or token header or a token in its query follows
// redirects only to its own origin. Certificate and host checks are always
// on. Every line logged goes to the engine log under the channel "HTTP",
// with the values of secret fields (util/tarsSecretFields.h) masked.
#include <generic/tarsSpan.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace httprequests
{
enum RequestStatus : int32_t
{
  REQUEST_SUCCESS = 0,  // the transfer completed, whatever the HTTP code
  REQUEST_FAILED = 1,   // a transfer error (connect, time-out, TLS, size limit, ...)
  REQUEST_ABORTED = 2,  // abort_request
  REQUEST_SHUTDOWN = 3, // abort_all_requests / shutdown_async_http
};

enum HttpMethod : int32_t
{
  HTTP_GET = 0,
  HTTP_POST = 1,
  HTTP_PUT = 2,
  HTTP_HEAD = 3,
  HTTP_DELETE = 4, // any other value is a GET
};

// Response headers: a sorted map of views (into storage the client owns).
// Names compare byte-wise, so lookups are exact and case-sensitive; each
// name occurs once, a later line of the same name replacing the value.
class HeaderMap
{
public:
  struct Entry
  {
    std::string_view name;
    std::string_view value;
  };

  // The value of exactly this name, or null.
  const std::string_view *find(std::string_view name) const;
  // Inserts the pair or replaces the value of an existing name.
  void assign(std::string_view name, std::string_view value);
  void clear() { entries.clear(); }

  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  const Entry *begin() const { return entries.data(); }
  const Entry *end() const { return entries.data() + entries.size(); }

private:
  std::vector<Entry> entries;
};

// The receiver of one request's outcome. The client owns it from
// async_request until it calls release(). The transfer-time calls
// (onTransferProgress, onHttpHeadersResponse, onResponseData) come from the
// polling thread.
class IAsyncHTTPCallback
{
public:
  virtual ~IAsyncHTTPCallback() = default;
  // Exactly once. `response` and `headers` are valid only during the call.
  virtual void onRequestDone(RequestStatus status, int http_code, tars::Span<const char> response,
    const HeaderMap &headers) = 0;
  // The server address the transfer used; right before onRequestDone.
  virtual void onPrimaryIp(const char * /*ip*/) {}
  virtual void onTransferProgress(int64_t /*dltotal*/, int64_t /*dlnow*/, int64_t /*ultotal*/, int64_t /*ulnow*/) {}
  // After each finished header block that is not a redirect, when the
  // request asked for its headers.
  virtual void onHttpHeadersResponse(const HeaderMap & /*headers*/) {}
  // Every body chunk before it is stored; true: consumed here, the client
  // neither stores it nor counts it against the size limit.
  virtual bool onResponseData(tars::Span<const char> /*chunk*/) { return false; }
  // After onRequestDone; the client never touches the object again.
  virtual void release() { delete this; }
};

// A callback object around a callable taking onRequestDone's arguments;
// the callable (and what it captured) goes with the object.
template <typename F>
IAsyncHTTPCallback *make_http_callback(F &&fn)
{
  struct Callback final : IAsyncHTTPCallback
  {
    std::decay_t<F> fn;
    explicit Callback(F &&f) : fn(std::forward<F>(f)) {}
    void onRequestDone(RequestStatus status, int http_code, tars::Span<const char> response,
      const HeaderMap &headers) override
    {
      fn(status, http_code, response, headers);
    }
  };
  return new Callback(std::forward<F>(fn));
}

// What a caller fills; read only during async_request (everything needed
// later is copied).
struct AsyncRequestParams
{
  const char *url = nullptr;
  IAsyncHTTPCallback *callback = nullptr; // ownership passes with the call
  int32_t method = HTTP_GET;
  // Kept for callers that pass them: the peer and its host name are
  // checked whatever they say.
  bool verifyCert = true;
  bool verifyHost = true;
  bool compress = false; // offer every content encoding libcurl decodes
  bool needResponseHeaders = false;
  const char *sslCert = nullptr; // client certificate and key files (PEM), used when both are given
  const char *sslKey = nullptr;
  const char *userAgent = nullptr; // null: the client's default ("tarsk2")
  // Sent in this order as "name: value". A pair holding CR or LF is not
  // sent (it could start a header of its own) and is logged as an error.
  std::vector<std::pair<const char *, const char *>> headers;
  const void *data = nullptr; // body bytes (sent by POST and PUT)
  uint64_t dataSize = 0;
  // Limit of the stored (decoded) body; 0: the client's (InitParams). A
  // body consumed by onResponseData is not counted.
  uint64_t maxResponseSize = 0;
  int32_t reqTimeoutMs = 0;     // whole request, when > 0; 0: no total limit
  int32_t connectTimeoutMs = 0; // when > 0 (else 12 s)
  // A transfer below lowSpeedLimit bytes per second for lowSpeedTime
  // seconds ends as failed (a time-out). When both are > 0 they replace the
  // client's; the client's bound holds also without a total limit.
  int32_t lowSpeedTime = 0;
  int32_t lowSpeedLimit = 0;
  const char *range = nullptr;  // "first-last" as the Range header takes it
  bool callbackOnMainThread = false;
  // When not empty, the only hosts (lower case, as url_host gives them) a
  // redirect may lead to; a Location elsewhere ends the request as failed
  // before the target is contacted. The first URL is the caller's to check.
  std::vector<std::string> allowedRedirectHosts;
};

// The host of an absolute URL as libcurl reads it (user info and port
// left out, so "http://a.com:x@b.com/" names b.com), lower-cased; false
// when the text is not a URL with a host.
bool url_host(const char *url, std::string &host);

struct InitParams
{
  const char *defaultUserAgent = nullptr; // null keeps the current one
  const char *caBundle = nullptr;         // null keeps the current one (empty: the system trust store)
  bool verbose = false;                   // the option "verbose-http-requests" also turns it on
  bool usePollThread = false;
  // What requests get unless they give their own: a stalled transfer ends
  // (below lowSpeedLimit bytes per second for lowSpeedTime seconds), and an
  // answer kept in memory is at most maxResponseSize bytes.
  int32_t lowSpeedLimit = 1;
  int32_t lowSpeedTime = 60;
  uint64_t maxResponseSize = uint64_t(64) << 20;
};

// The request handle: valid until the result has been delivered.
struct RequestState;

// Called by the first async_request with default parameters when nothing
// initialised the client before.
void init_async_http(const InitParams &params);
// Any thread. The request starts moving at the next polling pass. During
// shutdown_async_http (from a callback it delivers) the request is
// delivered as REQUEST_SHUTDOWN at once and null is returned.
RequestState *async_request(const AsyncRequestParams &params);
// Any thread. A pending request is delivered as aborted before this
// returns, an active one by the next polling pass; an unknown or stale
// handle is only logged.
void abort_request(RequestState *request);
// Wakes the poll thread when there is one, else runs one polling pass here.
// Never blocks: a pass that finds another one running does nothing.
void poll();
// Whether a request is queued or under way: polling passes move it, so a
// main loop that polls keeps them coming until this is false. Any thread.
bool has_requests();
// The form registered as an engine regular callback.
void poll_callback(void *arg);
// Every outstanding request is delivered with REQUEST_SHUTDOWN.
void abort_all_requests();
// Delivers outstanding requests as shut down, stops the poll thread and
// frees the handles; the client is then back in its start state (the next
// request initialises it again). Runs at process exit too.
void shutdown_async_http();

// Where a handle stands, for the launcher's diagnostics and for tests.
enum class RequestPhase
{
  UNKNOWN, // delivered, stale, or never a handle
  PENDING,
  ACTIVE,
};
RequestPhase request_phase(const RequestState *request);
size_t active_request_count();
size_t pending_request_count();
} // namespace httprequests
