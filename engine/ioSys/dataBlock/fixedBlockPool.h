#pragma once
// Items of one fixed size taken from pages on the engine allocator. Pages
// double from one item up to 32768, so a large tree costs few allocations;
// the newest page (or the one last found with room) is kept first, so a
// take usually looks at one descriptor. Not synchronized.
#include <cstddef>
#include <cstdint>

class FixedBlockPool
{
public:
  static constexpr uint32_t MAX_PAGE_ITEMS = 32768;

  struct Page
  {
    char *items;
    uint32_t used;
    uint16_t capacity;
    // Free items are chained through their first 16 bits; the chain ends
    // with the page capacity.
    uint16_t firstFree;
  };

  // `item_size` must hold 16 bits and keep items aligned.
  explicit FixedBlockPool(uint32_t item_size) : itemSize(item_size) {}
  ~FixedBlockPool() { clear(); }
  FixedBlockPool(const FixedBlockPool &) = delete;
  FixedBlockPool &operator=(const FixedBlockPool &) = delete;

  // Never null: the engine allocator stops the program on exhaustion.
  void *allocateOne();
  // `item` must come from this pool; its page is freed when it empties.
  void freeOne(void *item);
  // Frees every page and the page table, whatever is still in use.
  void clear();

  uint32_t getItemSize() const { return itemSize; }
  // Pages in table order (the non-empty descriptors are the leading ones).
  uint32_t pageCount() const;
  const Page *page(uint32_t i) const { return pages + i; }
  size_t allocatedBytes() const;

private:
  void addPage(uint32_t capacity);

  Page *pages = nullptr;
  uint32_t itemSize;
  uint16_t tableCapacity = 0;
  uint16_t firstPageItems = 1;
};
