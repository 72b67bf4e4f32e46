#include "logLineRing.h"

#include <cstring>

uint32_t LogLineRing::header_at(uint64_t pos) const
{
  // Headers sit at multiples of 4, so one never runs over the ring's end.
  auto *word = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(bytes) + pos % CAPACITY);
  return std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire);
}

void LogLineRing::zero(uint64_t pos, uint32_t n)
{
  const uint32_t at = uint32_t(pos % CAPACITY);
  const uint32_t first = n < CAPACITY - at ? n : CAPACITY - at;
  memset(bytes + at, 0, first);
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
  memcpy(bytes, line + first, n - first);
  auto *word = reinterpret_cast<uint32_t *>(bytes + pos % CAPACITY);
  std::atomic_ref<uint32_t>(*word).store(n | (flags & FLAG_SCRAMBLE) | logring::FINISHED, std::memory_order_release);
  return true;
}

bool LogLineRing::ready() const { return header_at(consumed.load(std::memory_order_acquire)) & logring::FINISHED; }
