// The web login, KongZhong and Tencent logins and their operations.
#include "kavSessionWebLogin.h"
#include "kavSessionAccountLogin.h"
#include "kavSessionCalls.h"

#include <kav/kavLog.h>
#include <kav/kavSessionString.h>
#include <kav/kavUrl.h>

std::string kav_kongzhong_login_url(const std::string &loginUrl, const std::string &channelCode)
{
  std::string url = loginUrl;
  // Only the part after the host is searched, so a host name that happens to contain the text does
  // not count. With the code "kz1" the query gains "channelcode=kz1"; a URL that already names a
  // channel keeps its own.
  if (!channelCode.empty() && kav_url_path(url).find("channelcode=") == std::string::npos)
    kav_url_add_query(url, "channelcode=" + kav_url_encode(channelCode));
  return url;
}

// ---- actions -----------------------------------------------------------------------

bool KavSession::WebLoginSessionIdAction::build()
{
  KavHttpParams form;
  // Only a gappId of exactly 0 adds the field; any other value, 0xFFFFFFFF included, leaves it
  // out.
  if (session->gappId == 0)
    form.emplace("nojwt", std::string(1, '1'));
  addCommonFields(form);
  return post(session->getUrl(kind), form);
}

void KavSession::WebLoginSessionIdAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // The status decides first: "gsid" is read from the answer only when it is statusOk, so a
  // failure cannot carry an id along.
  const uint32_t code = parseStatus(body);
  const std::string gsid = code == statusOk ? answer.getText("gsid") : std::string();
  // An empty id gives a null result but keeps the status, which is why the callers test the
  // pointer as well as the code. The cast hands over the interface pointer, the type in which the
  // callers take the result back.
  finish(code, gsid.empty() ? nullptr : static_cast<IKavrel2String *>(new KavSessionString(gsid)));
}

bool KavSession::WebLoginAction::build(const std::string &)
{
  kav_log_printf("In-browser web auth not implemented on this platform");
  // No request is posted, so no answer will arrive to end the action. It is ended here, with the
  // status before done, so that whoever waits on done finds the status in place.
  finish(statusBadArgument, nullptr);
  done.set();
  return false;
}

bool KavSession::KongZhongLoginAction::build(const std::string &kzToken)
{
  KavHttpParams form{{"kz_token", kzToken}};
  addCommonFields(form);
  // The address is that of the account login's kind, not of this action's own kind; only the
  // channel code is added to it.
  return post(kav_kongzhong_login_url(session->getUrl(kav_login_kind::account), session->getChannelCode()), form);
}

uint32_t KavSession::KongZhongLoginAction::mapFailure(uint32_t code)
{
  // Stored before the base class maps the code, whatever the code is. An answer without "msg"
  // leaves the session's message alone here.
  if (answer.has("msg"))
    session->setLoginMessage(answer.getText("msg"));
  return CommonLoginAction::mapFailure(code);
}

void KavSession::KongZhongLoginAction::onLoggedIn(KavApiAnswer &answer)
{
  // An answer without "fcm" writes -1, so a value from an earlier login does not linger.
  session->setFcm(answer.has("fcm") ? static_cast<int32_t>(answer.getInt64("fcm")) : -1);
}

// ---- operations ------------------------------------------------------------------------

namespace
{
// These builders capture nothing, so the blocking and the asynchronous calls can share them
// without any lifetime to watch.
auto session_id_build = [](KavSession::WebLoginSessionIdAction &a) { return a.build(); };
auto tencent_build = [](KavSession::TencentLoginAction &a) { return a.build(); };
} // namespace

uint32_t KavSession::webLoginSessionId(IKavrel2String **out)
{
  if (!out)
    return statusBadArgument;
  IKavrel2String *result = nullptr;
  const uint32_t code = callBlocking<WebLoginSessionIdAction>(kav_channel_kind::webSessionId, session_id_build,
                                                               &result);
  // *out may become null on success, when the answer had no gsid. On failure *out is untouched and
  // a leftover result is released.
  if (code == statusOk)
    *out = result;
  else
    KavSessionString::release(result);
  return code;
}

uint32_t KavSession::webLoginSessionId(std::string &out)
{
  IKavrel2String *result = nullptr;
  const uint32_t code = callBlocking<WebLoginSessionIdAction>(kav_channel_kind::webSessionId, session_id_build,
                                                               &result);
  IKavrel2String *text = result;
  // "OK" without a gsid has no result and leaves the string as it was.
  if (code == statusOk && text)
    out.assign(text->getText(), text->getLength());
  // Reached on success and on failure alike; the text has already been copied out by then.
  KavSessionString::release(text);
  return code;
}

uint32_t KavSession::webLoginSessionIdAsync(KavAsyncHandle *handle)
{
  // Without a handle the call blocks, and its result is released at once because nobody can
  // receive it.
  if (handle)
    return callAsync<WebLoginSessionIdAction>(kav_channel_kind::webSessionId, handle, session_id_build);
  IKavrel2String *result = nullptr;
  const uint32_t code = callBlocking<WebLoginSessionIdAction>(kav_channel_kind::webSessionId, session_id_build,
                                                               &result);
  KavSessionString::release(result);
  return code;
}

namespace
{
// The blocking form, or the asynchronous one (which needs its handle).
template <class A, class Build>
uint32_t run_login(KavSession &s, int32_t kind, bool async, KavAsyncHandle *handle, Build &&build)
{
  // The handle matters only to the asynchronous branch. The blocking one passes no place for a
  // result, since these logins report by status alone.
  return async ? s.callAsync<A>(kind, handle, build) : s.callBlocking<A>(kind, build);
}

uint32_t web_login(KavSession &s, const char *gsid, bool async, KavAsyncHandle *handle)
{
  // Both tests come before the stop below, so that a call with bad arguments does not end a login
  // that is already running.
  if (!kav_session_text_given(gsid) || (async && !handle))
    return KavSession::statusBadArgument;
  const std::string id(gsid);
  // One still running would hold the kind's entry.
  s.stopActionAndWait(kav_channel_kind::webLogin);
  return run_login<KavSession::WebLoginAction>(s, kav_channel_kind::webLogin, async, handle,
                                               [&](KavSession::WebLoginAction &a) { return a.build(id); });
}

// Unlike web_login, this does not first stop a running action of its kind.
uint32_t kongzhong_login(KavSession &s, const char *kzToken, bool async, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(kzToken))
    return KavSession::statusBadArgument;
  const std::string token(kzToken);
  return run_login<KavSession::KongZhongLoginAction>(
      s, kav_channel_kind::kongZhong, async, handle,
      [&](KavSession::KongZhongLoginAction &a) { return a.build(token); });
}
} // namespace

uint32_t KavSession::webLogin(const char *gsid) { return web_login(*this, gsid, false, nullptr); }
uint32_t KavSession::webLoginAsync(const char *gsid, KavAsyncHandle *handle)
{
  return web_login(*this, gsid, true, handle);
}

uint32_t KavSession::kongZhongLogin(const char *kzToken) { return kongzhong_login(*this, kzToken, false, nullptr); }
uint32_t KavSession::kongZhongLoginAsync(const char *kzToken, KavAsyncHandle *handle)
{
  return kongzhong_login(*this, kzToken, true, handle);
}

uint32_t KavSession::tencentLogin() { return tencentLoginAsync(nullptr); }

// A null handle is not an error but selects the blocking form, which is how tencentLogin gets
// here.
uint32_t KavSession::tencentLoginAsync(KavAsyncHandle *handle)
{
  return handle ? callAsync<TencentLoginAction>(kav_channel_kind::tencent, handle, tencent_build)
                : callBlocking<TencentLoginAction>(kav_channel_kind::tencent, tencent_build);
}
