#pragma once
// One request of the asynchronous client: its easy handle with every
// transfer option, the transfer callbacks and the stored answer.
#include <asyncHTTPClient/asyncHttp.h>
#include "contentDecoder.h"

#include <debug/tarsLog.h>

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace httprequests
{
// What the client lends a request while it is built.
struct ClientSettings
{
  CURLSH *share = nullptr;
  const char *defaultUserAgent = "";
  const char *caBundle = ""; // empty: the system trust store
  bool verbose = false;
  int32_t lowSpeedLimit = 1;
  int32_t lowSpeedTime = 60;
  uint64_t maxResponseSize = 0;
};

struct RequestState
{
  explicit RequestState(const AsyncRequestParams &params, const ClientSettings &client);
  ~RequestState();
  RequestState(const RequestState &) = delete;
  RequestState &operator=(const RequestState &) = delete;

  // Hands the outcome to the callback (directly, or through a delayed
  // action on the main thread) and forgets the callback.
  void sendResult();
  RequestStatus status() const;
  // The transfer's final result: libcurl's, or what made one of our
  // callbacks refuse the transfer (a damaged or unfinished compressed body,
  // an answer past the size limit, a redirect to another origin).
  int settle(int transfer_result) const;

  CURL *curl = nullptr;
  IAsyncHTTPCallback *callback = nullptr;
  uint64_t maxResponseSize = 0;
  curl_slist *requestHeaders = nullptr;
  std::string url;
  // The URL as the log shows it (secret query values masked).
  std::string shownUrl;
  std::vector<char> requestBody;
  uint64_t uploadOffset = 0;
  bool needHeaders = false;
  bool callbackOnMainThread = false;
  bool verbose = false;
  bool aborted = false;
  bool shutdown = false;
  int httpCode = 0;
  int transferResult = CURLE_OK;
  std::string primaryIp;
  std::vector<char> responseBody;
  // Stored response header lines as received (with CR LF). A deque never
  // moves its elements, so the map's views into them stay valid as it grows.
  std::deque<std::string> headerLines;
  HeaderMap headers;
  // Compressed bodies are decoded here, by the current block's
  // Content-Encoding (see contentDecoder.h).
  bool decodeBody = false;
  std::string contentEncoding;
  std::unique_ptr<ContentDecoder> decoder;
  int decodeError = CURLE_OK;
  // A request carrying credentials is redirected only to its own origin;
  // the Location of the current header block is checked at its end.
  bool keepsHome = false;
  // Hosts a redirect may go to (empty: any).
  std::vector<std::string> allowedRedirectHosts;
  std::string location;
  bool redirectRefused = false;
  bool tooLarge = false;

private:
  bool store(const char *data, uint64_t n);
  void setMethod(int32_t method);
  // False when the block is a redirect this request may not follow.
  bool finishHeaderBlock();
  bool redirectHostAllowed(const std::string &target) const;

  static size_t onBody(char *data, size_t size, size_t count, void *self);
  static size_t onUpload(char *buffer, size_t size, size_t count, void *self);
  static size_t onHeader(char *data, size_t size, size_t count, void *self);
  static int onProgress(void *self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
  static int onTrace(CURL *handle, curl_infotype type, char *data, size_t size, void *self);
};

// The format of a finished transfer's completion line: a transfer error
// (url, ip, error text, ...), an HTTP code outside 200..399, or success
// (url, ip, code, ...); then the three times in ms and the body size.
const char *completion_line_format(int transfer_result, long http_code);

// The channel every line of the client is logged under.
int http_log_channel();
template <typename... A>
void log_http(const char *format, const A &...args)
{
  log_message(http_log_channel(), format, args...);
}
} // namespace httprequests
