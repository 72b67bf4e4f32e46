/*
 * Checks that the counted allocators, the C-style entry points and the global operators keep one
 * exact account of bytes and blocks. Most tests take a Usage snapshot, allocate, compare the
 * difference with the usable sizes and expect the baseline again after the frees. The counters are
 * process-wide, so a container that grows or dies between two snapshots shifts the result; storage
 * is therefore reserved before the baseline or dropped before the last reading. Failures are
 * provoked either with an impossible size or by swapping the platform table, and the fatal ones
 * run in death-test child processes.
 */
#include <memory/tarsMemBase.h>
#include "../tarsmemPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace
{
// Far more than any machine has; volatile so the compiler does not reject it.
volatile size_t impossible_size = SIZE_MAX - 4096;

// Passing false leaves the C library's own figure out, so just blocks that went through the
// counted layer show. The two members come from separate sums, so a snapshot is consistent only
// while no other thread allocates.
struct Usage
{
  int64_t bytes, blocks;
  static Usage now() { return {get_memory_allocated_bytes(false), get_memory_blocks_count(false)}; }
};

// Swaps in a platform allocator that always fails, for one scope.
struct FailingPlatform
{
  // Copied before the constructor body overwrites the table. free stays real, so blocks made
  // earlier can still be released. operator new reads the same table, so a container that grows in
  // this scope ends the process.
  PlatformAllocEntryPoints saved = platform_alloc;
  FailingPlatform()
  {
    platform_alloc.malloc = [](size_t) -> void * { return nullptr; };
    platform_alloc.aligned_alloc = [](size_t, size_t) -> void * { return nullptr; };
    platform_alloc.valloc = [](size_t) -> void * { return nullptr; };
    platform_alloc.realloc = [](void *, size_t) -> void * { return nullptr; };
  }
  ~FailingPlatform() { platform_alloc = saved; }
};
} // namespace

TEST(Allocators, EveryHandleIsTheStandardInstance)
{
  IMemAlloc *std_alloc = tars_std_memory_allocator();
  for (IMemAlloc *h : {string_allocator, engine_allocator, scratch_allocator, default_allocator, script_allocator,
         load_buffer_allocator, csv_allocator})
    EXPECT_EQ(h, std_alloc);
  // Fills in null handles only, so the ones already set must come through unchanged.
  init_allocator_entry_points();
  EXPECT_EQ(string_allocator, std_alloc);
}

TEST(Allocators, CountersFollowUsableSizeAndReturnToBaseline)
{
  Usage base = Usage::now();
  void *p = engine_allocator->alloc(20);
  size_t usable = engine_allocator->getSize(p);
  ASSERT_GE(usable, 20u);
  Usage mid = Usage::now();
  EXPECT_EQ(mid.blocks - base.blocks, 1);
  // Usable size is counted in 16-byte units, rounded up. With 64-bit glibc a request for 20 has 24
  // usable bytes: (24 + 15) / 16 = 2 units, so 32 bytes.
  EXPECT_EQ(mid.bytes - base.bytes, int64_t((usable + 15) / 16 * 16));
  engine_allocator->free(p);
  Usage end = Usage::now();
  EXPECT_EQ(end.bytes, base.bytes);
  EXPECT_EQ(end.blocks, base.blocks);
}

// Every kind of block the C library hands out (bin-sized, large, mapped on
// its own, over-aligned) counts its usable size exactly, however the size
// is found.
TEST(Allocators, CountsMatchTheUsableSizeOfEveryKindOfBlock)
{
  // With 64-bit glibc, 24 just fits a 32-byte chunk and 25 needs the next one, so the pair
  // straddles a size step.
  static constexpr size_t sizes[] = {1, 24, 25, 1000, 70000, 300000, 5u << 20, 48u << 20};
  static constexpr size_t alignments[] = {0, 16, 64, 4096};
  for (size_t size : sizes)
    for (size_t alignment : alignments)
    {
      SCOPED_TRACE(testing::Message() << "size " << size << ", alignment " << alignment);
      Usage base = Usage::now();
      // Zero selects plain alloc here; given to allocAligned it would mean a page-aligned block.
      // 16 is served by malloc, while 64 and 4096 go to aligned_alloc with the size rounded up, so
      // 1 byte at 64 asks for 64.
      void *p = alignment ? engine_allocator->allocAligned(size, alignment) : engine_allocator->alloc(size);
      ASSERT_NE(p, nullptr);
      const size_t usable = platform_usable_size(p);
      Usage mid = Usage::now();
      EXPECT_EQ(mid.blocks - base.blocks, 1);
      EXPECT_EQ(mid.bytes - base.bytes, int64_t((usable + 15) / 16 * 16));
      // realloc takes the old units off before the library call and counts the result afterwards,
      // so the difference must equal the new block alone, even if it moved.
      p = engine_allocator->realloc(p, size + 3000);
      EXPECT_EQ(Usage::now().bytes - base.bytes, int64_t((platform_usable_size(p) + 15) / 16 * 16));
      engine_allocator->free(p);
      Usage end = Usage::now();
      EXPECT_EQ(end.bytes, base.bytes);
      EXPECT_EQ(end.blocks, base.blocks);
    }
}

TEST(Allocators, EveryEntryPointIsBalanced)
{
  Usage base = Usage::now();
  IMemAlloc *m = default_allocator;
  void *a = m->alloc(100);
  void *b = m->tryAlloc(200);
  void *c = m->allocAligned(64, 64);
  void *d = m->realloc(nullptr, 50); // realloc of null allocates
  d = m->realloc(d, 5000);
  void *e = tars_malloc(10);
  void *f = tars_calloc(4, 8);
  void *g = tars_realloc(nullptr, 30);
  g = tars_realloc(g, 3000);
  void *h = nullptr;
  ASSERT_EQ(tars_posix_memalign(&h, 32, 100), 0);
  void *i = tars_aligned_alloc(128, 256);
  void *j = tars_valloc(10);
  char *k = tars_strdup("hello");
  wchar_t *l = tars_wcsdup(L"wide");
  // May go to tars_free below, because the string handle is the standard instance and shares its
  // counters and platform free.
  char *n = str_dup("copy", string_allocator);
  // Direct operator calls: a compiler may elide a new-expression paired with its delete.
  void *o = operator new[](28);
  void *q = operator new(100);
  void *r = operator new(64, std::align_val_t(64));
  EXPECT_STREQ(k, "hello");
  EXPECT_STREQ(n, "copy");
  EXPECT_EQ(wcscmp(l, L"wide"), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(i) % 128, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(j) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 64, 0u);
  // Sixteen blocks are live here, a to l without the allocator m, then n, o, q and r. Each realloc
  // replaced its block instead of adding one.
  EXPECT_GT(Usage::now().blocks - base.blocks, 15);

  operator delete(r, std::align_val_t(64));
  operator delete(q);
  operator delete[](o);
  m->free(a);
  m->free(b);
  m->freeAligned(c);
  m->free(d);
  for (void *x : {e, f, g, h, i, j, static_cast<void *>(k), static_cast<void *>(l), static_cast<void *>(n)})
    tars_free(x);
  // Null must leave the counters alone, or the block count would end below the baseline.
  m->free(nullptr);
  tars_free(nullptr);
  Usage end = Usage::now();
  EXPECT_EQ(end.bytes, base.bytes);
  EXPECT_EQ(end.blocks, base.blocks);
}

TEST(Allocators, KilobyteFigureFollowsTheCountedUnits)
{
  std::vector<void *> blocks;
  // Reserved before the first reading, so the vector's own storage is in both figures and cancels
  // out.
  blocks.reserve(1000);
  int64_t bytes0 = get_memory_allocated_bytes(false);
  int64_t expected = 0;
  for (int i = 0; i < 1000; i++)
  {
    blocks.push_back(tars_malloc(1024));
    // With 64-bit glibc each block has 1032 usable bytes, which is 65 units or 1040 bytes, not the
    // 1024 asked for.
    expected += int64_t((platform_usable_size(blocks.back()) + 15) / 16 * 16);
  }
  int64_t bytes1 = get_memory_allocated_bytes(false);
  EXPECT_EQ(bytes1 - bytes0, expected);
  EXPECT_EQ(get_memory_allocated_kb(false), int(bytes1 / 1024));
  // With the platform included the result is the larger of the two figures, so it cannot fall
  // below the counted one.
  EXPECT_GE(get_memory_allocated_bytes(true), bytes1);
  for (void *b : blocks)
    tars_free(b);
  EXPECT_EQ(get_memory_allocated_bytes(false), bytes0);
}

TEST(Allocators, ResizeInplaceOnlyReports)
{
  EXPECT_TRUE(default_resize_inplace(nullptr, 0));
  EXPECT_FALSE(default_resize_inplace(nullptr, 10));
  void *p = default_alloc(40);
  size_t usable = default_allocator->getSize(p);
  Usage before = Usage::now();
  // A size of zero succeeds without freeing the block, which is still measured and released below.
  EXPECT_TRUE(default_resize_inplace(p, 0));
  EXPECT_TRUE(default_resize_inplace(p, usable));
  // The limit is the usable size, not the 40 bytes asked for, so one byte past it is the first
  // refusal.
  EXPECT_FALSE(default_resize_inplace(p, usable + 1));
  Usage after = Usage::now();
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(default_allocator->getSize(p), usable);
  default_free(p);
  EXPECT_EQ(default_allocator->getSize(nullptr), 0u);
}

TEST(Allocators, AlignmentRules)
{
  void *p = nullptr;
  // Alignment zero takes the platform's valloc path, hence the page alignment expected below.
  ASSERT_EQ(tars_posix_memalign(&p, 0, 100), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  tars_free(p);
  // Alignments up to 16 are tried with plain malloc first, whose blocks already satisfy 8.
  ASSERT_EQ(tars_posix_memalign(&p, 8, 100), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  tars_free(p);
  // An odd size still gets an aligned block: the size is rounded up to the alignment.
  void *q = tars_aligned_alloc(64, 100);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
  tars_free(q);
}

TEST(Allocators, FailuresOfTheNonFatalEntryPointsReturnNull)
{
  EXPECT_EQ(default_allocator->tryAlloc(impossible_size), nullptr);
  EXPECT_EQ(tars_malloc(impossible_size), nullptr);
  EXPECT_EQ(operator new(impossible_size, std::nothrow), nullptr);

  Usage base = Usage::now();
  // Made while the platform still works, so the failing realloc below has a real block to leave
  // alone.
  void *keep = tars_malloc(64);
  {
    FailingPlatform failing;
    // Starts non-null, so the check below proves that the failing call wrote null.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(tars_posix_memalign(&out, 64, 100), ENOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tars_aligned_alloc(64, 100), nullptr);
    EXPECT_EQ(tars_valloc(100), nullptr);
    EXPECT_EQ(tars_strdup("x"), nullptr);
    // A failed realloc leaves the old block valid and counted.
    EXPECT_EQ(tars_realloc(keep, 1 << 20), nullptr);
  }
  tars_free(keep);
  EXPECT_EQ(Usage::now().blocks, base.blocks);
  EXPECT_EQ(Usage::now().bytes, base.bytes);
}

TEST(AllocatorsDeathTest, FatalEntryPointsStopWithTheOutOfMemoryText)
{
  // The threadsafe style starts the test binary afresh for each death test instead of continuing
  // from a plain fork, so threads of this process cannot disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The number is SIZE_MAX - 4096, the value of impossible_size.
  EXPECT_EXIT(engine_allocator->alloc(impossible_size), testing::ExitedWithCode(1),
    "Not enough memory to alloc 18446744073709547519 bytes");
  // The message gives the size as asked, 100, not the 128 it is rounded up to for aligned_alloc.
  EXPECT_EXIT(
    {
      FailingPlatform failing;
      engine_allocator->allocAligned(100, 64);
    },
    testing::ExitedWithCode(1), "Not enough memory to alloc 100 bytes \\(alignment: 64\\)");
  // The block is made before the platform is swapped; otherwise alloc would be the call that stops
  // the process.
  EXPECT_EXIT(
    {
      void *p = engine_allocator->alloc(8);
      FailingPlatform failing;
      engine_allocator->realloc(p, 1000);
    },
    testing::ExitedWithCode(1), "Not enough memory in realloc\\(0x[0-9a-f]+,1000\\) call");
  // Kept in a volatile: an unused allocation's call may be left out by the optimiser.
  EXPECT_EXIT(
    {
      void *volatile kept = operator new(impossible_size);
      (void)kept;
    },
    testing::ExitedWithCode(1), "tarsmem.*Not enough memory");
}

TEST(Allocators, ReallocToZeroMayReturnNull)
{
  Usage base = Usage::now();
  void *p = engine_allocator->alloc(10);
  void *r = engine_allocator->realloc(p, 0);
  // Covers both outcomes: a null result is ignored by free, and a minimal block was counted by
  // realloc and is taken off here.
  engine_allocator->free(r);
  EXPECT_EQ(Usage::now().blocks, base.blocks);
}

TEST(Allocators, CountersStayExactUnderThreads)
{
  Usage base = Usage::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([] {
      for (int i = 0; i < 20000; i++)
      {
        // Sizes run from 16 to 215 and then grow to between 300 and 349, so a block is counted
        // with one size and taken off with another. Each round nets zero.
        void *p = engine_allocator->alloc(size_t(16 + (i % 200)));
        p = engine_allocator->realloc(p, size_t(300 + (i % 50)));
        engine_allocator->free(p);
      }
    });
  for (auto &t : threads)
    t.join();
  // The vector was empty at the baseline. clear keeps its capacity, so the storage must be given
  // up as well before the last reading.
  threads.clear();
  threads.shrink_to_fit();
  Usage end = Usage::now();
  EXPECT_EQ(end.blocks, base.blocks);
  EXPECT_EQ(end.bytes, base.bytes);
}

// Blocks outlive the threads that made them and are freed elsewhere: the
// figures of ended threads must still be in the totals, and frees on a thread
// other than the allocating one must balance them.
TEST(Allocators, CountersFollowBlocksAcrossThreadsThatEnd)
{
  constexpr int threads_n = 8, per_thread = 500, rounds = 3;
  // Every container is made before the baseline, so only the threads' blocks move the figures.
  std::vector<std::vector<void *>> made(threads_n);
  // Room for 1500 pointers each. The threads then push without growing a list, and need no lock
  // because each one touches only its own.
  for (auto &list : made)
    list.reserve(per_thread * rounds);
  std::vector<std::thread> threads;
  threads.reserve(threads_n);
  Usage base = Usage::now();
  int64_t expected_bytes = 0, expected_blocks = 0;
  for (int round = 0; round < rounds; round++) // later rounds reuse the slots of ended threads
  {
    for (int t = 0; t < threads_n; t++)
      threads.emplace_back([&made, t] {
        for (int i = 0; i < per_thread; i++)
          made[size_t(t)].push_back(engine_allocator->alloc(size_t(24 + i % 300)));
      });
    for (auto &t : threads)
      t.join();
    // Keeps the reserved storage, which is part of the baseline.
    threads.clear();
    // Restarted each round because the loop measures every block made so far: 4000 after the first
    // round, 12000 after the third.
    expected_bytes = expected_blocks = 0;
    for (auto &list : made)
      for (void *p : list)
      {
        expected_bytes += int64_t((engine_allocator->getSize(p) + 15) / 16 * 16);
        expected_blocks++;
      }
    Usage mid = Usage::now();
    EXPECT_EQ(mid.blocks - base.blocks, expected_blocks) << "round " << round;
    EXPECT_EQ(mid.bytes - base.bytes, expected_bytes) << "round " << round;
  }
  // A second set of threads frees what the first made.
  for (int t = 0; t < threads_n; t++)
    threads.emplace_back([&made, t] {
      // These threads free blocks they never counted, so their own figures go below zero; only the
      // sum over threads and retired figures has a meaning.
      for (void *p : made[size_t(t)])
        engine_allocator->free(p);
    });
  for (auto &t : threads)
    t.join();
  threads.clear();
  Usage end = Usage::now();
  EXPECT_EQ(end.blocks, base.blocks);
  EXPECT_EQ(end.bytes, base.bytes);
}

TEST(Allocators, DumpMemoryStats)
{
  char small[10];
  // Filled with a non-zero byte, so a missing terminator would show in the comparison.
  memset(small, 'x', sizeof(small));
  dump_memory_stats(small, sizeof(small));
  // Ten bytes hold nine characters of the header and the terminator; the figures are left out.
  EXPECT_STREQ(small, "--- Mem s");
  char big[256];
  dump_memory_stats(big, sizeof(big));
  EXPECT_EQ(strncmp(big, "--- Mem stats ---\n", 18), 0);
  int kb = 0, ptrs = 0, crt = 0;
  // The header is 18 characters long, so parsing starts at the figures.
  EXPECT_EQ(sscanf(big + 18, "%dK in %d ptrs (+CRT: %dK)", &kb, &ptrs, &crt), 3);
  EXPECT_GT(ptrs, 0);
  char untouched = 'u';
  // A size of zero returns before even the terminator is written.
  dump_memory_stats(&untouched, 0);
  EXPECT_EQ(untouched, 'u');
}
