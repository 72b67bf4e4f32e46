#pragma once
// Logged-in addresses: web addresses that sign the current user in on the
// way to a target page (the maker's web site through an stoken, the
// single-sign-on site through a short token, a KongZhong channel page
// through a locally signed query), and the item page, looked up and opened
// signed in. Operations in kavSessionLoggedUrl.cpp.
#include "kavSessionHttpAction.h"

#include <kav/kavSessionSettings.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kav_logged_url_kind
{
constexpr int32_t openItemPage = 12;
constexpr int32_t itemInfoUrl = 8;
constexpr int32_t loggedUrl = 15;
constexpr int32_t stokenUrl = 17;
constexpr int32_t ssoLoggedUrl = 33;
constexpr int32_t ssoLoginUrl = 34;
constexpr int32_t kongZhong = 44;
} // namespace kav_logged_url_kind

// "/kavrel/token_login.php?stoken=<stoken>&ret=<target>", both encoded.
std::string kav_token_login_path(const std::string &stoken, const std::string &target);

// The web site's address (always https) with the token-login path. Its host
// becomes `hostOverride` when given, else the host of a target with a
// scheme, but only when that host is one of the deployment's logged-URL
// hosts (ASCII case ignored): the stoken signs in whoever receives it.
std::string kav_logged_url(const KavSessionSettings &deployment, const std::string &stoken, const std::string &target,
                           const std::string &hostOverride);

// `ssoLoginUrl` + "?short_token=…" [+ "&service=…"] + "&return_url=…".
std::string kav_sso_logged_url(const std::string &ssoLoginUrl, const std::string &shortToken,
                               const std::string &service, const std::string &returnUrl);

struct KavKongZhongUrlInput
{
  std::string target;
  std::string accountText; // used when accountId is 0
  uint64_t accountId = 0;  // the WeGame id, 0 when there is none
  std::string sessionChannelCode;
  int64_t timestamp = 0; // seconds since 1970
  std::string signKey;
};

// The target with "accountId", "channelCode" (unless the target already
// carries a non-empty one), "timestamp" and "sign" (MD5 of the fields and
// the key) added as a query.
std::string kav_kongzhong_logged_url(const KavKongZhongUrlInput &in);

class KavSession::LoggedUrlAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &token, const std::string &target, const std::string &host);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  std::string targetUrl;
  std::string hostOverride;
};

class KavSession::SsoLoggedUrlAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &token, const std::string &target, const std::string &serviceName);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  std::string targetUrl;
  std::string service;
};

// Finished inside build, on the caller's thread.
class KavSession::KongZhongLoggedUrlAction : public KavSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  void stop() override {}
  bool build(const std::string &accountText, uint64_t accountId, const std::string &target);
};

// Two requests in a row: the item's information (its page address), then,
// for a logged-in user, an stoken to open the page signed in. `done` is
// set only once both have completed and the action has finished.
class KavSession::OpenItemPageAction : public KavSession::AsyncHttpAction
{
public:
  enum Phase : int32_t
  {
    lookup = 0,
    signIn = 1,
    finished = 2,
  };

  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &item, const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;

  std::atomic<int32_t> phase{lookup};
  std::string itemGuid;
  std::string userToken;
  std::string stoken;
  std::string pageUrl;
  // What a platform with a browser would open (set when finishing).
  std::string openedUrl;

protected:
  KavHttp::HttpReqAsync *startRequest(const KavSessionRequest &req) override;

private:
  void onItemAnswer(const std::vector<uint8_t> &body);
  void onStokenAnswer(const std::vector<uint8_t> &body);
  // Starts the stoken request from the item answer's callback; unlike
  // send() it leaves `done` alone (the first request is still running).
  bool sendSignIn();
  void open(const std::string &address);
  void end(uint32_t code);

  // Requests started and not yet completed; under requestLock.
  int32_t inFlight = 0;
};
