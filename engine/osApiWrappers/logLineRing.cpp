// LogLineRing: finished log lines put in by any thread without a lock, taken out by the log lock's holder.
// A line's block mark is set last by its writer, so the taker never reads a line that is still being written.
#include "logLineRing.h"

#include <cstring>

bool LogLineRing::put(const char *line, uint32_t n, uint8_t flags)
{
  if (n > MAX_LINE)
    return false;
  const uint32_t size = size_of(n);
  uint64_t pos = reserved.load(std::memory_order_relaxed);
  do
  {
    // Acquire: the taker was done with the space before it gave it back.
    if (pos + size - consumed.load(std::memory_order_acquire) > CAPACITY)
      return false;
  } while (!reserved.compare_exchange_weak(pos, pos + size, std::memory_order_relaxed));

  uint8_t *head = bytes + pos % CAPACITY;
  head[0] = uint8_t(n);
  head[1] = uint8_t(n >> 8);
  head[2] = uint8_t(n >> 16);
  head[3] = uint8_t(n >> 24);
  const uint32_t at = uint32_t((pos + 4) % CAPACITY);
  const uint32_t first = n < CAPACITY - at ? n : CAPACITY - at;
  memcpy(bytes + at, line, first);
  if (first < n)
    memcpy(bytes, line + first, n - first);
  // Sequentially consistent, as is the look at the oldest mark in ready():
  // the log's writer pairs these with its lock flag (logWriter.cpp).
  mark_at(pos).store(uint8_t(FINISHED | (flags & FLAG_SCRAMBLE)), std::memory_order_seq_cst);
  return true;
}
