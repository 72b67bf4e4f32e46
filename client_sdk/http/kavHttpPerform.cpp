// The transfer of one request on libcurl's easy interface.
#include <kav/kavHttp.h>
#include <kav/kavHttpManager.h>
#include <kav/kavLog.h>
#include <kav/kavStrings.h>
#include <kav/kavSystemId.h>
#include <kav/kavUrl.h>

#include <curl/curl.h>
#include <util/tarsSecretFields.h>
#include <util/tarsUrlOrigin.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <strings.h>
#include <utility>

namespace
{
constexpr long kMaxRedirects = 10;

// Secrets are hidden whole by mask_secret_fields before a body is dumped;
// a JSON answer's tags are then shown only in part.
constexpr KavLogMaskRule kTagRule[] = {{"tag", 10}};
// The dump shows at most 1024 characters: masking this much of an answer
// fills it. A value cut at the end is hidden to the end, so the cut shows
// no secret.
constexpr size_t kDumpScanBytes = 4096;

void log_terminated(const KavHttp::HttpReq &req)
{
  kav_log_printf("Download of %s terminated", kav_http_shown_url(req.url).c_str());
}

void report_error(KavHttp::HttpReq &req, int32_t code)
{
  if (req.callback)
    req.callback->onError(req.url, code);
}

// What the body and header callbacks share for one transfer.
struct Transfer
{
  KavHttp::HttpReq &req;
  CURL *handle;
  // Bytes of body and headers kept in memory at most.
  uint64_t limit;
  // A request carrying credentials follows redirects only to its origin;
  // the Location of the current answer is checked at the end of its head.
  bool keepsHome;
  std::string location;
  bool redirectRefused = false;
  // Why an answer was refused, told once the transfer has ended.
  enum : int
  {
    KEPT,
    TOO_LARGE,
    NO_MEMORY
  } refused = KEPT;
};

// Nothing may be thrown through libcurl: a full answer or a failed
// allocation refuses the bytes, which ends the transfer.
size_t append_to(Transfer &t, std::vector<uint8_t> &buffer, const char *data, size_t bytes)
{
  if (t.req.isAborted())
  {
    log_terminated(t.req);
    return 0;
  }
  if (uint64_t(t.req.response.size()) + t.req.responseHeaders.size() + bytes > t.limit)
  {
    t.refused = Transfer::TOO_LARGE;
    return 0;
  }
  try
  {
    buffer.insert(buffer.end(), data, data + bytes);
  }
  catch (const std::bad_alloc &)
  {
    t.refused = Transfer::NO_MEMORY;
    return 0;
  }
  return bytes;
}

// A refused answer is reported as such, and its bytes are let go.
bool report_refused_answer(const Transfer &t)
{
  KavHttp::HttpReq &req = t.req;
  if (t.refused == Transfer::KEPT)
    return false;
  if (t.refused == Transfer::TOO_LARGE)
    kav_log_printf("Answer from %s is larger than %llu bytes; request failed with error %d",
                   kav_http_shown_url(req.url).c_str(),
                   static_cast<unsigned long long>(t.limit), static_cast<int>(KAV_HTTP_ERR_TOO_LARGE));
  else
    kav_log_printf("Out of memory for the answer from %s; request failed with error %d",
                   kav_http_shown_url(req.url).c_str(),
                   static_cast<int>(KAV_HTTP_ERR_WRITE));
  std::vector<uint8_t>().swap(req.response);
  std::vector<uint8_t>().swap(req.responseHeaders);
  report_error(req, t.refused == Transfer::TOO_LARGE ? KAV_HTTP_ERR_TOO_LARGE : KAV_HTTP_ERR_WRITE);
  return true;
}

// Whether a redirect could carry the request's credentials elsewhere: a
// body, a secret header (cookie, authorization, token) or a secret field
// (a GET sends its fields in the query). Read before the body is taken.
bool carries_credentials(const KavHttp::HttpReq &req)
{
  if (!req.files.empty() || !req.body.empty() || (req.method == KavHttp::POST && !req.params.empty()))
    return true;
  for (const auto &[name, value] : req.headers)
    if (is_secret_field_name(name))
      return true;
  for (const auto &[name, value] : req.params)
    if (is_secret_field_name(name))
      return true;
  return false;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// At the end of an answer's head: false for a redirect the request may not
// follow (logged), which ends the transfer before the target is contacted.
bool redirect_allowed(Transfer &t)
{
  const std::string target = std::exchange(t.location, {});
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!t.keepsHome || status < 300 || status > 399 || status == 304 || target.empty())
    return true;
  const char *current = nullptr;
  curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &current);
  const std::string from = current ? current : t.req.url;
  if (redirect_keeps_origin(from, target))
    return true;
  kav_log_printf("Request to %s carries credentials; its redirect to %s leaves the origin and is refused",
                 kav_http_shown_url(from).c_str(), kav_http_shown_url(target).c_str());
  t.redirectRefused = true;
  return false;
}

// A CR, LF or NUL would let a value (a token, an echoed answer) start
// headers of its own.
bool header_text_is_safe(std::string_view text)
{
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct EasyDeleter
{
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// The CA file for the request's host: the callback owner's table first,
// then the manager's, each by host and then "*". Empty: the default trust
// store. The tables are read whole, as they stand now.
KavPath ca_file_for(const KavHttpManager &manager, const KavHttp::HttpReq &req)
{
  const std::string host = kav_url_host(req.url);
  for (const std::shared_ptr<const KavHttpCaTable> &table :
       {req.callback ? req.callback->caTable() : nullptr, manager.caFiles.get()})
  {
    if (!table)
      continue;
    auto it = table->find(host);
    if (it == table->end())
      it = table->find("*");
    if (it != table->end())
      return it->second;
  }
  return KavPath();
}

void set_blob(CURL *handle, CURLoption option, std::vector<uint8_t> &bytes)
{
  curl_blob blob{bytes.data(), bytes.size(), CURL_BLOB_COPY};
  curl_easy_setopt(handle, option, &blob);
}

// Redirects stay on http/https, and never leave https for plain http.
void set_protocols(CURL *handle, const std::string &url)
{
  const bool secure = strncasecmp(url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
}

std::string resolve_entry(const KavHttp::HttpReq &req)
{
  const bool secure = strncasecmp(req.url.c_str(), "https://", 8) == 0;
  const uint32_t port = kav_url_port(req.url, secure ? 443 : 80);
  // An IPv6 address goes in brackets, so its colons are not read as fields.
  const bool v6 = req.pinnedAddress.find(':') != std::string::npos && req.pinnedAddress[0] != '[';
  return kav_url_host(req.url) + ":" + std::to_string(port) + ":" +
         (v6 ? "[" + req.pinnedAddress + "]" : req.pinnedAddress);
}
} // namespace

extern "C" {
static size_t kav_http_write_cb(char *data, size_t size, size_t count, void *user)
{
  auto &t = *static_cast<Transfer *>(user);
  return append_to(t, t.req.response, data, size * count);
}

static size_t kav_http_header_cb(char *data, size_t size, size_t count, void *user)
{
  auto &t = *static_cast<Transfer *>(user);
  const size_t taken = append_to(t, t.req.responseHeaders, data, size * count);
  const std::string_view line(data, size * count);
  if (taken && line == "\r\n" && !redirect_allowed(t))
    return 0;
  if (taken && t.keepsHome && starts_with_ignoring_case(line, "location:"))
    t.location = kav_trim(line.substr(9));
  return taken;
}

static int kav_http_progress_cb(void *user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
                                curl_off_t)
{
  auto &req = *static_cast<KavHttp::HttpReq *>(user);
  if (req.isAborted())
  {
    log_terminated(req);
    return 1;
  }
  const int32_t percent = downloadTotal >= 1 ? static_cast<int32_t>(downloaded * 100 / downloadTotal) : 0;
  if (req.callback)
    req.callback->onProgress(req.url, percent);
  return 0;
}

// Only libcurl's own informational text: header and body bytes may carry
// credentials.
static int kav_http_debug_cb(CURL *, curl_infotype kind, char *data, size_t size, void *)
{
  if (kind == CURLINFO_TEXT)
    kav_log_raw(data, static_cast<uint32_t>(size));
  return 0;
}
}

std::string kav_http_user_agent()
{
  std::string agent = "kavrel2 lib";
  const std::string &suffix = KavHttpManager::instance()->userAgentSuffix;
  if (!suffix.empty())
    agent += " / " + suffix;
  return agent;
}

KavHttpParams kav_http_parse_headers(std::string_view raw)
{
  KavHttpParams headers;
  for (const std::string &line : kav_split_by_string(raw, "\r\n"))
  {
    if (line.empty())
      continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      headers[kav_trim(line)] = "";
    else
      headers[kav_trim(std::string_view(line).substr(0, colon))] = kav_trim(std::string_view(line).substr(colon + 1));
  }
  return headers;
}

std::string kav_http_shown_url(std::string_view url) { return mask_secret_fields(url); }

void kav_http_dump_body(const void *data, size_t length, const char *contentType)
{
  const std::string shown =
      mask_secret_fields(std::string_view(static_cast<const char *>(data), std::min(length, kDumpScanBytes)));
  kav_log_printf("=======");
  bool json = false;
  if (contentType)
  {
    std::string_view type(contentType);
    type = type.substr(0, type.find(';'));
    json = strcasecmp(kav_trim(type).c_str(), "application/json") == 0;
  }
  if (json)
    kav_log_json_masked(shown.data(), uint32_t(shown.size()), kTagRule, 1);
  else
    kav_log_raw(shown.data(), uint32_t(shown.size()));
  kav_log_printf("=======");
}

void kav_http_perform(KavHttp::HttpReq &req)
{
  if (req.isAborted())
  {
    log_terminated(req);
    report_error(req, KAV_HTTP_ERR_ABORTED);
    return;
  }
  const std::string shownUrl = kav_http_shown_url(req.url);
  kav_log_printf("Sending %s request to %s", KavHttp::method_name(req.method), shownUrl.c_str());
  // The manager's construction sets libcurl up for the whole process.
  const KavHttpManager &manager = *KavHttpManager::instance();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
  {
    kav_log_printf("Couldn't create CURL");
    report_error(req, KAV_HTTP_ERR_NO_HANDLE);
    return;
  }
  CURL *handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, kav_http_write_cb);
  Transfer transfer{req, handle, manager.maxAnswerBytes, carries_credentials(req), {}};
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, kav_http_header_cb);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  set_protocols(handle, req.url);
  // A request without a connect time-out or low-speed time of its own takes
  // the manager's: a server that accepts and then stalls or trickles ends
  // the transfer (CURLE_OPERATION_TIMEDOUT) even without a total limit.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(req.connectTimeout > 0 ? req.connectTimeout : manager.connectTimeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(req.totalTimeout));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(manager.lowSpeedLimit));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(req.lowSpeedTime > 0 ? req.lowSpeedTime : manager.lowSpeedTime));
  const std::string agent = kav_http_user_agent();
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const KavPath caFile = ca_file_for(manager, req);
  if (!caFile.empty())
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
  if (!req.clientCert.empty())
  {
    curl_easy_setopt(handle, CURLOPT_SSLCERTTYPE, "PEM");
    set_blob(handle, CURLOPT_SSLCERT_BLOB, req.clientCert);
  }
  if (!req.keyPassword.empty())
    curl_easy_setopt(handle, CURLOPT_KEYPASSWD, req.keyPassword.c_str());
  if (!req.clientKey.empty())
  {
    curl_easy_setopt(handle, CURLOPT_SSLKEYTYPE, "PEM");
    set_blob(handle, CURLOPT_SSLKEY_BLOB, req.clientKey);
  }
  std::unique_ptr<curl_slist, ListDeleter> resolve;
  if (!req.pinnedAddress.empty())
  {
    resolve.reset(curl_slist_append(nullptr, resolve_entry(req).c_str()));
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
  }
  if (req.callback)
  {
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, kav_http_progress_cb);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &req);
  }
  else
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);

  std::set<std::string> lines;
  lines.insert("X-Client-Id: " + kav_system_id());
  const KavHttpBody body = kav_http_take_body(req);
  if (!body.contentTypeLine.empty())
    lines.insert(body.contentTypeLine);
  for (const auto &[name, value] : req.headers)
  {
    if (!header_text_is_safe(name) || !header_text_is_safe(value))
    {
      // The name alone: the value may be a credential.
      kav_log_printf("Header %s of %s holds a line break or NUL; request not sent",
                     header_text_is_safe(name) ? name.c_str() : "(unprintable)", shownUrl.c_str());
      report_error(req, CURLE_BAD_FUNCTION_ARGUMENT);
      return;
    }
    lines.insert(name + ": " + value);
  }
  std::unique_ptr<curl_slist, ListDeleter> headerList;
  for (const std::string &line : lines)
  {
    curl_slist *grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown)
    {
      kav_log_printf("Couldn't create CURL");
      report_error(req, KAV_HTTP_ERR_NO_HANDLE);
      return;
    }
    headerList.release();
    headerList.reset(grown);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());

  std::string getUrl;
  switch (req.method)
  {
  case KavHttp::GET:
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (!body.data.empty())
    {
      getUrl = req.url;
      kav_url_add_query(getUrl, body.data);
      curl_easy_setopt(handle, CURLOPT_URL, getUrl.c_str());
    }
    break;
  case KavHttp::POST:
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Set even when empty, so libcurl never falls back to reading stdin.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.data.size()));
    break;
  case KavHttp::HEAD:
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    break;
  }
  if (manager.debug)
  {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, kav_http_debug_cb);
  }
  if (req.isAborted())
  {
    log_terminated(req);
    report_error(req, KAV_HTTP_ERR_ABORTED);
    return;
  }

  const CURLcode result = curl_easy_perform(handle);
  headerList.reset();
  const char *ip = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip);
  if (result != CURLE_OK && report_refused_answer(transfer))
    return;
  if (result != CURLE_OK)
  {
    // A refused redirect is told as libcurl tells its own refusal of https -> http.
    const CURLcode shownResult =
        result == CURLE_WRITE_ERROR && transfer.redirectRefused ? CURLE_UNSUPPORTED_PROTOCOL : result;
    kav_log_printf("Couldn't send request to %s (IP: %s). Error code %d (%s)", shownUrl.c_str(),
                   ip && *ip ? ip : "empty string", static_cast<int>(shownResult), curl_easy_strerror(shownResult));
    report_error(req, req.isAborted() ? KAV_HTTP_ERR_ABORTED : static_cast<int32_t>(shownResult));
    return;
  }
  long status = 0;
  double seconds = 0;
  const char *contentType = nullptr;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
  kav_log_printf("%s loaded from IP %s with HTTP status code %d (%g seconds, %zu bytes %s):", shownUrl.c_str(),
                 ip && *ip ? ip : "(empty string)", static_cast<int>(status), seconds, req.response.size(),
                 contentType ? contentType : "");
  kav_http_dump_body(req.response.data(), req.response.size(), contentType);
  if (!req.callback)
    return;
  if (status != 200)
  {
    req.callback->onError(req.url, KAV_HTTP_ERR_STATUS);
    return;
  }
  const std::string_view raw(reinterpret_cast<const char *>(req.responseHeaders.data()), req.responseHeaders.size());
  KavHttpParams headers = kav_http_parse_headers(raw);
  if (req.callback->onHeaders(req.url, headers))
    req.callback->onData(req.url, req.response);
}

void KavHttp::HttpReq::run()
{
  if (callback && !callback->onStart(url))
  {
    callback->onComplete(url);
    return;
  }
  kav_http_perform(*this);
  if (callback)
    callback->onComplete(url);
}
