#include <util/tarsWideText.h>
#include <generic/tarsVector.h>

#include <gtest/gtest.h>

#include <string>

TEST(TarsVector, GrowthSteps)
{
  // 1 first, doubling while the storage stays below 4096 bytes, then by half.
  tars::Vector<uint32_t> v;
  std::vector<uint32_t> caps;
  for (uint32_t i = 0; i < 3000; i++)
  {
    v.push_back(i);
    if (caps.empty() || caps.back() != v.capacity())
      caps.push_back(v.capacity());
  }
  std::vector<uint32_t> expected = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1536, 2304, 3456};
  EXPECT_EQ(caps, expected);
  for (uint32_t i = 0; i < 3000; i++)
    ASSERT_EQ(v[i], i);
  EXPECT_EQ(tars::Vector<uint64_t>::next_capacity(511), 1022u);
  EXPECT_EQ(tars::Vector<uint64_t>::next_capacity(512), 768u);
}

TEST(TarsVector, EditsAndOwnership)
{
  int64_t blocks = get_memory_blocks_count(false);
  {
    tars::Vector<std::string> v(engine_allocator);
    for (int i = 0; i < 40; i++)
      v.emplace_back(std::to_string(i) + " and a text too long for the small-string buffer");
    v.push_back(v[0]); // an element of the array itself, while it grows
    EXPECT_EQ(v.back(), v[0]);
    v.erase(1, 38);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].substr(0, 2), "39");
    tars::Vector<std::string> copy(v);
    v.clear();
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_TRUE(v.empty());
    v = std::move(copy);
    EXPECT_EQ(v.size(), 3u);
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), 3u);
    v.resize(5);
    EXPECT_EQ(v[4], "");
  }
  EXPECT_EQ(get_memory_blocks_count(false), blocks);
}

TEST(WideText, Utf8ToWideTab)
{
  tars::Vector<wchar_t> tab;
  EXPECT_EQ(utf8_to_wide_tab(tab, "", -1), nullptr);
  EXPECT_EQ(utf8_to_wide_tab(tab, "\0abc", 4), nullptr);
  EXPECT_EQ(tab.size(), 0u); // left alone
  ASSERT_NE(utf8_to_wide_tab(tab, "h\xC3\xA9llo", -1), nullptr);
  EXPECT_EQ(std::wstring(tab.data()), L"h\u00e9llo");
  EXPECT_EQ(tab.size(), 6u);
  // The text ends at the first zero byte within the length.
  utf8_to_wide_tab(tab, "ab\0cd", 5);
  EXPECT_EQ(std::wstring(tab.data()), L"ab");
  EXPECT_EQ(tab.size(), 3u);
  // Malformed text leaves only the terminating zero.
  ASSERT_NE(utf8_to_wide_tab(tab, "ab\xC3", 3), nullptr);
  EXPECT_EQ(tab.size(), 1u);
  EXPECT_EQ(tab[0], 0);

  wchar_t *raw = utf8_to_wide_tab_raw(tab, "x\xF0\x9F\x98\x80y", 6);
  EXPECT_EQ(tab.size(), 3u);
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(std::wstring(raw), L"x\U0001F600y");
}

TEST(WideText, Utf8ToWideBuf)
{
  wchar_t buf[4] = {L'#', L'#', L'#', L'#'};
  EXPECT_EQ(utf8_to_wide_buf(buf, 4, "", -1), buf);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], L'#');
  EXPECT_EQ(utf8_to_wide_buf(buf, 4, "abcdef", -1), buf);
  EXPECT_EQ(std::wstring(buf), L"abc");
  EXPECT_EQ(utf8_to_wide_buf(buf, 4, "\xC0\xAF", -1), nullptr);
  EXPECT_EQ(utf8_to_wide_buf(buf, 0, "", -1), nullptr);
}

TEST(WideText, WideToUtf8AndAssign)
{
  tars::Vector<char> out;
  ASSERT_NE(wide_to_utf8_str(out, L"h\u00e9\U0001F600", -1), nullptr);
  EXPECT_EQ(std::string(out.data()), "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(out.size(), 8u);
  ASSERT_NE(wide_to_utf8_str(out, L"abcdef", 2), nullptr);
  EXPECT_EQ(std::string(out.data()), "ab");
  EXPECT_EQ(out.size(), 3u);
  const wchar_t bad[] = {L'a', 0xDC00, 0};
  EXPECT_EQ(wide_to_utf8_str(out, bad, -1), nullptr);

  tars::Vector<char> s;
  EXPECT_STREQ(assign_cstr(nullptr, s), "");
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_EQ(s.size(), 1u);
  std::string big(40, 'x');
  EXPECT_EQ(std::string(assign_cstr(big.c_str(), s)), big);
  EXPECT_EQ(s.capacity(), 41u); // doubling 16 gives 32, less than needed
  EXPECT_STREQ(assign_cstr("short", s), "short");
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s.capacity(), 41u);
}
