#pragma once
// The request-making bases of the session's actions:
//
// - AsyncHttpAction: an action that is also the IHttpCallback of its
//   request. Builders fill a form and call one of the seven send routines
//   (post, postWithHeaders, postMultipart, postBody, postTimed, get,
//   getTimed); the answer comes back on the request's worker thread as
//   onData (parseStatus, then finish) or onError (the transfer-error map,
//   then finish), followed by onComplete, which forgets the request and
//   sets `done`.
// - FallbackAction: the same requests through a KavFallbackRequest over
//   the host list and fallback address its factory row names.
// - KavpmasterAction: the manifest-master file fetch (KavpmasterGetFile)
//   over the manifest-master group; its answer is a status word or a file.
// - CommonVersionAction: a version text from the manifest master.
// - CommonLoginAction: the base of every login.
//
// Locking: `request`, `fallbackRequest` and `masterRequest` are read and
// written only under `requestLock`. A send routine holds it while its
// request starts, so the request's own onComplete (which clears the
// pointers under the same lock) cannot run before the pointer is stored;
// stop() reads the pointers only under it, so it never touches a request
// that has freed itself. Lock order: the session mutex may be held when
// `requestLock` is taken (stopAll and stopActionAndWait stop actions under
// it), never the other way round; what a request reads of the session is
// read before (prepareRequest).
#include "kavSessionAction.h"

#include <kav/kavFallback.h>
#include <kav/kavHttp.h>
#include <kav/kavHttpManager.h>
#include <kav/kavSessionApi.h>

#include <cstdint>
#include <string>
#include <vector>

// One request as a builder hands it to the send routines: the form it is
// sent in and its content.
struct KavSessionRequest
{
  enum class Form : uint8_t
  {
    post,            // url-encoded form
    postWithHeaders, // form plus extra request headers
    postMultipart,   // multipart parts
    postBody,        // raw body
    postTimed,       // form with connect and total time-outs
    get,             // form as the query
    getTimed,        // query with time-outs
  };

  Form form = Form::post;
  std::string url;
  KavHttpParams fields;
  KavHttpParams headers;
  KavHttpFiles parts;
  std::vector<uint8_t> body;
  int32_t connectTimeout = 0; // seconds, 0: the HTTP layer's default
  int32_t totalTimeout = 0;   // seconds, 0: the HTTP layer's default
};

class KavSession::AsyncHttpAction : public KavSession::AsyncAction, public IHttpCallback
{
public:
  explicit AsyncHttpAction(const ActionInit &init);
  ~AsyncHttpAction() override = default;

  // Asks the HTTP manager to stop the running request, if any.
  void stop() override;

  // ---- send routines: true once the request is under way; when none could
  // start, `done` is set again and false returned (the caller then drops
  // the action).
  bool post(const std::string &url, const KavHttpParams &fields);
  bool postWithHeaders(const std::string &url, const KavHttpParams &fields, const KavHttpParams &headers);
  bool postMultipart(const std::string &url, const KavHttpFiles &parts);
  bool postBody(const std::string &url, const std::vector<uint8_t> &body);
  bool postTimed(const std::string &url, const KavHttpParams &fields, int32_t connect, int32_t total);
  bool get(const std::string &url, const KavHttpParams &fields);
  bool getTimed(const std::string &url, const KavHttpParams &fields, int32_t connect, int32_t total);
  bool send(const KavSessionRequest &req);
  // Whether the URL names a host; logs, for an action whose host the
  // build and the options left empty, that nothing is sent.
  bool hostGiven(const std::string &url) const;

  // Ends the action at once with 0xFFFF (the callback runs on this thread),
  // sets `done` and answers false, for builders without usable input.
  bool failNow();

  // "game" (the given game, else the session's), "gapp_id" unless 0 or
  // 0xFFFFFFFF, "distr" when set, "meta" = "1" while the session asks for
  // it; written over same-named fields.
  void addCommonFields(KavHttpParams &fields, const std::string &game = std::string()) const;
  void addCommonFields(KavHttpFiles &parts, const std::string &game = std::string()) const;

  // Parses the body into `answer` and maps its "status" word: 0xFFFF for a
  // body that is not JSON or a missing or unknown word.
  uint32_t parseStatus(const std::vector<uint8_t> &body);

  // ---- IHttpCallback: the worker thread of the request.
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onProgress(const std::string &url, int32_t percent) override;
  void onComplete(const std::string &url) override;
  // The session's CA files (list option 14).
  std::shared_ptr<const KavHttpCaTable> caTable() const override;

protected:
  // Reads what the request needs of the session, before `requestLock` is
  // taken: the session mutex is never taken under it (stopAll holds the
  // session mutex while it stops actions).
  virtual void prepareRequest() {}
  // Starts the request in its form; null when nothing was started. Runs
  // under `requestLock`.
  virtual KavHttp::HttpReqAsync *startRequest(const KavSessionRequest &req);
  // Forgets the requests of this action; under `requestLock`.
  virtual void forgetRequests() { request = nullptr; }

  KavHttp::HttpReqAsync *request = nullptr;
  KavMutex requestLock;
};

class KavSession::FallbackAction : public KavSession::AsyncHttpAction
{
public:
  explicit FallbackAction(const ActionInit &init);

  // Aborts the running fallback request, if any.
  void stop() override;
  // Extra request headers of the action (null: none).
  virtual const KavHttpParams *extraHeaders() { return nullptr; }

  // The groups the factory row gave (see ActionInit).
  const std::optional<HostGroup> fallbackHosts;
  const std::optional<HostGroup> fallbackAddress;

protected:
  // Copies the group's current host list and fallback address (an option
  // may replace them while the request runs).
  void prepareRequest() override;
  // A new KavFallbackRequest over the copies.
  KavHttp::HttpReqAsync *startRequest(const KavSessionRequest &req) override;
  void forgetRequests() override;

  std::vector<std::string> sendHosts;
  std::string sendAddress;

  // Frees itself after its last onComplete, which clears this pointer.
  KavFallbackRequest *fallbackRequest = nullptr;
};

class KavSession::KavpmasterAction : public KavSession::AsyncHttpAction
{
public:
  explicit KavpmasterAction(const ActionInit &init) : AsyncHttpAction(init) {}

  // Aborts the fetch, else stops a plain request.
  void stop() override;
  // A status word finishes with its code; an empty body with 0xFFFF; any
  // other body is the file, handed out as a KavBinary with status 0.
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  // Fetches through a KavpmasterGetFile (5 retries) over the
  // manifest-master hosts and, while its switch is on, its fallback
  // address. False, sending nothing, when a fetch was already made; false
  // with `done` set when it could not start.
  bool sendToMaster(const std::string &url, const KavHttpParams &fields);

protected:
  void forgetRequests() override;

  KavpmasterGetFile *masterRequest = nullptr;
};

class KavSession::CommonVersionAction : public KavSession::FallbackAction
{
public:
  explicit CommonVersionAction(const ActionInit &init) : FallbackAction(init) {}

  // A manifest-master word finishes with its code. Otherwise the body must
  // be a version text (1 to 32 bytes of 0x20..0x7F): it finishes with 0
  // and makeResult's value; anything else is refused, so the fallback
  // request tries its next host.
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  // The result of a valid version text.
  virtual void *makeResult(const std::string &version) = 0;
};

class KavSession::CommonLoginAction : public KavSession::FallbackAction
{
public:
  CommonLoginAction(const ActionInit &init, bool restricted) : FallbackAction(init), checkRestricted(restricted) {}

  // Finishes with parseAnswer's status and no result.
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  // The status of a login answer; on "OK" stores the account and runs
  // onLoggedIn (kavSessionLoginAnswer.cpp).
  virtual uint32_t parseAnswer(const std::vector<uint8_t> &body);
  // A hook that may replace a failure status: "FROZEN" by brute force is 12.
  virtual uint32_t mapFailure(uint32_t code);
  // Runs after a successful login, with the parsed answer.
  virtual void onLoggedIn(KavApiAnswer &) {}

  // Whether the answer's tags are searched for the restricted tag.
  const bool checkRestricted;
};

// True when the text is a version the manifest master may send: 1 to 32
// bytes, each 0x20..0x7F.
bool kav_is_version_text(const std::vector<uint8_t> &body);
