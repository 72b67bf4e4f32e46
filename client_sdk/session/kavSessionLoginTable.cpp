// The login table, the request any row makes, and the one action class
// that sends and answers it.
#include "kavSessionLoginTable.h"

#include <kav/kavEncoding.h>

namespace
{
using S = KavLoginSend;
using A = KavLoginArg;
using N = KavLoginNeed;
namespace login_kind = kav_table_login_kind;

// On this code a row with forgetTokenOnLoginError makes mapFailure drop the session's token.
constexpr uint32_t loginTableError = 3;

// A required text, sent as it is.
constexpr KavLoginArgSpec text(const char *name) { return {name, A::field, N::text}; }

// The order of a row's arguments is the order in which callers pass their values, so moving one
// changes what callers must send. Fixed arguments take no value: ssoStoken lists two arguments but
// expects one value. In a row with a sign key the first argument is also the one that gets signed,
// so it must stay first.
const KavLoginRow loginRows[] = {
    {login_kind::token, S::formNoCommon, {text("token")}, KavLoginKey::none, KavLoginKeeps::nothing, false, true},
    {login_kind::stoken, S::formNoCommon, {text("stoken")}},
    {login_kind::ssoStoken, S::formNoCommon, {text("stoken"), {"format", A::fixed, N::any, 0, "auth"}}},
    {login_kind::psn,
     S::timed,
     {text("code"), {"game", A::game, N::text}, {"issuer"}, {"lang"}, {"title", A::ifGiven}},
     KavLoginKey::none,
     KavLoginKeeps::psnPlus},
    // The ticket is bytes; the stored token part is always there, empty
    // unless the caller asked for it.
    {login_kind::steam,
     S::multipart,
     {{"token"}, text("code"), {"app_id"}, text("lang"), text("nick"), {"known", A::flag}}},
    {login_kind::dmm,
     S::form,
     {{"", A::ignored}, text("dmm_id"), text("dmm_token"), text("app_id"), {"game", A::game, N::text}}},
    {login_kind::xbox,
     S::headers,
     {{"Authorization", A::header, N::text}, {"Signature", A::header}},
     KavLoginKey::none,
     KavLoginKeeps::gamePass},
    {login_kind::nswitch,
     S::headers,
     {{"Authorization", A::bearer, N::nonNull},
      {"nick", A::field, N::nonNull},
      {"game", A::game, N::text},
      {"lang", A::fixed, N::any, 0, "en-US"}},
     KavLoginKey::none,
     KavLoginKeeps::eshop},
    {login_kind::epic, S::form, {text("epic_token"), {"game", A::game, N::text}}},
    {login_kind::apple, S::form, {text("id_token")}},
    {login_kind::googlePlay, S::form, {text("code"), {"firebase_id", A::ifGiven}}},
    {login_kind::facebook, S::form, {text("fb_token"), {"limited", A::flag}}},
    {login_kind::firebase,
     S::form,
     {text("firebase_id"), {"known", A::flag}},
     KavLoginKey::firebase,
     KavLoginKeeps::nothing,
     false,
     false,
     true},
    // The caller's guest id never leaves: its digest is the id.
    {login_kind::guest,
     S::form,
     {{"guest_id", A::sha1, N::text, 10}, {"nick", A::ifGiven}, {"known", A::flag}},
     KavLoginKey::guest,
     KavLoginKeeps::nothing,
     false,
     false,
     true},
    {login_kind::samsung, S::form, {text("samsung_token")}},
    {login_kind::external, S::headers, {{"Authorization", A::bearer, N::text}}},
    {login_kind::huawei, S::form, {text("hw_token")}},
    {login_kind::nvidia, S::form, {text("nvidia_token")}},
    {login_kind::vk, S::form, {text("vk_token"), text("vk_client_id")}},
    {login_kind::wegame,
     S::form,
     {text("ticket"), {"wegame_id"}, {"nick", A::ifGiven}},
     KavLoginKey::none,
     KavLoginKeeps::wegameId,
     true},
};

std::string sha1_hex(const std::string &text) { return kav_sha1_hex(text.data(), text.size()); }
} // namespace

// Returns null for a kind without a row, which TableLoginAction::build turns into a failure. The
// pointer refers to the static table, so it stays valid and is not to be freed.
const KavLoginRow *kav_login_row(int32_t kind)
{
  for (const KavLoginRow &row : loginRows)
    if (row.kind == kind)
      return &row;
  return nullptr;
}

namespace
{
// Calls `use(spec, value)` for every argument spec in order; `value` is
// null for fixed specs. False when the values run short.
template <typename Use> bool walk(const KavLoginRow &row, const std::vector<KavLoginValue> &values, Use &&use)
{
  size_t next = 0;
  for (const KavLoginArgSpec &spec : row.args)
  {
    // A null name marks the end of the used slots. The empty name in the dmm row is not null, so
    // that argument is still visited and takes up a value.
    if (!spec.name)
      break;
    if (spec.how == A::fixed)
    {
      use(spec, nullptr);
      continue;
    }
    if (next >= values.size())
      return false;
    use(spec, &values[next++]);
  }
  // Surplus values are refused as well: vk takes two, so one or three both give false.
  return next == values.size();
}
} // namespace

// Checks the count through walk's result and each value through the callback. A request is to be
// built only from values that pass here, since kav_login_request does not look at walk's result.
bool kav_login_values_valid(const KavLoginRow &row, const std::vector<KavLoginValue> &values)
{
  bool valid = true;
  const bool complete = walk(row, values, [&](const KavLoginArgSpec &spec, const KavLoginValue *value) {
    if (!value)
      return;
    // N::nonNull stops here and accepts a given but empty text, while N::text must also pass the
    // next test.
    if (spec.need != N::any && !value->given)
      valid = false;
    if (spec.need == N::text && value->text.empty())
      valid = false;
    // Applies whatever the need is. The guest id has a minimum of 10, so one of 9 bytes is
    // refused; the length is that of the caller's text, not of the digest sent.
    if (value->text.size() < spec.minLength)
      valid = false;
  });
  return complete && valid;
}

// Turns the row and its values into fields or headers, then signs and picks the form. `game` is an
// output: it is cleared first and filled by an A::game argument, which does not become a field
// here but is handed back for addCommonFields.
KavSessionRequest kav_login_request(const KavLoginRow &row, const std::vector<KavLoginValue> &values,
                                    const std::string &signKey, std::string &game)
{
  KavSessionRequest req;
  game.clear();
  std::string signedValue;
  bool first = true;
  walk(row, values, [&](const KavLoginArgSpec &spec, const KavLoginValue *value) {
    // Both outcomes of the conditional produce a temporary string, and binding it to the const
    // reference keeps it alive until the callback ends.
    const std::string &given = value ? value->text : std::string();
    std::string sent;
    switch (spec.how)
    {
    case A::field:
      req.fields[spec.name] = sent = given;
      break;
    // An empty value leaves the field out altogether, where A::field would send it empty.
    case A::ifGiven:
      if (!given.empty())
        req.fields[spec.name] = sent = given;
      break;
    // Any non-empty text counts as set, even "0"; the text itself is not sent.
    case A::flag:
      if (!given.empty())
        req.fields[spec.name] = sent = "1";
      break;
    case A::header:
      req.headers[spec.name] = given;
      break;
    case A::bearer:
      req.headers[spec.name] = "Bearer " + given;
      break;
    case A::sha1:
      req.fields[spec.name] = sent = sha1_hex(given);
      break;
    case A::fixed:
      req.fields[spec.name] = sent = spec.fixedValue;
      break;
    case A::game:
      game = given;
      break;
    case A::ignored:
      break;
    }
    // The signature covers the first argument in the form in which it is sent, so for a guest that
    // is the digest and not the caller's id. Headers, `game` and ignored arguments leave `sent`
    // empty.
    if (first)
      signedValue = sent;
    first = false;
  });
  // The key comes before the value in the hashed text. For a guest the sign is therefore SHA-1 of
  // the key followed by the 40 hex digits of the id's own SHA-1.
  if (row.signKey != KavLoginKey::none)
    req.fields["sign"] = sha1_hex(signKey + signedValue);

  switch (row.send)
  {
  case S::form:
  case S::formNoCommon:
    req.form = KavSessionRequest::Form::post;
    break;
  case S::headers:
    req.form = KavSessionRequest::Form::postWithHeaders;
    break;
  case S::timed:
    req.form = KavSessionRequest::Form::postTimed;
    break;
  case S::multipart:
    req.form = KavSessionRequest::Form::postMultipart;
    // Building the part from begin to end of the string keeps zero bytes, which the binary steam
    // ticket may contain. The fields are emptied afterwards so that nothing is carried twice,
    // which is why this step has to follow the signing.
    for (const auto &[name, value] : req.fields)
      req.parts[name] = KavHttpFile{std::string(), std::vector<uint8_t>(value.begin(), value.end())};
    req.fields.clear();
    break;
  }
  return req;
}

// ---- the action ----------------------------------------------------------------------

KavSession::TableLoginAction::TableLoginAction(const ActionInit &init)
    : CommonLoginAction(init, false), row(kav_login_row(init.kind))
{
}

// An unknown kind or a bad set of values ends in failNow before any request is made. Otherwise the
// request is completed with what only the session knows, its address and timeouts, and then sent.
bool KavSession::TableLoginAction::build(const std::vector<KavLoginValue> &values, const std::string &signKey)
{
  if (!row || !kav_login_values_valid(*row, values))
    return failNow();
  std::string game;
  KavSessionRequest req = kav_login_request(*row, values, signKey, game);
  req.url = session->getUrl(kind);
  // The common fields must travel where the row's own fields do: in the parts for multipart, since
  // the fields were emptied, and in the fields otherwise. Rows marked formNoCommon get none.
  if (row->send == S::multipart)
    addCommonFields(req.parts, game);
  else if (row->send != S::formNoCommon)
    addCommonFields(req.fields, game);
  if (row->send == S::timed)
  {
    const TimeoutPair timeouts = session->getTimeoutsA();
    req.connectTimeout = timeouts.connect;
    req.totalTimeout = timeouts.total;
  }
  headers = req.headers;
  return send(req);
}

// Reached for every status but "OK". The side effects on the session come first and test the code
// as the server gave it; the shared mapping, which may turn 11 into 12, runs last and decides the
// result.
uint32_t KavSession::TableLoginAction::mapFailure(uint32_t code)
{
  // An answer without "msg" leaves the previously stored message in place.
  if (row && row->messageOnFailure && answer.has("msg"))
    session->setLoginMessage(answer.getText("msg"));
  if (row && row->forgetTokenOnLoginError && code == loginTableError)
    session->clearToken();
  return CommonLoginAction::mapFailure(code);
}

// Called by parseAnswer once the account is stored, to keep the one extra that the row names. A
// missing row keeps nothing.
void KavSession::TableLoginAction::onLoggedIn(KavApiAnswer &answer)
{
  switch (row ? row->keeps : KavLoginKeeps::nothing)
  {
  case KavLoginKeeps::nothing:
    break;
  case KavLoginKeeps::psnPlus:
    session->setPsnPlus(answer.getBool("psn_plus"));
    break;
  case KavLoginKeeps::gamePass:
    session->setGamePass(answer.getBool("game_pass"));
    break;
  case KavLoginKeeps::eshop:
    session->setEshopError(static_cast<int32_t>(answer.getInt64("eshop_error")), answer.getText("eshop_msg"));
    break;
  case KavLoginKeeps::wegameId:
    // The id comes from this action's own member and not from the answer, so it has to be set
    // before the answer is handled.
    session->setWegameId(wegameId);
    break;
  }
}
