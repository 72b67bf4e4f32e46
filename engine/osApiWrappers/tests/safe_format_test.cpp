/*
 * Checks a printf-like formatter that takes typed arguments, mostly by sending a format and its
 * arguments through the fmt helper and comparing the resulting text. The helper also checks the
 * returned count, a guard byte past the buffer and, when the text clearly fits, the length-only
 * call. One large table covers mismatched, missing and malformed directives; later tests cover
 * agreement with printf, clamped precision, truncation, the locale, va_list and stream output, and
 * wide text. The last test checks where a byte limit may cut UTF-8 text.
 */
#include <util/tarsSafeArg.h>
#include <memory/tarsMemBase.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Returns the text that fits in `size` bytes, terminator included. The count must equal the length
// of the text kept, so ten digits with size 8 have to report 7, not 10.
std::string fmt(const char *format, std::vector<SafeArg> args, int size = 256)
{
  // One byte more than the formatter is told about, filled with '#', so an overrun by a single
  // byte shows up.
  std::vector<char> buf(size_t(size) + 1, '#');
  int n = safe_snprintf(buf.data(), size, format, args.data(), int(args.size()));
  std::string out(buf.data());
  EXPECT_EQ(n, int(out.size())) << format;
  EXPECT_EQ(buf[size_t(size)], '#') << "wrote past the buffer for " << format;
  // The length form and the buffer form agree whenever the text fits.
  if (n < size - 1)
  {
    // A count of size - 1 may mean an exact fit or a cut, so the two forms are compared only below
    // that.
    EXPECT_EQ(safe_format_length(format, args.data(), int(args.size())), n) << format;
  }
  return out;
}

struct Printable final : ISafeArgPrintable
{
  std::string text;
  explicit Printable(std::string t) : text(std::move(t)) {}
  // Writes at most `remaining` bytes without a terminator and takes what it wrote off `remaining`.
  // With 4 bytes left, "object-text" becomes "obje" and `remaining` ends at 0, while
  // formattedLength still reports all 11.
  void format(char *out, int &remaining) const override
  {
    int n = std::min(int(text.size()), remaining);
    memcpy(out, text.data(), size_t(n));
    remaining -= n;
  }
  int formattedLength() const override { return int(text.size()); }
};

// A null `expected` means that only the length of the output is checked, for text too long to
// spell out.
struct Case
{
  const char *format;
  std::vector<SafeArg> args;
  const char *expected;
};
} // namespace

TEST(SafeFormat, DirectivesAndMismatchedArguments)
{
  // The table passes these values by address and they are formatted later, in the loop, so they
  // are locals that outlive the table.
  const Point3 p3{1, 2, 3};
  const Point2 p2{1.5f, -2};
  const IPoint2 ip2{4, -5};
  const Color4 c4{0.5f, 0.25f, 1, 0};
  const Color3 c3{1, 0, 0.125f};
  const DPoint3 dp{1, 2, 3};
  const IPoint3 ip3{1, 2, 3};
  const IPoint4 ip4{1, 2, 3, 4};
  const Point4 p4{1, 2, 3, 4};
  TMatrix tm;
  // Cell [row][column] holds row * 3 + column, so a transposed print would start with (0,3,6)
  // instead of (0,1,2).
  for (int i = 0; i < 12; i++)
    tm.m[i / 3][i % 3] = float(i);
  const FloatBox2 fb2{{{0, 1}, {2, 3}}};
  const FloatBox3 fb3{{{0, 1, 2}, {3, 4, 5}}};
  const IntBox2 ib2{{{0, 1}, {2, 3}}};
  const IntBox3 ib3{{{0, 1, 2}, {3, 4, 5}}};
  const Printable obj("object-text");
  const E3DCOLOR col(255, 0, 16, 128);

  // The argument's own type decides how it is read, and the directive then shapes it: 2.9 under %d
  // gives 2, and 0x100000005 under %d keeps its low 32 bits, 5. A printf directive left without an
  // argument appears between ~( and )~, while %@ and %~p3 stay as written. A %~p3 given a Point2
  // is printed as is but still uses up that argument, so the %d after it gets 5. An unknown %~zz
  // uses up none.
  const Case cases[] = {
    {"plain text", {SafeArg(1)}, "plain text"},
    {"%d", {2.9}, "2"},
    {"%d", {-2.9}, "-2"},
    {"%f", {5}, "5.000000"},
    {"%s", {7}, "7"},
    {"%p", {2.5}, "2.5"},
    {"%d %d", {1}, "1 ~(%d)~"},
    {"%d", {int64_t(0x100000005LL)}, "5"},
    {"%lld", {int64_t(0x100000005LL)}, "4294967301"},
    {"%ld|%zu|%jd", {int64_t(-1), 3, 4}, "-1|3|4"},
    {"%hhd", {257}, "1"},
    {"%x %X %o %u", {255, 255, 8, 7}, "ff FF 10 7"},
    {"%c", {'A'}, "A"},
    {"%5.2f|%-4d|%+d|%05d|%#x", {3.14159, 7, 3, 42, 255}, " 3.14|7   |+3|00042|0xff"},
    {"%*d|%-*d|%.*f", {4, 7, 3, 1, 2, 1.0}, "   7|1  |1.00"},
    {"%*d", {-3, 1}, "1  "},
    {"%*d", {"x", 5}, "5"},
    {"%e", {1e10}, "1.000000e+10"},
    {"%g", {0.5f}, "0.5"},
    {"%s|%.2s|%5s", {"abc", "abc", "ab"}, "abc|ab|   ab"},
    {"%s", {L"wide \u00e9"}, "wide \u00e9"},
    {"%ls", {L"wide"}, "wide"},
    {"%ls", {"bytes"}, "bytes"},
    {"%Lf", {1.5}, "1.500000"},
    {"%s", {E3DCOLOR(1)}, ""},
    {"%@", {col}, "(255,0,16,128)"},
    {"%@ %@ %@", {"s", L"w", int64_t(-9)}, "s w -9"},
    {"%@", {0.25}, "0.25"},
    {"%@", {&c4}, "(0.50,0.25,1.00,0.00)"},
    {"%@", {&c3}, "(1.00,0.00,0.12)"},
    {"%@", {&p2}, "(1.500,-2.000)"},
    {"%@", {&p3}, "(1.000,2.000,3.000)"},
    {"%@", {&p4}, "(1.000,2.000,3.000,4.000)"},
    {"%@", {&dp}, "(1.000000,2.000000,3.000000)"},
    {"%@", {&ip2}, "(4,-5)"},
    {"%@", {&ip3}, "(1,2,3)"},
    {"%@", {&ip4}, "(1,2,3,4)"},
    {"%@", {&tm}, "{(0.000,1.000,2.000) (3.000,4.000,5.000) (6.000,7.000,8.000) (9.000,10.000,11.000)}"},
    {"%@", {&fb2}, "(0.000,1.000)-(2.000,3.000)"},
    {"%@", {&fb3}, "(0.000,1.000,2.000)-(3.000,4.000,5.000)"},
    {"%@", {&ib2}, "(0,1)-(2,3)"},
    {"%@", {&ib3}, "(0,1,2)-(3,4,5)"},
    {"[%@]", {&obj}, "[object-text]"},
    {"%@", {static_cast<const Point3 *>(nullptr)}, "(null)"},
    {"%~p3", {&p3}, "(1.000,2.000,3.000)"},
    {"%~p3|%d", {&p2, 5}, "%~p3|5"},
    {"%~p2 %~bb2 %~bb3 %~c3 %~c4 %~c4 %~tm", {&ip2, &ib2, &fb3, &c3, col, &c4, &tm},
      "(4,-5) (0,1)-(2,3) (0.000,1.000,2.000)-(3.000,4.000,5.000) (1.00,0.00,0.12) (255,0,16,128) "
      "(0.50,0.25,1.00,0.00) {(0.000,1.000,2.000) (3.000,4.000,5.000) (6.000,7.000,8.000) "
      "(9.000,10.000,11.000)}"},
    {"%~zz%d", {5}, "%~zz5"},
    {"%d %@ %~p3", {1}, "1 %@ %~p3"},
    {"100%%", {1}, "100%"},
    {"%5", {1}, "5"},
    {"% d", {1}, "~(% )~d"},
    {"%5%", {1}, "~(%5%)~"},
    {"%d", {SafeArg()}, ""},
    {"%p", {static_cast<const void *>(nullptr)}, "(nil)"},
    // Directives that printf must never see are printed as they stand.
    {"%n|%d", {1, 2}, "~(%n|%)~d"},
    {"a%nd|%d", {1}, "a%nd|1"},
    {"%1$s|%s", {"x"}, "%1$s|x"},
    {"%'d|%d", {1000, 2}, "%'d|1000"},
    {"%***d", {1, 2, 3, 4}, "%***d"},
    {"%I64d", {1}, "%I64d"},
    // A width from outside cannot ask for unbounded padding.
    {"%999999999d", {1}, nullptr},
  };
  for (const Case &c : cases)
  {
    // The buffer is 64 bytes larger than the 4096 expected for the huge width, so that length
    // comes from the formatter's own limit and not from truncation.
    std::string got = fmt(c.format, c.args, 4096 + 64);
    if (c.expected)
      EXPECT_EQ(got, c.expected) << "format: " << c.format;
    else
      EXPECT_EQ(got.size(), 4096u) << "format: " << c.format;
  }
}

TEST(SafeFormat, PlainIntegersAndTextMatchPrintf)
{
  // "%d", "%i" and "%s" without flags, width or precision are written
  // without the C library; they must still read exactly as printf's.
  char want[64];
  for (const int v : {0, 7, -7, 1000000, INT32_MAX, INT32_MIN})
  {
    // Plain and padded directives share one format, so both ways of writing a number must agree.
    // INT32_MIN matters because its negation does not fit an int, and 1000000 under %hd wraps to
    // 16960.
    snprintf(want, sizeof(want), "<%d|%i|%5d|%-3d|%hd>", v, v, v, v, short(v));
    EXPECT_EQ(fmt("<%d|%i|%5d|%-3d|%hd>", {v, v, v, v, v}), want) << v;
  }
  for (const long long v : {0LL, -1LL, (long long)INT64_MAX, (long long)INT64_MIN})
  {
    // The expected %d value is the low 32 bits of the argument: INT64_MAX gives -1 and INT64_MIN
    // gives 0.
    snprintf(want, sizeof(want), "%lld|%d", v, int(int32_t(uint32_t(uint64_t(v)))));
    EXPECT_EQ(fmt("%lld|%d", {int64_t(v), int64_t(v)}), want) << v;
  }
  for (const char *text : {"", "a", "some longer text"})
  {
    snprintf(want, sizeof(want), "[%s|%8s|%.2s]", text, text, text);
    EXPECT_EQ(fmt("[%s|%8s|%.2s]", {text, text, text}), want) << text;
  }
  // Kept out of the loop above, since passing null to the C library's %s is undefined and gives
  // nothing to compare with.
  EXPECT_EQ(fmt("%s", {static_cast<const char *>(nullptr)}), "(null)");
}

TEST(SafeFormat, PrecisionsFromOutsideAreClampedToo)
{
  for (const char *format : {"%.999999999f", "%.999999999d", "%999999999.999999999e"})
  {
    // The argument follows the last letter of the format, so no conversion between integer and
    // floating point takes part here.
    SafeArg arg = std::string(format).back() == 'd' ? SafeArg(1) : SafeArg(1.5);
    std::string got = fmt(format, {arg}, 1 << 20);
    EXPECT_GE(got.size(), 4096u) << format;
    // The 16 spare bytes are for what surrounds the digits. With 4096 decimals, 1.5 takes 4098
    // characters as %f and 4102 as %e, because of "1." and "e+00".
    EXPECT_LE(got.size(), 4096u + 16) << format;
  }
}

TEST(SafeFormat, CountZeroCopiesTheFormat)
{
  // Without arguments the format is copied untouched, so "%%" stays two characters. A single
  // argument, even an unused one, turns on parsing and folds it to "%".
  EXPECT_EQ(fmt("50%% %d", {}), "50%% %d");
  EXPECT_EQ(fmt("50%%", {1}), "50%");
  EXPECT_EQ(safe_format_length("ab%%", nullptr, 0), 4);
}

TEST(SafeFormat, Truncation)
{
  EXPECT_EQ(fmt("0123456789", {1}, 8), "0123456");
  EXPECT_EQ(fmt("0123456789", {}, 8), "0123456");
  // The cut may fall inside a converted number: five characters fit, two go to "ab" and three to
  // the digits.
  EXPECT_EQ(fmt("ab%dcd", {123456}, 6), "ab123");
  EXPECT_EQ(fmt("%s tail", {"abcdefgh"}, 5), "abcd");
  EXPECT_EQ(fmt("%@ tail", {int64_t(12345)}, 4), "123");
  const Printable obj("object-text");
  EXPECT_EQ(fmt("[%@] tail", {&obj}, 6), "[obje");
  char one = 'x';
  SafeArg a(1);
  // Size 1 has room for the terminator alone, so the text is empty and the count 0.
  EXPECT_EQ(safe_snprintf(&one, 1, "abc", &a, 1), 0);
  EXPECT_EQ(one, 0);
  char untouched = 'u';
  // Size 0 must not even write a terminator. The helper cannot test this, as it reads its buffer
  // back as a terminated string.
  EXPECT_EQ(safe_snprintf(&untouched, 0, "abc", &a, 1), 0);
  EXPECT_EQ(untouched, 'u');
}

TEST(SafeFormat, NumbersIgnoreTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(german, LC_ALL);
  // German uses a decimal comma, so output that followed the locale would read "1,5".
  EXPECT_EQ(fmt("%.1f %g %@", {1.5, 2.25, 0.5}), "1.5 2.25 0.5");
  SafeArg a(1.5);
  char buf[32];
  format_args_to_buffer(buf, sizeof(buf), "%.1f", &a, 1);
  EXPECT_STREQ(buf, "1.5");
}

namespace
{
// The -1 stands in place of an argument count, which a va_list cannot supply. Nor does a va_list
// record types, so the directives have to match what the caller passed. The list must stay open
// until formatting is done, hence va_end comes last.
int via_va_list(char *buf, int size, const char *format, ...)
{
  va_list vl;
  va_start(vl, format);
  int n = format_args_to_buffer(buf, size, format, SafeArg::from_va_list(&vl), -1);
  va_end(vl);
  return n;
}
} // namespace

TEST(SafeFormat, VaListForm)
{
  char buf[8];
  EXPECT_EQ(via_va_list(buf, sizeof(buf), "%d-%s", 42, "xy"), 5);
  EXPECT_STREQ(buf, "42-xy");
  // Seven characters and the terminator fill the buffer. The result is the length kept, where
  // snprintf would report the full 10.
  EXPECT_EQ(via_va_list(buf, sizeof(buf), "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
}

TEST(SafeFormat, StreamForm)
{
  char *data = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&data, &len);
  ASSERT_NE(f, nullptr);
  const Printable obj("skipped");
  std::vector<SafeArg> args = {"s", 12, 0.5, &obj};
  // A printable object writes only into memory, so the stream form leaves its place empty as "[]".
  // The last %d has no argument and is marked as in the buffer form.
  int n = safe_fprintf(f, "a %s b %d c %.2f d [%@] %d", args.data(), int(args.size()));
  // Closing the stream brings `data` and `len` up to date; the buffer then belongs to the test,
  // which frees it.
  fclose(f);
  EXPECT_STREQ(data, "a s b 12 c 0.50 d [] ~(%d)~");
  EXPECT_EQ(n, int(strlen(data)));
  free(data);
}

TEST(SafeFormat, WideConversionFreesItsTemporary)
{
  // The baseline is taken before any wide text is converted, so a temporary that is not released
  // raises the later counts.
  int64_t blocks = get_memory_blocks_count(false);
  fmt("%s %@", {L"\u00e9\U0001F600", L"x"});
  EXPECT_EQ(get_memory_blocks_count(false), blocks);
  EXPECT_EQ(fmt("%s", {L"\U0001F600"}), "\xF0\x9F\x98\x80");
  // A character without a UTF-8 form shows as '?' and the rest of the text stays.
  const wchar_t surrogates[] = {L'a', 0xD800, L'b', 0xDFFF, 0};
  EXPECT_EQ(fmt("%s|%@", {surrogates, surrogates}), "a?b?|a?b?");
  // 0x110000 is one past the last Unicode code point. It becomes U+FFFD, the bytes EF BF BD,
  // rather than the '?' used for lone surrogates.
  const wchar_t too_big[] = {L'x', 0x110000, 0};
  EXPECT_EQ(fmt("%s", {too_big}), "x\xEF\xBF\xBD");
  EXPECT_EQ(get_memory_blocks_count(false), blocks);
}

TEST(SafeFormat, Utf8FitLength)
{
  // The result is the longest prefix of `n` bytes that does not end inside a character. In
  // "ab\xE2\x82" the byte E2 announces three bytes but only two are there, so 4 shrinks to 2.
  // Continuation bytes with no lead byte before them are kept as they are.
  struct
  {
    const char *text;
    int n, expected;
  } cases[] = {
    {"ab\xE2\x82", 4, 2},
    {"ab\xE2\x82\xAC", 5, 5},
    {"ab\xE2\x82\xAC", 4, 2},
    {"abc", 3, 3},
    {"abc", 0, 0},
    {"\x80\x80", 2, 2},
    {"a\xC3\xA9", 2, 1},
    {"\xF0\x9F\x98\x80", 4, 4},
  };
  for (auto &c : cases)
    EXPECT_EQ(utf8_fit_length(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}
