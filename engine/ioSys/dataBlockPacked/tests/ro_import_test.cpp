// Import from a read-only block image.
#include "../../dataBlockBinary/tests/blk_bin_test_util.h"

#include <ioSys/tarsBlkPacked.h>

#include <cstring>

namespace
{
// An image: the name table pointer first, then value bytes at known offsets.
struct Image
{
  const char *names[8] = {"n", "v", "child", "p", "b", "r", "l", "c"};
  alignas(8) char bytes[256] = {};
  Image()
  {
    // The image starts with a pointer into this same object, so a copied Image would still refer
    // to the names of the first.
    const char *const *table = names;
    memcpy(bytes, &table, sizeof(table));
    strcpy(bytes + 16, "text");
    float p2[2] = {1.5f, -2.f};
    memcpy(bytes + 32, p2, 8);
    // Too large for 32 bits, so a value cut to one word would show.
    int64_t big = -(int64_t(1) << 40);
    memcpy(bytes + 48, &big, 8);
  }
};
} // namespace

TEST(RoImport, CopiesParamsInOrderAndRecreatesChildren)
{
  Image img;
  // A parameter is a value word, an index into names and a type: here "v" = 7.
  RoBlockParam childParams[] = {{7, 1, DataBlock::TYPE_INT}};
  RoBlockNode children[2] = {{childParams, 1, nullptr, 0, img.bytes, 2}, {nullptr, 0, nullptr, 0, img.bytes, 2}};
  float r = 0.25f;
  uint32_t rw;
  memcpy(&rw, &r, 4);
  // Strings, points and 64-bit integers give a byte offset into the image (16, 32, 48), while int,
  // bool, real and colour values lie in the word itself.
  RoBlockParam params[] = {{16, 0, DataBlock::TYPE_STRING}, {uint32_t(-5), 1, DataBlock::TYPE_INT},
    {9, 1, DataBlock::TYPE_INT}, {32, 3, DataBlock::TYPE_POINT2}, {0x100, 4, DataBlock::TYPE_BOOL},
    {rw, 5, DataBlock::TYPE_REAL}, {48, 6, DataBlock::TYPE_INT64}, {0, 0, 99}, {0x11223344, 7, DataBlock::TYPE_E3DCOLOR}};
  RoBlockNode root{params, 9, children, 2, img.bytes, 0};

  DataBlock b;
  // Old content that the import must replace, not add to.
  b.addInt("old", 1);
  b.addNewBlock("oldChild");
  b.importRoBlock(root);
  // Nine entries less the one of type 99. The colour after it therefore moves up to index 7.
  ASSERT_EQ(b.paramCount(), 8u) << "the unknown type is skipped";
  EXPECT_STREQ(b.getStr("n"), "text");
  EXPECT_EQ(b.getIntByIndex(1), -5);
  EXPECT_EQ(b.getIntByIndex(2), 9) << "repeated names keep their order";
  EXPECT_EQ(b.getPoint2("p", Point2()).y, -2.f);
  // 0x100 is non-zero as a word, but its low byte is 0.
  EXPECT_FALSE(b.getBoolByIndex(4)) << "only the low byte counts";
  EXPECT_EQ(b.getRealByIndex(5), 0.25f);
  EXPECT_EQ(b.getInt64ByIndex(6), -(int64_t(1) << 40));
  EXPECT_EQ(b.getE3dcolorByIndex(7).u, 0x11223344u);
  EXPECT_FALSE(b.paramExists("old"));
  ASSERT_EQ(b.blockCount(), 2u);
  EXPECT_STREQ(b.getBlock(0)->getBlockName(), "child");
  EXPECT_STREQ(b.getBlock(1)->getBlockName(), "child");
  EXPECT_EQ(b.getBlock(0)->getInt("v", 0), 7);

  // Null arrays are valid with a count of zero, and importing such a node empties the block.
  RoBlockNode empty{nullptr, 0, nullptr, 0, img.bytes, 0};
  b.importRoBlock(empty);
  EXPECT_EQ(b.paramCount(), 0u);
  EXPECT_EQ(b.blockCount(), 0u);
}
