/*
 * Runs a table of small lambdas through one parameterized test, each on a new block, and then
 * drives blocks to their limits on parameter count and name ids. The table covers type changes on
 * set, strings overwritten or stored anew, repeated names, and removal, swap and rename. The
 * fixture keeps fatal errors off and captures the log while a case runs. The limit tests do this
 * themselves and clear the log after set-up, so that only messages from the refused calls are
 * counted.
 */
#include "../dataBlockShared.h"
#include "blk_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
struct ParamCase
{
  const char *what;
  std::function<void(DataBlock &)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the description for a case instead
// of its raw bytes.
void PrintTo(const ParamCase &c, std::ostream *os) { *os << c.what; }

class DataBlockParams : public testing::TestWithParam<ParamCase>
{
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
};

const ParamCase PARAM_CASES[] = {
  {"getInt with a default adds no name",
    [](DataBlock &b) {
      // The read must not store the name it looks for: the name count stays 0, and the later set
      // adds the first parameter, at index 0.
      EXPECT_EQ(b.getInt("never", 17), 17);
      EXPECT_EQ(b.nameCount(), 0u);
      EXPECT_EQ(b.setInt("never", 3), 0);
      EXPECT_EQ(b.getInt("never", 17), 3);
    }},
  {"setInt64 of a large value turns an int into int64",
    [](DataBlock &b) {
      b.addInt("v", 1);
      b.setInt64("v", 5000000000);
      EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_INT64);
      // The value no longer fits an int, so the read by name gives its default and the read by
      // index gives 0.
      EXPECT_EQ(b.getInt("v", -9), -9);
      EXPECT_EQ(b.getIntByIndex(0), 0);
      EXPECT_EQ(b.getInt64("v", 0), 5000000000);
    }},
  {"setInt64 of a small value keeps an int",
    [](DataBlock &b) {
      b.addInt("v", 1);
      b.setInt64("v", 7);
      EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_INT);
      EXPECT_EQ(b.getInt("v", 0), 7);
    }},
  {"setInt on an int64 stores the value widened",
    [](DataBlock &b) {
      b.addInt64("v", 5000000000);
      // The parameter keeps its int64 type and takes the int sign-extended; -1 fits an int, so
      // both readers return it.
      EXPECT_TRUE(b.setIntByIndex(0, -1));
      EXPECT_EQ(b.getParamType(0), DataBlock::TYPE_INT64);
      EXPECT_EQ(b.getInt64("v", 0), -1);
      EXPECT_EQ(b.getInt("v", 0), -1);
    }},
  {"setStr shorter overwrites in place, longer stores anew",
    [](DataBlock &b) {
      b.setStr("s", "long text");
      const char *first = b.getStr("s", nullptr);
      b.setStr("s", "short");
      // Comparing pointers shows whether the text was written over the old one. The 5 characters
      // of "short" fit in the place of "long text"; the later, longer string must land elsewhere.
      EXPECT_EQ(b.getStr("s", nullptr), first);
      EXPECT_STREQ(first, "short");
      b.setStr("s", "a much longer text than before");
      EXPECT_NE(b.getStr("s", nullptr), first);
      EXPECT_STREQ(b.getStr("s", nullptr), "a much longer text than before");
    }},
  {"setStr over an int changes nothing and returns its index",
    [](DataBlock &b) {
      b.addReal("r", 1.f);
      b.addInt("v", 5);
      // The returned index 1 says where the name was found, not that anything was stored. The
      // setter by index reports the refusal as false.
      EXPECT_EQ(b.setStr("v", "x"), 1);
      EXPECT_EQ(b.getInt("v", 0), 5);
      EXPECT_EQ(b.paramCount(), 2u);
      EXPECT_FALSE(b.setStrByIndex(1, "x"));
    }},
  {"a string equal to a name reads the name's text",
    [](DataBlock &b) {
      // Naming a block puts the text in the name map first, so the string parameter can refer to
      // that name instead of storing the text again.
      b.addNewBlock("shared_name");
      b.addStr("s", "shared_name");
      EXPECT_NE(b.getParamRecords()[0].value & DataBlock::STRING_IS_NAME, 0u);
      EXPECT_STREQ(b.getStr("s", nullptr), "shared_name");
    }},
  {"removeParam removes every param of the name",
    [](DataBlock &b) {
      // The removed parameters lie on both sides of the kept one and differ in type, so neither
      // position nor type may stop the removal.
      b.addInt("x", 1);
      b.addInt("keep", 2);
      b.addInt("x", 3);
      b.addReal("x", 4.f);
      EXPECT_TRUE(b.removeParam("x"));
      EXPECT_EQ(b.paramCount(), 1u);
      EXPECT_EQ(b.getInt("keep", 0), 2);
      EXPECT_FALSE(b.removeParam("x"));
      EXPECT_FALSE(b.removeParam("unknown"));
    }},
  {"addRealByNameId with the name count adds nothing",
    [](DataBlock &b) {
      b.addInt("a", 1);
      // Ids run from 0 to the name count minus one. With one name stored, id 1 is the first that
      // refers to nothing.
      EXPECT_EQ(b.addRealByNameId(int(b.nameCount()), 1.f), -1);
      EXPECT_EQ(b.addRealByNameId(-1, 1.f), -1);
      EXPECT_EQ(b.paramCount(), 1u);
    }},
  {"repeated names: first wins, findParam reaches the next",
    [](DataBlock &b) {
      b.addInt("x", 1);
      b.addInt("x", 2);
      int id = b.getNameId("x");
      EXPECT_EQ(b.getInt("x", 0), 1);
      // The second argument is exclusive, so searching after index 0 reaches the second parameter.
      // Backwards, a start far past the end is cut down to the parameter count.
      EXPECT_EQ(b.findParam(id, 0), 1);
      EXPECT_EQ(b.findParamBackward(id, 100), 1);
      EXPECT_EQ(b.paramCountById(id), 2);
      EXPECT_EQ(b.getParamType(2), -1);
      EXPECT_EQ(b.getParamNameId(2), -1);
    }},
  {"every type reads back what was set",
    [](DataBlock &b) {
      TMatrix tm;
      tm.m[3][2] = 9.f;
      b.setPoint2("p2", Point2{1, 2});
      b.setPoint4("p4", Point4{1, 2, 3, 4});
      b.setIPoint2("ip2", IPoint2{-1, 2});
      b.setIPoint3("ip3", IPoint3{1, -2, 3});
      b.setIPoint4("ip4", IPoint4{1, 2, 3, -4});
      b.setE3dcolor("c", E3DCOLOR(1, 2, 3, 4));
      b.setBool("b", true);
      b.setTm("m", tm);
      b.setReal("r", 0.5f);
      EXPECT_EQ(b.getPoint2("p2", {}).y, 2.f);
      EXPECT_EQ(b.getPoint4("p4", {}).w, 4.f);
      EXPECT_EQ(b.getIPoint2("ip2", {}).x, -1);
      EXPECT_EQ(b.getIPoint3("ip3", {}).y, -2);
      EXPECT_EQ(b.getIPoint4("ip4", {}).w, -4);
      EXPECT_EQ(b.getE3dcolor("c", {}), E3DCOLOR(1, 2, 3, 4));
      EXPECT_TRUE(b.getBool("b", false));
      EXPECT_EQ(b.getTm("m", {}).m[3][2], 9.f);
      EXPECT_EQ(b.getReal("r", 0.f), 0.5f);
      // Setters by name return the parameter's index, so zero is a success and the result can't be
      // tested as a plain bool.
      EXPECT_TRUE(b.setBool("b", false) >= 0);
      EXPECT_FALSE(b.getBool("b", true));
    }},
  {"swap and rename keep values",
    [](DataBlock &b) {
      b.addInt("a", 1);
      b.addStr("s", "t");
      EXPECT_TRUE(b.swapParams(0, 1));
      EXPECT_FALSE(b.swapParams(0, 2));
      EXPECT_STREQ(b.getStrByIndex(0), "t");
      // After the swap the int is at index 1, so this renames the former "a".
      EXPECT_TRUE(b.changeParamName(1, "renamed"));
      EXPECT_EQ(b.getInt("renamed", 0), 1);
      // Inserting at 0 returns the new parameter's index and moves the other two up by one.
      EXPECT_EQ(b.insertStrParam(0, b.addNameId("first"), "f"), 0);
      EXPECT_STREQ(b.getStr("first", nullptr), "f");
      EXPECT_EQ(b.paramCount(), 3u);
    }},
};

TEST_P(DataBlockParams, Behaves)
{
  DataBlock b;
  GetParam().check(b);
}

INSTANTIATE_TEST_SUITE_P(Table, DataBlockParams, testing::ValuesIn(PARAM_CASES));
} // namespace

TEST(DataBlockParamLimits, RefusedAddsReportOnceAndChangeNothing)
{
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
  DataBlock b;
  // 65535 parameters is the most a block takes. One shared name is enough, since the limit is on
  // parameters and not on names.
  for (int i = 0; i < 65535; i++)
    ASSERT_EQ(b.addInt("p", i), i);
  log.got.clear();
  EXPECT_EQ(b.addInt("p", 1), -1);
  EXPECT_EQ(b.insertStrParam(0, b.getNameId("p"), "x"), -1);
  EXPECT_EQ(b.paramCount(), 65535u);
  EXPECT_EQ(b.getIntByIndex(0), 0);
  EXPECT_EQ(log.got.size(), 2u);

  DataBlock c;
  log.got.clear();
  EXPECT_EQ(c.addInt(nullptr, 1), -1);
  EXPECT_EQ(c.setReal(nullptr, 1.f), -1);
  EXPECT_EQ(c.paramCount(), 0u);
  EXPECT_EQ(log.got.size(), 2u);
}

TEST(DataBlockParamLimits, NameIdsBeyond24BitsAreRefused)
{
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
  DataBlock b;
  // Ids 0 .. 2^24-1 only have to be taken by distinct names; none of them is
  // looked up, so they are stored without entering the hash table (adding
  // 2^24 names through it is what made this test slow).
  NameMap &names = b.getShared()->nameMap;
  const char digits[] = "abcdefghijklmnopqrstuvwxyz012345";
  char name[16];
  for (uint32_t i = 0; i < (1u << 24); i++)
  {
    char *p = name;
    *p++ = 'n';
    // Writes i in base 32, lowest digit first; the second condition makes i = 0 produce one digit.
    // No two numbers give the same text, so all the names are distinct.
    for (uint32_t v = i; v || p == name + 1; v >>= 5)
      *p++ = digits[v & 31];
    names.addString(name, size_t(p - name));
  }
  ASSERT_EQ(b.nameCount(), 1u << 24);
  // 2^24 - 1 has 24 one bits: four groups of five give digit 31, '5', and the remaining four bits
  // give 15, 'p'.
  EXPECT_STREQ(b.getName((1 << 24) - 1), "n5555p");
  int id = b.addNameId("beyond");
  // This is the first id that needs a 25th bit, so each way of adding a parameter with it below
  // must be refused with one message.
  ASSERT_EQ(id, 1 << 24);
  log.got.clear();
  EXPECT_EQ(b.addIntByNameId(id, 1), -1);
  EXPECT_EQ(b.setInt("beyond", 1), -1);
  EXPECT_EQ(b.insertStrParam(0, id, "x"), -1);
  EXPECT_EQ(b.paramCount(), 0u);
  EXPECT_EQ(log.got.size(), 3u);
  // The id just below the limit is accepted, and index 0 confirms that the refused calls left
  // nothing behind.
  EXPECT_EQ(b.addIntByNameId(id - 1, 1), 0);
}
