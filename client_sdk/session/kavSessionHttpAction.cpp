// The request-making action bases: send routines, answers and stops.
#include "kavSessionHttpAction.h"
#include "kavSessionStatus.h"

#include <kav/kavSessionString.h>
#include <kav/kavUrl.h>

#include <mutex>
#include <string_view>

namespace
{
using Form = KavSessionRequest::Form;

// Borrows the bytes, so the body must outlive the view. The length comes from the vector: no
// terminator is needed and zero bytes count.
std::string_view body_as_text(const std::vector<uint8_t> &body)
{
  return {reinterpret_cast<const char *>(body.data()), body.size()};
}

// The seven forms on any sender with the manager's or the fallback
// request's overload set.
template <typename Sender>
KavHttp::HttpReqAsync *dispatch(Sender &sender, const KavSessionRequest &req, IHttpCallback *target)
{
  // Each form picks an overload by its argument types, and members of the request that the form
  // doesn't use are ignored.
  switch (req.form)
  {
  case Form::post:
    return sender.post(req.url, req.fields, target);
  case Form::postWithHeaders:
    return sender.post(req.url, req.fields, req.headers, target);
  case Form::postMultipart:
    return sender.post(req.url, req.parts, target);
  case Form::postBody:
    return sender.post(req.url, req.body, target);
  case Form::postTimed:
    return sender.post(req.url, req.fields, req.connectTimeout, req.totalTimeout, target);
  case Form::get:
    return sender.get(req.url, req.fields, target);
  case Form::getTimed:
    return sender.get(req.url, req.fields, req.connectTimeout, req.totalTimeout, target);
  }
  // A value outside the enumeration counts as a request that did not start.
  return nullptr;
}

// The fallback request names its GETs `request`.
struct FallbackSender
{
  // Borrowed for the length of one dispatch; startRequest keeps hold of the request itself.
  KavFallbackRequest &fb;
  template <typename... A> KavHttp::HttpReqAsync *post(A &&...args) { return fb.post(std::forward<A>(args)...); }
  template <typename... A> KavHttp::HttpReqAsync *get(A &&...args) { return fb.request(std::forward<A>(args)...); }
};
} // namespace

bool kav_is_version_text(const std::vector<uint8_t> &body)
{
  if (body.empty() || body.size() > 32)
    return false;
  for (uint8_t byte : body)
    if (byte < 0x20 || byte >= 0x80)
      return false;
  return true;
}

// ---- AsyncHttpAction ------------------------------------------------------------

KavSession::AsyncHttpAction::AsyncHttpAction(const ActionInit &init) : AsyncAction(init) {}

void KavSession::AsyncHttpAction::stop()
{
  // Keeps onComplete from clearing `request` between the test and the use. This only asks for the
  // end; `done` is still set by onComplete.
  std::lock_guard<KavMutex> guard(requestLock);
  if (request)
    KavHttpManager::instance()->stop(request);
}

std::shared_ptr<const KavHttpCaTable> KavSession::AsyncHttpAction::caTable() const { return session->caFiles.get(); }

bool KavSession::AsyncHttpAction::hostGiven(const std::string &url) const
{
  if (!kav_url_host(url).empty())
    return true;
  kav_log_printf("Action %d has no host configured: nothing sent", kind);
  return false;
}

bool KavSession::AsyncHttpAction::send(const KavSessionRequest &req)
{
  if (!hostGiven(req.url))
  {
    // begin() has reset `done` and no request will set it again. Without this, a thread in
    // awaitAnsweredEnd would wait out its limit, and dropAction would wait for that thread.
    done.set();
    return false;
  }
  // Kept outside requestLock because it may call the session. stopAction holds the session mutex
  // when stop() takes requestLock, so calling the session under requestLock could take the two
  // locks in opposite order.
  prepareRequest();
  {
    // Held from the start of the request until its pointer is stored. Otherwise a quick onComplete
    // on the worker thread could clear `request` first, and the store would then leave a pointer
    // to an ended request.
    std::lock_guard<KavMutex> guard(requestLock);
    KavHttp::HttpReqAsync *started = startRequest(req);
    if (started)
    {
      request = started;
      return true;
    }
  }
  done.set();
  return false;
}

KavHttp::HttpReqAsync *KavSession::AsyncHttpAction::startRequest(const KavSessionRequest &req)
{
  return dispatch(*KavHttpManager::instance(), req, this);
}

namespace
{
// The timeouts matter only to the two timed forms; for the others they stay 0 and dispatch does
// not read them.
KavSessionRequest form_request(Form form, const std::string &url, const KavHttpParams &fields, int32_t connect = 0,
                               int32_t total = 0)
{
  KavSessionRequest req;
  req.form = form;
  req.url = url;
  req.fields = fields;
  req.connectTimeout = connect;
  req.totalTimeout = total;
  return req;
}
} // namespace

bool KavSession::AsyncHttpAction::post(const std::string &url, const KavHttpParams &fields)
{
  return send(form_request(Form::post, url, fields));
}

bool KavSession::AsyncHttpAction::postWithHeaders(const std::string &url, const KavHttpParams &fields,
                                                  const KavHttpParams &headers)
{
  KavSessionRequest req = form_request(Form::postWithHeaders, url, fields);
  req.headers = headers;
  return send(req);
}

bool KavSession::AsyncHttpAction::postMultipart(const std::string &url, const KavHttpFiles &parts)
{
  KavSessionRequest req = form_request(Form::postMultipart, url, {});
  req.parts = parts;
  return send(req);
}

bool KavSession::AsyncHttpAction::postBody(const std::string &url, const std::vector<uint8_t> &body)
{
  KavSessionRequest req = form_request(Form::postBody, url, {});
  req.body = body;
  return send(req);
}

bool KavSession::AsyncHttpAction::postTimed(const std::string &url, const KavHttpParams &fields, int32_t connect,
                                            int32_t total)
{
  return send(form_request(Form::postTimed, url, fields, connect, total));
}

bool KavSession::AsyncHttpAction::get(const std::string &url, const KavHttpParams &fields)
{
  return send(form_request(Form::get, url, fields));
}

bool KavSession::AsyncHttpAction::getTimed(const std::string &url, const KavHttpParams &fields, int32_t connect,
                                           int32_t total)
{
  return send(form_request(Form::getTimed, url, fields, connect, total));
}

// Lets a build routine end with `return failNow();`. With a callback, the failure is reported on
// the calling thread before the operation returns, and the false result makes the caller drop the
// action.
bool KavSession::AsyncHttpAction::failNow()
{
  finish(KavSession::statusError, nullptr);
  done.set();
  return false;
}

namespace
{
template <typename Put> void common_fields(const KavSession &s, const std::string &game, Put &&put)
{
  // An explicit game wins over the session's own.
  put("game", game.empty() ? s.game : game);
  // Both 0 and 0xFFFFFFFF count as having no application id, so the field is left out.
  if (s.gappId != 0 && s.gappId != 0xFFFFFFFFu)
    put("gapp_id", std::to_string(s.gappId));
  if (!s.distr.empty())
    put("distr", s.distr);
  if (s.getParseMeta())
    put("meta", "1");
}
} // namespace

void KavSession::AsyncHttpAction::addCommonFields(KavHttpParams &fields, const std::string &game) const
{
  // Assignment replaces a field of the same name that the build routine has already put in.
  common_fields(*session, game, [&](const char *name, const std::string &value) { fields[name] = value; });
}

void KavSession::AsyncHttpAction::addCommonFields(KavHttpFiles &parts, const std::string &game) const
{
  // Each value becomes a part with an empty file name and the text's bytes as its content.
  common_fields(*session, game, [&](const char *name, const std::string &value) {
    parts[name] = KavHttpFile{std::string(), std::vector<uint8_t>(value.begin(), value.end())};
  });
}

uint32_t KavSession::AsyncHttpAction::parseStatus(const std::vector<uint8_t> &body)
{
  // An action may parse more than once, as LoginAction does when it passes its body on to the
  // base. Clearing first keeps old fields from mixing with new ones.
  answer.clear();
  if (!answer.parse(body))
    return KavSession::statusError;
  return kav_status_code(answer.getText("status"), KavSession::statusError);
}

bool KavSession::AsyncHttpAction::onStart(const std::string &) { return true; }

void KavSession::AsyncHttpAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // The default for actions that need only a status. The callback hears it here, while `done`
  // waits for onComplete.
  finish(parseStatus(body), nullptr);
}

void KavSession::AsyncHttpAction::onError(const std::string &, int32_t code)
{
  finish(kav_curl_error_code(code), nullptr);
}

void KavSession::AsyncHttpAction::onProgress(const std::string &, int32_t) {}

void KavSession::AsyncHttpAction::onComplete(const std::string &)
{
  {
    std::lock_guard<KavMutex> guard(requestLock);
    // Under the lock, so a later stop() finds null instead of a request that has ended. Derived
    // classes clear their own pointers in their overrides.
    forgetRequests();
  }
  // Last: from here the action may be collected and destroyed.
  done.set();
}

// ---- FallbackAction ---------------------------------------------------------------

KavSession::FallbackAction::FallbackAction(const ActionInit &init)
    : AsyncHttpAction(init), fallbackHosts(init.fallbackHosts), fallbackAddress(init.fallbackAddress)
{
}

void KavSession::FallbackAction::stop()
{
  std::lock_guard<KavMutex> guard(requestLock);
  // Aborts the fallback request as a whole, since the single HTTP request may be just one of its
  // attempts.
  if (fallbackRequest)
    fallbackRequest->abort();
}

void KavSession::FallbackAction::prepareRequest()
{
  // Copies the settings for this send, so startRequest needs nothing from the session while
  // requestLock is held. With no group given, the list and the address stay empty.
  sendHosts = fallbackHosts ? session->getFallbackHosts(*fallbackHosts) : std::vector<std::string>();
  sendAddress = fallbackAddress ? session->getFallbackIp(*fallbackAddress) : std::string();
}

KavHttp::HttpReqAsync *KavSession::FallbackAction::startRequest(const KavSessionRequest &req)
{
  // Deleted here only if it fails to start. After a start, forgetRequests merely drops the
  // pointer.
  auto *fb = new KavFallbackRequest(sendHosts, sendAddress, true);
  fallbackRequest = fb;
  FallbackSender sender{*fb};
  KavHttp::HttpReqAsync *started = dispatch(sender, req, this);
  if (!started)
  {
    // Nothing was sent and nothing will be heard: it is ours to delete.
    fallbackRequest = nullptr;
    delete fb;
  }
  return started;
}

void KavSession::FallbackAction::forgetRequests()
{
  AsyncHttpAction::forgetRequests();
  fallbackRequest = nullptr;
}

// ---- KavpmasterAction ----------------------------------------------------------------

void KavSession::KavpmasterAction::stop()
{
  std::lock_guard<KavMutex> guard(requestLock);
  if (masterRequest)
    masterRequest->abort();
  else
    AsyncHttpAction::stop();
}

bool KavSession::KavpmasterAction::sendToMaster(const std::string &url, const KavHttpParams &fields)
{
  if (!hostGiven(url))
  {
    done.set();
    return false;
  }
  // Read before requestLock is taken (see prepareRequest).
  const std::vector<std::string> hosts = session->getFallbackHosts(HostGroup::kavpmaster);
  // Read at each send, unlike the fallback forms, whose switch createAction reads once when it
  // makes the action.
  const std::string address = session->getUseFallbackIp(HostGroup::kavpmaster)
                                  ? session->getFallbackIp(HostGroup::kavpmaster)
                                  : std::string();
  {
    std::lock_guard<KavMutex> guard(requestLock);
    if (masterRequest)
      return false;
    auto *fetch = new KavpmasterGetFile(5, hosts, address);
    masterRequest = fetch;
    if (KavHttp::HttpReqAsync *started = fetch->request(url, fields, this))
    {
      request = started;
      return true;
    }
    masterRequest = nullptr;
    delete fetch;
  }
  done.set();
  return false;
}

void KavSession::KavpmasterAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // A body that is a status word is an answer, not a file, so this test precedes taking the bytes
  // as content. The result is cast to its interface before it becomes void*, because callBlocking
  // casts it straight back to the caller's result type.
  const uint32_t word = kav_kavpmaster_status_code(body_as_text(body), kavStatusNoWord);
  if (word != kavStatusNoWord)
    finish(word, nullptr);
  else if (body.empty())
    finish(KavSession::statusError, nullptr);
  else
    finish(KavSession::statusOk, static_cast<IKavrel2Binary *>(new KavBinary(body.data(), body.size())));
}

void KavSession::KavpmasterAction::forgetRequests()
{
  AsyncHttpAction::forgetRequests();
  masterRequest = nullptr;
}

// ---- CommonVersionAction ----------------------------------------------------------------

void KavSession::CommonVersionAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // Tested before the version check: a status word is short printable text too and would pass for
  // a version.
  const uint32_t word = kav_kavpmaster_status_code(body_as_text(body), kavStatusNoWord);
  if (word != kavStatusNoWord)
  {
    finish(word, nullptr);
    return;
  }
  if (!kav_is_version_text(body))
  {
    // Not finished on: the fallback request (alive, it is calling us) moves
    // to its next host, or ends with "refused" when none is left.
    std::lock_guard<KavMutex> guard(requestLock);
    // The pointer is null once the request has been forgotten, hence the test under the lock.
    if (fallbackRequest)
      fallbackRequest->fallbackWanted = true;
    // finish() is not called, so a callback hears nothing of this answer, only the later outcome.
    return;
  }
  finish(KavSession::statusOk, makeResult(std::string(body_as_text(body))));
}

// ---- CommonLoginAction ------------------------------------------------------------------

void KavSession::CommonLoginAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // parseAnswer is virtual and completes before finish() starts, so a callback sees what the login
  // stored in the session. There is no result object to collect.
  finish(parseAnswer(body), nullptr);
}
