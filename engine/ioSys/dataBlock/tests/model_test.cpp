/*
 * Checks how a block tree keeps its names, parameters and children through building, reading,
 * conversion, moving and reset. PackedTree supplies a root with two children in packed form, and
 * the tests compare offsets, record values and child addresses before and after an operation. That
 * shows reads leaving the packed form alone and a parameter write converting the parameters but
 * not the child list. The last test grows an owned buffer and follows its capacity step by step.
 */
#include "../dataBlockShared.h"
#include "blk_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

TEST(DataBlockModel, DefaultBlockIsAnUnnamedValidRoot)
{
  DataBlock b;
  EXPECT_TRUE(b.isTopMost());
  EXPECT_EQ(b.getBlockNameId(), -1);
  EXPECT_EQ(b.getFlags(), 8u);
  EXPECT_EQ(b.paramCount(), 0u);
  EXPECT_EQ(b.blockCount(), 0u);
  EXPECT_EQ(b.getNameId("x"), -1);
  EXPECT_EQ(b.getName(0), nullptr);
}

TEST(DataBlockModel, NameIdsOfOwnAndSharedMaps)
{
  DataBlock b;
  EXPECT_EQ(b.addNameId("first"), 0);
  EXPECT_EQ(b.getNameId("first"), 0);
  EXPECT_STREQ(b.getName(0), "first");

  DataBlockRoNameMap ro;
  for (const char *n : {"a", "b", "c", "d", "e"})
    ro.map.addNameId(n);
  DataBlock t;
  DataBlockTreeAccess::setRoNameMap(t, &ro);
  // The read-only map takes ids 0 to 4, so the tree's own names start at 5. A name found in the
  // read-only map keeps its id there and is not added again, which is why the count ends at 5 + 1
  // = 6.
  EXPECT_EQ(t.addNameId("own"), 5);
  EXPECT_EQ(t.addNameId("c"), 2);
  EXPECT_EQ(t.getNameId("own"), 5);
  EXPECT_STREQ(t.getName(2), "c");
  EXPECT_STREQ(t.getName(5), "own");
  EXPECT_EQ(t.getName(6), nullptr);
  EXPECT_EQ(t.nameCount(), 6u);
}

TEST(DataBlockModel, DestroyingATreeReleasesTheSharedMapOnce)
{
  DataBlockRoNameMap ro;
  ro.map.addNameId("a");
  {
    DataBlock a, b;
    DataBlockTreeAccess::setRoNameMap(a, &ro);
    DataBlockTreeAccess::setRoNameMap(b, &ro);
    EXPECT_EQ(ro.refCount.load(), 2u);
    {
      // The move hands over the shared data with its reference, so the count stays at 2 until
      // `moved` is destroyed. `a` is left with none and releases nothing later, which lets the
      // count end at exactly 0.
      DataBlock moved(std::move(a));
      EXPECT_EQ(a.getShared(), nullptr);
    }
    EXPECT_EQ(ro.refCount.load(), 1u);
  }
  EXPECT_EQ(ro.refCount.load(), 0u);
}

namespace
{
struct PackedTree
{
  int64_t big = 5000000000;
  Point3 p3{1, 2, 3};
  int32_t i = 42;
  PackedParamSpec rootParams[4] = {{"s", DataBlock::TYPE_STRING, "hello"}, {"big", DataBlock::TYPE_INT64, &big},
    {"p", DataBlock::TYPE_POINT3, &p3}, {"i", DataBlock::TYPE_INT, &i}};
  PackedParamSpec childParams[1] = {{"i", DataBlock::TYPE_INT, &i}};
  // The last two numbers of a spec are the index of its first child and the number of children:
  // the root's children are entries 1 and 2.
  PackedBlockSpec blocks[3] = {{nullptr, rootParams, 4, 1, 2}, {"kid", childParams, 1, 0, 0}, {"kid2", nullptr, 0, 0, 0}};
  DataBlock blk;
  PackedTree() { datablock_build_packed(blk, blocks, 3); }
};
} // namespace

TEST(DataBlockModel, PackedTreeReadsWithoutConverting)
{
  PackedTree t;
  DataBlock &b = t.blk;
  uint32_t po = b.getParamsOffset(), fb = b.getFirstBlockId();
  EXPECT_TRUE(b.paramsArePacked());
  EXPECT_STREQ(b.getStr("s", nullptr), "hello");
  EXPECT_EQ(b.getInt64("big", 0), 5000000000);
  EXPECT_EQ(b.getPoint3("p", Point3{}).z, 3.f);
  EXPECT_EQ(b.getBlock(0)->getInt("i", 0), 42);
  EXPECT_STREQ(b.getBlock(1)->getBlockName(), "kid2");
  EXPECT_EQ(b.getParamsOffset(), po);
  EXPECT_EQ(b.getFirstBlockId(), fb);

  // Writing one parameter converts the parameters only, so the first child's id is the same as
  // before.
  b.setInt("i", 7);
  EXPECT_EQ(b.getParamsOffset(), DataBlock::OWNED);
  EXPECT_EQ(b.getFirstBlockId(), fb);
  EXPECT_EQ(b.getBlock(0)->getInt("i", 0), 42);
}

// Complex values are laid down in parameter order: the int64 takes bytes 0 to 7 and the Point3
// bytes 8 to 19, 20 in all. The string and the int add nothing, because their records hold a text
// offset and the value itself.
TEST(DataBlockModel, ConversionLaysComplexValuesDownInOrder)
{
  PackedTree t;
  DataBlock &b = t.blk;
  b.makeParamsOwned();
  const DataBlock::Param *p = b.getParamRecords();
  EXPECT_EQ(p[1].value, 0u);
  EXPECT_EQ(p[2].value, 8u);
  EXPECT_EQ(p[0].value & DataBlock::STRING_IS_NAME, 0u);
  EXPECT_STREQ(b.getShared()->nameMap.stringPages().getData(p[0].value), "hello");
  EXPECT_EQ(b.complexDataSize(), 20u);
  EXPECT_STREQ(b.getStr("s", nullptr), "hello");
  EXPECT_EQ(b.getInt64("big", 0), 5000000000);
  EXPECT_EQ(b.getPoint3("p", Point3{}).y, 2.f);
  EXPECT_EQ(b.getInt("i", 0), 42);
}

TEST(DataBlockModel, ChildListConversionKeepsChildObjects)
{
  PackedTree t;
  DataBlock &b = t.blk;
  const DataBlock *a0 = b.getBlock(0), *a1 = b.getBlock(1);
  EXPECT_TRUE(b.swapBlocks(0, 1));
  EXPECT_FALSE(b.blocksArePacked());
  EXPECT_EQ(b.getBlock(0), a1);
  EXPECT_EQ(b.getBlock(1), a0);
  b.getBlock(1)->setStr("new", "text"); // a packed child gets its own buffer
  EXPECT_STREQ(b.getBlock(1)->getStr("new", nullptr), "text");
}

// Reset leaves a named sub-block as it is and empties an unnamed one. A root is emptied even when
// named, and it loses its name and its stored names too.
TEST(DataBlockModel, ResetOfSubBlocksAndRoots)
{
  DataBlock b;
  DataBlock *named = b.addNewBlock("n");
  named->addInt("x", 1);
  DataBlock *unnamed = b.addNewBlock(nullptr);
  unnamed->addInt("x", 1);
  unnamed->addNewBlock("c");
  named->reset();
  unnamed->reset();
  EXPECT_EQ(named->paramCount(), 1u);
  EXPECT_EQ(unnamed->paramCount(), 0u);
  EXPECT_EQ(unnamed->blockCount(), 0u);
  b.changeBlockName("root");
  b.reset();
  EXPECT_EQ(b.blockCount(), 0u);
  EXPECT_EQ(b.getBlockNameId(), -1);
  EXPECT_EQ(b.getNameId("x"), -1);
  EXPECT_TRUE(b.isTopMost());
}

TEST(DataBlockModel, OwnedBufferGrowthKeepsBytesOnBothSidesOfTheGap)
{
  DataBlock b;
  b.addTm("m", TMatrix{});
  DataBlock *kid = b.addNewBlock("kid");
  const DataBlock::OwnedData *d = DataBlockTreeAccess::ownedData(b);
  // `d` stays usable during the loop because growth replaces the buffer inside the header, not the
  // header.
  std::vector<uint32_t> caps{d->cap};
  // Each int adds a record between the records and the complex area.
  for (int i = 0; i < 700; i++)
  {
    uint32_t used = d->used, cap = d->cap;
    b.addInt("i", i);
    if (d->cap != cap)
    {
      // Capacity doubles below 4096 used bytes and grows by half from there, but always fits the
      // 8-byte record being added and is at least 16. From 100 used bytes it becomes 200; from
      // 4100, 6150.
      uint32_t want = used < 4096 ? used * 2 : used + used / 2;
      EXPECT_EQ(d->cap, std::max({want, used + 8u, 16u})) << "used " << used;
      caps.push_back(d->cap);
    }
  }
  EXPECT_GE(caps.size(), 4u);
  EXPECT_GT(caps.back(), 4096u);
  EXPECT_EQ(b.getBlock(0), kid);
  EXPECT_EQ(b.getTm("m", TMatrix{}).m[3][2], 0.f);
  EXPECT_EQ(b.getIntByIndex(1), 0);
  // The matrix is parameter 0, so the int added as i sits at index i + 1.
  EXPECT_EQ(b.getIntByIndex(700), 699);
  EXPECT_EQ(b.complexDataSize(), 48u);
}
