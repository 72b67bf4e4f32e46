#pragma once
// The VM allocator: one allocation context per script system. Blocks of up
// to SQ_ALLOC_MAX_POOLED bytes come from the context's pool: per 8-byte size
// class, aligned chunks of blocks of that size with a bit per block. A block
// is handed out at the lowest free address from the chunk's cursor on, so a
// million strings made in a row lie side by side with no per-block header,
// and blocks freed in any order are used again in address order, near their
// neighbours. Chunks come from script_allocator sixteen at a time; a chunk
// whose blocks are all free serves the next class that needs one, and all
// go back when the context is destroyed. Everything else
// goes to the engine's script_allocator. Blocks carry no header: callers free
// and resize a block with the size they allocated it with, in the context
// they allocated it from.
#include <nuvel/sqTypes.h>

#include <cstdint>

inline constexpr int SQ_ALLOC_CLASSES = 32; // 8, 16, ..., 256 bytes
inline constexpr SQUnsignedInteger SQ_ALLOC_MAX_POOLED = 8 * SQ_ALLOC_CLASSES;
// Chunks are this long and aligned to it: a block's chunk is its address
// rounded down. They are asked for in groups, so the alignment leaves one
// gap per group in the heap rather than one per chunk.
inline constexpr SQUnsignedInteger SQ_ALLOC_CHUNK = 65536;
inline constexpr SQUnsignedInteger SQ_ALLOC_GROUP_CHUNKS = 16;

// Under the address sanitizer contexts are made without a pool, so the
// sanitizer sees each object's own lifetime.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SQ_ALLOC_POOLED_BY_DEFAULT = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SQ_ALLOC_POOLED_BY_DEFAULT = false;
#else
inline constexpr bool SQ_ALLOC_POOLED_BY_DEFAULT = true;
#endif
#else
inline constexpr bool SQ_ALLOC_POOLED_BY_DEFAULT = true;
#endif

// The record at the start of a chunk; the free bits follow it, then, from
// firstBlock on, the blocks.
struct SQAllocChunk
{
  SQAllocContext *context;           // the context the chunk belongs to
  SQAllocChunk *prev, *next;         // the class's chunks
  SQAllocChunk *prevFree, *nextFree; // those with free blocks but the current one
  SQUnsignedInteger32 blockSize, blocks, used;
  SQUnsignedInteger32 cursor;     // the word of freeBits the next search starts at
  SQUnsignedInteger32 reciprocal; // 2^32 / blockSize rounded up: offset to index without a division
  SQUnsignedInteger32 firstBlock; // offset of block 0
  SQUnsignedInteger32 words;      // of freeBits
  uint64_t freeBits[1]; // bit i of word w set: block 64 w + i is free

  char *Block(SQUnsignedInteger32 i) { return reinterpret_cast<char *>(this) + firstBlock + SQUnsignedInteger(i) * blockSize; }
};

struct SQAllocClass
{
  SQAllocChunk *current;  // allocations come from here
  SQAllocChunk *chunks;   // every chunk of the class
  SQAllocChunk *withFree; // chunks with free blocks, the current one aside
};

struct SQAllocContext
{
  bool pooled;
  SQAllocClass classes[SQ_ALLOC_CLASSES];
  SQAllocChunk *emptyChunks; // of no class, linked through next
  void **groups;             // the groups of chunks, to give back at the end
  SQUnsignedInteger32 groupCount, groupCapacity;
  // The system's first thread; only handed to the large-allocation hook.
  SQVM *rootVm;
  // The system's string table: a string in the pool finds it through its
  // chunk's context, so strings need no pointer of their own to it.
  SQStringTable *strings;
};

// Whether a block of size bytes from ctx comes from its pool (the same
// answer for the block's whole life: a context's choice never changes).
inline bool sq_vm_pools(const SQAllocContext *ctx, SQUnsignedInteger size)
{
  return ctx && ctx->pooled && size - 1 < SQ_ALLOC_MAX_POOLED;
}

// The chunk of a block from a pool: its address rounded down.
inline SQAllocChunk *sq_vm_pool_chunk(const void *block)
{
  return reinterpret_cast<SQAllocChunk *>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(SQ_ALLOC_CHUNK - 1));
}

// The context a block from a pool belongs to.
inline SQAllocContext *sq_vm_pool_context(const void *block) { return sq_vm_pool_chunk(block)->context; }

// Notification for very large requests: (rounded size, threshold, root VM).
using SQHugeAllocHook = void (*)(SQUnsignedInteger32 size, SQUnsignedInteger32 threshold, SQVM *root_vm);

// A context pooled as sq_vm_set_pooled_by_default last said.
void sq_vm_init_alloc_context(SQAllocContext **out);
void sq_vm_init_alloc_context(SQAllocContext **out, bool pooled);
// Process-wide, for contexts made from now on; returns the previous choice.
// Off, every block is script_allocator's own (tests that count its blocks
// see each object come and go).
bool sq_vm_set_pooled_by_default(bool pooled);
void sq_vm_assign_to_alloc_context(SQAllocContext *ctx, SQVM *vm);
void sq_vm_destroy_alloc_context(SQAllocContext **ctx);

// A null context bypasses the pool and the hook: its blocks are
// script_allocator's, and so must be freed with a null context too.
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
// serve). The bytes before the boundary are resident wherever the block's
// first page is (the allocator writes its record there): a caller that
// fills its block from the start (the compile arenas) uses them too.
// SQ_HUGE_PAGE is 0 where the system takes no advice.
#if defined(__linux__)
inline constexpr SQUnsignedInteger SQ_HUGE_PAGE = SQUnsignedInteger(2) << 20;
#else
inline constexpr SQUnsignedInteger SQ_HUGE_PAGE = 0;
#endif
void *sq_huge_page_span(void *from, SQUnsignedInteger size);

// The size class of a request, -1 for 0 bytes and above SQ_ALLOC_MAX_POOLED.
inline int sq_alloc_size_class(SQUnsignedInteger size)
{
  return (size == 0 || size > SQ_ALLOC_MAX_POOLED) ? -1 : int((size + 7) / 8 - 1);
}
