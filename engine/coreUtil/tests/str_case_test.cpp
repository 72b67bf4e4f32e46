#include <util/tarsStrCase.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

namespace
{
int sign(int v) { return (v > 0) - (v < 0); }

// Runs the comparisons of the case rules; `label` tells which locale was active.
void check_comparisons(const char *label)
{
  SCOPED_TRACE(label);
  EXPECT_EQ(str_icmp("Path", "PATH"), 0);
  EXPECT_EQ(str_icmp("a_", "aB"), 0x5F - 0x42);
  EXPECT_EQ(str_icmp("abc", "ab"), 0x43);
  EXPECT_LT(str_icmp("ab", "abc"), 0);
  // Bytes above 127 are never folded: UTF-8 'É' (C3 89) and 'é' (C3 A9) differ.
  EXPECT_NE(str_icmp("\xC3\x89", "\xC3\xA9"), 0);
  EXPECT_EQ(mem_icmp("a\0b", "A\0C", 3), 0x42 - 0x43);
  EXPECT_EQ(mem_icmp("a\0b", "A\0B", 3), 0);
  EXPECT_EQ(mem_icmp("x", "y", 0), 0);
  EXPECT_EQ(str_nicmp("abc", "xyz", 0), 0);
  EXPECT_EQ(str_nicmp("abcX", "ABCy", 3), 0);
  EXPECT_LT(str_nicmp("abcX", "ABCy", 4), 0);
  EXPECT_EQ(str_nicmp("ab", "AB", 10), 0);
  const char *hello = "hello";
  EXPECT_EQ(mem_ifind(hello, 5, "LO", 2), hello + 3);
  EXPECT_EQ(mem_ifind(hello, 5, "", 0), hello);
  EXPECT_EQ(mem_ifind(hello, 1, "he", 2), nullptr);
  EXPECT_EQ(mem_ifind(hello, 5, "lx", 2), nullptr);
  // A needle reaching past the given length is not found, even when the bytes follow.
  EXPECT_EQ(mem_ifind(hello, 4, "LO", 2), nullptr);

  for (int c = 0; c < 256; c++)
  {
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    ASSERT_EQ(uint8_t(char_to_lower(uint8_t(c))), upper ? c + 32 : c) << c;
    ASSERT_EQ(uint8_t(char_to_upper(uint8_t(c))), lower ? c - 32 : c) << c;
  }
}
} // namespace

TEST(CaseTables, ComparisonsFollowTheAsciiRuleInEveryLocale)
{
  check_comparisons("C locale");
  std::string saved = setlocale(LC_ALL, nullptr);
  // Under a user locale the C library may fold more bytes; the tables must not.
  const char *user = setlocale(LC_ALL, "");
  init_case_tables();
  check_comparisons(user ? user : "setlocale(\"\") failed");
  setlocale(LC_ALL, saved.c_str());
  // Under the single-byte German locale the C library's tolower folds 0xC9
  // ('E' with acute in ISO-8859-1) to 0xE9; the tables must not follow it.
  for (const char *charset : {"ISO-8859-1", "UTF-8"})
  {
    GERMAN_LOCALE_OR_RETURN(german, LC_ALL, charset);
    init_case_tables();
    check_comparisons(german.localeName().c_str());
  }
  init_case_tables();
}

TEST(CaseTables, LowerAndUpperInPlace)
{
  char text[] = "MiXeD_Path/\xC3\x89t\xC3\xA9.BLK";
  EXPECT_EQ(str_lower(text), text);
  EXPECT_STREQ(text, "mixed_path/\xC3\x89t\xC3\xA9.blk");
  EXPECT_STREQ(str_upper(text), "MIXED_PATH/\xC3\x89T\xC3\xA9.BLK");
  EXPECT_EQ(str_lower(nullptr), nullptr);
  EXPECT_EQ(str_upper(nullptr), nullptr);
  EXPECT_EQ(name_map_fold_table, case_lower_table.data());
}

TEST(CaseTables, OrderPlacesUnderscoreAfterLetters)
{
  // The case-insensitive sorted tables rely on this order.
  EXPECT_GT(sign(str_icmp("a_b", "aB")), 0);
  EXPECT_GT(sign(str_icmp("a_b", "AZ")), 0);
  EXPECT_LT(sign(str_icmp("a_b", "a~")), 0);
}
