#pragma once
// Lines on their way to one sink's writer. Any thread puts a finished line
// in without a lock; the holder of the log lock takes them out, oldest
// first, and hands them to the writer. So a logging thread shares only the
// ring's cursor with the others instead of queueing at the log lock for
// every line, and the lock's holder writes whatever has come meanwhile.
//
// A line takes whole 64-byte blocks (so two threads never write into one
// cache line): its length, then its bytes, which may run over the ring's
// end. Whether the line starting at a block is finished sits in a separate
// mark per block, set last by the writing thread and cleared by the taker;
// the marks are only ever read and written as atomics, so any thread may
// look whether the oldest line is finished.
#include <atomic>
#include <cstdint>

class LogLineRing
{
public:
  static constexpr uint32_t CAPACITY = 1u << 16;
  static constexpr uint32_t BLOCK = 64;
  // Longer lines are written under the lock, past the ring.
  static constexpr uint32_t MAX_LINE = CAPACITY / 4;
  static constexpr uint8_t FLAG_SCRAMBLE = 2;

  // False when the line does not fit now (too long or the ring is full).
  bool put(const char *bytes, uint32_t n, uint8_t flags);

  // Whether the oldest line in the ring is finished (another thread may be
  // taking it out at the same time: then the answer may be a moment old).
  // The mark is read sequentially consistent, as put() sets it.
  bool ready() const
  {
    return mark_at(consumed.load(std::memory_order_acquire)).load(std::memory_order_seq_cst) != 0;
  }
  // Whether a line was put in and not yet taken out (finished or not).
  bool holds_lines() const
  {
    return reserved.load(std::memory_order_acquire) != consumed.load(std::memory_order_acquire);
  }
  // Whether every line put in before `mark` has been taken out.
  bool taken_up_to(uint64_t mark) const { return consumed.load(std::memory_order_acquire) >= mark; }
  uint64_t put_mark() const { return reserved.load(std::memory_order_acquire); }

  // Takes out each finished line in order, up to the first unfinished one
  // (one thread at a time): `fn` gets the line as one or two pieces and may
  // change their bytes in place.
  template <class Fn> void take(Fn &&fn);

private:
  static constexpr uint8_t FINISHED = 1;
  static constexpr uint32_t size_of(uint32_t n) { return (4 + n + BLOCK - 1) & ~(BLOCK - 1); }
  // One cache line each: the threads finishing neighbouring lines and the
  // taker clearing older ones would otherwise pass one line around.
  struct alignas(64) Mark
  {
    std::atomic<uint8_t> value{0};
  };
  std::atomic<uint8_t> &mark_at(uint64_t pos) { return marks[pos % CAPACITY / BLOCK].value; }
  const std::atomic<uint8_t> &mark_at(uint64_t pos) const { return marks[pos % CAPACITY / BLOCK].value; }

  alignas(64) std::atomic<uint64_t> reserved{0};
  alignas(64) std::atomic<uint64_t> consumed{0};
  Mark marks[CAPACITY / BLOCK];
  alignas(64) uint8_t bytes[CAPACITY] = {};
};

template <class Fn> void LogLineRing::take(Fn &&fn)
{
  uint64_t pos = consumed.load(std::memory_order_relaxed);
  uint64_t given_back = pos;
  for (;;)
  {
    std::atomic<uint8_t> &mark = mark_at(pos);
    const uint8_t m = mark.load(std::memory_order_acquire);
    if (!(m & FINISHED))
      break;
    // Blocks start at multiples of 64, so the length never runs over the end.
    const uint8_t *head = bytes + pos % CAPACITY;
    const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    const uint32_t at = uint32_t((pos + 4) % CAPACITY);
    const uint32_t first = n < CAPACITY - at ? n : CAPACITY - at;
    fn(reinterpret_cast<char *>(bytes + at), first, reinterpret_cast<char *>(bytes), n - first,
      (m & FLAG_SCRAMBLE) != 0);
    mark.store(0, std::memory_order_relaxed);
    pos += size_of(n);
    // A long run gives space back on the way, so writers need not wait for its end.
    if (pos - given_back >= CAPACITY / 4)
    {
      consumed.store(pos, std::memory_order_release);
      given_back = pos;
    }
  }
  consumed.store(pos, std::memory_order_release);
}
