/*
 * Checks a bump allocator, the per-thread slots that hand one out, and the page allocator beneath.
 * Most frame tests take a top and last-block position, run a request and compare positions, so a
 * leaked header or a wrong pop shows as a pointer difference. Requests the arena cannot hold are
 * expected from the scratch allocator, which the byte count confirms. The thread tests use slots
 * with and without a frame allocator, and those on the main thread rely on the one set up before
 * the tests ran. The page tests compare process-wide totals with values read beforehand.
 */
#include <memory/tarsFrameAlloc.h>
#include <memory/tarsPhysAlloc.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
// Tests compare differences of this total, since other live blocks of the process are in it too.
int64_t counted_bytes() { return get_memory_allocated_bytes(false); }

// A frame allocator on its own block, so tests see exact positions.
class Frame : public testing::Test
{
protected:
  static constexpr size_t SIZE = 64 << 10;
  void SetUp() override
  {
    block = scratch_allocator->alloc(SIZE);
    // The allocator object is built at the head of the very block it manages, so the arena starts
    // some bytes after block and holds less than SIZE.
    frame = new (block) FrameMemAlloc(block, SIZE);
  }
  void TearDown() override { scratch_allocator->free(block); }

  // Both pointers matter: a pop that restored the top but not the last block would make the next
  // free or resize act on the wrong block.
  struct Mark
  {
    char *top, *last;
    bool operator==(const Mark &o) const { return top == o.top && last == o.last; }
  };
  Mark mark() const { return {frame->getTop(), frame->getLast()}; }

  void *block = nullptr;
  FrameMemAlloc *frame = nullptr;
};
} // namespace

TEST_F(Frame, AllocAndFreeRestoreThePosition)
{
  Mark before = mark();
  EXPECT_EQ(before.top, frame->arenaBegin());
  EXPECT_EQ(uintptr_t(frame->arenaBegin()) % 16, 0u);
  char *p = static_cast<char *>(frame->alloc(100));
  EXPECT_TRUE(frame->contains(p));
  // Each block costs a 16-byte header plus its size rounded up to 16: 100 becomes 112, so the top
  // moves by 128 in total.
  EXPECT_EQ(p, before.top + 16); // after its header
  EXPECT_EQ(frame->getTop(), p + 112);
  EXPECT_EQ(frame->getSize(p), 112u);
  frame->free(p);
  EXPECT_TRUE(mark() == before);
}

TEST_F(Frame, OnlyTheLastBlockIsPopped)
{
  char *a = static_cast<char *>(frame->alloc(40));
  Mark after_a = mark();
  char *b = static_cast<char *>(frame->alloc(24));
  Mark after_b = mark();
  // Size 0 stands for an older block, so callers cannot use getSize to learn how much such a block
  // holds.
  EXPECT_EQ(frame->getSize(a), 0u); // no longer the last block
  frame->free(a);
  EXPECT_TRUE(mark() == after_b);
  frame->free(b);
  // Popping B must also bring back A as the last block, which is what lets the second free of A
  // succeed where the first did nothing.
  EXPECT_TRUE(mark() == after_a); // A's space stays taken
  EXPECT_EQ(frame->getLast(), a);
  frame->free(a);
  EXPECT_EQ(frame->getTop(), frame->arenaBegin());
  // Nothing left: a stray free of the arena start changes nothing.
  frame->free(frame->arenaBegin());
  EXPECT_EQ(frame->getTop(), frame->arenaBegin());
}

TEST_F(Frame, WhatDoesNotFitGoesToTheScratchAllocator)
{
  Mark before = mark();
  int64_t bytes = counted_bytes();
  // 2 MiB can never fit a 64 KiB arena, so this takes the fallback path and must leave the
  // position untouched.
  void *big = frame->alloc(2 << 20);
  EXPECT_FALSE(frame->contains(big));
  EXPECT_TRUE(mark() == before);
  // At least, not exactly: the scratch allocator may count more than was asked for.
  EXPECT_GE(counted_bytes() - bytes, int64_t(2 << 20));
  EXPECT_EQ(frame->getSize(big), scratch_allocator->getSize(big));
  frame->free(big);
  EXPECT_EQ(counted_bytes(), bytes);

  // SIZE equals the whole block, but the allocator object and the header take part of it, so this
  // request just misses.
  void *tried = frame->tryAlloc(SIZE);
  EXPECT_FALSE(frame->contains(tried));
  frame->freeAligned(tried);
  EXPECT_EQ(counted_bytes(), bytes);
}

TEST_F(Frame, RequestsOfFourGibibytesNeverComeFromTheArena)
{
  // Gives the arena a last block, so that resizeInplace below is refused for the size and not for
  // want of a block.
  frame->alloc(16);
  Mark before = mark();
  // Rounded in 32 bits these would wrap to tiny sizes.
  for (uint64_t size : {uint64_t(0xFFFFFFF8u), uint64_t(1) << 32, (uint64_t(1) << 32) + 16, (uint64_t(1) << 40) + 16})
  {
    // In 32 bits, 0xFFFFFFF8 plus 15 wraps to 7 and rounds down to 0, and 2^32 + 16 becomes 16.
    // Either would seem to fit.
    void *p = frame->tryAlloc(size_t(size));
    EXPECT_FALSE(p && frame->contains(p)) << size;
    EXPECT_TRUE(mark() == before) << size;
    // The block, if there is one, came from the scratch allocator; p may be null when even that
    // could not serve the size.
    scratch_allocator->free(p);
    EXPECT_FALSE(frame->resizeInplace(frame->getLast(), size_t(size))) << size;
    EXPECT_TRUE(mark() == before) << size;
  }
}

TEST_F(Frame, ReallocGrowsInPlaceOrMoves)
{
  char *p = static_cast<char *>(frame->alloc(32));
  Mark with_p = mark();
  memset(p, 'x', 32);
  EXPECT_EQ(frame->realloc(p, 200), p); // the last block grows in place
  // 200 rounds up to 208; the header stays where it was, so the top is counted from p.
  EXPECT_EQ(frame->getTop(), p + 208);
  EXPECT_EQ(frame->realloc(p, 16), p); // and shrinks
  EXPECT_EQ(frame->getTop(), p + 16);

  // The last block cannot grow to SIZE inside the arena, so its contents move out and its own
  // space is given back.
  char *moved = static_cast<char *>(frame->realloc(p, SIZE));
  EXPECT_FALSE(frame->contains(moved));
  // Only 16 bytes are compared, since the shrink before had already cut the block to that.
  EXPECT_EQ(memcmp(moved, "xxxxxxxxxxxxxxxx", 16), 0);
  // 48 is the 16-byte header plus the first 32 bytes, which leads back to the arena start.
  EXPECT_EQ(frame->getTop(), with_p.top - 48); // the old block was popped
  EXPECT_EQ(frame->getLast(), frame->arenaBegin());
  // Outside pointers are the scratch allocator's.
  moved = static_cast<char *>(frame->realloc(moved, 10));
  EXPECT_FALSE(frame->contains(moved));
  EXPECT_EQ(frame->realloc(moved, 0), nullptr);
}

TEST_F(Frame, ReallocOfAnOlderBlockCopiesIntoANewOne)
{
  char *a = static_cast<char *>(frame->alloc(16));
  memcpy(a, "0123456789abcdef", 16);
  char *b = static_cast<char *>(frame->alloc(16));
  // A lies under B and cannot grow, so the data goes to a new block on top, above B.
  char *c = static_cast<char *>(frame->realloc(a, 64));
  EXPECT_TRUE(frame->contains(c));
  EXPECT_GT(c, b);
  EXPECT_EQ(memcmp(c, "0123456789abcdef", 16), 0);
  EXPECT_EQ(frame->getLast(), c);
  void *n = frame->realloc(nullptr, 16); // null: a plain alloc
  EXPECT_EQ(n, frame->getLast());
  EXPECT_EQ(frame->realloc(n, 0), nullptr); // size 0: a free
  EXPECT_EQ(frame->getLast(), c);
}

TEST_F(Frame, AlignedBlocksAndResizing)
{
  frame->alloc(8);
  // The small block before moves the top, so reaching a multiple of 256 may need padding in front
  // of p.
  char *p = static_cast<char *>(frame->allocAligned(100, 256));
  EXPECT_TRUE(frame->contains(p));
  EXPECT_EQ(uintptr_t(p) % 256, 0u);
  EXPECT_EQ(frame->getLast(), p);
  char *q = static_cast<char *>(frame->allocAligned(10, 4));
  // An alignment below 16 is raised to 16, the step the arena works in.
  EXPECT_EQ(uintptr_t(q) % 16, 0u);
  frame->freeAligned(q);
  // Freeing q has to find p again as the last block, whatever padding p was given.
  EXPECT_EQ(frame->getLast(), p);

  EXPECT_TRUE(frame->resizeInplace(p, 1000));
  EXPECT_EQ(frame->getTop(), p + 1008);
  EXPECT_FALSE(frame->resizeInplace(p, SIZE)); // past the end
  EXPECT_FALSE(frame->resizeInplace(nullptr, 10));
  char *r = static_cast<char *>(frame->alloc(16));
  // Even a shrink is refused here, because moving the top down to p's new end would cut off r.
  EXPECT_FALSE(frame->resizeInplace(p, 10)); // not the last block
  EXPECT_TRUE(frame->resizeInplace(r, 32));
  EXPECT_EQ(frame->getSize(nullptr), 0u);
}

TEST_F(Frame, FillsUpThenFallsBack)
{
  int served = 0;
  void *p;
  // Each round takes 1024 bytes: 1000 rounded up to 1008, plus the 16-byte header.
  while (frame->contains(p = frame->alloc(1000)))
    served++;
  // The division drops the tail too short for another block. With an arena starting 1 to 1024
  // bytes into the block, that gives 63.
  EXPECT_EQ(served, int((SIZE - (frame->arenaBegin() - static_cast<char *>(block))) / 1024));
  // One request that did not fit does not make the arena count as full.
  EXPECT_FALSE(frame->isFull());
  frame->free(p); // the scratch allocator's block
}

// --- thread slots ------------------------------------------------------------

TEST(ThreadScratch, MainThreadHasAFrameAllocatorOthersTheScratchAllocator)
{
  IMemAlloc *mine = *thread_scratch_allocator();
  auto *frame = dynamic_cast<FrameMemAlloc *>(mine);
  ASSERT_NE(frame, nullptr); // static initialisers ran on this thread
  // The object sits at the start of its own block, so the distance from it to the end is the whole
  // block, 1 MiB here.
  EXPECT_EQ(size_t(frame->getEnd() - reinterpret_cast<char *>(frame)), size_t(0x100000));

  IMemAlloc *other = nullptr;
  // Starts with a non-null top, so the null seen later proves that the save wrote it.
  ScratchRegion other_region{reinterpret_cast<char *>(1), nullptr};
  std::thread([&] {
    other = *thread_scratch_allocator();
    other_region = scratch_region_save();
    scratch_region_restore(other_region); // nothing to restore
    // Without a frame allocator on this thread, reset and destroy must do nothing harmful.
    reset_thread_frame_allocator();
    destroy_thread_frame_allocator();
  }).join();
  // Read after the join, so the other thread's writes are complete and visible.
  EXPECT_EQ(other, scratch_allocator);
  EXPECT_EQ(other_region.top, nullptr);
  EXPECT_EQ(other_region.last, nullptr);
}

TEST(ThreadScratch, RegionSaveAndRestoreRewind)
{
  IMemAlloc *a = *thread_scratch_allocator();
  ScratchRegion saved = scratch_region_save();
  ASSERT_NE(saved.top, nullptr);
  void *p1 = a->alloc(64);
  a->alloc(300);
  EXPECT_NE(scratch_region_save().top, saved.top);
  // One restore drops both blocks without freeing them one by one; pointers into them are stale
  // from here on.
  scratch_region_restore(saved);
  EXPECT_EQ(scratch_region_save().top, saved.top);
  EXPECT_EQ(scratch_region_save().last, saved.last);
  // A null region, as saved on a thread without a frame allocator, must not move the top.
  scratch_region_restore({nullptr, nullptr});
  EXPECT_EQ(scratch_region_save().top, saved.top);
  (void)p1;
}

TEST(ThreadScratch, OwnFrameAllocatorOnAnotherThread)
{
  std::thread([] {
    create_thread_frame_allocator_512k();
    auto *frame = dynamic_cast<FrameMemAlloc *>(*thread_scratch_allocator());
    // A failed assertion leaves only this lambda, not the test around it.
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(size_t(frame->getEnd() - reinterpret_cast<char *>(frame)), size_t(512 << 10));
    create_thread_frame_allocator(); // already has one: nothing happens
    EXPECT_EQ(*thread_scratch_allocator(), frame);
    void *p = frame->alloc(100);
    EXPECT_TRUE(frame->contains(p));
    // Reset empties the arena at once, so p needs no free of its own.
    reset_thread_frame_allocator();
    EXPECT_EQ(frame->getTop(), frame->arenaBegin());
    destroy_thread_frame_allocator();
    // The slot falls back to the shared scratch allocator instead of keeping a pointer to the
    // destroyed one.
    EXPECT_EQ(*thread_scratch_allocator(), scratch_allocator);
  }).join();
}

// --- page allocator ------------------------------------------------------------

TEST(PhysAlloc, MapsWholePagesAndCountsThem)
{
  size_t before = phys_get_mapped_size();
  char *p = static_cast<char *>(phys_alloc(10000, 0, PHYS_READ | PHYS_WRITE, 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(uintptr_t(p) % 4096, 0u);
  p[0] = 1;
  p[12287] = 2; // the rest of the last page is ours too
  // 10000 bytes take three 4096-byte pages, 12288 in all, and the total counts pages, not the
  // requested size.
  EXPECT_EQ(phys_get_mapped_size(), before + 12288);
  // The peak may already be higher from earlier mappings, so only a lower bound holds.
  EXPECT_GE(phys_get_peak_size(), before + 12288);
  EXPECT_TRUE(phys_release(p));
  EXPECT_EQ(phys_get_mapped_size(), before);

  size_t peak = phys_get_peak_size();
  // One byte more than the gap to the peak; rounded up to a page, it lifts the peak by exactly
  // 4096.
  phys_account_pages(phys_get_peak_size() - phys_get_mapped_size() + 1);
  EXPECT_EQ(phys_get_peak_size(), peak + 4096);
  EXPECT_EQ(phys_alloc(0, 0, PHYS_READ, 0), nullptr);
}

TEST(PhysAlloc, ReleasingAnUnknownBlockIsReported)
{
  ErrorLogCapture log;
  EXPECT_TRUE(phys_release(nullptr));
  EXPECT_TRUE(log.messages().empty());

  void *a = phys_alloc(4096, 0, PHYS_READ | PHYS_WRITE, 0);
  void *b = phys_alloc(8192, 0, PHYS_READ, 0);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(phys_release(a));
  // The first release took the block off the register, so the second finds nothing and logs one
  // error.
  EXPECT_FALSE(phys_release(a));
  char expected[64];
  snprintf(expected, sizeof(expected), "phys_release: non existent block %p", a);
  EXPECT_EQ(log.count(LOGLEVEL_ERR, expected), 1) << (log.messages().empty() ? "" : log.messages()[0].text);
  EXPECT_FALSE(phys_release(a, true)); // quiet
  // The quiet call failed as well but added no message.
  EXPECT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(phys_release(b)); // still registered after the other one left
}
