/*
 * Checks that a false TARS_ASSERT ends the process with a message holding file position, function
 * and condition text.
 */
#include <util/tarsAssert.h>

#include <gtest/gtest.h>

namespace
{
int checked_half(int even)
{
  TARS_ASSERT(even % 2 == 0);
  return even / 2;
}
} // namespace

TEST(TarsAssertDeath, AFailedInvariantNamesItsConditionFileAndLine)
{
  EXPECT_EQ(checked_half(4), 2);
  EXPECT_DEATH(checked_half(3), "assert_test\\.cpp:9: .*checked_half.*: assertion failed: even % 2 == 0");
}
