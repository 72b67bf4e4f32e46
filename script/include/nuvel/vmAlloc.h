#pragma once
// The VM allocator: one allocation context per script system with a small
// cache of freed blocks per 8-byte size class; everything else goes to the
// engine's script_allocator. Blocks carry no header: callers free and resize
// a block with the size they allocated it with.
#include <nuvel/sqTypes.h>

inline constexpr int SQ_ALLOC_CLASSES = 20;     // 8, 16, ..., 160 bytes
inline constexpr int SQ_ALLOC_CLASS_DEPTH = 8;  // cached blocks per class
inline constexpr SQUnsignedInteger SQ_ALLOC_MAX_CACHED = 8 * SQ_ALLOC_CLASSES;

struct SQAllocContext
{
  SQUnsignedInteger32 freeCount[SQ_ALLOC_CLASSES];
  // Entries 0 .. freeCount-1 of a class are its cached blocks; the last is the top.
  void *freeStack[SQ_ALLOC_CLASSES][SQ_ALLOC_CLASS_DEPTH];
  // The system's first thread; only handed to the large-allocation hook.
  SQVM *rootVm;
};

// Notification for very large requests: (rounded size, threshold, root VM).
using SQHugeAllocHook = void (*)(SQUnsignedInteger32 size, SQUnsignedInteger32 threshold, SQVM *root_vm);

void sq_vm_init_alloc_context(SQAllocContext **out);
void sq_vm_assign_to_alloc_context(SQAllocContext *ctx, SQVM *vm);
void sq_vm_destroy_alloc_context(SQAllocContext **ctx);

// A null context bypasses the cache and the hook.
void *sq_vm_malloc(SQAllocContext *ctx, SQUnsignedInteger size);
void *sq_vm_realloc(SQAllocContext *ctx, void *p, SQUnsignedInteger old_size, SQUnsignedInteger new_size);
void sq_vm_free(SQAllocContext *ctx, void *p, SQUnsignedInteger size);

// Process-wide; returns the low 32 bits of the previous threshold. A negative
// value becomes a threshold no size reaches.
SQInt32 sq_set_huge_alloc_threshold(SQInt32 threshold);
void sq_set_huge_alloc_hook(SQHugeAllocHook hook, SQUnsignedInteger32 threshold);

// Large blocks that are read all over (a string table's buckets, the
// analyser's arena) on huge pages: a fresh 4 KB page costs a fault and
// random loads over megabytes of them miss the TLB. A block SQ_HUGE_PAGE
// bytes longer than needed holds size bytes from the first huge-page
// boundary at or after from; sq_huge_page_span returns that boundary and
// asks for huge pages there (advice only: where there are none, small pages
// serve). The bytes before the boundary are never touched, so they cost
// address space only. SQ_HUGE_PAGE is 0 where the system takes no advice.
#if defined(__linux__)
inline constexpr SQUnsignedInteger SQ_HUGE_PAGE = SQUnsignedInteger(2) << 20;
#else
inline constexpr SQUnsignedInteger SQ_HUGE_PAGE = 0;
#endif
void *sq_huge_page_span(void *from, SQUnsignedInteger size);

// The size class of a request, -1 for 0 bytes and above 160.
inline int sq_alloc_size_class(SQUnsignedInteger size)
{
  return (size == 0 || size > SQ_ALLOC_MAX_CACHED) ? -1 : int((size + 7) / 8 - 1);
}
