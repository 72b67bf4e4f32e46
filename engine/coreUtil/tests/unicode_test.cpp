#include <util/tarsUnicode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

template <typename In, typename Out, typename Conv>
std::pair<UtfResult, std::pair<std::basic_string<Out>, size_t>> run(Conv conv, const std::basic_string<In> &in,
  UtfMode mode, size_t room = 64)
{
  std::vector<Out> buf(room + 1);
  const In *s = in.data();
  Out *t = buf.data();
  UtfResult r = conv(&s, in.data() + in.size(), &t, buf.data() + room, mode);
  return {r, {std::basic_string<Out>(buf.data(), t), size_t(s - in.data())}};
}

std::basic_string<uint8_t> bytes(const char *s) { return std::basic_string<uint8_t>(u8(s), strlen(s)); }
std::basic_string<uint8_t> bytes(std::initializer_list<uint8_t> b) { return std::basic_string<uint8_t>(b); }
} // namespace

TEST(Utf, WideWrappers)
{
  wchar_t w[16];
  EXPECT_EQ(utf8_to_wcs("h\xC3\xA9lo", 5, w, 16), 4);
  EXPECT_EQ(std::wstring(w), L"h\u00e9lo");

  // Truncation at n - 1 characters is success.
  wmemset(w, L'#', 16);
  EXPECT_EQ(utf8_to_wcs("hello", 5, w, 3), 2);
  EXPECT_EQ(std::wstring(w), L"he");
  EXPECT_EQ(w[3], L'#');

  // A lead byte cut off by the end: failure, element n - 1 zeroed.
  wmemset(w, L'#', 16);
  EXPECT_EQ(utf8_to_wcs("\xC3", 1, w, 16), 0);
  EXPECT_EQ(w[15], 0);

  EXPECT_EQ(utf8_cstr_to_wcs("\xC0\xAF", w, 16), nullptr);
  EXPECT_EQ(utf8_to_wcs("\xC0\xAF", 2, w, 16), 0);
  EXPECT_EQ(utf8_cstr_to_wcs("\xED\xA0\x80", w, 16), nullptr);
  EXPECT_EQ(utf8_cstr_to_wcs("a\xF0\x9F\x98\x80", w, 16), w);
  EXPECT_EQ(std::wstring(w), L"a\U0001F600");

  char16_t u[8];
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80", 5, u, 8), 3);
  EXPECT_EQ(std::u16string(u), u"a\U0001F600");
  // The surrogate pair does not fit in 2 units: cut before it.
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80", 5, u, 3), 1);
  EXPECT_EQ(std::u16string(u), u"a");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80", 3, u, 8), 0);
}

TEST(Utf, ToUtf8Wrappers)
{
  char b[8];
  const wchar_t grin[] = {0x1F600, 0};
  ASSERT_EQ(wcs_to_utf8(grin, b, 8), b);
  EXPECT_EQ(std::string(b), "\xF0\x9F\x98\x80");
  EXPECT_EQ(b[4], 0);
  // Four bytes do not fit beside the zero byte: only the zero byte, still success.
  memset(b, '#', sizeof(b));
  EXPECT_EQ(wcs_to_utf8(grin, b, 4), b);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], '#');

  const wchar_t surrogate[] = {L'a', 0xD800, 0};
  EXPECT_EQ(wcs_to_utf8(surrogate, b, 8), nullptr);
  EXPECT_EQ(b[7], 0);
  const wchar_t too_big[] = {0x110000, 0};
  EXPECT_EQ(wcs_to_utf8(too_big, b, 8), nullptr);

  EXPECT_STREQ(codepoint_to_utf8(0xE9, b, 8), "\xC3\xA9");
  EXPECT_EQ(codepoint_to_utf8(0xDFFF, b, 8), nullptr);
  EXPECT_STREQ(codepoint_to_utf8(0xE9, b, 2), "");
  char a[2];
  EXPECT_STREQ(codepoint_to_ascii(0xE9, a), "?");
  EXPECT_STREQ(codepoint_to_ascii('z', a), "z");

  EXPECT_EQ(utf8_strlen("h\xC3\xA9"), 2);
  EXPECT_EQ(utf8_strlen(nullptr), 0);
  EXPECT_EQ(utf8_strlen2("\xF0\x9F\x98\x80x"), 2);
}

TEST(Utf, SurrogateAndRangeRules)
{
  struct Case16
  {
    std::u16string in;
    UtfMode mode;
    UtfResult r;
    std::u32string out;
    size_t consumed;
  } from16[] = {
    {u"\xD83D\xDE00", UTF_STRICT, UTF_CONVERSION_OK, U"\U0001F600", 2},
    {u"a\xD800", UTF_STRICT, UTF_SOURCE_EXHAUSTED, U"a", 1},
    {u"a\xD800", UTF_LENIENT, UTF_SOURCE_EXHAUSTED, U"a", 1},
    {u"\xD800" u"b", UTF_STRICT, UTF_SOURCE_ILLEGAL, U"", 0},
    {u"\xD800" u"b", UTF_LENIENT, UTF_CONVERSION_OK, U"\xD800" U"b", 2},
    {u"a\xDC00", UTF_STRICT, UTF_SOURCE_ILLEGAL, U"a", 1},
    {u"a\xDC00", UTF_LENIENT, UTF_CONVERSION_OK, U"a\xDC00", 2},
  };
  for (const Case16 &c : from16)
  {
    auto got = run<char16_t, char32_t>(
      [](auto... a) { return convert_utf16_to_utf32(a...); }, c.in, c.mode);
    EXPECT_EQ(got.first, c.r) << "16->32 case " << (&c - from16);
    EXPECT_EQ(got.second.first, c.out) << "16->32 case " << (&c - from16);
    EXPECT_EQ(got.second.second, c.consumed) << "16->32 case " << (&c - from16);
  }
  // Lenient UTF-16 -> UTF-8 passes a lone surrogate through as its 3 bytes.
  auto lone = run<char16_t, uint8_t>([](auto... a) { return convert_utf16_to_utf8(a...); }, u"\xDC00", UTF_LENIENT);
  EXPECT_EQ(lone.first, UTF_CONVERSION_OK);
  EXPECT_EQ(lone.second.first, bytes("\xED\xB0\x80"));

  struct Case32
  {
    std::u32string in;
    UtfMode mode;
    UtfResult r16;
    std::u16string out16;
    size_t consumed16;
    UtfResult r8;
    std::basic_string<uint8_t> out8;
    size_t consumed8;
  } from32[] = {
    // Surrogate values: strict stops at them, lenient writes U+FFFD (to UTF-16) or encodes them (to UTF-8).
    {U"a\xD800z", UTF_STRICT, UTF_SOURCE_ILLEGAL, u"a", 1, UTF_SOURCE_ILLEGAL, bytes("a"), 1},
    {U"a\xD800z", UTF_LENIENT, UTF_CONVERSION_OK, u"a\xFFFDz", 3, UTF_CONVERSION_OK, bytes("a\xED\xA0\x80z"), 3},
    // Above U+10FFFF: strict skips it (UTF-16) or replaces it (UTF-8), both go on and report 3.
    {U"a\x110000z", UTF_STRICT, UTF_SOURCE_ILLEGAL, u"az", 3, UTF_SOURCE_ILLEGAL, bytes("a\xEF\xBF\xBDz"), 3},
    {U"a\x110000z", UTF_LENIENT, UTF_CONVERSION_OK, u"a\xFFFDz", 3, UTF_SOURCE_ILLEGAL, bytes("a\xEF\xBF\xBDz"), 3},
  };
  for (const Case32 &c : from32)
  {
    size_t i = &c - from32;
    auto g16 = run<char32_t, char16_t>([](auto... a) { return convert_utf32_to_utf16(a...); }, c.in, c.mode);
    EXPECT_EQ(g16.first, c.r16) << "32->16 case " << i;
    EXPECT_EQ(g16.second.first, c.out16) << "32->16 case " << i;
    EXPECT_EQ(g16.second.second, c.consumed16) << "32->16 case " << i;
    auto g8 = run<char32_t, uint8_t>([](auto... a) { return convert_utf32_to_utf8(a...); }, c.in, c.mode);
    EXPECT_EQ(g8.first, c.r8) << "32->8 case " << i;
    EXPECT_EQ(g8.second.first, c.out8) << "32->8 case " << i;
    EXPECT_EQ(g8.second.second, c.consumed8) << "32->8 case " << i;
  }

  // Malformed UTF-8 stops in both modes, at the start of the bad character.
  for (UtfMode mode : {UTF_STRICT, UTF_LENIENT})
    for (const char *bad : {"ab\xED\xA0\x80", "ab\xC0\xAF", "ab\xF4\x90\x80\x80", "ab\x80", "ab\xF8\x88\x80\x80\x80"})
    {
      auto g = run<uint8_t, char32_t>([](auto... a) { return convert_utf8_to_utf32(a...); }, bytes(bad), mode);
      EXPECT_EQ(g.first, UTF_SOURCE_ILLEGAL) << bad;
      EXPECT_EQ(g.second.first, U"ab");
      EXPECT_EQ(g.second.second, 2u);
      auto g16 = run<uint8_t, char16_t>([](auto... a) { return convert_utf8_to_utf16(a...); }, bytes(bad), mode);
      EXPECT_EQ(g16.first, UTF_SOURCE_ILLEGAL) << bad;
      EXPECT_EQ(g16.second.second, 2u);
    }
}

TEST(Utf, CursorsStopAtCharacterBoundaries)
{
  // Source cut inside a character.
  auto cut = run<uint8_t, char32_t>([](auto... a) { return convert_utf8_to_utf32(a...); }, bytes("x\xE2\x82"),
    UTF_STRICT);
  EXPECT_EQ(cut.first, UTF_SOURCE_EXHAUSTED);
  EXPECT_EQ(cut.second.second, 1u);
  // Target full before a character: both cursors stay in front of it.
  auto full = run<uint8_t, char16_t>([](auto... a) { return convert_utf8_to_utf16(a...); },
    bytes("x\xF0\x9F\x98\x80"), UTF_STRICT, 2);
  EXPECT_EQ(full.first, UTF_TARGET_EXHAUSTED);
  EXPECT_EQ(full.second.first, u"x");
  EXPECT_EQ(full.second.second, 1u);
  auto full8 = run<char16_t, uint8_t>([](auto... a) { return convert_utf16_to_utf8(a...); }, u"x\u20AC", UTF_STRICT,
    3);
  EXPECT_EQ(full8.first, UTF_TARGET_EXHAUSTED);
  EXPECT_EQ(full8.second.first, bytes("x"));
  EXPECT_EQ(full8.second.second, 1u);
}

TEST(Utf, LegalSequences)
{
  struct
  {
    std::basic_string<uint8_t> seq;
    bool legal;
  } cases[] = {
    {bytes("a"), true},
    {bytes({0x7F}), true},
    {bytes({0x80}), false},
    {bytes({0xC2, 0x80}), true},
    {bytes({0xC1, 0xBF}), false},
    {bytes({0xC3}), false}, // the lead announces two bytes
    {bytes({0xE0, 0x9F, 0x80}), false},
    {bytes({0xE0, 0xA0, 0x80}), true},
    {bytes({0xED, 0x9F, 0xBF}), true},
    {bytes({0xED, 0xA0, 0x80}), false},
    {bytes({0xF0, 0x8F, 0x80, 0x80}), false},
    {bytes({0xF0, 0x90, 0x80, 0x80}), true},
    {bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
    {bytes({0xF4, 0x90, 0x80, 0x80}), false},
    {bytes({0xF5, 0x80, 0x80, 0x80}), false},
    {bytes({0xE2, 0x28, 0xA1}), false},
  };
  for (auto &c : cases)
    EXPECT_EQ(is_legal_utf8(c.seq.data(), int(c.seq.size())), c.legal) << "case " << (&c - cases);
}

TEST(Utf, EveryCodePointRoundTrips)
{
  std::u32string all;
  for (char32_t c = 1; c <= 0x10FFFF; c++)
    if (c < 0xD800 || c > 0xDFFF)
      all.push_back(c);
  auto to8 = run<char32_t, uint8_t>([](auto... a) { return convert_utf32_to_utf8(a...); }, all, UTF_STRICT,
    all.size() * 4);
  ASSERT_EQ(to8.first, UTF_CONVERSION_OK);
  // 0x7F one-byte, 0x780 two-byte, 0xF800 - 0x800 three-byte (surrogates out), 0x100000 four-byte characters.
  EXPECT_EQ(to8.second.first.size(), 0x7Fu + 0x780u * 2 + (0xF800u - 0x800u) * 3 + 0x100000u * 4);
  auto back = run<uint8_t, char32_t>([](auto... a) { return convert_utf8_to_utf32(a...); }, to8.second.first,
    UTF_STRICT, all.size());
  ASSERT_EQ(back.first, UTF_CONVERSION_OK);
  EXPECT_TRUE(back.second.first == all);
  auto to16 = run<uint8_t, char16_t>([](auto... a) { return convert_utf8_to_utf16(a...); }, to8.second.first,
    UTF_STRICT, all.size() * 2);
  ASSERT_EQ(to16.first, UTF_CONVERSION_OK);
  auto via16 = run<char16_t, char32_t>([](auto... a) { return convert_utf16_to_utf32(a...); }, to16.second.first,
    UTF_STRICT, all.size());
  EXPECT_TRUE(via16.second.first == all);
  auto to16b = run<char32_t, char16_t>([](auto... a) { return convert_utf32_to_utf16(a...); }, all, UTF_STRICT,
    all.size() * 2);
  EXPECT_TRUE(to16b.second.first == to16.second.first);
  auto to8b = run<char16_t, uint8_t>([](auto... a) { return convert_utf16_to_utf8(a...); }, to16.second.first,
    UTF_STRICT, all.size() * 4);
  EXPECT_TRUE(to8b.second.first == to8.second.first);
}

TEST(Utf, WrappersNeverWritePastTheirBuffer)
{
  // Exact-size heap buffers (ASan sees any overrun) plus a check that n = 0 touches nothing.
  std::mt19937 rng(1234);
  const uint8_t interesting[] = {'a', 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xED, 0xA0, 0xF0, 0x9F,
    0x98, 0xF4, 0x90, 0xFF};
  for (int iter = 0; iter < 3000; iter++)
  {
    std::string in;
    int len = int(rng() % 12);
    for (int i = 0; i < len; i++)
      in.push_back(char(interesting[rng() % sizeof(interesting)]));
    int n = int(rng() % 8);
    auto w = std::make_unique<wchar_t[]>(size_t(n) + 1);
    w[size_t(n)] = L'#';
    int got = utf8_to_wcs(in.data(), len, w.get(), n);
    ASSERT_EQ(w[size_t(n)], L'#');
    ASSERT_LE(got, n > 0 ? n - 1 : 0);
    if (got > 0)
    {
      ASSERT_EQ(w[size_t(got)], 0);
    }
    auto u = std::make_unique<char16_t[]>(size_t(n) + 1);
    u[size_t(n)] = u'#';
    utf8_to_utf16(in.data(), len, u.get(), n);
    ASSERT_EQ(u[size_t(n)], u'#');
    utf8_cstr_to_wcs(in.c_str(), w.get(), n);
    ASSERT_EQ(w[size_t(n)], L'#');

    std::wstring wide;
    for (int i = 0; i < len; i++)
    {
      const wchar_t pool[] = {L'a', 0xE9, 0x20AC, 0xD800, 0xDFFF, 0x1F600, 0x10FFFF, 0x110000};
      wide.push_back(pool[rng() % 8]);
    }
    auto b = std::make_unique<char[]>(size_t(n) + 1);
    b[size_t(n)] = '#';
    char *r = wcs_to_utf8(wide.c_str(), b.get(), n);
    ASSERT_EQ(b[size_t(n)], '#');
    if (r)
    {
      ASSERT_LT(strlen(r), size_t(n));
    }
    codepoint_to_utf8(uint32_t(wide.empty() ? 0x1F600 : wide[0]), b.get(), n);
    ASSERT_EQ(b[size_t(n)], '#');
  }
}
