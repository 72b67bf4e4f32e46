// KavHttp::HttpReq: one request's settings, its defaults and the callback interface IHttpCallback.
// kav_http_perform runs it on libcurl; this file only describes the request.
#include <kav/kavFiles.h>
#include <kav/kavHttp.h>

#include <curl/curl.h>

#include <string>

// Gathers the many ways to describe a request into one set of fields. Each wider HttpReq
// constructor delegates to a narrower one, down to the one that stores url, method, callback and
// both timeouts, and then assigns its own extra field in its body. Around that sit the callback
// defaults, the texts for error codes and two helpers that fill parameters and file entries before
// a request is built.
bool IHttpCallback::onHeaders(const std::string &, KavHttpParams &)
{
  return true;
}

std::shared_ptr<const KavHttpCaTable> IHttpCallback::caTable() const { return nullptr; }

const char *kav_http_error_text(int32_t code)
{
  switch (code)
  {
  case KAV_HTTP_ERR_NO_HANDLE:
    return "The request could not be set up";
  case KAV_HTTP_ERR_STATUS:
    return "The server answered with an error status";
  case KAV_HTTP_ERR_WRITE:
    return "The answer was refused";
  case KAV_HTTP_ERR_ABORTED:
    return "The request was stopped";
  case KAV_HTTP_ERR_REFUSED:
    return "No server gave an acceptable answer";
  case KAV_HTTP_ERR_NO_ITEM:
    return "The server knows no such item";
  case KAV_HTTP_ERR_BAD_ANSWER:
    return "Unexpected answer from the server";
  case KAV_HTTP_ERR_TOO_MANY:
    return "The download failed too many times";
  case KAV_HTTP_ERR_TOO_LARGE:
    return "The answer is larger than allowed";
  default:
    // Codes not listed above are taken as libcurl's, so 28 yields its timeout text. A new
    // KAV_HTTP_ERR_ value needs its own case, or it gets a libcurl text here.
    return curl_easy_strerror(static_cast<CURLcode>(code));
  }
}

namespace KavHttp
{
const char *method_name(Method method)
{
  switch (method)
  {
  case POST:
    return "POST";
  case GET:
    return "GET";
  case HEAD:
    return "HEAD";
  }
  return "";
}

// The callback is kept as a plain pointer that may be null; a non-null one must outlive the
// request.
HttpReq::HttpReq(const std::string &url_, Method method_, int32_t connect, int32_t total, IHttpCallback *cb)
    : method(method_), url(url_), callback(cb), connectTimeout(connect), totalTimeout(total)
{
}

HttpReq::HttpReq(const std::string &url_, const KavHttpParams &params_, Method method_, int32_t connect,
                 int32_t total, IHttpCallback *cb)
    : HttpReq(url_, method_, connect, total, cb)
{
  // Assigned in the body because a delegating constructor cannot initialize further members.
  params = params_;
}

HttpReq::HttpReq(const std::string &url_, const KavHttpParams &params_, Method method_, int32_t connect,
                 int32_t total, int32_t lowSpeed, IHttpCallback *cb)
    : HttpReq(url_, params_, method_, connect, total, cb)
{
  lowSpeedTime = lowSpeed;
}

// Files imply POST, so these forms take no method.
HttpReq::HttpReq(const std::string &url_, const KavHttpFiles &files_, int32_t connect, int32_t total,
                 IHttpCallback *cb)
    : HttpReq(url_, POST, connect, total, cb)
{
  files = files_;
}

HttpReq::HttpReq(const std::string &url_, const KavHttpFiles &files_, int32_t connect, int32_t total,
                 int32_t lowSpeed, IHttpCallback *cb)
    : HttpReq(url_, files_, connect, total, cb)
{
  lowSpeedTime = lowSpeed;
}

HttpReq::HttpReq(const std::string &url_, const std::vector<uint8_t> &body_, int32_t connect, int32_t total,
                 IHttpCallback *cb)
    : HttpReq(url_, POST, connect, total, cb)
{
  body = body_;
}

// Fields and headers share one type, so swapping the two arguments still compiles and sends each
// as the other.
HttpReq::HttpReq(const std::string &url_, const KavHttpParams &params_, const KavHttpParams &headers_,
                 Method method_, int32_t connect, int32_t total, IHttpCallback *cb)
    : HttpReq(url_, params_, method_, connect, total, cb)
{
  headers = headers_;
}

HttpReq::HttpReq(const std::string &url_, const KavHttpFiles &files_, const KavHttpParams &headers_,
                 int32_t connect, int32_t total, IHttpCallback *cb)
    : HttpReq(url_, files_, connect, total, cb)
{
  headers = headers_;
}

HttpReq::HttpReq(const std::string &url_, const std::vector<uint8_t> &body_, const KavHttpParams &headers_,
                 int32_t connect, int32_t total, IHttpCallback *cb)
    : HttpReq(url_, body_, connect, total, cb)
{
  headers = headers_;
}
} // namespace KavHttp

// The set makes the numbering sorted and free of duplicates: key "id" with {"b", "a"} gives
// id[0]=a and id[1]=b. An empty set adds nothing. Numbering restarts at 0, so a second call with
// the same key overwrites earlier entries.
void kav_http_add_array_param(KavHttpParams &params, const std::string &key, const std::set<std::string> &values)
{
  size_t index = 0;
  for (const std::string &value : values)
    params[key + "[" + std::to_string(index++) + "]"] = value;
}

bool kav_http_file_from_path(KavHttpFile &entry, const KavPath &path)
{
  // On a failed read the entry's fileName stays as it was.
  if (!kav_read_file(path, entry.data))
    return false;
  entry.fileName = path.fileName().str();
  return true;
}
