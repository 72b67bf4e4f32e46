// Token and JWT renewal, the two-step code and the short-token getters
// against the loopback web API.
#include "../kavSessionTokens.h"
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace
{
using Fields = std::map<std::string, std::string>;

constexpr const char *tokenPath = "/login_token.php";
constexpr const char *jwtPath = "/api/permissions/refreshJwt";
constexpr const char *shortTokenPath = "/en/sso/getShortToken";
constexpr const char *stokenPath = "/user_stoken.php";
constexpr const char *openIdPath = "/proxy/oauth/exchange";
} // namespace

class SessionTokens : public ActionTest
{
protected:
  // The stored values are ones the scripted answers do not use, so a test can tell a field that
  // was kept ("tok", "old", 50) from one that was overwritten.
  SessionPtr loggedIn(const std::string &jwt = "h.p.s")
  {
    SessionPtr s = makeTrusted("prod", "game", 77, "steam");
    KavSession::LoginState state;
    state.login = "user";
    state.token = "tok";
    state.jwt = jwt;
    state.tags = "old";
    state.tokenLifetime = 50;
    s->storeLogin(state);
    return s;
  }
};

// Success replaces token, lifetime and tags together, and what the answer omits becomes 0 or empty
// instead of keeping its old value. EXPIRED changes nothing, even though its answer carries a
// token. LOGINERROR clears the token and the logged-in flag but leaves tags and lifetime.
TEST_F(SessionTokens, RenewTokenAnswers)
{
  const struct
  {
    const char *name;
    const char *answer;
    uint32_t code;
    const char *token;
    int64_t lifetime;
    const char *tags;
    bool loggedIn;
  } cases[] = {
      {"ok", R"({"status":"OK","token":"new","token_exp":900,"tags":"a,b"})", 0, "new", 900, "a,b", true},
      {"ok without lifetime", R"({"status":"OK","token":"new"})", 0, "new", 0, "", true},
      {"expired keeps the token", R"({"status":"EXPIRED","token":"x"})", 9, "tok", 50, "old", true},
      {"login error forgets it", R"({"status":"LOGINERROR"})", 3, "", 50, "old", false},
      {"not JSON", "nope", 0xFFFF, "tok", 50, "old", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(tokenPath, c.answer);
    // Set before the login is stored, so expiry is 5000 plus the lifetime whether it was renewed
    // or kept: 5900 after a renewal with 900, 5050 when the old 50 stands.
    test_clock() = 5000;
    SessionPtr s = loggedIn();
    EXPECT_EQ(s->renewToken(), c.code);
    const KavSession::LoginState st = s->getLoginState();
    EXPECT_EQ(st.token, c.token);
    EXPECT_EQ(s->getTokenLifetime(), c.lifetime);
    EXPECT_EQ(s->getTokenExpiry(), 5000 + c.lifetime);
    EXPECT_EQ(st.tags, c.tags);
    EXPECT_EQ((s->getStateFlags() & KavSession::stateLoggedIn) != 0, c.loggedIn);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "127.0.0.1");
    // The request carries the old token and no common fields.
    EXPECT_EQ(seen[0].fields, (Fields{{"token", "tok"}}));
  }
}

// With a null handle the Async functions wait and return the final status. With a handle they
// return 0 once the action has started, and the same 9 arrives through the callback instead.
TEST_F(SessionTokens, NullHandleGivesTheFinalStatus)
{
  server.script(tokenPath, R"({"status":"EXPIRED"})");
  server.script(jwtPath, R"({"status":"NOTFOUND"})");
  SessionPtr s = loggedIn();
  EXPECT_EQ(s->renewTokenAsync(nullptr), 9u);
  EXPECT_EQ(s->renewJwtAsync(nullptr), 7u);
  EXPECT_EQ(s->getTwoStepCodeAsync(nullptr), 0xFFFFu) << "nothing pending";

  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->renewTokenAsync(&handle), 0u);
  ASSERT_TRUE(cb.waitCalls(1));
  EXPECT_EQ(cb.records()[0].actionId, 12);
  EXPECT_EQ(cb.records()[0].status, 9);
}

// The JWT has to be escaped as a JSON string. The second case would otherwise close the string
// early and add an "admin" member of its own, and the third would have its backslash read as an
// escape.
TEST_F(SessionTokens, RenewJwtBodyIsOneMember)
{
  const struct
  {
    const char *jwt;
    const char *body;
  } cases[] = {
      {"aaa.bbb.ccc", R"({"jwt":"aaa.bbb.ccc"})"},
      {R"(x","admin":"1)", R"({"jwt":"x\",\"admin\":\"1"})"},
      {"a\\b", R"({"jwt":"a\\b"})"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.jwt);
    server.reset();
    server.script(jwtPath, R"({"status":"OK","jwt":"renewed"})");
    SessionPtr s = loggedIn(c.jwt);
    EXPECT_EQ(s->renewJwt(), 0u);
    std::string jwt;
    s->copyJwt(jwt);
    EXPECT_EQ(jwt, "renewed");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "127.0.0.2");
    EXPECT_EQ(seen[0].raw.body, c.body);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
    // Read back, the body holds exactly the JWT under its one key.
    KavApiAnswer back;
    // Parsing the body again checks its meaning and not just its bytes: one key, with the original
    // JWT as its value.
    ASSERT_TRUE(back.parseText(seen[0].raw.body));
    EXPECT_EQ(back.getText("jwt"), c.jwt);
    EXPECT_EQ(back.value().getDict().size(), 1u);
  }
}

// The session has a token but no JWT. The refusal comes before an action is registered, so status
// 4 is the whole outcome: no request is sent and the callback is not called, even though a handle
// was given.
TEST_F(SessionTokens, RenewJwtWithoutJwtMakesNoAction)
{
  SessionPtr s = loggedIn("");
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  EXPECT_EQ(s->renewJwt(), 4u);
  EXPECT_EQ(s->renewJwtAsync(&handle), 4u);
  EXPECT_FALSE(s->hasAction(kav_token_kind::renewJwt));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cb.records().empty());
}

TEST_F(SessionTokens, TwoStepCodeNeedsAPendingLogin)
{
  server.script(twoStepPath, R"({"status":"ERROR","Message":"code sent"})");
  SessionPtr s = makeTrusted();
  // A marker value: finding it unchanged after a failure shows that the output was not touched.
  std::string text = "kept";
  EXPECT_EQ(s->getTwoStepCode(text), 0xFFFFu);
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(server.requests().empty());

  // This makes a login pending, which is what the refused call above lacked. The space and the
  // ampersand in the ids test the encoding, as a raw "u&2" would split into two query fields.
  s->setTwoStepState("req 1", "u&2", 0, 0, 0);
  EXPECT_EQ(s->getTwoStepCode(text), 0u);
  EXPECT_EQ(text, "code sent") << "the status word is not read";
  IKavrel2String *out = nullptr;
  EXPECT_EQ(s->getTwoStepCode(&out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->getText(), "code sent");
  // The text handed out belongs to the caller, who must release it.
  out->release();
  const auto seen = server.requests();
  // One request for each of the two successful calls, so the refused first call sent nothing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].fields, (Fields{{"requestId", "req 1"}, {"userId", "u&2"}}));

  server.script(twoStepPath, R"({"status":"OK"})");
  text = "kept";
  EXPECT_EQ(s->getTwoStepCode(text), 0xFFFFu) << "no Message";
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(s->getTwoStepCode(nullptr), 2u);
}

// A getter succeeds only with a non-empty text: status OK with an empty or missing field gives
// 0xFFFF. A refusal passes its own status on, such as 9 for EXPIRED. The OpenID getter goes by
// "id_token" alone, so an ERROR status beside a filled field still gives 0. After a failure the
// caller's text is as it was.
TEST_F(SessionTokens, TokenGettersHandOutTheirText)
{
  const struct
  {
    const char *name;
    const char *path;
    const char *answer;
    std::function<uint32_t(KavSession &, std::string &)> call;
    uint32_t code;
    const char *text;
  } cases[] = {
      {"short token", shortTokenPath, R"({"status":"OK","short_token":"st1"})",
       [](KavSession &s, std::string &o) { return s.ssoGetShortToken(o); }, 0, "st1"},
      {"short token empty", shortTokenPath, R"({"status":"OK","short_token":""})",
       [](KavSession &s, std::string &o) { return s.ssoGetShortToken(o); }, 0xFFFF, "kept"},
      {"short token refused", shortTokenPath, R"({"status":"EXPIRED","short_token":"x"})",
       [](KavSession &s, std::string &o) { return s.ssoGetShortToken(o); }, 9, "kept"},
      {"stoken", stokenPath, R"({"status":"OK","stoken":"s2"})",
       [](KavSession &s, std::string &o) { return s.getStoken(o); }, 0, "s2"},
      {"stoken missing", stokenPath, R"({"status":"OK"})",
       [](KavSession &s, std::string &o) { return s.getStoken(o); }, 0xFFFF, "kept"},
      {"openid ignores the status word", openIdPath, R"({"status":"ERROR","id_token":"id3"})",
       [](KavSession &s, std::string &o) { return s.getOpenIdJwt(o); }, 0, "id3"},
      {"openid empty", openIdPath, R"({"status":"OK","id_token":""})",
       [](KavSession &s, std::string &o) { return s.getOpenIdJwt(o); }, 0xFFFF, "kept"},
      {"openid not JSON", openIdPath, "<html>",
       [](KavSession &s, std::string &o) { return s.getOpenIdJwt(o); }, 0xFFFF, "kept"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(c.path, c.answer);
    SessionPtr s = loggedIn();
    std::string text = "kept";
    EXPECT_EQ(c.call(*s, text), c.code);
    EXPECT_EQ(text, c.text);
  }
}

// The getters differ in how they identify the user. The short token sends the token, the stoken
// adds the JWT when there is one, and the OpenID call sends no fields and puts the JWT in the
// Authorization header.
TEST_F(SessionTokens, TokenGetterRequests)
{
  const struct
  {
    const char *name;
    const char *jwt;
    const char *path;
    const char *host;
    std::function<uint32_t(KavSession &, IKavrel2String **)> call;
    Fields fields;
    const char *authorization;
  } cases[] = {
      {"short token", "h.p.s", shortTokenPath, "127.0.0.2",
       [](KavSession &s, IKavrel2String **o) { return s.ssoGetShortToken(o); }, {{"token", "tok"}}, ""},
      {"stoken with jwt", "h.p.s", stokenPath, "127.0.0.3",
       [](KavSession &s, IKavrel2String **o) { return s.getStoken(o); }, {{"token", "tok"}, {"jwt", "h.p.s"}}, ""},
      {"stoken without jwt", "", stokenPath, "127.0.0.3",
       [](KavSession &s, IKavrel2String **o) { return s.getStoken(o); }, {{"token", "tok"}}, ""},
      {"openid", "h.p.s", openIdPath, "127.0.0.2",
       [](KavSession &s, IKavrel2String **o) { return s.getOpenIdJwt(o); }, {}, "Bearer h.p.s"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    // One answer carries the fields of all three getters, so the same body serves each case.
    server.script(c.path, R"({"status":"OK","short_token":"v","stoken":"v","id_token":"v"})");
    SessionPtr s = loggedIn(c.jwt);
    IKavrel2String *out = nullptr;
    EXPECT_EQ(c.call(*s, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->getText(), "v");
    out->release();
    // A null output is refused with 2 before anything is sent, which is why one request is
    // expected below although the getter was called twice.
    EXPECT_EQ(c.call(*s, nullptr), 2u);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, c.host);
    EXPECT_EQ(seen[0].fields, c.fields);
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
  }
}

// Without a stored login the calls return 4 and the server sees no request.
TEST_F(SessionTokens, LoggedOutIsRefused)
{
  SessionPtr s = makeTrusted();
  std::string text;
  EXPECT_EQ(s->renewToken(), 4u);
  EXPECT_EQ(s->getStoken(text), 4u);
  EXPECT_EQ(s->ssoGetShortToken(text), 4u);
  EXPECT_EQ(s->getOpenIdJwt(text), 4u);
  KavAsyncHandle handle{nullptr, nullptr};
  // The missing handle is reported ahead of the missing login: null gives 2 on this logged-out
  // session, while a valid handle gets as far as the login check and gives 4.
  EXPECT_EQ(s->getStokenAsync(nullptr), 2u);
  EXPECT_EQ(s->getOpenIdJwtAsync(&handle), 4u);
  EXPECT_TRUE(server.requests().empty());
}
