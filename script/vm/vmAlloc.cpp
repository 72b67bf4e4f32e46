// The VM allocator's size-class pool and large-allocation notification.
#include <nuvel/vmAlloc.h>

#include <memory/tarsMemBase.h>

#include <atomic>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{
SQUnsignedInteger huge_alloc_threshold = 8388608;
SQHugeAllocHook huge_alloc_hook = nullptr;
std::atomic<bool> pooled_by_default{SQ_ALLOC_POOLED_BY_DEFAULT};

SQUnsignedInteger round_up8(SQUnsignedInteger n)
{
  // A size this close to the top cannot be had anyway; keep it from wrapping to 0.
  return n > ~SQUnsignedInteger(7) ? n : (n + 7) & ~SQUnsignedInteger(7);
}

void check_huge(SQAllocContext *ctx, SQUnsignedInteger rounded)
{
  if (ctx->rootVm && huge_alloc_hook && rounded >= huge_alloc_threshold)
    huge_alloc_hook(SQUnsignedInteger32(rounded), SQUnsignedInteger32(huge_alloc_threshold), ctx->rootVm);
}

// A class's first chunk is small, so a system that makes a few blocks of a
// size keeps little; each further chunk doubles up to CHUNK_BYTES_MAX.
constexpr SQUnsignedInteger CHUNK_BYTES_MIN = 4096, CHUNK_BYTES_MAX = 65536;

SQAllocClass *pool_class(SQAllocContext *ctx, SQUnsignedInteger size)
{
  return ctx && ctx->pooled && size - 1 < SQ_ALLOC_MAX_POOLED ? &ctx->classes[(size - 1) / 8] : nullptr;
}

[[gnu::noinline]] void *new_chunk(SQAllocClass &cls, SQUnsignedInteger block_size)
{
  SQUnsignedInteger32 n = cls.nextBlocks;
  if (n == 0)
    n = SQUnsignedInteger32((CHUNK_BYTES_MIN - sizeof(SQAllocChunk)) / block_size);
  auto *chunk = static_cast<SQAllocChunk *>(script_allocator->alloc(sizeof(SQAllocChunk) + n * block_size));
  chunk->next = cls.chunks;
  chunk->blocks = n;
  chunk->blockSize = SQUnsignedInteger32(block_size);
  cls.chunks = chunk;
  char *first = reinterpret_cast<char *>(chunk + 1);
  cls.fresh = first + block_size;
  cls.freshEnd = first + n * block_size;
  if (sizeof(SQAllocChunk) + 2 * n * block_size <= CHUNK_BYTES_MAX)
    cls.nextBlocks = 2 * n;
  else
    cls.nextBlocks = SQUnsignedInteger32((CHUNK_BYTES_MAX - sizeof(SQAllocChunk)) / block_size);
  return first;
}

void *pool_take(SQAllocClass &cls, SQUnsignedInteger block_size)
{
  if (void *p = cls.freeList)
  {
    cls.freeList = *static_cast<void **>(p);
    return p;
  }
  if (cls.fresh != cls.freshEnd)
  {
    void *p = cls.fresh;
    cls.fresh += block_size;
    return p;
  }
  return new_chunk(cls, block_size);
}

void pool_give(SQAllocClass &cls, void *p)
{
  *static_cast<void **>(p) = cls.freeList;
  cls.freeList = p;
}
} // namespace

void sq_vm_init_alloc_context(SQAllocContext **out)
{
  sq_vm_init_alloc_context(out, pooled_by_default.load(std::memory_order_relaxed));
}

bool sq_vm_set_pooled_by_default(bool pooled) { return pooled_by_default.exchange(pooled); }

void sq_vm_init_alloc_context(SQAllocContext **out, bool pooled)
{
  auto *ctx = static_cast<SQAllocContext *>(engine_allocator->alloc(sizeof(SQAllocContext)));
  memset(ctx->classes, 0, sizeof(ctx->classes));
  ctx->pooled = pooled;
  ctx->rootVm = nullptr;
  *out = ctx;
}

void sq_vm_assign_to_alloc_context(SQAllocContext *ctx, SQVM *vm)
{
  if (ctx)
    ctx->rootVm = vm;
}

void sq_vm_destroy_alloc_context(SQAllocContext **ctx)
{
  if (!ctx || !*ctx)
    return;
  SQAllocContext *c = *ctx;
  // Blocks still out die with their chunks: the system is gone.
  for (SQAllocClass &cls : c->classes)
    for (SQAllocChunk *chunk = cls.chunks; chunk;)
    {
      SQAllocChunk *older = chunk->next;
      script_allocator->free(chunk);
      chunk = older;
    }
  engine_allocator->free(c);
  *ctx = nullptr;
}

void *sq_vm_malloc(SQAllocContext *ctx, SQUnsignedInteger size)
{
  SQUnsignedInteger r = round_up8(size);
  if (!ctx)
    return script_allocator->alloc(r);
  check_huge(ctx, r);
  if (SQAllocClass *cls = pool_class(ctx, size))
    return pool_take(*cls, r);
  return script_allocator->alloc(r);
}

void *sq_vm_realloc(SQAllocContext *ctx, void *p, SQUnsignedInteger old_size, SQUnsignedInteger new_size)
{
  SQUnsignedInteger ro = round_up8(old_size), rn = round_up8(new_size);
  if (ro == rn && (p || rn == 0))
    return p;
  SQAllocClass *from = p ? pool_class(ctx, old_size) : nullptr, *to = pool_class(ctx, new_size);
  if (!from && !to)
  {
    if (ctx)
      check_huge(ctx, rn);
    return script_allocator->realloc(p, rn);
  }
  // One side is pooled: a new block, the bytes both hold, the old block back.
  void *fresh = new_size ? sq_vm_malloc(ctx, new_size) : nullptr;
  if (p)
  {
    if (fresh)
      memcpy(fresh, p, ro < rn ? ro : rn);
    sq_vm_free(ctx, p, old_size);
  }
  return fresh;
}

void sq_vm_free(SQAllocContext *ctx, void *p, SQUnsignedInteger size)
{
  if (!p)
    return;
  if (SQAllocClass *cls = pool_class(ctx, size))
    pool_give(*cls, p);
  else
    script_allocator->free(p);
}

SQInt32 sq_set_huge_alloc_threshold(SQInt32 threshold)
{
  SQInt32 previous = SQInt32(SQUnsignedInteger32(huge_alloc_threshold));
  huge_alloc_threshold = SQUnsignedInteger(SQInteger(threshold));
  return previous;
}

void sq_set_huge_alloc_hook(SQHugeAllocHook hook, SQUnsignedInteger32 threshold)
{
  huge_alloc_hook = hook;
  huge_alloc_threshold = threshold;
}

void *sq_huge_page_span(void *from, SQUnsignedInteger size)
{
#if defined(__linux__)
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + SQ_HUGE_PAGE - 1) & ~uintptr_t(SQ_HUGE_PAGE - 1);
#if defined(MADV_HUGEPAGE)
  // Where huge pages are off this fails, and small pages serve.
  (void)madvise(reinterpret_cast<void *>(begin), size, MADV_HUGEPAGE);
#else
  (void)size;
#endif
  return reinterpret_cast<void *>(begin);
#else
  (void)size;
  return from;
#endif
}
