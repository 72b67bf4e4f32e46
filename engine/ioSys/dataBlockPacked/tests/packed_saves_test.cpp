// Label 2 and the packed labels 3-5 as written, and read back.
#include "../../dataBlockBinary/tests/blk_bin_test_util.h"

#include <ioSys/tarsBlkPacked.h>
#include <ioSys/tarsZstdIo.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace
{
// The tests check the exact bytes the packed writers produce: the label, any length field and the
// payload, which is unpacked again and compared with its source. Inputs come from a seeded
// generator, so each run sees the same bytes, with random data for the hard-to-compress cases and
// repeated characters for the easy ones. Sizes are chosen around the limits where the writer
// changes its form or refuses: 128 bytes for raw storage and 24 bits for the length.
std::string random_bytes(size_t n, uint32_t seed, bool no_nul = false)
{
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s)
  {
    c = char(rng());
    if (no_nul && !c)
      c = 'x';
  }
  return s;
}

std::string packed(const std::string &src, const ZSTD_CDict *dict = nullptr)
{
  SavedBytes out;
  InPlaceMemLoadCB crd(src.data(), int(src.size()));
  pack_binary_dump(out.cwr, crd, int(src.size()), dict);
  return out.str();
}

// Takes the bare frame, so callers first cut off the label, or the label and length of label 2. It
// has no dictionary and can't open label 5.
std::string unzstd(const std::string &frame)
{
  SavedBytes out;
  InPlaceMemLoadCB crd(frame.data(), int(frame.size()));
  EXPECT_GT(zstd_stream_decompress_data(out.cwr, crd, int64_t(frame.size())), 0);
  return out.str();
}

DataBlock packed_sample_tree()
{
  DataBlock b;
  b.addInt("a", 5);
  b.addStr("s", "some text that repeats, some text that repeats");
  b.addNewBlock("sub")->addPoint3("p", Point3{1, 2, 3});
  return b;
}
} // namespace

TEST(PackedSaves, SmallDumpsStayRawWhenCompressionWouldEnlargeThem)
{
  std::string noise = random_bytes(100, 1);
  std::string out = packed(noise);
  // One label byte and the 100 source bytes: random data would only grow as a frame.
  ASSERT_EQ(out.size(), 101u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out.substr(1), noise);

  std::string text(127, 'k');
  out = packed(text);
  // 127 bytes is still below the limit, but equal characters shrink, so being small alone doesn't
  // keep a dump raw.
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(unzstd(out.substr(1)), text);

  // At 128 bytes and up the compressed form is always written.
  std::string big = random_bytes(128, 2);
  out = packed(big);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(unzstd(out.substr(1)), big);

  std::string dictBytes(256, 'k');
  ZSTD_CDict *cd = zstd_create_cdict(dictBytes.data(), dictBytes.size(), 18);
  ASSERT_NE(cd, nullptr);
  out = packed(text, cd);
  EXPECT_EQ(out[0], 5);
  zstd_destroy_cdict(cd);
}

TEST(PackedSaves, A127ByteDumpThatCompressesTo127BytesIsStoredCompressed)
{
  // Random head, repeated tail: search the split where the frame is exactly as long.
  bool found = false;
  // More random bytes make the frame longer, so k is raised for each seed until the frame is 127
  // bytes. With k = 100 the source is 100 random bytes and 27 times 'r'.
  for (uint32_t seed = 1; seed < 40 && !found; seed++)
    for (size_t k = 60; k < 127 && !found; k++)
    {
      std::string src = random_bytes(k, seed) + std::string(127 - k, 'r');
      SavedBytes frame;
      InPlaceMemLoadCB crd(src.data(), int(src.size()));
      // The level must be the one the writer uses, or this trial frame would not predict its size.
      ASSERT_GT(zstd_stream_compress_data(frame.cwr, crd, 127, PACKED_BLK_ZSTD_LEVEL), 0);
      if (frame.cwr.size() != 127)
        continue;
      found = true;
      std::string out = packed(src);
      // Raw storage would also take 128 bytes here, so only the label tells the forms apart. A tie
      // goes to the compressed one.
      EXPECT_EQ(out[0], 4);
      EXPECT_EQ(out.size(), 128u);
      EXPECT_EQ(unzstd(out.substr(1)), src);
    }
  // Keeps the test from passing without having checked a tie.
  EXPECT_TRUE(found) << "no input of that shape compresses to exactly 127 bytes";
}

TEST(PackedSaves, Label2HoldsTheLabel1FormBehindA24BitLength)
{
  DataBlock b = packed_sample_tree();
  SavedBytes s;
  ASSERT_TRUE(b.saveBinaryCompressed(s.cwr));
  std::string bytes = s.str();
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 2);
  // The lowest byte comes first: 70000 is stored as 70 11 01 in hex. The casts stop bytes of 0x80
  // and more from being sign-extended.
  uint32_t len = uint8_t(bytes[1]) | uint8_t(bytes[2]) << 8 | uint8_t(bytes[3]) << 16;
  EXPECT_EQ(len, bytes.size() - 4);
  // The frame holds the whole label 1 form, its own label byte included.
  EXPECT_EQ(unzstd(bytes.substr(4)), save_label1(b));

  ReportCapture rep;
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, bytes));
  EXPECT_TRUE(back.isEqual(b));
}

TEST(PackedSaves, Label3WithoutAPackIsTheDumpItself)
{
  DataBlock b = packed_sample_tree();
  SavedBytes raw;
  ASSERT_TRUE(b.saveBinaryWithSharedNameMap(raw.cwr, nullptr, nullptr, nullptr));
  std::string plain = save_label1(b);
  // With neither map nor pack, the two forms differ only in their first byte.
  EXPECT_EQ(raw.str().substr(1), plain.substr(1));
  EXPECT_EQ(raw.str()[0], 3);
}

TEST(PackedSaves, FileSaveCommitsOrReportsFailure)
{
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("blk_packed_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "c.blk").string();
  DataBlock b = packed_sample_tree();
  ASSERT_TRUE(b.saveToBinaryFileCompressed(path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, bytes));
  EXPECT_TRUE(back.isEqual(b));

  EXPECT_FALSE(b.saveToBinaryFileCompressed((dir / "missing" / "x.blk").string().c_str()));
  // A save doesn't create missing parent directories.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

TEST(PackedSaves, CompressedFormsOf16MiBAndMoreAreRefused)
{
  // Incompressible text just above the 24-bit length: refused, nothing written.
  DataBlock b;
  // 16u << 20 is 16777216, one more than 24 bits can hold. Zero bytes are excluded because addStr
  // gets a C string, which would end at the first one.
  std::string noise = random_bytes(16u << 20, 3, true);
  b.addStr("n", noise.c_str());
  SavedBytes s;
  EXPECT_FALSE(b.saveBinaryCompressed(s.cwr));
  EXPECT_EQ(s.cwr.size(), 0);
}
