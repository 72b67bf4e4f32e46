#pragma once
// Compile arenas: bump allocation in chunks from the VM allocator, freed all
// at once. Syntax-tree nodes, their lists and texts live here; nothing is
// freed singly and nothing moves until release().
#include <nuvel/compiler/podVector.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KELVARN_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARN_ARENA_POISONS 1
#endif
#endif
#ifndef KELVARN_ARENA_POISONS
#define KELVARN_ARENA_POISONS 0
#endif
#if KELVARN_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace SQCompilation
{

struct ArenaChunk
{
  ArenaChunk *next;       // older chunk
  uint8_t *data;          // first byte
  uint8_t *top;           // next free byte
  size_t capacity;        // bytes after data
  size_t allocSize;       // the block's size (header + capacity)

  size_t room() const { return size_t(data + capacity - top); }
};

class Arena
{
public:
  static constexpr size_t DEFAULT_CHUNK_SIZE = 0x4000;
  // An arena that grows big (see growsLarge) moves to chunks of this size
  // once it holds as much in small chunks.
  static constexpr size_t LARGE_CHUNK_SIZE = size_t(4) << 20;

  Arena(SQAllocContext *ctx, const char *name, size_t chunk_size = DEFAULT_CHUNK_SIZE)
    : allocCtx(ctx), name(name), chunkSize(chunk_size)
  {}
  ~Arena() { release(); }
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;

  // size bytes at an 8-aligned address; a new chunk when the current one
  // has too little room. Inline: every node, list and text of a compile
  // comes through here.
  void *allocate(size_t size)
  {
    if (ArenaChunk *c = chunks)
    {
      auto *p = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(c->top) + 7) & ~uintptr_t(7));
      uint8_t *end = c->data + c->capacity;
      if (p <= end && size_t(end - p) >= size)
      {
        c->top = p + size;
        return p;
      }
    }
    return allocateInNewChunk(size);
  }
  // allocate's way out when the current chunk is full.
  void *allocateInNewChunk(size_t size);
  // A chunk of at least `capacity` bytes made current (for arena vectors).
  ArenaChunk *newChunk(size_t capacity);
  ArenaChunk *current() const { return chunks; }

  template <class T, class... Args> T *make(Args &&...args)
  {
    return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }
  // A zero-terminated copy of len bytes.
  char *copyString(const char *s, size_t len);
  char *copyString(const char *s);

  // Frees every chunk; the arena can be used again.
  void release();

  // Small blocks handed back singly, kept by size for the next request of
  // that size. Node-based containers in an arena (the analyser's maps and
  // sets) free and remake their nodes all the time: reused, their pages
  // stay few instead of growing with every cleared map. Sizes are rounded
  // up to 8; larger blocks are left in place.
  static constexpr size_t RECYCLED_MAX = 128;
  // Under the address sanitizer a block handed back is poisoned past its
  // link until it is handed out again: a record still used after it was
  // recycled is reported, not read as the next user's.
  void *allocateRecyclable(size_t size)
  {
    if (size - 1 < RECYCLED_MAX)
      if (FreeBlock *b = recycled[(size - 1) >> 3])
      {
        recycled[(size - 1) >> 3] = b->next;
        unpoisonRecycled(b, size);
        return b;
      }
    return allocate(size);
  }
  void recycle(void *p, size_t size)
  {
    if (size - 1 < RECYCLED_MAX)
    {
      auto *b = static_cast<FreeBlock *>(p);
      b->next = recycled[(size - 1) >> 3];
      recycled[(size - 1) >> 3] = b;
      poisonRecycled(b, size);
    }
  }

  // A point in the arena's allocations, for handing back everything made
  // after it (rewind): a compile that is done with one statement's tree
  // gives its memory to the next statement's, whose pages are then already
  // touched.
  struct Mark
  {
    ArenaChunk *chunk;
    uint8_t *top;
  };
  Mark mark() const { return {chunks, chunks ? chunks->top : nullptr}; }
  // The bytes allocated since the mark (with their alignment), while
  // nothing was rewound.
  size_t bytesSince(const Mark &m) const;
  // Everything allocated since the mark is gone: the chunks opened since
  // wait in a spare list for the next new chunks, the marked chunk's free
  // pointer goes back. Nothing made since may be used again.
  void rewind(const Mark &m);

  struct FreeBlock
  {
    FreeBlock *next;
  };
  // Forgets every recycled block (they lie in chunks being freed or rewound).
  void dropRecycled()
  {
    for (size_t i = 0; i < RECYCLED_MAX / 8; i++)
    {
#if KELVARN_ARENA_POISONS
      for (FreeBlock *b = recycled[i]; b; b = b->next)
        unpoisonRecycled(b, (i + 1) * 8);
#endif
      recycled[i] = nullptr;
    }
  }

  // For an arena that may reach many megabytes (a syntax tree's): past
  // LARGE_CHUNK_SIZE in small chunks, chunks are that large and asked to be
  // backed by huge pages where the system offers them. A first touch of a
  // fresh page costs more than the work done on it on some hosts; a huge
  // page takes one fault for 512 of them. Small arenas never get there.
  bool growsLarge = false;
  size_t heldBytes = 0; // in chunks made so far

  static void poisonRecycled([[maybe_unused]] FreeBlock *b, [[maybe_unused]] size_t size)
  {
#if KELVARN_ARENA_POISONS
    if (size > sizeof(FreeBlock))
      ASAN_POISON_MEMORY_REGION(reinterpret_cast<char *>(b) + sizeof(FreeBlock), size - sizeof(FreeBlock));
#endif
  }
  static void unpoisonRecycled([[maybe_unused]] FreeBlock *b, [[maybe_unused]] size_t size)
  {
#if KELVARN_ARENA_POISONS
    ASAN_UNPOISON_MEMORY_REGION(b, (size + 7) & ~size_t(7));
#endif
  }

  ArenaChunk *chunks = nullptr; // newest first
  FreeBlock *recycled[RECYCLED_MAX / 8] = {};
  ArenaChunk *spare = nullptr;  // handed back by rewind, reused by newChunk
  SQAllocContext *allocCtx;
  const char *name;
  size_t chunkSize;
};

// A list in an arena: storage from the arena, grown in place when it ends
// at the current chunk's free pointer, else copied; old storage stays.
// Elements are plain records (node pointers and small records).
template <class T> class ArenaVector
{
  static_assert(std::is_trivially_copyable_v<T>);

public:
  explicit ArenaVector(Arena *arena = nullptr) : arena_(arena) {}

  Arena *arena() const { return arena_; }
  SQUnsignedInteger32 size() const { return size_; }
  SQUnsignedInteger32 capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T *data() { return data_; }
  const T *data() const { return data_; }
  T &operator[](SQUnsignedInteger32 i) { return data_[i]; }
  const T &operator[](SQUnsignedInteger32 i) const { return data_[i]; }
  T &back() { return data_[size_ - 1]; }
  T *begin() { return data_; }
  T *end() { return data_ + size_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }

  void push_back(const T &v)
  {
    if (size_ == capacity_)
    {
      T copy = v;
      grow(size_ ? size_ * 2 : 4);
      data_[size_++] = copy;
      return;
    }
    data_[size_++] = v;
  }
  void pop_back() { size_--; }
  // Exactly n elements copied into an empty vector, for a list whose length
  // is known once it is read: doubling through copies would leave each old
  // storage behind in the arena.
  void assign(const T *items, SQUnsignedInteger32 n)
  {
    if (n == 0)
      return;
    data_ = static_cast<T *>(arena_->allocate(size_t(n) * sizeof(T)));
    memcpy(static_cast<void *>(data_), items, size_t(n) * sizeof(T));
    size_ = capacity_ = n;
  }

  void grow(SQUnsignedInteger32 new_capacity)
  {
    if (new_capacity <= capacity_)
      return;
    size_t old_bytes = size_t(capacity_) * sizeof(T), new_bytes = size_t(new_capacity) * sizeof(T);
    ArenaChunk *c = arena_->current();
    if (data_ && c && c->top == reinterpret_cast<uint8_t *>(data_) + old_bytes && c->room() >= new_bytes - old_bytes)
    {
      c->top += new_bytes - old_bytes; // extended in place
      capacity_ = new_capacity;
      return;
    }
    T *fresh = static_cast<T *>(arena_->allocate(new_bytes));
    if (size_)
      memcpy(static_cast<void *>(fresh), data_, size_t(size_) * sizeof(T));
    data_ = fresh;
    capacity_ = new_capacity;
  }

private:
  Arena *arena_;
  T *data_ = nullptr;
  SQUnsignedInteger32 size_ = 0;
  SQUnsignedInteger32 capacity_ = 0;
};

} // namespace SQCompilation
