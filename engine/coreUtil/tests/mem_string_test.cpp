/*
 * Exercises MemString through its text, its return values and its exact buffer capacity. In these
 * tests size() counts the terminating zero while length() does not, so "abc" has size 4 and length
 * 3, and an empty string has size 0. The fixture compares the count of memory blocks before and
 * after each test, and expect_sane checks the terminator and the capacity bounds after edits. The
 * capacity numbers fix the growth policy, so a change of that policy has to change them too.
 */
#include <util/tarsMemString.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <string>

namespace
{
// Turns the variadic arguments into the va_list that vprintf takes, and returns the length it
// reports.
int vformat(MemString &s, int hint, const char *format, ...)
{
  va_list vl;
  va_start(vl, format);
  int n = s.vprintf(hint, format, vl);
  va_end(vl);
  return n;
}

int vappend(MemString &s, const char *format, ...)
{
  va_list vl;
  va_start(vl, format);
  int n = s.vaprintf(0, format, vl);
  va_end(vl);
  return n;
}

// Checks the invariants every operation keeps.
void expect_sane(const MemString &s)
{
  if (s.size())
  {
    EXPECT_EQ(s.str()[s.length()], 0);
    EXPECT_LE(s.size(), s.capacityBytes());
    EXPECT_GE(s.capacityBytes(), 16u);
  }
  else
    EXPECT_STREQ(s.str(), "");
}

struct MemStringTest : ::testing::Test
{
  int64_t blocks = get_memory_blocks_count(false);
  // blocks is read when the fixture is built, and the strings local to a test body are gone before
  // TearDown, so the two counts must agree.
  void TearDown() override { EXPECT_EQ(get_memory_blocks_count(false), blocks) << "a buffer was not freed"; }
};
} // namespace

TEST_F(MemStringTest, AppendGrowth)
{
  MemString s;
  EXPECT_EQ(s.append("abc", 3), 0);
  // Four bytes are needed, but the smallest buffer is 16.
  EXPECT_EQ(s.capacityBytes(), 16u);
  EXPECT_EQ(s.size(), 4u);
  // append returns the position where the new text starts, here the old length 3.
  EXPECT_EQ(s.append("de", 2), 3);
  EXPECT_EQ(s.size(), 6u);
  EXPECT_STREQ(s.str(), "abcde");
  expect_sane(s);

  MemString t;
  t.append("01234567890123456789", 20);
  // 20 characters and the zero need 21 bytes, and a first buffer above the minimum gets exactly
  // that.
  EXPECT_EQ(t.capacityBytes(), 21u);

  // The base follows the count: 5000 + 2500.
  MemString big;
  std::string text(4999, 'x');
  big.setStr(text.c_str());
  big.reserve(5000, true);
  EXPECT_EQ(big.size(), 5000u);
  EXPECT_EQ(big.capacityBytes(), 5000u);
  big.append("y", 1);
  EXPECT_EQ(big.capacityBytes(), 7500u);
  big.append(std::string(8000, 'z').c_str(), 8000);
  // Growing 5001 by half gives about 7501 bytes, less than the 5001 + 8000 = 13001 needed, so the
  // need decides.
  EXPECT_EQ(big.capacityBytes(), 13001u); // more than the base when more is needed
  expect_sane(big);

  // Doubling from a string of 20 bytes: count 21 gives 42.
  t.append("!", 1);
  EXPECT_EQ(t.capacityBytes(), 42u);

  // A shortened string grows from its count, not from its capacity.
  MemString shortened;
  shortened.setStr(std::string(100, 's').c_str());
  EXPECT_EQ(shortened.capacityBytes(), 101u);
  shortened.setStr("ab");
  shortened.append(std::string(100, 'g').c_str(), 100);
  // "ab" counts 3 bytes, so the 3 + 100 needed decide; doubling the old capacity of 101 would have
  // given 202.
  EXPECT_EQ(shortened.capacityBytes(), 103u);
}

TEST_F(MemStringTest, InsertPositionsAndBlanks)
{
  struct
  {
    int pos;
    const char *src;
    int n;
    const char *expected;
    int used;
  } cases[] = {
    {-1, "XY", 2, "abcXY", 3},
    {10, "XY", 2, "abcXY", 3},
    {0, "XY", 2, "XYabc", 0},
    {1, "XY", 2, "aXYbc", 1},
    {3, "XY", 2, "abcXY", 3},
    {1, nullptr, 3, "a   bc", 1},
    {1, "XY", 0, "abc", 1},
    {1, "XY", -2, "abc", 1},
  };
  // A negative position or one past the end means append, and the return value is the position
  // really used. A null source inserts n blanks, and a count of zero or less changes nothing.
  for (auto &c : cases)
  {
    MemString s("abc");
    EXPECT_EQ(s.insert(c.pos, c.src, c.n), c.used) << "case " << (&c - cases);
    EXPECT_STREQ(s.str(), c.expected) << "case " << (&c - cases);
    expect_sane(s);
  }
  MemString empty;
  EXPECT_EQ(empty.insert(5, nullptr, 2), 0);
  EXPECT_STREQ(empty.str(), "  ");
  EXPECT_EQ(empty.size(), 3u);

  // Inserting a part of the string itself, while the buffer must grow.
  MemString self("0123456789abcdef");
  // The source lies in the buffer being edited, so its six characters "abcdef" must still be
  // readable after the text moves to a larger buffer.
  self.insert(0, self.str() + 10, 6);
  EXPECT_STREQ(self.str(), "abcdef0123456789abcdef");
  self.appendString(self);
  EXPECT_STREQ(self.str(), "abcdef0123456789abcdefabcdef0123456789abcdef");
}

TEST_F(MemStringTest, Replace)
{
  struct
  {
    const char *text, *from, *to, *expected;
  } cases[] = {
    {"aabab", "ab", "x", "axx"},
    {"abab", "ab", "x", "xx"},
    {"abab", "", "x", "abab"},
    {"", "ab", "x", ""},
    {"aaa", "aa", "b", "ba"},
    {"path/to/file", "/", "\\\\", "path\\\\to\\\\file"},
    {"abab", "ab", "", ""},
    {"xyz", "q", "r", "xyz"},
  };
  // Matches are taken from left to right without overlap: in "aaa" the first two letters become b
  // and the last a stays. An empty search text leaves the string as it is.
  for (auto &c : cases)
  {
    MemString s(c.text);
    s.replace(c.from, c.to);
    EXPECT_STREQ(s.str(), c.expected) << c.text << " " << c.from << " -> " << c.to;
    expect_sane(s);
  }
  MemString gone("abab");
  gone.replace("ab", "");
  // Removing the whole text brings size to 0, not 1, though the buffer still starts with a zero.
  EXPECT_EQ(gone.size(), 0u);
  EXPECT_EQ(gone.buffer()[0], 0);
}

TEST_F(MemStringTest, VprintfCapacity)
{
  MemString s;
  s.reserve(16, true);
  std::string hundred(100, 'q');
  // The 16 reserved bytes are too few for 100 characters and the zero, so the buffer grows to
  // exactly 101.
  EXPECT_EQ(vformat(s, 0, "%s", hundred.c_str()), 100);
  EXPECT_EQ(s.size(), 101u);
  EXPECT_EQ(s.capacityBytes(), 101u);
  EXPECT_EQ(std::string(s.str()), hundred);

  MemString t;
  t.reserve(64, true);
  EXPECT_EQ(vformat(t, 0, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(t.str(), "12-ab");
  EXPECT_EQ(t.capacityBytes(), 16u); // spare room given back

  MemString u;
  EXPECT_EQ(vformat(u, 40, "%d", 7), 1);
  EXPECT_STREQ(u.str(), "7");
  // The hint of 40 is not kept as capacity: "7" needs 2 bytes, so the minimum of 16 remains.
  EXPECT_EQ(u.capacityBytes(), 16u);

  // Long results give room back in place.
  MemString l;
  l.reserve(9000, true);
  std::string text(5000, 'w');
  EXPECT_EQ(vformat(l, 0, "%s", text.c_str()), 5000);
  EXPECT_EQ(l.capacityBytes(), 5001u);

  // The result counts the appended characters alone, 3, and not the new length 8.
  EXPECT_EQ(vappend(t, "+%s", "cd"), 3);
  EXPECT_STREQ(t.str(), "12-ab+cd");
}

TEST_F(MemStringTest, VprintfIgnoresTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
  char check[16];
  // snprintf follows the process locale, so this proves that the comma is active; otherwise the
  // checks below could pass without testing anything.
  snprintf(check, sizeof(check), "%.1f", 1.5);
  EXPECT_STREQ(check, "1,5") << "the locale should use a decimal comma";
  MemString s;
  vformat(s, 0, "%.1f", 1.5);
  EXPECT_STREQ(s.str(), "1.5");
  SafeArgArray<double> args(2.5);
  s.printf(0, "%.1f", args.data(), args.count());
  EXPECT_STREQ(s.str(), "2.5");
}

TEST_F(MemStringTest, TypedFormatting)
{
  MemString s;
  SafeArgArray<const char *, int> a("file", 42);
  EXPECT_EQ(s.printf(0, "%s:%d", a.data(), a.count()), 7);
  EXPECT_STREQ(s.str(), "file:42");
  // The argument count of 1 hides the second value, so just "file" is formatted.
  EXPECT_EQ(s.aprintf(0, " [%s]", a.data(), 1), 7);
  EXPECT_STREQ(s.str(), "file:42 [file]");
  // a.data() + 1 picks the value 42, and "#42" goes in at position 4, between "file" and ":42".
  // The result is the inserted length.
  EXPECT_EQ(s.insertf(4, 0, "#%d", a.data() + 1, 1), 3);
  EXPECT_STREQ(s.str(), "file#42:42 [file]");
  expect_sane(s);
  // No arguments: the format is copied unchanged.
  EXPECT_EQ(s.printf(0, "100%%", nullptr, 0), 5);
  EXPECT_STREQ(s.str(), "100%%");

  MemString e;
  EXPECT_EQ(e.aprintf(0, "%d", a.data() + 1, 1), 2);
  EXPECT_STREQ(e.str(), "42");
  EXPECT_EQ(e.size(), 3u);
}

TEST_F(MemStringTest, Queries)
{
  MemString s("a/b/c.blk");
  EXPECT_EQ(s.find("/"), s.str() + 1);
  EXPECT_EQ(s.find("/", s.str() + 2), s.str() + 3);
  EXPECT_EQ(s.find("x"), nullptr);
  EXPECT_EQ(s.findChar('/'), s.str() + 1);
  EXPECT_EQ(s.findChar('/', nullptr, false), s.str() + 3);
  // A backward search starts before the given pointer: from the slash at 3 it finds the one at 1,
  // and from the first character it finds nothing.
  EXPECT_EQ(s.findChar('/', s.str() + 3, false), s.str() + 1);
  EXPECT_EQ(s.findChar('a', s.str() + 1, false), s.str());
  EXPECT_EQ(s.findChar('a', s.str(), false), nullptr);
  EXPECT_EQ(s.findChar('k'), s.str() + 8);
  EXPECT_TRUE(s.startsWith(""));
  EXPECT_TRUE(s.startsWith("a/b"));
  EXPECT_FALSE(s.startsWith("b"));
  EXPECT_TRUE(s.endsWith(".blk"));
  EXPECT_FALSE(s.endsWith("xa/b/c.blk"));
  EXPECT_TRUE(s.endsWith(""));
  MemString empty;
  EXPECT_EQ(empty.findChar('a'), nullptr);
  EXPECT_EQ(empty.find(""), empty.str());
  EXPECT_FALSE(empty.endsWith("a"));
  s.toUpper();
  EXPECT_STREQ(s.str(), "A/B/C.BLK");
  s.toLower();
  EXPECT_STREQ(s.str(), "a/b/c.blk");
}

TEST_F(MemStringTest, CopiesAndMoves)
{
  MemString a("text");
  MemString b(a);
  EXPECT_STREQ(b.str(), "text");
  // The copy has its own buffer, so changing one string cannot alter the other.
  EXPECT_NE(b.str(), a.str());
  MemString c(std::move(a));
  EXPECT_STREQ(c.str(), "text");
  // A moved-from string stays usable and reads as empty.
  EXPECT_STREQ(a.str(), "");
  b = "other";
  c = b;
  EXPECT_STREQ(c.str(), "other");
  MemString &same = c;
  c = same;
  EXPECT_STREQ(c.str(), "other");
  // The source is the tail of the string's own buffer, so setStr must not lose it before it is
  // copied.
  c.setStr(c.str() + 2);
  EXPECT_STREQ(c.str(), "her");
  c = nullptr;
  EXPECT_STREQ(c.str(), "");
}
