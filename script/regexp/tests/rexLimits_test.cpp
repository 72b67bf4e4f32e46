// The step budget, the stack limits and the native recursion at the
// pattern limits: hostile inputs end with the aborted state, the expression
// stays usable, and stacks that grew large are given back.
#include "rexTestSupport.h"

namespace
{
TEST_F(RexTest, NestedQuantifiersAbortOnShortAndLongSubjects)
{
  RexHolder r(compile("(a*)*b"));
  for (size_t n : {size_t(40), size_t(1) << 20})
  {
    const std::string subject(n, 'a');
    EXPECT_FALSE(sqstd_rex_match(r.x, subject.c_str())) << n;
    EXPECT_TRUE(sqstd_rex_aborted(r.x)) << n;
    if (n < 1000) // a search shares one budget, so the long subject needs no second run
    {
      EXPECT_FALSE(sqstd_rex_searchrange(r.x, subject.data(), subject.data() + subject.size(), nullptr, nullptr));
      EXPECT_TRUE(sqstd_rex_aborted(r.x));
    }

    // The same object then matches normally.
    EXPECT_TRUE(sqstd_rex_match(r.x, "aaab"));
    EXPECT_FALSE(sqstd_rex_aborted(r.x));
    SQRexMatch m;
    ASSERT_TRUE(sqstd_rex_getsubexp(r.x, 1, &m));
    EXPECT_EQ(m.len, 0); // the last iteration of (a*) matched nothing before the b
    EXPECT_FALSE(sqstd_rex_match(r.x, "aaa"));
    EXPECT_FALSE(sqstd_rex_aborted(r.x));
  }
}

TEST_F(RexTest, ExponentialAlternationAborts)
{
  RexHolder r(compile("(a|aa)*c"));
  const std::string subject(60, 'a');
  EXPECT_FALSE(sqstd_rex_match(r.x, subject.c_str()));
  EXPECT_TRUE(sqstd_rex_aborted(r.x));
}

// A balanced pair scans on; its bytes are paid for, so a search over an
// unbalanced subject ends.
TEST_F(RexTest, BalancedScanIsBounded)
{
  RexHolder r(compile("\\m()"));
  const std::string subject(1 << 20, '(');
  EXPECT_FALSE(sqstd_rex_searchrange(r.x, subject.data(), subject.data() + subject.size(), nullptr, nullptr));
  EXPECT_TRUE(sqstd_rex_aborted(r.x));
}

TEST_F(RexTest, PositionStackLimitAborts)
{
  RexHolder r(compile("(?:ab)*"));
  const std::string fits = repeat("ab", 1000000);
  EXPECT_TRUE(sqstd_rex_match(r.x, fits.c_str()));
  EXPECT_FALSE(sqstd_rex_aborted(r.x));
  const std::string over = repeat("ab", 1048577);
  EXPECT_FALSE(sqstd_rex_match(r.x, over.c_str()));
  EXPECT_TRUE(sqstd_rex_aborted(r.x));
}

// Stacks up to 4096 entries stay between calls; larger ones are freed.
TEST_F(RexTest, LargeStacksAreFreedAfterTheCall)
{
  RexHolder positions(compile("(?:ab)*"));
  // Five nested quantifiers over 900 groups: 4500 saved slots at once.
  std::string inner = repeat("(a)", 150);
  for (int i = 0; i < 5; i++)
    inner += "|" + repeat("(b)", 150);
  std::string nested = "(?:" + inner + ")";
  for (int i = 0; i < 4; i++)
    nested = "(?:" + nested + "*)";
  RexHolder saves(compile(nested + "*"));

  const size_t baseline = alloc.counter.liveBlocks();
  const auto compiled = alloc.counter.live;
  const std::string long_subject = repeat("ab", 5000);
  EXPECT_TRUE(sqstd_rex_match(positions.x, long_subject.c_str()));
  EXPECT_EQ(alloc.counter.liveBlocks(), baseline);

  // The position stack of this one stays small and is kept; the save area is not.
  const std::string a300(300, 'a');
  alloc.counter.calls.clear();
  EXPECT_TRUE(sqstd_rex_match(saves.x, a300.c_str()));
  EXPECT_FALSE(sqstd_rex_aborted(saves.x));
  EXPECT_LE(alloc.counter.liveBlocks(), baseline + 1);
  for (const auto &[p, size] : alloc.counter.live)
  {
    if (!compiled.count(p))
    {
      EXPECT_LE(size, 4096 * sizeof(SQRexMatch));
    }
  }
  // It did grow past the limit on the way.
  size_t largest = 0;
  for (const CountingAllocator::Call &c : alloc.counter.calls)
    if (c.kind == CountingAllocator::Call::Realloc && c.size > largest)
      largest = c.size;
  EXPECT_GT(largest, 4096 * sizeof(SQRexMatch));

  // After an abort too.
  RexHolder hostile(compile("(a*)*b"));
  const std::string a40(40, 'a');
  const size_t before = alloc.counter.liveBlocks();
  EXPECT_FALSE(sqstd_rex_match(hostile.x, a40.c_str()));
  EXPECT_TRUE(sqstd_rex_aborted(hostile.x));
  EXPECT_LE(alloc.counter.liveBlocks(), before + 2);
}

// Patterns at the compiler's limits match without running out of native
// stack (the sanitizer build runs these with its larger frames).
TEST_F(RexTest, PatternsAtTheLimitsMatch)
{
  struct
  {
    std::string pattern;
    std::string subject;
  } cases[] = {
    {repeat("a", 200), std::string(200, 'a')},
    {repeat("(", 199) + "a" + repeat(")", 199), "a"},
    {repeat("(a)", 199), std::string(199, 'a')},
    {repeat("(?:a|b)", 199), std::string(199, 'b')},
    {repeat("b|", 950) + "a", "a"},
    {"(?:" + repeat("(?:a|b)", 190) + ")*", repeat(std::string(190, 'b'), 3)},
  };
  for (const auto &c : cases)
  {
    RexHolder r(compile(c.pattern));
    ASSERT_NE(r.x, nullptr);
    EXPECT_TRUE(sqstd_rex_match(r.x, c.subject.c_str())) << c.pattern.substr(0, 40);
    EXPECT_FALSE(sqstd_rex_aborted(r.x));
  }
  // Deeply nested quantifiers are paid for level by level: they end.
  RexHolder deep(compile(repeat("(?:", 99) + "a" + repeat(")*", 99)));
  EXPECT_FALSE(sqstd_rex_match(deep.x, "aab"));
}
} // namespace
