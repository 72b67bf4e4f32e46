// Logged-in addresses and the item page: how the addresses are composed,
// the actions and the session operations.
#include "kavSessionLoggedUrl.h"
#include "kavSessionResults.h"
#include "kavSessionStatus.h"

#include <kav/kavEncoding.h>
#include <kav/kavLog.h>
#include <kav/kavSessionString.h>
#include <kav/kavStrings.h>
#include <kav/kavUrl.h>

#include <mutex>

namespace
{
namespace url_kind = kav_logged_url_kind;

// The one sign-in status that ends the opening of an item page; after any other failed sign-in
// answer the page is opened without a login.
constexpr uint32_t statusPsnRestricted = 16;

// The '=' belongs to the key, so a longer parameter name that merely begins the same way is not
// matched.
constexpr std::string_view channelKey = "channelCode=";

void *url_string_result(const std::string &text) { return static_cast<IKavrel2String *>(new KavSessionString(text)); }

// Both tests must hold. A target without "://" is treated as having no host of its own, and
// kav_logged_url then stays on the web site.
bool url_has_scheme(const std::string &url)
{
  return !kav_url_scheme(url).empty() && url.find("://") != std::string::npos;
}

// The host the address should move to, as the deployment spells it; empty
// when the wanted host is not one of its logged-URL hosts.
std::string allowed_host(const KavSessionSettings &deployment, const std::string &wanted)
{
  // Whole names are compared, ignoring ASCII case, so a subdomain of a listed host does not match,
  // and an empty list matches nothing.
  for (const std::string &host : deployment.loggedUrlHosts)
    if (kav_ascii_iequals(host, wanted))
      return host;
  return std::string();
}

// The channel code a target's query carries: the text after a
// "channelCode=" that starts a parameter, up to the next '&'; empty when
// there is none.
std::string channel_code_of(const std::string &target)
{
  const std::string rest = kav_url_path(target);
  for (size_t at = rest.find(channelKey); at != std::string::npos; at = rest.find(channelKey, at + 1))
  {
    // Skips hits inside another parameter's name. In "/p?xchannelCode=a&channelCode=b" the first
    // hit follows 'x' and is passed over, the second follows '&' and gives "b". The test for 0
    // comes first because it guards the access to at - 1.
    if (at == 0 || (rest[at - 1] != '?' && rest[at - 1] != '&'))
      continue;
    const size_t begin = at + channelKey.size();
    const size_t end = rest.find('&', begin);
    // The first real parameter decides. If its value is empty, the result is empty too, which
    // callers cannot tell from a missing parameter.
    return rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  return std::string();
}
} // namespace

// Returns a path without a host, which callers put on the web site's base or on that of an item
// page. The target is encoded so that its own '?' and '&' stay inside "ret".
std::string kav_token_login_path(const std::string &stoken, const std::string &target)
{
  return "/kavrel/token_login.php?stoken=" + kav_url_encode(stoken) + "&ret=" + kav_url_encode(target);
}

std::string kav_logged_url(const KavSessionSettings &deployment, const std::string &stoken, const std::string &target,
                           const std::string &hostOverride)
{
  std::string base = kav_url_base(deployment.webSiteUrl);
  // The finished address carries the login token in its query; without this, a web site configured
  // with http would send it unencrypted.
  kav_url_set_scheme(base, "https");
  // An explicit host wins over the one in the target, and a target without a scheme names none.
  // With neither, the web site's own host stays.
  std::string wanted = hostOverride;
  if (wanted.empty() && url_has_scheme(target))
    wanted = kav_url_host(target);
  if (!wanted.empty())
  {
    // A host outside the deployment's list does not fail the call: it is logged, and the token
    // goes to the web site instead.
    const std::string host = allowed_host(deployment, wanted);
    if (!host.empty())
      kav_url_replace_host(base, host);
    else
      kav_log_printf("Logged URL: host %s is not a web-site host, the web site is used", wanted.c_str());
  }
  kav_url_append_path(base, kav_token_login_path(stoken, target));
  return base;
}

std::string kav_sso_logged_url(const std::string &ssoLoginUrl, const std::string &shortToken,
                               const std::string &service, const std::string &returnUrl)
{
  // The query is started with a plain '?', so the configured login address must not already
  // contain one.
  std::string url = ssoLoginUrl + "?short_token=" + kav_url_encode(shortToken);
  // "any" is treated like no service at all: in both cases the parameter is left out.
  if (!service.empty() && service != "any")
    url += "&service=" + kav_url_encode(service);
  url += "&return_url=" + kav_url_encode(returnUrl);
  return url;
}

std::string kav_kongzhong_logged_url(const KavKongZhongUrlInput &in)
{
  // The weakest choice of channel code, which depends on whether there is a numeric account id. A
  // code in the target's query replaces it, else the session's own code does.
  std::string code = in.accountId ? "weg" : "963";
  const std::string fromUrl = channel_code_of(in.target);
  if (!fromUrl.empty())
    code = fromUrl;
  else if (!in.sessionChannelCode.empty())
    code = in.sessionChannelCode;
  // An id of 0 means there is none, and the login text identifies the account instead.
  const std::string account = in.accountId ? std::to_string(in.accountId) : in.accountText;
  const std::string time = std::to_string(in.timestamp);

  // Names and values are joined without separators, in this fixed order, with the key last.
  // Account 42, code "weg" and time 100 give "accountId42channelCodewegtimestamp100" followed by
  // the key. A change of order changes the signature.
  const std::string signed_text = "accountId" + account + "channelCode" + code + "timestamp" + time + in.signKey;
  const std::string sign = kav_md5_hex(signed_text.data(), signed_text.size());

  // Encoded, so that a login or channel code cannot add parameters; the
  // signature covers the plain values the site decodes.
  std::string query = "accountId=" + kav_url_encode(account);
  // A code found in the target is already part of the address, so adding it again would duplicate
  // the parameter; it is still covered by the signature.
  if (fromUrl.empty())
    query += "&channelCode=" + kav_url_encode(code);
  query += "&timestamp=" + time + "&sign=" + sign;
  std::string url = in.target;
  kav_url_add_query(url, query);
  return url;
}

// ---- actions -----------------------------------------------------------------------

bool KavSession::LoggedUrlAction::build(const std::string &token, const std::string &target, const std::string &host)
{
  // Both values are stored before post, because the answer may be handled on the worker thread
  // before post returns.
  targetUrl = target;
  hostOverride = host;
  return post(session->getUrl(url_kind::stokenUrl), {{"token", token}});
}

void KavSession::LoggedUrlAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  uint32_t code = parseStatus(body);
  const std::string stoken = code == statusOk ? answer.getText("stoken") : std::string();
  // An "OK" without a token is turned into an error, since the address built from it could not log
  // anyone in.
  if (code == statusOk && stoken.empty())
    code = statusError;
  finish(code, code == statusOk ? url_string_result(kav_logged_url(session->deployment, stoken, targetUrl, hostOverride))
                                : nullptr);
}

bool KavSession::SsoLoggedUrlAction::build(const std::string &token, const std::string &target,
                                           const std::string &serviceName)
{
  targetUrl = target;
  service = serviceName;
  // This request only fetches the short token; the address itself is put together in onData from
  // another configured address, that of the login page.
  return post(session->getUrl(url_kind::ssoLoggedUrl), {{"token", token}});
}

void KavSession::SsoLoggedUrlAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  uint32_t code = parseStatus(body);
  const std::string shortToken = code == statusOk ? answer.getText("short_token") : std::string();
  // As with the other logged-in address, success without a token is reported as an error and gives
  // no text.
  if (code == statusOk && shortToken.empty())
    code = statusError;
  finish(code, code == statusOk
                   ? url_string_result(kav_sso_logged_url(session->getUrl(url_kind::ssoLoginUrl), shortToken, service, targetUrl))
                   : nullptr);
}

// Works without any request: the address is computed on the calling thread, and the action is
// already over when this returns true.
bool KavSession::KongZhongLoggedUrlAction::build(const std::string &accountText, uint64_t accountId,
                                                 const std::string &target)
{
  KavKongZhongUrlInput in;
  in.target = target;
  in.accountText = accountText;
  in.accountId = accountId;
  in.sessionChannelCode = session->getChannelCode();
  in.timestamp = session->nowSeconds();
  in.signKey = session->deployment.channelSignKey;
  finish(statusOk, url_string_result(kav_kongzhong_logged_url(in)));
  // No request means no onComplete, so `done` is set here, or a waiting caller would never wake.
  // It comes after finish because the action may be collected once it is set.
  done.set();
  return true;
}

bool KavSession::OpenItemPageAction::build(const std::string &item, const std::string &token)
{
  // Set before post, as onData and onError choose their step by the phase and may run at once on
  // the worker thread.
  phase = lookup;
  itemGuid = item;
  userToken = token;
  KavHttpParams form{{"guid", item}};
  if (!token.empty())
    form.emplace("token", token);
  return post(session->getUrl(url_kind::itemInfoUrl), form);
}

KavHttp::HttpReqAsync *KavSession::OpenItemPageAction::startRequest(const KavSessionRequest &req)
{
  KavHttp::HttpReqAsync *started = AsyncHttpAction::startRequest(req);
  // Runs under requestLock, which onComplete also takes before it counts down, so a request that
  // ends at once cannot be subtracted before it was added.
  if (started)
    ++inFlight;
  return started;
}

// Called from the first request's onData, so that request has not completed yet and two are
// counted for a while. Returns false when nothing was started, and `request` then keeps its old
// value.
bool KavSession::OpenItemPageAction::sendSignIn()
{
  KavSessionRequest req;
  req.url = session->getUrl(url_kind::stokenUrl);
  req.fields = {{"token", userToken}};
  // Has to come before the lock, because it may take the session mutex, which must not be taken
  // under requestLock.
  prepareRequest();
  std::lock_guard<KavMutex> guard(requestLock);
  KavHttp::HttpReqAsync *started = startRequest(req);
  if (started)
    request = started;
  return started != nullptr;
}

// Once the phase is `finished`, late data is ignored, so the outcome is reported only once.
void KavSession::OpenItemPageAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  if (phase == lookup)
    onItemAnswer(body);
  else if (phase == signIn)
    onStokenAnswer(body);
}

void KavSession::OpenItemPageAction::onItemAnswer(const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  if (code != statusOk)
    return end(code);
  pageUrl = answer.value().find("items").find(itemGuid).find("url").toString();
  if (pageUrl.empty())
    return end(statusError);
  // Without a user token there is nobody to sign in, so the plain page address is the final one
  // and no second request is made.
  if (userToken.empty())
    return open(pageUrl);
  // Before the request starts: its answer may arrive at once.
  phase = signIn;
  if (!sendSignIn())
    end(statusError);
}

void KavSession::OpenItemPageAction::onStokenAnswer(const std::vector<uint8_t> &body)
{
  uint32_t code = parseStatus(body);
  if (code == statusOk)
  {
    stoken = answer.getText("stoken");
    if (stoken.empty())
      code = statusError;
  }
  // Checked ahead of the fallback below, which would otherwise open the page for this status as
  // well.
  if (code == statusPsnRestricted)
    return end(code);
  // The login path is put on the base of the page's own address, and the full page address travels
  // along as the place to return to.
  if (code == statusOk)
    return open(kav_url_join(kav_url_base(pageUrl), kav_token_login_path(stoken, pageUrl)));
  // Any other trouble signing in: the page without a login.
  open(pageUrl);
}

void KavSession::OpenItemPageAction::onError(const std::string &, int32_t code)
{
  // During sign-in the page address is already known, so a transfer error only costs the login.
  // During lookup there is no page to open, and the mapped error ends the action.
  if (phase == signIn)
    open(pageUrl);
  else if (phase == lookup)
    end(kav_curl_error_code(code));
}

void KavSession::OpenItemPageAction::open(const std::string &address)
{
  openedUrl = address;
  kav_log_printf("Open URL in browser not implemented on this platform");
  end(statusOk);
}

void KavSession::OpenItemPageAction::end(uint32_t code)
{
  // Set before finish, so that onComplete, which tests the phase, does not finish the action a
  // second time.
  phase = finished;
  finish(code, nullptr);
}

void KavSession::OpenItemPageAction::onComplete(const std::string &)
{
  {
    std::lock_guard<KavMutex> guard(requestLock);
    // With a sign-in the count goes 1, 2, then 1 at the first completion, which returns here, and
    // 0 at the second, which goes on. With the lookup alone it goes from 1 to 0. The order in
    // which the two complete does not matter.
    if (--inFlight > 0)
      return; // the other request is still running
    forgetRequests();
  }
  // Every request has reported; one that ended without an outcome must
  // not leave the caller waiting. Outside requestLock: the callback may
  // call the session.
  if (phase != finished)
    end(statusError);
  // Last: from here the action may be collected and destroyed.
  done.set();
}

// ---- operations ------------------------------------------------------------------------

uint32_t KavSession::loggedUrl(const char *target, IKavrel2String **out, const char *host)
{
  if (!kav_session_text_given(target))
    return statusBadArgument;
  // The host is optional and not checked here; when it is empty, the target's own host is
  // considered instead.
  const std::string t(target), h = kav_session_text(host), token = getLoginState().token;
  return kav_call_for_object<IKavrel2String, LoggedUrlAction>(
      *this, url_kind::loggedUrl, out, [&](LoggedUrlAction &a) { return a.build(token, t, h); });
}

uint32_t KavSession::loggedUrl(const char *target, std::string &out, const char *host)
{
  if (!kav_session_text_given(target))
    return statusBadArgument;
  const std::string t(target), h = kav_session_text(host), token = getLoginState().token;
  // Runs the same action as the object form; only the way the text is handed to the caller
  // differs.
  return kav_call_for_text<LoggedUrlAction>(*this, url_kind::loggedUrl, out,
                                            [&](LoggedUrlAction &a) { return a.build(token, t, h); });
}

uint32_t KavSession::loggedUrlAsync(const char *target, KavAsyncHandle *handle, const char *host)
{
  if (!kav_session_text_given(target))
    return statusBadArgument;
  const std::string t(target), h = kav_session_text(host), token = getLoginState().token;
  return callAsync<LoggedUrlAction>(url_kind::loggedUrl, handle, [&](LoggedUrlAction &a) { return a.build(token, t, h); });
}

// The unnamed third argument is accepted but has no effect on the address.
uint32_t KavSession::ssoLoggedUrl(const char *returnUrl, IKavrel2String **out, const char *, const char *service)
{
  if (!kav_session_text_given(returnUrl))
    return statusBadArgument;
  const std::string r(returnUrl), sv = kav_session_text(service), token = getLoginState().token;
  return kav_call_for_object<IKavrel2String, SsoLoggedUrlAction>(
      *this, url_kind::ssoLoggedUrl, out, [&](SsoLoggedUrlAction &a) { return a.build(token, r, sv); });
}

uint32_t KavSession::ssoLoggedUrl(const char *returnUrl, std::string &out, const char *, const char *service)
{
  if (!kav_session_text_given(returnUrl))
    return statusBadArgument;
  const std::string r(returnUrl), sv = kav_session_text(service), token = getLoginState().token;
  return kav_call_for_text<SsoLoggedUrlAction>(*this, url_kind::ssoLoggedUrl, out,
                                               [&](SsoLoggedUrlAction &a) { return a.build(token, r, sv); });
}

uint32_t KavSession::ssoLoggedUrlAsync(const char *returnUrl, KavAsyncHandle *handle, const char *,
                                       const char *service)
{
  if (!kav_session_text_given(returnUrl))
    return statusBadArgument;
  const std::string r(returnUrl), sv = kav_session_text(service), token = getLoginState().token;
  return callAsync<SsoLoggedUrlAction>(url_kind::ssoLoggedUrl, handle,
                                       [&](SsoLoggedUrlAction &a) { return a.build(token, r, sv); });
}

namespace
{
// The KongZhong build over the stored login; 2 without a target or while
// the deployment has no signing key (an unsigned address is useless).
struct KongZhongCall
{
  // A reference, so the session must outlive the call object; the target is a copy.
  KavSession &s;
  std::string target;
  bool usable() const { return !target.empty() && !s.deployment.channelSignKey.empty(); }
  bool operator()(KavSession::KongZhongLoggedUrlAction &a) const
  {
    // Login and account id are read when the builder runs, not when the call object is made,
    // unlike the token in the other operations.
    return a.build(s.getLoginState().login, s.getWegameId(), target);
  }
};
} // namespace

uint32_t KavSession::kongZhongLoggedUrl(const char *target, IKavrel2String **out)
{
  const KongZhongCall call{*this, kav_session_text(target)};
  if (!call.usable())
    return statusBadArgument;
  return kav_call_for_object<IKavrel2String, KongZhongLoggedUrlAction>(*this, url_kind::kongZhong, out, call);
}

uint32_t KavSession::kongZhongLoggedUrl(const char *target, std::string &out)
{
  const KongZhongCall call{*this, kav_session_text(target)};
  if (!call.usable())
    return statusBadArgument;
  return kav_call_for_text<KongZhongLoggedUrlAction>(*this, url_kind::kongZhong, out, call);
}

uint32_t KavSession::kongZhongLoggedUrlAsync(const char *target, KavAsyncHandle *handle)
{
  const KongZhongCall call{*this, kav_session_text(target)};
  if (!call.usable())
    return statusBadArgument;
  return callAsync<KongZhongLoggedUrlAction>(url_kind::kongZhong, handle, call);
}

uint32_t KavSession::openItemPage(const char *item)
{
  if (!kav_session_text_given(item))
    return statusBadArgument;
  // An empty token is allowed: the page is then opened without the sign-in step.
  const std::string guid(item), token = getLoginState().token;
  return callBlocking<OpenItemPageAction>(url_kind::openItemPage,
                                          [&](OpenItemPageAction &a) { return a.build(guid, token); });
}

uint32_t KavSession::openItemPageAsync(const char *item, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(item))
    return statusBadArgument;
  const std::string guid(item), token = getLoginState().token;
  return callAsync<OpenItemPageAction>(url_kind::openItemPage, handle,
                                       [&](OpenItemPageAction &a) { return a.build(guid, token); });
}
