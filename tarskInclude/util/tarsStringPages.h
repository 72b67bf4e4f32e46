#pragma once
// Append-only arena for name text. Bytes never move once appended, so a name
// is known for its whole life by one 32-bit global offset: (page index <<
// max page bits) + offset inside the page. Nothing is removed; memory comes
// back only when the whole store is cleared or destroyed. Not synchronized.
#include <generic/tarsVector.h>

#include <cstddef>
#include <cstdint>

class StringPages
{
public:
  // Pages start at 2^first_page_bits bytes and double up to 2^max_page_bits;
  // a text longer than that gets a page of its own length.
  StringPages(uint8_t first_page_bits, uint8_t max_page_bits);
  ~StringPages();
  StringPages(const StringPages &) = delete;
  StringPages &operator=(const StringPages &) = delete;

  // Appends n bytes; the global offset of the first one.
  uint32_t addData(const void *bytes, uint32_t n);
  // Appends len bytes and a zero byte in one page.
  uint32_t addString(const char *text, uint32_t len);

  const char *getData(uint32_t offset) const;
  // Also the bytes from there to the end of its page, to bound a comparison.
  const char *getData(uint32_t offset, uint32_t &bytes_to_page_end) const;

  size_t totalBytes() const;
  size_t usedBytes() const;

  // Frees every page (keeps the page list's capacity); the next text starts
  // a new first page at offset 0.
  void clear();
  // Page list down to its count.
  void shrinkToFit();

  // Starts a new current page with at least n free bytes.
  void addPage(uint32_t n);
  // Retires the current page and installs `buffer` as an empty current page.
  void pushPage(uint32_t size, char *buffer);

  uint32_t fullPageCount() const { return fullPages.size(); }
  uint32_t currentPageSize() const { return current.free + current.used; }
  uint32_t currentFree() const { return current.free; }
  uint8_t firstPageBits() const { return firstBits; }
  uint8_t maxPageBits() const { return maxBits; }

private:
  struct Page
  {
    char *data;
    uint32_t free;
    uint32_t used;
  };
  const Page &pageOf(uint32_t offset) const;
  uint32_t reserveRoom(uint32_t n);

  Page current = {nullptr, 0, 0};
  tars::Vector<Page> fullPages;
  uint8_t firstBits;
  uint8_t pageBits;
  uint8_t maxBits;
};
