// The per-thread scratch slot and FrameMemAlloc, the stack-like arena of the main thread.
// Only the most recent block is given back on free (the rest when the region is rewound); what does not fit goes to scratch_allocator.
#include <memory/tarsFrameAlloc.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr size_t HEADER = 16;
constexpr size_t DEFAULT_FRAME_SIZE = 0x100000;
// Block sizes are rounded in 32 bits; larger requests never come from the arena.
constexpr size_t MAX_ARENA_REQUEST = 0xFFFFFFF0u;

size_t round16(size_t n) { return (n + 15) & ~size_t(15); }
uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

struct ScratchSlot
{
  bool initialised;
  IMemAlloc *alloc;
  FrameMemAlloc *frame; // owned by the slot while it is set
};
constinit thread_local ScratchSlot slot{false, nullptr, nullptr};

FrameMemAlloc *held_frame()
{
  thread_scratch_allocator();
  return slot.frame && slot.alloc == slot.frame ? slot.frame : nullptr;
}
} // namespace

FrameMemAlloc::FrameMemAlloc(void *block, size_t block_size)
{
  end = static_cast<char *>(block) + block_size;
  top = last = arenaBegin();
}

char *FrameMemAlloc::arenaBegin() const
{
  return reinterpret_cast<char *>(round16(addr(this) + sizeof(FrameMemAlloc)));
}

bool FrameMemAlloc::contains(const void *p) const { return addr(p) >= addr(this) && addr(p) < addr(end); }

char *FrameMemAlloc::takeFromArena(size_t size, size_t alignment)
{
  if (size > MAX_ARENA_REQUEST)
    return nullptr;
  size_t a = round16(size);
  uintptr_t first = addr(top) + HEADER;
  uintptr_t data = (first + alignment - 1) / alignment * alignment;
  if (data < first || data >= addr(end) || a >= addr(end) - data)
    return nullptr;
  char *p = reinterpret_cast<char *>(data);
  uint32_t distance = uint32_t(p - last);
  memcpy(p - HEADER, &distance, sizeof(distance));
  last = p;
  top = p + a;
  return p;
}

void FrameMemAlloc::pop(char *p)
{
  uint32_t distance;
  memcpy(&distance, p - HEADER, sizeof(distance));
  top = p - HEADER;
  last = p - distance;
}

size_t FrameMemAlloc::getSize(void *p)
{
  if (!p)
    return 0;
  if (!contains(p))
    return scratch_allocator->getSize(p);
  return isLastBlock(p) ? size_t(top - static_cast<char *>(p)) : 0;
}

void *FrameMemAlloc::alloc(size_t size)
{
  if (char *p = takeFromArena(size, HEADER))
    return p;
  return scratch_allocator->alloc(size);
}

void *FrameMemAlloc::tryAlloc(size_t size)
{
  if (char *p = takeFromArena(size, HEADER))
    return p;
  return scratch_allocator->tryAlloc(size);
}

void *FrameMemAlloc::allocAligned(size_t size, size_t alignment)
{
  size_t d = alignment >= 17 ? alignment : HEADER;
  if (char *p = takeFromArena(size, d))
    return p;
  return scratch_allocator->allocAligned(size, d);
}

bool FrameMemAlloc::resizeInplace(void *p, size_t size)
{
  if (!p)
    return false;
  if (!contains(p))
    return scratch_allocator->resizeInplace(p, size);
  char *cp = static_cast<char *>(p);
  if (!isLastBlock(cp) || size > MAX_ARENA_REQUEST || round16(size) > size_t(end - cp))
    return false;
  top = cp + round16(size);
  return true;
}

void *FrameMemAlloc::realloc(void *p, size_t size)
{
  if (!p)
    return alloc(size);
  if (size == 0)
  {
    free(p);
    return nullptr;
  }
  if (!contains(p))
    return scratch_allocator->realloc(p, size);
  char *cp = static_cast<char *>(p);
  if (isLastBlock(cp) && size <= MAX_ARENA_REQUEST && round16(size) <= size_t(end - cp))
  {
    top = cp + round16(size);
    return p;
  }
  // The old block's size is not recorded: copy what can lie between it and
  // the new block (or the arena's end), at most the new size.
  char *np = static_cast<char *>(alloc(size));
  char *limit = contains(np) ? np : end;
  memcpy(np, cp, std::min(size, size_t(limit - cp)));
  free(p); // pops the old block only when it still is the last one
  return np;
}

void FrameMemAlloc::free(void *p)
{
  if (!p)
    return;
  if (!contains(p))
    scratch_allocator->free(p);
  else if (isLastBlock(p))
    pop(static_cast<char *>(p));
}

IMemAlloc **thread_scratch_allocator()
{
  if (!slot.initialised)
  {
    slot.initialised = true;
    slot.alloc = scratch_allocator;
  }
  return &slot.alloc;
}

void create_thread_frame_allocator(size_t size)
{
  IMemAlloc *current = *thread_scratch_allocator();
  if (current && current != scratch_allocator)
    return;
  // Room for the object and a few blocks, so the arena never starts past its end.
  size = std::max(size ? size : DEFAULT_FRAME_SIZE, size_t(256));
  void *block = scratch_allocator->alloc(size);
  slot.frame = new (block) FrameMemAlloc(block, size);
  slot.alloc = slot.frame;
}

void create_thread_frame_allocator_512k() { create_thread_frame_allocator(512 << 10); }

void destroy_thread_frame_allocator()
{
  FrameMemAlloc *frame = held_frame();
  if (!frame)
    return;
  slot.alloc = scratch_allocator;
  slot.frame = nullptr;
  scratch_allocator->free(frame);
}

void reset_thread_frame_allocator()
{
  if (FrameMemAlloc *frame = held_frame())
    frame->rewind(frame->arenaBegin(), frame->arenaBegin());
}

ScratchRegion scratch_region_save()
{
  if (FrameMemAlloc *frame = held_frame())
    return {frame->getTop(), frame->getLast()};
  return {nullptr, nullptr};
}

void scratch_region_restore(const ScratchRegion &saved)
{
  if (!saved.top)
    return;
  if (FrameMemAlloc *frame = held_frame())
    frame->rewind(saved.top, saved.last);
}

namespace
{
// The thread that runs the static initialisers is the main thread.
struct MainThreadFrame
{
  MainThreadFrame() { create_thread_frame_allocator(0); }
  ~MainThreadFrame() { destroy_thread_frame_allocator(); }
} main_thread_frame;
} // namespace
