// Web login, KongZhong and Tencent logins against the loopback web API.
#include "../kavSessionWebLogin.h"
#include "actionFixture.h"

#include <kav/kavLog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>
#include <string>

namespace
{
using Fields = std::map<std::string, std::string>;
constexpr const char *gsidPath = "/proxy/api/gameSession/getGsid";

// Guards logLines. The sink is a plain function without a context argument, so the lines are kept
// at file level.
std::mutex logLock;
std::vector<std::string> logLines;
void keep_line(const char *line)
{
  std::lock_guard<std::mutex> g(logLock);
  logLines.emplace_back(line);
}
// Counts the lines that contain the text, not how often it occurs within a line.
int count_lines(const std::string &text)
{
  std::lock_guard<std::mutex> g(logLock);
  return int(std::count_if(logLines.begin(), logLines.end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; }));
}
} // namespace

class ChannelLogins : public ActionTest
{
};

TEST(KongZhongUrl, ChannelCodeIsAddedOnce)
{
  // The code is added with "?" or, if the URL already has a query, with "&". A channelcode already
  // present is kept even if its value differs, and an empty code leaves the URL alone. The value
  // is escaped, so "a&b=c" becomes "a%26b%3dc" and cannot add fields of its own.
  const struct
  {
    const char *url;
    const char *code;
    const char *expected;
  } cases[] = {
      {"https://h/login.php", "kz1", "https://h/login.php?channelcode=kz1"},
      {"https://h/login.php?a=1", "kz1", "https://h/login.php?a=1&channelcode=kz1"},
      {"https://h/login.php?channelcode=x", "kz1", "https://h/login.php?channelcode=x"},
      {"https://h/login.php", "", "https://h/login.php"},
      {"https://h/login.php", "a&b=c", "https://h/login.php?channelcode=a%26b%3dc"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_kongzhong_login_url(c.url, c.code), c.expected) << c.url << " " << c.code;
}

TEST_F(ChannelLogins, KongZhongSendsTokenAndKeepsMessages)
{
  SessionPtr s = makeTrusted("prod", "kzgame", 0);
  // The channel code comes from this option and shows up in the URL, while the token travels with
  // the form fields.
  ASSERT_EQ(s->setStringOption(38, "chan"), 0u);
  server.script(loginPath, R"({"status":"NOMONEY","msg":"why"})");
  EXPECT_EQ(s->kongZhongLogin("kzt"), 10u);
  std::string message;
  s->getLoginMessage(message);
  EXPECT_EQ(message, "why") << "kept on every failure";
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].raw.target, "/login.php?channelcode=chan");
  EXPECT_EQ(seen[0].fields, (Fields{{"kz_token", "kzt"}, {"game", "kzgame"}, {"meta", "1"}}));

  server.script(loginPath, R"({"status":"OK","login":"k","tags":"psnrestricted","fcm":0})");
  // The same session logs in after a failure, so the earlier refusal leaves nothing behind that
  // blocks it.
  EXPECT_EQ(s->kongZhongLogin("kzt"), 0u) << "only account logins refuse restricted tags";
  EXPECT_EQ(s->getLoginState().login, "k");
  EXPECT_EQ(s->getFcm(), 0);
  EXPECT_EQ(s->kongZhongLogin(""), 2u);
  EXPECT_EQ(s->kongZhongLoginAsync("t", nullptr), 2u);
}

TEST_F(ChannelLogins, WebLoginHasNoBrowserHere)
{
  SessionPtr s = makeTrusted();
  // Lines kept from an earlier use would spoil the count below.
  logLines.clear();
  const KavLogSink previous = kav_log_set_sink(keep_line);
  EXPECT_EQ(s->webLogin("g1"), 0xFFFFu);
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  EXPECT_EQ(s->webLoginAsync("g1", &handle), 0xFFFFu);
  // The old sink goes back before the ASSERT, which could leave the test early and keep this one
  // installed.
  kav_log_set_sink(previous);
  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 1u);
  // The callback reports 2 although the call itself returned 0xFFFF; the two values are separate.
  EXPECT_EQ(calls[0].status, 2);
  EXPECT_EQ(calls[0].actionId, 42);
  EXPECT_EQ(calls[0].result, nullptr);
  // One line for each of the two attempts.
  EXPECT_EQ(count_lines("In-browser web auth not implemented on this platform"), 2);
  // A failed attempt must not leave its action registered, or the next web login would be refused
  // as busy.
  EXPECT_FALSE(s->hasAction(kav_channel_kind::webLogin));
  EXPECT_EQ(s->webLogin(""), 2u);
  EXPECT_EQ(s->webLoginAsync("g", nullptr), 2u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChannelLogins, TencentIsNotAvailable)
{
  SessionPtr s = makeTrusted();
  EXPECT_EQ(s->tencentLogin(), 0xFFFFu);
  EXPECT_EQ(s->tencentLogin(), 0xFFFFu) << "the entry is free again, not busy";
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  EXPECT_EQ(s->tencentLoginAsync(&handle), 0xFFFFu);
  // Here a null handle is accepted and gives the same code, unlike webLoginAsync, which answers 2.
  EXPECT_EQ(s->tencentLoginAsync(nullptr), 0xFFFFu);
  // Only the call with a handle has a callback to run; the other three report through their return
  // value.
  ASSERT_EQ(cb.records().size(), 1u);
  EXPECT_EQ(cb.records()[0].status, 0xFFFF);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChannelLogins, SessionIdAnswers)
{
  // The status decides, not the presence of an id. OK without "gsid" succeeds but leaves the
  // output as it was, and ERROR fails even though it carries one.
  const struct
  {
    const char *answer;
    uint32_t code;
    const char *text;
  } cases[] = {
      {R"({"status":"OK","gsid":"G-1"})", 0, "G-1"},
      {R"({"status":"OK"})", 0, "kept"},
      {R"({"status":"ERROR","gsid":"G-2"})", 0xFFFF, "kept"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.answer);
    server.reset();
    server.script(gsidPath, c.answer);
    SessionPtr s = makeTrusted("prod", "g", 0);
    std::string text = "kept";
    EXPECT_EQ(s->webLoginSessionId(text), c.code);
    EXPECT_EQ(text, c.text);
    IKavrel2String *out = nullptr;
    EXPECT_EQ(s->webLoginSessionId(&out), c.code);
    // A null result stands for an unchanged output and is mapped to "kept", so both forms can be
    // checked against the same column.
    EXPECT_EQ(out ? std::string(out->getText()) : std::string("kept"), c.text);
    KavSessionString::release(out);
    // Without a handle the call waits and returns the final code itself.
    EXPECT_EQ(s->webLoginSessionIdAsync(nullptr), c.code);
    const auto seen = server.requests();
    // One request for each of the three calls: the id is not cached, and an ERROR does not lead to
    // a second try.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].host, "127.0.0.2");
    EXPECT_EQ(seen[0].fields, (Fields{{"nojwt", "1"}, {"game", "g"}, {"meta", "1"}}));
  }
  SessionPtr s = makeTrusted();
  EXPECT_EQ(s->webLoginSessionId(static_cast<IKavrel2String **>(nullptr)), 2u);
}
