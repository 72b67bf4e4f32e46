// With the transfer log on (option 5), the login and token flows never show
// a password, token, JWT, stoken, platform credential or signing key in the
// SDK log.
#include "actionFixture.h"

#include <kav/kavLog.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
// The sink is a plain function that receives only the line, so the collected text has to live at
// file level. The lock lets lines arrive from more than one thread.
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
  // Every secret has a text of its own, marked Ans when the server sends it, so a failed search
  // tells which value leaked and from which direction. Both logins share one token and one JWT
  // text.
  server.script("/login.php", R"({"status":"OK","login":"u","token":"AnsTokSecret","jwt":"AnsJwtSecret"})");
  server.script("/login_token.php", R"({"status":"OK","login":"u","token":"AnsTokSecret","jwt":"AnsJwtSecret"})");
  server.script("/api/permissions/refreshJwt", R"({"status":"OK","jwt":"AnsJwtSecret"})");
  server.script("/user_stoken.php", R"({"status":"OK","stoken":"AnsStokenSecret"})");
  server.script("/proxy/oauth/exchange", R"({"id_token":"AnsIdSecret"})");
  SessionPtr s = makeTrusted();
  ASSERT_EQ(s->setIntOption(5, 1), 0u);
  {
    // The inner scope frees the lock before the calls below start logging; keep_line takes the
    // same mutex, which cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(logLock);
    logText.clear();
  }
  // The earlier sink is kept and put back before the checks, so that lines logged later no longer
  // reach logText.
  const KavLogSink previous = kav_log_set_sink(keep_line);
  EXPECT_EQ(s->login("u", "PasswordSecret", 0), 0u);
  EXPECT_EQ(s->tokenLogin("ReqTokSecret"), 0u);
  EXPECT_EQ(s->renewJwt(), 0u);
  std::string text;
  EXPECT_EQ(s->getStoken(text), 0u);
  EXPECT_EQ(s->getOpenIdJwt(text), 0u);
  kav_log_set_sink(previous);

  std::lock_guard<std::mutex> g(logLock);
  // Proves that dumps were written at all; an empty log would pass the search for secrets without
  // showing anything.
  EXPECT_NE(logText.find("======="), std::string::npos) << "the transfer dumps were on";
  for (const char *secret :
       {"PasswordSecret", "ReqTokSecret", "AnsTokSecret", "AnsJwtSecret", "AnsStokenSecret", "AnsIdSecret"})
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret << " in\n" << logText;
}

// Platform credentials travel in headers, multipart parts and signed
// fields; none of them, nor the signing keys, reach the log.
TEST_F(LoginLog, PlatformSecretsStayOutOfTheTransferLog)
{
  const char *ok = R"({"status":"OK","login":"u","token":"AnsTokSecret","jwt":"AnsJwtSecret"})";
  // One answer serves all the platform logins, since the test is about what gets logged and not
  // about what each login returns.
  for (const char *path : {"/login_steam.php", "/login_nintendo.php", "/login_external.php", "/login_live.php",
                           "/login_guest.php", "/login_firebase.php", "/login_psn.php", "/steam_link.php"})
    server.script(path, ok);
  // The link answer has its own token text, so a leak from linking can be told from a leak by one
  // of the logins.
  server.script("/steam_link.php", R"({"status":"OK","token":"AnsLinkSecret"})");
  SessionPtr s = makeTrusted();
  ASSERT_EQ(s->setIntOption(5, 1), 0u);
  // The two signing keys are set before the logins that use them. They should shape the signed
  // fields without ever appearing themselves, so both are on the list searched for below.
  ASSERT_EQ(s->setStringOption(34, "FirebaseKeySecret"), 0u);
  ASSERT_EQ(s->setStringOption(35, "GuestKeySecret"), 0u);
  {
    std::lock_guard<std::mutex> g(logLock);
    logText.clear();
  }
  const std::string ticket = "SteamTicketSecret";
  const KavLogSink previous = kav_log_set_sink(keep_line);
  // The Steam login runs with 0 and with 1 as its first argument, so the dumps of both variants
  // are searched for the ticket.
  EXPECT_EQ(s->steamLogin(0, ticket.data(), uint32_t(ticket.size()), 1, "n", "en", 0), 0u);
  EXPECT_EQ(s->steamLogin(1, ticket.data(), uint32_t(ticket.size()), 1, "n", "en", 0), 0u);
  EXPECT_EQ(s->nswitchLogin("NintendoIdSecret", "n", "g"), 0u);
  EXPECT_EQ(s->externalLogin("ExternalSecret"), 0u);
  EXPECT_EQ(s->xboxLogin("XblAuthSecret", "XblSignSecret"), 0u);
  EXPECT_EQ(s->guestLogin("GuestIdSecret", nullptr, 0), 0u);
  EXPECT_EQ(s->firebaseLogin("FirebaseIdSecret", 0), 0u);
  EXPECT_EQ(s->psnLogin("PsnCodeSecret", "g", 1), 0u);
  std::string linked;
  EXPECT_EQ(s->steamLinkToken(ticket.data(), uint32_t(ticket.size()), 1, linked), 0u);
  kav_log_set_sink(previous);

  std::lock_guard<std::mutex> g(logLock);
  EXPECT_NE(logText.find("======="), std::string::npos) << "the transfer dumps were on";
  // The list joins what the caller passed in, the two option keys and what the server answered, so
  // both directions of each transfer are covered.
  for (const char *secret :
       {"SteamTicketSecret", "AnsTokSecret", "AnsJwtSecret", "NintendoIdSecret", "ExternalSecret", "XblAuthSecret",
        "XblSignSecret", "GuestIdSecret", "FirebaseIdSecret", "FirebaseKeySecret", "GuestKeySecret",
        "PsnCodeSecret", "AnsLinkSecret"})
    EXPECT_EQ(logText.find(secret), std::string::npos) << secret << " in\n" << logText;
}
