/*
 * Fixes how the URL helpers find the parts of a URL, edit them in place and encode text. The span
 * functions give offsets into the URL, while the others return a part or change the string passed
 * in. URLs without a scheme, and empty ones, are accepted throughout.
 */
#include <kav/kavUrl.h>

#include <gtest/gtest.h>

#include <string>

TEST(KavUrl, PartsTable)
{
  const struct
  {
    const char *url;
    const char *host;
    const char *base;
    const char *path;
    uint32_t port; // 0: none (the default below)
  } cases[] = {
    {"https://h:8080/p", "h", "https://h", ":8080/p", 8080},
    {"https://h/p/q?x=1", "h", "https://h", "/p/q?x=1", 0},
    {"h:81/p", "h", "h", ":81/p", 81},
    {"host.example/p", "host.example", "host.example", "/p", 0},
    {"https://h?x=1", "h?x=1", "https://h?x=1", "", 0},
    {"https://h/p:99", "h", "https://h", "/p:99", 99},
    {"https://h:", "h", "https://h", ":", 0},
    {"https://h:x/p", "h", "https://h", ":x/p", 0},
    {"ab", "ab", "ab", "", 0},
    {"https://", "", "https://", "", 0},
    {"", "", "", "", 0},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(kav_url_host(c.url), c.host) << c.url;
    EXPECT_EQ(kav_url_base(c.url), c.base) << c.url;
    EXPECT_EQ(kav_url_path(c.url), c.path) << c.url;
    EXPECT_EQ(kav_url_port(c.url, 0), c.port) << c.url;
  }
  EXPECT_FALSE(kav_url_host_span("").found());
  EXPECT_FALSE(kav_url_port_span("").found());
  KavUrlSpan host = kav_url_host_span("http://abc:1/");
  EXPECT_EQ(host.begin, 7);
  EXPECT_EQ(host.end, 10);
  KavUrlSpan port = kav_url_port_span("http://abc:123/");
  EXPECT_EQ(port.begin, 11);
  EXPECT_EQ(port.end, 14);
  EXPECT_EQ(kav_url_port("https://h/p", 443), 443u);
  // Falls back to the default instead of wrapping round to some other port number.
  EXPECT_EQ(kav_url_port("https://h:99999999999/", 443), 443u) << "too large for a port";
}

TEST(KavUrl, Scheme)
{
  EXPECT_EQ(kav_url_scheme("https://h/p"), "https");
  EXPECT_EQ(kav_url_scheme("h/p"), "");
  std::string url = "http://h/p";
  kav_url_set_scheme(url, "https");
  EXPECT_EQ(url, "https://h/p");
  // The scheme may be given with or without its "://"; the separator is not doubled.
  kav_url_set_scheme(url, "ftp://");
  EXPECT_EQ(url, "ftp://h/p");
  url = "h/p";
  kav_url_set_scheme(url, "https");
  EXPECT_EQ(url, "https://h/p");
}

TEST(KavUrl, ReplaceHost)
{
  std::string url = "https://primary.example:8443/api?x=1";
  kav_url_replace_host(url, "10.0.0.1");
  // Only the host span changes, so scheme, port, path and query survive.
  EXPECT_EQ(url, "https://10.0.0.1:8443/api?x=1");
  url = "backup/x";
  kav_url_replace_host(url, "b");
  EXPECT_EQ(url, "b/x");
  url = "";
  kav_url_replace_host(url, "b");
  EXPECT_EQ(url, "") << "no host span, nothing replaced";
}

TEST(KavUrl, AppendPathAndQuery)
{
  // A slash is added only when neither side brings one, and none is removed, so two slashes stay.
  // An empty URL or part adds no slash.
  const struct
  {
    const char *url, *part, *expected;
  } paths[] = {
    {"https://h", "p", "https://h/p"},
    {"https://h/", "p", "https://h/p"},
    {"https://h", "/p", "https://h/p"},
    {"https://h/", "/p", "https://h//p"},
    {"https://h", "", "https://h"},
    {"", "p", "p"},
  };
  for (const auto &c : paths)
    EXPECT_EQ(kav_url_join(c.url, c.part), c.expected) << c.url << " + " << c.part;

  // The joining character depends on what is there: "?" for the first query, "&" for a later one,
  // and none if the URL is empty or already ends in either.
  std::string url = "https://h/p";
  kav_url_add_query(url, "a=1");
  EXPECT_EQ(url, "https://h/p?a=1");
  kav_url_add_query(url, "b=2");
  EXPECT_EQ(url, "https://h/p?a=1&b=2");
  kav_url_add_query(url, "");
  EXPECT_EQ(url, "https://h/p?a=1&b=2");
  url = "https://h/p?";
  kav_url_add_query(url, "a=1");
  EXPECT_EQ(url, "https://h/p?a=1");
  url = "https://h/p?a=1&";
  kav_url_add_query(url, "b=2");
  EXPECT_EQ(url, "https://h/p?a=1&b=2");
  url = "";
  kav_url_add_query(url, "a=1");
  EXPECT_EQ(url, "a=1");
}

TEST(KavUrl, Encode)
{
  // A blank becomes "+", and the escapes use lower-case hex; "-", "_" and "~" are escaped, while
  // "." is kept.
  EXPECT_EQ(kav_url_encode("a b-."), "a+b%2d.");
  EXPECT_EQ(kav_url_encode("AZaz09._~"), "AZaz09.%5f%7e");
  EXPECT_EQ(kav_url_encode("ü&="), "%c3%bc%26%3d");
  // The explicit length keeps the NUL, which would otherwise end the literal at once.
  EXPECT_EQ(kav_url_encode(std::string("\0\x7f", 2)), "%00%7f");
  EXPECT_EQ(kav_url_encode(""), "");
}
