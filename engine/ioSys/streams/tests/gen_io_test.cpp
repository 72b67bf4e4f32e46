/*
 * Checks the parts that streams have in common: length-prefixed blocks, zero filling and the copy
 * helpers. A block begins with a 4-byte header that endBlock() completes with the payload length
 * and two flag bits, and beginBlock() on the load side reads it back. Most tests write to a
 * growing memory stream and read its bytes in place. Sizes near the 30-bit limit go through a
 * saver that only tracks positions.
 */
#include "stream_test_util.h"

#include <debug/tarsCallStack.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsMemStreams.h>

// Counts positions without storing data, and records each write's size; it
// lets a test place a block end far away without allocating the payload.
class SparseSave : public IBaseSave
{
public:
  std::vector<int> writes;
  int pos = 0, end = 0;
  void write(const void *, int size) override
  {
    writes.push_back(size);
    pos += size;
    end = std::max(end, pos);
  }
  int tell() override { return pos; }
  void seekTo(int p) override
  {
    pos = p;
    // Seeking forward raises the end as well, so a block can be closed a gigabyte away with
    // nothing written in between.
    end = std::max(end, pos);
  }
  void seekToEnd(int ofs) override { pos = end + ofs; }
  const char *getTargetName() override { return "(sparse)"; }
  void flush() override {}
};

static std::vector<uint8_t> bytes_of(DynamicMemGeneralSaveCB &s)
{
  return std::vector<uint8_t>(s.data(), s.data() + s.size());
}

TEST(StreamBlocks, HeaderHoldsLengthAndFlagsAndReadsBack)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 256);
  out.beginBlock();
  EXPECT_EQ(out.getBlockLevel(), 1);
  out.write("abc", 3);
  out.endBlock(2);
  EXPECT_EQ(out.getBlockLevel(), 0);
  // The flags 2 sit in the top two bits of the little-endian header: 2 << 30 is 0x80000000, hence
  // the last header byte 0x80.
  EXPECT_EQ(bytes_of(out), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x80, 'a', 'b', 'c'}));

  InPlaceMemLoadCB in(out.data(), int(out.size()));
  // Starts at a value that two bits cannot hold, so the check shows that beginBlock() stored the
  // flags.
  unsigned flags = 99;
  EXPECT_EQ(in.beginBlock(&flags), 3);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(in.getBlockLength(), 3);
  EXPECT_EQ(in.getBlockRest(), 3);
  char c;
  in.read(&c, 1);
  EXPECT_EQ(in.getBlockRest(), 2);
  in.endBlock(); // skips the unread rest
  EXPECT_EQ(in.tell(), 7);
  EXPECT_EQ(in.getBlockLevel(), 0);
}

TEST(StreamBlocks, NestedOuterLengthCountsInnerHeaderAndPayload)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 256);
  out.beginBlock();
  out.write("x", 1);
  out.beginBlock();
  out.write("hello", 5);
  out.endBlock(1);
  out.write("y", 1);
  out.endBlock(3);
  out.write("z", 1);

  InPlaceMemLoadCB in(out.data(), int(out.size()));
  unsigned flags = 0;
  // "x", the inner header, "hello" and "y" give 11; the outer block's own header is not counted.
  EXPECT_EQ(in.beginBlock(&flags), 1 + 4 + 5 + 1);
  EXPECT_EQ(flags, 3u);
  char c;
  in.read(&c, 1);
  EXPECT_EQ(in.beginBlock(&flags), 5);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(in.getBlockLevel(), 2);
  // None of "hello" was read, so ending the inner block has to skip all 5 bytes for the next read
  // to give 'y'.
  in.endBlock();
  in.read(&c, 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(in.getBlockRest(), 0);
  in.endBlock();
  in.read(&c, 1);
  EXPECT_EQ(c, 'z');
}

TEST(StreamBlocks, MisuseThrowsWithCodeOffsetAndStack)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 256);
  out.write("1234", 4);
  try
  {
    out.endBlock(0);
    FAIL() << "no exception";
  }
  catch (const IGenSave::SaveException &e)
  {
    EXPECT_STREQ(e.message, "block not begun");
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.fileOffset, 4);
    EXPECT_NE(e.callStack[0], nullptr);
  }

  InPlaceMemLoadCB in(out.data(), int(out.size()));
  in.seekTo(2);
  int ofs = -5;
  EXPECT_EQ(LOAD_ERROR(in.endBlock(), &ofs), "endBlock without beginBlock");
  EXPECT_EQ(ofs, 2);
  EXPECT_EQ(LOAD_ERROR(in.getBlockLength()), "block not begun");
  EXPECT_EQ(LOAD_ERROR(in.getBlockRest()), "block not begun");
  // LOAD_ERROR gives back the message and offset, so checking the code takes a catch of its own.
  try
  {
    in.endBlock();
  }
  catch (const TarskException &e)
  {
    EXPECT_EQ(e.code, 2);
  }
}

TEST(StreamBlocks, HeaderTooShortThrowsReadError)
{
  InPlaceMemLoadCB in("\x01\x00", 2);
  EXPECT_EQ(LOAD_ERROR(in.beginBlock()), "read error");
  // A header that cannot be read whole must not leave a block open.
  EXPECT_EQ(in.getBlockLevel(), 0);
}

TEST(StreamBlocks, PayloadPastThirtyBitsIsRefused)
{
  SparseSave out;
  out.beginBlock();
  // The payload starts at 4, after the header, so this position makes it 2^30 - 1 bytes long.
  out.seekTo(4 + (1 << 30) - 1);
  out.endBlock(0); // the largest payload that fits
  EXPECT_EQ(out.getBlockLevel(), 0);
  out.seekTo(0);
  out.beginBlock();
  // Taken after the header, so the seek below makes the payload exactly 2^30 bytes, one more than
  // 30 bits can hold.
  int start = out.tell();
  out.seekTo(start + (1 << 30));
  int ofs = 0;
  EXPECT_EQ(SAVE_ERROR(out.endBlock(3), &ofs), "block too large");
  EXPECT_EQ(ofs, start + (1 << 30));
}

TEST(StreamCopy, WriteZerosInPiecesOf32K)
{
  SparseSave out;
  write_zeros(out, 70000);
  // 70000 is two full pieces of 32768 and a rest of 4464.
  EXPECT_EQ(out.writes, (std::vector<int>{32768, 32768, 4464}));
  out.writes.clear();
  write_zeros(out, 0);
  write_zeros(out, -3);
  EXPECT_TRUE(out.writes.empty());

  DynamicMemGeneralSaveCB mem(default_allocator, 0, 4096);
  // A byte that is not zero in front shows that the zeros are added at the current position and
  // leave earlier data alone.
  mem.write("\xff", 1);
  write_zeros(mem, 40000);
  auto b = bytes_of(mem);
  ASSERT_EQ(b.size(), 40001u);
  EXPECT_EQ(std::count(b.begin() + 1, b.end(), 0), 40000);
}

TEST(StreamCopy, StreamToStreamMovesExactCountAndShortSourceThrows)
{
  auto src = pattern_bytes(100000);
  InPlaceMemLoadCB in(src.data(), int(src.size()));
  in.seekTo(10);
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  copy_stream_to_stream(in, out, 70000);
  EXPECT_EQ(bytes_of(out), std::vector<uint8_t>(src.begin() + 10, src.begin() + 70010));
  EXPECT_EQ(in.tell(), 70010);
  // Only 29990 bytes remain after 70010, and a source stream that runs short throws, unlike the
  // file copy in the next test, which pads.
  EXPECT_EQ(LOAD_ERROR(copy_stream_to_stream(in, out, 40000)), "read error");
}

TEST(StreamCopy, FileToStreamPadsShortFileAndReportsMissingFile)
{
  TempDir dir;
  std::string path = dir.file("short.bin");
  write_file(path, "0123456789");

  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  FileHandle fp = file_open(path.c_str(), DF_READ);
  ASSERT_NE(fp, nullptr);
  copy_file_to_stream(fp, out, 40000);
  file_close(fp);
  auto b = bytes_of(out);
  ASSERT_EQ(b.size(), 40000u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 10), "0123456789");
  EXPECT_EQ(std::count(b.begin() + 10, b.end(), 0), 40000 - 10);

  DynamicMemGeneralSaveCB whole(default_allocator, 0, 4096);
  // Given a path and no count, the copy takes the file's own length, so nothing is padded.
  copy_file_to_stream(path.c_str(), whole);
  EXPECT_EQ(std::string(whole.data(), whole.data() + whole.size()), "0123456789");

  int ofs = -1;
  EXPECT_EQ(SAVE_ERROR(copy_file_to_stream(dir.file("missing").c_str(), whole), &ofs), "file not found");
  // The offset is 0 although the output already holds 10 bytes: it does not tell the output
  // position.
  EXPECT_EQ(ofs, 0);
}
