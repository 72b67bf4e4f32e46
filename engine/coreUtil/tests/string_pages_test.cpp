#include <util/tarsStringPages.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
struct StringPagesTest : ::testing::Test
{
  int64_t blocks = get_memory_blocks_count(false);
  void TearDown() override { EXPECT_EQ(get_memory_blocks_count(false), blocks); }
};
} // namespace

TEST_F(StringPagesTest, PagesGrowAndOffsetsCarryThePageIndex)
{
  StringPages p(8, 13);
  EXPECT_EQ(p.addData("abc", 3), 0u);
  EXPECT_EQ(p.currentPageSize(), 256u);
  EXPECT_EQ(p.addData("de", 2), 3u);
  std::string fill(241, 'f');
  EXPECT_EQ(p.addData(fill.data(), 241), 5u);
  EXPECT_EQ(p.currentFree(), 10u);
  std::string twenty(20, 't');
  EXPECT_EQ(p.addData(twenty.data(), 20), 8192u); // page 1, offset 0
  EXPECT_EQ(p.currentPageSize(), 512u);
  EXPECT_EQ(p.totalBytes(), 768u);
  EXPECT_EQ(p.usedBytes(), 266u);
  EXPECT_EQ(std::string(p.getData(3), 2), "de");
  uint32_t room = 0;
  EXPECT_EQ(std::string(p.getData(8192, room), 20), twenty);
  EXPECT_EQ(room, 512u);
  p.getData(5, room);
  EXPECT_EQ(room, 251u);

  // A text longer than the next page skips ahead to a page that holds it.
  std::string k3(3000, 'k');
  uint32_t at = p.addData(k3.data(), 3000);
  EXPECT_EQ(at, 2u << 13);
  EXPECT_EQ(p.currentPageSize(), 4096u);
  EXPECT_EQ(std::string(p.getData(at), 3000), k3);

  // Later pages stay at 8 KB; a longer text gets a page of its own size.
  p.addData(std::string(5000, 'a').data(), 5000);
  EXPECT_EQ(p.currentPageSize(), 8192u);
  std::string huge(20000, 'h');
  uint32_t h = p.addString(huge.data(), 19999);
  EXPECT_EQ(p.currentPageSize(), 20000u);
  EXPECT_EQ(h & 8191u, 0u);
  EXPECT_STREQ(p.getData(h), huge.substr(0, 19999).c_str());
  uint32_t next = p.addData("z", 1);
  EXPECT_EQ(next >> 13, (h >> 13) + 1);
  EXPECT_EQ(p.currentPageSize(), 8192u);
  // Earlier text never moved.
  EXPECT_EQ(std::string(p.getData(8192), 20), twenty);
  EXPECT_EQ(std::string(p.getData(0), 5), "abcde");

  p.clear();
  EXPECT_EQ(p.totalBytes(), 0u);
  EXPECT_EQ(p.addData("x", 1), 0u);
  EXPECT_EQ(p.currentPageSize(), 256u);
  p.shrinkToFit();
}

TEST_F(StringPagesTest, LongFirstTextRaisesThePageBits)
{
  StringPages p(8, 13);
  std::string text(10000, 'q');
  EXPECT_EQ(p.addData(text.data(), 10000), 0u);
  EXPECT_EQ(p.currentPageSize(), 16384u);
  EXPECT_EQ(p.maxPageBits(), 14);
  EXPECT_EQ(p.firstPageBits(), 14);
  uint32_t second = p.addData(text.data(), 7000);
  EXPECT_EQ(second, 1u << 14);
  EXPECT_EQ(p.currentPageSize(), 16384u);
  // After clearing, the first page keeps the raised size.
  p.clear();
  p.addData("a", 1);
  EXPECT_EQ(p.currentPageSize(), 16384u);
}

TEST_F(StringPagesTest, ManyPagesKeepTheirText)
{
  StringPages p(8, 13);
  std::vector<uint32_t> offsets;
  for (int i = 0; i < 3000; i++)
  {
    std::string s = "name_" + std::to_string(i) + std::string(size_t(i % 37), '.');
    offsets.push_back(p.addString(s.data(), uint32_t(s.size())));
  }
  EXPECT_GT(p.fullPageCount(), 5u);
  for (int i = 0; i < 3000; i++)
  {
    std::string s = "name_" + std::to_string(i) + std::string(size_t(i % 37), '.');
    uint32_t room;
    const char *t = p.getData(offsets[size_t(i)], room);
    ASSERT_STREQ(t, s.c_str());
    ASSERT_GE(room, s.size() + 1) << "a name crosses its page end";
  }
}
