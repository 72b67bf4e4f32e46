// The VM allocator's size-class pool and large-allocation notification.
#include <nuvel/vmAlloc.h>

#include <memory/tarsMemBase.h>
#include <debug/tarsFatal.h>

#include <atomic>
#include <cstddef>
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

SQAllocClass *pool_class(SQAllocContext *ctx, SQUnsignedInteger size)
{
  return sq_vm_pools(ctx, size) ? &ctx->classes[(size - 1) / 8] : nullptr;
}

// A class keeps its chunks on two lists, each linked through its own pair
// of fields: every chunk, and those with free blocks.
using ChunkLink = SQAllocChunk *SQAllocChunk::*;

template <ChunkLink PREV, ChunkLink NEXT>
void push_chunk(SQAllocChunk *&head, SQAllocChunk *k)
{
  k->*PREV = nullptr;
  k->*NEXT = head;
  if (head)
    head->*PREV = k;
  head = k;
}

template <ChunkLink PREV, ChunkLink NEXT>
void remove_chunk(SQAllocChunk *&head, SQAllocChunk *k)
{
  if (k->*PREV)
    (k->*PREV)->*NEXT = k->*NEXT;
  else
    head = k->*NEXT;
  if (k->*NEXT)
    (k->*NEXT)->*PREV = k->*PREV;
  k->*PREV = k->*NEXT = nullptr;
}

void link_free(SQAllocClass &cls, SQAllocChunk *k)
{
  push_chunk<&SQAllocChunk::prevFree, &SQAllocChunk::nextFree>(cls.withFree, k);
}

void unlink_free(SQAllocClass &cls, SQAllocChunk *k)
{
  remove_chunk<&SQAllocChunk::prevFree, &SQAllocChunk::nextFree>(cls.withFree, k);
}

void link_chunk(SQAllocClass &cls, SQAllocChunk *k) { push_chunk<&SQAllocChunk::prev, &SQAllocChunk::next>(cls.chunks, k); }

void unlink_chunk(SQAllocClass &cls, SQAllocChunk *k)
{
  remove_chunk<&SQAllocChunk::prev, &SQAllocChunk::next>(cls.chunks, k);
}

// An empty chunk, from those no class holds or a new group.
SQAllocChunk *empty_chunk(SQAllocContext *ctx)
{
  if (SQAllocChunk *k = ctx->emptyChunks)
  {
    ctx->emptyChunks = k->next;
    return k;
  }
  if (ctx->groupCount == ctx->groupCapacity)
  {
    SQUnsignedInteger32 cap = ctx->groupCapacity ? 2 * ctx->groupCapacity : 8;
    ctx->groups = static_cast<void **>(engine_allocator->realloc(ctx->groups, cap * sizeof(void *)));
    ctx->groupCapacity = cap;
  }
  char *group = static_cast<char *>(
    script_allocator->allocAligned(SQ_ALLOC_CHUNK * SQ_ALLOC_GROUP_CHUNKS, SQ_ALLOC_CHUNK));
  ctx->groups[ctx->groupCount++] = group;
  // The first is used now; the others wait in address order.
  for (SQUnsignedInteger i = SQ_ALLOC_GROUP_CHUNKS - 1; i > 0; i--)
  {
    auto *k = reinterpret_cast<SQAllocChunk *>(group + i * SQ_ALLOC_CHUNK);
    k->next = ctx->emptyChunks;
    ctx->emptyChunks = k;
  }
  return reinterpret_cast<SQAllocChunk *>(group);
}

// Makes an empty chunk one of blocks of block_size bytes, all free: as many
// as fit beside the record and a bit for each.
SQAllocChunk *new_chunk(SQAllocContext *ctx, SQUnsignedInteger block_size)
{
  constexpr SQUnsignedInteger RECORD = offsetof(SQAllocChunk, freeBits);
  SQUnsignedInteger n = (SQ_ALLOC_CHUNK - RECORD) / block_size, first = 0;
  for (;; n--)
  {
    first = (RECORD + 8 * ((n + 63) / 64) + 15) & ~SQUnsignedInteger(15);
    if (first + n * block_size <= SQ_ALLOC_CHUNK)
      break;
  }
  SQAllocChunk *k = empty_chunk(ctx);
  k->context = ctx;
  k->prev = k->next = k->prevFree = k->nextFree = nullptr;
  k->blockSize = SQUnsignedInteger32(block_size);
  k->blocks = SQUnsignedInteger32(n);
  k->used = 0;
  k->cursor = 0;
  k->reciprocal = SQUnsignedInteger32(((uint64_t(1) << 32) + block_size - 1) / block_size);
  k->firstBlock = SQUnsignedInteger32(first);
  k->words = SQUnsignedInteger32((n + 63) / 64);
  for (SQUnsignedInteger32 w = 0; w < k->words; w++)
    k->freeBits[w] = ~uint64_t(0);
  if (n % 64)
    k->freeBits[k->words - 1] = (uint64_t(1) << (n % 64)) - 1;
  return k;
}

// The current chunk is full: the next is one with free blocks or a new one.
[[gnu::noinline]] SQAllocChunk *next_chunk(SQAllocContext *ctx, SQAllocClass &cls, SQUnsignedInteger block_size)
{
  SQAllocChunk *k = cls.withFree;
  if (k)
    unlink_free(cls, k);
  else
  {
    k = new_chunk(ctx, block_size);
    link_chunk(cls, k);
  }
  cls.current = k;
  return k;
}

void *pool_take(SQAllocContext *ctx, SQAllocClass &cls, SQUnsignedInteger block_size)
{
  SQAllocChunk *k = cls.current;
  if (!k || k->used == k->blocks) [[unlikely]]
    k = next_chunk(ctx, cls, block_size);
  // A free block is there: the search ends, wrapping once at most.
  SQUnsignedInteger32 w = k->cursor;
  uint64_t bits;
  while ((bits = k->freeBits[w]) == 0)
    w = w + 1 == k->words ? 0 : w + 1;
  k->freeBits[w] = bits & (bits - 1);
  k->cursor = w;
  k->used++;
  return k->Block(w * 64 + SQUnsignedInteger32(__builtin_ctzll(bits)));
}

void pool_give(SQAllocContext *ctx, SQAllocClass &cls, void *p, SQUnsignedInteger block_size)
{
  SQAllocChunk *k = sq_vm_pool_chunk(p);
  auto offset = uint64_t(static_cast<char *>(p) - reinterpret_cast<char *>(k) - k->firstBlock);
  auto i = SQUnsignedInteger32((offset * k->reciprocal) >> 32);
  // A block freed with another size than it was made with would be handed
  // out again over its neighbours.
  if (k->blockSize != block_size || offset != SQUnsignedInteger(i) * block_size || i >= k->blocks) [[unlikely]]
    TARS_FATAL("script block %p freed as %d bytes, made as %d", p, int(block_size), int(k->blockSize));
  const uint64_t bit = uint64_t(1) << (i % 64);
  if (k->freeBits[i / 64] & bit) [[unlikely]]
    TARS_FATAL("script block %p freed twice", p);
  k->freeBits[i / 64] |= bit;
  if (k == cls.current)
  {
    k->used--;
    return;
  }
  if (k->used-- == k->blocks)
    link_free(cls, k);
  if (k->used == 0)
  {
    unlink_free(cls, k);
    unlink_chunk(cls, k);
    k->next = ctx->emptyChunks;
    ctx->emptyChunks = k;
  }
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
  ctx->emptyChunks = nullptr;
  ctx->groups = nullptr;
  ctx->groupCount = ctx->groupCapacity = 0;
  ctx->rootVm = nullptr;
  ctx->strings = nullptr;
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
  for (SQUnsignedInteger32 i = 0; i < c->groupCount; i++)
    script_allocator->freeAligned(c->groups[i]);
  engine_allocator->free(c->groups);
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
    return pool_take(ctx, *cls, r);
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
    pool_give(ctx, *cls, p, round_up8(size));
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
