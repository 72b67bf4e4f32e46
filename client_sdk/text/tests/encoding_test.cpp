#include <kav/kavEncoding.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

TEST(KavEncoding, HexEncode)
{
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x10, 0x09};
  EXPECT_EQ(kav_hex_encode(bytes, 3), "00abff");
  EXPECT_EQ(kav_hex_encode(bytes, 5), "00abff1009");
  EXPECT_EQ(kav_hex_encode(bytes, 0), "");
}

TEST(KavEncoding, Sha1KnownDigests)
{
  EXPECT_EQ(kav_sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(kav_sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(kav_sha1_hex(two_blocks.data(), two_blocks.size()), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  std::vector<uint8_t> digest = {1, 2, 3};
  kav_sha1("abc", 3, digest);
  ASSERT_EQ(digest.size(), 20u);
  EXPECT_EQ(digest[0], 0xa9);
  EXPECT_EQ(digest[19], 0x9d);
}

TEST(KavEncoding, Md5KnownDigests)
{
  EXPECT_EQ(kav_md5_hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(kav_md5_hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(kav_md5_hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

namespace
{
std::string size_text(int64_t n) { return kav_format_size(n, "GB", "MB", "KB", "B"); }

void expect_size_table()
{
  const struct
  {
    int64_t n;
    const char *expected;
  } cases[] = {
    {0, "0B"},
    {512, "512B"},
    {513, "0.5KB"},
    {1536, "1.5KB"},
    {524288, "512.0KB"},
    {524289, "0.5MB"},
    {int64_t(600) << 20, "0.6GB"},
    {int64_t(5) << 40, "5120.0GB"},
    {-100, "-100B"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(size_text(c.n), c.expected) << c.n;
  EXPECT_EQ(kav_format_size(3 << 20, "GB/s", "MB/s", "KB/s", "B/s"), "3.0MB/s");
}
} // namespace

TEST(KavEncoding, FormatSize) { expect_size_table(); }

TEST(KavEncoding, FormatSizeIgnoresTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(german);
  char probe[16];
  snprintf(probe, sizeof(probe), "%.1f", 0.5);
  expect_size_table();
  german.restore();
  EXPECT_STREQ(probe, "0,5") << "the locale under test should use a decimal comma";
}

TEST(KavEncoding, ParseDurationTable)
{
  const struct
  {
    const char *text;
    int32_t expected;
  } cases[] = {
    {"1h30m", 5400000},
    {"2s500ms", 2500},
    {"5ms", 5},
    {"5m", 300000},
    {"1d", 86400000},
    {"1d2h3m4s5ms", 86400000 + 7200000 + 180000 + 4000 + 5},
    {"90", 0},
    {"1x", 0},
    {"1h5", 0},
    {"", 0},
    {"h1", 0},
    {" 1h", 0},
    {"-1h", 0},
    // Beyond 2^31 ms the sum wraps: 25 days are 2160000000 ms.
    {"25d", int32_t(2160000000u - 4294967296u)},
    {"50d", int32_t(uint32_t(50u * 86400000u))},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_parse_duration_ms(c.text), c.expected) << c.text;
}

TEST(KavEncoding, Ucs2RoundTrip)
{
  const std::string text = "Grüße, ĉiuj — Ωμέγα 日本語 ﻿x";
  size_t characters = 0;
  for (unsigned char c : text)
    characters += (c & 0xC0) != 0x80;
  std::u16string wide = kav_utf8_to_utf16(text);
  EXPECT_EQ(wide.size(), characters) << "one 16-bit unit per character";
  EXPECT_EQ(characters, 26u);
  EXPECT_EQ(wide[2], u'ü');
  EXPECT_EQ(kav_utf16_to_utf8(wide), text);

  std::string back = "stale";
  kav_utf16_to_utf8(wide, back);
  EXPECT_EQ(back, text);
  std::u16string into = u"stale";
  kav_utf8_to_utf16("ab", into);
  EXPECT_EQ(into, u"ab");

  EXPECT_EQ(kav_utf8_to_utf16(""), u"");
  EXPECT_EQ(kav_utf16_to_utf8(std::u16string()), "");
}

TEST(KavEncoding, InvalidInputGivesEmptyResults)
{
  EXPECT_EQ(kav_utf8_to_utf16("ab\xff" "cd"), u"");
  EXPECT_EQ(kav_utf8_to_utf16("ab\xc3"), u"") << "truncated sequence";
  EXPECT_EQ(kav_utf8_to_utf16("\xf0\x9f\x98\x80"), u"") << "beyond the Basic Multilingual Plane";
  std::u16string into = u"stale";
  kav_utf8_to_utf16("\xff", into);
  EXPECT_TRUE(into.empty());
}
