/*
 * Exercises memory streams that keep their bytes in a linked chain of chunks: a saver writes into
 * the chain and a loader reads it back. Most tests write a known pattern and then open a loader
 * over the same chain. The chain is either borrowed through getHead() with the flag false, so the
 * saver must outlive the loader's use of it, or handed over through takeChunks() with the flag
 * true, which makes the new holder free it.
 */
#include "stream_test_util.h"

#include <ioSys/tarsChunkStreams.h>

// Sizes the buffer by the whole stream but reads from the current position, so the reader must
// stand at its start. A reader without a chain reports -1, which the max turns into an empty
// vector instead of a huge size_t.
static std::vector<uint8_t> read_all(MemoryLoadCB &in)
{
  std::vector<uint8_t> v(size_t(std::max<int64_t>(in.getTargetDataSize(), 0)));
  in.read(v.data(), int(v.size()));
  return v;
}

TEST(ChunkSave, GrowsWithoutMovingWrittenData)
{
  MemorySaveCB out(256);
  MemoryChunk *first = out.getHead();
  ASSERT_NE(first, nullptr);
  EXPECT_GE(first->size, 256);
  auto a = pattern_bytes(256, 1), b = pattern_bytes(300, 2);
  out.write(a.data(), 256);
  out.write(b.data(), 300);
  EXPECT_EQ(out.getHead(), first);
  ASSERT_NE(first->next, nullptr);
  EXPECT_GE(first->next->size, 16384); // the minimum chunk size, not the 300 asked
  EXPECT_LT(first->next->size, 16384 + 256);
  // Offsets run on across the chain, and the first chunk is filled to its last byte before the
  // second one takes any.
  EXPECT_EQ(first->next->offset, first->size);
  EXPECT_EQ(first->used, first->size);
  EXPECT_EQ(out.tell(), 556);
  EXPECT_EQ(out.getWrittenSize(), 556);

  MemoryLoadCB in(out.getHead(), false); // the writer keeps the chain
  EXPECT_EQ(in.getTargetDataSize(), 556);
  auto got = read_all(in);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(got, a);
}

TEST(ChunkSave, LargeWritesSpanChunksAndReadBack)
{
  MemorySaveCB out;
  out.setChunkSizes(1000, 4000);
  auto data = pattern_bytes(50000);
  out.write(data.data(), 7);
  out.write(data.data() + 7, 49993);
  int chunks = 0;
  for (MemoryChunk *c = out.getHead(); c; c = c->next)
  {
    EXPECT_LE(c->size, 4000 + 64);
    chunks++;
  }
  // With chunks of at most 4064 bytes, twelve hold only 48768 of the 50000 bytes, so at least
  // thirteen are needed.
  EXPECT_GE(chunks, 13);
  out.seekTo(3);
  out.write("XYZ", 3);
  data[3] = 'X', data[4] = 'Y', data[5] = 'Z';
  MemoryLoadCB in(out.takeChunks(), true); // the reader frees the chain
  EXPECT_EQ(out.getHead(), nullptr);
  EXPECT_EQ(read_all(in), data);
  in.seekTo(40000);
  uint8_t four[4];
  in.read(four, 4);
  EXPECT_EQ(0, memcmp(four, data.data() + 40000, 4));
}

TEST(ChunkSave, RangeCutsWritesAndClampsSeeks)
{
  MemorySaveCB out(64);
  out.setRange(0, 10);
  // The write is cut at the range end without an exception: 10 of the 16 bytes go in.
  out.write("0123456789abcdef", 16);
  EXPECT_EQ(out.tell(), 10);
  out.seekTo(50);
  EXPECT_EQ(out.tell(), 10);
  out.setRange(4, 10);
  out.seekTo(0);
  EXPECT_EQ(out.tell(), 4);
  // rewind() goes to 0 even though the range starts at 4, where seekTo(0) stopped.
  out.rewind();
  EXPECT_EQ(out.tell(), 0);
  out.seekToEnd(-2);
  EXPECT_EQ(out.tell(), 8);
}

TEST(ChunkSave, TakeChunksPatchesOpenBlocks)
{
  MemorySaveCB out(16);
  out.beginBlock();
  out.write("ab", 2);
  out.beginBlock();
  std::vector<uint8_t> payload(20000, 'p'); // the inner header lands in another chunk than the end
  out.write(payload.data(), int(payload.size()));
  EXPECT_EQ(out.getBlockLevel(), 2);
  // Neither block was ended, so takeChunks() itself must fill in both lengths before it gives the
  // chain away.
  MemoryLoadCB in(out.takeChunks(), true);
  EXPECT_EQ(out.getBlockLevel(), 0);
  EXPECT_EQ(in.beginBlock(), 2 + 4 + 20000);
  char ab[2];
  in.read(ab, 2);
  EXPECT_EQ(in.beginBlock(), 20000);
  EXPECT_EQ(in.getBlockLevel(), 2);
}

TEST(ChunkLoad, ReadsStopAtTheBlockEndAndZeroFill)
{
  MemorySaveCB out(64);
  out.beginBlock();
  out.write("12345", 5);
  out.endBlock();
  out.write("tail", 4);
  MemoryLoadCB in(out.getHead(), false);
  EXPECT_EQ(in.beginBlock(), 5);
  char buf[8];
  memset(buf, '#', sizeof(buf));
  int ofs = -1;
  EXPECT_EQ(LOAD_ERROR(in.read(buf, 8), &ofs), "read error");
  EXPECT_EQ(std::string(buf, 8), std::string("12345\0\0\0", 8));
  // The error offset is the block end: 4 header bytes plus the 5 payload bytes that were still
  // delivered.
  EXPECT_EQ(ofs, 9);
  in.endBlock();
  memset(buf, '#', sizeof(buf));
  EXPECT_EQ(in.tryRead(buf, 8), 4); // no block: up to the data end
  EXPECT_EQ(std::string(buf, 8), std::string("tail\0\0\0\0", 8));
}

TEST(ChunkLoad, SeeksClampAndRelativeClampThrows)
{
  MemorySaveCB out(64);
  out.write("0123456789abcdef", 16);
  MemoryLoadCB in(out.getHead(), false);
  in.seekTo(10);
  int ofs = -1;
  // The exception carries the position before the seek, 10, while the stream itself has already
  // moved to the clamped one. Absolute seeks below clamp without throwing.
  EXPECT_EQ(LOAD_ERROR(in.seekRel(-20), &ofs), "seek error");
  EXPECT_EQ(ofs, 10);
  EXPECT_EQ(in.tell(), 0);
  EXPECT_EQ(LOAD_ERROR(in.seekRel(100)), "seek error");
  EXPECT_EQ(in.tell(), 16);
  in.seekTo(-5);
  EXPECT_EQ(in.tell(), 0);
  in.seekTo(1000);
  EXPECT_EQ(in.tell(), 16);
  in.seekTo(12);
  char c;
  in.read(&c, 1);
  EXPECT_EQ(c, 'c');
}

TEST(ChunkLoad, EmptyReaderAndHandOver)
{
  MemoryLoadCB empty;
  EXPECT_EQ(empty.getTargetDataSize(), -1);
  char c = 'x';
  EXPECT_EQ(empty.tryRead(&c, 1), 0);
  EXPECT_EQ(c, 0);

  MemorySaveCB out(64);
  out.write("abc", 3);
  MemoryLoadCB in;
  in.setChunks(out.takeChunks(), true);
  EXPECT_EQ(in.getTargetDataSize(), 3);
  MemoryChunk *chain = in.takeChunks();
  EXPECT_EQ(in.getTargetDataSize(), -1);
  // The chain belongs to nobody after in.takeChunks(), so this writer has to own it.
  MemorySaveCB again(chain, true); // frees it at the end
  EXPECT_EQ(again.getWrittenSize(), 3);
  again.seekToEnd(0);
  again.write("d", 1);
  EXPECT_EQ(again.getWrittenSize(), 4);
}
