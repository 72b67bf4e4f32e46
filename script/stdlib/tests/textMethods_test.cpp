// The members of strings, integers, floats and bools.
#include "baseTestSupport.h"

#include <testing/germanLocale.h>

namespace
{
// Calls the built-in members of strings, numbers and bools from native code and compares the
// rendered result with an expected text. Most tests are tables of receiver, member name, arguments
// and expectation, run through the fixture's run helper. Strings render in quotes, floats with a
// trailing f, and a failed call as "error: " plus the message. Constructors are reached
// separately, through the type classes in the shared state.
SQInteger keep_nonempty(SQVM *v) // join filter: (separator, element)
{
  // Slot 1 is the separator and slot 2 the element. Only integers pass, so joining "a", 3, "b"
  // with this filter gives "3", and non-empty strings are dropped as well.
  sq_pushbool(v, sq_gettype(v, 2) == OT_INTEGER);
  return 1;
}

class TextMethodsTest : public BaseLibTest
{
};
} // namespace

TEST_F(TextMethodsTest, StringMembers)
{
  struct Case
  {
    const char *self;
    const char *name;
    // The arguments after the receiver; self is passed separately.
    Args args;
    std::string expect;
  };
  // Edge cases to keep: slice(-3) on "hello" counts from the end, 5 - 3 = 2, giving "llo", and
  // out-of-range bounds are clamped, while tolower reports them as errors. "1.5" gives 1 even with
  // base 16, and 1e30 stops at the largest 64-bit integer. subst does not scan inserted text
  // again, so "{0}" put into "{0}{0}" stays as it is. split keeps a trailing empty piece;
  // split_by_chars keeps a leading one but not the trailing one.
  const std::vector<Case> cases = {
      {"12abc", "tointeger", {}, "12"},
      {"  7", "tointeger", {}, "7"},
      {"0x1f", "tointeger", {I(16)}, "31"},
      {"1e3", "tointeger", {}, "1000"},
      {"abc", "tointeger", {}, "error: cannot convert the string to integer"},
      {"ff", "tointeger", {I(16)}, "255"},
      {"1.5", "tointeger", {I(16)}, "1"},
      {"1e30", "tointeger", {}, "9223372036854775807"},
      {"3.5xyz", "tofloat", {}, "3.5f"},
      {"", "tofloat", {}, "error: cannot convert the string to float"},
      {"hello", "len", {}, "5"},
      {"hello", "slice", {I(-3)}, "\"llo\""},
      {"hello", "slice", {I(2), I(1)}, "\"\""},
      {"hello", "slice", {I(-10), I(100)}, "\"hello\""},
      {"hello", "indexof", {str("l")}, "2"},
      {"hello", "indexof", {str("l"), I(3)}, "3"},
      {"hello", "indexof", {str("l"), I(5)}, "null"},
      {"hello", "indexof", {str("")}, "error: empty substring"},
      {"hello", "contains", {str("ell")}, "true"},
      {"ABC", "tolower", {I(1)}, "\"Abc\""},
      {"ABC", "tolower", {I(2), I(1)}, "error: wrong indexes"},
      {"ABC", "tolower", {I(0), I(10)}, "error: slice out of range"},
      {"abc", "toupper", {}, "\"ABC\""},
      {"{0}-{1}", "subst", {I(1), I(2)}, "\"1-2\""},
      {"{name}!", "subst", {table({{"name", str("x")}})}, "\"x!\""},
      {"{2}", "subst", {I(1)}, "\"{2}\""},
      {"{}", "subst", {I(1)}, "\"{}\""},
      {"{0}{0}", "subst", {str("{0}")}, "\"{0}{0}\""},
      {"aaa", "replace", {str("aa"), str("b")}, "\"ba\""},
      {"aaa", "replace", {str(""), str("b")}, "\"aaa\""},
      {",", "join", {array({I(1), SQObjectPtr(), str(""), I(2)})}, "\"1,null,,2\""},
      {",", "join", {array({I(1), SQObjectPtr(), str(""), I(2)}), B(true)}, "\"1,2\""},
      {",", "join", {array({I(1), str("x"), I(2)}), native(keep_nonempty, 2)}, "\"1,2\""},
      {",", "join", {array({})}, "\"\""},
      // arrays of strings only, with separators of every length
      {", ", "join", {array({str("a"), str(""), str("bc")})}, "\"a, , bc\""},
      {", ", "join", {array({str("a"), str(""), str("bc"), str("")}), B(true)}, "\"a, bc\""},
      {"", "join", {array({str("ab"), str("c")})}, "\"abc\""},
      {"--", "join", {array({str("only")})}, "\"only\""},
      {"-", "join", {array({str(""), str("")}), B(true)}, "\"\""},
      {"-", "join", {array({str("a"), I(3), str("b")}), native(keep_nonempty, 2)}, "\"3\""},
      {"-", "join", {array({str("a"), I(7), str("b")})}, "\"a-7-b\""},
      {"-", "concat", {I(1), str("a")}, "\"1-a\""},
      {"  a  b ", "split", {}, "[\"a\", \"b\"]"},
      {"a,,b,", "split", {str(",")}, "[\"a\", \"\", \"b\", \"\"]"},
      {"", "split", {str(",")}, "[\"\"]"},
      {"x", "split", {str("")}, "error: empty separator"},
      {",a,,b,", "split_by_chars", {str(",;")}, "[\"\", \"a\", \"\", \"b\"]"},
      {",a,,b,", "split_by_chars", {str(",;"), B(true)}, "[\"a\", \"b\"]"},
      {"x", "split_by_chars", {str("")}, "error: empty separators string"},
      {" \tab \n", "strip", {}, "\"ab\""},
      {"  ab ", "lstrip", {}, "\"ab \""},
      {"  ab ", "rstrip", {}, "\"  ab\""},
      {"abc", "startswith", {str("ab")}, "true"},
      {"abc", "endswith", {str("bc")}, "true"},
      {"abc", "endswith", {str("abcd")}, "false"},
      {"a\"\x01", "escape", {}, "\"a\\\"\\x01\""},
      {"\x80", "escape", {}, "\"\\x80\""},
      {"hello", "hasindex", {I(4)}, "true"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(str(c.self), c.name, c.args), c.expect) << c.name << " of '" << c.self << "'";
}

TEST_F(TextMethodsTest, EscapeKeepsTheObjectAndHashIsNeverNegative)
{
  SQObjectPtr plain = str("nothing to escape"), res;
  ASSERT_TRUE(method(plain, "escape", {}, res));
  // Compares the string pointers and not the texts: with nothing to escape, the receiver itself
  // must come back.
  EXPECT_EQ(res.val.pString, plain.val.pString);
  // The empty string is included, so the rule that a hash is not negative also covers zero length.
  for (const char *s : {"a", "b", "hello", "some longer text", ""})
  {
    ASSERT_TRUE(method(str(s), "hash", {}, res));
    EXPECT_GE(res.val.nInteger, 0) << s;
  }
}

TEST_F(TextMethodsTest, ParsingIgnoresTheProcessLocale)
{
  // German number format has a comma as the decimal separator. Parsing that followed the process
  // locale would stop at the dot and read "1.5" as 1.
  GERMAN_LOCALE_OR_RETURN(german, LC_NUMERIC);
  EXPECT_EQ(run(str("1.5"), "tofloat"), "1.5f");
  EXPECT_EQ(run(str("2.5"), "tointeger"), "2");
}

TEST_F(TextMethodsTest, NumberMembersAndConstructors)
{
  struct Case
  {
    SQObjectPtr self;
    const char *name;
    std::string expect;
  };
  // tochar uses the low byte: 321 is 256 + 65, so it gives "A" just as 65 does. A float too large
  // for an integer ends at the largest 64-bit value.
  const Case cases[] = {
      {F(2.7f), "tointeger", "2"},  {B(true), "tointeger", "1"}, {I(3), "tofloat", "3f"},
      {I(65), "tochar", "\"A\""},   {I(321), "tochar", "\"A\""}, {F(1e30f), "tointeger", "9223372036854775807"},
      {F(1.5f), "tostring", "\"1.5\""}, {I(4), "clone", "4"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.self, c.name), c.expect) << c.name << " of " << render(c.self);

  struct Ctor
  {
    // Index into typeClasses, one of the SQ_TC_ constants.
    int slot;
    Args args;
    std::string expect;
  };
  // With no argument the number constructors give zero. A string counts as true even when it is
  // empty, while 0.0 is false, and the null constructor accepts arguments and ignores them.
  const Ctor ctors[] = {
      {SQ_TC_INTEGER, {str("12")}, "12"},
      {SQ_TC_INTEGER, {str("ff"), I(16)}, "255"},
      {SQ_TC_INTEGER, {array({})}, "error: cannot convert to Integer"},
      {SQ_TC_INTEGER, {str("zz")}, "error: cannot convert string to Integer"},
      {SQ_TC_INTEGER, {}, "0"},
      {SQ_TC_FLOAT, {}, "0f"},
      {SQ_TC_FLOAT, {str("x")}, "error: cannot convert string to Float"},
      {SQ_TC_FLOAT, {I(2)}, "2f"},
      {SQ_TC_BOOL, {F(0.0f)}, "false"},
      {SQ_TC_BOOL, {str("")}, "true"},
      {SQ_TC_STRING, {I(5)}, "\"5\""},
      {SQ_TC_NULL, {I(5), I(6)}, "null"},
  };
  for (const Ctor &c : ctors)
  {
    // The case is const, so the argument list is copied before the receiver is added.
    Args args = c.args;
    // A call expects this as its first argument; null fills that place, since the class is called
    // directly and not on an object.
    args.insert(args.begin(), SQObjectPtr());
    SQObjectPtr res;
    std::string got = call(v->sharedState->typeClasses[c.slot], args, res) ? render(res) : "error: " + lastError();
    EXPECT_EQ(got, c.expect) << c.slot;
  }
}
