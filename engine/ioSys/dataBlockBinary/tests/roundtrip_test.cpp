// Random trees through every envelope the loader reads: labels 1 and 6,
// the zstd label 2, the zlib wrapper, and dumps bound to a shared name map.
#include "blk_bin_test_util.h"

#include "../blkBinaryInternal.h"

#include <ioSys/tarsZstdIo.h>

#include <zlib.h>

#include <random>

namespace
{
const char *const NAMES[] = {"a", "b", "c", "node", "x", "y", "long_param_name", "v"};

// Adds 0 to 11 params. The order of the rng calls decides the tree, so an extra call changes what
// every seed produces.
void random_params(DataBlock &b, std::mt19937 &rng)
{
  int n = int(rng() % 12);
  for (int i = 0; i < n; i++)
  {
    int type = int(1 + rng() % 13);
    // A name keeps one type; names still repeat within and across blocks.
    std::string nameText = std::string(NAMES[rng() % 8]) + DataBlock::typeSuffix(type);
    const char *name = nameText.c_str();
    // Whole eighths from -125 to 124.875, which a float holds exactly.
    float f = float(int(rng() % 2000) - 1000) / 8.f;
    int k = int(rng());
    switch (type)
    {
      case 1:
      {
        // Strings that repeat, that equal names, and that are new.
        static const char *const TEXTS[] = {"hi", "node", "", "abcdefg", "some longer text value"};
        std::string t = TEXTS[rng() % 5];
        // About a third of the texts get a number, such as "hi7", so that new strings turn up
        // among the repeated ones.
        if (rng() % 3 == 0)
          t += std::to_string(rng() % 50);
        b.addStr(name, t.c_str());
        break;
      }
      case 2: b.addInt(name, k); break;
      case 3: b.addReal(name, f); break;
      case 4: b.addPoint2(name, Point2{f, -f}); break;
      case 5: b.addPoint3(name, Point3{f, 1, f}); break;
      case 6: b.addPoint4(name, Point4{f, 2, 3, f}); break;
      case 7: b.addIPoint2(name, IPoint2{k, 1}); break;
      case 8: b.addIPoint3(name, IPoint3{k, k % 7, 3}); break;
      case 9: b.addBool(name, k & 1); break;
      case 10: b.addE3dcolor(name, E3DCOLOR(uint32_t(k))); break;
      case 11:
      {
        TMatrix m;
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 3; c++)
            m.m[r][c] = float((k >> (r + c)) % 5);
        b.addTm(name, m);
        break;
      }
      // The constant needs more than 32 bits, so even a small k gives a value that would not
      // survive being cut to an int.
      case 12: b.addInt64(name, (int64_t(k) << 20) ^ 0x123456789LL); break;
      case 13: b.addIPoint4(name, IPoint4{k, 0, -k, 4}); break;
    }
  }
}

// Blocks at depth 4 get params but no children. With at most 3 children each, a tree has no more
// than 1 + 3 + 9 + 27 + 81 = 121 blocks. addNewBlock lets siblings share a name.
void random_tree(DataBlock &b, std::mt19937 &rng, int depth)
{
  random_params(b, rng);
  if (depth >= 4)
    return;
  int n = int(rng() % 4);
  for (int i = 0; i < n; i++)
    random_tree(*b.addNewBlock(NAMES[rng() % 8]), rng, depth + 1);
}

// Builds the label byte 2, the frame length in three bytes, low byte first, and then the frame. A
// frame of 300 bytes starts with 02 2C 01 00. The length field holds less than 16 MiB, which
// bounds the trees usable here.
std::string zstd_label2(const std::string &label1)
{
  std::string frame(zstd_compress_bound(label1.size()), '\0');
  size_t n = zstd_compress(frame.data(), frame.size(), label1.data(), label1.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  frame.resize(n);
  std::string out = bytes_of({2, int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF)});
  return out + frame;
}

std::string zlib_wrapper(const std::string &content)
{
  // Goes in as the room in z and comes back as the compressed length, to which z is then cut.
  uLongf n = compressBound(uLong(content.size()));
  std::string z(n, '\0');
  EXPECT_EQ(compress2((Bytef *)z.data(), &n, (const Bytef *)content.data(), uLong(content.size()), 6), Z_OK);
  z.resize(n);
  auto le = [](uint32_t v) { return bytes_of({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); };
  // After the four leading bytes come the unpacked size and the packed size, each 32 bits with the
  // low byte first, then the zlib data.
  return bytes_of({0x00, 0x42, 0x42, 0x7A}) + le(uint32_t(content.size())) + le(uint32_t(z.size())) + z;
}
} // namespace

TEST(BlkDumpRoundTrip, RandomTreesThroughEveryEnvelope)
{
  for (uint32_t seed = 1; seed <= 40; seed++)
  {
    // Names the seed in a failure message, which is enough to build the same tree again.
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    DataBlock src;
    random_tree(src, rng, 0);
    std::string l1 = save_label1(src);
    std::string l6 = save_label6(src);
    struct Form
    {
      const char *what;
      std::string bytes;
    } forms[] = {{"label 1", l1}, {"label 6", l6}, {"label 2", zstd_label2(l1)}, {"zlib", zlib_wrapper(l1)},
      {"zlib of label 6", zlib_wrapper(l6)}};
    for (const Form &f : forms)
    {
      SCOPED_TRACE(f.what);
      DataBlock back;
      ASSERT_TRUE(load_bytes(back, f.bytes, "rt.blk"));
      EXPECT_TRUE(back.isValid());
      EXPECT_TRUE(back.isEqual(src));
      // The name given to the load must reach the block whichever envelope held the dump.
      EXPECT_STREQ(back.resolveFilename(), "rt.blk");
      // A loaded tree writes the same dump again.
      EXPECT_EQ(save_label1(back), l1);
    }
    // The same through a stream that does not tell its size.
    SizelessLoad crd(l1.data(), int(l1.size()));
    DataBlock back;
    ASSERT_TRUE(StreamLoad().run(back, crd));
    EXPECT_TRUE(back.isEqual(src));
    // Robust trees check the label inside the zstd frame too.
    DataBlock robust;
    robust.setParseFlags(1);
    // forms[2] is the label 2 entry, so the order of the list above matters.
    EXPECT_TRUE(load_bytes(robust, forms[2].bytes));
    EXPECT_TRUE(robust.isEqual(src));
  }
}

// Label 6 is used because blocks with equal param lists then share one list after loading. A write
// that reached the shared list would also change the other blocks, and the comparison with src
// would show it.
TEST(BlkDumpRoundTrip, LoadedTreesCanBeChanged)
{
  std::mt19937 rng(7);
  DataBlock src;
  random_tree(src, rng, 0);
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, save_label6(src)));
  back.addBlock("added")->setInt("n", 3);
  src.addBlock("added")->setInt("n", 3);
  // Block 0 exists in both trees whatever the seed gave, because "added" was put in just before.
  for (DataBlock *t : {&back, &src})
    t->getBlock(0)->setStr("fresh", "value");
  EXPECT_TRUE(back.isEqual(src));
  // The dumps match byte for byte, so the edits must also leave names and values in the same
  // order.
  EXPECT_EQ(save_label1(back), save_label1(src));
}

TEST(BlkDumpRoundTrip, SharedNameMapIdsCountFirst)
{
  // Must outlive the blocks bound to it, hence the inner scope: they are gone before the last
  // check expects a count of 0.
  DataBlockRoNameMap ro;
  for (const char *n : {"node", "a", "shared_only", "hi"})
    ro.map.addNameId(n);
  {
    std::mt19937 rng(3);
    DataBlock src;
    random_tree(src, rng, 0);
    SavedBytes withMap;
    ASSERT_TRUE(src.saveBinaryDump(withMap.cwr, &ro, false));
    // The own names exclude the shared ones.
    {
      std::string d = withMap.str();
      InPlaceMemLoadCB crd(d.data(), int(d.size()));
      NameMap own;
      ASSERT_TRUE(load_name_map_binary(crd, own));
      // With no own names the loop below would check nothing.
      EXPECT_GT(own.nameCount(), 0u);
      for (uint32_t i = 0; i < own.nameCount(); i++)
        EXPECT_LT(ro.map.getNameId(own.getName(i)), 0) << own.getName(i);
    }
    DataBlock back;
    {
      std::string d = withMap.str();
      InPlaceMemLoadCB crd(d.data(), int(d.size()));
      ASSERT_TRUE(back.loadBinaryDump(crd, &ro, false));
    }
    // Only `back` holds the map at this point; saving src against it took no lasting reference.
    EXPECT_EQ(ro.refCount.load(), 1u);
    EXPECT_TRUE(back.isEqual(src));
    // "node" was added first to the shared map, so the loaded block must see it under id 0.
    EXPECT_EQ(back.getNameId("node"), 0);
    // Saving it against its own map repeats the dump; without one it writes
    // only the names it uses and loads on its own.
    SavedBytes again;
    ASSERT_TRUE(back.saveBinaryDump(again.cwr, &ro, false));
    EXPECT_EQ(again.str(), withMap.str());
    DataBlock alone;
    ASSERT_TRUE(load_bytes(alone, save_label1(back)));
    EXPECT_TRUE(alone.isEqual(src));
    // No param or block uses this name, so a dump written without the map does not carry it.
    EXPECT_LT(alone.getNameId("shared_only"), 0);

    // Through the pack-side entry: label 3 with the map, labels 1 and 6
    // without, label 2 refused.
    std::string l3 = std::string("\x03", 1) + withMap.str();
    InPlaceMemLoadCB c3(l3.data(), int(l3.size()));
    DataBlock viaPack;
    ASSERT_TRUE(viaPack.loadBinaryWithSharedNameMap(c3, &ro, nullptr));
    EXPECT_TRUE(viaPack.isEqual(src));
    std::string l1 = save_label1(src);
    InPlaceMemLoadCB c1(l1.data(), int(l1.size()));
    // The same block is loaded a second time, so its earlier content must be replaced and not
    // added to.
    ASSERT_TRUE(viaPack.loadBinaryWithSharedNameMap(c1, &ro, nullptr));
    EXPECT_TRUE(viaPack.isEqual(src));
    std::string l2 = zstd_label2(l1);
    InPlaceMemLoadCB c2(l2.data(), int(l2.size()));
    EXPECT_FALSE(viaPack.loadBinaryWithSharedNameMap(c2, &ro, nullptr));

    // Label 4: the label-3 body as one zstd frame to the end of the data.
    std::string frame(zstd_compress_bound(withMap.str().size()), '\0');
    // Each str() makes a temporary string that lives until the call ends, so the pointer from
    // data() stays valid for the compressor.
    size_t n = zstd_compress(frame.data(), frame.size(), withMap.str().data(), withMap.str().size(), 3);
    frame.resize(n);
    // Unlike label 2, no length follows the label byte; the frame simply runs to the end.
    std::string l4 = "\x04" + frame;
    InPlaceMemLoadCB c4(l4.data(), int(l4.size()));
    DataBlock packed;
    ASSERT_TRUE(packed.loadBinaryWithSharedNameMap(c4, &ro, nullptr));
    EXPECT_TRUE(packed.isEqual(src));
  }
  EXPECT_EQ(ro.refCount.load(), 0u);
}
