#pragma once
// Logins through other channels: the web login's game-session id and its
// sign-in (no in-browser sign-in on this platform), KongZhong (the account
// login's URL with the channel code), and Tencent (not available here).
#include "kavSessionHttpAction.h"

#include <string>

namespace kav_channel_kind
{
constexpr int32_t tencent = 21;
constexpr int32_t webSessionId = 38;
constexpr int32_t webLogin = 39;
constexpr int32_t webRoot = 40; // the login service's root address
constexpr int32_t kongZhong = 41;
} // namespace kav_channel_kind

// The KongZhong login URL: `loginUrl` with "channelcode=<code>" as a query,
// unless the code is empty or the part after the host already has one.
std::string kav_kongzhong_login_url(const std::string &loginUrl, const std::string &channelCode);

// Answers "OK" with its "gsid" as the result (none when it is empty).
class KavSession::WebLoginSessionIdAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build();
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

// Ends at once with 2 and the log line: there is no in-browser sign-in.
class KavSession::WebLoginAction : public KavSession::CommonLoginAction
{
public:
  explicit WebLoginAction(const ActionInit &init) : CommonLoginAction(init, false) {}
  bool build(const std::string &gsid);
};

class KavSession::KongZhongLoginAction : public KavSession::CommonLoginAction
{
public:
  explicit KongZhongLoginAction(const ActionInit &init) : CommonLoginAction(init, false) {}
  bool build(const std::string &kzToken);
  // Keeps "msg" of every failure.
  uint32_t mapFailure(uint32_t code) override;
  void onLoggedIn(KavApiAnswer &answer) override;
};

// Never sends: ends with 0xFFFF.
class KavSession::TencentLoginAction : public KavSession::CommonLoginAction
{
public:
  explicit TencentLoginAction(const ActionInit &init) : CommonLoginAction(init, false) {}
  bool build() { return failNow(); }
};
