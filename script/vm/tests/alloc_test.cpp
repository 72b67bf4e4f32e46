// The VM allocator: size classes, the per-class pool, realloc paths, the
// large-allocation hook and context teardown.
#include "vmTestSupport.h"

#include <nuvel/string.h>
#include <nuvel/table.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unistd.h>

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
    EXPECT_EQ(cls.current, nullptr);
    EXPECT_EQ(cls.chunks, nullptr);
  }
  EXPECT_EQ(chunks(), 0u);
  EXPECT_EQ(ctx->rootVm, nullptr);
  sq_vm_assign_to_alloc_context(ctx, fake_vm());
  EXPECT_EQ(ctx->rootVm, fake_vm());
  sq_vm_assign_to_alloc_context(nullptr, fake_vm()); // harmless
}

TEST_F(AllocTest, BlocksOfAClassLieSideBySideAndComeBackInAddressOrder)
{
  // Requests of 17 to 24 bytes share a class: blocks in a row.
  std::vector<char *> blocks;
  for (int i = 0; i < 100; i++)
    blocks.push_back(static_cast<char *>(sq_vm_malloc(ctx, SQUnsignedInteger(17 + i % 8))));
  EXPECT_EQ(chunks(), 1u) << "one group";
  for (size_t i = 1; i < blocks.size(); i++)
    EXPECT_EQ(blocks[i] - blocks[i - 1], 24) << i;
  // Every byte of every block is the caller's: fill them all, then check
  // that no block was written over by another.
  for (size_t i = 0; i < blocks.size(); i++)
    memset(blocks[i], int(i), 24);
  for (size_t i = 0; i < blocks.size(); i++)
    EXPECT_EQ(std::count(blocks[i], blocks[i] + 24, char(i)), 24) << i;

  // Freed in a scattered order, blocks are used again in address order
  // from the word the last search ended at, wrapping once.
  for (size_t i = 0; i < blocks.size(); i++)
    sq_vm_free(ctx, blocks[(i * 37) % blocks.size()], 24);
  std::vector<char *> again;
  size_t descents = 0;
  for (size_t i = 0; i < blocks.size(); i++)
  {
    again.push_back(static_cast<char *>(sq_vm_malloc(ctx, 24)));
    descents += i > 0 && again[i] < again[i - 1];
  }
  EXPECT_LE(descents, 1u);
  EXPECT_EQ(std::set<char *>(again.begin(), again.end()).size(), again.size());
  EXPECT_EQ(chunks(), 1u) << "nothing new was asked for";
  for (char *b : again)
    sq_vm_free(ctx, b, 24);
}

// A block given back twice, or with another size than it was made with,
// would be handed out over a live neighbour: the process stops instead.
TEST(AllocPoolMisuse, DoubleAndWrongSizedFreesStop)
{
  struct Case
  {
    const char *what;
    SQUnsignedInteger made, freed;
    bool twice;
    const char *message;
  } cases[] = {
    {"freed twice", 40, 40, true, "freed twice"},
    {"freed smaller", 40, 32, false, "freed as 32 bytes, made as 40"},
    {"freed larger", 40, 48, false, "freed as 48 bytes, made as 40"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(
      {
        SQAllocContext *ctx = nullptr;
        sq_vm_init_alloc_context(&ctx, true);
        void *keep = sq_vm_malloc(ctx, c.made);
        void *p = sq_vm_malloc(ctx, c.made);
        sq_vm_free(ctx, p, c.freed);
        if (c.twice)
          sq_vm_free(ctx, p, c.freed);
        sq_vm_free(ctx, keep, c.made);
        _exit(0);
      },
      testing::ExitedWithCode(1), c.message)
      << c.what;
}

TEST_F(AllocTest, ClassesAreSeparate)
{
  void *a = sq_vm_malloc(ctx, 8);
  void *b = sq_vm_malloc(ctx, 256);
  void *c = sq_vm_malloc(ctx, 16);
  auto chunk = [](void *p) { return reinterpret_cast<uintptr_t>(p) / SQ_ALLOC_CHUNK; };
  EXPECT_NE(chunk(a), chunk(b));
  EXPECT_NE(chunk(a), chunk(c));
  EXPECT_NE(chunk(b), chunk(c));
  sq_vm_free(ctx, a, 8);
  sq_vm_free(ctx, b, 249);
  EXPECT_EQ(sq_vm_malloc(ctx, 250), b);
  EXPECT_EQ(sq_vm_malloc(ctx, 3), a);
  sq_vm_free(ctx, c, 16);
  sq_vm_free(ctx, b, 256);
  sq_vm_free(ctx, a, 8);
}

TEST_F(AllocTest, FullChunksLeadToOthersAndEmptyOnesServeAnyClass)
{
  // Enough 64-byte blocks for several chunks: no block is handed out twice,
  // and the chunks come from groups of sixteen.
  constexpr SQUnsignedInteger SIZE = 64;
  std::set<void *> seen;
  std::vector<void *> blocks;
  for (int i = 0; i < 20000; i++)
  {
    void *p = sq_vm_malloc(ctx, SIZE);
    EXPECT_TRUE(seen.insert(p).second) << i;
    blocks.push_back(p);
  }
  size_t class_chunks = 0;
  for (const SQAllocChunk *k = ctx->classes[7].chunks; k; k = k->next)
    class_chunks++;
  const SQUnsignedInteger32 per_chunk = ctx->classes[7].chunks->blocks;
  EXPECT_GE(per_chunk * SIZE, SQ_ALLOC_CHUNK - 256) << "the record and its bits take little";
  EXPECT_EQ(class_chunks, (20000 + per_chunk - 1) / per_chunk) << "only full chunks lead to new ones";
  EXPECT_EQ(chunks(), (class_chunks + SQ_ALLOC_GROUP_CHUNKS - 1) / SQ_ALLOC_GROUP_CHUNKS);

  // Every other block back: the next ones fill those holes, not new chunks.
  for (size_t i = 0; i < blocks.size(); i += 2)
    sq_vm_free(ctx, blocks[i], SIZE);
  expect_pool_holds_exact_sizes(ctx);
  size_t groups = chunks();
  for (size_t i = 0; i < blocks.size(); i += 2)
    blocks[i] = sq_vm_malloc(ctx, SIZE);
  EXPECT_EQ(chunks(), groups);
  size_t refilled = 0;
  for (const SQAllocChunk *k = ctx->classes[7].chunks; k; k = k->next)
    refilled++;
  EXPECT_EQ(refilled, class_chunks);

  // All back: the chunks are empty and the next class takes them without
  // asking for more.
  for (void *p : blocks)
    sq_vm_free(ctx, p, SIZE);
  expect_pool_holds_exact_sizes(ctx);
  std::vector<void *> others;
  for (int i = 0; i < 4000; i++)
    others.push_back(sq_vm_malloc(ctx, 200));
  EXPECT_EQ(chunks(), groups) << "empty chunks went to the 200-byte class";
  for (void *p : others)
    sq_vm_free(ctx, p, 200);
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
    if (sq_alloc_size_class(c.from) >= 0 && !c.samePlace)
    {
      EXPECT_TRUE(pool_block_is_free(p)) << "the old block back in its class";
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
  EXPECT_TRUE(pool_block_is_free(fresh));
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
  EXPECT_GE(chunks(), 1u);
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
