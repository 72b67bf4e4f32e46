// The break rules as tables (a tab written [T]), the runs of existing
// marks, and malformed UTF-8 copied through.
#include <localize/cjkLineBreaks.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Runs the Chinese and Japanese break processors on short UTF-8 strings and compares the whole
// result. The mark to insert is an argument, so the tables use a tab and the last test tries
// others. Tabs pass through this helper before a table compares them, which keeps them visible
// when a check fails.
std::string shown(std::string s)
{
  // The search resumes where the text was replaced; it ends because "[T]" holds no tab itself.
  for (size_t at = s.find('\t'); at != std::string::npos; at = s.find('\t', at))
    s.replace(at, 1, "[T]");
  return s;
}

struct Case
{
  std::string in, out;
};

TEST(CjkLineBreaks, ChineseTable)
{
  // Runs of marks shrink to one: a tab plus U+200B between 中 and 文 leaves the tab, while the same
  // pair at the end of the text leaves U+200B.
  const Case cases[] = {
    {"中文", "中[T]文"}, {"ab", "ab"}, {"（中", "（中"}, {"中 文", "中 文"}, {"a中", "a[T]中"},
    {"中，文", "中，[T]文"}, {"中\t\u200b文", "中[T]文"}, {"中", "中"}, {"", ""},
    {"中文\t\t", "中[T]文[T]"}, {"中\u200b\u200b文", "中\u200b文"}, {"中\t\u200b", "中\u200b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shown(bindnuvel::process_hyphenations_cn(c.in, U'\t')), c.out) << c.in;
}

TEST(CjkLineBreaks, JapaneseTable)
{
  const Case cases[] = {
    {"日本語", "日本語"}, {"かなカナ", "かな[T]カナ"}, {"かな漢字", "かな[T]漢字"}, {"漢字かな", "漢字かな"},
    {"abc日本", "abc[T]日本"}, {"3月", "3月"}, {"123です", "123[T]です"}, {"。次", "。[T]次"},
    {"「日本」", "「日本」"}, {"カー", "カー"}, {"ABC1", "ABC1"}, {"漢字カナ", "漢字[T]カナ"},
    {"カナ漢字", "カナ[T]漢字"}, {"カナかな", "カナかな"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shown(bindnuvel::process_hyphenations_jp(c.in, U'\t')), c.out) << c.in;
}

TEST(CjkLineBreaks, MalformedBytesAreCopiedThrough)
{
  // Lone lead bytes, sequences cut short, stray continuation bytes, 0xff and an overlong form.
  const std::string cases[] = {"\xe4", "中\xe4", "\xe4\xb8", "\x80\x80中文", "中\xff文", "\xf0\x9f\x98", "\xc0\xaf"};
  for (const std::string &in : cases)
  {
    std::string cn = bindnuvel::process_hyphenations_cn(in, U'\t');
    std::string kept;
    // No input holds a tab, so dropping tabs from the output must give back the input byte for
    // byte.
    for (char ch : cn)
      if (ch != '\t')
        kept += ch;
    EXPECT_EQ(kept, in) << shown(cn);
    EXPECT_EQ(bindnuvel::process_hyphenations_jp(in, U'\t'), in);
  }
  // The break between the two good characters stays.
  EXPECT_EQ(shown(bindnuvel::process_hyphenations_cn("\x80中文", U'\t')), "\x80中[T]文");
}

TEST(CjkLineBreaks, OtherMarks)
{
  EXPECT_EQ(bindnuvel::process_hyphenations_cn("中文", U'\u200b'), "中\u200b文");
  EXPECT_EQ(bindnuvel::process_hyphenations_cn("中文", U'|'), "中|文");
}
} // namespace
