// Streams over chains of memory chunks (MemoryChunk): write without moving bytes, read back in order.
// A chunk's usable size is what the allocator really gave, not what was asked.
#include <ioSys/tarsChunkStreams.h>

#include <algorithm>
#include <cstring>

MemoryChunk *MemoryChunk::create(int64_t size)
{
  // Header and bytes share one allocation, so freeing the chunk frees its data too. A negative
  // size counts as 0.
  size_t request = sizeof(MemoryChunk) + size_t(size > 0 ? size : 0);
  void *p = engine_allocator->alloc(request);
  size_t real = engine_allocator->getSize(p);
  auto *c = static_cast<MemoryChunk *>(p);
  c->next = nullptr;
  // Room the allocator gave beyond the request is used as well: with 100 bytes asked for and 20
  // more given, size is 120. The larger of the two figures keeps it from falling below the
  // request.
  c->size = int64_t(std::max(real, request) - sizeof(MemoryChunk));
  c->offset = 0;
  c->used = 0;
  return c;
}

void MemoryChunk::free_chain(MemoryChunk *head)
{
  while (head)
  {
    // Read before the free, as the link lies inside the memory being released.
    MemoryChunk *next = head->next;
    engine_allocator->free(head);
    head = next;
  }
}

// ---- writer

MemorySaveCB::MemorySaveCB(int first_chunk_size) { adopt(MemoryChunk::create(first_chunk_size), true); }

MemorySaveCB::MemorySaveCB(MemoryChunk *chain, bool owns) { adopt(chain, owns); }

MemorySaveCB::~MemorySaveCB()
{
  if (ownsChunks)
    MemoryChunk::free_chain(head);
}

// Does not free the chain held before; callers that replace one do that first. A null chain gives
// capacity 0, and the first write then creates a chunk.
void MemorySaveCB::adopt(MemoryChunk *chain, bool owns)
{
  head = cur = chain;
  ownsChunks = owns;
  pos = 0;
  capacity = 0;
  for (MemoryChunk *c = head; c; c = c->next)
    capacity += c->size;
}

void MemorySaveCB::growTo(int64_t target)
{
  MemoryChunk *last = head;
  while (last && last->next)
    last = last->next;
  while (capacity < target)
  {
    // A chunk that gets a successor is marked full, even where a seek skipped bytes. Counting and
    // reading stop at the first chunk with nothing used, so a gap left at 0 would hide all that
    // follows.
    if (last)
      last->used = last->size;
    // One chunk may not be enough: with 250 bytes missing, a maximum of 100 and a minimum below
    // 50, the loop adds 100, 100 and 50 if the allocator gives no extra.
    int64_t need = std::clamp<int64_t>(target - capacity, minChunk, maxChunk);
    MemoryChunk *c = MemoryChunk::create(need);
    c->offset = last ? last->offset + last->size : 0;
    if (last)
      last->next = c;
    else
      head = cur = c;
    last = c;
    capacity += c->size;
  }
}

void MemorySaveCB::locate(int64_t p)
{
  // Links go forward only, so a position before the current chunk is searched from the head. A
  // position at the very end of the capacity stays in the last chunk.
  MemoryChunk *c = cur && p >= cur->offset ? cur : head;
  while (c && c->next && p >= c->offset + c->size)
    c = c->next;
  cur = c;
}

void MemorySaveCB::write(const void *ptr, int size)
{
  int64_t n = size;
  // Bytes past the range are dropped without an error. Comparing with the difference avoids an
  // overflow of pos + n.
  if (n > rangeMax - pos)
    n = rangeMax - pos;
  if (n <= 0 || !ptr)
    return;
  if (capacity < pos + n)
    growTo(pos + n);
  locate(pos);
  const uint8_t *src = static_cast<const uint8_t *>(ptr);
  while (n > 0 && cur)
  {
    int64_t at = pos - cur->offset;
    // A write may span chunks: 30 bytes at position 90 of a 100-byte first chunk go as 10 there
    // and 20 at the start of the next.
    int64_t piece = std::min(cur->size - at, n);
    memcpy(cur->data() + at, src, size_t(piece));
    src += piece;
    n -= piece;
    pos += piece;
    // Rewriting earlier bytes must not shrink the count.
    cur->used = std::max(cur->used, at + piece);
    if (at + piece == cur->size && cur->next)
      cur = cur->next;
  }
}

void MemorySaveCB::seekTo(int p)
{
  int64_t target = std::clamp<int64_t>(p, rangeMin, rangeMax);
  // Seeking past the end allocates at once, but the bytes skipped in the last chunk count as
  // written only after a write behind them.
  if (capacity < target)
    growTo(target);
  pos = target;
  locate(pos);
}

int64_t MemorySaveCB::getWrittenSize() const
{
  int64_t n = 0;
  for (MemoryChunk *c = head; c && c->used > 0; c = c->next)
    n += c->used;
  return n;
}

void MemorySaveCB::seekToEnd(int ofs)
{
  if (!head)
    seekTo(ofs);
  else
    seekTo(int(std::clamp<int64_t>(getWrittenSize() + ofs, INT32_MIN, INT32_MAX)));
}

void MemorySaveCB::setRange(int64_t min_pos, int64_t max_pos)
{
  rangeMin = min_pos;
  rangeMax = max_pos;
  if (head && pos < rangeMin)
    seekTo(int(std::min<int64_t>(rangeMin, INT32_MAX)));
  else if (head && pos > rangeMax)
    seekTo(int(std::min<int64_t>(rangeMax, INT32_MAX)));
}

// `min_size` must not be above `max_size`, since growTo passes both to std::clamp as its bounds.
void MemorySaveCB::setChunkSizes(int min_size, int max_size)
{
  minChunk = min_size;
  maxChunk = max_size;
}

// Chunks and their used counts stay, so getWrittenSize still reports the old data until the chain
// is replaced.
void MemorySaveCB::rewind()
{
  rangeMin = 0;
  rangeMax = INT64_MAX;
  pos = 0;
  cur = head;
  capacity = 0;
  for (MemoryChunk *c = head; c; c = c->next)
    capacity += c->size;
  minChunk = DEFAULT_MIN_CHUNK;
  maxChunk = DEFAULT_MAX_CHUNK;
}

MemoryChunk *MemorySaveCB::takeChunks()
{
  // Open blocks are ended while the chain is still attached. After that the caller holds the
  // chain, and this writer will not free it.
  while (getBlockLevel() > 0)
    endBlock(0);
  MemoryChunk *chain = head;
  head = cur = nullptr;
  ownsChunks = false;
  return chain;
}

void MemorySaveCB::setChunks(MemoryChunk *chain, bool owns)
{
  while (getBlockLevel() > 0)
    endBlock(0);
  if (ownsChunks)
    MemoryChunk::free_chain(head);
  adopt(chain, owns);
}

void MemorySaveCB::deleteChunks()
{
  if (ownsChunks)
    MemoryChunk::free_chain(head);
  head = cur = nullptr;
  ownsChunks = false;
  capacity = 0;
  pos = 0;
  // Open blocks are discarded here, not ended as in setChunks, because the chunks they refer to
  // are gone.
  blocks.release();
}

// ---- reader

MemoryLoadCB::~MemoryLoadCB()
{
  if (ownsChunks)
    MemoryChunk::free_chain(head);
}

void MemoryLoadCB::adopt(MemoryChunk *chain, bool owns)
{
  head = cur = chain;
  ownsChunks = owns;
  pos = 0;
  dataSize = 0;
  for (MemoryChunk *c = head; c && c->used > 0; c = c->next)
    dataSize += c->used;
  // -1 stands for no chain at all, 0 for a chain with nothing written.
  if (!head)
    dataSize = -1;
}

void MemoryLoadCB::locate(int64_t p)
{
  MemoryChunk *c = cur && p >= cur->offset ? cur : head;
  // Goes by the bytes used, not by the chunk size, and stays on the last chunk that holds data.
  while (c && c->next && c->next->used > 0 && p >= c->offset + c->used)
    c = c->next;
  cur = c;
}

int MemoryLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return 0;
  int64_t n = size;
  // Inside a block the read stops at the block's end, even if more data follows.
  if (getBlockLevel() > 0)
    n = std::clamp<int64_t>(getBlockRest(), 0, n);
  uint8_t *dst = static_cast<uint8_t *>(ptr);
  int64_t done = 0;
  locate(pos);
  while (done < n && cur && cur->used > 0)
  {
    int64_t at = pos - cur->offset;
    if (at >= cur->used)
    {
      if (!cur->next || cur->next->used <= 0)
        break;
      cur = cur->next;
      continue;
    }
    int64_t piece = std::min(cur->used - at, n - done);
    memcpy(dst + done, cur->data() + at, size_t(piece));
    done += piece;
    pos += piece;
  }
  // The part that could not be read is zeroed: asking for 8 bytes with 5 left returns 5 and clears
  // the other 3.
  if (done < size)
    memset(dst + done, 0, size_t(size - done));
  return int(done);
}

void MemoryLoadCB::read(void *ptr, int size)
{
  // The available bytes are already consumed and copied when this throws, so the position reported
  // lies after them.
  if (tryRead(ptr, size) != size && size > 0)
    throw LoadException("read error", int(pos));
}

void MemoryLoadCB::seekTo(int p)
{
  pos = std::clamp<int64_t>(p, 0, std::max<int64_t>(dataSize, 0));
  locate(pos);
}

void MemoryLoadCB::seekRel(int ofs)
{
  int64_t wanted = pos + ofs;
  int64_t target = std::clamp<int64_t>(wanted, 0, std::max<int64_t>(dataSize, 0));
  int64_t old = pos;
  pos = target;
  locate(pos);
  // The move happens before the throw: with 10 bytes of data, going 20 on from position 4 leaves
  // the reader at 10, and the exception carries 4. seekTo clamps in the same way but without an
  // error.
  if (target != wanted)
    throw LoadException("seek error", int(old));
}

void MemoryLoadCB::rewind()
{
  pos = 0;
  cur = head;
}

void MemoryLoadCB::setChunks(MemoryChunk *chain, bool owns)
{
  if (ownsChunks)
    MemoryChunk::free_chain(head);
  adopt(chain, owns);
}

// Ownership passes to the caller, and the reader is left as if it had no chain.
MemoryChunk *MemoryLoadCB::takeChunks()
{
  MemoryChunk *chain = head;
  head = cur = nullptr;
  ownsChunks = false;
  dataSize = -1;
  pos = 0;
  return chain;
}

void MemoryLoadCB::deleteChunks()
{
  if (ownsChunks)
    MemoryChunk::free_chain(head);
  head = cur = nullptr;
  ownsChunks = false;
  dataSize = -1;
  pos = 0;
}
