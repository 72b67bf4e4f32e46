// The HTTP manager: libcurl's global set-up, the shared settings, the pool
// of asynchronous requests and their factories.
#include <kav/kavHttpManager.h>
#include <kav/kavLog.h>

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace
{
// Runs HTTP requests in the background through one process-wide manager, made on first use, which
// also holds the default time-outs. The create methods build an idle request that can still be
// given a certificate or key before start hands it to the pool; the post and get methods do both
// steps at once. From then on the pool owns the request and may delete it once it is done, so stop
// and waitDone reach it through the pool and not through the caller's pointer.
constexpr uint32_t kPollMs = 10;

std::unique_ptr<KavHttpManager> &holder()
{
  static std::unique_ptr<KavHttpManager> manager;
  return manager;
}

// Threads that make their first request at once (two plugin updaters) must
// not each create a manager and delete the other's.
constinit std::mutex holder_lock;
} // namespace

namespace KavHttp
{
HttpReqAsync::~HttpReqAsync()
{
  // The stop signal goes first, so a running transfer gives up at its next callback; the wait then
  // has no time limit, because the transfer's thread uses this object's fields until it is done.
  // In the other order, deletion would last as long as the whole transfer.
  stopEvent.set();
  doneEvent.wait(-1);
}

bool HttpReqAsync::isAborted() const
{
  // The event's own lock makes it safe to read from the transfer's thread.
  return const_cast<KavEvent &>(stopEvent).isSet();
}

// The qualified name matters: a plain run() would call this method again without end. Request
// callbacks arrive on the thread that executes this.
void HttpReqAsync::run() { HttpReq::run(); }
} // namespace KavHttp

KavHttpManager *KavHttpManager::instance()
{
  std::lock_guard<std::mutex> guard(holder_lock);
  std::unique_ptr<KavHttpManager> &manager = holder();
  if (!manager)
    manager.reset(new KavHttpManager);
  return manager.get();
}

// Pointers from earlier instance() calls dangle after this; the next instance() call builds a new
// manager, so settings made on the old one are gone.
void KavHttpManager::release()
{
  std::lock_guard<std::mutex> guard(holder_lock);
  holder().reset();
}

KavHttpManager::KavHttpManager()
{
  // Runs under holder_lock, as instance() is what constructs the manager. The result is kept
  // because only a successful set-up may be paired with a clean-up in the destructor.
  curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  // Seeds the generator when it needs it; the answer itself is not needed.
  (void)RAND_status();
}

KavHttpManager::~KavHttpManager()
{
  if (curlReady)
  {
    // The pool is stopped before the clean-up, since curl_global_cleanup must not run while other
    // threads are still inside libcurl.
    pool.stopAll();
    curl_global_cleanup();
    curlReady = false;
  }
}

bool KavHttpManager::start(KavHttp::HttpReqAsync *req)
{
  if (!req)
    return false;
  if (pool.contains(req))
  {
    kav_log_printf("Attempt to start already running HTTP request");
    return false;
  }
  // False while stopAll runs: the pool keeps the request unstarted and
  // deletes it, so a caller must not count on its callbacks.
  return pool.add(req);
}

// Only signals and does not wait: the transfer notices through isAborted in its callbacks and
// reports KAV_HTTP_ERR_ABORTED. Use waitDone to learn when it has ended.
bool KavHttpManager::stop(KavHttp::HttpReqAsync *req)
{
  // Under the pool's lock: a finished request may be reaped (deleted) by
  // any other thread's start at any moment.
  return pool.withThread(req, [](KavBetterThread &t) { t.stopEvent.set(); });
}

// A negative ms waits without limit and 0 only looks at the present state. False means the time
// ran out or the pool did not hold the request at the time of the call, so a request that was
// already reaped also gives false.
bool KavHttpManager::waitDone(KavHttp::HttpReqAsync *req, int32_t ms)
{
  // The request may be deleted the moment it is done, so its own event is
  // never waited on outside the pool's lock: poll it instead. Once the
  // pool has let go of it, it had finished.
  bool done = false;
  if (!pool.withThread(req, [&](KavBetterThread &t) { done = t.isDone(); }))
    return false;
  const uint32_t begin = kav_monotonic_ms();
  while (!done)
  {
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (ms >= 0 && kav_monotonic_ms() - begin >= uint32_t(ms))
      return false;
    // A limit shorter than the poll step shortens the sleep, so ms = 3 sleeps 3. With ms = 25 the
    // sleeps are 10, 10 and 10, so the wait can overrun its limit by part of a step.
    kav_sleep_ms(ms >= 0 ? std::min<uint32_t>(kPollMs, uint32_t(ms)) : kPollMs);
    if (!pool.withThread(req, [&](KavBetterThread &t) { done = t.isDone(); }))
      done = true;
  }
  return true;
}

void KavHttpManager::stopAll() { pool.stopAll(); }

// Once the pool holds a request, its thread may be reading these fields without a lock, so changes
// are refused with false. The setters below therefore belong between a create call and start.
template <typename Setter> bool KavHttpManager::changeIdle(KavHttp::HttpReqAsync *req, Setter &&set)
{
  if (!req || pool.contains(req))
    return false;
  set(*req);
  return true;
}

// The transfer passes the bytes to libcurl as PEM, so other certificate formats do not work here;
// the same goes for setClientKey.
bool KavHttpManager::setClientCert(KavHttp::HttpReqAsync *req, const std::vector<uint8_t> &cert)
{
  return changeIdle(req, [&](KavHttp::HttpReq &r) { r.clientCert = cert; });
}

bool KavHttpManager::setKeyPassword(KavHttp::HttpReqAsync *req, const std::string &password)
{
  return changeIdle(req, [&](KavHttp::HttpReq &r) { r.keyPassword = password; });
}

bool KavHttpManager::setClientKey(KavHttp::HttpReqAsync *req, const std::vector<uint8_t> &key)
{
  return changeIdle(req, [&](KavHttp::HttpReq &r) { r.clientKey = key; });
}

// The returned pointer serves as a handle for stop and waitDone. Reading through it is not sound,
// as the pool may already have deleted a finished request.
KavHttp::HttpReqAsync *KavHttpManager::started(KavHttp::HttpReqAsync *req)
{
  pool.add(req);
  return req;
}

using KavHttp::GET;
using KavHttp::HttpReqAsync;
using KavHttp::POST;
using Bytes = std::vector<uint8_t>;

// Nothing is sent until start. The manager's time-outs are handed over now, at creation.
HttpReqAsync *KavHttpManager::createPost(const std::string &url, IHttpCallback *cb)
{
  return new HttpReqAsync(url, POST, connectTimeout, totalTimeout, cb);
}
HttpReqAsync *KavHttpManager::createPost(const std::string &url, const KavHttpParams &params, IHttpCallback *cb)
{
  return new HttpReqAsync(url, params, POST, connectTimeout, totalTimeout, cb);
}
HttpReqAsync *KavHttpManager::createPost(const std::string &url, const KavHttpFiles &files, IHttpCallback *cb)
{
  return new HttpReqAsync(url, files, connectTimeout, totalTimeout, cb);
}
// Without headers of its own the body goes out as application/octet-stream; the overload with
// headers can name another type.
HttpReqAsync *KavHttpManager::createPost(const std::string &url, const Bytes &body, IHttpCallback *cb)
{
  return new HttpReqAsync(url, body, connectTimeout, totalTimeout, cb);
}
HttpReqAsync *KavHttpManager::createPost(const std::string &url, const KavHttpParams &params,
                                         const KavHttpParams &headers, IHttpCallback *cb)
{
  return new HttpReqAsync(url, params, headers, POST, connectTimeout, totalTimeout, cb);
}
// A Content-Type among these headers is replaced by the multipart one when the body is built.
HttpReqAsync *KavHttpManager::createPost(const std::string &url, const KavHttpFiles &files,
                                         const KavHttpParams &headers, IHttpCallback *cb)
{
  return new HttpReqAsync(url, files, headers, connectTimeout, totalTimeout, cb);
}
HttpReqAsync *KavHttpManager::createPost(const std::string &url, const Bytes &body, const KavHttpParams &headers,
                                         IHttpCallback *cb)
{
  return new HttpReqAsync(url, body, headers, connectTimeout, totalTimeout, cb);
}
HttpReqAsync *KavHttpManager::createGet(const std::string &url, IHttpCallback *cb)
{
  return new HttpReqAsync(url, GET, connectTimeout, totalTimeout, cb);
}
// The fields are form-encoded and added to the URL's query when the transfer runs, so url here is
// the address without them.
HttpReqAsync *KavHttpManager::createGet(const std::string &url, const KavHttpParams &params, IHttpCallback *cb)
{
  return new HttpReqAsync(url, params, GET, connectTimeout, totalTimeout, cb);
}
HttpReqAsync *KavHttpManager::createGet(const std::string &url, const KavHttpParams &params,
                                        const KavHttpParams &headers, IHttpCallback *cb)
{
  return new HttpReqAsync(url, params, headers, GET, connectTimeout, totalTimeout, cb);
}

HttpReqAsync *KavHttpManager::post(const std::string &url, IHttpCallback *cb)
{
  return started(createPost(url, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpParams &params, IHttpCallback *cb)
{
  return started(createPost(url, params, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpFiles &files, IHttpCallback *cb)
{
  return started(createPost(url, files, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const Bytes &body, IHttpCallback *cb)
{
  return started(createPost(url, body, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpParams &params,
                                   const KavHttpParams &headers, IHttpCallback *cb)
{
  return started(createPost(url, params, headers, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
                                   IHttpCallback *cb)
{
  return started(createPost(url, files, headers, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const Bytes &body, const KavHttpParams &headers,
                                   IHttpCallback *cb)
{
  return started(createPost(url, body, headers, cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpParams &params, int32_t connect,
                                   int32_t total, IHttpCallback *cb)
{
  return started(new HttpReqAsync(url, params, POST, connectOr(connect), totalOr(total), cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpFiles &files, int32_t connect,
                                   int32_t total, IHttpCallback *cb)
{
  return started(new HttpReqAsync(url, files, connectOr(connect), totalOr(total), cb));
}
HttpReqAsync *KavHttpManager::post(const std::string &url, const KavHttpParams &params,
                                   const KavHttpParams &headers, int32_t connect, int32_t total, IHttpCallback *cb)
{
  return started(new HttpReqAsync(url, params, headers, POST, connectOr(connect), totalOr(total), cb));
}
HttpReqAsync *KavHttpManager::getAsync(const std::string &url, IHttpCallback *cb)
{
  return started(createGet(url, cb));
}
HttpReqAsync *KavHttpManager::get(const std::string &url, const KavHttpParams &params, IHttpCallback *cb)
{
  return started(createGet(url, params, cb));
}
HttpReqAsync *KavHttpManager::get(const std::string &url, const KavHttpParams &params,
                                  const KavHttpParams &headers, IHttpCallback *cb)
{
  return started(createGet(url, params, headers, cb));
}
// The total is passed on as given, not through totalOr, so 0 reaches libcurl as no total limit.
// The connect time-out is still the manager's.
HttpReqAsync *KavHttpManager::getWithTimeout(const std::string &url, int32_t total, IHttpCallback *cb)
{
  return started(new HttpReqAsync(url, GET, connectTimeout, total, cb));
}
HttpReqAsync *KavHttpManager::get(const std::string &url, const KavHttpParams &params, int32_t connect,
                                  int32_t total, IHttpCallback *cb)
{
  return started(new HttpReqAsync(url, params, GET, connectOr(connect), totalOr(total), cb));
}
HttpReqAsync *KavHttpManager::get(const std::string &url, const KavHttpParams &params, int32_t connect,
                                  int32_t total, int32_t lowSpeedTime, IHttpCallback *cb)
{
  // Zero becomes 10 seconds here; left at zero, the transfer would take the manager's lowSpeedTime
  // instead.
  return started(new HttpReqAsync(url, params, GET, connectOr(connect), totalOr(total),
                                  lowSpeedTime ? lowSpeedTime : 10, cb));
}
HttpReqAsync *KavHttpManager::get(const std::string &url, const KavHttpParams &params,
                                  const KavHttpParams &headers, int32_t connect, int32_t total, IHttpCallback *cb)
{
  return started(new HttpReqAsync(url, params, headers, GET, connectOr(connect), totalOr(total), cb));
}
