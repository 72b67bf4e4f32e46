/*
 * Checks how the text parser turns the text after `name:type=` into a typed param, and what it
 * reports when it refuses that text. The cases go through parse_one, which wraps a suffix and a
 * value into one line for parse_text, and are read back with the typed getter. The last tests
 * parse whole texts instead, to see how one bad param affects its neighbours, the validity of the
 * tree and the captured log.
 */
#include "blk_text_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
class BlkValues : public testing::Test
{
protected:
  NonFatalBlkErrors nonFatal;
  ErrorLogCapture log;
};

// One param of the given suffix from its value text; false when refused.
bool parse_one(DataBlock &b, const char *suffix, const char *value)
{
  std::string text = std::string("v:") + suffix + "=" + value + "\n";
  return parse_text(b, text);
}
} // namespace

TEST_F(BlkValues, Ints)
{
  // A value too big for 32 bits keeps its low bits: 4294967297 is 2^32 + 1 and reads as 1, and
  // 0xFFFFFFFF reads as -1. The hex prefix must be lower case and takes no sign, and a decimal
  // number must fill the whole text, so "12a" is refused.
  struct Case
  {
    const char *text;
    bool ok;
    int value;
  } cases[] = {{"0x1F", true, 31}, {"-0x10", false, 0}, {"0x", true, 0}, {"+7", true, 7}, {"-12", true, -12},
    {"12a", false, 0}, {"x", false, 0}, {"+", false, 0}, {"-", false, 0}, {"0xFFFFFFFF", true, -1},
    {"0x123456789", true, 0x23456789}, {"4294967297", true, 1}, {"0XF", false, 0}, {"1 2", false, 0}};
  for (const Case &c : cases)
  {
    DataBlock b;
    EXPECT_EQ(parse_one(b, "i", c.text), c.ok) << c.text;
    if (c.ok)
    {
      // The default 999 is none of the expected values, so a param that was not stored shows as a
      // mismatch.
      EXPECT_EQ(b.getInt("v", 999), c.value) << c.text;
    }
    else
    {
      EXPECT_EQ(b.paramCount(), 0u) << c.text;
    }
  }
}

TEST_F(BlkValues, Int64s)
{
  // One block takes several parses, and each getter must see the value of the latest one. The
  // lowest value is the delicate one: its digits without the minus do not fit a signed 64-bit
  // integer.
  DataBlock b;
  ASSERT_TRUE(parse_one(b, "i64", "-9223372036854775808"));
  EXPECT_EQ(b.getInt64("v", 0), INT64_MIN);
  ASSERT_TRUE(parse_one(b, "i64", "0x7FFFFFFFFFFFFFFF"));
  EXPECT_EQ(b.getInt64("v", 0), INT64_MAX);
  EXPECT_FALSE(parse_one(b, "i64", "5000000000x"));
}

TEST_F(BlkValues, RealsIgnoreTheProcessLocale)
{
  // The point is the only decimal mark, so "1,5" is refused, not cut to 1. Values are compared
  // exactly: 0.1 must give the very float that the compiler makes of 0.1f.
  struct Case
  {
    const char *text;
    bool ok;
    float value;
  } cases[] = {{"1.5e3", true, 1500.f}, {"1,5", false, 0}, {"+2.5", true, 2.5f}, {"-0.25", true, -0.25f},
    {"1e", false, 0}, {"abc", false, 0}, {"0.1", true, 0.1f}};
  for (const Case &c : cases)
  {
    DataBlock b;
    EXPECT_EQ(parse_one(b, "r", c.text), c.ok) << c.text;
    if (c.ok)
    {
      EXPECT_EQ(b.getReal("v", 999.f), c.value) << c.text;
    }
  }
  DataBlock b;
  ASSERT_TRUE(parse_one(b, "r", "inf"));
  EXPECT_TRUE(std::isinf(b.getReal("v", 0)));
}

TEST_F(BlkValues, Bools)
{
  // Letter case does not matter. The getter's default is the opposite of the expected answer, so a
  // missing param cannot pass.
  for (const char *t : {"yes", "ON", "True", "1"})
  {
    DataBlock b;
    ASSERT_TRUE(parse_one(b, "b", t)) << t;
    EXPECT_TRUE(b.getBool("v", false)) << t;
  }
  for (const char *t : {"no", "Off", "FALSE", "0"})
  {
    DataBlock b;
    ASSERT_TRUE(parse_one(b, "b", t)) << t;
    EXPECT_FALSE(b.getBool("v", true)) << t;
  }
  DataBlock b;
  EXPECT_FALSE(parse_one(b, "b", "2"));
}

TEST_F(BlkValues, Colors)
{
  // The packed value holds alpha, red, green, blue from the high byte down: "1,2,3,4" gives
  // 0x04010203. Without a fourth number alpha is 255. Red outside 0..255 is refused, while alpha
  // keeps its low 8 bits, so 256 becomes 0.
  struct Case
  {
    const char *text;
    bool ok;
    uint32_t value;
  } cases[] = {{"255,0,0", true, 0xFFFF0000u}, {"1,2,3,4", true, 0x04010203u}, {"256,0,0", false, 0},
    {"-1,0,0", false, 0}, {"1 , 2 ,3", true, 0xFF010203u}, {"1,2,3,256", true, 0x00010203u}, {"1,2", false, 0},
    {"0x10,0x20,0x30,0x80", true, 0x80102030u}};
  for (const Case &c : cases)
  {
    DataBlock b;
    EXPECT_EQ(parse_one(b, "c", c.text), c.ok) << c.text;
    if (c.ok)
    {
      EXPECT_EQ(b.getE3dcolor("v", E3DCOLOR(7)).u, c.value) << c.text;
    }
  }
}

TEST_F(BlkValues, PointLists)
{
  DataBlock b;
  ASSERT_TRUE(parse_one(b, "p2", "1  ,  2"));
  EXPECT_EQ(b.getPoint2("v", Point2{}).x, 1.f);
  EXPECT_EQ(b.getPoint2("v", Point2{}).y, 2.f);
  EXPECT_FALSE(parse_one(b, "p2", "1 2"));
  // Text after the last number needed is ignored here, but a missing comma or a missing number
  // fails the value.
  ASSERT_TRUE(parse_one(b, "p4", "1,2,3,+4 and more"));
  EXPECT_EQ(b.getPoint4("v", Point4{}).w, 4.f);
  ASSERT_TRUE(parse_one(b, "ip3", "-1, 0x10, +3"));
  IPoint3 p = b.getIPoint3("v", IPoint3{});
  EXPECT_EQ(p.x, -1);
  EXPECT_EQ(p.y, 16);
  EXPECT_EQ(p.z, 3);
  EXPECT_FALSE(parse_one(b, "ip2", "1,"));
}

TEST_F(BlkValues, Matrix)
{
  DataBlock b;
  ASSERT_TRUE(parse_one(b, "m", "[[1,0,0] [0,1,0] [0,0,1] [5,6,7]]"));
  TMatrix tm = b.getTm("v", TMatrix{});
  const float want[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7};
  // The numbers land in memory in text order, three to a row of `m`. A byte comparison also tells
  // 0 from -0.
  EXPECT_EQ(memcmp(tm.m, want, sizeof(want)), 0);
  EXPECT_FALSE(parse_one(b, "m", "[[1,0,0] [0,1,0] [0,0,1]]"));
  EXPECT_FALSE(parse_one(b, "m", "[[1,0,0] [0,1,0] [0,0,1] [5,6,7]"));
}

TEST_F(BlkValues, InvalidValueReportsAndFailsTheLoad)
{
  DataBlock b;
  EXPECT_FALSE(parse_text(b, "a:i=1\nv:i=12a\n"));
  EXPECT_FALSE(b.isValid());
  // The param read before the bad one stays in the tree although the load failed.
  EXPECT_EQ(b.getInt("a", 0), 1);
  EXPECT_TRUE(log.hasText("BLK invalid v (type int) value in line 2 of 'test.blk': '12a'")) << log.allText();
  EXPECT_TRUE(log.hasText("DataBlockParser: invalid value '12a' at line 2 of file 'test.blk'")) << log.allText();
}

TEST_F(BlkValues, RobustTreeSkipsInvalidValues)
{
  DataBlock b;
  // With this flag a bad value costs only its own param: the load succeeds, later params are read,
  // and the report drops to a single warning.
  b.setFlags(b.getFlags() | DataBlock::ROBUST_LOAD);
  EXPECT_TRUE(parse_text(b, "v:i=12a\nw:i=2\n"));
  EXPECT_EQ(b.paramCount(), 1u);
  EXPECT_EQ(b.getInt("w", 0), 2);
  ASSERT_EQ(log.errorsAndWarnings().size(), 1u);
  EXPECT_EQ(log.errorsAndWarnings()[0].level, LOGLEVEL_WARN);
}

TEST_F(BlkValues, SecondTypeOfANameIsRefused)
{
  DataBlock b;
  EXPECT_FALSE(parse_text(b, "v:i=1\nv:r=2\n"));
  EXPECT_EQ(b.paramCount(), 1u);
  // The first type wins: the param keeps its int value, and the later real is not added beside it.
  EXPECT_EQ(b.getInt("v", 0), 1);
  EXPECT_TRUE(log.hasText("BLK param 'v' (type real) already exists with type int in file 'test.blk', block ''"))
    << log.allText();
}

TEST_F(BlkValues, LongStringsWarnAboveTheLimit)
{
  DataBlock b;
  std::string text = "s:t=\"" + std::string(9000, 'x') + "\"\n";
  ASSERT_TRUE(parse_text(b, text));
  EXPECT_EQ(strlen(b.getStr("s", "")), 9000u);
  ASSERT_EQ(log.errorsAndWarnings().size(), 1u);
  EXPECT_EQ(log.errorsAndWarnings()[0].level, LOGLEVEL_WARN);
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the message and leaves its tail open.
  EXPECT_EQ(log.errorsAndWarnings()[0].text.rfind("BLK parsed string for param 's' is really long (9000 bytes) in line 1", 0), 0u);
  log.clear();
  ASSERT_TRUE(parse_text(b, "s:t=\"" + std::string(8191, 'x') + "\"\n"));
  EXPECT_TRUE(log.errorsAndWarnings().empty());
}
