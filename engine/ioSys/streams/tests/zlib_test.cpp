/*
 * Feeds generated data through the zlib writers and readers and checks the bytes, the end-of-data
 * result and where the source stream is left. Most tests build their input with compressible() and
 * deflated(), then decode it with a pulling reader or with a writer that decompresses what is
 * written to it. Damaged, cut and mismatched input must fail by a return value, by an exception
 * or, with the fatal flag, by ending the process.
 */
#include "stream_test_util.h"

#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZlibIo.h>

#include <testing/logCapture.h>

// Every seventh byte stays noise and the rest are runs of one letter, 13 positions long, cycling
// through a to e: index 1 gives 'a', 13 gives 'b' and 65 gives 'a' again.
static std::vector<uint8_t> compressible(size_t n)
{
  std::vector<uint8_t> v = pattern_bytes(n);
  for (size_t i = 0; i < n; i++)
    if (i % 7)
      v[i] = uint8_t('a' + (i / 13) % 5); // mostly text-like, some noise
  return v;
}

static std::vector<uint8_t> deflated(const std::vector<uint8_t> &src, bool raw, float *ratio = nullptr)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
  {
    ZlibSaveCB z(out, 6, raw);
    // odd pieces, so the deflater sees many small writes
    for (size_t at = 0; at < src.size();)
    {
      // Piece sizes go 1, 2, 4, 8 and so on while at is below 9000, then drop with the modulo: at
      // 16383 the piece is 16383 % 9000 + 1 = 7384. The min keeps the last piece inside src.
      size_t n = std::min<size_t>(src.size() - at, 1 + at % 9000);
      z.write(src.data() + at, int(n));
      at += n;
    }
    z.finish();
    // The ratio is read after finish(), when the last compressed bytes have been written out and
    // count.
    if (ratio)
      *ratio = z.getCompressionRatio();
  }
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

static std::vector<uint8_t> with_tail(std::vector<uint8_t> v)
{
  v.insert(v.end(), {'T', 'A', 'I', 'L'});
  return v;
}

class ZlibFormats : public testing::TestWithParam<bool>
{};

TEST_P(ZlibFormats, RoundTripLeavesSourceAfterTheData)
{
  bool raw = GetParam();
  auto src = compressible(100000);
  float ratio = 0;
  auto packed = deflated(src, raw, &ratio);
  EXPECT_FLOAT_EQ(ratio, float(packed.size()) / 100000.f);
  EXPECT_LT(packed.size(), src.size() / 2);
  auto file = with_tail(packed);

  // Exact size, a range that holds bytes after the data, and "unknown".
  const std::pair<int, int> ranges[] = {{int(packed.size()), int(packed.size())},
    {int(file.size()), int(file.size())}, {0x7FFFFFFF, int(packed.size())}};
  // A known range leaves the source at the range's end, tail included. With the unknown size it
  // must stop right behind the compressed data, so a caller can read on from there.
  for (auto [size, end] : ranges)
  {
    InPlaceMemLoadCB mem(file.data(), int(file.size()));
    std::vector<uint8_t> got(src.size());
    {
      ZlibLoadCB z(mem, size, raw);
      z.read(got.data(), 60000);
      z.read(got.data() + 60000, 40000);
      EXPECT_EQ(got, src);
      char c;
      EXPECT_EQ(z.tryRead(&c, 1), 0);
    }
    // Checked once z is gone, so the position includes whatever the reader does to the source on
    // destruction.
    EXPECT_EQ(mem.tell(), end) << "size " << size;
  }
}

TEST_P(ZlibFormats, DecompressingWriterTakesAnyPieces)
{
  bool raw = GetParam();
  auto src = compressible(50000);
  auto file = with_tail(deflated(src, raw));
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  ZlibDecompressSaveCB z(out, raw);
  // Seven-byte pieces cut the stream without regard to its structure, and the 4 tail bytes after
  // the compressed data must be ignored rather than make finish() fail.
  for (size_t at = 0; at < file.size(); at += 7)
    z.write(file.data() + at, int(std::min<size_t>(7, file.size() - at)));
  EXPECT_TRUE(z.finish());
  EXPECT_TRUE(z.isEnded());
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), src);
}

INSTANTIATE_TEST_SUITE_P(RawAndZlib, ZlibFormats, testing::Bool());

TEST(ZlibLoad, ReadPastTheEndThrowsAndStaysEnded)
{
  auto src = compressible(1000);
  auto packed = deflated(src, false);
  InPlaceMemLoadCB mem(packed.data(), int(packed.size()));
  ZlibLoadCB z(mem, int(packed.size()));
  std::vector<uint8_t> got(2000);
  int ofs = 0;
  EXPECT_EQ(LOAD_ERROR(z.read(got.data(), 2000), &ofs), "ZLIB read error");
  EXPECT_EQ(ofs, -1);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), got.begin()));
  EXPECT_EQ(z.tryRead(got.data(), 10), 0);
  EXPECT_EQ(mem.tell(), int(packed.size()));
}

TEST(ZlibLoad, SeekRelSkipsForwardOnly)
{
  auto src = compressible(20000);
  auto packed = deflated(src, false);
  InPlaceMemLoadCB mem(packed.data(), int(packed.size()));
  ZlibLoadCB z(mem, int(packed.size()));
  // A backward skip does nothing, as the next skip still lands exactly on byte 10000.
  z.seekRel(-5);
  z.seekRel(10000);
  uint8_t b[4];
  z.read(b, 4);
  EXPECT_EQ(0, memcmp(b, src.data() + 10000, 4));
  EXPECT_EQ(z.tell(), 0); // no positions in a compressed stream
}

TEST(ZlibLoad, BufferedServesTinyAndLargeReads)
{
  auto src = compressible(30000);
  auto packed = deflated(src, true);
  InPlaceMemLoadCB mem(packed.data(), int(packed.size()));
  BufferedZlibLoadCB z(mem, int(packed.size()), true);
  std::vector<uint8_t> got(src.size());
  size_t at = 0;
  for (; at < 5000; at++)
    z.read(&got[at], 1);
  z.read(&got[at], 3000); // more than half the buffer: decoded in pieces
  at += 3000;
  for (int n : {17, 4096, 2048, 9000})
  {
    z.read(&got[at], n);
    at += n;
  }
  // 8000 bytes are read before the loop and 15161 in it, so 6839 remain; asking for 6849 returns
  // just those.
  EXPECT_EQ(z.tryRead(&got[at], int(got.size() - at) + 10), int(got.size() - at));
  EXPECT_EQ(got, src);
  char c;
  EXPECT_EQ(LOAD_ERROR(z.read(&c, 1)), "ZLIB read error");
}

// Soft mode: corrupt or mismatched data gives -1 or a short read and a log line.
TEST(ZlibLoad, CorruptInputFailsSoftly)
{
  auto src = compressible(20000);
  auto packed = deflated(src, false);
  std::vector<uint8_t> buf(src.size());
  ErrorLogCapture log;
  {
    InPlaceMemLoadCB mem(packed.data(), int(packed.size()));
    ZlibLoadCB z(mem, int(packed.size()), true); // zlib data read as raw
    // The wrong format shows at the very start of the data, so the result is -1 and not a short
    // count.
    EXPECT_EQ(z.tryRead(buf.data(), 100), -1);
  }
  auto flipped = packed;
  flipped[0] ^= 0x55; // broken header
  {
    InPlaceMemLoadCB mem(flipped.data(), int(flipped.size()));
    ZlibLoadCB z(mem, int(flipped.size()));
    EXPECT_EQ(z.tryRead(buf.data(), 100), -1);
  }
  auto cut = std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2);
  {
    InPlaceMemLoadCB mem(cut.data(), int(cut.size()));
    ZlibLoadCB z(mem, int(cut.size()));
    EXPECT_EQ(LOAD_ERROR(z.read(buf.data(), int(buf.size()))), "ZLIB read error");
  }
  ASSERT_FALSE(log.got.empty());
  // The log keeps the format string itself, not the filled-in text.
  EXPECT_EQ(log.got[0], "zlib error %d (%s) in %s\nsource: '%s'\n");
}

TEST(ZlibDecompressSave, TruncatedOrFlippedInputFailsSoftly)
{
  auto src = compressible(20000);
  auto packed = deflated(src, false);
  ErrorLogCapture log;
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  {
    ZlibDecompressSaveCB z(out);
    z.write(packed.data(), int(packed.size()) - 10);
    EXPECT_FALSE(z.finish());
    // Missing data makes finish() return false but does not count as a decoding failure.
    EXPECT_FALSE(z.isFailed());
  }
  ASSERT_EQ(log.got.size(), 1u);
  auto flipped = packed;
  flipped[packed.size() / 2] ^= 0xFF;
  flipped[packed.size() / 2 + 1] ^= 0xFF;
  {
    ZlibDecompressSaveCB z(out);
    z.write(flipped.data(), int(flipped.size()));
    EXPECT_FALSE(z.finish());
  }
}

TEST(ZlibDecompressSaveDeath, FatalFlagStopsOnTruncatedData)
{
  // A fresh process: earlier tests of this program leave threads and
  // asynchronous I/O behind that a plain fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto packed = deflated(compressible(5000), false);
  // Six bytes less removes the 4-byte zlib checksum and the last 2 bytes of deflate data. The
  // child process must exit with code 1 and print the message; -3 is zlib's data error.
  EXPECT_EXIT(
    {
      DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
      ZlibDecompressSaveCB z(out, false, true);
      z.write(packed.data(), int(packed.size()) - 6);
      z.finish();
    },
    testing::ExitedWithCode(1), "zlib error -3 in finish");
}

TEST(ZlibCompressData, WholeAndShortSources)
{
  auto src = compressible(150000);
  for (int asked : {150000, 200000})
  {
    InPlaceMemLoadCB in(src.data(), int(src.size()));
    DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
    int n = zlib_compress_data(out, 9, in, asked); // a short source finishes early
    EXPECT_EQ(n, int(out.size()));
    InPlaceMemLoadCB packed(out.data(), int(out.size()));
    ZlibLoadCB z(packed, int(out.size()));
    std::vector<uint8_t> got(src.size());
    z.read(got.data(), int(got.size()));
    EXPECT_EQ(got, src);
    char c;
    EXPECT_EQ(z.tryRead(&c, 1), 0);
  }
}

TEST(ZlibSave, FlushMakesWrittenDataReadable)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  ZlibSaveCB z(out, 6);
  z.write("hello", 5);
  z.flush();
  DynamicMemGeneralSaveCB plain(default_allocator, 0, 4096);
  {
    ZlibDecompressSaveCB d(plain);
    d.write(out.data(), int(out.size()));
    d.flush();
    EXPECT_EQ(std::string(plain.data(), plain.data() + plain.size()), "hello");
    ErrorLogCapture quiet; // not finished: the data has not ended
    EXPECT_FALSE(d.finish());
  }
  // The compressed stream ends only here, so the text read above came out through flush() alone.
  z.finish();
}
