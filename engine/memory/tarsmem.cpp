// The counted allocators and the global allocator handles every engine container and stream uses.
// A block goes back through the allocator that made it: each one counts what it handed out.
#include <memory/tarsMemBase.h>
#include <util/tarsTextBuffer.h>
#include <debug/tarsFatal.h>
#include "tarsmemPlatform.h"
#include "heapGrowth.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>

static constexpr const char *MEM_SRC = "prog/engine/memory/tarsmem";

// Page-aligned block of any size (valloc is not declared in strict C++ mode).
static void *platform_valloc_default(size_t size)
{
  void *p = nullptr;
  return ::posix_memalign(&p, 4096, size) == 0 ? p : nullptr;
}

PlatformAllocEntryPoints platform_alloc = {
  &::malloc, &::calloc, &::posix_memalign, &::aligned_alloc, &platform_valloc_default, &::realloc, &::free};

size_t platform_usable_size(void *p) { return p ? ::malloc_usable_size(p) : 0; }

namespace
{
constinit TarsStdMemoryAllocator std_instance;

// The counters are kept per thread, so an allocation touches only a cache
// line of its own thread; readers add up every thread's figures. A thread
// that ends folds its figures into `retired_*` (blocks it leaves to other
// threads stay counted) and gives its slot to the next thread that starts.
struct alignas(64) ThreadCounters
{
  std::atomic<int64_t> units{0};
  std::atomic<int64_t> blocks{0};
  ThreadCounters *next = nullptr;
  bool inUse = false;
};

constinit std::atomic<int64_t> retired_units{0};
constinit std::atomic<int64_t> retired_blocks{0};
// Guards the slot list, attaching and detaching, and the readers' sum, so a
// sum never sees a thread's figures both in its slot and in `retired_*`.
constinit std::atomic_flag slots_lock = ATOMIC_FLAG_INIT;
constinit ThreadCounters *slots = nullptr;
constinit pthread_key_t slot_key = {};
constinit bool slot_key_made = false;

thread_local constinit ThreadCounters *thread_slot = nullptr;
// Set once this thread's slot has been given back; later frees of the
// thread (other exit handlers) count straight into `retired_*`.
thread_local constinit bool thread_slot_gone = false;

void lock_slots()
{
  while (slots_lock.test_and_set(std::memory_order_acquire))
    sched_yield();
}
void unlock_slots() { slots_lock.clear(std::memory_order_release); }

void detach_slot(void *slot)
{
  auto *s = static_cast<ThreadCounters *>(slot);
  lock_slots();
  retired_units.fetch_add(s->units.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  retired_blocks.fetch_add(s->blocks.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  s->inUse = false;
  unlock_slots();
  thread_slot = nullptr;
  thread_slot_gone = true;
}

// A fork copies only the forking thread: the lock must not be held by
// another thread at that moment.
void lock_slots_for_fork() { lock_slots(); }

__attribute__((noinline)) ThreadCounters *attach_slot()
{
  if (thread_slot_gone)
    return nullptr;
  lock_slots();
  if (!slot_key_made)
  {
    if (pthread_key_create(&slot_key, &detach_slot) != 0)
    {
      unlock_slots();
      return nullptr;
    }
    slot_key_made = true;
    pthread_atfork(&lock_slots_for_fork, &unlock_slots, &unlock_slots);
  }
  ThreadCounters *s = slots;
  while (s && s->inUse)
    s = s->next;
  if (!s)
  {
    // Slots come from the C library itself (never counted, never a test's
    // stand-in platform) and are kept
    // for reuse; there are never more of them than threads alive at once.
    void *mem = ::aligned_alloc(alignof(ThreadCounters), sizeof(ThreadCounters));
    if (!mem)
    {
      unlock_slots();
      return nullptr;
    }
    s = new (mem) ThreadCounters;
    s->next = slots;
    slots = s;
  }
  s->inUse = true;
  unlock_slots();
  thread_slot = s;
  pthread_setspecific(slot_key, s);
  return s;
}

inline void add_counts(int64_t units, int64_t blocks)
{
  ThreadCounters *s = thread_slot;
  if (__builtin_expect(!s, 0) && !(s = attach_slot()))
  {
    retired_units.fetch_add(units, std::memory_order_relaxed);
    retired_blocks.fetch_add(blocks, std::memory_order_relaxed);
    return;
  }
  // Only this thread writes its slot: a plain add, no locked instruction.
  s->units.store(s->units.load(std::memory_order_relaxed) + units, std::memory_order_relaxed);
  s->blocks.store(s->blocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
}

struct CountTotals
{
  int64_t units, blocks;
};

CountTotals count_totals()
{
  lock_slots();
  CountTotals t{retired_units.load(std::memory_order_relaxed), retired_blocks.load(std::memory_order_relaxed)};
  for (ThreadCounters *s = slots; s; s = s->next)
  {
    t.units += s->units.load(std::memory_order_relaxed);
    t.blocks += s->blocks.load(std::memory_order_relaxed);
  }
  unlock_slots();
  return t;
}

// A block's size in 16-byte units: its usable size rounded up.
inline int64_t library_units(void *p) { return int64_t((platform_usable_size(p) + 15) / 16); }

// glibc keeps a block's chunk size in the word before it (a multiple of 16,
// flags in the low bits); the usable size is that less 8, or less 16 for a
// block mapped on its own. Reading the word gives the same units as asking
// the library, without two calls per allocation. A C library that is not
// glibc's (a sanitizer's, one a tool substitutes at run time) is caught by a
// comparison on the program's first blocks; then the library is asked.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
  __has_feature(hwaddress_sanitizer)
#define TARS_MEM_SANITIZED 1
#endif
#endif
#if defined(__GLIBC__) && !defined(TARS_MEM_SANITIZED) && !defined(__SANITIZE_ADDRESS__) && \
  !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_HWADDRESS__)
#define TARS_MEM_CHUNK_WORD 1
#else
#define TARS_MEM_CHUNK_WORD 0
#endif

#if TARS_MEM_CHUNK_WORD
inline int64_t chunk_word_units(const void *p)
{
  // The address is formed as a number: the word lies outside the block.
  const auto *at = reinterpret_cast<const size_t *>(reinterpret_cast<uintptr_t>(p) - sizeof(size_t));
  const size_t word = *at;
  constexpr size_t mapped_flag = 2;
  return int64_t(word >> 4) - int64_t((word & mapped_flag) ? 1 : 0);
}

// Blocks measured both ways before the chunk word is trusted; -1 once the
// two ever differ (the C library is not glibc's), and the library is asked
// from then on. The first blocks of the program are the probe, so nothing
// is allocated for it and the heap is left as it was.
constexpr int trusted_after = 64;
constinit std::atomic<int> agreeing_blocks{0};

__attribute__((noinline)) int64_t checked_units(void *p)
{
  const int64_t asked = library_units(p);
  if (agreeing_blocks.load(std::memory_order_relaxed) < 0)
    return asked;
  if (chunk_word_units(p) != asked)
    agreeing_blocks.store(-1, std::memory_order_relaxed);
  else
  {
    int seen = agreeing_blocks.load(std::memory_order_relaxed);
    while (seen >= 0 && seen < trusted_after &&
           !agreeing_blocks.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed))
    {
    }
  }
  return asked;
}

inline int64_t block_units(void *p)
{
  if (__builtin_expect(agreeing_blocks.load(std::memory_order_relaxed) >= trusted_after, 1))
    return chunk_word_units(p);
  return checked_units(p);
}
#else
inline int64_t block_units(void *p) { return library_units(p); }
#endif

inline void count_block(void *p)
{
  if (p)
  {
    const int64_t units = block_units(p);
    add_counts(units, 1);
    tars_heap::note_block(p, size_t(units) * 16);
  }
}

inline void uncount_block(void *p)
{
  if (p)
    add_counts(-block_units(p), -1);
}

size_t round_up(size_t n, size_t a)
{
  size_t r = n % a;
  if (r == 0)
    return n;
  return n > SIZE_MAX - (a - r) ? SIZE_MAX : n + (a - r);
}

// Shared by posix_memalign, aligned_alloc and allocAligned; the result is counted.
void *aligned_block(size_t size, size_t alignment)
{
  void *p;
  if (alignment == 0)
    p = platform_alloc.valloc(size);
  else
  {
    // aligned_alloc is given a multiple of the alignment: a strict C
    // library (or a sanitizer's) refuses any other size.
    p = alignment <= 16 ? platform_alloc.malloc(size) : nullptr;
    if (!p)
      p = platform_alloc.aligned_alloc(alignment, round_up(size, alignment));
  }
  count_block(p);
  return p;
}

[[noreturn]] void out_of_memory(int line, size_t size)
{
  fatal_at(MEM_SRC, line, "Not enough memory to alloc %llu bytes", uint64_t(size));
}

void *counted_new(size_t size)
{
  void *p = platform_alloc.malloc(size);
  if (!p)
    out_of_memory(__LINE__, size);
  count_block(p);
  return p;
}

void counted_delete(void *p)
{
  uncount_block(p);
  if (p)
    platform_alloc.free(p);
}
} // namespace

constinit IMemAlloc *string_allocator = &std_instance;
constinit IMemAlloc *engine_allocator = &std_instance;
constinit IMemAlloc *scratch_allocator = &std_instance;
constinit IMemAlloc *default_allocator = &std_instance;
constinit IMemAlloc *script_allocator = &std_instance;
constinit IMemAlloc *load_buffer_allocator = &std_instance;
constinit IMemAlloc *csv_allocator = &std_instance;

TarsStdMemoryAllocator *tars_std_memory_allocator() { return &std_instance; }

void init_allocator_entry_points()
{
  // The counted layer does not replace the C allocator on this platform, so
  // the next definition of each entry point is the C library's own.
  platform_alloc = {
    &::malloc, &::calloc, &::posix_memalign, &::aligned_alloc, &platform_valloc_default, &::realloc, &::free};
  IMemAlloc **handles[] = {&string_allocator, &engine_allocator, &scratch_allocator, &default_allocator,
    &script_allocator, &load_buffer_allocator, &csv_allocator};
  for (IMemAlloc **h : handles)
    if (!*h)
      *h = &std_instance;
}

// --- TarsStdMemoryAllocator ---------------------------------------------------

void TarsStdMemoryAllocator::destroy()
{
  if (this == &std_instance)
    return;
  uncount_block(this);
  platform_alloc.free(this);
}

size_t TarsStdMemoryAllocator::getSize(void *p) { return platform_usable_size(p); }

void *TarsStdMemoryAllocator::alloc(size_t size)
{
  void *p = platform_alloc.malloc(size);
  if (!p)
    out_of_memory(__LINE__, size);
  count_block(p);
  return p;
}

void *TarsStdMemoryAllocator::tryAlloc(size_t size)
{
  void *p = platform_alloc.malloc(size);
  count_block(p);
  return p;
}

void *TarsStdMemoryAllocator::allocAligned(size_t size, size_t alignment)
{
  void *p = aligned_block(size, alignment);
  if (!p)
    fatal_at(MEM_SRC, __LINE__, "Not enough memory to alloc %llu bytes (alignment: %u)", uint64_t(size),
      uint32_t(alignment));
  return p;
}

bool TarsStdMemoryAllocator::resizeInplace(void *p, size_t size)
{
  if (!p || size == 0)
    return size == 0;
  return platform_usable_size(p) >= size;
}

void *TarsStdMemoryAllocator::realloc(void *p, size_t size)
{
  uncount_block(p);
  void *np = platform_alloc.realloc(p, size);
  if (!np)
  {
    if (size == 0)
      return nullptr;
    fatal_at(MEM_SRC, __LINE__, "Not enough memory in realloc(%p,%llu) call", p, uint64_t(size));
  }
  count_block(np);
  return np;
}

void TarsStdMemoryAllocator::free(void *p)
{
  if (!p)
    return;
  uncount_block(p);
  platform_alloc.free(p);
}

void TarsStdMemoryAllocator::freeAligned(void *p) { free(p); }

// --- counted C entry points ---------------------------------------------------

void *tars_malloc(size_t size)
{
  void *p = platform_alloc.malloc(size);
  count_block(p);
  return p;
}

void *tars_calloc(size_t n, size_t size)
{
  void *p = platform_alloc.calloc(n, size);
  count_block(p);
  return p;
}

void *tars_realloc(void *p, size_t size)
{
  uncount_block(p);
  void *np = platform_alloc.realloc(p, size);
  if (!np && size != 0)
  {
    // The old block is still valid and still ours.
    count_block(p);
    return nullptr;
  }
  count_block(np);
  return np;
}

void tars_free(void *p)
{
  if (!p)
    return;
  uncount_block(p);
  platform_alloc.free(p);
}

int tars_posix_memalign(void **out, size_t alignment, size_t size)
{
  void *p = aligned_block(size, alignment);
  *out = p;
  return p ? 0 : ENOMEM;
}

void *tars_aligned_alloc(size_t alignment, size_t size) { return aligned_block(size, alignment); }

void *tars_valloc(size_t size)
{
  void *p = platform_alloc.aligned_alloc(4096, round_up(size, 4096));
  count_block(p);
  return p;
}

char *tars_strdup(const char *text)
{
  if (!text)
    return nullptr;
  size_t n = strlen(text) + 1;
  char *p = static_cast<char *>(platform_alloc.malloc(n));
  if (!p)
    return nullptr;
  count_block(p);
  memcpy(p, text, n);
  return p;
}

wchar_t *tars_wcsdup(const wchar_t *text)
{
  if (!text)
    return nullptr;
  size_t n = wcslen(text) + 1;
  wchar_t *p = static_cast<wchar_t *>(platform_alloc.malloc(n * sizeof(wchar_t)));
  if (!p)
    return nullptr;
  count_block(p);
  memcpy(p, text, n * sizeof(wchar_t));
  return p;
}

char *str_dup(const char *text, IMemAlloc *allocator)
{
  if (!text)
    return nullptr;
  size_t n = strlen(text) + 1;
  char *p = static_cast<char *>(allocator->alloc(n));
  memcpy(p, text, n);
  return p;
}

void *default_alloc(size_t size) { return default_allocator->alloc(size); }
void default_free(void *p) { default_allocator->free(p); }
void *default_alloc_aligned(size_t size, size_t alignment) { return default_allocator->allocAligned(size, alignment); }
void default_free_aligned(void *p) { default_allocator->freeAligned(p); }
void *default_realloc(void *p, size_t size) { return default_allocator->realloc(p, size); }
bool default_resize_inplace(void *p, size_t size) { return default_allocator->resizeInplace(p, size); }
void *default_calloc(size_t n, size_t size)
{
  if (size && n > SIZE_MAX / size)
    fatal_at(MEM_SRC, __LINE__, "Not enough memory to alloc %llu bytes", uint64_t(SIZE_MAX));
  void *p = default_allocator->alloc(n * size);
  memset(p, 0, n * size);
  return p;
}

// --- statistics ---------------------------------------------------------------

static int64_t platform_bytes_in_use()
{
  struct mallinfo2 mi = ::mallinfo2();
  return int64_t(mi.uordblks + mi.hblkhd);
}

int64_t get_memory_allocated_bytes(bool with_platform)
{
  int64_t counted = count_totals().units * 16;
  if (with_platform)
  {
    int64_t zone = platform_bytes_in_use();
    if (zone > counted)
      counted = zone;
  }
  return counted;
}

int get_memory_allocated_kb(bool with_platform) { return int(get_memory_allocated_bytes(with_platform) / 1024); }

int64_t get_memory_blocks_count(bool /*with_platform*/)
{
  // The C library reports no count of chunks in use, so the counted figure stands.
  return count_totals().blocks;
}

void dump_memory_stats(char *buffer, int buffer_size)
{
  if (buffer_size <= 0)
    return;
  buffer[0] = 0;
  TextBuffer tb{buffer, buffer_size};
  static const char header[] = "--- Mem stats ---\n";
  text_buffer_append(tb, header, int(sizeof(header) - 1));
  if (tb.remaining <= 0)
    return;
  CountTotals totals = count_totals();
  int64_t counted = totals.units * 16;
  int64_t zone = platform_bytes_in_use();
  int64_t crt = zone > counted ? zone - counted : 0;
  text_buffer_printf(tb, "%dK in %d ptrs (+CRT: %dK)\n", int(counted / 1024), int(totals.blocks),
    int(crt / 1024));
}

// --- global operator new / delete ----------------------------------------------

void *operator new(size_t size) { return counted_new(size); }
void *operator new[](size_t size) { return counted_new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return tars_malloc(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return tars_malloc(size); }
void *operator new(size_t size, std::align_val_t a) { return std_instance.allocAligned(size, size_t(a)); }
void *operator new[](size_t size, std::align_val_t a) { return std_instance.allocAligned(size, size_t(a)); }
void operator delete(void *p) noexcept { counted_delete(p); }
void operator delete[](void *p) noexcept { counted_delete(p); }
void operator delete(void *p, size_t) noexcept { counted_delete(p); }
void operator delete[](void *p, size_t) noexcept { counted_delete(p); }
void operator delete(void *p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void *p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { counted_delete(p); }
