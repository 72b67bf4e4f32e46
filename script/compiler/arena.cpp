#include <nuvel/compiler/arena.h>

#include <cstring>

namespace SQCompilation
{

namespace
{
constexpr size_t HEADER = (sizeof(ArenaChunk) + 7) & ~size_t(7);

uint8_t *align8(uint8_t *p) { return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7)); }
} // namespace

ArenaChunk *Arena::newChunk(size_t capacity)
{
  if (capacity < chunkSize)
    capacity = chunkSize;
  capacity = (capacity + 7) & ~size_t(7);
  size_t total = HEADER + capacity;
  auto *block = static_cast<uint8_t *>(sq_vm_malloc(allocCtx, total));
  auto *c = reinterpret_cast<ArenaChunk *>(block);
  c->next = chunks;
  c->data = block + HEADER;
  c->top = c->data;
  c->capacity = capacity;
  c->allocSize = total;
  chunks = c;
  return c;
}

void *Arena::allocate(size_t size)
{
  if (ArenaChunk *c = chunks)
  {
    uint8_t *p = align8(c->top);
    if (p <= c->data + c->capacity && size_t(c->data + c->capacity - p) >= size)
    {
      c->top = p + size;
      return p;
    }
  }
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

void Arena::release()
{
  while (ArenaChunk *c = chunks)
  {
    chunks = c->next;
    sq_vm_free(allocCtx, c, c->allocSize);
  }
}

} // namespace SQCompilation
