// The VM allocator: size classes, the per-class pool, realloc paths, the
// large-allocation hook and context teardown.
#include "vmTestSupport.h"

#include <nuvel/string.h>
#include <nuvel/table.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace
{
// A pooled context on a counting script_allocator: the counter sees chunks.
class AllocTest : public ::testing::Test
{
protected:
  void SetUp() override { sq_vm_init_alloc_context(&ctx, true); }
  void TearDown() override
  {
    if (ctx)
    {
      expect_pool_holds_exact_sizes(ctx);
      sq_vm_destroy_alloc_context(&ctx);
    }
    EXPECT_EQ(alloc.counter.liveBlocks(), 0u);
    EXPECT_EQ(alloc.counter.unknownFrees, 0u);
  }
  CountingAllocator &counter() { return alloc.counter; }
  // The chunks the counter holds for the context.
  size_t chunks() const { return alloc.counter.liveBlocks(); }

  ScriptAllocatorScope alloc;
  SQAllocContext *ctx = nullptr;
};

// The hook and threshold are process-wide: every test that touches them
// puts the initial state back.
struct HookScope
{
  static inline std::vector<SQUnsignedInteger32> sizes;
  static inline std::vector<SQUnsignedInteger32> thresholds;
  static inline std::vector<SQVM *> vms;
  static void hook(SQUnsignedInteger32 size, SQUnsignedInteger32 threshold, SQVM *vm)
  {
    sizes.push_back(size);
    thresholds.push_back(threshold);
    vms.push_back(vm);
  }
  explicit HookScope(bool install = true)
  {
    sizes.clear();
    thresholds.clear();
    vms.clear();
    if (install)
      sq_set_huge_alloc_hook(&hook, 8388608);
  }
  ~HookScope() { sq_set_huge_alloc_hook(nullptr, 8388608); }
};

SQVM *fake_vm()
{
  static int anchor;
  return reinterpret_cast<SQVM *>(&anchor);
}

TEST(AllocSizeClass, RoundsToMultiplesOfEight)
{
  struct Case
  {
    SQUnsignedInteger size;
    int cls;
  } cases[] = {{0, -1}, {1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {24, 2}, {153, 19}, {160, 19}, {161, 20},
               {256, 31}, {257, -1}, {1u << 20, -1}};
  for (const Case &c : cases)
    EXPECT_EQ(sq_alloc_size_class(c.size), c.cls) << c.size;
}

TEST_F(AllocTest, InitStartsEmptyWithoutRootVm)
{
  EXPECT_TRUE(ctx->pooled);
  for (const SQAllocClass &cls : ctx->classes)
  {
    EXPECT_EQ(cls.freeList, nullptr);
    EXPECT_EQ(cls.chunks, nullptr);
  }
  EXPECT_EQ(chunks(), 0u);
  EXPECT_EQ(ctx->rootVm, nullptr);
  sq_vm_assign_to_alloc_context(ctx, fake_vm());
  EXPECT_EQ(ctx->rootVm, fake_vm());
  sq_vm_assign_to_alloc_context(nullptr, fake_vm()); // harmless
}

TEST_F(AllocTest, BlocksOfAClassLieSideBySideAndComeBackLastInFirstOut)
{
  // Requests of 17 to 24 bytes share a class: one chunk, blocks in a row.
  std::vector<char *> blocks;
  for (int i = 0; i < 100; i++)
    blocks.push_back(static_cast<char *>(sq_vm_malloc(ctx, SQUnsignedInteger(17 + i % 8))));
  EXPECT_EQ(chunks(), 1u);
  for (size_t i = 1; i < blocks.size(); i++)
    EXPECT_EQ(blocks[i] - blocks[i - 1], 24) << i;
  // Every byte of every block is the caller's: fill them all, then check
  // that no block was written over by another.
  for (size_t i = 0; i < blocks.size(); i++)
    memset(blocks[i], int(i), 24);
  for (size_t i = 0; i < blocks.size(); i++)
    EXPECT_EQ(std::count(blocks[i], blocks[i] + 24, char(i)), 24) << i;

  for (char *b : blocks)
    sq_vm_free(ctx, b, 24);
  for (size_t i = blocks.size(); i-- > 0;)
    EXPECT_EQ(sq_vm_malloc(ctx, 24), blocks[i]) << "newest freed first";
  EXPECT_EQ(chunks(), 1u) << "no new chunk was asked for";
  for (char *b : blocks)
    sq_vm_free(ctx, b, 24);
}

TEST_F(AllocTest, ClassesAreSeparate)
{
  void *a = sq_vm_malloc(ctx, 8);
  void *b = sq_vm_malloc(ctx, 256);
  sq_vm_free(ctx, a, 8);
  sq_vm_free(ctx, b, 249);
  void *c = sq_vm_malloc(ctx, 16); // class 1 has nothing freed: a block of its own
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(sq_vm_malloc(ctx, 250), b);
  EXPECT_EQ(sq_vm_malloc(ctx, 3), a);
  EXPECT_EQ(chunks(), 3u) << "one chunk per class used";
  sq_vm_free(ctx, c, 16);
  sq_vm_free(ctx, b, 256);
  sq_vm_free(ctx, a, 8);
}

TEST_F(AllocTest, ChunksGrowAndEveryBlockIsDistinct)
{
  // Enough blocks for several chunks of a class: they grow to a bound, and
  // no block is handed out twice.
  constexpr SQUnsignedInteger SIZE = 64;
  std::set<void *> seen;
  std::vector<void *> blocks;
  size_t chunk_calls = 0, largest = 0;
  for (int i = 0; i < 20000; i++)
  {
    size_t allocs = counter().count(CountingAllocator::Call::Alloc);
    void *p = sq_vm_malloc(ctx, SIZE);
    if (counter().count(CountingAllocator::Call::Alloc) != allocs)
    {
      chunk_calls++;
      largest = std::max(largest, counter().calls.back().size);
    }
    EXPECT_TRUE(seen.insert(p).second) << i;
    blocks.push_back(p);
  }
  EXPECT_GT(chunk_calls, 2u);
  EXPECT_LT(chunk_calls, 40u) << "chunks grow";
  EXPECT_LE(largest, 65536u);
  EXPECT_GE(largest, 32768u);
  for (void *p : blocks)
    sq_vm_free(ctx, p, SIZE);
  EXPECT_EQ(chunks(), chunk_calls) << "freed blocks stay with the context";
}

TEST_F(AllocTest, LargeAndEmptyRequestsGoToScriptAllocator)
{
  void *big = sq_vm_malloc(ctx, 257);
  EXPECT_EQ(counter().sizeOf(big), 264u);
  sq_vm_free(ctx, big, 257);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Free);
  EXPECT_EQ(counter().calls.back().p, big);
  void *none = sq_vm_malloc(ctx, 0);
  EXPECT_EQ(counter().calls.back().size, 0u);
  sq_vm_free(ctx, none, 0);
  for (const SQAllocClass &cls : ctx->classes)
    EXPECT_EQ(cls.chunks, nullptr);
  sq_vm_free(ctx, nullptr, 24); // null is ignored
  EXPECT_EQ(ctx->classes[2].freeList, nullptr);
}

TEST_F(AllocTest, UnpooledContextGivesEveryBlockToScriptAllocator)
{
  SQAllocContext *plain = nullptr;
  sq_vm_init_alloc_context(&plain, false);
  void *p = sq_vm_malloc(plain, 24);
  EXPECT_EQ(counter().sizeOf(p), 24u);
  p = sq_vm_realloc(plain, p, 24, 40);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Realloc);
  sq_vm_free(plain, p, 40);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Free);
  EXPECT_EQ(counter().liveBlocks(), 0u);
  sq_vm_destroy_alloc_context(&plain);
}

TEST_F(AllocTest, DefaultPoolingIsProcessWideAndRestored)
{
  bool before = sq_vm_set_pooled_by_default(true);
  EXPECT_FALSE(before) << "the counting scope turns the pool off";
  SQAllocContext *made = nullptr;
  sq_vm_init_alloc_context(&made);
  EXPECT_TRUE(made->pooled);
  sq_vm_destroy_alloc_context(&made);
  EXPECT_TRUE(sq_vm_set_pooled_by_default(before));
}

// Resizes between every kind of block: the bytes both sizes hold survive,
// and the old block goes back where it came from.
TEST_F(AllocTest, ReallocMovesBytesBetweenPoolAndScriptAllocator)
{
  struct Case
  {
    SQUnsignedInteger from, to;
    bool samePlace;
  } cases[] = {
    {9, 16, true},    // one rounding
    {16, 10, true},
    {16, 17, false},  // class to class
    {200, 24, false},
    {24, 1000, false}, // pool to script_allocator
    {1000, 24, false}, // and back
    {1000, 5000, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    auto *p = static_cast<unsigned char *>(sq_vm_malloc(ctx, c.from));
    for (SQUnsignedInteger i = 0; i < c.from; i++)
      p[i] = static_cast<unsigned char>(i * 7 + 1);
    size_t live = counter().liveBlocks();
    auto *q = static_cast<unsigned char *>(sq_vm_realloc(ctx, p, c.from, c.to));
    if (c.samePlace)
    {
      EXPECT_EQ(q, p);
    }
    for (SQUnsignedInteger i = 0; i < std::min(c.from, c.to); i++)
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    if (sq_alloc_size_class(c.from) >= 0 && sq_alloc_size_class(c.to) >= 0 && !c.samePlace)
    {
      EXPECT_EQ(ctx->classes[sq_alloc_size_class(c.from)].freeList, p) << "the old block back in its class";
      EXPECT_LE(counter().liveBlocks(), live + 1);
    }
    if (sq_alloc_size_class(c.from) < 0 && sq_alloc_size_class(c.to) >= 0)
    {
      EXPECT_EQ(counter().sizeOf(p), 0u) << "the old block back to script_allocator";
    }
    sq_vm_free(ctx, q, c.to);
  }
  // From null a block is made; to 0 the block is given back.
  void *fresh = sq_vm_realloc(ctx, nullptr, 0, 40);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(sq_vm_realloc(ctx, fresh, 40, 0), nullptr);
  EXPECT_EQ(ctx->classes[4].freeList, fresh);
}

TEST_F(AllocTest, NullContextGoesStraightToScriptAllocator)
{
  HookScope hooks;
  void *p = sq_vm_malloc(nullptr, 8388608);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Alloc);
  sq_vm_free(nullptr, p, 8388608);
  void *s = sq_vm_malloc(nullptr, 24);
  s = sq_vm_realloc(nullptr, s, 24, 40);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Realloc);
  sq_vm_free(nullptr, s, 40);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Free);
  EXPECT_TRUE(HookScope::sizes.empty());
}

TEST_F(AllocTest, HugeAllocationHookFiresFromTheThreshold)
{
  HookScope hooks;
  // Without a root VM the hook never fires.
  sq_vm_free(ctx, sq_vm_malloc(ctx, 8388608), 8388608);
  EXPECT_TRUE(HookScope::sizes.empty());

  sq_vm_assign_to_alloc_context(ctx, fake_vm());
  struct Case
  {
    SQUnsignedInteger size;
    bool fires;
  } cases[] = {{8388600, false}, {8388601, true}, {8388604, true}, {8388608, true}, {8388609, true}, {24, false}};
  for (const Case &c : cases)
  {
    HookScope::sizes.clear();
    sq_vm_free(ctx, sq_vm_malloc(ctx, c.size), c.size);
    ASSERT_EQ(HookScope::sizes.size(), c.fires ? 1u : 0u) << c.size;
    if (c.fires)
    {
      EXPECT_EQ(HookScope::sizes[0], SQUnsignedInteger32((c.size + 7) & ~7ull));
      EXPECT_EQ(HookScope::thresholds[0], 8388608u);
      EXPECT_EQ(HookScope::vms[0], fake_vm());
    }
  }

  // realloc checks the new size, growing or shrinking, unless the rounding stays.
  HookScope::sizes.clear();
  void *p = sq_vm_malloc(ctx, 16);
  p = sq_vm_realloc(ctx, p, 16, 8388608);
  p = sq_vm_realloc(ctx, p, 8388608, 8388601);
  p = sq_vm_realloc(ctx, p, 8388608, 8388616);
  p = sq_vm_realloc(ctx, p, 8388616, 8388608);
  p = sq_vm_realloc(ctx, p, 8388608, 16);
  EXPECT_EQ(HookScope::sizes, (std::vector<SQUnsignedInteger32>{8388608, 8388616, 8388608}));
  sq_vm_free(ctx, p, 16);
}

TEST_F(AllocTest, NegativeThresholdDisablesTheHook)
{
  HookScope hooks;
  sq_vm_assign_to_alloc_context(ctx, fake_vm());
  EXPECT_EQ(sq_set_huge_alloc_threshold(-1), 8388608);
  sq_vm_free(ctx, sq_vm_malloc(ctx, 8388608), 8388608);
  sq_vm_free(ctx, sq_vm_malloc(ctx, SQUnsignedInteger(1) << 31), SQUnsignedInteger(1) << 31);
  EXPECT_TRUE(HookScope::sizes.empty());
  EXPECT_EQ(sq_set_huge_alloc_threshold(64), -1);
  sq_vm_free(ctx, sq_vm_malloc(ctx, 64), 64);
  EXPECT_EQ(HookScope::sizes, (std::vector<SQUnsignedInteger32>{64}));
  EXPECT_EQ(HookScope::thresholds, (std::vector<SQUnsignedInteger32>{64}));
  EXPECT_EQ(sq_set_huge_alloc_threshold(8388608), 64);
}

TEST_F(AllocTest, ThresholdWithoutHookHasNoEffect)
{
  HookScope hooks(false);
  sq_vm_assign_to_alloc_context(ctx, fake_vm());
  EXPECT_EQ(sq_set_huge_alloc_threshold(8), 8388608);
  sq_vm_free(ctx, sq_vm_malloc(ctx, 16), 16);
  EXPECT_TRUE(HookScope::sizes.empty());
}

TEST_F(AllocTest, DestroyGivesBackEveryChunkWithBlocksStillOut)
{
  for (SQUnsignedInteger size : {1, 16, 24, 100, 153, 256}) // six classes
    for (int i = 0; i < 500; i++)
      if (void *p = sq_vm_malloc(ctx, size); i % 2)
        sq_vm_free(ctx, p, size);
  EXPECT_GE(chunks(), 6u);
  sq_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(counter().liveBlocks(), 0u);

  sq_vm_destroy_alloc_context(&ctx); // pointer to null
  sq_vm_destroy_alloc_context(nullptr);
}

// A whole script system on a pooled context: strings, tables and their
// growth and the release of all of it give every block back in its class.
TEST(AllocPoolSystem, ObjectsOfASystemGoBackInTheirOwnClasses)
{
  ScriptAllocatorScope alloc(true);
  SQSharedState *ss = sq_new_shared_state();
  SQAllocContext *ctx = ss->allocCtx;
  ASSERT_TRUE(ctx->pooled);
  {
    std::vector<SQObjectPtr> held;
    for (int round = 0; round < 3; round++)
    {
      for (int i = 0; i < 2000; i++)
      {
        std::string text = "key" + std::to_string(i) + std::string(size_t(i % 300), 'x');
        SQObjectPtr s(ss, text.c_str(), SQInteger(text.size()));
        SQTable *t = SQTable::Create(ss, SQUnsignedInteger32(i % 9));
        for (int k = 0; k < i % 12; k++)
          t->NewSlot(SQObjectPtr(SQInteger(k)), s);
        held.push_back(SQObjectPtr(t));
      }
      // Drop every other one, so freed and fresh blocks mix in the next round.
      for (size_t i = 0; i < held.size(); i += 2)
        held[i].Null();
    }
    expect_pool_holds_exact_sizes(ctx);
  }
  sq_delete_object(ctx, ss);
  expect_pool_holds_exact_sizes(ctx);
  sq_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(alloc.counter.liveBlocks(), 0u);
  EXPECT_EQ(alloc.counter.unknownFrees, 0u);
}
} // namespace
