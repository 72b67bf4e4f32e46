#pragma once
// Test support for the VM's object layer: a counting stand-in for
// script_allocator and a fixture that opens a bare script system on it and,
// when the test ends, checks that every block came back with its size.
#include <nuvel/sharedState.h>
#include <nuvel/vmAlloc.h>

#include <memory/tarsMemBase.h>

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

// Remembers the size of every live block and every call it received.
class CountingAllocator final : public IMemAlloc
{
public:
  struct Call
  {
    enum Kind
    {
      Alloc,
      Realloc,
      Free
    } kind;
    size_t size;
    void *p;
  };

  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *p) override { return base()->getSize(p); }
  void *alloc(size_t size) override { return track(Call::Alloc, base()->alloc(size), size); }
  void *tryAlloc(size_t size) override { return track(Call::Alloc, base()->tryAlloc(size), size); }
  void *allocAligned(size_t size, size_t alignment) override
  {
    return track(Call::Alloc, base()->allocAligned(size, alignment), size);
  }
  bool resizeInplace(void *p, size_t size) override { return base()->resizeInplace(p, size); }
  void *realloc(void *p, size_t size) override
  {
    if (p)
      forget(p);
    return track(Call::Realloc, base()->realloc(p, size), size);
  }
  void free(void *p) override
  {
    calls.push_back({Call::Free, 0, p});
    if (p)
      forget(p);
    base()->free(p);
  }
  void freeAligned(void *p) override
  {
    if (p)
      forget(p);
    base()->freeAligned(p);
  }

  size_t liveBlocks() const { return live.size(); }
  // Size the block was allocated with, 0 when unknown.
  size_t sizeOf(void *p) const
  {
    auto it = live.find(p);
    return it == live.end() ? 0 : it->second;
  }
  size_t count(Call::Kind kind) const
  {
    size_t n = 0;
    for (const Call &c : calls)
      n += c.kind == kind;
    return n;
  }

  std::unordered_map<void *, size_t> live;
  std::vector<Call> calls;
  size_t unknownFrees = 0;

private:
  static IMemAlloc *base() { return tars_std_memory_allocator(); }
  void *track(Call::Kind kind, void *p, size_t size)
  {
    calls.push_back({kind, size, p});
    if (p)
      live[p] = size;
    return p;
  }
  void forget(void *p) { unknownFrees += live.erase(p) == 0; }
};

// Points script_allocator at a counting allocator for a scope. Contexts made
// in the scope have no pool unless asked for: the counter then sees every
// object's own block come and go.
class ScriptAllocatorScope
{
public:
  explicit ScriptAllocatorScope(bool pooled = false)
    : saved_(script_allocator), savedPooled_(sq_vm_set_pooled_by_default(pooled))
  {
    script_allocator = &counter;
  }
  ~ScriptAllocatorScope()
  {
    script_allocator = saved_;
    sq_vm_set_pooled_by_default(savedPooled_);
  }
  CountingAllocator counter;

private:
  IMemAlloc *saved_;
  bool savedPooled_;
};

// Whether a pooled block is free in its chunk.
inline bool pool_block_is_free(const void *p)
{
  auto *k = reinterpret_cast<const SQAllocChunk *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(SQ_ALLOC_CHUNK - 1));
  SQUnsignedInteger i = SQUnsignedInteger(static_cast<const char *>(p) - reinterpret_cast<const char *>(k) - k->firstBlock) /
                        k->blockSize;
  return (k->freeBits[i / 64] >> (i % 64)) & 1;
}

// Every chunk of a class holds blocks of the class's size, as many marked
// free as are not in use and no bit beyond its blocks; the chunks with free
// blocks but the current one are on the class's list of them.
inline void expect_pool_holds_exact_sizes(const SQAllocContext *ctx)
{
  for (int c = 0; c < SQ_ALLOC_CLASSES; c++)
  {
    const SQAllocClass &cls = ctx->classes[c];
    std::unordered_map<const SQAllocChunk *, int> listed;
    for (const SQAllocChunk *k = cls.withFree; k; k = k->nextFree)
      listed[k]++;
    size_t with_free = 0;
    for (const SQAllocChunk *k = cls.chunks; k; k = k->next)
    {
      EXPECT_EQ(k->blockSize, SQUnsignedInteger32(8 * (c + 1))) << "class " << c;
      SQUnsignedInteger free_bits = 0;
      for (SQUnsignedInteger32 w = 0; w < k->words; w++)
        free_bits += SQUnsignedInteger(__builtin_popcountll(k->freeBits[w]));
      EXPECT_EQ(free_bits, SQUnsignedInteger(k->blocks - k->used)) << "class " << c;
      if (k->blocks % 64)
      {
        EXPECT_EQ(k->freeBits[k->words - 1] >> (k->blocks % 64), 0u) << "class " << c;
      }
      bool has_free = k != cls.current && k->used < k->blocks;
      EXPECT_EQ(listed.count(k) == 1, has_free) << "class " << c;
      with_free += has_free;
    }
    // Each listed once, and none that is not the class's.
    EXPECT_EQ(listed.size(), with_free) << "class " << c;
    for (const auto &[k, times] : listed)
      EXPECT_EQ(times, 1) << "class " << c;
  }
}

// A bare script system (context, shared state, string table) on a counting
// script_allocator.
class VmTest : public ::testing::Test
{
protected:
  explicit VmTest(bool pooled = false) : alloc(pooled) {}
  void SetUp() override { ss = sq_new_shared_state(); }
  void TearDown() override
  {
    if (ss)
      CloseSystem();
  }
  // Tears the system down and checks that every block came back.
  void CloseSystem()
  {
    SQAllocContext *ctx = ss->allocCtx;
    sq_delete_object(ctx, ss);
    ss = nullptr;
    expect_pool_holds_exact_sizes(ctx);
    sq_vm_destroy_alloc_context(&ctx);
    EXPECT_EQ(alloc.counter.liveBlocks(), 0u) << "blocks not given back";
    EXPECT_EQ(alloc.counter.unknownFrees, 0u) << "blocks freed that were not live";
  }

public:
  SQObjectPtr str(const char *s, SQInteger len = -1) { return SQObjectPtr(ss, s, len); }

  ScriptAllocatorScope alloc;
  SQSharedState *ss = nullptr;
};
