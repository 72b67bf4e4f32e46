#pragma once
// The logins with the maker's own account: name and password (and its
// two-step form), each a CommonLoginAction with a build routine. The
// token, stoken and single-sign-on stoken logins are rows of the login
// table (kavSessionLoginTable.h); all operations are in
// kavSessionAccountLogin.cpp.
#include "kavSessionHttpAction.h"

#include <string>

// Kinds of these logins (the registry index and the URL they post to).
namespace kav_login_kind
{
constexpr int32_t account = 0;
constexpr int32_t token = 13;
constexpr int32_t stoken = 18;
constexpr int32_t twoStep = 19;
constexpr int32_t ssoStoken = 30;
} // namespace kav_login_kind

// Name and password. Refuses restricted accounts; "2STEP" stores the
// pending two-step request; keeps "msg" of a LOGINERROR and "fcm".
class KavSession::LoginAction : public KavSession::CommonLoginAction
{
public:
  explicit LoginAction(const ActionInit &init) : CommonLoginAction(init, true) {}
  bool build(const std::string &login, const std::string &password, bool client, const std::string &game);
  uint32_t parseAnswer(const std::vector<uint8_t> &body) override;
  uint32_t mapFailure(uint32_t code) override;
  void onLoggedIn(KavApiAnswer &answer) override;
};

// Name, password and the two-step code, to the account login's URL.
class KavSession::TwoStepLoginAction : public KavSession::CommonLoginAction
{
public:
  explicit TwoStepLoginAction(const ActionInit &init) : CommonLoginAction(init, true) {}
  bool build(const std::string &login, const std::string &password, const std::string &code, bool client);
};
