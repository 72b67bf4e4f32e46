#include <memory/tarsHeapPolicy.h>
#include <memory/tarsMemBase.h>
#include <testing/prerequisite.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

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
  // Blocks of the mapping limit and more that the free top of the heap
  // cannot hold (it keeps at most the trim limit and the top pad) are still
  // mapped on their own and go back at once.
  void *huge = malloc(heap_trim_threshold + heap_top_pad + 4096);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(mallinfo2().hblks, start.hblks + 1);
  free(huge);
  EXPECT_EQ(mallinfo2().hblks, start.hblks);
}

namespace
{
// The mappings of this process that overlap [from, to), with whether their
// flags hold the huge-page advice ("hg").
std::vector<std::pair<std::string, bool>> advice_of_mappings(uintptr_t from, uintptr_t to)
{
  std::vector<std::pair<std::string, bool>> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line, range;
  bool inside = false;
  while (std::getline(smaps, line))
  {
    // A mapping's line starts with its range; its fields' names end in ':'.
    const std::string first = line.substr(0, line.find(' '));
    const size_t dash = first.find('-');
    if (dash != std::string::npos && first.back() != ':')
    {
      const uintptr_t lo = std::stoull(first.substr(0, dash), nullptr, 16);
      const uintptr_t hi = std::stoull(first.substr(dash + 1), nullptr, 16);
      range = first;
      inside = lo < to && hi > from;
    }
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      out.emplace_back(range, (line + " ").find(" hg ") != std::string::npos);
  }
  return out;
}

// Grows the heap through the counted allocator and answers 0 when every
// stretch it grew by past the first heap_huge_pages_from carries the
// huge-page advice and that first stretch does not (else 1, with the reason on stderr). Blocks below the
// mapping limit, more than the free top the heap may hold (the trim limit
// and the top pad) and that first stretch, must grow it that far.
int grow_and_check_advice()
{
  configure_process_heap();
  const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
  std::vector<void *> blocks;
  const size_t block = size_t(16) << 20;
  static_assert(block < heap_mmap_threshold);
  for (size_t held = 0; held <= heap_trim_threshold + heap_top_pad + heap_huge_pages_from + block; held += block)
    blocks.push_back(tars_std_memory_allocator()->alloc(block));
  const uintptr_t after = reinterpret_cast<uintptr_t>(sbrk(0));
  if (after < before + heap_huge_pages_from + 2 * block)
  {
    fprintf(stderr, "the blocks did not grow the heap\n");
    return 1;
  }
  int failed = 0;
  const auto mappings = advice_of_mappings(after - 2 * block, after);
  for (const auto &[range, advised] : mappings)
    if (!advised)
    {
      fprintf(stderr, "%s grew without the huge-page advice\n", range.c_str());
      failed = 1;
    }
  // The first stretch keeps its small pages.
  for (const auto &[range, advised] : advice_of_mappings(before + 4096, before + heap_huge_pages_from - 4096))
    if (advised)
    {
      fprintf(stderr, "%s is advised although the heap was small then\n", range.c_str());
      failed = 1;
    }
  for (void *b : blocks)
    tars_std_memory_allocator()->free(b);
  return mappings.empty() ? 1 : failed;
}
} // namespace

TEST(HeapPolicy, TheHeapAsItGrowsIsAdvisedForHugePages)
{
  TEST_NEEDS(configure_process_heap(), "glibc's own heap (a build without sanitizers)");
  TEST_NEEDS(access("/sys/kernel/mm/transparent_hugepage/enabled", R_OK) == 0,
             "a kernel with transparent huge pages");
  // In a process of its own: tests before this one leave the heap's free
  // top at any size, or its growth moved to mappings.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(grow_and_check_advice()), testing::ExitedWithCode(0), "");
}
