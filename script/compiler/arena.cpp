// The compile arena: chunks from the allocation context, freed all at once.
// No destructor of what lives in an arena is run: what needs one must be released by its owner first.
#include <nuvel/compiler/arena.h>

#include <cstdint>
#include <cstring>

namespace SQCompilation
{

namespace
{
constexpr size_t HEADER = (sizeof(ArenaChunk) + 7) & ~size_t(7);

} // namespace

ArenaChunk *Arena::newChunk(size_t capacity)
{
  if (capacity < chunkSize)
    capacity = chunkSize;
  capacity = (capacity + 7) & ~size_t(7);
  for (ArenaChunk **link = &spare; *link; link = &(*link)->next)
    if ((*link)->capacity >= capacity)
    {
      ArenaChunk *c = *link;
      *link = c->next;
      c->next = chunks;
      c->top = c->data;
      chunks = c;
      return c;
    }
  const bool large = growsLarge && heldBytes >= LARGE_CHUNK_SIZE;
  if (large && capacity < LARGE_CHUNK_SIZE)
    capacity = LARGE_CHUNK_SIZE;
  size_t total = HEADER + capacity + (large ? SQ_HUGE_PAGE : 0);
  auto *block = static_cast<uint8_t *>(sq_vm_malloc(allocCtx, total));
  heldBytes += total;
  auto *c = reinterpret_cast<ArenaChunk *>(block);
  c->next = chunks;
  c->data = block + HEADER;
  c->top = c->data;
  // The whole block is used, the stretch before the first huge-page
  // boundary too: the allocator's own record at the block's start puts
  // that stretch on a page already (a huge one where the heap is advised),
  // so leaving it unused would only waste resident memory.
  if (large)
    (void)sq_huge_page_span(c->data, capacity);
  c->capacity = large ? capacity + SQ_HUGE_PAGE : capacity;
  c->allocSize = total;
  chunks = c;
  return c;
}

void *Arena::allocateInNewChunk(size_t size)
{
  ArenaChunk *c = newChunk(size);
  uint8_t *p = c->top;
  c->top += size;
  return p;
}

char *Arena::copyString(const char *s, size_t len)
{
  auto *out = static_cast<char *>(allocate(len + 1));
  if (len)
    memcpy(out, s, len);
  out[len] = 0;
  return out;
}

char *Arena::copyString(const char *s) { return copyString(s, strlen(s)); }

void Arena::rewind(const Mark &m)
{
  dropRecycled();
  while (chunks && chunks != m.chunk)
  {
    ArenaChunk *c = chunks;
    chunks = c->next;
    c->next = spare;
    spare = c;
  }
  if (chunks)
    chunks->top = m.top;
}

size_t Arena::bytesSince(const Mark &m) const
{
  size_t bytes = 0;
  for (const ArenaChunk *c = chunks; c && c != m.chunk; c = c->next)
    bytes += size_t(c->top - c->data);
  if (m.chunk)
    bytes += size_t(m.chunk->top - m.top);
  return bytes;
}

void Arena::release()
{
  dropRecycled();
  for (ArenaChunk **list : {&chunks, &spare})
    while (ArenaChunk *c = *list)
    {
      *list = c->next;
      sq_vm_free(allocCtx, c, c->allocSize);
    }
  heldBytes = 0;
}

} // namespace SQCompilation
