#pragma once
// Lines on their way to one sink's writer. Any thread puts a finished line
// in without a lock; the holder of the log lock takes them out, oldest
// first, and hands them to the writer. So a logging thread shares only the
// ring's cursor with the others instead of queueing at the log lock for
// every line, and the lock's holder writes whatever has come meanwhile.
//
// Each line is a 4-byte header (length and flags, written last) and the
// bytes, padded to 4; a line may run over the ring's end. Taken space is
// zeroed before it is given back, so a header that is not finished reads 0.
#include <atomic>
#include <cstdint>

class LogLineRing
{
public:
  static constexpr uint32_t CAPACITY = 1u << 16;
  // Longer lines are written under the lock, past the ring.
  static constexpr uint32_t MAX_LINE = CAPACITY / 4;
  static constexpr uint32_t FLAG_SCRAMBLE = 1u << 30;

  // False when the line does not fit now (too long or the ring is full).
  bool put(const char *bytes, uint32_t n, uint32_t flags);

  // Whether a line was put in and not yet taken out (maybe not finished:
  // only the taker reads headers, so no thread reads one while its space
  // is being filled again).
  bool holds_lines() const
  {
    return reserved.load(std::memory_order_acquire) != consumed.load(std::memory_order_acquire);
  }
  // Whether every line put in before `mark` has been taken out.
  bool taken_up_to(uint64_t mark) const { return consumed.load(std::memory_order_acquire) >= mark; }
  uint64_t put_mark() const { return reserved.load(std::memory_order_acquire); }

  // Takes out each finished line in order, up to the first unfinished one
  // (one thread at a time): `fn` gets the line as one or two pieces and may
  // change their bytes in place. How many lines were taken.
  template <class Fn> int take(Fn &&fn);

private:
  uint32_t header_at(uint64_t pos) const;
  // Clears a taken line: its header as an atomic word (another thread may
  // be looking whether the oldest line is finished), then its bytes.
  void zero(uint64_t pos, uint32_t n);

  alignas(64) std::atomic<uint64_t> reserved{0};
  alignas(64) std::atomic<uint64_t> consumed{0};
  alignas(64) uint8_t bytes[CAPACITY] = {};
};

namespace logring
{
constexpr uint32_t FINISHED = 1u << 31;
constexpr uint32_t LENGTH_MASK = (1u << 30) - 1;
constexpr uint32_t record_size(uint32_t n) { return 4 + ((n + 3) & ~3u); }
} // namespace logring

template <class Fn> int LogLineRing::take(Fn &&fn)
{
  uint64_t pos = consumed.load(std::memory_order_relaxed);
  uint64_t given_back = pos;
  int taken = 0;
  for (;;)
  {
    const uint32_t h = header_at(pos);
    if (!(h & logring::FINISHED))
      break;
    const uint32_t n = h & logring::LENGTH_MASK;
    const uint32_t at = uint32_t((pos + 4) % CAPACITY);
    const uint32_t first = n < CAPACITY - at ? n : CAPACITY - at;
    fn(reinterpret_cast<char *>(bytes + at), first, reinterpret_cast<char *>(bytes), n - first,
      (h & FLAG_SCRAMBLE) != 0);
    const uint32_t size = logring::record_size(n);
    zero(pos, size);
    pos += size;
    taken++;
    // A long run gives space back on the way, so writers need not wait for its end.
    if (pos - given_back >= CAPACITY / 4)
    {
      consumed.store(pos, std::memory_order_release);
      given_back = pos;
    }
  }
  consumed.store(pos, std::memory_order_release);
  return taken;
}
