#pragma once
// One HTTP request as a value (`KavHttp::HttpReq`) and the receiver of its
// outcome (`IHttpCallback`).
//
// For every attempt the receiver hears, in this order: onStart (false skips
// the transfer), any number of onProgress, exactly one outcome (onError, or
// onHeaders followed by onData when onHeaders accepts), and onComplete last.
// Without a callback the transfer still runs and logs.
#include <kav/kavPath.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Byte-wise key order: form fields, extra request headers, answer headers.
using KavHttpParams = std::map<std::string, std::string>;

struct KavHttpFile
{
  std::string fileName; // empty: the part is a plain form field
  std::vector<uint8_t> data;
};

// Form-field name to file part, byte-wise key order.
using KavHttpFiles = std::map<std::string, KavHttpFile>;

// Codes handed to IHttpCallback::onError besides libcurl's own results.
enum KavHttpError : int32_t
{
  KAV_HTTP_ERR_NO_HANDLE = 2,
  KAV_HTTP_ERR_STATUS = 22,      // an HTTP status other than 200
  KAV_HTTP_ERR_WRITE = 23,       // the answer was refused
  KAV_HTTP_ERR_ABORTED = 42,     // the request was asked to stop
  KAV_HTTP_ERR_REFUSED = 52,     // a fallback target refused, no host left
  KAV_HTTP_ERR_NO_ITEM = 78,     // the manifest master knows no such item
  KAV_HTTP_ERR_BAD_ANSWER = 101, // unexpected manifest-master answer, no host left
  KAV_HTTP_ERR_TOO_MANY = 102,   // manifest-master download failed too often
  KAV_HTTP_ERR_TOO_LARGE = 103,  // the answer passed the manager's in-memory limit
};

// A person's text for a code onError hands over: the layer's own codes
// above, else libcurl's text of its result ("Couldn't connect to server").
const char *kav_http_error_text(int32_t code);

// Refused answers and stops are final: the fallback layers never retry them.
inline bool kav_http_is_abort_code(int32_t code)
{
  return code == KAV_HTTP_ERR_WRITE || code == KAV_HTTP_ERR_ABORTED;
}

// Host, or "*" for every host without an entry, to a CA file; an empty
// path means the default trust store.
using KavHttpCaTable = std::map<std::string, KavPath>;

class IHttpCallback
{
public:
  virtual bool onStart(const std::string &url) = 0;
  // Only for a status-200 answer; `body` is the request's response buffer.
  virtual void onData(const std::string &url, const std::vector<uint8_t> &body) = 0;
  virtual void onError(const std::string &url, int32_t code) = 0;
  virtual void onComplete(const std::string &url) = 0;
  virtual void onProgress(const std::string &url, int32_t percent) = 0;
  // The parsed headers of a status-200 answer; false suppresses onData.
  virtual bool onHeaders(const std::string &url, KavHttpParams &headers);
  // The CA files of the receiver's owner (a session), looked up before the
  // manager's; null: none of its own. Asked once per attempt, on the
  // request's thread.
  virtual std::shared_ptr<const KavHttpCaTable> caTable() const;

protected:
  // Receivers are deleted through their own type, never through this one.
  ~IHttpCallback() = default;
};

namespace KavHttp
{
enum Method : int32_t
{
  POST = 0,
  GET = 1,
  HEAD = 2,
};

// The log name; empty for an unknown value.
const char *method_name(Method method);

class HttpReq
{
public:
  HttpReq(const std::string &url, Method method, int32_t connectTimeout, int32_t totalTimeout,
          IHttpCallback *callback);
  HttpReq(const std::string &url, const KavHttpParams &params, Method method, int32_t connectTimeout,
          int32_t totalTimeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const KavHttpParams &params, Method method, int32_t connectTimeout,
          int32_t totalTimeout, int32_t lowSpeedTime, IHttpCallback *callback);
  HttpReq(const std::string &url, const KavHttpFiles &files, int32_t connectTimeout, int32_t totalTimeout,
          IHttpCallback *callback);
  HttpReq(const std::string &url, const KavHttpFiles &files, int32_t connectTimeout, int32_t totalTimeout,
          int32_t lowSpeedTime, IHttpCallback *callback);
  HttpReq(const std::string &url, const std::vector<uint8_t> &body, int32_t connectTimeout,
          int32_t totalTimeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers, Method method,
          int32_t connectTimeout, int32_t totalTimeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
          int32_t connectTimeout, int32_t totalTimeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const std::vector<uint8_t> &body, const KavHttpParams &headers,
          int32_t connectTimeout, int32_t totalTimeout, IHttpCallback *callback);
  virtual ~HttpReq() = default;

  // Asynchronous requests answer whether they were asked to stop.
  virtual bool isAborted() const { return false; }

  // One attempt on the calling thread: onStart, the transfer, onComplete.
  void run();

  Method method = POST;
  std::string url;
  KavHttpParams params;
  KavHttpParams headers;
  KavHttpFiles files;
  std::vector<uint8_t> body;
  std::vector<uint8_t> clientCert;
  std::vector<uint8_t> clientKey;
  std::string keyPassword;
  IHttpCallback *callback = nullptr; // not owned
  std::vector<uint8_t> response;
  // Every answer's header bytes of a redirect chain, in order.
  std::vector<uint8_t> responseHeaders;
  int32_t connectTimeout = 0; // seconds; 0: the manager's
  int32_t totalTimeout = 0;   // seconds; 0: none
  // Seconds below the manager's low-speed limit that end the transfer;
  // 0: the manager's low-speed time.
  int32_t lowSpeedTime = 10;
  // When set, the URL's host is reached at this address (the name still
  // goes into TLS and the Host header).
  std::string pinnedAddress;
};
} // namespace KavHttp

// "kavrel2 lib", with " / suffix" when the manager's settings carry one.
std::string kav_http_user_agent();

// Performs the request with libcurl and reports the outcome (and progress)
// to its callback; onStart and onComplete are the caller's (see run()).
void kav_http_perform(KavHttp::HttpReq &req);

// Name/value per "\r\n" line, trimmed; a later equal name wins.
KavHttpParams kav_http_parse_headers(std::string_view raw);

// Logs the head of an answer body between "=======" lines, whatever its
// type, with every secret value hidden (util/tarsSecretFields.h); a JSON
// answer's tags are shown only in part.
void kav_http_dump_body(const void *data, size_t length, const char *contentType);

// A URL as the log shows it: secret query values hidden.
std::string kav_http_shown_url(std::string_view url);

// What a request's content turns into on the wire.
struct KavHttpBody
{
  std::string data;
  // The whole header line ("Content-Type: ..."); empty when none is added.
  std::string contentTypeLine;
};

// Builds the body from `files`, else `body`, else `params`, drops caller
// Content-Type headers that the built body overrides, and empties the
// content (a request is performed once).
KavHttpBody kav_http_take_body(KavHttp::HttpReq &req);

// Letters and digits stay, a blank becomes '+', every other byte %xx.
std::string kav_http_form_encode(std::string_view value);
// key=value pairs in key order, keys as they are, values encoded.
std::string kav_http_form_body(const KavHttpParams &params);
// "%08X%08X%08X" over the time, the low 32 bits of `files`' address and 0.
std::string kav_http_boundary(const KavHttpFiles &files);
std::string kav_http_multipart_body(const KavHttpFiles &files, std::string_view boundary);

// params[key[N]] = the N-th value of the set, N from 0.
void kav_http_add_array_param(KavHttpParams &params, const std::string &key, const std::set<std::string> &values);
// Reads the file into entry.data; on success the file name becomes the
// path's last component, otherwise it stays.
bool kav_http_file_from_path(KavHttpFile &entry, const KavPath &path);
