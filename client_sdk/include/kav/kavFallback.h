#pragma once
// One logical request over a list of fallback hosts (`KavFallbackRequest`),
// and on it the manifest-master file fetch (`KavpmasterGetFile`).
//
// The target callback sees one conversation: onStart and onProgress of
// every attempt, the answers it refused, one outcome and exactly one
// onComplete at the very end. Every attempt is an asynchronous request of
// the HTTP manager whose callback is the fallback object itself.
//
// A fallback entry that is a numeric address (IPv4 or IPv6) does not
// replace the URL's host: the URL keeps its name (for the certificate
// check, SNI and Host) and the attempt is pinned to the address. A
// host-name entry replaces the URL's host, which stays replaced.
//
// abort() is final: the running attempt ends with 42, no attempt starts
// after it, and the target hears onError 42 (unless its outcome was
// already handed over) and then onComplete.
#include <kav/kavHttp.h>
#include <kav/kavHttpManager.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

class KavFallbackRequest : public IHttpCallback
{
public:
  // `autoDelete`: the object deletes itself after the target's onComplete
  // (then the caller must not touch it once that can have happened).
  KavFallbackRequest(const std::string &host, bool autoDelete);
  // The non-empty hosts in order, then `extraHost` when not empty.
  KavFallbackRequest(const std::vector<std::string> &hosts, const std::string &extraHost, bool autoDelete);
  virtual ~KavFallbackRequest();
  KavFallbackRequest(const KavFallbackRequest &) = delete;
  KavFallbackRequest &operator=(const KavFallbackRequest &) = delete;

  // Each stores the target and the content and sends the first attempt.
  // Null, with nothing sent and nothing heard by the target, for a null
  // target or when the manager is stopping; the object is then the
  // caller's to delete.
  KavHttp::HttpReqAsync *request(const std::string &url, const KavHttpParams &params, IHttpCallback *target);
  KavHttp::HttpReqAsync *request(const std::string &url, const KavHttpParams &params, int32_t connect,
                                 int32_t total, IHttpCallback *target);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, IHttpCallback *target);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpFiles &files, IHttpCallback *target);
  KavHttp::HttpReqAsync *post(const std::string &url, const std::vector<uint8_t> &body, IHttpCallback *target);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                              IHttpCallback *target);
  KavHttp::HttpReqAsync *post(const std::string &url, const KavHttpParams &params, int32_t connect,
                              int32_t total, IHttpCallback *target);

  // Any thread, until the target's onComplete. The manager's stop result
  // for the running attempt.
  bool abort();

  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;
  void onProgress(const std::string &url, int32_t percent) override;
  // The target's CA files go with every attempt.
  std::shared_ptr<const KavHttpCaTable> caTable() const override;

  // The next host's attempt, or null when none is left or none may start.
  virtual KavHttp::HttpReqAsync *tryNextFallback();
  // Starts an attempt of the stored request at the current URL.
  virtual KavHttp::HttpReqAsync *send();
  // The outcome has been handed to the target.
  virtual void finish();

  // Set by the target inside its onData to refuse that answer.
  std::atomic<bool> fallbackWanted{false};

protected:
  // Counts and starts `req` as the current attempt; null (and `req` gone)
  // once aborted or while the manager is stopping, which also counts as
  // an abort.
  KavHttp::HttpReqAsync *startAttempt(KavHttp::HttpReqAsync *req);
  // After an abort every outcome the target still hears is 42.
  int32_t finalCode(int32_t code) const { return aborted ? KAV_HTTP_ERR_ABORTED : code; }
  bool wasAborted() const { return aborted; }

  IHttpCallback *target = nullptr; // not owned
  KavHttp::HttpReqAsync *current = nullptr;
  KavHttpParams params;
  KavHttpFiles files;
  std::vector<uint8_t> body;
  KavHttpParams headers; // sent with form POSTs only
  int32_t connectTimeout = 0;
  int32_t totalTimeout = 0;
  bool autoDelete;
  // Attempts started and not yet completed.
  std::atomic<int32_t> refCount{0};
  std::vector<std::string> fallbacks;
  size_t nextFallback = 0;
  bool isPost = false;
  std::string url;
  // The address the attempts are pinned to after a numeric fallback entry.
  std::string pinnedAddress;

private:
  KavHttp::HttpReqAsync *begin(const std::string &url, bool post, IHttpCallback *target);

  std::atomic<bool> aborted{false};
  // Orders abort() against the start of an attempt and against the end of
  // the object.
  std::mutex lock;
};

// The manifest master's download stage: seconds, 0 for no total limit. Set
// by the session's options.
extern std::atomic<int32_t> kavpmasterFileTimeout;

// Asks the master (a GET with the caller's fields, over the master hosts)
// for a file's MD5 and download URL, downloads and checks it, and asks
// again with ignore[N] fields naming the failed URLs, `maxRetries` times
// at most. The target gets onHeaders (file URL, file headers) and onData
// with the file, or one onError: 78 no such item, 101 no usable master
// answer, 102 too many failed downloads (with an empty URL), 23/42 stops,
// or a master's transfer code. Always autoDelete.
class KavpmasterGetFile : public KavFallbackRequest
{
public:
  explicit KavpmasterGetFile(int32_t maxRetries);
  KavpmasterGetFile(int32_t maxRetries, const std::string &host);
  KavpmasterGetFile(int32_t maxRetries, const std::vector<std::string> &hosts, const std::string &extraHost);

  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onProgress(const std::string &url, int32_t percent) override;
  bool onHeaders(const std::string &url, KavHttpParams &headers) override;
  KavHttp::HttpReqAsync *tryNextFallback() override;
  KavHttp::HttpReqAsync *send() override;
  void finish() override;

  virtual void onMasterAnswer(const std::string &url, const std::vector<uint8_t> &body);
  // Starts the download stage from the stored file URL.
  KavHttp::HttpReqAsync *fetchFile();

protected:
  int32_t fileTimeout = 0;
  int32_t maxRetries;
  int32_t retries = 0;
  std::atomic<bool> fileStage{false};
  std::atomic<bool> finished{false};
  KavHttpParams fileHeaders;
  std::string fileUrl;
  std::string expectedHash;
  std::list<std::string> triedUrls;

private:
  KavHttp::HttpReqAsync *startDownload();
};
