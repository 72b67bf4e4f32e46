#include <util/tarsUrlOrigin.h>

#include <gtest/gtest.h>

TEST(UrlOrigin, RedirectTargetsOnTheSameOriginOnly)
{
  const char *from = "https://api.example:8443/login?x=1";
  struct Case
  {
    const char *location;
    bool same;
  } cases[] = {
    {"/next", true},
    {"next?y=2", true},
    {"?only=query", true},
    {"#frag", true},
    {"", true},
    {"https://api.example:8443/other", true},
    {"HTTPS://API.Example:8443/other", true},
    {"https://user:pw@api.example:8443/", true},
    {"https://api.example.:8443/", true},
    {"//api.example:8443/x", true},
    {"https://api.example/other", false}, // default port 443
    {"https://api.example:9443/other", false},
    {"http://api.example:8443/other", false},
    {"https://evil.example:8443/", false},
    {"//evil.example:8443/x", false},
    {"https://api.example:8443@evil.example:8443/", false},
    {"https://api.example.evil:8443/", false},
    {"ftp://api.example:8443/", false},
    {"javascript:alert(1)", false},
    {"/\\evil.example/", false},
    {"https://api.example:8443\\@evil.example/", false},
    {"https://api.example:84x3/", false},
    {"https://[::1]:8443/", false},
    {"https:///path", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(redirect_keeps_origin(from, c.location), c.same) << c.location;
}

TEST(UrlOrigin, DefaultPortsAndAddresses)
{
  EXPECT_TRUE(redirect_keeps_origin("http://127.0.0.1/a", "http://127.0.0.1:80/b"));
  EXPECT_TRUE(redirect_keeps_origin("https://h/a", "https://h:443/b"));
  EXPECT_FALSE(redirect_keeps_origin("http://127.0.0.1:8080/a", "http://127.0.0.2:8080/b"));
  EXPECT_TRUE(redirect_keeps_origin("http://[::1]:81/a", "http://[::1]:81/b"));
  EXPECT_FALSE(redirect_keeps_origin("not a url", "/b"));
}
