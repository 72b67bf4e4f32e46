/*
 * Pins down the edge cases of the string helpers: prefix tests, splitting, joining, trimming,
 * ASCII case folding and replacing. Variants that differ in container or separator type run over
 * the same tables, so they must agree. Splitting and joining are not exact inverses: ",a" splits
 * into an empty piece and "a", which join back to "a".
 */
#include <kav/kavStrings.h>

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

TEST(KavStrings, PrefixTests)
{
  const char text[] = "content-type: x";
  EXPECT_TRUE(kav_range_starts_with(text, text + 7, "content"));
  EXPECT_FALSE(kav_range_starts_with(text, text + 6, "content")) << "range shorter than the prefix";
  // The range form differs here from kav_str_starts_with, where an empty text does start with an
  // empty prefix.
  EXPECT_FALSE(kav_range_starts_with(text, text, "")) << "an empty range never matches";
  EXPECT_TRUE(kav_range_starts_with(text, text + 1, ""));
  EXPECT_FALSE(kav_range_starts_with(text, text + 7, nullptr));

  EXPECT_TRUE(kav_str_starts_with("abc", "ab"));
  EXPECT_TRUE(kav_str_starts_with("abc", ""));
  EXPECT_TRUE(kav_str_starts_with("", ""));
  EXPECT_FALSE(kav_str_starts_with("ab", "abc"));
  EXPECT_FALSE(kav_str_starts_with(nullptr, "a"));
  EXPECT_FALSE(kav_str_starts_with("a", nullptr));
}

TEST(KavStrings, SplitTable)
{
  // A separator closes the piece before it, and a piece is added after the last separator only if
  // text remains. So "a," gives one piece, "," gives one empty piece and an empty text gives none.
  const struct
  {
    std::string text;
    Strings expected;
  } cases[] = {
    {"", {}},
    {"abc", {"abc"}},
    {"a,,b", {"a", "", "b"}},
    {",a", {"", "a"}},
    {"a,", {"a"}},
    {",", {""}},
    {",,", {"", ""}},
    {"a,b,c", {"a", "b", "c"}},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(kav_split(c.text, ','), c.expected) << c.text;
    EXPECT_EQ(kav_split_view(c.text.data(), c.text.size(), ','), c.expected) << c.text;
    EXPECT_EQ(kav_split_by_string(c.text, ","), c.expected) << c.text;
  }
  EXPECT_EQ(kav_split_by_string("a--b--", "--"), Strings({"a", "b"}));
  // The scan goes left to right: the first two dashes form the separator, and the third stays with
  // the next piece.
  EXPECT_EQ(kav_split_by_string("a---b", "--"), Strings({"a", "-b"})) << "separators never overlap";
  EXPECT_EQ(kav_split_by_string("", "--"), Strings());
  EXPECT_EQ(kav_split_set("b,a,b", ','), std::set<std::string>({"a", "b"}));
  EXPECT_EQ(kav_split_set_by_string("b::a::b::", "::"), std::set<std::string>({"a", "b"}));
  // A null pointer gives no pieces even when the length is not zero.
  EXPECT_TRUE(kav_split_view(nullptr, 4, ',').empty());
}

TEST(KavStrings, JoinTable)
{
  // The separator is written only once the result has text, so leading empty items vanish: "", "",
  // "b" gives "b". Later empty items still count: "a", "", "c" gives "a,,c".
  const struct
  {
    Strings items;
    std::string expected;
  } cases[] = {
    {{}, ""},
    {{"", "", "b"}, "b"},
    {{"a", "", "c"}, "a,,c"},
    {{"a", ""}, "a,"},
    {{"x", "y", "z"}, "x,y,z"},
  };
  for (const auto &c : cases)
  {
    const std::list<std::string> as_list(c.items.begin(), c.items.end());
    EXPECT_EQ(kav_join(c.items, ","), c.expected);
    EXPECT_EQ(kav_join_char(c.items, ','), c.expected);
    EXPECT_EQ(kav_join_list(as_list, ","), c.expected);
    EXPECT_EQ(kav_join_list_char(as_list, ','), c.expected);
  }
  EXPECT_EQ(kav_join_list_char({"x", "y", "z"}, '/'), "x/y/z");
  EXPECT_EQ(kav_join({"a", "b"}, " / "), "a / b");

  const Strings items = {"a", "b", "c", "d"};
  // The numbers are a start index and a count, not an end index. A count of -1 means up to the
  // end, a count that is too large is cut off, and a start equal to the size gives an empty
  // result.
  EXPECT_EQ(kav_join_range(items, 1, 2, "+"), "b+c");
  EXPECT_EQ(kav_join_range(items, 1, -1, "+"), "b+c+d");
  EXPECT_EQ(kav_join_range(items, 2, 10, "+"), "c+d");
  EXPECT_EQ(kav_join_range(items, 4, -1, "+"), "");
  EXPECT_EQ(kav_join_char_range(items, 0, 0, '+'), "");
  EXPECT_EQ(kav_join_char_range(items, 3, 1, '+'), "d");

  // A std::set iterates in sorted order, so the insertion order does not show in the result.
  const std::set<std::string> set = {"b", "a", "c"};
  EXPECT_EQ(kav_join_set(set, ", "), "a, b, c");
  EXPECT_EQ(kav_join_set_char(set, ';'), "a;b;c");
}

TEST(KavStrings, Trim)
{
  using namespace std::string_literals;
  EXPECT_EQ(kav_trim(" \t\r\n a b \r\n\t "), "a b");
  EXPECT_EQ(kav_trim("\0a\0\0"s), "\0a"s) << "NUL goes only at the end";
  // Blanks and NULs at the end are removed in whatever order they are mixed.
  EXPECT_EQ(kav_trim("a \0 \0"s), "a");
  EXPECT_EQ(kav_trim(" \t\n"), "");
  EXPECT_EQ(kav_trim(""), "");
  EXPECT_EQ(kav_trim("\va\f"), "\va\f") << "only tab, LF, CR and blank are white space";
  const char view[] = "  x  yz";
  // The length of 5 ends the view before "yz", so the two blanks after "x" count as trailing.
  EXPECT_EQ(kav_trim_view(view, 5), "x");
  EXPECT_EQ(kav_trim_view(nullptr, 3), "");
}

TEST(KavStrings, AsciiCaseInsensitiveEquality)
{
  using namespace std::string_literals;
  // The pairs "@" and "`", and "[" and "{", differ by 0x20 just as "A" and "a" do, but lie right
  // outside the letters, so folding by that bit alone would fail. Bytes above ASCII are not
  // folded, and the comparison goes on past an embedded NUL.
  const struct
  {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Gold", "gOLD", true},   {"gold", "gold", true},     {"", "", true},
      {"gold", "golds", false}, {"gold", "gol", false},     {"a-Z", "A-z", true},
      {"@", "`", false},        {"[", "{", false},          {"\xC4"s, "\xE4"s, false},
      {"a\0b"s, "A\0B"s, true}, {"a\0b"s, "a\0c"s, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(KavStrings, Replace)
{
  EXPECT_EQ(kav_replace_all("aaa", "a", 1, "aa", 2), "aaaaaa") << "the replacement is never searched again";
  EXPECT_EQ(kav_replace_all("a-b-c", "-", 1, "", 0), "abc");
  EXPECT_EQ(kav_replace_all("abab", "ab", 2, "x", 1), "xx");
  EXPECT_EQ(kav_replace_all("ab", "abc", 3, "x", 1), "ab") << "search text longer than the input";
  // An empty search text matches nothing, so the input comes back unchanged.
  EXPECT_EQ(kav_replace_all("abc", "", 0, "x", 1), "abc");
  EXPECT_EQ(kav_replace_all("", "a", 1, "x", 1), "");
  EXPECT_EQ(kav_replace_char("a\\b\\c", '\\', '/'), "a/b/c");
}
