#include "logLineRing.h"

#include <cstring>

namespace
{
// Headers sit at multiples of 4, so one never runs over the ring's end.
std::atomic_ref<uint32_t> header_word(const uint8_t *bytes, uint64_t pos)
{
  uint8_t *at = const_cast<uint8_t *>(bytes) + pos % LogLineRing::CAPACITY;
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(at));
}
} // namespace

uint32_t LogLineRing::header_at(uint64_t pos) const { return header_word(bytes, pos).load(std::memory_order_acquire); }

void LogLineRing::zero(uint64_t pos, uint32_t n)
{
  header_word(bytes, pos).store(0, std::memory_order_relaxed);
  const uint32_t at = uint32_t((pos + 4) % CAPACITY);
  n -= 4;
  const uint32_t first = n < CAPACITY - at ? n : CAPACITY - at;
  memset(bytes + at, 0, first);
  if (first < n)
    memset(bytes, 0, n - first);
}

bool LogLineRing::put(const char *line, uint32_t n, uint32_t flags)
{
  const uint32_t size = logring::record_size(n);
  if (n > MAX_LINE)
    return false;
  uint64_t pos = reserved.load(std::memory_order_relaxed);
  do
  {
    // Acquire: the taker zeroed the space before it gave it back.
    if (pos + size - consumed.load(std::memory_order_acquire) > CAPACITY)
      return false;
  } while (!reserved.compare_exchange_weak(pos, pos + size, std::memory_order_relaxed));

  const uint32_t at = uint32_t((pos + 4) % CAPACITY);
  const uint32_t first = n < CAPACITY - at ? n : CAPACITY - at;
  memcpy(bytes + at, line, first);
  if (first < n)
    memcpy(bytes, line + first, n - first);
  header_word(bytes, pos).store(n | (flags & FLAG_SCRAMBLE) | logring::FINISHED, std::memory_order_release);
  return true;
}
