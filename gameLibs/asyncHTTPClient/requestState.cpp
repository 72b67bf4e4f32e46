// One request: its easy handle and options, and the transfer callbacks
// libcurl calls on the polling thread.
#include "requestState.h"
#include "headerLines.h"

#include <debug/tarsLog.h>
#include <startup/tarsStartup.h>
#include <util/tarsSecretFields.h>
#include <util/tarsUrlOrigin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>

namespace httprequests
{
int http_log_channel() { return make_log_channel('H', 'T', 'T', 'P'); }

namespace
{
constexpr long MAX_REDIRECTS = 10;
constexpr long DEFAULT_CONNECT_TIMEOUT_S = 12;

bool has_line_break(const char *text) { return text && strpbrk(text, "\r\n") != nullptr; }

// Whether a redirect could carry the request's credentials elsewhere: a
// body, a secret header (cookie, authorization, token) or a secret value
// in the URL's query.
bool carries_credentials(const AsyncRequestParams &params, const std::string &url, const std::string &shownUrl)
{
  if (params.dataSize > 0 && params.data && (params.method == HTTP_POST || params.method == HTTP_PUT))
    return true;
  for (const auto &[name, value] : params.headers)
    if (name && is_secret_field_name(name))
      return true;
  return shownUrl != url;
}

bool is_header(std::string_view line, std::string_view name)
{
  return line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0;
}

std::string_view header_value(std::string_view line, size_t nameSize)
{
  std::string_view value = line.substr(nameSize);
  value = value.substr(0, value.find_first_of("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  return value;
}

// The system trust store where the platform keeps none of its own: the
// TLS library's, which an administrator (or a machine with a private
// certificate authority) points elsewhere through its standard variables,
// SSL_CERT_FILE for a file and SSL_CERT_DIR for a hashed folder. libcurl
// would otherwise load the bundle path it was built with and never look at
// them. Without either, libcurl's built-in default stands.
void use_system_trust_store(CURL *curl)
{
  const char *file = getenv("SSL_CERT_FILE");
  const char *dir = getenv("SSL_CERT_DIR");
  if (file && *file)
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (dir && *dir)
  {
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
    if (!(file && *file))
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  }
}

const char *trace_type_name(curl_infotype type)
{
  switch (type)
  {
    case CURLINFO_TEXT: return "CURLINFO_TEXT";
    case CURLINFO_HEADER_IN: return "CURLINFO_HEADER_IN";
    case CURLINFO_HEADER_OUT: return "CURLINFO_HEADER_OUT";
    case CURLINFO_DATA_IN: return "CURLINFO_DATA_IN";
    case CURLINFO_DATA_OUT: return "CURLINFO_DATA_OUT";
    case CURLINFO_SSL_DATA_IN: return "CURLINFO_SSL_DATA_IN";
    case CURLINFO_SSL_DATA_OUT: return "CURLINFO_SSL_DATA_OUT";
    case CURLINFO_END: return "CURLINFO_END";
    default: return "";
  }
}
} // namespace

RequestState::RequestState(const AsyncRequestParams &params, const ClientSettings &client) :
  url(params.url ? params.url : ""), shownUrl(mask_secret_fields(url)), verbose(client.verbose)
{
  curl = curl_easy_init();
  if (!curl)
  {
    // Only out of memory: the request is kept and fails when started.
    transferResult = CURLE_OUT_OF_MEMORY;
    callback = params.callback;
    callbackOnMainThread = params.callbackOnMainThread;
    return;
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &RequestState::onBody);
  decodeBody = params.compress;
  keepsHome = carries_credentials(params, url, shownUrl);
  allowedRedirectHosts = params.allowedRedirectHosts;
  if (params.needResponseHeaders || verbose || decodeBody || keepsHome || !allowedRedirectHosts.empty())
  {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &RequestState::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &RequestState::onProgress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_SHARE, client.share);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, DEFAULT_CONNECT_TIMEOUT_S);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);

  // Only web traffic: a script URL or a redirect must not read local
  // files or reach other services, a redirect chain ends, and an https
  // request is never continued in plain text.
  const bool secure = strncasecmp(url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, params.userAgent ? params.userAgent : client.defaultUserAgent);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, verbose ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &RequestState::onTrace);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
  if (params.range)
    curl_easy_setopt(curl, CURLOPT_RANGE, params.range);

  // The peer and its name are always checked; a configured bundle replaces
  // the system trust store.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (client.caBundle && *client.caBundle)
    curl_easy_setopt(curl, CURLOPT_CAINFO, client.caBundle);
  else
    use_system_trust_store(curl);

  callback = params.callback;
  needHeaders = params.needResponseHeaders;
  maxResponseSize = params.maxResponseSize ? params.maxResponseSize : client.maxResponseSize;
  callbackOnMainThread = params.callbackOnMainThread;

  if (verbose)
  {
    log_http("RequestState constructor url:%s, Http request:%d, userAgent:%s", shownUrl, params.method,
      params.userAgent ? params.userAgent : "(null)");
    log_http("RequestState constructor verifyCert:%d, verifyHost:%d reqTimeoutMs:%d", int(params.verifyCert),
      int(params.verifyHost), params.reqTimeoutMs);
  }
  // A server that accepts and then stalls must not hold a request forever,
  // whatever the total limit says.
  const bool ownLowSpeed = params.lowSpeedTime > 0 && params.lowSpeedLimit > 0;
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(ownLowSpeed ? params.lowSpeedTime : client.lowSpeedTime));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(ownLowSpeed ? params.lowSpeedLimit : client.lowSpeedLimit));
  if (params.reqTimeoutMs > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(params.reqTimeoutMs));
  if (params.connectTimeoutMs > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(params.connectTimeoutMs));
  if (params.compress)
  {
    // Every encoding libcurl knows is offered; the body is decoded here.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  if (params.sslCert && params.sslKey)
  {
    curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLCERT, params.sslCert);
    curl_easy_setopt(curl, CURLOPT_SSLKEY, params.sslKey);
  }

  for (const auto &[name, value] : params.headers)
  {
    if (!name)
      continue;
    if (has_line_break(name) || has_line_break(value))
    {
      // The name itself is not logged: its line break would split the log line.
      logerr("HTTP: a header of the request to '%s' holds a line break and is not sent", shownUrl);
      continue;
    }
    const std::string line = std::string(name) + ": " + (value ? value : "");
    requestHeaders = curl_slist_append(requestHeaders, line.c_str());
    if (verbose)
      log_http("append header:%s", mask_secret_fields(line));
  }
  if (params.dataSize > 0 && params.data)
  {
    const char *bytes = static_cast<const char *>(params.data);
    requestBody.assign(bytes, bytes + params.dataSize);
  }
  setMethod(params.method);
  if (requestHeaders)
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, requestHeaders);
}

// Bodies are logged by length only: they carry passwords and tokens.
void RequestState::setMethod(int32_t method)
{
  const curl_off_t size = curl_off_t(requestBody.size());
  switch (method)
  {
    case HTTP_POST:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (size > 0)
      {
        // libcurl writes the Content-Length line itself, after the caller's
        // headers. A line of ours would also go with the GET that a 301,
        // 302 or 303 turns the POST into, and the server would wait for a
        // body that never comes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requestBody.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
      }
      else
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      if (verbose)
        log_http("HTTP Request POST. Request data: %d bytes", int64_t(size));
      break;
    case HTTP_PUT:
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &RequestState::onUpload);
      curl_easy_setopt(curl, CURLOPT_READDATA, this);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
      if (verbose)
        log_http("HTTP Request PUT. Request data: %d bytes", int64_t(size));
      break;
    case HTTP_HEAD:
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      if (verbose)
        log_http("HTTP Request HEAD");
      break;
    case HTTP_DELETE:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (verbose)
        log_http("HTTP Request DELETE");
      break;
    default: break;
  }
}

RequestState::~RequestState()
{
  curl_slist_free_all(requestHeaders);
  if (curl)
  {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_cleanup(curl);
  }
}

RequestStatus RequestState::status() const
{
  if (aborted)
    return REQUEST_ABORTED;
  if (shutdown)
    return REQUEST_SHUTDOWN;
  return transferResult != CURLE_OK ? REQUEST_FAILED : REQUEST_SUCCESS;
}

int RequestState::settle(int transfer_result) const
{
  if (transfer_result == CURLE_WRITE_ERROR && redirectRefused)
    return CURLE_UNSUPPORTED_PROTOCOL; // as libcurl's own refusal of https -> http
  if (transfer_result == CURLE_WRITE_ERROR && tooLarge)
    return CURLE_FILESIZE_EXCEEDED;
  if (transfer_result == CURLE_WRITE_ERROR && decodeError != CURLE_OK)
    return decodeError;
  if (transfer_result == CURLE_OK && decoder && !decoder->complete())
    return CURLE_BAD_CONTENT_ENCODING; // the compressed stream stopped early
  return transfer_result;
}

bool RequestState::store(const char *data, uint64_t n)
{
  if (callback && callback->onResponseData(tars::Span<const char>(data, n)))
    return true;
  // The stored length never passes the limit, so the subtraction cannot wrap.
  if (maxResponseSize != 0 && n > maxResponseSize - responseBody.size())
  {
    log_http("warning: response from '%s' exceeded maximum limit of %d bytes. Request aborted", shownUrl,
      maxResponseSize);
    tooLarge = true;
    return false;
  }
  // Growth stops at the limit, so an answer near it never holds twice the
  // limit in capacity.
  if (const size_t needed = responseBody.size() + n; needed > responseBody.capacity())
  {
    const uint64_t grown = std::max<uint64_t>(needed, uint64_t(responseBody.capacity()) * 2);
    responseBody.reserve(size_t(maxResponseSize ? std::min(grown, maxResponseSize) : grown));
  }
  responseBody.insert(responseBody.end(), data, data + n);
  return true;
}

size_t RequestState::onBody(char *data, size_t size, size_t count, void *self)
{
  RequestState &s = *static_cast<RequestState *>(self);
  const size_t n = size * count;
  if (!s.decoder)
    return s.store(data, n) ? n : 0;
  const ContentDecoder::Result r =
    s.decoder->feed(data, n, [&s](const char *piece, size_t len) { return s.store(piece, len); });
  if (r == ContentDecoder::CORRUPT)
    s.decodeError = CURLE_BAD_CONTENT_ENCODING;
  // Returning less than n makes libcurl end the transfer with a write error.
  return r == ContentDecoder::OK ? n : 0;
}

size_t RequestState::onUpload(char *buffer, size_t size, size_t count, void *self)
{
  RequestState &s = *static_cast<RequestState *>(self);
  const uint64_t n = std::min<uint64_t>(uint64_t(size) * count, s.requestBody.size() - s.uploadOffset);
  memcpy(buffer, s.requestBody.data() + s.uploadOffset, n);
  s.uploadOffset += n;
  return n;
}

int RequestState::onProgress(void *self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
  curl_off_t ulnow)
{
  RequestState &s = *static_cast<RequestState *>(self);
  if (dlnow <= 0 && dltotal <= 0)
    return 0;
  if (s.callback)
    s.callback->onTransferProgress(dltotal, dlnow, ultotal, ulnow);
  return 0;
}

size_t RequestState::onHeader(char *data, size_t size, size_t count, void *self)
{
  RequestState &s = *static_cast<RequestState *>(self);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n")
    return s.finishHeaderBlock() ? n : 0; // 0 ends the transfer before any redirect
  if ((s.keepsHome || !s.allowedRedirectHosts.empty()) && is_header(line, "location:"))
    s.location = header_value(line, 9);
  if (s.decodeBody)
  {
    constexpr std::string_view name = "content-encoding:";
    if (line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0)
    {
      std::string_view value = line.substr(name.size());
      value = value.substr(0, value.find("\r\n"));
      s.contentEncoding += s.contentEncoding.empty() ? "" : ",";
      s.contentEncoding += value;
    }
  }
  if (s.verbose)
    log_http("add response header:%s", mask_secret_fields(line));
  if (s.needHeaders)
    s.headerLines.emplace_back(line);
  return n;
}

bool RequestState::finishHeaderBlock()
{
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  const std::string target = std::exchange(location, {});
  if (keepsHome && code >= 300 && code <= 399 && code != 304 && !target.empty())
  {
    char *current = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    if (!redirect_keeps_origin(current ? current : url.c_str(), target))
    {
      logerr("HTTP: request to '%s' carries credentials; its redirect to '%s' leaves the origin and is refused",
        mask_secret_fields(current ? current : url.c_str()), mask_secret_fields(target));
      redirectRefused = true;
      return false;
    }
  }
  if (!allowedRedirectHosts.empty() && code >= 300 && code <= 399 && code != 304 && !target.empty() &&
      !redirectHostAllowed(target))
  {
    logerr("HTTP: the redirect of '%s' to '%s' leaves the allowed hosts and is refused", shownUrl,
      mask_secret_fields(target));
    redirectRefused = true;
    return false;
  }
  // The map is rebuilt from the stored lines each time, so it never keeps
  // views into lines that were dropped.
  headers.clear();
  const std::string encoding = std::exchange(contentEncoding, {});
  decoder.reset();
  if (code >= 300 && code <= 399)
  {
    headerLines.clear();
    return true;
  }
  if (decodeBody)
    if (const ContentDecoder::Kind kind = ContentDecoder::kind_of(encoding); kind != ContentDecoder::IDENTITY)
      decoder = std::make_unique<ContentDecoder>(kind);
  for (const std::string &line : headerLines)
  {
    if (verbose)
      log_http("finishResponseHeader header: %s", mask_secret_fields(line));
    add_header_line(headers, line);
  }
  if (needHeaders && callback)
    callback->onHttpHeadersResponse(headers);
  return true;
}

bool RequestState::redirectHostAllowed(const std::string &target) const
{
  // The target resolved against the current URL, as libcurl will follow it.
  char *current = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
  CURLU *u = curl_url();
  bool allowed = false;
  char *resolved = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, current ? current : url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &resolved, 0) == CURLUE_OK)
  {
    std::string host;
    allowed = url_host(resolved, host) &&
              std::find(allowedRedirectHosts.begin(), allowedRedirectHosts.end(), host) != allowedRedirectHosts.end();
  }
  curl_free(resolved);
  curl_url_cleanup(u);
  return allowed;
}

bool url_host(const char *url, std::string &host)
{
  host.clear();
  CURLU *u = curl_url();
  char *part = nullptr;
  const bool ok = u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part && *part;
  if (ok)
    for (const char *c = part; *c; ++c)
      host += (*c >= 'A' && *c <= 'Z') ? char(*c + ('a' - 'A')) : *c;
  curl_free(part);
  curl_url_cleanup(u);
  return ok;
}

int RequestState::onTrace(CURL *, curl_infotype type, char *data, size_t size, void *)
{
  // Incoming data is only sampled: every chunk would flood the log.
  if ((type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN) && engine_random_next() % 20 != 0)
    return 0;
  // Outgoing headers and bodies are never shown (credentials, cookies);
  // incoming header lines are shown with their secrets masked.
  std::string text;
  const bool textual = type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_END ||
                       type > CURLINFO_END;
  if (textual && size >= 2)
    text = mask_secret_fields(std::string_view(data, size - 1));
  log_http("[http] %s %s", trace_type_name(type), text);
  return 0;
}
} // namespace httprequests
