#pragma once
// A GET to the manifest master that repeats itself on other targets when it
// fails or its answer is not acceptable: first on each fallback host in
// turn (replacing the URL's host), then at the fallback address, and only
// then tells its subclass that it failed for good (onFinalError, once).
//
// The fallback address is tried at most `addressAttempts` times (a
// setting, below), the n-th repeat after n times `addressPauseMs`; a set
// cancel event ends the pause and the request silently. An unreachable
// address would otherwise keep a request thread busy until shutdown.
//
// The fallback address does not replace the URL's host: a numeric address
// is reached through the HTTP layer's pinned address with the URL given at
// construction, so TLS still checks the certificate against that host name.
// With no fallback hosts and no address, the URL is tried once more with an
// empty host.
//
// The caller makes the object with new, calls send() and never touches it
// again: it deletes itself after the last onComplete. A failover starts the
// next request from inside a callback of the previous one, so the old
// request's onComplete can run while the new one is already under way;
// the object counts its requests and is deleted by whichever onComplete
// ends the last one.
#include <kav/kavHttp.h>
#include <kav/kavSync.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Read when a request object is made.
struct KavpmasterFailbackSettings
{
  int32_t addressAttempts = 3;
  int32_t addressPauseMs = 500;
};
KavpmasterFailbackSettings &kavpmaster_failback_settings();

class KavpmasterFailbackCb : public IHttpCallback
{
public:
  // `cancel` is the caller's and may be null; once set, requests not yet
  // started are skipped and the subclass hears nothing more.
  KavpmasterFailbackCb(const std::string &url, const KavHttpParams &params, const std::vector<std::string> &hosts,
    const std::string &address, KavEvent *cancel);
  KavpmasterFailbackCb(const KavpmasterFailbackCb &) = delete;
  KavpmasterFailbackCb &operator=(const KavpmasterFailbackCb &) = delete;

  // Starts the first request. When the HTTP manager refuses it (it is
  // stopping) the subclass hears onFinalError(url, 42) and the object is
  // deleted before send returns (false).
  bool send();
  // Whether a target is left for another attempt.
  bool canFailback() const;

  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;
  void onProgress(const std::string &, int32_t) override {}

  // Failed for good: a stop (42), the last target's failure, or a refusal
  // of the last target's answer (KAV_HTTP_ERR_REFUSED).
  virtual void onFinalError(const std::string &url, int32_t code) = 0;
  // Judges an answer; false treats it like a failure of that target.
  virtual bool acceptResult(const std::vector<uint8_t> &body) = 0;
  virtual void onResult(const std::vector<uint8_t> &body) = 0;

protected:
  // Only the object itself deletes itself.
  virtual ~KavpmasterFailbackCb();

private:
  // Logs, picks the next target and starts the request there.
  void doFailbackCall(const std::string &failed_url);
  // Counts and starts a GET of the stored URL; false when the manager
  // refused it (the count is taken back).
  bool startRequest();

  std::string url;
  const std::string firstUrl;
  const KavHttpParams params;
  const std::vector<std::string> hosts;
  const std::string address;
  size_t nextHost = 0;
  // Attempts made at the fallback address, and their bound.
  int32_t addressTries = 0;
  const KavpmasterFailbackSettings limits;
  std::string pinnedAddress;
  KavEvent *cancel;
  // Requests started and not yet completed.
  std::atomic<int32_t> inFlight{0};
};
