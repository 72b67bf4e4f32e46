#include <memory/tarsHeapPolicy.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

TEST(HeapPolicy, BlocksBelowTheMappingLimitStayInTheHeap)
{
  if (!configure_process_heap())
    GTEST_SKIP() << "the C library's heap is not glibc's here";
  // A block far above glibc's default mapping limit comes from the heap,
  // not a mapping of its own, and its pages stay with the heap once freed.
  const struct mallinfo2 start = mallinfo2();
  const size_t big = heap_mmap_threshold / 2;
  auto *block = static_cast<char *>(malloc(big));
  ASSERT_NE(block, nullptr);
  memset(block, 1, big);
  const struct mallinfo2 holding = mallinfo2();
  EXPECT_EQ(holding.hblks, start.hblks);
  free(block);
  EXPECT_EQ(mallinfo2().arena, holding.arena);
  // Blocks of the mapping limit and more are still mapped on their own and
  // go back at once.
  void *huge = malloc(heap_mmap_threshold + 4096);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(mallinfo2().hblks, start.hblks + 1);
  free(huge);
  EXPECT_EQ(mallinfo2().hblks, start.hblks);
}
