#pragma once
// The dump writer's complex area: byte runs (string texts with their zero,
// then the other multi-word values) stored once each, in the order they are
// first put, and the index that finds an equal run stored before.
#include "blkBinaryInternal.h"

#include <cstring>
#include <vector>

namespace blkbin
{
// Never 0: that marks an empty slot. A run that is a text and its zero
// hashes as the name maps hash the text, so a string value's hash, made for
// its name lookup, serves again; the usual short values take two
// multiplications.
uint32_t run_hash(const void *bytes, size_t len);

// A value's bytes: the usual sizes copied as fixed-size moves.
inline void copy_run(char *to, const char *from, uint32_t len)
{
  switch (len)
  {
    case 8: memcpy(to, from, 8); break;
    case 12: memcpy(to, from, 12); break;
    default: memcpy(to, from, len); break;
  }
}

// Bytes stored by hand: room is made once for the most a block can add,
// then each run is copied without a size check of its own.
struct FillBuffer
{
  RawBuffer buf;
  size_t size = 0;

  void room(size_t n)
  {
    if (buf.cap - size < n)
      buf.ensure(size + n);
  }
  void put(const void *bytes, size_t n)
  {
    memcpy(buf.data + size, bytes, n);
    size += n;
  }
  const char *data() const { return buf.data; }
};

// Open-addressing index of byte runs stored in a growing buffer; the buffer
// is passed in at each call because it may move. A slot keeps the hash and
// the offset only: a run is found where the stored bytes from that offset
// equal it, which is all a reader of the offset needs.
class RunIndex
{
public:
  // Sized for `expected` distinct runs up front, so a tree whose runs are
  // mostly distinct is indexed without regrowing (and rehashing) on the way.
  explicit RunIndex(size_t expected = 0)
  {
    size_t n = 64;
    while (n * 3 < expected * 4)
      n *= 2;
    if (expected)
      reset(n);
  }
  // The offset of an equal run among the first `limit` bytes, or -1.
  int64_t find(const char *base, size_t limit, const void *bytes, uint32_t len, uint32_t hash) const
  {
    if (slots.empty())
      return -1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask)
    {
      const Slot &s = slots[i];
      if (!s.hash)
        return -1;
      if (s.hash == hash && s.off + size_t(len) <= limit && memcmp(base + s.off, bytes, len) == 0)
        return s.off;
    }
  }
  // Starts fetching the first slot a lookup of `hash` reads.
  void prefetch(uint32_t hash) const
  {
    if (!slots.empty())
      __builtin_prefetch(&slots[hash & mask]);
  }
  void insert(uint32_t hash, uint32_t off)
  {
    if ((used + 1) * 4 > slots.size() * 3)
      grow();
    uint32_t i = hash & mask;
    while (slots[i].hash)
      i = (i + 1) & mask;
    slots[i] = {hash, off};
    used++;
  }

private:
  struct Slot
  {
    uint32_t hash, off;
  };
  void reset(size_t n)
  {
    slots.assign(n, Slot{0, 0});
    mask = uint32_t(n - 1);
  }
  void grow()
  {
    std::vector<Slot> old;
    old.swap(slots);
    reset(old.empty() ? 64 : old.size() * 2);
    for (const Slot &s : old)
      if (s.hash)
      {
        uint32_t i = s.hash & mask;
        while (slots[i].hash)
          i = (i + 1) & mask;
        slots[i] = s;
      }
  }
  std::vector<Slot> slots;
  uint32_t mask = 0, used = 0;
};

// The complex area under construction.
struct ComplexArea
{
  explicit ComplexArea(size_t expected_runs) : index(expected_runs) {}
  FillBuffer bytes;
  RunIndex index;
  uint32_t put(const void *run, uint32_t len, uint32_t h)
  {
    int64_t at = index.find(bytes.data(), bytes.size, run, len, h);
    if (at >= 0)
      return uint32_t(at);
    uint32_t off = uint32_t(bytes.size);
    bytes.room(len);
    bytes.put(run, len);
    index.insert(h, off);
    return off;
  }
};

// Puts queued a few runs ahead of their lookup: the index is far larger
// than the cache, so the slot of each run is fetched while the runs before
// it are looked up. Runs go in in the order queued, so every offset is the
// one put() in that order gives.
class PutQueue
{
public:
  PutQueue(ComplexArea &a, std::vector<DataBlock::Param> &params) : area(a), out(params) {}
  ~PutQueue() { drain(); }
  PutQueue(const PutQueue &) = delete;
  PutQueue &operator=(const PutQueue &) = delete;

  // The value of `out[param]` becomes the run's offset, at the latest when
  // the queue drains; `h` as run_hash gives it for the run.
  void push(const void *run, uint32_t len, uint32_t h, size_t param)
  {
    if (count == DEPTH)
      popOne();
    ring[(head + count) % DEPTH] = {run, len, h, param};
    count++;
    area.index.prefetch(h);
  }
  void drain()
  {
    while (count)
      popOne();
  }

private:
  static constexpr uint32_t DEPTH = 16;
  struct Pending
  {
    const void *run;
    uint32_t len, hash;
    size_t param;
  };
  void popOne()
  {
    const Pending &p = ring[head];
    out[p.param].value = area.put(p.run, p.len, p.hash);
    head = (head + 1) % DEPTH;
    count--;
  }
  ComplexArea &area;
  std::vector<DataBlock::Param> &out;
  Pending ring[DEPTH];
  uint32_t head = 0, count = 0;
};
} // namespace blkbin
