/*
 * Exercises the block tree: adding, finding, removing and swapping children, copying within and
 * between trees, sharing a name map, compacting values and estimating memory. Names are compared
 * as ids that belong to one tree's map, so copies between trees are checked by name and value. The
 * later tests build a packed tree, whose params and child records lie in one area, and check that
 * a change moves just the affected block's data into an owned buffer. They read that buffer
 * through DataBlockTreeAccess to get exact byte counts.
 */
#include "../dataBlockShared.h"
#include "blk_test_util.h"

#include <gtest/gtest.h>

TEST(DataBlockTree, AddBlockFindsAndAddNewBlockAppends)
{
  DataBlock b;
  DataBlock *a = b.addBlock("a");
  EXPECT_EQ(b.addBlock("a"), a);
  EXPECT_EQ(b.blockCount(), 1u);
  DataBlock *a2 = b.addNewBlock("a");
  EXPECT_NE(a2, a);
  // The second argument is the index to search after: starting behind child 0 skips 'a' and finds
  // the second one.
  EXPECT_EQ(b.getBlockByName(b.getNameId("a"), 0), a2);
  EXPECT_EQ(b.blockCountById(b.getNameId("a")), 2);

  DataBlock *unnamed = b.addNewBlock(nullptr);
  EXPECT_EQ(b.getBlockByName(-1), unnamed);
  // A name the tree has never seen has id -1, which is also the id of an unnamed child, so
  // addBlock returns that child and the count stays 3.
  EXPECT_EQ(b.addBlock("never seen"), unnamed);
  EXPECT_EQ(b.blockCount(), 3u);
}

TEST(DataBlockTree, ChildLimitReturnsTheLastChild)
{
  DataBlock b;
  // 65535 is the largest child count a uint16_t can hold. One more add returns the existing last
  // child instead of null, so a caller cannot tell from the pointer that nothing was added.
  for (int i = 0; i < 65535; i++)
    b.addNewBlock(nullptr);
  DataBlock *last = b.getBlock(65534);
  EXPECT_EQ(b.addNewBlock("x"), last);
  EXPECT_EQ(b.blockCount(), 65535u);
}

TEST(DataBlockTree, RemoveAndSwapKeepOrderOfOthers)
{
  DataBlock b;
  b.addNewBlock("x");
  DataBlock *k1 = b.addNewBlock("k1");
  b.addNewBlock("x");
  DataBlock *k2 = b.addNewBlock("k2");
  b.addNewBlock("x")->addNewBlock("deep")->addInt("v", 1);
  // All three 'x' children go, including the one with a subtree, and the pointers to the remaining
  // children stay valid.
  EXPECT_TRUE(b.removeBlock("x"));
  ASSERT_EQ(b.blockCount(), 2u);
  EXPECT_EQ(b.getBlock(0), k1);
  EXPECT_EQ(b.getBlock(1), k2);
  EXPECT_FALSE(b.removeBlock("x"));
  EXPECT_FALSE(b.removeBlock("unknown"));
  EXPECT_FALSE(b.removeBlockById(2));
  EXPECT_TRUE(b.swapBlocks(0, 1));
  EXPECT_EQ(b.getBlock(0), k2);
  b.changeBlockName("");
  EXPECT_EQ(b.getBlockNameId(), -1);
}

TEST(DataBlockTree, CrossTreeCopiesAreEqualAndUseTheirOwnIds)
{
  NonFatalSwitches nonFatal;
  ErrorLogCapture log;
  DataBlock src;
  src.addNameId("pad"); // ids differ between the trees
  src.addInt("i", 3);
  src.addStr("s", "text");
  src.addPoint3("p", Point3{1, 2, 3});
  DataBlock *c = src.addNewBlock("child");
  c->addInt64("big", 5000000000);
  // The text equals a block name, and a string value may be held as a name id, so the copy must
  // still read back as this text.
  c->addStr("name_ref", "child");

  DataBlock dst;
  dst.changeBlockName("keep");
  dst.addInt("old", 1);
  // Replaces the params and children but not the block's own name; 'old' is gone and 'i' becomes
  // param 0.
  dst.setFrom(&src);
  EXPECT_STREQ(dst.getBlockName(), "keep");
  EXPECT_EQ(dst.getNameId("i"), dst.getParamNameId(0));
  EXPECT_NE(dst.getNameId("i"), src.getNameId("i"));
  dst.changeBlockName(nullptr);
  DataBlock copy(src);
  EXPECT_TRUE(copy.isEqual(src));
  EXPECT_STREQ(copy.getBlock(0)->getStr("name_ref", nullptr), "child");
  EXPECT_EQ(copy.getBlock(0)->getInt64("big", 0), 5000000000);

  DataBlock other(src);
  // Swaps the string for an int of the same name, so the param count and names still match and the
  // type and value must make the difference.
  other.getBlock(0)->removeParamById(1);
  other.getBlock(0)->addInt("name_ref", 0);
  EXPECT_FALSE(other.isEqual(src));

  // Same name, same bytes, other type code.
  DataBlock a, b2;
  a.addInt("v", 0x3f800000);
  b2.addReal("v", 1.f);
  EXPECT_FALSE(a.isEqual(b2));

  dst.setFrom(nullptr);
  EXPECT_EQ(dst.paramCount(), 0u);
  EXPECT_TRUE(log.got.empty());
}

TEST(DataBlockTree, CompactDropsRemovedValues)
{
  DataBlock b;
  b.addInt64("a", 1);
  b.addTm("m", TMatrix{});
  b.addPoint2("p", Point2{5, 6});
  b.addNewBlock("c")->addInt("x", 1);
  uint32_t before = b.complexDataSize();
  // Removing a param leaves its value bytes in place. Only compact() drops them, here 48 bytes for
  // a matrix of 12 floats, and it must then correct the offset of 'p', which was stored behind the
  // matrix.
  EXPECT_TRUE(b.removeParamById(1));
  EXPECT_EQ(b.complexDataSize(), before);
  b.compact();
  EXPECT_EQ(b.complexDataSize(), before - 48);
  EXPECT_EQ(b.getPoint2("p", {}).y, 6.f);
  EXPECT_EQ(b.getInt64("a", 0), 1);
  EXPECT_EQ(b.getBlock(0)->getInt("x", 0), 1);
}

TEST(DataBlockTree, CopyIntoItselfOrADescendantCopiesTheStart)
{
  DataBlock b;
  b.addInt("i", 1);
  DataBlock *child = b.addNewBlock("c");
  child->addInt("ci", 2);
  DataBlock start(b);

  // The source contains the destination, so the copy must reflect the tree before the call: it has
  // one child, 'c', and not itself as a second.
  DataBlock *copy = b.addNewBlockFrom(&b, "self");
  EXPECT_STREQ(copy->getBlockName(), "self");
  EXPECT_EQ(copy->paramCount(), 1u);
  EXPECT_EQ(copy->blockCount(), 1u);
  EXPECT_EQ(copy->getBlock(0)->getInt("ci", 0), 2);

  EXPECT_EQ(b.appendParamsFrom(&b), 1);
  EXPECT_EQ(b.paramCount(), 2u);

  DataBlock *c = b.getBlock(0);
  // At this point b has the children 'c' and 'self', hence the 2 below.
  c->addNewBlockFrom(&b, nullptr);
  EXPECT_EQ(c->getBlock(0)->blockCount(), 2u);

  // The source is a child that the assignment itself discards, so its content has to survive until
  // it has been taken over.
  b.setFrom(b.getBlock(0));
  EXPECT_EQ(b.getInt("ci", 0), 2);
  EXPECT_EQ(b.blockCount(), 1u);
}

TEST(DataBlockTree, SharedNameMapMembers)
{
  DataBlock root;
  root.addNameId("known");
  DataBlock member;
  member.shareNameMapFrom(&root);
  EXPECT_FALSE(member.isTopMost());
  member.addInt("fresh", 1);
  EXPECT_GE(root.getNameId("fresh"), 0);
  // Null ends the sharing: the member gets a name space of its own, where 'known' has no id.
  member.shareNameMapFrom(nullptr);
  EXPECT_TRUE(member.isTopMost());
  EXPECT_EQ(member.getNameId("known"), -1);

  // A root asked to join its own name space keeps it.
  root.addInt("v", 1);
  // The call still clears the root's data, although its name space stays usable.
  root.shareNameMapFrom(&root);
  EXPECT_TRUE(root.isTopMost());
  EXPECT_EQ(root.paramCount(), 0u);
  EXPECT_GE(root.addNameId("again"), 0);
}

namespace
{
// Counts the buffer header plus its capacity, not the used bytes, and 0 for a block that owns no
// buffer.
size_t buffer_bytes(const DataBlock &b)
{
  const DataBlock::OwnedData *d = DataBlockTreeAccess::ownedData(b);
  return d ? sizeof(*d) + d->cap : 0;
}

// A packed root with two children, 'kid' and 'other', whose records start at index 1. The specs
// point to members of this same object, so a copied PackedPair would still refer to the original's
// arrays.
struct PackedPair
{
  int32_t one = 1, two = 2;
  int64_t wide = 5000000000;
  PackedParamSpec rootParams[2] = {{"a", DataBlock::TYPE_INT, &one}, {"s", DataBlock::TYPE_STRING, "packed text"}};
  PackedParamSpec kidParams[3] = {
    {"x", DataBlock::TYPE_INT64, &wide}, {"y", DataBlock::TYPE_INT, &two}, {"z", DataBlock::TYPE_INT64, &wide}};
  PackedBlockSpec blocks[3] = {
    {nullptr, rootParams, 2, 1, 2}, {"kid", kidParams, 3, 0, 0}, {"other", kidParams, 1, 0, 0}};
  DataBlock blk;
  PackedPair() { datablock_build_packed(blk, blocks, 3); }
};
} // namespace

TEST(DataBlockTree, EstimateCountsBuffersRecordsSharedRecordAndPackedArea)
{
  DataBlock b;
  EXPECT_EQ(b.estimateMemory(), sizeof(DataBlockShared));
  b.addInt("i", 1);
  DataBlock *c = b.addNewBlock("c");
  c->addTm("m", TMatrix{});
  // The root's estimate takes in the shared record and each descendant's record and buffer. A
  // child's own estimate leaves out its record, which belongs to its parent's total.
  size_t want = sizeof(DataBlockShared) + buffer_bytes(b) + sizeof(DataBlock) + buffer_bytes(*c);
  EXPECT_EQ(b.estimateMemory(), want);
  EXPECT_EQ(c->estimateMemory(), buffer_bytes(*c));
  for (int i = 0; i < 20; i++)
    c->addInt("n", i);
  EXPECT_GT(b.estimateMemory(), want);
  b.removeBlockById(0);
  EXPECT_EQ(b.estimateMemory(), sizeof(DataBlockShared) + buffer_bytes(b));

  // Packed: complex area of 12 bytes of text and three int64s, six records
  // from 36, the block array from 88 (8-aligned).
  PackedPair t;
  // The offsets follow from 12 + 3 * 8 = 36 for the values and 36 + 6 * 8 = 84 for the params,
  // rounded up to 88.
  const size_t area = 88 + 3 * sizeof(DataBlock);
  EXPECT_EQ(t.blk.getShared()->packedBlocksOffset, 88u);
  EXPECT_EQ(t.blk.getParamsOffset(), 36u);
  EXPECT_EQ(t.blk.estimateMemory(), sizeof(DataBlockShared) + area);
  t.blk.getBlock(1)->setInt("y", 3); // a packed child record gets a buffer, not a record
  EXPECT_EQ(t.blk.estimateMemory(), sizeof(DataBlockShared) + area + buffer_bytes(*t.blk.getBlock(1)));
}

TEST(DataBlockTree, CompactKeepsPackedParamsAndShrinksOwnedOnes)
{
  PackedPair t;
  DataBlock &root = t.blk;
  uint32_t offset = root.getParamsOffset();
  DataBlock *kid = root.getBlock(0);
  root.swapBlocks(0, 1); // the root's child list is owned now, its params stay packed
  root.swapBlocks(0, 1);
  // Changing a packed block moves its params to an owned buffer; the 8 bytes of 'x' stay there
  // until compact().
  kid->removeParamById(0);
  uint32_t before = kid->complexDataSize();
  const DataBlock *untouched = root.getBlock(1);

  root.compact();
  EXPECT_EQ(root.getParamsOffset(), offset);
  EXPECT_STREQ(root.getStr("s", nullptr), "packed text");
  EXPECT_EQ(root.getInt("a", 0), 1);
  EXPECT_EQ(kid->complexDataSize(), before - 8);
  EXPECT_EQ(DataBlockTreeAccess::ownedData(*kid)->cap, DataBlockTreeAccess::ownedData(*kid)->used);
  EXPECT_EQ(kid->getInt("y", 0), 2);
  EXPECT_EQ(kid->getInt64("z", 0), 5000000000);
  EXPECT_TRUE(untouched->paramsArePacked());
  EXPECT_EQ(DataBlockTreeAccess::ownedData(*untouched), nullptr);
  EXPECT_EQ(untouched->getInt64("x", 0), 5000000000);
}
