// The Xbox link request and the Xbox address getters.
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

class XboxLink : public ActionTest
{
};

TEST_F(XboxLink, SendsOnlyGameAndLoginWithItsHeaders)
{
  server.script("/live_link.php", R"({"status":"NOTOWNER"})");
  SessionPtr s = makeTrusted("prod", "xgame", 77, "steam");
  // The scripted NOTOWNER status comes back as result 13. The null signature is allowed here, and
  // the check below reads it back as an empty header.
  EXPECT_EQ(s->xboxLink("me", "XBL3.0 x=1;abc", nullptr), 13u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  // The whole map is compared, so an extra field, such as one for the "steam" argument, would fail
  // the test.
  EXPECT_EQ(seen[0].fields, (std::map<std::string, std::string>{{"game", "xgame"}, {"login", "me"}}));
  EXPECT_EQ(seen[0].header("Authorization"), "XBL3.0 x=1;abc");
  EXPECT_EQ(seen[0].header("Signature"), "");

  // An empty authorization, a null login and a null last argument each give 2. The request count,
  // still 1 afterwards, shows that none of them reached the server.
  EXPECT_EQ(s->xboxLink("me", "", "sig"), 2u);
  EXPECT_EQ(s->xboxLink(nullptr, "a", "sig"), 2u);
  EXPECT_EQ(s->xboxLinkAsync("me", "a", "sig", nullptr), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(XboxLink, UrlGettersGiveTheKindsUrls)
{
  SessionPtr s = makeTrusted();
  std::string url;
  s->xboxLoginUrl(url);
  EXPECT_EQ(url, "https://" + server.host(0) + "/login_live.php");
  IKavrel2String *text = s->xboxLinkUrl();
  EXPECT_EQ(std::string(text->getText()), "https://" + server.host(0) + "/live_link.php");
  // The caller gives the returned object back with release(), so its text is copied into a
  // std::string before that.
  text->release();
}
