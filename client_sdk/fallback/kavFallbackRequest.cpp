// One logical request over a list of fallback hosts.
#include <kav/kavFallback.h>
#include <kav/kavLog.h>
#include <kav/kavUrl.h>

namespace
{
using KavHttp::HttpReqAsync;
} // namespace

// A conversation runs as a chain of attempts. request() and post() store their data and call
// begin(); send() builds an attempt from it and startAttempt() starts it with this object as its
// callback. onError() and onData() either move on to the next host or pass the outcome to the
// target. refCount counts attempts under way, so the target hears one onComplete, after the last.
// An empty host means no fallback at all.
KavFallbackRequest::KavFallbackRequest(const std::string &host, bool autoDelete_) : autoDelete(autoDelete_)
{
  if (!host.empty())
    fallbacks.push_back(host);
}

// The extra host goes last and is tried last. Empty names are dropped so that no attempt is spent
// on them.
KavFallbackRequest::KavFallbackRequest(const std::vector<std::string> &hosts, const std::string &extraHost,
                                       bool autoDelete_)
    : autoDelete(autoDelete_)
{
  for (const std::string &host : hosts)
    if (!host.empty())
      fallbacks.push_back(host);
  if (!extraHost.empty())
    fallbacks.push_back(extraHost);
}

KavFallbackRequest::~KavFallbackRequest() = default;

// Everything is stored before send(), because the attempt may call back before this returns.
// nextFallback and aborted are not reset, so one object serves one conversation.
HttpReqAsync *KavFallbackRequest::begin(const std::string &url_, bool post_, IHttpCallback *target_)
{
  target = target_;
  url = url_;
  isPost = post_;
  return send();
}

// A null target is refused before anything is stored. No attempt then runs, so no onComplete comes
// and autoDelete does not free the object.
HttpReqAsync *KavFallbackRequest::request(const std::string &url_, const KavHttpParams &params_, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  params = params_;
  return begin(url_, false, t);
}

HttpReqAsync *KavFallbackRequest::request(const std::string &url_, const KavHttpParams &params_, int32_t connect,
                                          int32_t total, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  params = params_;
  connectTimeout = connect;
  totalTimeout = total;
  return begin(url_, false, t);
}

HttpReqAsync *KavFallbackRequest::post(const std::string &url_, const KavHttpParams &params_, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  params = params_;
  return begin(url_, true, t);
}

HttpReqAsync *KavFallbackRequest::post(const std::string &url_, const KavHttpFiles &files_, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  files = files_;
  return begin(url_, true, t);
}

// An empty body is not sent as such: send() goes by which stored part is non-empty and falls
// through to the plain form.
HttpReqAsync *KavFallbackRequest::post(const std::string &url_, const std::vector<uint8_t> &body_, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  body = body_;
  return begin(url_, true, t);
}

HttpReqAsync *KavFallbackRequest::post(const std::string &url_, const KavHttpParams &params_,
                                       const KavHttpParams &headers_, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  params = params_;
  headers = headers_;
  return begin(url_, true, t);
}

HttpReqAsync *KavFallbackRequest::post(const std::string &url_, const KavHttpParams &params_, int32_t connect,
                                       int32_t total, IHttpCallback *t)
{
  if (!t)
    return nullptr;
  params = params_;
  connectTimeout = connect;
  totalTimeout = total;
  return begin(url_, true, t);
}

// The flag is set under the lock that startAttempt() holds, so an attempt is either refused there
// or already stored in current and stopped here.
bool KavFallbackRequest::abort()
{
  std::lock_guard<std::mutex> guard(lock);
  aborted = true;
  finish();
  return KavHttpManager::instance()->stop(current);
}

HttpReqAsync *KavFallbackRequest::startAttempt(HttpReqAsync *req)
{
  std::lock_guard<std::mutex> guard(lock);
  if (aborted)
  {
    // The manager never received this request, so it has to be deleted here.
    delete req;
    return nullptr;
  }
  // Counted first: the attempt may complete before start() returns.
  ++refCount;
  if (!KavHttpManager::instance()->start(req))
  {
    // The manager is stopping (it deletes the request unrun): the
    // conversation ends here as if stopped.
    --refCount;
    aborted = true;
    return nullptr;
  }
  // Still under the lock, so a waiting abort() finds this attempt and not the one before it.
  current = req;
  return req;
}

HttpReqAsync *KavFallbackRequest::send()
{
  const KavHttpManager &m = *KavHttpManager::instance();
  // The stored time-outs go only into the plain forms, and only with a
  // connect time-out; a 0 there means the manager's default.
  const bool timed = connectTimeout != 0;
  const int32_t connect = timed ? connectTimeout : m.connectTimeout;
  // With connect 0 and total 5000 both defaults apply; with connect 3000 and total 0 only the
  // total is the manager's.
  const int32_t total = timed && totalTimeout != 0 ? totalTimeout : m.totalTimeout;
  HttpReqAsync *req;
  if (isPost)
  {
    // The first non-empty part decides the form: body, then files, then headers. Each attempt is
    // rebuilt from the stored parts, so a fallback host receives the same data.
    if (!body.empty())
      req = new HttpReqAsync(url, body, m.connectTimeout, m.totalTimeout, this);
    else if (!files.empty())
      req = new HttpReqAsync(url, files, m.connectTimeout, m.totalTimeout, this);
    else if (!headers.empty())
      req = new HttpReqAsync(url, params, headers, KavHttp::POST, m.connectTimeout, m.totalTimeout, this);
    else
      req = new HttpReqAsync(url, params, KavHttp::POST, connect, total, this);
  }
  else
    req = new HttpReqAsync(url, params, KavHttp::GET, connect, total, this);
  // Set before the start, as the attempt may run at once. Empty unless the latest fallback was a
  // numeric address.
  req->pinnedAddress = pinnedAddress;
  return startAttempt(req);
}

std::shared_ptr<const KavHttpCaTable> KavFallbackRequest::caTable() const
{
  return target ? target->caTable() : nullptr;
}

// Null means that no attempt was started, either because the list is used up or because send() was
// refused. The caller must then report the end itself.
HttpReqAsync *KavFallbackRequest::tryNextFallback()
{
  if (nextFallback >= fallbacks.size())
  {
    kav_log_printf("Couldn't work with %s, no fallback left", kav_http_shown_url(url).c_str());
    return nullptr;
  }
  kav_log_printf("Couldn't work with %s, doing fallback call", kav_http_shown_url(url).c_str());
  // Advanced before sending, so each entry is used at most once.
  const std::string &host = fallbacks[nextFallback++];
  // A numeric address leaves the URL alone, including a host name put there by an earlier
  // fallback, and only changes where the attempt connects.
  if (kav_url_is_numeric_host(host))
    pinnedAddress = host;
  else
  {
    // Otherwise the new host name would still be tied to the previous numeric address.
    pinnedAddress.clear();
    kav_url_replace_host(url, host);
  }
  fallbackWanted = true;
  return send();
}

void KavFallbackRequest::finish() { fallbackWanted = false; }

bool KavFallbackRequest::onStart(const std::string &u)
{
  const bool go = target->onStart(u);
  // A declined attempt delivers nothing; the conversation still ends with
  // its onComplete.
  if (!go)
    finish();
  return go;
}

void KavFallbackRequest::onProgress(const std::string &u, int32_t percent) { target->onProgress(u, percent); }

void KavFallbackRequest::onData(const std::string &u, const std::vector<uint8_t> &answer)
{
  // An answer can arrive after abort(); the target then gets the abort error instead of the data.
  if (aborted)
  {
    target->onError(u, KAV_HTTP_ERR_ABORTED);
    finish();
    return;
  }
  // Cleared first, so only a wish for a fallback made during the target's onData call counts.
  fallbackWanted = false;
  target->onData(u, answer);
  if (fallbackWanted)
  {
    // The new attempt is already counted, so the conversation stays open and finish() must not
    // run.
    if (tryNextFallback())
      return;
    target->onError(u, finalCode(KAV_HTTP_ERR_REFUSED));
  }
  finish();
}

void KavFallbackRequest::onError(const std::string &u, int32_t code)
{
  // tryNextFallback() has to stand last, since it starts an attempt. While hosts remain, the
  // target hears nothing of the failure.
  if (!kav_http_is_abort_code(code) && !aborted && tryNextFallback())
    return;
  target->onError(u, finalCode(code));
  finish();
}

void KavFallbackRequest::onComplete(const std::string &u)
{
  // A fallback starts inside onData() or onError(), before the old attempt completes. The count
  // goes 1, 2, then 1 here, so the target is told only when the last attempt brings it to 0.
  if (--refCount != 0)
    return;
  // Read first: without autoDelete the owner may delete us in onComplete.
  const bool selfDelete = autoDelete;
  target->onComplete(u);
  if (selfDelete)
  {
    // An abort() still inside its lock finishes before the object goes.
    { std::lock_guard<std::mutex> guard(lock); }
    delete this;
  }
}
