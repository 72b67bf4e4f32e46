// The VM allocator's size-class cache and large-allocation notification.
#include <nuvel/vmAlloc.h>

#include <memory/tarsMemBase.h>

#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{
SQUnsignedInteger huge_alloc_threshold = 8388608;
SQHugeAllocHook huge_alloc_hook = nullptr;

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

void *pop_cached(SQAllocContext *ctx, SQUnsignedInteger size)
{
  int c = sq_alloc_size_class(size);
  if (c < 0 || ctx->freeCount[c] == 0)
    return nullptr;
  return ctx->freeStack[c][--ctx->freeCount[c]];
}

bool push_cached(SQAllocContext *ctx, void *p, SQUnsignedInteger size)
{
  int c = sq_alloc_size_class(size);
  if (c < 0 || ctx->freeCount[c] >= SQ_ALLOC_CLASS_DEPTH)
    return false;
  ctx->freeStack[c][ctx->freeCount[c]++] = p;
  return true;
}
} // namespace

void sq_vm_init_alloc_context(SQAllocContext **out)
{
  auto *ctx = static_cast<SQAllocContext *>(engine_allocator->alloc(sizeof(SQAllocContext)));
  memset(ctx->freeCount, 0, sizeof(ctx->freeCount));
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
  for (int i = 0; i < SQ_ALLOC_CLASSES; i++)
  {
    for (SQUnsignedInteger32 j = 0; j < c->freeCount[i]; j++)
      script_allocator->free(c->freeStack[i][j]);
    c->freeCount[i] = 0;
  }
  engine_allocator->free(c);
  *ctx = nullptr;
}

void *sq_vm_malloc(SQAllocContext *ctx, SQUnsignedInteger size)
{
  SQUnsignedInteger r = round_up8(size);
  if (ctx)
  {
    check_huge(ctx, r);
    if (void *p = pop_cached(ctx, size))
      return p;
  }
  return script_allocator->alloc(r);
}

void *sq_vm_realloc(SQAllocContext *ctx, void *p, SQUnsignedInteger old_size, SQUnsignedInteger new_size)
{
  SQUnsignedInteger ro = round_up8(old_size), rn = round_up8(new_size);
  if (ro == rn)
    return p;
  if (ctx)
  {
    check_huge(ctx, rn);
    if (void *b = pop_cached(ctx, new_size))
    {
      if (p)
      {
        memcpy(b, p, ro < rn ? ro : rn);
        if (!push_cached(ctx, p, old_size))
          script_allocator->free(p);
      }
      return b;
    }
  }
  return script_allocator->realloc(p, rn);
}

void sq_vm_free(SQAllocContext *ctx, void *p, SQUnsignedInteger size)
{
  if (!p)
    return;
  if (ctx && push_cached(ctx, p, size))
    return;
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
