// Utf8String and the class "utf8": validation, counting, case tables,
// translation, slicing and searching by characters, and the script-facing
// errors.
#include "moduleTestSupport.h"

#include "../utf8CaseTable.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace
{
using bindnuvel::Utf8String;

TEST(Utf8ValidateTest, StatusesAndCursor)
{
  // The bad rows differ in what gives them away. F0 8F BF BF decodes to 0xFFFF, which fits three
  // bytes, so it is overlong. ED A0 80 is the surrogate 0xD800, and F4 90 80 80 is 0x110000, one
  // past the last code point. F8 and FF cannot start a character at all.
  struct Case
  {
    // In the rows, a literal is split after a hex escape when a hex digit letter follows, as in
    // "\xC3" "A", since the escape would otherwise swallow that letter.
    std::string bytes;
    int status;
    // Compared for the UTF8_OK rows only; the others hold 0 as filler.
    uint32_t code_point;
  } cases[] = {
    {"A", bindnuvel::UTF8_OK, 'A'},
    {"\xC3\xA9", bindnuvel::UTF8_OK, 0xE9},
    {"\xE2\x82\xAC", bindnuvel::UTF8_OK, 0x20AC},
    {"\xF4\x8F\xBF\xBF", bindnuvel::UTF8_OK, 0x10FFFF},
    {"\xC3", bindnuvel::UTF8_TRUNCATED, 0},
    {"\xF0\x9F\x98", bindnuvel::UTF8_TRUNCATED, 0},
    {"\x80", bindnuvel::UTF8_BAD_LEAD, 0},
    {"\xBF", bindnuvel::UTF8_BAD_LEAD, 0},
    {"\xF8\x88\x80\x80\x80", bindnuvel::UTF8_BAD_LEAD, 0},
    {"\xFF", bindnuvel::UTF8_BAD_LEAD, 0},
    {"\xE2\x28\xA1", bindnuvel::UTF8_BAD_FOLLOWER, 0},
    {"\xC3" "A", bindnuvel::UTF8_BAD_FOLLOWER, 0},
    {"\xC0\xAF", bindnuvel::UTF8_OVERLONG, 0},
    {"\xE0\x80\xAF", bindnuvel::UTF8_OVERLONG, 0},
    {"\xF0\x8F\xBF\xBF", bindnuvel::UTF8_OVERLONG, 0},
    {"\xED\xA0\x80", bindnuvel::UTF8_OUT_OF_RANGE, 0},
    {"\xED\xBF\xBF", bindnuvel::UTF8_OUT_OF_RANGE, 0},
    {"\xF4\x90\x80\x80", bindnuvel::UTF8_OUT_OF_RANGE, 0},
    {"\xF7\xBF\xBF\xBF", bindnuvel::UTF8_OUT_OF_RANGE, 0},
  };
  for (const Case &c : cases)
  {
    // An exact-size heap copy: a read past the end is caught under ASan.
    std::unique_ptr<char[]> buf(new char[c.bytes.size()]);
    std::memcpy(buf.get(), c.bytes.data(), c.bytes.size());
    const char *cursor = buf.get();
    uint32_t cp = 0;
    // The end is the exact size of the row, so a lone C3 must be reported as truncated without
    // looking for its second byte.
    EXPECT_EQ(bindnuvel::utf8_validate_next(&cursor, buf.get() + c.bytes.size(), &cp), c.status) << c.bytes;
    if (c.status == bindnuvel::UTF8_OK)
    {
      // A good row holds exactly one character, so the cursor must land on the end.
      EXPECT_EQ(cursor, buf.get() + c.bytes.size()) << c.bytes;
      EXPECT_EQ(cp, c.code_point) << c.bytes;
    }
    else
      EXPECT_EQ(cursor, buf.get()) << c.bytes << ": the cursor stays";
  }
}

TEST(Utf8StringTest, ConstructionKeepsTheWellFormedPrefix)
{
  struct Case
  {
    // The text is cut at the first bad byte and not resumed after it: the "c" behind FF is lost.
    // The row with a zero byte is built with an explicit length of 5, so the cut at the zero is
    // made by Utf8String and not by the literal.
    std::string in, kept;
  } cases[] = {
    {"ab\xFF" "c", "ab"},
    {"a\xC0\xAF" "b", "a"},
    {"a\xED\xA0\x80" "b", "a"},
    {"\xCE\xB1\xCE\xB2", "\xCE\xB1\xCE\xB2"},
    {"x\xE2\x82", "x"},
    {"\xFF" "abc", ""},
    {std::string("ab\0cd", 5), "ab"},
    {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Utf8String(c.in).str(), c.kept) << c.in;
  EXPECT_EQ(Utf8String().str(), "");
  EXPECT_EQ(Utf8String().charCount(), 0);
  // Two Greek letters of two bytes each: charCount() counts letters, size() counts bytes.
  Utf8String ab("\xCE\xB1\xCE\xB2");
  EXPECT_EQ(ab.charCount(), 2);
  EXPECT_EQ(ab.str().size(), 4u);
}

TEST(Utf8StringTest, CaseTableHasItsPairsAndMapsThem)
{
  // The two strings differ by one byte, so some pair has letters of different byte length, and a
  // byte offset in one string does not carry over to the other. The walk below therefore moves two
  // cursors, one character at a time.
  ASSERT_EQ(std::strlen(bindnuvel::utf8_case_upper), 1569u);
  ASSERT_EQ(std::strlen(bindnuvel::utf8_case_lower), 1570u);
  ASSERT_EQ(bindnuvel::utf8_case_pair_count, 641);
  // Each pair converts both ways, except where the table says otherwise:
  // I is lowered as ASCII, and the later pair of capital sigma wins.
  const char *u = bindnuvel::utf8_case_upper, *u_end = u + std::strlen(u);
  const char *l = bindnuvel::utf8_case_lower, *l_end = l + std::strlen(l);
  int pairs = 0;
  while (u < u_end)
  {
    // The validator moves u and l past the character it reads, so the starts are kept to cut out
    // the bytes of each letter.
    const char *u0 = u, *l0 = l;
    uint32_t up = 0, low = 0;
    ASSERT_EQ(bindnuvel::utf8_validate_next(&u, u_end, &up), bindnuvel::UTF8_OK);
    ASSERT_EQ(bindnuvel::utf8_validate_next(&l, l_end, &low), bindnuvel::UTF8_OK);
    std::string upper(u0, u), lower(l0, l);
    std::string expect_lower = up == 'I' ? "i" : up == 0x3A3 ? "\xCF\x82" : lower;
    EXPECT_EQ(Utf8String(upper).toLower(), expect_lower) << std::hex << up;
    EXPECT_EQ(Utf8String(lower).toUpper(), upper) << std::hex << low;
    ++pairs;
  }
  EXPECT_EQ(pairs, 641);
  // Both strings must run out together; a leftover here would mean that the pairs had slipped
  // against each other.
  EXPECT_EQ(l, l_end);

  // Characters without a pair, such as the euro sign and the four-byte emoji, must come through
  // decoding and encoding unchanged. The dotless i has no lower form of its own and stays as it
  // is.
  struct Case
  {
    const char *in, *lower, *upper;
  } cases[] = {
    {"\xC4\xB1", "\xC4\xB1", "I"},                 // dotless i
    {"\xCE\xA3", "\xCF\x82", "\xCE\xA3"},          // capital sigma -> final sigma
    {"\xCF\x83\xCF\x82", "\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},
    {"\xC6\x8E", "\xC9\x98", "\xC6\x8E"},          // reversed E
    {"Hello, W\xC3\x96rld 9", "hello, w\xC3\xB6rld 9", "HELLO, W\xC3\x96RLD 9"},
    {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case &c : cases)
  {
    // One object serves both calls. Each returns a view into the same result buffer, so the
    // lower-case view has to be compared before toUpper() rebuilds it.
    Utf8String s(c.in);
    EXPECT_EQ(s.toLower(), c.lower) << c.in;
    EXPECT_EQ(s.toUpper(), c.upper) << c.in;
  }
}

TEST(Utf8StringTest, StrtrSliceAndIndexof)
{
  // The view points into the temporary's own buffer, which lives until the comparison is done.
  // Keeping the view past the statement would leave it dangling.
  EXPECT_EQ(Utf8String("abcab").strtr("ab", "xy"), "xycxy");
  EXPECT_EQ(Utf8String("abcab").strtr("", "xy"), "abcab");
  // A character at a position that `to` lacks is dropped.
  EXPECT_EQ(Utf8String("abcd").strtr("abc", "x"), "xd");
  EXPECT_EQ(Utf8String("abcd").strtr("abc", ""), "d");
  // Positions are matched by character, not by byte: the two-byte alpha becomes the one-byte "a",
  // and "a" becomes the three-byte euro sign, while "-" is in neither list and stays.
  EXPECT_EQ(Utf8String("\xCE\xB1-a").strtr("\xCE\xB1" "a", "a\xE2\x82\xAC"), "a-\xE2\x82\xAC");
  // The first position of a repeated character wins.
  EXPECT_EQ(Utf8String("aa").strtr("aa", "xy"), "xx");

  // A four-character text.
  Utf8String four("\xCE\xB1" "b\xE2\x82\xAC" "d");
  // Negative ends count back from the four characters: -2 starts at 2, and -1 as the end stops
  // before 3. A start of -10 gives -6 and is raised to 0. The INT_MIN and INT_MAX rows would
  // overflow if the sums were done in int.
  struct Slice
  {
    int from, to;
    // When false, `to` is ignored and the slice runs to the end of the text.
    bool has_to;
    const char *result;
  } slices[] = {
    {1, 0, false, "b\xE2\x82\xAC" "d"},
    {-2, 0, false, "\xE2\x82\xAC" "d"},
    {0, -1, true, "\xCE\xB1" "b\xE2\x82\xAC"},
    {2, 1, true, ""},
    {10, 0, false, ""},
    {-10, 2, true, "\xCE\xB1" "b"},
    {INT_MIN, 0, false, "\xCE\xB1" "b\xE2\x82\xAC" "d"},
    {0, INT_MAX, true, "\xCE\xB1" "b\xE2\x82\xAC" "d"},
    {INT_MAX, 0, false, ""},
    {0, INT_MIN, true, ""},
    {INT_MIN, INT_MAX, true, "\xCE\xB1" "b\xE2\x82\xAC" "d"},
  };
  for (const Slice &s : slices)
    EXPECT_EQ(four.slice(s.from, s.to, s.has_to), s.result) << s.from << ", " << s.to;

  // Six characters in seven bytes: a, b, alpha, b, a, b at positions 0 to 5. A byte index would
  // put the second "b" at 4 instead of 3.
  Utf8String text("ab\xCE\xB1" "bab");
  struct Index
  {
    const char *sub;
    // Both values count characters. A start of 6 is just past the last character and finds
    // nothing, while 5 still finds the final "b".
    int start, index;
  } indexes[] = {
    {"b", 0, 1},      {"b", 2, 3},         {"ab", 1, 4},   {"\xCE\xB1", 0, 2}, {"", 0, -1},
    {"b", -1, -1},    {"b", 6, -1},        {"b", 5, 5},    {"b", INT_MAX, -1}, {"b", INT_MIN, -1},
    {"\xCE", 0, -1},  // the first byte of a two-byte letter is no match
    {"abc", 0, -1},
  };
  for (const Index &i : indexes)
    EXPECT_EQ(text.indexof(i.sub, i.start), i.index) << i.sub << " from " << i.start;
}

TEST(Utf8StringTest, StrtrRefusesMalformedArgumentsWithoutReadingPastThem)
{
  Utf8String s("abc");
  // The four ways to be malformed here: a cut two-byte letter, an impossible lead, a surrogate and
  // a cut three-byte letter.
  for (std::string bad : {"\xC3", "a\xFF", "\xED\xA0\x80", "\xE2\x82"})
  {
    // The copy has no terminator, so stepping by a cut letter's lead byte would leave the
    // allocation.
    std::unique_ptr<char[]> buf(new char[bad.size()]);
    std::memcpy(buf.get(), bad.data(), bad.size());
    std::string_view exact(buf.get(), bad.size());
    // "ab" is valid, so the refusal must come from the check of `to`; the next line does the same
    // for `from`.
    EXPECT_THROW(s.strtr("ab", exact), std::invalid_argument) << bad;
    EXPECT_THROW(s.strtr(exact, "xy"), std::invalid_argument) << bad;
  }
}

class Utf8ModuleTest : public ModuleBindingTest
{
};

TEST_F(Utf8ModuleTest, ScriptsUseTheClass)
{
  // A script integer may be wider than 32 bits and is cut to its low half: 0x100000001 acts as 1.
  // A search that finds nothing gives null to the script, where the C++ method gives -1.
  expectResults({
    {"return utf8(\"\xCE\xB1\xCE\xB2\").charCount()", "2"},
    {"return utf8(\"\").charCount()", "0"},
    {"return utf8(\"ab\xFF" "c\").str()", "ab"},
    {"return utf8(\"\xCE\xB1z\").tostring()", "\xCE\xB1z"},
    {"return utf8(\"\xC4\xB1\").toUpper()", "I"},
    {"return utf8(\"\xCE\xA3\").toLower()", "\xCF\x82"},
    {"return utf8(\"abcab\").strtr(\"ab\", \"xy\")", "xycxy"},
    {"let s = utf8(\"\xCE\xB1" "bcd\"); return [s.slice(1), s.slice(-2), s.slice(0, -1), s.slice(2, 1), s.slice(10)]"
     ".reduce(@(a, b) a + \"|\" + b)",
     "bcd|cd|\xCE\xB1" "bc||"},
    {"return utf8(\"abcd\").slice(-2147483648) + utf8(\"abcd\").slice(2147483647)", "abcd"},
    {"return utf8(\"abcd\").slice(0x100000001)", "bcd"},
    {"let s = utf8(\"abab\"); return [s.indexof(\"b\"), s.indexof(\"b\", 2), s.indexof(\"\"), s.indexof(\"b\", -1),"
     " s.indexof(\"b\", 4)].reduce(@(a, b) a + \",\" + b)",
     "1,3,null,null,null"},
    {"return utf8(\"\xCE\xB1\").indexof(\"\xCE\")", "null"},
    {"let s = utf8(\"\xCE\xB1x\"); let c = clone s; return c.str() + c.charCount()", "\xCE\xB1x2"},
  });
}

TEST_F(Utf8ModuleTest, ScriptErrors)
{
  // utf8.instance() makes an object of the right class whose constructor never ran, so the message
  // names utf8 on both sides. A regexp2 object is refused for its class instead.
  expectResults({
    {"return utf8(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"return utf8.str.call(null)", "error: wrong type (utf8 expected, got null)"},
    {"return utf8(\"a\").strtr(\"a\", 1)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"return utf8(\"a\").strtr(\"a\", \"\xC3\")", "error: utf8.strtr: 'to' is not valid UTF-8"},
    {"return utf8(\"a\").strtr(\"\xFF\", \"b\")", "error: utf8.strtr: 'from' is not valid UTF-8"},
    {"return utf8(\"a\").slice.call(regexp2(\"a\"), 1)", "error: Wrong argument type, expected 'utf8', got 'regexp2'"},
    {"return utf8(\"a\").indexof.call(regexp2(\"a\"), \"a\")",
     "error: Wrong argument type, expected 'utf8', got 'regexp2'"},
    {"return utf8.instance().slice(1)", "error: wrong type (utf8 expected, got utf8)"},
    {"return utf8.instance().indexof(\"a\")", "error: wrong type (utf8 expected, got utf8)"},
    {"return utf8.instance().charCount()", "error: wrong type (utf8 expected, got utf8)"},
  });
  // These cases fix just the error prefix. The script is run a second time for the message only
  // when the check fails.
  for (const char *src : {"return utf8()", "return utf8(\"a\").slice()", "return utf8(\"a\").slice(\"1\")",
                          "return utf8(\"a\").indexof(1)", "return utf8(\"a\").slice.call(null, 1)"})
    EXPECT_EQ(run(src).rfind("error: ", 0), 0u) << src << ": " << run(src);
}

TEST_F(Utf8ModuleTest, StackArgumentsTheDeclarationsLetPastAreLogged)
{
  // The natives' own checks, reached with the stack a declaration would
  // have refused.
  Utf8String s("abc");
  struct Case
  {
    // Puts the arguments on the stack after the slot of `this`.
    std::function<void()> push;
    const char *line;
  } cases[] = {
    {[] {}, "utf8.slice: expected one or 2 params"},
    {[&] { sq_pushstring(v, "1", -1); }, "utf8.slice: expected integer as first param"},
    {[&] {
       sq_pushinteger(v, 1);
       sq_pushfloat(v, 2.0f);
     },
     "utf8.slice: expected integer as second param"},
  };
  for (const Case &c : cases)
  {
    // Cleared per case, so that a line logged by an earlier one cannot satisfy the check.
    log.clear();
    SQInteger top = sq_gettop(v);
    // The null fills slot 1, the place of `this`, which the stack overloads do not read; the
    // arguments follow from slot 2.
    sq_pushnull(v);
    c.push();
    EXPECT_EQ(s.slice(v), "");
    EXPECT_TRUE(log.has(LOGLEVEL_ERR, c.line)) << c.line << "\n" << log.allText();
    // Drops the null and the arguments, however many the case pushed, so the next case starts from
    // the same stack.
    sq_settop(v, top);
  }
  log.clear();
  SQInteger top = sq_gettop(v);
  sq_pushnull(v);
  sq_pushinteger(v, 1);
  // -1 is also the answer for text that is not found, so the logged line is what tells a refused
  // call apart.
  EXPECT_EQ(s.indexof(v), -1);
  sq_pushstring(v, "b", -1);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "utf8.indexof expected params: (substring [, startIndex])"));
  sq_settop(v, top);
}
} // namespace
