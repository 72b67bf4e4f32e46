// Reading response header lines into the map, and the form they take in
// the log (the one masking rule of util/tarsSecretFields.h).
#include "../headerLines.h"

#include <util/tarsSecretFields.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace httprequests;

namespace
{
// Feeds the lines in order into one HeaderMap, then copies the entries into a map that owns its
// strings, as HeaderMap only views the texts it is given.
std::map<std::string, std::string> read_lines(const std::vector<std::string> &lines)
{
  HeaderMap map;
  for (const std::string &l : lines)
    add_header_line(map, l);
  std::map<std::string, std::string> out;
  for (const HeaderMap::Entry &e : map)
    out.emplace(e.name, e.value);
  return out;
}
} // namespace

TEST(HttpHeaderLines, LinesBecomeMapEntries)
{
  struct Case
  {
    const char *name;
    std::vector<std::string> lines;
    std::map<std::string, std::string> expected;
  } cases[] = {
    {"no space after the colon", {"A:1\r\n"}, {{"A", "1"}}},
    {"several spaces", {"A:    1\r\n"}, {{"A", "1"}}},
    {"value ends at CR LF", {"A: 1 2 \r\n"}, {{"A", "1 2 "}}},
    {"no line end", {"A: v"}, {{"A", "v"}}},
    {"later line wins", {"A: 1\r\n", "A: 2\r\n"}, {{"A", "2"}}},
    {"empty value", {"A:\r\n"}, {}},
    {"blank value", {"A:    \r\n"}, {}},
    {"blank value keeps the earlier one", {"A: 1\r\n", "A:  \r\n"}, {{"A", "1"}}},
    {"status line", {"HTTP/1.1 200 OK\r\n"}, {}},
    {"name untrimmed", {" A : 1\r\n"}, {{" A ", "1"}}},
    {"letter case makes two names", {"ab: 1\r\n", "AB: 2\r\n"}, {{"AB", "2"}, {"ab", "1"}}},
    {"first colon splits", {"A: b:c\r\n"}, {{"A", "b:c"}}},
  };
  // The cases fix the parsing rules: spaces before a value are dropped but those after it stay, as
  // in "1 2 ", and a name is taken exactly as written. A blank value is ignored and does not erase
  // an earlier one.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_lines(c.lines), c.expected);
  }
}

TEST(HttpHeaderLines, MapIsSortedByteWiseAndLooksUpExactly)
{
  HeaderMap map;
  const std::string names[] = {"b", "B", "ab", "a", "\xff", "abc"};
  std::vector<std::string> values; // the map only views its texts
  // All the values are built before the first assign. Growing the vector later would move its
  // strings and leave the map's views dangling.
  for (const std::string &n : names)
    values.push_back("v" + n);
  for (size_t i = 0; i < std::size(names); i++)
    map.assign(names[i], values[i]);
  std::vector<std::string> order;
  for (const HeaderMap::Entry &e : map)
    order.emplace_back(e.name);
  // "B" (0x42) comes before "a" (0x61), and a prefix such as "ab" before "abc". "\xff" comes last,
  // which holds just when bytes are compared as unsigned.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "abc", "b", "\xff"}));
  ASSERT_NE(map.find("ab"), nullptr);
  EXPECT_EQ(*map.find("ab"), "vab");
  EXPECT_EQ(map.find("AB"), nullptr);
  EXPECT_EQ(map.find("abcd"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);
}

TEST(HttpHeaderLines, SecretsAreMaskedWhole)
{
  struct Case
  {
    const char *in;
    const char *out;
  } cases[] = {
    {"Cookie: s=1\r\n", "Cookie: ***\r\n"},
    {"set-cookie: sid=abc; Path=/", "set-cookie: ***"},
    {"AUTHORIZATION:Bearer x", "AUTHORIZATION:***"},
    {"Location: https://h/next?token=t&x=1", "Location: https://h/next?token=***&x=1"},
    {"X-Refresh-Token: t", "X-Refresh-Token: ***"},
    {"tokenizer: t", "tokenizer: ***"},
    {"Content-Type: text/html\r\n", "Content-Type: text/html\r\n"},
    {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
    {"X-Cookies-Seen: 3", "X-Cookies-Seen: 3"},
    {"A: 1\nCookie: c\nB: 2", "A: 1\nCookie: ***\nB: 2"},
    {"", ""},
  };
  // A secret header loses its whole value but keeps its line end, while in Location just the token
  // value is hidden. The name test is broad for "token", so "tokenizer" is masked too, but
  // "X-Cookies-Seen" is not.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mask_secret_fields(c.in), c.out);
  }
}
