/*
 * Checks that a typed read gives the value, the caller's default, zeros or null, depending on
 * whether the parameter exists, has the asked type and fits it. FormTree builds one packed block,
 * which expect_name_id_readers reads before and after makeParamsOwned, so both storage forms must
 * answer alike. The packed pass has to come first, since the conversion replaces that form. Reads
 * without a default run with fatal errors off and a captured log, which stays empty for a wrong
 * type and gains one entry for a missing name.
 */
#include "../dataBlockShared.h"
#include "blk_test_util.h"

#include <gtest/gtest.h>

TEST(DataBlockGetters, OtherTypesAndOutOfRangeGiveZeros)
{
  DataBlock b;
  b.addStr("s", "t");
  b.addPoint3("p", Point3{1, 2, 3});
  // Index 0 holds the string and index 1 the Point3, so each read by index below either matches
  // its type, asks for another one, or goes past the end with index 2.
  EXPECT_EQ(b.getRealByIndex(0), 0.f);
  EXPECT_FALSE(b.getBoolByIndex(0));
  EXPECT_EQ(b.getE3dcolorByIndex(1).u, 0u);
  EXPECT_EQ(b.getPoint3ByIndex(0).x, 0.f);
  EXPECT_EQ(b.getPoint3ByIndex(1).z, 3.f);
  EXPECT_EQ(b.getPoint3ByIndex(2).z, 0.f);
  EXPECT_EQ(b.getIPoint3ByIndex(1).z, 0);
  EXPECT_EQ(b.getStrByIndex(1), nullptr);
  EXPECT_EQ(b.getStrByIndex(2), nullptr);
  // The name exists but holds a Point3, and a read with a default returns that default rather than
  // a shortened value.
  EXPECT_EQ(b.getPoint2("p", Point2{7, 8}).x, 7.f);
  EXPECT_EQ(b.getPoint3ByNameId(-1, Point3{4, 4, 4}).x, 4.f);
  EXPECT_STREQ(b.getStrByNameId(b.getNameId("p"), "def"), "def");
}

// A read without a default reports a missing name, but a name that exists with another type gives
// zeros and no message.
TEST(DataBlockGetters, RequiredTmOfAnotherTypeGivesZerosSilently)
{
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
  DataBlock b;
  b.addInt("m", 1);
  EXPECT_EQ(b.getTm("m").m[0][0], 0.f);
  EXPECT_TRUE(log.got.empty());
}

namespace
{
// One packed block holding one param of every type the form-bound readers
// serve, plus an int64 too wide for an int and a string equal to a name.
struct FormTree
{
  int32_t i = -5;
  // 5000000000 is above 2147483647, the largest 32-bit int, while -7 fits; the pair separates a
  // refused narrowing from an accepted one.
  int64_t wide = 5000000000, narrow = -7;
  uint32_t yes = 1;
  float r = 2.5f;
  E3DCOLOR c{1, 2, 3, 4};
  TMatrix tm;
  PackedParamSpec params[8] = {{"i", DataBlock::TYPE_INT, &i}, {"wide", DataBlock::TYPE_INT64, &wide},
    {"narrow", DataBlock::TYPE_INT64, &narrow}, {"b", DataBlock::TYPE_BOOL, &yes}, {"r", DataBlock::TYPE_REAL, &r},
    {"c", DataBlock::TYPE_E3DCOLOR, &c}, {"m", DataBlock::TYPE_MATRIX, &tm}, {"s", DataBlock::TYPE_STRING, "text"}};
  PackedBlockSpec blocks[1] = {{nullptr, params, 8, 0, 0}};
  DataBlock blk;
  FormTree()
  {
    // The specs hold addresses of the sibling members, so the matrix cell has to be set before the
    // build reads them.
    tm.m[2][1] = 6.f;
    datablock_build_packed(blk, blocks, 1);
  }
};

// Each reader by name id as (general, packed-only, owned-only), checked on
// one block in the form it is in.
void expect_name_id_readers(const DataBlock &b, bool packed)
{
  auto id = [&](const char *n) { return b.getNameId(n); };
  auto check = [&](auto general, auto packed_form, auto owned_form, const char *name, auto def, auto want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(general(id(name), def), want);
    // The packed-only and owned-only readers are called just for the form the block is in, so the
    // caller must pass `packed` truthfully.
    EXPECT_EQ(packed ? packed_form(id(name), def) : owned_form(id(name), def), want);
  };
// Expands to the first three arguments of `check`, one lambda for each reader of type T.
#define FORMS(T)                                                                     \
  [&](int n, auto d) { return b.get##T##ByNameId(n, d); },                           \
    [&](int n, auto d) { return b.get##T##ByNameIdPacked(n, d); },                   \
    [&](int n, auto d) { return b.get##T##ByNameIdOwned(n, d); }
  check(FORMS(Int), "i", 9, -5);
  check(FORMS(Int), "narrow", 9, -7);
  check(FORMS(Int), "wide", 9, 9); // too wide: the default
  check(FORMS(Int), "r", 9, 9);
  check(FORMS(Int), "absent", 9, 9);
  check(FORMS(Int64), "i", int64_t(1), int64_t(-5));
  check(FORMS(Int64), "wide", int64_t(1), int64_t(5000000000));
  check(FORMS(Bool), "b", false, true);
  check(FORMS(Bool), "i", false, false);
  check(FORMS(Real), "r", 0.f, 2.5f);
  check(FORMS(Real), "c", -1.f, -1.f);
  check(FORMS(E3dcolor), "c", E3DCOLOR{}, E3DCOLOR(1, 2, 3, 4));
  check(FORMS(E3dcolor), "r", E3DCOLOR(9, 9, 9, 9), E3DCOLOR(9, 9, 9, 9));
  auto tm_cell = [](const TMatrix &m) { return m.m[2][1]; };
  EXPECT_EQ(tm_cell(b.getTmByNameId(id("m"), TMatrix{})), 6.f);
  EXPECT_EQ(tm_cell(packed ? b.getTmByNameIdPacked(id("m"), TMatrix{}) : b.getTmByNameIdOwned(id("m"), TMatrix{})), 6.f);
  EXPECT_EQ(tm_cell(b.getTmByNameId(id("i"), TMatrix{})), 0.f);
  const char *def = "def";
  EXPECT_STREQ(b.getStrByNameId(id("s"), def), "text");
  EXPECT_STREQ(packed ? b.getStrByNameIdPacked(id("s"), def) : b.getStrByNameIdOwned(id("s"), def), "text");
  // EXPECT_EQ on the pointers shows that the caller's own default comes back, not a copy of its
  // text.
  EXPECT_EQ(b.getStrByNameId(id("i"), def), def);
  EXPECT_EQ(b.getStrByNameId(-1, def), def);
  EXPECT_EQ(packed ? b.getStrByNameIdPacked(-1, def) : b.getStrByNameIdOwned(-1, def), def);
#undef FORMS
}
} // namespace

TEST(DataBlockGetters, NameIdReadersGiveTheSameInBothForms)
{
  FormTree t;
  ASSERT_TRUE(t.blk.paramsArePacked());
  expect_name_id_readers(t.blk, true);
  t.blk.makeParamsOwned();
  ASSERT_FALSE(t.blk.paramsArePacked());
  expect_name_id_readers(t.blk, false);

  // A block with no parameters at all must still give the defaults through the owned-only readers.
  DataBlock empty;
  EXPECT_EQ(empty.getIntByNameIdOwned(0, 3), 3);
  EXPECT_STREQ(empty.getStrByNameIdOwned(0, "d"), "d");
}

TEST(DataBlockGetters, PackedStringsAndRequiredReads)
{
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
  FormTree t;
  EXPECT_EQ(t.blk.getStr("i"), nullptr);
  EXPECT_STREQ(t.blk.getStr("s"), "text");
  EXPECT_TRUE(log.got.empty());
  EXPECT_EQ(t.blk.getStr("absent"), nullptr);
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], "BLK param missing: block='', param='absent' in file 'unknown' (req type: string)");
  EXPECT_TRUE(t.blk.paramsArePacked());
}
