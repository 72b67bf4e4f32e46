// Account logins: their forms, their own answer hooks and the
// blocking/asynchronous operations over the call contract (the token
// logins through their rows of the login table).
#include "kavSessionAccountLogin.h"
#include "kavSessionCalls.h"
#include "kavSessionLoginTable.h"

#include <kav/kavSystemId.h>

namespace
{
// LoginAction::mapFailure singles this status out because its answer may carry a "msg" for the
// user.
constexpr uint32_t accountLoginError = 3;
// LoginAction::parseAnswer returns this status itself instead of passing it to the base, so the
// caller receives 18 and can go on with twoStepLogin.
constexpr uint32_t statusTwoStep = 18;

// "nojwt" for an application id of 0, and the system id under "client" or
// "declient": shared by the account login and its two-step form.
void put_account_fields(const KavSession &s, KavHttpParams &form, bool client)
{
  // Complements addCommonFields, which leaves out "gapp_id" for the same id of 0. An id of
  // 0xFFFFFFFF yields neither field.
  if (s.gappId == 0)
    form.emplace("nojwt", std::string(1, '1'));
  // The value is the same system id either way; only the field's name tells the server which case
  // applies.
  form.emplace(client ? "client" : "declient", kav_system_id());
}
} // namespace

// ---- actions -----------------------------------------------------------------------

bool KavSession::LoginAction::build(const std::string &login, const std::string &password, bool client,
                                    const std::string &game)
{
  KavHttpParams form{{"login", login}, {"password", password}, {"v", "2"}};
  put_account_fields(*session, form, client);
  // A new account login starts without a pending two-step request.
  session->setTwoStepState(std::string(), std::string(), 0, 0, 0);
  addCommonFields(form, game);
  return post(session->getUrl(kind), form);
}

// Reached from CommonLoginAction::onData, which passes the returned code to finish(). The two-step
// state is therefore in the session before any callback runs or `done` is set.
uint32_t KavSession::LoginAction::parseAnswer(const std::vector<uint8_t> &body)
{
  // Also fills `answer`, which the two-step branch reads below.
  const uint32_t code = parseStatus(body);
  if (code != statusTwoStep)
    return CommonLoginAction::parseAnswer(body);
  session->setTwoStepState(answer.getText("requestId"), answer.getText("userId"), answer.getBool("hasQzPass"),
                           answer.getBool("hasTwoStepEmail"), answer.getBool("hasKLVR"));
  return statusTwoStep;
}

uint32_t KavSession::LoginAction::mapFailure(uint32_t code)
{
  // Without a "msg" in the answer nothing is stored here. The code itself goes on to the base
  // unchanged.
  if (code == accountLoginError && answer.has("msg"))
    session->setLoginMessage(answer.getText("msg"));
  return CommonLoginAction::mapFailure(code);
}

void KavSession::LoginAction::onLoggedIn(KavApiAnswer &answer)
{
  // -1 stands for a missing field, which keeps it apart from an answered 0. The 64-bit value is
  // narrowed, so only numbers within the int32_t range arrive unchanged.
  session->setFcm(answer.has("fcm") ? static_cast<int32_t>(answer.getInt64("fcm")) : -1);
}

// Unlike LoginAction::build, this leaves the session's pending two-step state in place.
bool KavSession::TwoStepLoginAction::build(const std::string &login, const std::string &password,
                                           const std::string &code, bool client)
{
  KavHttpParams form{{"login", login}, {"password", password}, {"2step", code}};
  put_account_fields(*session, form, client);
  addCommonFields(form);
  // Not getUrl(kind): the action is registered as kind 19, but its form goes to the address of
  // kind 0.
  return post(session->getUrl(kav_login_kind::account), form);
}

// ---- operations ------------------------------------------------------------------------

uint32_t KavSession::login(const char *login, const char *password, int32_t client, const char *game)
{
  // Must come before the std::string copies, which may not be built from null. A refused call
  // makes no action and leaves the registry as it was.
  if (!kav_session_text_given(login) || !kav_session_text_given(password))
    return statusBadArgument;
  // A null game becomes the empty text, for which the common fields use the session's own game.
  const std::string l(login), p(password), g = kav_session_text(game);
  return callBlocking<LoginAction>(kav_login_kind::account,
                                   [&](LoginAction &a) { return a.build(l, p, client != 0, g); });
}

uint32_t KavSession::loginAsync(const char *login, const char *password, int32_t client, KavAsyncHandle *handle,
                                const char *game)
{
  if (!kav_session_text_given(login) || !kav_session_text_given(password))
    return statusBadArgument;
  const std::string l(login), p(password), g = kav_session_text(game);
  // The closure may capture locals by reference because callAsync runs it before returning. A null
  // handle is refused there, before any action is made.
  return callAsync<LoginAction>(kav_login_kind::account, handle,
                                [&](LoginAction &a) { return a.build(l, p, client != 0, g); });
}

uint32_t KavSession::twoStepLogin(const char *login, const char *password, const char *code, int32_t client)
{
  if (!kav_session_text_given(login) || !kav_session_text_given(password) || !kav_session_text_given(code))
    return statusBadArgument;
  const std::string l(login), p(password), c(code);
  // Kind 19 has its own registry entry, separate from that of the account login of kind 0.
  return callBlocking<TwoStepLoginAction>(kav_login_kind::twoStep,
                                          [&](TwoStepLoginAction &a) { return a.build(l, p, c, client != 0); });
}

uint32_t KavSession::twoStepLoginAsync(const char *login, const char *password, const char *code, int32_t client,
                                       KavAsyncHandle *handle)
{
  if (!kav_session_text_given(login) || !kav_session_text_given(password) || !kav_session_text_given(code))
    return statusBadArgument;
  const std::string l(login), p(password), c(code);
  return callAsync<TwoStepLoginAction>(kav_login_kind::twoStep, handle,
                                       [&](TwoStepLoginAction &a) { return a.build(l, p, c, client != 0); });
}

namespace
{
// The six operations below differ only in kind and in the async flag; the blocking ones pass a
// null handle. The text becomes the single value handed to the login table, and a null text is not
// tested here.
uint32_t token_login(KavSession &s, int32_t kind, const char *text, bool async, KavAsyncHandle *handle)
{
  return kav_table_login(s, kind, {KavLoginValue(text)}, async, handle);
}
} // namespace

uint32_t KavSession::tokenLogin(const char *token)
{
  return token_login(*this, kav_login_kind::token, token, false, nullptr);
}

uint32_t KavSession::tokenLoginAsync(const char *token, KavAsyncHandle *handle)
{
  return token_login(*this, kav_login_kind::token, token, true, handle);
}

uint32_t KavSession::stokenLogin(const char *stoken)
{
  // The factory row of this kind rules the fallback address out, as does that of ssoStoken; token
  // logins may use it.
  return token_login(*this, kav_login_kind::stoken, stoken, false, nullptr);
}

uint32_t KavSession::stokenLoginAsync(const char *stoken, KavAsyncHandle *handle)
{
  return token_login(*this, kav_login_kind::stoken, stoken, true, handle);
}

uint32_t KavSession::ssoStokenLogin(const char *stoken)
{
  return token_login(*this, kav_login_kind::ssoStoken, stoken, false, nullptr);
}

uint32_t KavSession::ssoStokenLoginAsync(const char *stoken, KavAsyncHandle *handle)
{
  return token_login(*this, kav_login_kind::ssoStoken, stoken, true, handle);
}
