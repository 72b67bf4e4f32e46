/*
 * Checks the in-memory streams against exact numbers: the growing writer, the reader that copies
 * its input and the reader that borrows it. The tests drive a stream through writes, reads, seeks
 * and resizes and compare capacity, size and position after the steps. Expected failures go
 * through SAVE_ERROR and LOAD_ERROR, which return the exception's message and can store its
 * offset.
 */
#include "stream_test_util.h"

#include <ioSys/tarsMemStreams.h>

TEST(DynamicMemSave, GrowsByStepHalfOrRequest)
{
  DynamicMemGeneralSaveCB s(default_allocator, 0, 2048);
  EXPECT_EQ(s.capacity(), 0);
  s.write("a", 1);
  // One byte is asked for, yet the empty buffer grows by the full 2048 step.
  EXPECT_EQ(s.capacity(), 2048);
  auto more = pattern_bytes(5000);
  s.write(more.data(), 5000);
  EXPECT_EQ(s.capacity(), 5001); // above both 2048 + 2048 and 2048 + 1024
  EXPECT_EQ(s.size(), 5001);
  EXPECT_EQ(s.data()[0], 'a');
  EXPECT_EQ(0, memcmp(s.data() + 1, more.data(), 5000));
  s.write("b", 1);
  // One more byte needs 5002, the step would give 5001 + 2048 = 7049, and half the capacity,
  // rounded up to 2501, gives 7502, the largest of the three.
  EXPECT_EQ(s.capacity(), 5001 + 2501); // half the capacity beats the step now

  DynamicMemGeneralSaveCB pre(default_allocator, 100, 4096);
  EXPECT_EQ(pre.capacity(), 4096);
  EXPECT_EQ(pre.size(), 0);
}

TEST(DynamicMemSave, SeeksStayInsideTheData)
{
  DynamicMemGeneralSaveCB s(default_allocator, 0, 64);
  s.write("hello", 5);
  int ofs = -1;
  EXPECT_EQ(SAVE_ERROR(s.seekTo(6), &ofs), "seek pos out of range");
  // The offset in the exception is the position before the failed seek, not the rejected target 6.
  EXPECT_EQ(ofs, 5);
  EXPECT_EQ(SAVE_ERROR(s.seekTo(-1)), "seek pos out of range");
  EXPECT_EQ(SAVE_ERROR(s.seekToEnd(1)), "seek pos out of range");
  EXPECT_EQ(SAVE_ERROR(s.seekToEnd(-6)), "seek pos out of range");

  s.seekTo(0);
  s.write("J", 1);
  s.seekToEnd(0);
  s.write("!", 1);
  s.seekToEnd(-2);
  // Size is 6 after the appended byte, so -2 from the end lands on 4.
  EXPECT_EQ(s.tell(), 4);
  EXPECT_EQ(std::string(s.data(), s.data() + s.size()), "Jello!");
}

TEST(DynamicMemSave, SetSizeMovesPositionAndRejectsNegative)
{
  DynamicMemGeneralSaveCB s(default_allocator, 0, 64);
  s.write("0123456789", 10);
  s.setSize(4);
  EXPECT_EQ(s.tell(), 4);
  EXPECT_EQ(s.size(), 4);
  s.setSize(300); // grows the buffer, keeps the position
  EXPECT_GE(s.capacity(), 300);
  EXPECT_EQ(s.tell(), 4);
  int ofs = 0;
  EXPECT_EQ(SAVE_ERROR(s.setSize(-1), &ofs), "size out of range");
  EXPECT_EQ(ofs, -1);

  s.setSize(3);
  void *copy = s.copyData();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(0, memcmp(copy, "012", 3));
  // The copy belongs to the caller and goes back to the stream's own allocator.
  s.allocator()->free(copy);
  s.resize(0);
  EXPECT_EQ(s.copyData(), nullptr);
  EXPECT_EQ(s.tell(), 0);
}

TEST(DynamicMemSave, WithoutAllocatorCannotGrow)
{
  DynamicMemGeneralSaveCB s(nullptr, 1000, 64);
  EXPECT_EQ(s.capacity(), 0);
  // The initial 1000 had no effect for lack of an allocator, so even one byte has no room.
  EXPECT_EQ(SAVE_ERROR(s.write("x", 1)), "cannot enlarge dest data size");
  EXPECT_EQ(s.copyData(), nullptr);
  EXPECT_EQ(s.size(), 0);
}

TEST(MemLoad, ReadsAnOwnedCopy)
{
  std::string src = "abcdefgh";
  MemGeneralLoadCB in(src.data(), int(src.size()));
  src[0] = 'X'; // the reader holds its own copy
  EXPECT_NE(static_cast<const void *>(in.getData()), static_cast<const void *>(src.data()));
  EXPECT_EQ(in.getTargetDataSize(), 8);
  EXPECT_EQ(in.getTargetMemData().size(), 8u);
  EXPECT_STREQ(in.getTargetName(), "(mem)");

  char buf[16] = {};
  in.read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  int ofs = -1;
  // Five bytes are left, so an exact read of 6 throws at offset 3, while tryRead below hands over
  // the 5.
  EXPECT_EQ(LOAD_ERROR(in.read(buf, 6), &ofs), "read error");
  EXPECT_EQ(ofs, 3);
  EXPECT_EQ(in.tell(), 3); // nothing was taken
  EXPECT_EQ(in.tryRead(buf, 6), 5);
  EXPECT_EQ(std::string(buf, 5), "defgh");
  EXPECT_EQ(in.tryRead(buf, 6), 0);
  in.read(buf, 0);
}

TEST(MemLoad, SeeksInsideTheData)
{
  MemGeneralLoadCB in("0123456789", 10);
  in.seekTo(10);
  EXPECT_EQ(LOAD_ERROR(in.seekTo(11)), "seek ofs out of range");
  EXPECT_EQ(LOAD_ERROR(in.seekRel(1)), "seek ofs out of range");
  in.seekRel(-10);
  EXPECT_EQ(in.tell(), 0);
  int ofs = -1;
  EXPECT_EQ(LOAD_ERROR(in.seekRel(-1), &ofs), "seek ofs out of range");
  EXPECT_EQ(ofs, 0);
  EXPECT_EQ(LOAD_ERROR(in.seekRel(INT32_MAX)), "seek ofs out of range");
}

TEST(MemLoad, ResizeKeepsDataAndClampsPosition)
{
  MemGeneralLoadCB in("0123456789", 10);
  in.seekTo(8);
  in.resize(4);
  EXPECT_EQ(in.getSize(), 4);
  // Position 8 would lie past the new end, so it is pulled back to 4.
  EXPECT_EQ(in.tell(), 4);
  in.resize(6);
  in.seekTo(0);
  char buf[4];
  in.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  void *copy = in.copyData();
  ASSERT_NE(copy, nullptr);
  load_buffer_allocator->free(copy);
  in.clear();
  EXPECT_EQ(in.getSize(), 0);
  EXPECT_EQ(in.copyData(), nullptr);
}

TEST(MemLoad, InPlaceBorrowsTheCallersMemory)
{
  static const char text[] = "borrowed";
  {
    InPlaceMemLoadCB in(text, 8);
    EXPECT_EQ(static_cast<const void *>(in.getData()), static_cast<const void *>(text));
    EXPECT_EQ(static_cast<const void *>(in.getTargetMemData().data()), static_cast<const void *>(text));
    char buf[8];
    in.read(buf, 8);
    EXPECT_EQ(std::string(buf, 8), "borrowed");
    // New memory restarts the position at 0, although the first block was read to its end.
    in.setMem(text + 2, 3);
    EXPECT_EQ(in.tell(), 0);
    EXPECT_EQ(in.tryRead(buf, 8), 3);
  } // freeing static memory here would crash the test
}
