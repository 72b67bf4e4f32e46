#pragma once
// KavValueArena: where a reader places the values of the documents it
// reads. Values are carved in order out of 64 KB chunks instead of taking a
// heap block each, so a document costs a few large blocks for its values
// (long strings and large containers still take their own) and its values
// lie side by side in memory.
//
// A chunk counts what was placed in it; it goes back to the heap when the
// last of those is gone (a value, or the last sharer of a container placed
// there) and the arena has moved on from it. A part of a document kept
// after the rest is dropped therefore holds the chunks it lies in, never
// more. Placed values behave like any other: they may be changed, shared
// and released on any thread (the chunk counts are atomic); the arena
// itself is used by one thread at a time, as its reader is.
#include <cstddef>
#include <cstdint>

class KavValueArena
{
public:
  struct Chunk;

  KavValueArena() = default;
  KavValueArena(const KavValueArena &) = delete;
  KavValueArena &operator=(const KavValueArena &) = delete;
  ~KavValueArena() { retire(); }

  // The next document is about `input_bytes` long: sizes the next fresh
  // chunk, so a small document takes a small chunk.
  void expect(size_t input_bytes);
  // Makes sure the current chunk has `bytes` of room (a fresh chunk when
  // not) and answers it.
  Chunk *reserve(size_t bytes);
  // `bytes` of room (8-aligned) in `chunk`, counted there; null when the
  // chunk is not the current one or lacks the room.
  void *placeIn(Chunk *chunk, size_t bytes);
  // `bytes` of room in the current chunk (a fresh one when it is full),
  // counted there; null for more than a chunk holds.
  void *place(size_t bytes, Chunk *&chunk);

  // As place, for a value that finds its chunk again by its distance from
  // it (`back`, in bytes) instead of keeping a pointer.
  void *placeNear(size_t bytes, uint16_t &back);

  // One of the chunk's placed things is gone.
  static void unref(Chunk *chunk);
  // The chunk `back` bytes before `p` (what placeNear answered).
  static Chunk *chunkBefore(const void *p, uint16_t back);
  // While a scope lives on a thread, that thread's unrefs of one chunk in a
  // row are added up and given to the chunk as one when the chunk changes
  // or the outermost scope ends: a container's members, which mostly lie in
  // one chunk, end without a locked instruction each. A chunk is never
  // freed early this way, only a little later.
  struct ReleaseScope
  {
    ReleaseScope();
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope &) = delete;
    ReleaseScope &operator=(const ReleaseScope &) = delete;
  };

  // Whether `p` lies inside the chunk.
  static bool holds(const Chunk *chunk, const void *p);

private:
  // Gives up the arena's own hold on the current chunk.
  void retire();

  Chunk *current = nullptr;
  int64_t placed = 0;
  size_t nextCapacity = 0;
};
