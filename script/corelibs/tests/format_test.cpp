// format, printf and sqstd_format: conversions and their errors in tables,
// outputs larger than the scratch pad, the decimal point under a German
// locale, and the native entry on a plain stack.
#include "libTestSupport.h"

#include <nuvel/numberText.h>

#include <testing/germanLocale.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

namespace
{
class FormatTest : public CoreLibTest
{
protected:
  // format(fmt, args...) as text or "error: ...".
  std::string format(const std::string &fmt, Args args = {})
  {
    // args is taken by value, so putting the format in front changes only this call's copy and a
    // table row can be reused.
    args.insert(args.begin(), S(fmt));
    return text("format", args);
  }
};

// expected is a std::string, so texts with zero bytes inside compare over their whole length.
struct FormatCase
{
  std::string fmt;
  std::vector<SQObjectPtr> args;
  std::string expected;
};

TEST_F(FormatTest, ConversionsWriteTheirArgumentsAsTheCLibraryDoes)
{
  // The last row puts 20 characters between '%' and the conversion letter, the longest that is
  // accepted; the error table below has 21. "%.0f" of 2.5 gives "2" because ties go to the even
  // digit. "a\0" "1" is split in two literals, since "\01" would be read as one octal escape.
  const FormatCase cases[] = {
    {"%5.1f", {I(2)}, "  2.0"},
    {"%d", {B(true)}, "1"},
    {"%d", {F(2.7f)}, "2"},
    {"%i", {I(-42)}, "-42"},
    {"%x", {I(255)}, "ff"},
    {"%X", {I(255)}, "FF"},
    {"%o", {I(8)}, "10"},
    {"%u", {I(7)}, "7"},
    {"%d", {I(INT64_MIN)}, "-9223372036854775808"},
    {"%x", {I(-1)}, "ffffffffffffffff"},
    {"%c", {I(65)}, "A"},
    {"%c", {I(0)}, std::string(1, '\0')},
    {"%05.2f|%-4d|%s", {F(3.14159f), I(7), S("x")}, "03.14|7   |x"},
    {"%+d % d %#x %#o", {I(5), I(5), I(255), I(8)}, "+5  5 0xff 010"},
    {"%e", {F(1234.5f)}, "1.234500e+03"},
    {"%G", {F(0.0001f)}, "0.0001"},
    {"%g", {F(1e20f)}, "1e+20"},
    {"%.0f", {F(2.5f)}, "2"},
    {"%99d", {I(1)}, std::string(98, ' ') + "1"},
    {"%.99d", {I(1)}, std::string(98, '0') + "1"},
    {"%-3s|%3s|%.2s", {S("a"), S("b"), S("xyz")}, "a  |  b|xy"},
    {"%s", {S(std::string("a\0b", 3))}, "a"},
    {"100%% of %d%%", {I(3)}, "100% of 3%"},
    {"%%", {}, "%"},
    {"no conversions", {}, "no conversions"},
    {"%d", {I(1), I(2), S("ignored")}, "1"},
    {"", {}, ""},
    {std::string("a\0%d", 4), {I(1)}, std::string("a\0" "1", 3)},
    {"%x", {F(1.9f)}, "1"},
    {"%12.12d", {I(1)}, "000000000001"},
    {"%.f", {F(1.5f)}, "2"},
    {"%" + std::string(18, '-') + "99d", {I(1)}, "1" + std::string(98, ' ')},
  };
  for (const FormatCase &c : cases)
    EXPECT_EQ(format(c.fmt, c.args), c.expected) << c.fmt;
}

TEST_F(FormatTest, BadFormatsAndArgumentsRaiseTheirMessages)
{
  // Widths and precisions of three digits are refused, two are accepted. Both "format too long"
  // rows have 21 characters after '%': 21 dashes, or 17 dashes and "9.99". A bool is refused by %f
  // although %d takes it as 0 or 1.
  const FormatCase cases[] = {
    {"%d", {}, "error: not enough parameters for the given format string"},
    {"%d %d", {I(1)}, "error: not enough parameters for the given format string"},
    {"%s", {I(1)}, "error: string expected for the specified format"},
    {"%s", {B(true)}, "error: string expected for the specified format"},
    {"%d", {S("a")}, "error: integer expected for the specified format"},
    {"%c", {SQObjectPtr()}, "error: integer expected for the specified format"},
    {"%f", {S("a")}, "error: float expected for the specified format"},
    {"%ld", {I(1)}, "error: invalid format"},
    {"%hd", {I(1)}, "error: invalid format"},
    {"%q", {I(1)}, "error: invalid format"},
    {"%n", {I(1)}, "error: invalid format"},
    {"%p", {I(1)}, "error: invalid format"},
    {"%*d", {I(1), I(2)}, "error: invalid format"},
    {"abc%", {I(1)}, "error: invalid format"},
    {"%5", {I(1)}, "error: invalid format"},
    {"%123d", {I(1)}, "error: width format too long"},
    {"%.123f", {F(1)}, "error: precision format too long"},
    {"%f", {B(true)}, "error: float expected for the specified format"},
    {"%" + std::string(21, '-') + "d", {I(1)}, "error: format too long"},
    {"%" + std::string(17, '-') + "9.99f", {F(1)}, "error: format too long"},
  };
  for (const FormatCase &c : cases)
    EXPECT_EQ(format(c.fmt, c.args), c.expected) << c.fmt;
}

TEST_F(FormatTest, TheFormatItselfMustBeAString)
{
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(text("format", {I(1)}).rfind("error: parameter 1 of 'format' has an invalid type 'integer'", 0), 0u)
      << text("format", {I(1)});
}

TEST_F(FormatTest, LargeOutputsComeOutWhole)
{
  char expected[512];
  // FLT_MAX has 39 digits before the point, so with the point and 99 decimals the text is 139
  // characters, beyond what a buffer sized for short numbers holds.
  snprintf(expected, sizeof expected, "%.99f", double(FLT_MAX));
  EXPECT_EQ(format("%.99f", {F(FLT_MAX)}), expected);
  EXPECT_EQ(std::string(expected).size(), 39u + 1 + 99);

  // Each conversion enlarges the pad, which may move: what was written before stays.
  std::string big(100 * 1024, 'q');
  // One different character in an otherwise uniform text shows a piece copied to the wrong offset,
  // which all-equal bytes would hide.
  big[5000] = 'Z';
  EXPECT_EQ(format("<%s>", {S(big)}), "<" + big + ">");
  EXPECT_EQ(format("%d:%s|%s:%d", {I(1), S(big), S(big), I(2)}), "1:" + big + "|" + big + ":2");

  // Many small conversions instead of one large one: 500 fields of 99 characters add up to 49500,
  // so the pad has to grow along the way.
  std::string many, expected_many;
  Args args;
  for (int i = 0; i < 500; i++)
  {
    many += "%99d";
    args.push_back(I(i));
    std::string n = std::to_string(i);
    expected_many += std::string(99 - n.size(), ' ') + n;
  }
  EXPECT_EQ(format(many, args), expected_many);
}

TEST_F(FormatTest, DecimalPointIsAPointUnderAGermanLocale)
{
  GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
  char probe[32];
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Guards the test itself: if the C library still wrote a point, the expectations below would
  // pass without proving anything.
  ASSERT_STREQ(probe, "1,5") << "the locale is in effect for the C library";
  EXPECT_EQ(format("%f", {F(1.5f)}), "1.500000");
  EXPECT_EQ(format("%.2e|%g|%5.1f", {F(1.5f), F(0.25f), I(2)}), "1.50e+00|0.25|  2.0");
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the process locale is left as it was";
}

// The print function gets no user pointer, so what it captures has to live in globals, and each
// test that uses them must reset them first.
std::string g_printed;
int g_prints = 0;
void capture_print(SQVM *, const SQChar *fmt, ...)
{
  // Text beyond 255 characters is cut by vsnprintf, so this capture suits only short outputs.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_printed += buf;
  g_prints++;
}

TEST_F(FormatTest, PrintfPrintsThroughThePrintFunction)
{
  g_printed.clear();
  g_prints = 0;
  sq_setprintfunc(v, capture_print, nullptr);
  // The argument "%s%d" would make the print function read missing arguments if the result were
  // used as its format.
  EXPECT_EQ(call("printf", {S("%d%%|%s"), I(5), S("%s%d")}), "null");
  EXPECT_EQ(g_printed, "5%|%s%d") << "the formatted text is an argument, never a format";
  EXPECT_EQ(call("printf", {S("%d")}), "error: not enough parameters for the given format string");
  // Still 1 after the failed call: an error is raised before anything is printed, so no partial
  // text appears.
  EXPECT_EQ(g_prints, 1);
}

TEST_F(FormatTest, PrintfWithoutAPrintFunctionStillChecksTheFormat)
{
  // Formatting runs even though nothing can be printed, so a bad format raises the same error with
  // or without a print function.
  sq_setprintfunc(v, nullptr, nullptr);
  EXPECT_EQ(call("printf", {S("%d"), I(1)}), "null");
  EXPECT_EQ(call("printf", {S("%q"), I(1)}), "error: invalid format");
  EXPECT_EQ(call("printf", {S("%s"), I(1)}), "error: string expected for the specified format");
}

TEST_F(FormatTest, NativeEntryReadsTheFormatAtItsIndexAndTheValuesAfterIt)
{
  // Sits at index 1, so a reader that ignored the given index would find an integer where the
  // format should be.
  sq_pushinteger(v, 99); // not part of the call
  sq_pushstring(v, "%s=%d", -1);
  sq_pushstring(v, "n", -1);
  sq_pushinteger(v, 4);
  SQChar *out = nullptr;
  SQInteger len = -1;
  ASSERT_EQ(sqstd_format(v, 2, &len, &out), SQ_OK) << lastError();
  EXPECT_EQ(std::string(out, size_t(len)), "n=4");
  // The text is also terminated by a zero that the length does not count, which printf's "%s"
  // relies on.
  EXPECT_EQ(out[len], 0);
  EXPECT_EQ(sq_gettop(v), 4) << "nothing pushed";

  sq_settop(v, 0);
  sq_pushstring(v, "[%05d]", -1);
  sq_pushinteger(v, 42);
  // With the format and one value on the stack, -2 is the format. Values are still found after it,
  // so a negative index must be resolved against the current top.
  ASSERT_EQ(sqstd_format(v, -2, &len, &out), SQ_OK) << lastError();
  EXPECT_EQ(std::string(out, size_t(len)), "[00042]");

  sq_settop(v, 0);
  sq_pushinteger(v, 1);
  // The native entry has no declaration to check its argument types, so it must refuse a format
  // that is no string itself.
  EXPECT_EQ(sqstd_format(v, 1, &len, &out), SQ_ERROR) << "a format that is no string";
  sq_settop(v, 0);
  sq_pushstring(v, "%d", -1);
  EXPECT_EQ(sqstd_format(v, 1, &len, &out), SQ_ERROR);
  EXPECT_EQ(lastError(), "not enough parameters for the given format string");
  EXPECT_EQ(sq_gettop(v), 1);
}

// The common conversions are written without printf; every spec near them
// (flags, widths, precisions, extreme and negative values, rounding ties)
// must still read exactly as the C library writes it.
std::string c_library(const char *spec, long long n)
{
  // Script integers have 64 bits, so the length modifier goes in before the conversion letter:
  // "%07d" becomes "%07lld". This needs the conversion to be the last character of the spec.
  std::string with_ll(spec);
  with_ll.insert(with_ll.size() - 1, "ll");
  char buf[128];
  snprintf(buf, sizeof buf, with_ll.c_str(), n);
  return buf;
}

// Takes a double because a float passed to a variadic function is promoted to one; callers cast to
// match.
std::string c_library(const char *spec, double f)
{
  char buf[512];
  snprintf(buf, sizeof buf, spec, f);
  return buf;
}

TEST_F(FormatTest, PlainConversionsMatchTheCLibraryAcrossSpecsAndValues)
{
  // The specs mix plain forms with ones that are easy to get wrong, such as "%08.3x", where a
  // precision makes printf ignore the 0 flag, and "%-5d", where padding goes on the right.
  const char *int_specs[] = {"%d", "%i", "%0d", "%1d", "%7d", "%07d", "%021d", "%+d", "% d", "%-5d", "%.3d",
                             "%x", "%X", "%04x", "%016X", "%5x", "%-6x", "%#x", "%08.3x", "%o", "%u"};
  const long long ints[] = {0,     1,       -1,          9,         10,     -10,       255, -255, 4095, 65535,
                            99999, 1000000, 0xdeadbeefLL, INT64_MAX, INT64_MIN, -1000000};
  for (const char *spec : int_specs)
    for (long long n : ints)
      EXPECT_EQ(format(spec, {I(n)}), c_library(spec, n)) << spec << " of " << n;

  const char *float_specs[] = {"%f",     "%.0f",    "%.1f",    "%.2f",     "%.10f",  "%.17f",   "%.18f",
                               "%.19f",  "%.50f",   "%8.2f",   "%-8.2f",   "%+.2f",  "% .2f",   "%+f",
                               "%010.2f", "%-010.2f", "%+08.1f", "% 08.1f", "%-+9.2f", "%+ 9.2f", "%099.3f",
                               "%-60.1f", "%#.0f",   "%#8.2f",  "%3.0f",    "%e",     "%g"};
  // The last two values lie just below and just above 2^63, about 9.22337204e18, where the digits
  // stop fitting a signed 64-bit integer. -0.001 and -0.4 can round to zero and must still keep
  // their minus sign.
  const float floats[] = {0.0f,  -0.0f,   0.125f, 0.5f,   1.5f,         2.5f,       -2.675f,     1e-10f, 123456.789f,
                          3.4e38f, -1e30f, FLT_MIN, 1.0f / 3.0f, 0.005f, 0.015f, 16777216.0f, -0.001f, 9.999f,
                          -0.4f, 9.2233715e18f, 9.2233727e18f};
  for (const char *spec : float_specs)
    for (float f : floats)
      EXPECT_EQ(format(spec, {F(f)}), c_library(spec, double(f))) << spec << " of " << f;
  // Non-finite values have no digits to write, so precision must have no effect on them.
  for (float f : {INFINITY, -INFINITY, NAN})
    EXPECT_EQ(format("%.2f", {F(f)}), c_library("%.2f", double(f)));

  const FormatCase mixed[] = {
    {"<%04x>", {I(48879)}, "<beef>"},
    {"%d:%s", {I(-7), S("ab")}, "-7:ab"},
    {"%s|%s", {S(""), S(std::string("a\0b", 3))}, "|a"}, // %s ends at a zero byte
    {"%5s|%-3s|%.1s", {S("ab"), S("c"), S("xyz")}, "   ab|c  |x"},
    {"%.2f%%", {I(3)}, "3.00%"},
  };
  for (const FormatCase &c : mixed)
    EXPECT_EQ(format(c.fmt, c.args), c.expected) << c.fmt;
}

// printf's "%.*f" text of f.
std::string c_fixed(double f, int precision)
{
  // The longest text needed here is DBL_MAX with its 309 digits before the point, plus sign, point
  // and decimals, which fits well.
  char buf[1200];
  snprintf(buf, sizeof buf, "%.*f", precision, f);
  return buf;
}

uint64_t bits_of(double f)
{
  // memcpy reads the bits without breaking the aliasing rules that a pointer cast would.
  uint64_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// Whether printf's text of a finite value, read without its sign and point,
// is below 2^63: then sq_fixed_text must write it rather than decline.
bool digits_fit(const std::string &text)
{
  // "-0.05" gives "005", then "5" without leading zeros, and fits. "9.223372036854775808" gives 19
  // digits just above the limit and does not. Between texts of equal length, string order is
  // numeric order. A text of zeros becomes empty and fits.
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9')
      digits += c;
  size_t first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
  return digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775807");
}

// Compares sq_fixed_text with printf for f at precision p; the first
// mismatches are reported with the value's bits, all are counted.
class FixedTextCheck
{
public:
  // Two rules are checked: a text that was written must equal printf's, and declining, shown by a
  // negative length, is allowed only for non-finite values, too large a precision or too many
  // digits. So always declining cannot pass.
  void check(double f, int p)
  {
    char buf[SQ_FIXED_TEXT_MAX];
    SQInteger len = sq_fixed_text(f, p, buf);
    std::string want = c_fixed(f, p);
    bool must_write = std::isfinite(f) && p <= SQ_FIXED_PRECISION_MAX && digits_fit(want);
    std::string got = len < 0 ? "<declined>" : std::string(buf, size_t(len));
    // Infinity that is declined gives must_write false and returns here; 1.5 declined at precision
    // 1 goes on and counts as a mismatch.
    if (len >= 0 ? got == want : !must_write)
      return;
    if (++mismatches <= 20)
      ADD_FAILURE() << "bits 0x" << std::hex << bits_of(f) << std::dec << " (" << want << ") precision " << p
                    << ": " << got;
  }
  // The verdict is given when the object leaves scope, so a test cannot forget it, and the total
  // shows how many lie beyond the 20 reported.
  ~FixedTextCheck() { EXPECT_EQ(mismatches, 0) << "values whose text differs from printf's"; }

private:
  long mismatches = 0;
};

TEST(FixedText, EdgeValuesReadAsPrintfWritesThem)
{
  // The powers of two from 0x1p-113 to 0x1p-115 and the denormals are far below half a unit at
  // these precisions, yet must still read as zeros with the right sign.
  std::vector<double> values = {0.0,
                                0.5,
                                1.5,
                                2.5,
                                0.125,
                                0.375,
                                0.005,
                                0.015,
                                0.045,
                                0.1,
                                1.0 / 3.0,
                                0.9999999999,
                                9.5,
                                999999.995,
                                123456.789,
                                1e-10,
                                1e15 + 0.5,
                                0x1p53,
                                0x1p53 - 1,
                                0x1p63,
                                0x1p63 - 1024, // the last double below 2^63
                                0x1p64,
                                0x1p-1,
                                0x1p-60,
                                0x1p-113,
                                0x1p-114,
                                0x1.8p-114,
                                0x1.0000000000001p-115,
                                double(FLT_MAX),
                                double(FLT_MIN),
                                double(FLT_TRUE_MIN),
                                DBL_MAX,
                                DBL_MIN,
                                DBL_TRUE_MIN,
                                0x1.fffffffffffffp-1023, // the largest denormal
                                double(0.005f),
                                double(0.015f),
                                double(2.675f)};
  // Around the largest text that fits, for every precision: 2^63 / 10^p and its neighbours.
  for (int p = 0; p <= SQ_FIXED_PRECISION_MAX + 1; p++)
  {
    // At precision p the digits form about f * 10^p, so they reach 2^63 near this limit. For p = 2
    // it is about 9.22e16. Three neighbouring doubles on each side test both writing and
    // declining.
    double limit = 0x1p63 / std::pow(10.0, p);
    double below = limit, above = limit;
    for (int k = 0; k < 3; k++)
    {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, INFINITY);
      values.push_back(below);
      values.push_back(above);
    }
    values.push_back(limit);
  }
  FixedTextCheck check;
  for (double f : values)
    for (double signed_f : {f, -f})
      for (int p = 0; p <= SQ_FIXED_PRECISION_MAX + 1; p++)
        check.check(signed_f, p);
  for (double f : {double(INFINITY), double(-INFINITY), double(NAN)})
    check.check(f, 2);
}

TEST(FixedText, RandomDoublesAndFloatsReadAsPrintfWritesThem)
{
  // Bit patterns of every exponent, and twice as many whose exponent lies
  // where the text has 64-bit digits and a fraction to round.
  std::mt19937_64 rng(20261217);
  // Biased exponents: 1023 stands for 2^0, so these values run from about 2^-70 up to below 2^65.
  std::uniform_int_distribution<int> near_exponent(1023 - 70, 1023 + 64);
  const int precisions[] = {0, 1, 2, 3, 6, 9, 12, 17, 18};
  FixedTextCheck check;
  for (int i = 0; i < 150000; i++)
  {
    uint64_t b = rng();
    // Each third value keeps its raw bits, so infinities, NaNs and extreme exponents occur. In the
    // others the 11 exponent bits are cleared and replaced, while sign and mantissa stay random.
    if (i % 3 != 0)
      b = (b & ~(uint64_t(0x7FF) << 52)) | uint64_t(near_exponent(rng)) << 52;
    double f;
    memcpy(&f, &b, sizeof f);
    uint32_t fb = uint32_t(rng());
    // The same for a float's 8 exponent bits: 127 stands for 2^0, so the exponents run from -40 to
    // 63.
    if (i % 3 != 0)
      fb = (fb & ~(uint32_t(0xFF) << 23)) | uint32_t(127 - 40 + int(rng() % 104)) << 23;
    float g;
    memcpy(&g, &fb, sizeof g);
    int p = precisions[i % std::size(precisions)];
    check.check(f, p);
    check.check(double(g), p);
    // A second precision for the same value; the remainder keeps it within the supported range.
    check.check(f, (p + 5) % (SQ_FIXED_PRECISION_MAX + 1));
  }
}

TEST_F(FormatTest, RandomFloatsWithFlagsAndWidthsMatchTheCLibrary)
{
  const char *specs[] = {"%.2f", "%f", "%+.3f", "%012.4f", "%-9.1f|", "% .0f", "%7.17f"};
  std::mt19937 rng(1217);
  int mismatches = 0;
  for (int i = 0; i < 30000; i++)
  {
    uint32_t b = rng();
    // Sets the exponent to -30..63, so each value is finite and normal, and its magnitude stays
    // below 2^64.
    b = (b & ~(uint32_t(0xFF) << 23)) | uint32_t(127 - 30 + int(rng() % 94)) << 23;
    float f;
    memcpy(&f, &b, sizeof f);
    const char *spec = specs[i % std::size(specs)];
    std::string got = format(spec, {F(f)}), want = c_library(spec, double(f));
    // The counter advances only on a difference, as && skips it otherwise; the report stops after
    // 20, but counting goes on.
    if (got != want && ++mismatches <= 20)
      ADD_FAILURE() << spec << " of float bits 0x" << std::hex << b << std::dec << ": " << got << " for " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(FormatTest, RandomIntegersOfEveryLengthMatchTheCLibrary)
{
  // Every digit count in decimal and hex, both signs: the digit writers
  // count their digits from the value's magnitude.
  struct Spec
  {
    // c_library accepts a lone conversion, so text around it is kept apart. For "%d:%s" the
    // expected text is c_library("%d", n) followed by ":ab".
    const char *format, *conversion, *before, *after; // format = before + conversion + after
  };
  const Spec specs[] = {{"%d", "%d", "", ""},       {"%i", "%i", "", ""},         {"%x", "%x", "", ""},
                        {"%X", "%X", "", ""},       {"%012d", "%012d", "", ""},   {"%09x", "%09x", "", ""},
                        {"%17X", "%17X", "", ""},   {"<%04x>", "%04x", "<", ">"}, {"%d:%s", "%d", "", ":ab"}};
  std::mt19937_64 rng(1217);
  int mismatches = 0;
  for (int i = 0; i < 20000; i++)
  {
    // Shifting by 0 to 63 bits spreads the values over all lengths; unshifted random numbers would
    // nearly all have 18 or more digits. A shift of 60 leaves 0..15.
    long long n = static_cast<long long>(rng() >> (rng() % 64));
    if (i & 1)
      n = -n;
    const Spec &spec = specs[i % std::size(specs)];
    // The string is used only by "%d:%s"; the other formats leave it over, which is no error.
    std::string got = format(spec.format, {I(n), S("ab")});
    std::string want = spec.before + c_library(spec.conversion, n) + spec.after;
    if (got != want && ++mismatches <= 20)
      ADD_FAILURE() << spec.format << " of " << n << ": " << got << " for " << want;
  }
  EXPECT_EQ(mismatches, 0);
}
} // namespace
