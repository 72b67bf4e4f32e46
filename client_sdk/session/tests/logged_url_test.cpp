// Logged-in addresses (web site, single sign-on, KongZhong) and the item
// page against the loopback web API.
#include "../kavSessionLoggedUrl.h"
#include "../kavSessionStatus.h"
#include "actionFixture.h"

#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace
{
using Fields = std::map<std::string, std::string>;

// The same constants script the server's answers and check the recorded request paths, so the two
// cannot drift apart.
constexpr const char *stokenPath = "/user_stoken.php";
constexpr const char *shortTokenPath = "/en/sso/getShortToken";
constexpr const char *itemPath = "/item_info.php";
// The fixed signatures expected in KongZhongAddressIsSigned belong to this key; changing it means
// working them out anew. The transfer log test also searches for it as a secret.
constexpr const char *signKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The log line by which the item page tests tell that an address got as far as being opened.
constexpr const char *notOpened = "Open URL in browser not implemented on this platform";
} // namespace

class SessionLoggedUrl : public ActionTest
{
protected:
  void SetUp() override
  {
    // The base set-up runs first, so that the values below are laid over its settings and not
    // overwritten by them.
    ActionTest::SetUp();
    KavSessionSettings &d = kav_session_settings();
    d.webSiteUrl = "https://web.test";
    // Bare host names without a scheme. The host of webSiteUrl is listed as well, so it passes the
    // same check as h2.
    d.loggedUrlHosts = {"web.test", "h2"};
    d.channelSignKey = signKey;
  }

  // Puts the login straight into the session instead of logging in through the server, so the
  // recorded requests hold only those of the call under test.
  SessionPtr loggedIn(const char *login = "acc")
  {
    SessionPtr s = makeTrusted();
    KavSession::LoginState state;
    state.login = login;
    state.token = "tok";
    s->storeLogin(state);
    return s;
  }
};

TEST_F(SessionLoggedUrl, WebSiteAddressStaysOnListedHosts)
{
  const std::string path = "/kavrel/token_login.php?stoken=s%2b1&ret=";
  const struct
  {
    const char *target;
    const char *host;
    std::string url;
  } cases[] = {
      {"https://h2/a-b?x=1", nullptr, "https://h2" + path + "https%3a%2f%2fh2%2fa%2db%3fx%3d1"},
      {"https://other.test/x", "h2", "https://h2" + path + "https%3a%2f%2fother.test%2fx"},
      {"https://H2/p", nullptr, "https://h2" + path + "https%3a%2f%2fH2%2fp"},
      {"http://h2/p", nullptr, "https://h2" + path + "http%3a%2f%2fh2%2fp"},
      {"page/x", nullptr, "https://web.test" + path + "page%2fx"},
      {"h2/x", nullptr, "https://web.test" + path + "h2%2fx"},
      {"https://evil.test/x", nullptr, "https://web.test" + path + "https%3a%2f%2fevil.test%2fx"},
      {"https://h2/x", "evil.test", "https://web.test" + path + "https%3a%2f%2fh2%2fx"},
      {"https://h2.evil.test/x", nullptr, "https://web.test" + path + "https%3a%2f%2fh2.evil.test%2fx"},
      {"https://web.test/a&stoken=x", "", "https://web.test" + path + "https%3a%2f%2fweb.test%2fa%26stoken%3dx"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.target);
    // Drops the previous case's answers and recorded requests, so the count of one below is for
    // this case alone.
    server.reset();
    // The plus sign shows that the stoken is escaped on its way into the address: "s+1" becomes
    // "s%2b1" in path.
    server.script(stokenPath, R"({"status":"OK","stoken":"s+1"})");
    SessionPtr s = loggedIn();
    std::string url = "kept";
    EXPECT_EQ(s->loggedUrl(c.target, url, c.host), 0u);
    EXPECT_EQ(url, c.url);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The stoken is asked for at the third loopback address, while the short token of the single
    // sign-on test is asked for at the second.
    EXPECT_EQ(seen[0].host, "127.0.0.3");
    EXPECT_EQ(seen[0].path, stokenPath);
    EXPECT_EQ(seen[0].fields, (Fields{{"token", "tok"}}));
  }
}

TEST_F(SessionLoggedUrl, UnlistedHostIsLoggedWithoutTheStoken)
{
  server.script(stokenPath, R"({"status":"OK","stoken":"secret-stoken"})");
  SessionPtr s = loggedIn();
  ErrorLogCapture log;
  IKavrel2String *out = nullptr;
  ASSERT_EQ(s->loggedUrl("https://evil.test/x", &out), 0u);
  ASSERT_NE(out, nullptr);
  out->release();
  EXPECT_TRUE(log.hasLine("Logged URL: host evil.test is not a web-site host, the web site is used"));
  // The search is for "secret", a part of the scripted stoken, so a shortened stoken in the log
  // would be caught too.
  for (const std::string &line : log.appCalls())
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(SessionLoggedUrl, FailuresLeaveTheCallerAlone)
{
  // A missing or empty token and an answer that is not JSON give 0xFFFF, while a refusing status
  // gives its own code: EXPIRED 9, LOGINERROR 3. The refusals carry a token "x" on purpose, to
  // show that the status is judged before the token is used.
  const struct
  {
    const char *name;
    const char *path;
    const char *answer;
    bool sso;
    uint32_t code;
  } cases[] = {
      {"empty stoken", stokenPath, R"({"status":"OK","stoken":""})", false, 0xFFFF},
      {"no stoken", stokenPath, R"({"status":"OK"})", false, 0xFFFF},
      {"expired", stokenPath, R"({"status":"EXPIRED","stoken":"x"})", false, 9},
      {"not JSON", stokenPath, "<html>", false, 0xFFFF},
      {"empty short token", shortTokenPath, R"({"status":"OK","short_token":""})", true, 0xFFFF},
      {"short token refused", shortTokenPath, R"({"status":"LOGINERROR","short_token":"x"})", true, 3},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(c.path, c.answer);
    SessionPtr s = loggedIn();
    // Both forms of the call run against the same answer. The marker text and the null pointer
    // must come through unchanged, so a caller can keep its old value on failure.
    std::string text = "kept";
    IKavrel2String *out = nullptr;
    if (c.sso)
    {
      EXPECT_EQ(s->ssoLoggedUrl("https://r/", text), c.code);
      EXPECT_EQ(s->ssoLoggedUrl("https://r/", &out), c.code);
    }
    else
    {
      EXPECT_EQ(s->loggedUrl("https://h2/", text), c.code);
      EXPECT_EQ(s->loggedUrl("https://h2/", &out), c.code);
    }
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(SessionLoggedUrl, ArgumentsAndLogin)
{
  // This session has no login stored. All three address kinds then give 4, including the KongZhong
  // one, which would need no request.
  SessionPtr out = makeTrusted();
  std::string text;
  IKavrel2String *str = nullptr;
  KavAsyncHandle handle{nullptr, nullptr};
  EXPECT_EQ(out->loggedUrl("https://h2/", text), 4u);
  EXPECT_EQ(out->ssoLoggedUrl("https://h2/", text), 4u);
  EXPECT_EQ(out->kongZhongLoggedUrl("https://kz/", text), 4u);
  SessionPtr s = loggedIn();
  EXPECT_EQ(s->loggedUrl("", text), 2u);
  EXPECT_EQ(s->loggedUrl(nullptr, &str), 2u);
  // The cast selects the overload that returns a string object, here with nowhere to put it.
  EXPECT_EQ(s->loggedUrl("https://h2/", static_cast<IKavrel2String **>(nullptr)), 2u);
  EXPECT_EQ(s->loggedUrlAsync("https://h2/", nullptr), 2u);
  EXPECT_EQ(s->ssoLoggedUrl("", &str), 2u);
  EXPECT_EQ(s->ssoLoggedUrlAsync("https://h2/", nullptr), 2u);
  EXPECT_EQ(s->kongZhongLoggedUrl("", text), 2u);
  EXPECT_EQ(s->kongZhongLoggedUrlAsync("https://kz/", nullptr), 2u);
  EXPECT_EQ(s->openItemPage(""), 2u);
  EXPECT_EQ(s->openItemPageAsync("g", nullptr), 2u);
  (void)handle;
  // Every refusal above is decided locally, before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionLoggedUrl, SingleSignOnAddress)
{
  const std::string base = "https://" + server.host(1) + "/sso/loginByShortToken?short_token=a%2fb";
  // A null, empty or "any" service leaves the parameter out. The comparison is case sensitive, so
  // "Any" is sent as a real service name, and "shop&x=1" is escaped to "shop%26x%3d1" so that it
  // stays one value.
  const struct
  {
    const char *service;
    std::string url;
  } cases[] = {
      {nullptr, base + "&return_url=https%3a%2f%2fr%2fp%3fq%3d1"},
      {"", base + "&return_url=https%3a%2f%2fr%2fp%3fq%3d1"},
      {"any", base + "&return_url=https%3a%2f%2fr%2fp%3fq%3d1"},
      {"Any", base + "&service=Any&return_url=https%3a%2f%2fr%2fp%3fq%3d1"},
      {"shop&x=1", base + "&service=shop%26x%3d1&return_url=https%3a%2f%2fr%2fp%3fq%3d1"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.service ? c.service : "(null)");
    server.reset();
    server.script(shortTokenPath, R"({"status":"OK","short_token":"a/b"})");
    SessionPtr s = loggedIn();
    IKavrel2String *out = nullptr;
    // The third argument has no effect on the address: its text appears in none of the expected
    // ones.
    ASSERT_EQ(s->ssoLoggedUrl("https://r/p?q=1", &out, "ignored", c.service), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getText(), c.url);
    out->release();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "127.0.0.2");
    EXPECT_EQ(seen[0].fields, (Fields{{"token", "tok"}}));
  }
}

TEST_F(SessionLoggedUrl, KongZhongAddressIsSigned)
{
  const std::string tail = "&timestamp=1700000123&sign=";
  // The account is the login unless a WeGame id is set, so id 42 replaces "acc" and brings the
  // code "weg". A non-empty channelCode in the target wins over option 38 and is not added again;
  // an empty one, or "mychannelCode", does not count as a code. Three cases with different targets
  // share the signature c7b321..., as account, code and time are the same, so the rest of the
  // target has no part in it.
  const struct
  {
    const char *name;
    const char *login;
    uint64_t wegameId;
    const char *option38;
    const char *target;
    std::string url;
  } cases[] = {
      {"defaults", "acc", 0, nullptr, "https://kz.test/p",
       "https://kz.test/p?accountId=acc&channelCode=963" + tail + "c7b321720f6e6dc5342fdf5c30a6b9f0"},
      {"wegame id", "acc", 42, nullptr, "https://kz.test/p",
       "https://kz.test/p?accountId=42&channelCode=weg" + tail + "4de04e89bb93d70795268ea6ca018af1"},
      {"code in the target", "acc", 0, "opt", "https://kz.test/p?channelCode=XYZ&a=1",
       "https://kz.test/p?channelCode=XYZ&a=1&accountId=acc" + tail + "1be7cd7ffc1b0161c5d5793be3ca51c9"},
      {"empty code in the target", "acc", 0, nullptr, "https://kz.test/p?channelCode=&a=1",
       "https://kz.test/p?channelCode=&a=1&accountId=acc&channelCode=963" + tail +
           "c7b321720f6e6dc5342fdf5c30a6b9f0"},
      {"code only inside another name", "acc", 0, nullptr, "https://kz.test/p?mychannelCode=XYZ",
       "https://kz.test/p?mychannelCode=XYZ&accountId=acc&channelCode=963" + tail +
           "c7b321720f6e6dc5342fdf5c30a6b9f0"},
      {"option 38", "acc", 0, "opt", "https://kz.test/p?",
       "https://kz.test/p?accountId=acc&channelCode=opt" + tail + "cfe97b3902be121a7e7b193677ca474a"},
      {"login cannot add parameters", "a&b=c", 0, nullptr, "https://kz.test/p",
       "https://kz.test/p?accountId=a%26b%3dc&channelCode=963" + tail + "f72c7a1cebd9fc1ea31cbae90a191780"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The time is part of the address, so the clock is pinned to the second that tail expects.
    test_clock() = 1700000123;
    SessionPtr s = loggedIn(c.login);
    // Zero stands for no WeGame id in this table, so the setter is skipped.
    if (c.wegameId)
      s->setWegameId(c.wegameId);
    if (c.option38)
    {
      ASSERT_EQ(s->setStringOption(38, c.option38), 0u);
    }
    std::string url;
    ASSERT_EQ(s->kongZhongLoggedUrl(c.target, url), 0u);
    EXPECT_EQ(url, c.url);
  }
  // The address is built and signed locally; none of the cases contacts the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionLoggedUrl, KongZhongAsyncCallsBackBeforeReturningAndNeedsAKey)
{
  test_clock() = 1700000123;
  SessionPtr s = loggedIn();
  RecordingCallback cb;
  cb.releaseStrings = true;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->kongZhongLoggedUrlAsync("https://kz.test/p", &handle), 0u);
  // The records are read without any wait, because the callback has run on the calling thread by
  // the time the call returns.
  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actionId, 46);
  EXPECT_EQ(calls[0].status, 0);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

  // Without a key the call fails with 2 and leaves the string alone, rather than handing out an
  // unsigned address.
  kav_session_settings().channelSignKey.clear();
  SessionPtr unkeyed = loggedIn();
  std::string url = "kept";
  EXPECT_EQ(unkeyed->kongZhongLoggedUrl("https://kz.test/p", url), 2u);
  EXPECT_EQ(url, "kept");
}

TEST_F(SessionLoggedUrl, ItemPage)
{
  const char *item = R"({"status":"OK","items":{"g1":{"url":"https://shop.test/g1"}}})";
  // The item answer must be good, or the action ends after one request with that error. The stoken
  // is only an extra: if it is refused, empty or unreachable, the plain page opens and the code
  // stays 0. PSN_RESTRICTED is the exception, giving 16 and opening nothing. Without a login no
  // stoken is asked for, hence one request. The signed-in address is built on the item page's own
  // host, shop.test.
  const struct
  {
    const char *name;
    bool loggedIn;
    const char *itemAnswer; // null: not scripted (404)
    const char *stokenAnswer;
    uint32_t code;
    size_t requests;
    const char *opened; // null: nothing opened
  } cases[] = {
      {"no token", false, item, nullptr, 0, 1, "https://shop.test/g1"},
      {"signed in", true, item, R"({"status":"OK","stoken":"st"})", 0, 2,
       "https://shop.test/kavrel/token_login.php?stoken=st&ret=https%3a%2f%2fshop.test%2fg1"},
      {"restricted", true, item, R"({"status":"PSN_RESTRICTED"})", 16, 2, nullptr},
      {"stoken refused", true, item, R"({"status":"EXPIRED"})", 0, 2, "https://shop.test/g1"},
      {"empty stoken", true, item, R"({"status":"OK","stoken":""})", 0, 2, "https://shop.test/g1"},
      {"stoken request fails", true, item, nullptr, 0, 2, "https://shop.test/g1"},
      {"no such item", true, R"({"status":"NOITEM"})", nullptr, 5, 1, nullptr},
      {"no page address", true, R"({"status":"OK","items":{"g1":{"title":"t"}}})", nullptr, 0xFFFF, 1, nullptr},
      {"other item's page", true, R"({"status":"OK","items":{"g2":{"url":"https://shop.test/g2"}}})", nullptr,
       0xFFFF, 1, nullptr},
      {"item request fails", true, nullptr, nullptr, kav_curl_error_code(22), 1, nullptr},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    // A path left unscripted makes that request fail, which is how the two "request fails" rows
    // work.
    if (c.itemAnswer)
      server.script(itemPath, c.itemAnswer);
    if (c.stokenAnswer)
      server.script(stokenPath, c.stokenAnswer);
    SessionPtr s = c.loggedIn ? loggedIn() : makeTrusted();
    ErrorLogCapture log;
    RecordingCallback cb;
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(s->openItemPageAsync("g1", &handle), 0u);
    // The callback comes before the done mark, so once the wait is over its record is certain to
    // be there.
    ASSERT_TRUE(wait_done(handle));
    const auto calls = cb.records();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].actionId, 17);
    EXPECT_EQ(calls[0].status, int32_t(c.code));
    EXPECT_EQ(calls[0].result, nullptr);
    EXPECT_FALSE(calls[0].doneWasSet) << "done follows the completion";
    // The cast holds because openItemPageAsync filled this handle. openedUrl stays empty when
    // nothing was opened.
    auto *action = static_cast<KavSession::OpenItemPageAction *>(handle.action);
    EXPECT_EQ(action->openedUrl, c.opened ? c.opened : "");
    EXPECT_EQ(log.hasLine(notOpened), c.opened != nullptr);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen[0].path, itemPath);
    // The token goes along with the item request only when there is one; a session without a login
    // sends the guid alone.
    EXPECT_EQ(seen[0].fields, c.loggedIn ? (Fields{{"guid", "g1"}, {"token", "tok"}}) : (Fields{{"guid", "g1"}}));
    if (c.requests == 2)
    {
      EXPECT_EQ(seen[1].path, stokenPath);
      EXPECT_EQ(seen[1].fields, (Fields{{"token", "tok"}}));
    }
  }
}

TEST_F(SessionLoggedUrl, BlockingItemPageWaitsForBothRequests)
{
  server.script(itemPath, R"({"status":"OK","items":{"g1":{"url":"https://shop.test/g1"}}})");
  server.script(stokenPath, R"({"status":"PSN_RESTRICTED"})", 300);
  SessionPtr s = loggedIn();
  // Code 16 can only come from the second answer, so getting it here proves that the call did not
  // return after the item request.
  EXPECT_EQ(s->openItemPage("g1"), 16u);
  EXPECT_EQ(server.requests().size(), 2u);
  // By the time the blocking call returns, its action is no longer registered with the session.
  EXPECT_FALSE(s->hasAction(kav_logged_url_kind::openItemPage));
}

TEST_F(SessionLoggedUrl, SecretsStayOutOfTheTransferLog)
{
  server.script(stokenPath, R"({"status":"OK","stoken":"AnsStokenSecret"})");
  server.script(shortTokenPath, R"({"status":"OK","short_token":"AnsShortSecret"})");
  server.script(itemPath, R"({"status":"OK","items":{"g1":{"url":"https://shop.test/g1"}}})");
  // The login is built by hand because loggedIn() uses "tok", too short and common a text to
  // search a log for.
  SessionPtr s = makeTrusted();
  KavSession::LoginState state;
  state.login = "acc";
  state.token = "ReqTokSecret";
  s->storeLogin(state);
  ASSERT_EQ(s->setIntOption(5, 1), 0u);
  ErrorLogCapture log;
  std::string text;
  // An unlisted host is used on purpose: it adds the line about the refused host to the log that
  // is searched.
  EXPECT_EQ(s->loggedUrl("https://evil.test/", text), 0u);
  EXPECT_EQ(s->ssoLoggedUrl("https://r/", text), 0u);
  EXPECT_EQ(s->kongZhongLoggedUrl("https://kz.test/", text), 0u);
  EXPECT_EQ(s->openItemPage("g1"), 0u);
  std::string all;
  for (const std::string &line : log.appCalls())
    all += line + "\n";
  // Without this check the search below would also pass on a log to which nothing had been
  // written.
  EXPECT_NE(all.find("======="), std::string::npos) << "the transfer dumps were on";
  for (const char *secret : {"ReqTokSecret", "AnsStokenSecret", "AnsShortSecret", signKey})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}
