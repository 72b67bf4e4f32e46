/*
 * Checks the text-to-number and number-narrowing helpers. Tests on the fixture compute their
 * expected values with strtoll and strtod, so the tables list inputs alone; the others compare
 * with fixed values. Locale is process-wide state, which the tests set before they parse.
 */
#include <kav/kavNumbers.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
// The C library in the "C" locale is the reference these helpers follow.
class CLocaleReference : public ::testing::Test
{
protected:
  // strtod takes its decimal point from the current locale, so the reference needs "C"; a fatal
  // failure here skips the test body.
  void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C"), nullptr); }
};
} // namespace

TEST_F(CLocaleReference, IntegersReadAsAtollReadsThem)
{
  const char *texts[] = {"12abc", " -7", "abc", "", "+5", "\t\n\v\f\r 42", "- 3", "--3", "007", "-0",
                         "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                         "-9223372036854775809", "123456789012345678901234567890", "1.9", "0x10", "١٢"};
  for (const char *t : texts)
    EXPECT_EQ(kav_text_to_int64(t), strtoll(t, nullptr, 10)) << '"' << t << '"';
  // The view's end is the end of the text, even without a terminator.
  EXPECT_EQ(kav_text_to_int64(std::string_view("123", 2)), 12);
}

TEST_F(CLocaleReference, DecimalsReadAsStrtodReadsThem)
{
  const char *texts[] = {"1.5", " -2.25x", ".5", "5.", "-.5", "1e5", "1E-3", "1e", "1e+", "abc", "", "+3.5",
                         "inf", "-Infinity", "1e400", "-1e400", "1e-400", "0x1p3", "0x.8", "0x1p99999",
                         "0x1p-99999", "0x", "1.2.3", "  \t7"};
  for (const char *t : texts)
    EXPECT_EQ(kav_text_to_double(t), strtod(t, nullptr)) << '"' << t << '"';
  // Kept out of the table because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(kav_text_to_double("nan(1)")));
}

TEST(KavNumbers, IgnoreTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(german);
  const double v = kav_text_to_double("1.5");
  // Restored before the check, so a failed expectation cannot leave the German locale behind.
  german.restore();
  EXPECT_EQ(v, 1.5);
}

TEST(KavNumbers, NarrowingAndTruncationStayDefined)
{
  // 2^24 + 1 lies halfway between two floats, and the tie goes to the even one, 16777216.
  EXPECT_EQ(kav_narrow_to_float(16777217.0), 16777216.0f);
  EXPECT_EQ(kav_narrow_to_float(0.1), 0.1f);
  // Above FLT_MAX by less than half a float step, so it rounds back instead of becoming infinite.
  EXPECT_EQ(kav_narrow_to_float(double(FLT_MAX) * 1.00000001), FLT_MAX);
  EXPECT_EQ(kav_narrow_to_float(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(kav_narrow_to_float(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(kav_narrow_to_float(std::nan(""))));

  EXPECT_EQ(kav_truncate_to_int64(2.9), 2);
  EXPECT_EQ(kav_truncate_to_int64(-2.9), -2);
  // A plain cast of an out-of-range double is undefined in C++; the helper is expected to clamp.
  EXPECT_EQ(kav_truncate_to_int64(1e30), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(kav_truncate_to_int64(-1e30), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(kav_truncate_to_int64(std::nan("")), 0);
}
