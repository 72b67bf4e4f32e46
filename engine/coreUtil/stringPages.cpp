// StringPages: the append-only arena of name text, addressed by one 32-bit offset.
// Bytes never move once appended: the name maps keep raw offsets into it.
#include <util/tarsStringPages.h>
#include <debug/tarsFatal.h>

#include <cstring>

namespace
{
// Pages of 2^31 bytes and more would not leave room for a page index.
constexpr uint8_t MAX_BITS = 31;

// Number of bits for a page that holds n bytes: 256 gives 8 and 257 gives 9.
uint8_t bits_for(uint32_t n)
{
  uint8_t b = 0;
  while (b < 32 && (uint64_t(1) << b) < n)
    b++;
  return b;
}
} // namespace

StringPages::StringPages(uint8_t first_page_bits, uint8_t max_page_bits) :
  fullPages(default_allocator), firstBits(first_page_bits), pageBits(first_page_bits), maxBits(max_page_bits)
{}

StringPages::~StringPages()
{
  clear();
  fullPages.release();
}

void StringPages::addPage(uint32_t n)
{
  uint32_t size;
  // maxBits decides how every offset is split, so it may be raised only here, while no page exists
  // and no offset is in use.
  if (!current.data && fullPages.empty())
  {
    uint8_t bits = bits_for(n);
    if (bits < firstBits)
      bits = firstBits;
    if (bits > MAX_BITS)
      TARS_FATAL("StringPages: a text of %u bytes does not fit one page", n);
    firstBits = pageBits = bits;
    if (bits > maxBits)
      maxBits = bits;
    size = uint32_t(1) << bits;
  }
  else
  {
    // Each new page doubles the last until maxBits: from 8 bits with a maximum of 13, the pages
    // run 256, 512 and so on to 8192 bytes.
    uint8_t bits = pageBits + 1 < maxBits ? uint8_t(pageBits + 1) : maxBits;
    while ((uint64_t(1) << bits) < n && bits < maxBits)
      bits++;
    pageBits = bits;
    // A text too long for a regular page gets one of exactly n bytes. It starts at position 0 and
    // fills the page, so no further bytes land at a position beyond the in-page bits.
    size = (uint64_t(1) << maxBits) < n ? n : uint32_t(1) << bits;
  }
  pushPage(size, static_cast<char *>(default_allocator->alloc(size)));
}

// Takes over the buffer, which clear() later frees. Room left in the previous page is not used
// again.
void StringPages::pushPage(uint32_t size, char *buffer)
{
  if (current.data || !fullPages.empty())
  {
    // Every page needs an index that leaves the in-page bits free.
    if (uint64_t(fullPages.size()) + 2 > (uint64_t(1) << (32 - maxBits)))
      TARS_FATAL("StringPages: more than %llu pages", uint64_t(1) << (32 - maxBits));
    fullPages.push_back(current);
  }
  current = {buffer, size, 0};
}

// Only makes room; the caller must write the bytes and then move used and free. The offset joins
// page index and position: with maxBits 13, index 2 and 100 bytes used it is 2 * 8192 + 100 =
// 16484.
uint32_t StringPages::reserveRoom(uint32_t n)
{
  if (current.free < n)
    addPage(n);
  return current.used + (fullPages.size() << maxBits);
}

uint32_t StringPages::addData(const void *bytes, uint32_t n)
{
  uint32_t offset = reserveRoom(n);
  if (n)
    memcpy(current.data + current.used, bytes, n);
  current.used += n;
  current.free -= n;
  return offset;
}

uint32_t StringPages::addString(const char *text, uint32_t len)
{
  // One byte more is needed for the closing zero, and len + 1 would wrap to 0 here.
  if (len == UINT32_MAX)
    TARS_FATAL("StringPages: a text of %u bytes does not fit one page", len);
  uint32_t offset = reserveRoom(len + 1);
  if (len)
    memcpy(current.data + current.used, text, len);
  current.data[current.used + len] = 0;
  current.used += len + 1;
  current.free -= len + 1;
  return offset;
}

// The page being filled is not in fullPages yet, so its index equals the number of full pages.
const StringPages::Page &StringPages::pageOf(uint32_t offset) const
{
  uint32_t index = offset >> maxBits;
  return index == fullPages.size() ? current : fullPages[index];
}

const char *StringPages::getData(uint32_t offset) const
{
  return pageOf(offset).data + (offset & ((uint32_t(1) << maxBits) - 1));
}

const char *StringPages::getData(uint32_t offset, uint32_t &bytes_to_page_end) const
{
  const Page &p = pageOf(offset);
  uint32_t inside = offset & ((uint32_t(1) << maxBits) - 1);
  bytes_to_page_end = p.free + p.used - inside;
  return p.data + inside;
}

size_t StringPages::totalBytes() const
{
  size_t n = current.free + current.used;
  for (const Page &p : fullPages)
    n += p.free + p.used;
  return n;
}

size_t StringPages::usedBytes() const
{
  size_t n = current.used;
  for (const Page &p : fullPages)
    n += p.used;
  return n;
}

// Invalidates every offset and pointer handed out. Page sizes start again at firstBits, while a
// maxBits raised by a long first text stays raised.
void StringPages::clear()
{
  for (const Page &p : fullPages)
    default_allocator->free(p.data);
  fullPages.clear();
  if (current.data)
    default_allocator->free(current.data);
  current = {nullptr, 0, 0};
  pageBits = firstBits;
}

void StringPages::shrinkToFit() { fullPages.shrink_to_fit(); }
