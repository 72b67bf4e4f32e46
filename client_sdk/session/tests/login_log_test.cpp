// With the transfer log on (option 5), the login and token flows never show
// a password, token, JWT or stoken in the SDK log.
#include "actionFixture.h"

#include <kav/kavLog.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
std::mutex logLock;
std::string logText;
void keep_line(const char *line)
{
  std::lock_guard<std::mutex> g(logLock);
  logText += line;
  logText += '\n';
}
} // namespace

class LoginLog : public ActionTest
{
};

TEST_F(LoginLog, SecretsStayOutOfTheTransferLog)
{
  server.script("/login.php", R"({"status":"OK","login":"u","token":"AnsTokSecret","jwt":"AnsJwtSecret"})");
  server.script("/login_token.php", R"({"status":"OK","login":"u","token":"AnsTokSecret","jwt":"AnsJwtSecret"})");
  server.script("/api/permissions/refreshJwt", R"({"status":"OK","jwt":"AnsJwtSecret"})");
  server.script("/user_stoken.php", R"({"status":"OK","stoken":"AnsStokenSecret"})");
  server.script("/proxy/oauth/exchange", R"({"id_token":"AnsIdSecret"})");
  SessionPtr s = makeTrusted();
  ASSERT_EQ(s->setIntOption(5, 1), 0u);
  {
    std::lock_guard<std::mutex> g(logLock);
    logText.clear();
  }
  const KavLogSink previous = kav_log_set_sink(keep_line);
  EXPECT_EQ(s->login("u", "PasswordSecret", 0), 0u);
  EXPECT_EQ(s->tokenLogin("ReqTokSecret"), 0u);
  EXPECT_EQ(s->renewJwt(), 0u);
  std::string text;
  EXPECT_EQ(s->getStoken(text), 0u);
  EXPECT_EQ(s->getOpenIdJwt(text), 0u);
  kav_log_set_sink(previous);

  std::lock_guard<std::mutex> g(logLock);
  EXPECT_NE(logText.find("======="), std::string::npos) << "the transfer dumps were on";
  for (const char *secret :
       {"PasswordSecret", "ReqTokSecret", "AnsTokSecret", "AnsJwtSecret", "AnsStokenSecret", "AnsIdSecret"})
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret << " in\n" << logText;
}
