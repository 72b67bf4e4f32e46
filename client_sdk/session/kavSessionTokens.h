#pragma once
// Actions on the logged-in user's credentials: token and JWT renewal, the
// two-step code of a pending account login, and the short-lived tokens
// other services accept (single-sign-on short token, stoken, OpenID
// token). Operations in kavSessionTokens.cpp.
#include "kavSessionHttpAction.h"

#include <string>

namespace kav_token_kind
{
constexpr int32_t renewToken = 7;
constexpr int32_t renewTokenUrl = 13; // posts to the token login's URL
constexpr int32_t stoken = 17;
constexpr int32_t twoStepCode = 29;
constexpr int32_t shortToken = 36;
constexpr int32_t shortTokenUrl = 33;
constexpr int32_t renewJwt = 42;
constexpr int32_t openIdJwt = 53;
} // namespace kav_token_kind

// The body of a JWT renewal: {"jwt":"<jwt>"}, the JWT written as one JSON
// string, so no text in it can add members.
std::string kav_jwt_renewal_body(const std::string &jwt);

class KavSession::RenewTokenAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

class KavSession::RenewJwtAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &jwt);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

// Answers with the "Message" of any JSON answer; the status word is not read.
class KavSession::GetTwoStepCodeAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build();
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

// The three token getters: one text of an "OK" answer as the result, 0xFFFF
// when it is empty.
class KavSession::SsoGetShortTokenAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

class KavSession::GetStokenAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &token, const std::string &jwt);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

// The OpenID answer carries no status word: "id_token" decides.
class KavSession::GetOpenIdJwtAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &jwt);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};
