// The value arena: chunks that hold parsed values and are freed when their count drops to zero.
// The chunk being filled carries a bias in its count, so releases during filling never free it.
#include <kav/kavValueArena.h>

#include <atomic>
#include <new>
#include <utility>

namespace
{
constexpr size_t chunk_bytes = size_t(64) << 10;
constexpr size_t smallest_chunk = 1024;
// The current chunk's count starts this high, so values released while the
// chunk is still being filled never bring it to zero; retiring the chunk
// takes away the bias less what was placed.
constexpr int64_t bias = int64_t(1) << 48;

size_t round8(size_t n) { return (n + 7) & ~size_t(7); }
} // namespace

struct KavValueArena::Chunk
{
  std::atomic<int64_t> refs{bias};
  size_t used = 0;
  size_t capacity = 0;
};

namespace
{
constexpr size_t header_bytes = (sizeof(KavValueArena::Chunk) + 15) & ~size_t(15);

void free_chunk(KavValueArena::Chunk *chunk)
{
  chunk->~Chunk();
  ::operator delete(static_cast<void *>(chunk));
}
} // namespace

void KavValueArena::retire()
{
  if (!current)
    return;
  const int64_t drop = bias - placed;
  if (current->refs.fetch_sub(drop, std::memory_order_acq_rel) == drop)
    free_chunk(current);
  current = nullptr;
  placed = 0;
}

void KavValueArena::expect(size_t input_bytes)
{
  // A document's values take a few times its text; a small one gets a
  // chunk of about that size, each further chunk twice the last.
  const size_t guess = input_bytes < chunk_bytes ? input_bytes * 6 : chunk_bytes;
  nextCapacity = guess < smallest_chunk ? smallest_chunk : guess < chunk_bytes ? round8(guess) : chunk_bytes;
}

KavValueArena::Chunk *KavValueArena::reserve(size_t bytes)
{
  bytes = round8(bytes);
  if (current && current->used + bytes <= current->capacity)
    return current;
  retire();
  size_t capacity = nextCapacity ? nextCapacity : chunk_bytes;
  if (capacity < header_bytes + bytes)
    capacity = header_bytes + bytes;
  current = new (::operator new(capacity)) Chunk;
  current->used = header_bytes;
  current->capacity = capacity;
  nextCapacity = capacity < chunk_bytes / 2 ? capacity * 2 : chunk_bytes;
  return current;
}

void *KavValueArena::placeIn(Chunk *chunk, size_t bytes)
{
  bytes = round8(bytes);
  if (chunk != current || !chunk || chunk->used + bytes > chunk->capacity)
    return nullptr;
  void *p = reinterpret_cast<char *>(chunk) + chunk->used;
  chunk->used += bytes;
  ++placed;
  return p;
}

void *KavValueArena::place(size_t bytes, Chunk *&chunk)
{
  if (round8(bytes) > chunk_bytes - header_bytes)
    return nullptr;
  chunk = reserve(bytes);
  return placeIn(chunk, bytes);
}

void *KavValueArena::placeNear(size_t bytes, uint16_t &back)
{
  Chunk *chunk = nullptr;
  void *p = place(bytes, chunk);
  if (!p)
    return nullptr;
  // Chunks are at most 64 KB, so the distance always fits.
  back = uint16_t(static_cast<char *>(p) - reinterpret_cast<char *>(chunk));
  return p;
}

KavValueArena::Chunk *KavValueArena::chunkBefore(const void *p, uint16_t back)
{
  return reinterpret_cast<Chunk *>(const_cast<char *>(static_cast<const char *>(p)) - back);
}

namespace
{
thread_local constinit int release_depth = 0;
thread_local constinit KavValueArena::Chunk *pending_chunk = nullptr;
thread_local constinit int64_t pending_refs = 0;

void drop_refs(KavValueArena::Chunk *chunk, int64_t n)
{
  if (chunk->refs.fetch_sub(n, std::memory_order_acq_rel) == n)
    free_chunk(chunk);
}

void flush_pending()
{
  if (KavValueArena::Chunk *chunk = std::exchange(pending_chunk, nullptr))
    drop_refs(chunk, std::exchange(pending_refs, 0));
}
} // namespace

KavValueArena::ReleaseScope::ReleaseScope() { ++release_depth; }

KavValueArena::ReleaseScope::~ReleaseScope()
{
  if (--release_depth == 0)
    flush_pending();
}

void KavValueArena::unref(Chunk *chunk)
{
  if (release_depth == 0)
  {
    drop_refs(chunk, 1);
    return;
  }
  if (chunk != pending_chunk)
  {
    flush_pending();
    pending_chunk = chunk;
  }
  ++pending_refs;
}

bool KavValueArena::holds(const Chunk *chunk, const void *p)
{
  const auto base = reinterpret_cast<uintptr_t>(chunk);
  const auto at = reinterpret_cast<uintptr_t>(p);
  return at >= base && at - base < chunk->capacity;
}
