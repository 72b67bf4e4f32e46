#pragma once
// Test helpers of the session: a deployment with hosts of its own for the
// test's duration, a settable clock, and sessions that end through stopAll.
#include "../kavSession.h"

#include <kav/kavHttpManager.h>
#include <kav/kavSessionSettings.h>

#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

// The web API paths the tests' servers answer.
constexpr const char *loginPath = "/login.php";
constexpr const char *twoStepPath = "/api/auth/requestTwoStep";

// How many of the log's lines are exactly `text`.
inline size_t lines_with(const ErrorLogCapture &log, const std::string &text)
{
  size_t n = 0;
  for (const std::string &line : log.appCalls())
    n += line == text;
  return n;
}

struct SessionStop
{
  void operator()(KavSession *s) const
  {
    if (s)
      s->stopAll();
  }
};
using SessionPtr = std::unique_ptr<KavSession, SessionStop>;

// The clock the test deployment's sessions read (seconds since 1970).
inline std::atomic<int64_t> &test_clock()
{
  static std::atomic<int64_t> now{1700000000};
  return now;
}

// Installs the test deployment and restores the defaults and the HTTP
// manager's settings afterwards.
class SessionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    KavSessionSettings s = kav_session_settings_defaults();
    s.authHost = "auth.test";
    s.loginHost = "login.test";
    s.apiHost = "api.test";
    s.kavpmasterHost = "master.test";
    s.authFallbackIp = "127.0.0.11";
    s.kavpmasterFallbackIp = "127.0.0.12";
    s.apiFallbackIp = "127.0.0.13";
    s.clock = [] { return test_clock().load(); };
    kav_session_settings() = s;

    KavHttpManager *http = KavHttpManager::instance();
    savedSuffix = http->userAgentSuffix;
    savedConnect = http->connectTimeout;
    savedTotal = http->totalTimeout;
    savedDebug = http->debug;
  }
  void TearDown() override
  {
    kav_session_settings() = kav_session_settings_defaults();
    KavHttpManager *http = KavHttpManager::instance();
    http->userAgentSuffix = savedSuffix;
    http->connectTimeout = savedConnect;
    http->totalTimeout = savedTotal;
    http->debug = savedDebug;
    http->caFiles.set({});
    http->hostSet.set({});
  }

  static SessionPtr make(const char *product = nullptr, const char *game = nullptr, uint32_t gappId = 0,
                         const char *distr = nullptr)
  {
    return SessionPtr(kav_create_session_full(product, game, gappId, distr));
  }

  std::string savedSuffix;
  int32_t savedConnect = 15;
  int32_t savedTotal = 0;
  bool savedDebug = false;
};
