#include "blk_test_util.h"

#include <gtest/gtest.h>

TEST(DataBlockGetters, OtherTypesAndOutOfRangeGiveZeros)
{
  DataBlock b;
  b.addStr("s", "t");
  b.addPoint3("p", Point3{1, 2, 3});
  EXPECT_EQ(b.getRealByIndex(0), 0.f);
  EXPECT_FALSE(b.getBoolByIndex(0));
  EXPECT_EQ(b.getE3dcolorByIndex(1).u, 0u);
  EXPECT_EQ(b.getPoint3ByIndex(0).x, 0.f);
  EXPECT_EQ(b.getPoint3ByIndex(1).z, 3.f);
  EXPECT_EQ(b.getPoint3ByIndex(2).z, 0.f);
  EXPECT_EQ(b.getIPoint3ByIndex(1).z, 0);
  EXPECT_EQ(b.getStrByIndex(1), nullptr);
  EXPECT_EQ(b.getStrByIndex(2), nullptr);
  EXPECT_EQ(b.getPoint2("p", Point2{7, 8}).x, 7.f);
  EXPECT_EQ(b.getPoint3ByNameId(-1, Point3{4, 4, 4}).x, 4.f);
  EXPECT_STREQ(b.getStrByNameId(b.getNameId("p"), "def"), "def");
}

TEST(DataBlockGetters, RequiredTmOfAnotherTypeGivesZerosSilently)
{
  NonFatalSwitches nonFatal;
  LogCapture log;
  DataBlock b;
  b.addInt("m", 1);
  EXPECT_EQ(b.getTm("m").m[0][0], 0.f);
  EXPECT_TRUE(log.got.empty());
}
