// Paged pool of fixed-size items (sub-block objects and buffer headers).
#include "fixedBlockPool.h"

#include <debug/tarsFatal.h>
#include <memory/tarsMemBase.h>

#include <cstring>
#include <utility>

namespace
{
// The largest value tableCapacity can hold, as it has 16 bits.
constexpr uint32_t MAX_TABLE = 0xFFFF;

uint16_t next_free(const char *item)
{
  uint16_t v;
  memcpy(&v, item, sizeof(v));
  return v;
}
void set_next_free(char *item, uint16_t v) { memcpy(item, &v, sizeof(v)); }
} // namespace

uint32_t FixedBlockPool::pageCount() const
{
  uint32_t n = 0;
  while (n < tableCapacity && pages[n].items)
    n++;
  return n;
}

size_t FixedBlockPool::allocatedBytes() const
{
  size_t n = size_t(tableCapacity) * sizeof(Page);
  for (uint32_t i = 0; i < tableCapacity && pages[i].items; i++)
    n += size_t(pages[i].capacity) * itemSize;
  return n;
}

void FixedBlockPool::addPage(uint32_t capacity)
{
  uint32_t slot = pageCount();
  if (slot == tableCapacity)
  {
    if (tableCapacity == MAX_TABLE)
      fatal_error_at(__FILE__, __LINE__, "FixedBlockPool: page table is full", nullptr, 0);
    // The table grows 4, 8, 16 and so on; doubling 32768 would give 65536, which is cut to 65535.
    uint32_t cap = tableCapacity ? tableCapacity * 2u : 4u;
    if (cap > MAX_TABLE)
      cap = MAX_TABLE;
    Page *table = (Page *)engine_allocator->alloc(cap * sizeof(Page));
    if (tableCapacity)
      memcpy(table, pages, tableCapacity * sizeof(Page));
    // pageCount() stops at the first descriptor with null items, so unused ones must be zeroed.
    memset(table + tableCapacity, 0, (cap - tableCapacity) * sizeof(Page));
    engine_allocator->free(pages);
    pages = table;
    tableCapacity = uint16_t(cap);
  }
  Page &p = pages[slot];
  p.items = (char *)engine_allocator->alloc(size_t(capacity) * itemSize);
  p.used = 0;
  p.capacity = uint16_t(capacity);
  p.firstFree = 0;
  // Each item links to the next, and the last one links to `capacity`, which marks the end of the
  // chain.
  for (uint32_t i = 0; i < capacity; i++)
    set_next_free(p.items + size_t(i) * itemSize, uint16_t(i + 1));
  std::swap(pages[0], pages[slot]);
}

// Tries the front page, then the first page with room, which is swapped to the front, and only
// then adds a page.
void *FixedBlockPool::allocateOne()
{
  if (!pages || !pages[0].items || pages[0].used == pages[0].capacity)
  {
    uint32_t n = pageCount(), found = n, largest = 0;
    for (uint32_t i = 0; i < n && found == n; i++)
      if (pages[i].used < pages[i].capacity)
        found = i;
    for (uint32_t i = 0; i < n; i++)
      if (pages[i].capacity > largest)
        largest = pages[i].capacity;
    if (found < n)
      std::swap(pages[0], pages[found]);
    else
    {
      // Twice the largest page still present, so page sizes run 1, 2, 4 and so on. Once all pages
      // have been freed, growth starts over from firstPageItems.
      uint32_t cap = largest ? largest * 2 : firstPageItems;
      addPage(cap > MAX_PAGE_ITEMS ? MAX_PAGE_ITEMS : cap);
    }
  }
  Page &p = pages[0];
  char *item = p.items + size_t(p.firstFree) * itemSize;
  p.firstFree = next_free(item);
  p.used++;
  return item;
}

void FixedBlockPool::freeOne(void *item)
{
  if (!item)
    return;
  uint32_t n = pageCount();
  for (uint32_t i = 0; i < n; i++)
  {
    Page &p = pages[i];
    uintptr_t at = uintptr_t(item), start = uintptr_t(p.items);
    if (at < start || at >= start + size_t(p.capacity) * itemSize)
      continue;
    // With 24-byte items, an address 72 bytes into the page is item 3. The freed item becomes the
    // head of the chain and is the next one taken from this page.
    uint16_t index = uint16_t((at - start) / itemSize);
    set_next_free((char *)item, p.firstFree);
    p.firstFree = index;
    if (--p.used == 0)
    {
      engine_allocator->free(p.items);
      // The last descriptor fills the hole, which keeps the used descriptors at the front of the
      // table. If the emptied page is itself the last, this copies it onto itself before it is
      // zeroed.
      p = pages[n - 1];
      pages[n - 1] = Page{};
    }
    return;
  }
  fatal_error_at(__FILE__, __LINE__, "FixedBlockPool: item does not belong to the pool", nullptr, 0);
}

// Only memory is released: no destructor runs for items still in use. The pool can be used again
// afterwards.
void FixedBlockPool::clear()
{
  for (uint32_t i = 0; i < tableCapacity && pages[i].items; i++)
    engine_allocator->free(pages[i].items);
  engine_allocator->free(pages);
  pages = nullptr;
  tableCapacity = 0;
}
