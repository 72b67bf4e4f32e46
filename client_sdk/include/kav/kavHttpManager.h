#pragma once
// The process-wide owner of the SDK's HTTP machinery: libcurl's global
// set-up, the settings every transfer reads, and the pool in which each
// asynchronous request runs on a thread of its own (named by its URL).
//
// Asynchronous requests belong to the pool once started and are deleted
// after they finish (at a later start or in stopAll), so a returned pointer
// is only ever passed back to stop/waitDone/start, which check that the
// pool still holds it. The callbacks run on the request's thread.
#include <kav/kavHttp.h>
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KavHttp
{
// A request that is also its own thread, named by its URL as the log shows
// it (the thread's name reaches log lines); stopping the thread aborts the
// transfer (code 42).
class HttpReqAsync : public HttpReq, public KavBetterThread
{
public:
  template <typename... Args>
  explicit HttpReqAsync(const std::string &url, Args &&...args)
      : HttpReq(url, std::forward<Args>(args)...), KavBetterThread(kav_http_shown_url(url).c_str())
  {
  }
  // Stops and waits here, while the request part the thread reads is whole.
  ~HttpReqAsync() override;

  bool isAborted() const override;
  void run() override;
};
} // namespace KavHttp

class KavHttpManager
{
public:
  // Built on first use; no lock, so the first call comes from the main
  // thread before any request runs.
  static KavHttpManager *instance();
  // Destroys the instance now (its requests are stopped); the next
  // instance() builds a fresh one.
  static void release();

  void setUserAgentSuffix(const std::string &suffix) { userAgentSuffix = suffix; }

  // False for null and for a request the pool already holds (logged); also
  // false while stopAll runs, when the pool takes the request but deletes it
  // unrun (no callback is ever called for it).
  bool start(KavHttp::HttpReqAsync *req);
  // Only for a request the pool still holds; false otherwise.
  bool stop(KavHttp::HttpReqAsync *req);
  bool waitDone(KavHttp::HttpReqAsync *req, int32_t ms);
  // Every request is asked to stop, waited for (bounded) and deleted. A
  // request created by a callback meanwhile is deleted without running.
  void stopAll();

  // Only before the request is started; a started one is left unchanged.
  bool setClientCert(KavHttp::HttpReqAsync *req, const std::vector<uint8_t> &cert);
  bool setKeyPassword(KavHttp::HttpReqAsync *req, const std::string &password);
  bool setClientKey(KavHttp::HttpReqAsync *req, const std::vector<uint8_t> &key);

  // Create and start. Given time-outs of 0 take the defaults below.
  KavHttp::HttpReqAsync *post(const std::string &url, IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpFiles &files, IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const std::vector<uint8_t> &body, IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                              IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
                              IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const std::vector<uint8_t> &body,
                              const KavHttpParams &headers, IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, int32_t connect,
                              int32_t total, IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpFiles &files, int32_t connect, int32_t total,
                              IHttpCallback *cb);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                              int32_t connect, int32_t total, IHttpCallback *cb);
  KavHttp::HttpReqAsync *getAsync(const std::string &url, IHttpCallback *cb);
  KavHttp::HttpReqAsync *get(const std::string &url, const KavHttpParams &params, IHttpCallback *cb);
  KavHttp::HttpReqAsync *get(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                             IHttpCallback *cb);
  // The default connect time-out; a total of 0 means none.
  KavHttp::HttpReqAsync *getWithTimeout(const std::string &url, int32_t total, IHttpCallback *cb);
  KavHttp::HttpReqAsync *get(const std::string &url, const KavHttpParams &params, int32_t connect,
                             int32_t total, IHttpCallback *cb);
  // A low-speed time of 0 means 10 seconds.
  KavHttp::HttpReqAsync *get(const std::string &url, const KavHttpParams &params, int32_t connect,
                             int32_t total, int32_t lowSpeedTime, IHttpCallback *cb);
  KavHttp::HttpReqAsync *get(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                             int32_t connect, int32_t total, IHttpCallback *cb);

  // Create without starting, with the default time-outs; the caller owns
  // the request until start() takes it.
  KavHttp::HttpReqAsync *createPost(const std::string &url, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createPost(const std::string &url, const KavHttpParams &params, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createPost(const std::string &url, const KavHttpFiles &files, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createPost(const std::string &url, const std::vector<uint8_t> &body, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createPost(const std::string &url, const KavHttpParams &params,
                                    const KavHttpParams &headers, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createPost(const std::string &url, const KavHttpFiles &files,
                                    const KavHttpParams &headers, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createPost(const std::string &url, const std::vector<uint8_t> &body,
                                    const KavHttpParams &headers, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createGet(const std::string &url, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createGet(const std::string &url, const KavHttpParams &params, IHttpCallback *cb);
  KavHttp::HttpReqAsync *createGet(const std::string &url, const KavHttpParams &params,
                                   const KavHttpParams &headers, IHttpCallback *cb);

  // Blocking forms: the request runs on the calling thread; true when a
  // status-200 answer arrived, whose body then replaces `out`. After a
  // failure `out` is unchanged; `error` gets the code (0 when none).
  bool postSync(const std::string &url, std::vector<uint8_t> &out);
  bool postSync(const std::string &url, std::string &out);
  bool postSync(const std::string &url, const KavHttpParams &params, std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const KavHttpParams &params, std::vector<uint8_t> &out, int32_t &error);
  bool postSync(const std::string &url, const KavHttpParams &params, std::string &out);
  bool postSync(const std::string &url, const KavHttpFiles &files, std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const KavHttpFiles &files, std::vector<uint8_t> &out, int32_t &error);
  bool postSync(const std::string &url, const KavHttpFiles &files, std::string &out);
  bool postSync(const std::string &url, const std::vector<uint8_t> &body, std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const std::vector<uint8_t> &body, std::string &out);
  bool postSync(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                std::string &out);
  bool postSync(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
                std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
                std::string &out);
  bool postSync(const std::string &url, const std::vector<uint8_t> &body, const KavHttpParams &headers,
                std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const std::vector<uint8_t> &body, const KavHttpParams &headers,
                std::string &out);
  bool postSync(const std::string &url, const KavHttpParams &params, int32_t connect, int32_t total,
                std::vector<uint8_t> &out);
  bool postSync(const std::string &url, const KavHttpParams &params, int32_t connect, int32_t total,
                std::vector<uint8_t> &out, int32_t &error);
  // A low-speed time of 0 means 10 seconds.
  bool postSync(const std::string &url, const KavHttpFiles &files, int32_t connect, int32_t total,
                int32_t lowSpeedTime, std::vector<uint8_t> &out);
  bool getSync(const std::string &url, std::vector<uint8_t> &out);
  bool getSync(const std::string &url, std::vector<uint8_t> &out, int32_t &error);
  bool getSync(const std::string &url, std::string &out);
  bool getSync(const std::string &url, const KavHttpParams &params, std::vector<uint8_t> &out);
  bool getSync(const std::string &url, const KavHttpParams &params, std::vector<uint8_t> &out, int32_t &error);
  bool getSync(const std::string &url, const KavHttpParams &params, std::string &out);
  bool getSync(const std::string &url, const KavHttpParams &params, int32_t connect, int32_t total,
               std::vector<uint8_t> &out, int32_t &error);

  // Settings written by their owners (the session's options, the launcher's
  // CA set-up) and read by every transfer; the numbers are set before
  // requests run, the tables may change while they run.
  bool curlReady = false;
  int32_t connectTimeout = 15; // seconds; also for a request that gives 0
  int32_t totalTimeout = 0;    // seconds; 0: no limit
  // A transfer below lowSpeedLimit bytes per second for its low-speed time
  // (lowSpeedTime for a request that gives 0) ends with
  // CURLE_OPERATION_TIMEDOUT, with or without a total limit.
  int32_t lowSpeedLimit = 64;
  int32_t lowSpeedTime = 10;
  bool debug = false;          // libcurl's informational trace into the log
  // An answer (body and headers) is kept in memory up to this many bytes;
  // a larger one fails its request with KAV_HTTP_ERR_TOO_LARGE.
  uint64_t maxAnswerBytes = DEFAULT_MAX_ANSWER_BYTES;
  static constexpr uint64_t DEFAULT_MAX_ANSWER_BYTES = 64ull << 20;
  // The process-wide CA files (the launcher's set-up); a request whose
  // callback has a table of its own (a session's) looks there first.
  // Published whole: transfers read it while it may be replaced.
  KavPublished<KavHttpCaTable> caFiles;
  // Kept for the session's host list; the HTTP layer itself never reads it.
  KavPublished<std::set<std::string>> hostSet;
  std::string userAgentSuffix;

private:
  KavHttpManager();
  ~KavHttpManager();
  friend struct std::default_delete<KavHttpManager>;

  // Given 0 -> the default.
  int32_t connectOr(int32_t given) const { return given ? given : connectTimeout; }
  int32_t totalOr(int32_t given) const { return given ? given : totalTimeout; }
  KavHttp::HttpReqAsync *started(KavHttp::HttpReqAsync *req);
  template <typename Setter> bool changeIdle(KavHttp::HttpReqAsync *req, Setter &&set);

  KavThreadPool pool{0};
};

// The receivers of the blocking forms: the body of an accepted answer
// replaces the caller's output; `done` is cleared by onStart and set by
// onComplete.
class KavHttpSimpleCb final : public IHttpCallback
{
public:
  explicit KavHttpSimpleCb(std::vector<uint8_t> *output) : out(output) {}
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;
  void onProgress(const std::string &, int32_t) override {}

  bool ok = false;
  std::vector<uint8_t> *out;
  int32_t errorCode = 0;
  KavEvent done;
};

class KavHttpSimpleCbString final : public IHttpCallback
{
public:
  explicit KavHttpSimpleCbString(std::string *output) : out(output) {}
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;
  void onProgress(const std::string &, int32_t) override {}

  bool ok = false;
  std::string *out;
  KavEvent done;
};
