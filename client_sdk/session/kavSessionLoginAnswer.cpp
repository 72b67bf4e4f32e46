// The answer every login shares: the status word, the restricted-account
// check of the account logins, and the account record stored on "OK".
#include "kavSessionHttpAction.h"
#include "kavSessionLoginAnswer.h"

#include <string_view>

namespace
{
// The code below turns an answer's 11 into 12 when its error text tells of a bruteforce, and an
// "OK" into 16 when the account is restricted.
constexpr uint32_t statusFrozen = 11;
constexpr uint32_t statusBruteforce = 12;
constexpr uint32_t statusRestricted = 16;
} // namespace

// Compares exactly: case matters and spaces around a comma are not trimmed, so "a, b" holds the
// tag " b" and not "b".
bool kav_tags_contain(std::string_view tags, std::string_view tag)
{
  while (true)
  {
    const size_t comma = tags.find(',');
    // Without a comma, substr takes all that is left, so the last tag is compared before the loop
    // gives up. For "a,bc" and the tag "bc", the first pass compares "a", drops two characters,
    // and the second matches "bc".
    if (tags.substr(0, comma) == tag)
      return true;
    if (comma == std::string_view::npos)
      return false;
    tags.remove_prefix(comma + 1);
  }
}

KavSession::LoginState kav_login_state_from_answer(const KavApiAnswer &answer, bool withMeta)
{
  KavSession::LoginState state;
  state.login = answer.getText("login");
  state.nick = answer.getText("nick");
  state.userId = answer.getText("user_id");
  state.token = answer.getText("token");
  state.jwt = answer.getText("jwt");
  state.tags = answer.getText("tags");
  state.lang = answer.getText("lang");
  state.country = answer.getText("country");
  // The answer's "token_exp" is the token's lifetime; the store makes the
  // expiry from it and the clock.
  state.tokenLifetime = answer.getInt64("token_exp");
  state.nickOrig = answer.getText("nickorig");
  state.nickSfx = answer.getText("nicksfx");
  if (withMeta)
  {
    // Anything but an object leaves state.meta empty; nested values are flattened to text.
    const KavParserVal &meta = answer.value().find("meta");
    if (meta.isObject())
      for (const KavParserVal::DictEntry &entry : meta.getDict())
        state.meta[entry.first] = entry.second.toString();
  }
  return state;
}

uint32_t KavSession::CommonLoginAction::parseAnswer(const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  if (code != statusOk)
    return mapFailure(code);
  // This must stay ahead of storeLogin: a restricted account is answered with "OK", yet its record
  // must not reach the session.
  if (checkRestricted && kav_tags_contain(answer.getText("tags"), "psnrestricted"))
    return statusRestricted;
  session->storeLogin(kav_login_state_from_answer(answer, session->getParseMeta()));
  // Runs after the record is stored, so an override adds its extras to a session that is already
  // logged in.
  onLoggedIn(answer);
  return statusOk;
}

uint32_t KavSession::CommonLoginAction::mapFailure(uint32_t code)
{
  // Both conditions are needed: code 11 with another error text stays 11, and the same text under
  // another code changes nothing.
  if (code == statusFrozen && answer.getText("error").find("Account bruteforce") != std::string::npos)
    return statusBruteforce;
  return code;
}
