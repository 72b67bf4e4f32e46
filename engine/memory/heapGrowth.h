#pragma once
// Huge pages for the C heap as it grows (see memory/tarsHeapPolicy.h): the
// counted allocator hands every block it gets to note_block, which costs
// one compare unless the block reaches just above the part of the heap
// already advised (a block may start below the old top and end above it).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tars_heap
{
// The top of the heap advised so far; 0 while huge pages are not asked for.
extern std::atomic<uintptr_t> advised_top;
// The furthest above the advised top a block from the heap's newest growth
// can end: the largest block the heap serves plus its top pad, with room.
inline constexpr uintptr_t GROWTH_WINDOW = uintptr_t(128) << 20;

void advise_growth();

inline void note_block(void *p, size_t size)
{
  const uintptr_t top = advised_top.load(std::memory_order_relaxed);
  // Blocks of other arenas and of their own mappings lie far from the heap.
  if (reinterpret_cast<uintptr_t>(p) + size - top - 1 < GROWTH_WINDOW) [[unlikely]]
    if (top)
      advise_growth();
}
} // namespace tars_heap
