// The VM allocator: size classes, the per-class cache, realloc paths, the
// large-allocation hook and context teardown.
#include "vmTestSupport.h"

#include <cstring>

namespace
{
class AllocTest : public ::testing::Test
{
protected:
  void SetUp() override { sq_vm_init_alloc_context(&ctx); }
  void TearDown() override
  {
    if (ctx)
    {
      expect_cache_holds_exact_sizes(ctx, alloc.counter);
      sq_vm_destroy_alloc_context(&ctx);
    }
    EXPECT_EQ(alloc.counter.liveBlocks(), 0u);
    EXPECT_EQ(alloc.counter.unknownFrees, 0u);
  }
  CountingAllocator &counter() { return alloc.counter; }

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
  } cases[] = {{0, -1}, {1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {24, 2}, {153, 19}, {160, 19}, {161, -1}, {1u << 20, -1}};
  for (const Case &c : cases)
    EXPECT_EQ(sq_alloc_size_class(c.size), c.cls) << c.size;
}

TEST_F(AllocTest, InitStartsEmptyWithoutRootVm)
{
  for (int c = 0; c < SQ_ALLOC_CLASSES; c++)
    EXPECT_EQ(ctx->freeCount[c], 0u);
  EXPECT_EQ(ctx->rootVm, nullptr);
  sq_vm_assign_to_alloc_context(ctx, fake_vm());
  EXPECT_EQ(ctx->rootVm, fake_vm());
  sq_vm_assign_to_alloc_context(nullptr, fake_vm()); // harmless
}

TEST_F(AllocTest, NineFreesKeepEightServedLastInFirstOut)
{
  void *blocks[9];
  for (void *&b : blocks)
    b = sq_vm_malloc(ctx, 24);
  EXPECT_EQ(counter().count(CountingAllocator::Call::Alloc), 9u);
  for (void *b : blocks)
    sq_vm_free(ctx, b, 24);
  EXPECT_EQ(ctx->freeCount[2], 8u);
  ASSERT_EQ(counter().count(CountingAllocator::Call::Free), 1u);
  EXPECT_EQ(counter().calls.back().p, blocks[8]) << "the ninth goes back";

  // Requests of 17 to 24 bytes come from the cache, newest first.
  for (int i = 7; i >= 0; i--)
    EXPECT_EQ(sq_vm_malloc(ctx, SQUnsignedInteger(17 + i % 8)), blocks[i]);
  EXPECT_EQ(ctx->freeCount[2], 0u);
  EXPECT_EQ(counter().count(CountingAllocator::Call::Alloc), 9u) << "no new block was asked for";
  for (int i = 0; i < 8; i++)
    sq_vm_free(ctx, blocks[i], 24);
}

TEST_F(AllocTest, ClassesAreSeparate)
{
  void *a = sq_vm_malloc(ctx, 8);
  void *b = sq_vm_malloc(ctx, 160);
  sq_vm_free(ctx, a, 8);
  sq_vm_free(ctx, b, 153);
  EXPECT_EQ(ctx->freeCount[0], 1u);
  EXPECT_EQ(ctx->freeCount[19], 1u);
  void *c = sq_vm_malloc(ctx, 16); // class 1 is empty: a new block
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(sq_vm_malloc(ctx, 155), b);
  sq_vm_free(ctx, c, 16);
  sq_vm_free(ctx, b, 160);
}

TEST_F(AllocTest, LargeAndEmptyRequestsAreNeverCached)
{
  void *big = sq_vm_malloc(ctx, 161);
  EXPECT_EQ(counter().sizeOf(big), 168u);
  sq_vm_free(ctx, big, 161);
  void *none = sq_vm_malloc(ctx, 0);
  EXPECT_EQ(counter().calls.back().size, 0u);
  sq_vm_free(ctx, none, 0);
  for (int c = 0; c < SQ_ALLOC_CLASSES; c++)
    EXPECT_EQ(ctx->freeCount[c], 0u);
  EXPECT_EQ(counter().count(CountingAllocator::Call::Free), none ? 2u : 1u);
  sq_vm_free(ctx, nullptr, 24); // null is ignored
  EXPECT_EQ(ctx->freeCount[2], 0u);
}

TEST_F(AllocTest, ReallocWithinOneRoundingKeepsTheBlock)
{
  void *p = sq_vm_malloc(ctx, 9);
  size_t calls = counter().calls.size();
  EXPECT_EQ(sq_vm_realloc(ctx, p, 9, 16), p);
  EXPECT_EQ(sq_vm_realloc(ctx, p, 16, 10), p);
  EXPECT_EQ(counter().calls.size(), calls) << "nothing reached script_allocator";
  sq_vm_free(ctx, p, 16);
}

TEST_F(AllocTest, ReallocTakesACachedBlockAndCachesTheOldOne)
{
  void *cached = sq_vm_malloc(ctx, 24);
  sq_vm_free(ctx, cached, 24);
  auto *p = static_cast<unsigned char *>(sq_vm_malloc(ctx, 16));
  for (int i = 0; i < 16; i++)
    p[i] = static_cast<unsigned char>(i + 1);
  auto *q = static_cast<unsigned char *>(sq_vm_realloc(ctx, p, 16, 17));
  ASSERT_EQ(q, cached);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(q[i], i + 1);
  EXPECT_EQ(ctx->freeCount[2], 0u);
  ASSERT_EQ(ctx->freeCount[1], 1u);
  EXPECT_EQ(ctx->freeStack[1][0], p);
  sq_vm_free(ctx, q, 17);
}

TEST_F(AllocTest, ReallocFromNullTakesACachedBlock)
{
  void *cached = sq_vm_malloc(ctx, 40);
  sq_vm_free(ctx, cached, 40);
  EXPECT_EQ(sq_vm_realloc(ctx, nullptr, 0, 40), cached);
  EXPECT_EQ(ctx->freeCount[4], 0u);
  sq_vm_free(ctx, cached, 40);
}

TEST_F(AllocTest, ReallocWithoutACachedBlockResizesThroughScriptAllocator)
{
  void *p = sq_vm_malloc(ctx, 16);
  p = sq_vm_realloc(ctx, p, 16, 33);
  EXPECT_EQ(counter().calls.back().kind, CountingAllocator::Call::Realloc);
  EXPECT_EQ(counter().sizeOf(p), 40u);
  EXPECT_EQ(ctx->freeCount[1], 0u) << "the old block went with the engine's realloc";
  sq_vm_free(ctx, p, 33);
}

TEST_F(AllocTest, ReallocDisposesOfTheOldBlockByItsClass)
{
  for (bool full : {false, true})
  {
    SCOPED_TRACE(full ? "old class full" : "old class has room");
    void *target = sq_vm_malloc(ctx, 48);
    sq_vm_free(ctx, target, 48);
    int nfill = full ? 8 : 7;
    std::vector<void *> fill;
    for (int i = 0; i < nfill; i++)
      fill.push_back(sq_vm_malloc(ctx, 8));
    void *old = sq_vm_malloc(ctx, 8);
    for (void *b : fill)
      sq_vm_free(ctx, b, 8);
    size_t frees = counter().count(CountingAllocator::Call::Free);

    EXPECT_EQ(sq_vm_realloc(ctx, old, 8, 48), target);
    EXPECT_EQ(ctx->freeCount[0], 8u);
    if (full)
    {
      EXPECT_EQ(counter().count(CountingAllocator::Call::Free), frees + 1);
      EXPECT_EQ(counter().calls.back().p, old);
    }
    else
    {
      EXPECT_EQ(counter().count(CountingAllocator::Call::Free), frees);
      EXPECT_EQ(ctx->freeStack[0][7], old);
    }
    sq_vm_free(ctx, target, 48);
  }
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

TEST_F(AllocTest, DestroyFreesEveryCachedBlock)
{
  std::vector<std::pair<void *, SQUnsignedInteger>> blocks;
  for (SQUnsignedInteger size : {1, 16, 24, 100, 153}) // five classes
    for (int i = 0; i < 5; i++)
      blocks.push_back({sq_vm_malloc(ctx, size), size});
  for (auto &[p, size] : blocks)
    sq_vm_free(ctx, p, size);
  EXPECT_EQ(counter().liveBlocks(), blocks.size());
  expect_cache_holds_exact_sizes(ctx, counter());
  sq_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(counter().liveBlocks(), 0u);

  sq_vm_destroy_alloc_context(&ctx); // pointer to null
  sq_vm_destroy_alloc_context(nullptr);
}
} // namespace
