// The pattern compiler: what compiles, and the message of each fault.
#include "rexTestSupport.h"

namespace
{
// One row of the table behind RexCompileTest. A null error means the pattern must yield an
// expression; otherwise compilation must fail with exactly that text.
struct CompileCase
{
  std::string pattern;
  const char *error; // null: compiles
};

// Joins single-letter branches, so alternation(3) gives "a|a|a"; a count below 2 still gives "a".
std::string alternation(int branches)
{
  std::string r = "a";
  for (int i = 1; i < branches; i++)
    r += "|a";
  return r;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompileCase. Cutting at 40 characters keeps rows with hundreds of parentheses readable in the
// test output.
void PrintTo(const CompileCase &c, std::ostream *os)
{
  *os << "\"" << c.pattern.substr(0, 40) << (c.pattern.size() > 40 ? "...\"" : "\"");
}

class RexCompileTest : public RexTest, public ::testing::WithParamInterface<CompileCase>
{
};

TEST_P(RexCompileTest, CompilesOrReportsItsFault)
{
  const CompileCase &c = GetParam();
  // Starts null so that the check below proves the compiler stored a message.
  const SQChar *error = nullptr;
  SQRex *x = sqstd_rex_compile(ctx, c.pattern.c_str(), &error);
  if (c.error)
  {
    EXPECT_EQ(x, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
  }
  else
    EXPECT_NE(x, nullptr) << (error ? error : "");
  // Reached on the fault path too, where x is null, so the free function has to accept null.
  sqstd_rex_free(x);
}

// Several rows sit on both sides of a limit: 200 atoms compile and 201 do not, a{65534} compiles
// and a{65535} does not. A ten-digit count reports overflow, while a nine-digit one is still read
// and reported as too large.
const CompileCase compile_cases[] = {
  {repeat("a", 200), nullptr},
  {repeat("a", 201), "pattern exceeds maximum allowed nesting depth"},
  // Atoms of enclosing groups count in the chain.
  {repeat("(", 100) + "a" + repeat(")", 100), nullptr},
  {repeat("(", 200) + "a" + repeat(")", 200), "pattern exceeds maximum allowed nesting depth"},
  {"x" + repeat("(", 199) + repeat(")", 199), "pattern exceeds maximum allowed nesting depth"},
  // Alternatives start new chains; the node count bounds them.
  {alternation(500), nullptr},
  {alternation(1100), "pattern too complex"},
  {"", "letter expected"},
  {"a|", "letter expected"},
  {"()", "expected paren"},
  {"(?x)", "expected paren"},
  {"(?", "expected paren"},
  {"(a", "expected paren"},
  {"(?:a)", nullptr},
  {"a**", "unexpected character"},
  {"(a**)", "expected paren"},
  {"a)", "unexpected character"},
  {"a?*", "unexpected character"},
  {"a{65534}", nullptr},
  {"a{65535}", "quantifier value too large"},
  {"a{1,65535}", "quantifier value too large"},
  {"a{1234567890}", "overflow in numeric constant"},
  {"a{123456789}", "quantifier value too large"},
  {"a{3,2}", "invalid quantifier range: min > max"},
  {"a{2,2}", nullptr},
  {"a{2,}", nullptr},
  {"a{x", "number expected"},
  {"a{", "number expected"},
  {"a{1,x}", "number expected"},
  {"a{1x", ", or } expected"},
  {"a{1", ", or } expected"},
  {"a{1,2", "expected paren"},
  {"a*?", "lazy quantifiers are not supported"},
  {"a+?", "lazy quantifiers are not supported"},
  {"a??", "lazy quantifiers are not supported"},
  {"a{2}?", "lazy quantifiers are not supported"},
  {"\\1", "backreferences are not supported"},
  {"(a)\\9", "backreferences are not supported"},
  {"\\0", nullptr},
  {"a\\", "letter expected for argument of escape sequence"},
  {"\\m(", "balanced chars expected"},
  {"\\m", "balanced chars expected"},
  {"\\maa", "open/close char can't be the same"},
  {"\\m()", nullptr},
  {"[]", "empty class"},
  {"[^]", "empty class"},
  {"[a-]", "unfinished range"},
  {"[\\d-z]", "cannot use character classes in ranges"},
  {"[z-a]", "invalid range"},
  {"[ab", "unterminated character class"},
  {"[a-", "unterminated character class"},
  {"[\\", "letter expected for argument of escape sequence"},
  {"[a-\\", "letter expected for argument of escape sequence"},
  {"[-a]", nullptr},
  {"[a-z-0]", nullptr},
  {"[\\b\\1\\m]", nullptr},
  {"[a-\\n]", "invalid range"},
  {"\x80", "letter expected"},
  {"a\x01", "letter expected"},
  {"[\x80]", "letter expected"},
  {"[a-\x80]", "letter expected"},
  {"\\\x80", nullptr},
  {"x^", nullptr},
  {"^*a", nullptr},
  {"$+", nullptr},
  {"*a", nullptr},
  {"|", nullptr},
};

// Rows become separate tests numbered by position, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Patterns, RexCompileTest, ::testing::ValuesIn(compile_cases));

TEST_F(RexTest, CountsTheWholeMatchAndEachCapturingGroup)
{
  struct
  {
    const char *pattern;
    // One for the whole match plus one per capturing group: "(?:a)(b(c))" has two such groups,
    // giving 3, while both parentheses in "[(]\\(" are literals, leaving 1.
    SQInteger count;
  } cases[] = {{"abc", 1}, {"(a)(b)", 3}, {"(?:a)(b(c))", 3}, {"[(]\\(", 1}};
  for (const auto &c : cases)
  {
    RexHolder r(compile(c.pattern));
    EXPECT_EQ(sqstd_rex_getsubexpcount(r.x), c.count) << c.pattern;
    SQRexMatch m;
    // No match has run yet, so the results here depend on the index alone: 0 to count - 1 is
    // accepted.
    EXPECT_FALSE(sqstd_rex_getsubexp(r.x, -1, &m));
    EXPECT_FALSE(sqstd_rex_getsubexp(r.x, c.count, &m));
    EXPECT_TRUE(sqstd_rex_getsubexp(r.x, c.count - 1, &m));
  }
}

TEST_F(RexTest, ErrorPlaceMayBeNull)
{
  // The unclosed group forces a fault, so the compiler has a message to report and nowhere to
  // store it.
  EXPECT_EQ(sqstd_rex_compile(ctx, "(", nullptr), nullptr);
}
} // namespace
