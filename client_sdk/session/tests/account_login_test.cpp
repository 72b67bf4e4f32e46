// Account, two-step, token and stoken logins against the loopback web API:
// what each request carries, and what each answer leaves in the session.
#include "../kavSessionAccountLogin.h"
#include "../kavSessionLoginAnswer.h"
#include "actionFixture.h"

#include <kav/kavSystemId.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace
{
using Fields = std::map<std::string, std::string>;

// The paths of the logins that do not go through the account login's page; loginPath comes from
// the fixture.
constexpr const char *tokenPath = "/login_token.php";
constexpr const char *stokenPath = "/login_stoken.php";
constexpr const char *ssoPath = "/sso/LoginByStoken";

// A full answer shared by several tests. OkStoresTheAccount checks its values one by one, so a
// change here has to be made there too.
const char *const okAnswer = R"({"status":"OK","login":"user@x","nick":"Nick","user_id":"42","token":"tok",
  "jwt":"j.w.t","tags":"beta,autopay_pp","lang":"en","country":"DE","token_exp":3600,
  "nickorig":"Nick0","nicksfx":"#1","fcm":5,"meta":{"a":"b"}})";
} // namespace

// Adds nothing to ActionTest; it only gives these tests a suite name of their own.
class AccountLogin : public ActionTest
{
};

TEST_F(AccountLogin, RequestsCarryTheirFields)
{
  // The expected fields contain this machine's id, so it is computed at run time and not written
  // into the table.
  const std::string id = kav_system_id();
  // The rows vary one thing after another. The third login argument picks "declient" for 0 and
  // "client" for 1. A given game replaces the session's "g1", while null and "" fall back to it. A
  // gappId of 0 sends "nojwt", 77 sends "gapp_id", and 0xFFFFFFFF sends neither.
  const struct
  {
    const char *name;
    const char *game;
    uint32_t gappId;
    std::function<uint32_t(KavSession &)> call;
    const char *path;
    // The services have different loopback hosts, so this shows which of them the request was sent
    // to and not just its path.
    const char *host;
    Fields fields;
  } cases[] = {
      {"declient, nojwt, session game", "g1", 0, [](KavSession &s) { return s.login("u", "p", 0, nullptr); },
       loginPath, "127.0.0.1",
       {{"login", "u"}, {"password", "p"}, {"v", "2"}, {"nojwt", "1"}, {"declient", id}, {"game", "g1"},
        {"meta", "1"}}},
      {"client, given game, gapp id", "g1", 77, [](KavSession &s) { return s.login("u", "p", 1, "other"); },
       loginPath, "127.0.0.1",
       {{"login", "u"}, {"password", "p"}, {"v", "2"}, {"client", id}, {"game", "other"}, {"gapp_id", "77"},
        {"meta", "1"}}},
      {"no nojwt for the unset id", "g1", 0xFFFFFFFFu, [](KavSession &s) { return s.login("u", "p", 0, ""); },
       loginPath, "127.0.0.1",
       {{"login", "u"}, {"password", "p"}, {"v", "2"}, {"declient", id}, {"game", "g1"}, {"meta", "1"}}},
      {"two-step", "g1", 0,
       [](KavSession &s) { return s.twoStepLogin("u", "p", "123456", 1); }, loginPath, "127.0.0.1",
       {{"login", "u"}, {"password", "p"}, {"2step", "123456"}, {"nojwt", "1"}, {"client", id}, {"game", "g1"},
        {"meta", "1"}}},
      {"token", "g1", 77, [](KavSession &s) { return s.tokenLogin("tk"); }, tokenPath, "127.0.0.1",
       {{"token", "tk"}}},
      {"stoken", "g1", 77, [](KavSession &s) { return s.stokenLogin("st"); }, stokenPath, "127.0.0.3",
       {{"stoken", "st"}}},
      {"sso", "g1", 77, [](KavSession &s) { return s.ssoStokenLogin("st"); }, ssoPath, "127.0.0.2",
       {{"stoken", "st"}, {"format", "auth"}}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Drops the requests of the previous row; without it the count of exactly one below would fail
    // from the second row on.
    server.reset();
    server.script(c.path, okAnswer);
    SessionPtr s = makeTrusted("prod", c.game, c.gappId);
    EXPECT_EQ(c.call(*s), 0u);
    const auto seen = server.requests();
    // An ASSERT, because the lines below read seen[0], which does not exist when nothing was sent.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].host, c.host);
    EXPECT_EQ(seen[0].method, "POST");
    // The whole maps are compared, so a field too many fails just like a missing one. This is what
    // proves that the token and stoken logins send no game or gapp_id, although the session has
    // both.
    EXPECT_EQ(seen[0].fields, c.fields);
  }
}

TEST_F(AccountLogin, OkStoresTheAccount)
{
  server.script(loginPath, okAnswer);
  // Fixes the time before the login, since the expiry is worked out from it: 1000 plus the
  // answer's token_exp of 3600 gives the 4600 expected below.
  test_clock() = 1000;
  SessionPtr timed = makeTrusted();
  ASSERT_EQ(timed->login("u", "p", 0), 0u);
  // The flags are masked first, so other state bits of the session do not disturb the comparison.
  EXPECT_EQ(timed->getStateFlags() & KavSession::stateLoggedIn, KavSession::stateLoggedIn);
  const KavSession::LoginState st = timed->getLoginState();
  EXPECT_EQ(st.login, "user@x");
  EXPECT_EQ(st.nick, "Nick");
  EXPECT_EQ(st.userId, "42");
  EXPECT_EQ(st.token, "tok");
  EXPECT_EQ(st.jwt, "j.w.t");
  EXPECT_EQ(st.tags, "beta,autopay_pp");
  EXPECT_EQ(st.lang, "en");
  EXPECT_EQ(st.country, "DE");
  EXPECT_EQ(st.nickOrig, "Nick0");
  EXPECT_EQ(st.nickSfx, "#1");
  EXPECT_EQ(st.tokenLifetime, 3600);
  EXPECT_EQ(st.tokenExpiry, 4600);
  EXPECT_EQ(st.meta, (Fields{{"a", "b"}}));
  EXPECT_EQ(timed->getFcm(), 5);
}

// One answer to the account login (and the token login where it differs):
// the status, whether the account was stored, and what else it leaves.
TEST_F(AccountLogin, AnswersEndWithTheirStatus)
{
  // Two codes per answer, because the logins differ on the restricted tag: the account login ends
  // with 16 and stores nothing, the token login accepts the same answer with 0. A "FROZEN" answer
  // gives 12 when its error contains "Account bruteforce" at any position, and 11 otherwise, also
  // without an error text.
  const struct
  {
    const char *name;
    const char *answer;
    uint32_t loginCode;
    uint32_t tokenCode;
    // Describes the account login only; for the token login the test derives it from tokenCode
    // being 0.
    bool stored;
    int32_t fcm;
    const char *message;
  } cases[] = {
      {"ok without fcm", R"({"status":"OK","login":"a","token":"t"})", 0, 0, true, -1, ""},
      {"restricted between tags", R"({"status":"OK","login":"a","tags":"beta,psnrestricted,x"})", 16, 0, false, -1,
       ""},
      {"restricted alone", R"({"status":"OK","login":"a","tags":"psnrestricted"})", 16, 0, false, -1, ""},
      {"only a longer tag", R"({"status":"OK","login":"a","tags":"xpsnrestricted,psnrestrictedx"})", 0, 0, true,
       -1, ""},
      {"frozen by brute force at the start", R"({"status":"FROZEN","error":"Account bruteforce, wait"})", 12, 12,
       false, -1, ""},
      {"frozen by brute force in the middle", R"({"status":"FROZEN","error":"x Account bruteforce y"})", 12, 12,
       false, -1, ""},
      {"frozen by brute force at the end", R"({"status":"FROZEN","error":"reason: Account bruteforce"})", 12, 12,
       false, -1, ""},
      {"frozen otherwise", R"({"status":"FROZEN","error":"Account banned"})", 11, 11, false, -1, ""},
      {"frozen without error", R"({"status":"FROZEN"})", 11, 11, false, -1, ""},
      {"login error keeps msg", R"({"status":"LOGINERROR","msg":"wrong password"})", 3, 3, false, -1,
       "wrong password"},
      {"not JSON", "<html>", 0xFFFF, 0xFFFF, false, -1, ""},
      {"unknown word", R"({"status":"WHAT"})", 0xFFFF, 0xFFFF, false, -1, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Both pages give the same answer, so any difference in the outcome comes from the kind of
    // login.
    server.script(loginPath, c.answer);
    server.script(tokenPath, c.answer);
    SessionPtr s = makeTrusted();
    EXPECT_EQ(s->login("u", "p", 0), c.loginCode);
    EXPECT_EQ((s->getStateFlags() & KavSession::stateLoggedIn) != 0, c.stored);
    EXPECT_EQ(s->getLoginState().login, c.stored ? "a" : "");
    // None of these answers carries "fcm", so -1 is expected in each row, whether or not the login
    // succeeded.
    EXPECT_EQ(s->getFcm(), c.fcm);
    std::string message;
    s->getLoginMessage(message);
    EXPECT_EQ(message, c.message);

    // A second session, so that nothing the account login left behind can pass for the token
    // login's work.
    SessionPtr t = makeTrusted();
    EXPECT_EQ(t->tokenLogin("tk"), c.tokenCode);
    EXPECT_EQ(t->getLoginState().login, c.tokenCode == 0 ? "a" : "");
    std::string tokenMessage;
    t->getLoginMessage(tokenMessage);
    EXPECT_EQ(tokenMessage, "") << "only the account login keeps msg";
  }
}

TEST_F(AccountLogin, TwoStepAnswerIsPendingUntilTheNextLogin)
{
  server.script(loginPath,
                R"({"status":"2STEP","requestId":"r1","userId":"u1","hasQzPass":true,"hasTwoStepEmail":false,
                    "hasKLVR":true})");
  SessionPtr s = makeTrusted();
  // An account has to be present first; otherwise the checks that the two-step answer leaves it
  // alone would prove nothing.
  logIn(*s);
  const std::string before = s->getLoginState().login;
  // 18 is neither success nor a plain failure: the request's details are kept in the session while
  // the earlier login stays valid.
  EXPECT_EQ(s->login("u", "p", 0), 18u);
  EXPECT_TRUE(s->isTwoStepPending());
  EXPECT_EQ(s->getTwoStepRequestId(), "r1");
  EXPECT_EQ(s->getTwoStepUserId(), "u1");
  // The three answers come back as numbers, 1 for true and 0 for false. The false one in the
  // middle shows that the value is read and not merely the field's presence.
  EXPECT_EQ(s->getHasQzPass(), 1);
  EXPECT_EQ(s->getHasTwoStepEmail(), 0);
  EXPECT_EQ(s->getHasKLVR(), 1);
  EXPECT_EQ(s->getLoginState().login, before) << "no account stored";
  EXPECT_EQ(s->getStateFlags() & KavSession::stateLoggedIn, KavSession::stateLoggedIn) << "left as it was";

  // The next account login clears the request before it is answered.
  server.script(loginPath, WebApiAnswer{R"({"status":"LOGINERROR"})", 200, 300});
  KavAsyncHandle handle{nullptr, nullptr};
  // The 0 says only that the login was started. Its real outcome, 3 for "LOGINERROR", is read from
  // the action after wait_done.
  ASSERT_EQ(s->loginAsync("u", "p", 0, &handle), 0u);
  EXPECT_FALSE(s->isTwoStepPending());
  EXPECT_EQ(s->getTwoStepRequestId(), "");
  ASSERT_TRUE(wait_done(handle));
  EXPECT_EQ(static_cast<KavSession::AsyncAction *>(handle.action)->status, 3);
}

TEST_F(AccountLogin, TokenLoginErrorForgetsTheToken)
{
  server.script(tokenPath, R"({"status":"LOGINERROR"})");
  SessionPtr s = makeTrusted();
  logIn(*s);
  EXPECT_EQ(s->tokenLogin("tk"), 3u);
  // Starts non-empty, so the empty string expected below can only come from copyToken overwriting
  // it.
  std::string token = "x";
  s->copyToken(token);
  EXPECT_EQ(token, "");
  // Losing the token also ends the logged-in state, even though the account's name is kept.
  EXPECT_EQ(s->getStateFlags() & KavSession::stateLoggedIn, 0u);
  EXPECT_EQ(s->getLoginState().login, "user") << "the account stays";
}

TEST_F(AccountLogin, MetaIsSkippedWhileOff)
{
  server.script(loginPath, okAnswer);
  SessionPtr s = makeTrusted();
  // The answer still contains "meta"; with this option at 0 it must not reach the login state. The
  // nick checked at the end shows that the rest of the answer is stored as usual.
  ASSERT_EQ(s->setIntOption(37, 0), 0u);
  ASSERT_EQ(s->login("u", "p", 0), 0u);
  EXPECT_TRUE(s->getLoginState().meta.empty());
  EXPECT_EQ(s->getLoginState().nick, "Nick");
}

TEST_F(AccountLogin, MissingArgumentsSendNothing)
{
  // A good answer is ready on purpose: a call that slipped past its argument check would then
  // return 0 instead of 2 and leave a request behind.
  server.script(loginPath, okAnswer);
  SessionPtr s = makeTrusted();
  RecordingCallback cb;
  // Carries a callback so that the refused asynchronous call can be caught reporting; a refusal
  // must come back as the return value alone.
  KavAsyncHandle handle{&cb, nullptr};
  const struct
  {
    const char *name;
    std::function<uint32_t(KavSession &)> call;
  } cases[] = {
      {"null login", [](KavSession &k) { return k.login(nullptr, "p", 0); }},
      {"empty password", [](KavSession &k) { return k.login("u", "", 0); }},
      {"async null handle", [](KavSession &k) { return k.loginAsync("u", "p", 0, nullptr); }},
      {"async empty login", [&](KavSession &k) { return k.loginAsync("", "p", 0, &handle); }},
      {"two-step without code", [](KavSession &k) { return k.twoStepLogin("u", "p", "", 0); }},
      {"two-step null password", [](KavSession &k) { return k.twoStepLogin("u", nullptr, "1", 0); }},
      {"two-step async null handle", [](KavSession &k) { return k.twoStepLoginAsync("u", "p", "1", 0, nullptr); }},
      {"empty token", [](KavSession &k) { return k.tokenLogin(""); }},
      {"token async null handle", [](KavSession &k) { return k.tokenLoginAsync("t", nullptr); }},
      {"null stoken", [](KavSession &k) { return k.stokenLogin(nullptr); }},
      {"stoken async null handle", [](KavSession &k) { return k.stokenLoginAsync("t", nullptr); }},
      {"empty sso stoken", [](KavSession &k) { return k.ssoStokenLogin(""); }},
      {"sso async null handle", [](KavSession &k) { return k.ssoStokenLoginAsync("t", nullptr); }},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*s), 2u);
  }
  // Checked once after all rows, as the server is not reset between them: a single request from
  // any row fails the test.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cb.records().empty());
}

TEST_F(AccountLogin, AsyncLoginReportsItsIdAndStatus)
{
  const struct
  {
    const char *path;
    std::function<uint32_t(KavSession &, KavAsyncHandle *)> call;
    // The id tells the operations apart where the path cannot: the account and the two-step login
    // share loginPath but report 1 and 23.
    int32_t actionId;
  } cases[] = {
      {loginPath, [](KavSession &k, KavAsyncHandle *h) { return k.loginAsync("u", "p", 1, h, "g"); }, 1},
      {loginPath, [](KavSession &k, KavAsyncHandle *h) { return k.twoStepLoginAsync("u", "p", "1", 1, h); }, 23},
      {tokenPath, [](KavSession &k, KavAsyncHandle *h) { return k.tokenLoginAsync("t", h); }, 18},
      {stokenPath, [](KavSession &k, KavAsyncHandle *h) { return k.stokenLoginAsync("t", h); }, 22},
      {ssoPath, [](KavSession &k, KavAsyncHandle *h) { return k.ssoStokenLoginAsync("t", h); }, 34},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.actionId);
    server.script(c.path, okAnswer);
    SessionPtr s = makeTrusted();
    RecordingCallback cb;
    // A fresh callback and handle for each row, so calls[0] belongs to the login just started.
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(c.call(*s, &handle), 0u);
    // Waits for the report before looking at it, then for the action itself, so that the session's
    // state is final when it is read.
    ASSERT_TRUE(cb.waitCalls(1));
    ASSERT_TRUE(wait_done(handle));
    const auto calls = cb.records();
    EXPECT_EQ(calls[0].actionId, c.actionId);
    EXPECT_EQ(calls[0].status, 0);
    // A login hands out no object; what it obtained is in the session, as the token check below
    // confirms.
    EXPECT_EQ(calls[0].result, nullptr);
    EXPECT_EQ(s->getLoginState().token, "tok");
  }
}

// A plain TEST, since the tag search needs neither a session nor the server.
TEST(LoginTags, WholeTagsOnly)
{
  // The list is split at commas and whole items are compared, with case respected. Longer words
  // that contain the tag do not match, and neither do an empty list or an empty item between two
  // commas.
  const struct
  {
    const char *tags;
    bool found;
  } cases[] = {{"psnrestricted", true}, {"a,psnrestricted", true}, {"psnrestricted,b", true},
               {"a,psnrestricted,b", true}, {"", false}, {"xpsnrestricted", false},
               {"psnrestricted2,a", false}, {"a,,b", false}, {"PSNRESTRICTED", false}};
  for (const auto &c : cases)
    EXPECT_EQ(kav_tags_contain(c.tags, "psnrestricted"), c.found) << c.tags;
}
