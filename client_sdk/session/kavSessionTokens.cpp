// Token and JWT renewal, the two-step code and the short-token getters:
// their requests, their answers and the session operations.
#include "kavSessionTokens.h"
#include "kavSessionCalls.h"
#include "kavSessionStringCalls.h"

#include <kav/kavJson.h>
#include <kav/kavSessionString.h>

namespace
{
// The general status table's code for "LOGINERROR". RenewTokenAction::onData drops the stored
// token on this code alone; after other failures, such as a time-out, the token stays and can be
// tried again.
constexpr uint32_t tokensLoginError = 3;
constexpr int32_t twoStepTimeout = 60; // seconds, connect and total

// Makes a new object for each call, which ends only through release(). The cast to IKavrel2String
// matches the pointer type that the blocking forms receive the result into.
IKavrel2String *token_string_result(const std::string &text)
{
  return static_cast<IKavrel2String *>(new KavSessionString(text));
}
} // namespace

std::string kav_jwt_renewal_body(const std::string &jwt)
{
  std::string body = "{\"jwt\":";
  // Appends to `body` with the surrounding quotes, which is why none are written here: the JWT abc
  // gives {"jwt":"abc"}.
  KavJsoner::writeJsonString(body, KavParserVal::Bytes(jwt.begin(), jwt.end()));
  body += '}';
  return body;
}

// ---- actions -----------------------------------------------------------------------

bool KavSession::RenewTokenAction::build(const std::string &token)
{
  // The action's own kind, 7, has no row in the default URL table, so the address is asked for
  // under kind 13.
  return post(session->getUrl(kav_token_kind::renewTokenUrl), {{"token", token}});
}

void KavSession::RenewTokenAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  if (code == statusOk)
  {
    // The new credentials are stored before finish reports the end, so a caller that reacts to the
    // result already finds them in the session.
    session->setToken(answer.getText("token"), answer.getInt64("token_exp"));
    session->setTags(answer.getText("tags"));
  }
  else if (code == tokensLoginError)
    session->clearToken();
  // There is no result object: what the renewal yields is kept in the session, and the caller gets
  // only the code. Code 3, for example, first clears the token and is then passed on unchanged.
  finish(code, nullptr);
}

bool KavSession::RenewJwtAction::build(const std::string &jwt)
{
  const std::string text = kav_jwt_renewal_body(jwt);
  // Sent as a ready-made JSON body, unlike the token renewal, which posts form fields.
  return postBody(session->getUrl(kind), std::vector<uint8_t>(text.begin(), text.end()));
}

void KavSession::RenewJwtAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  // Only a success touches the stored JWT. A refused renewal, "LOGINERROR" included, leaves it in
  // place, unlike the token in RenewTokenAction.
  if (code == statusOk)
    session->setJwt(answer.getText("jwt"));
  finish(code, nullptr);
}

bool KavSession::GetTwoStepCodeAction::build()
{
  // Both read under the session mutex; without a pending login there is
  // nothing to ask for.
  const std::string requestId = session->getTwoStepRequestId();
  const std::string userId = session->getTwoStepUserId();
  if (requestId.empty() || userId.empty())
  {
    // No request will end this action, so `done` has to be set here or a wait on it would not
    // return. False tells the caller that nothing was sent, as in kav_refuse_without_url.
    done.set();
    return false;
  }
  return getTimed(session->getUrl(kind), {{"requestId", requestId}, {"userId", userId}}, twoStepTimeout,
                  twoStepTimeout);
}

void KavSession::GetTwoStepCodeAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // This answer does not go through parseStatus, so it is emptied and parsed by hand. The test is
  // for the presence of "Message", not its content: an empty message still ends with 0 and an
  // empty text.
  answer.clear();
  if (answer.parse(body) && answer.has("Message"))
    finish(statusOk, token_string_result(answer.getText("Message")));
  else
    finish(statusError, nullptr);
}

namespace
{
// "OK" with a non-empty `key` gives it as the result; "OK" without it 0xFFFF.
void finish_with_text(KavSession::AsyncHttpAction &a, uint32_t code, const char *key)
{
  if (code != KavSession::statusOk)
    return a.finish(code, nullptr);
  // Reads the answer already parsed into the action, so each caller must have run parseStatus or
  // answer.parse on the body first.
  const std::string text = a.answer.getText(key);
  if (text.empty())
    a.finish(KavSession::statusError, nullptr);
  else
    a.finish(KavSession::statusOk, token_string_result(text));
}
} // namespace

bool KavSession::SsoGetShortTokenAction::build(const std::string &token)
{
  // Runs as kind 36, which has no default URL of its own; the address is the one of kind 33.
  return post(session->getUrl(kav_token_kind::shortTokenUrl), {{"token", token}});
}

void KavSession::SsoGetShortTokenAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // parseStatus runs while the arguments are evaluated, so `answer` is filled by the time
  // finish_with_text looks up the key in it.
  finish_with_text(*this, parseStatus(body), "short_token");
}

bool KavSession::GetStokenAction::build(const std::string &token, const std::string &jwt)
{
  KavHttpParams form{{"token", token}};
  // The field is left out, not sent empty, when the session holds no JWT; the form then carries
  // "token" alone.
  if (!jwt.empty())
    form.emplace("jwt", jwt);
  return post(session->getUrl(kind), form);
}

void KavSession::GetStokenAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  finish_with_text(*this, parseStatus(body), "stoken");
}

bool KavSession::GetOpenIdJwtAction::build(const std::string &jwt)
{
  // The form is empty: the JWT travels only in the Authorization header.
  return postWithHeaders(session->getUrl(kind), {}, {{"Authorization", "Bearer " + jwt}});
}

void KavSession::GetOpenIdJwtAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  answer.clear();
  // A successful parse stands in for the missing status word. A body such as {"error":"x"} parses
  // and enters as 0, but without an "id_token" it still ends as 0xFFFF.
  finish_with_text(*this, answer.parse(body) ? statusOk : statusError, "id_token");
}

// ---- operations ------------------------------------------------------------------------

namespace
{
// A handle that may be null: null runs the call as the blocking form.
template <class A, class Build>
uint32_t optional_handle_call(KavSession &s, int32_t kind, KavAsyncHandle *handle, Build &&build)
{
  // The blocking branch passes no place for a result, so this helper suits only actions that
  // finish with a null one, as both renewals do.
  return handle ? s.callAsync<A>(kind, handle, build) : s.callBlocking<A>(kind, build);
}
} // namespace

uint32_t KavSession::renewToken() { return renewTokenAsync(nullptr); }

uint32_t KavSession::renewTokenAsync(KavAsyncHandle *handle)
{
  const std::string token = getLoginState().token;
  // The builder holds `token` by reference, so it must run before this function returns; an action
  // that needs the text later has to keep its own copy. The other builders here that capture by
  // reference depend on the same rule.
  return optional_handle_call<RenewTokenAction>(*this, kav_token_kind::renewToken, handle,
                                                [&](RenewTokenAction &a) { return a.build(token); });
}

uint32_t KavSession::renewJwt() { return renewJwtAsync(nullptr); }

uint32_t KavSession::renewJwtAsync(KavAsyncHandle *handle)
{
  const std::string jwt = getLoginState().jwt;
  // Without a JWT the call ends here: no action is started and `handle` is not written.
  if (jwt.empty())
    return statusNeedsLogin;
  return optional_handle_call<RenewJwtAction>(*this, kav_token_kind::renewJwt, handle,
                                              [&](RenewJwtAction &a) { return a.build(jwt); });
}

namespace
{
// Captures nothing, because the action reads the pending login itself when it is built; the
// blocking and asynchronous forms below can therefore share it.
auto two_step_build = [](KavSession::GetTwoStepCodeAction &a) { return a.build(); };
}

uint32_t KavSession::getTwoStepCodeAsync(KavAsyncHandle *handle)
{
  if (handle)
    return callAsync<GetTwoStepCodeAction>(kav_token_kind::twoStepCode, handle, two_step_build);
  // With a null handle the call waits and reports only the code. The text is still taken into
  // `result` so that it can be released; without that it would leak. The release accepts null,
  // which covers the failed call.
  IKavrel2String *result = nullptr;
  const uint32_t code = callBlocking<GetTwoStepCodeAction>(kav_token_kind::twoStepCode, two_step_build, &result);
  KavSessionString::release(result);
  return code;
}

uint32_t KavSession::getTwoStepCode(IKavrel2String **out)
{
  return kav_string_call<GetTwoStepCodeAction>(*this, kav_token_kind::twoStepCode, out, two_step_build);
}

uint32_t KavSession::getTwoStepCode(std::string &out)
{
  return kav_string_call<GetTwoStepCodeAction>(*this, kav_token_kind::twoStepCode, out, two_step_build);
}

// Defines the three forms of one getter: out pointer, string and asynchronous. `buildCall` is
// pasted into the lambda as text, so it may use exactly the names `a` (the action) and `st` (the
// login state copied at the start of the call). Renaming either one here breaks the uses below.
#define KAV_TOKEN_GETTER(name, Action, kindValue, buildCall)                                                       \
  uint32_t KavSession::name(IKavrel2String **out)                                                                 \
  {                                                                                                                \
    const LoginState st = getLoginState();                                                                         \
    return kav_string_call<Action>(*this, kindValue, out, [&](Action &a) { return buildCall; });                       \
  }                                                                                                                \
  uint32_t KavSession::name(std::string &out)                                                                      \
  {                                                                                                                \
    const LoginState st = getLoginState();                                                                         \
    return kav_string_call<Action>(*this, kindValue, out, [&](Action &a) { return buildCall; });                       \
  }                                                                                                                \
  uint32_t KavSession::name##Async(KavAsyncHandle *handle)                                                         \
  {                                                                                                                \
    const LoginState st = getLoginState();                                                                         \
    return callAsync<Action>(kindValue, handle, [&](Action &a) { return buildCall; });                            \
  }

// The kind given here is the one the action runs under; its build may take the URL of another
// kind, as the short token does with 36 and 33.
KAV_TOKEN_GETTER(ssoGetShortToken, SsoGetShortTokenAction, kav_token_kind::shortToken, a.build(st.token))
KAV_TOKEN_GETTER(getStoken, GetStokenAction, kav_token_kind::stoken, a.build(st.token, st.jwt))
KAV_TOKEN_GETTER(getOpenIdJwt, GetOpenIdJwtAction, kav_token_kind::openIdJwt, a.build(st.jwt))

#undef KAV_TOKEN_GETTER
