#pragma once
// Per-thread scratch allocation. Each thread has a slot naming its scratch
// allocator: the main thread's holds a 1 MB FrameMemAlloc for the whole run,
// every other thread's holds `scratch_allocator`. Short-lived buffers taken
// through the slot cost a pointer bump on the main thread.
#include <memory/tarsMemBase.h>

// A stack-like allocator living in one block: the object sits at the block's
// start and the rest is the arena. Blocks come from the arena in order, each
// after a 16-byte header holding its distance from the previous block; only
// the most recent block is given back on `free` (others come back when the
// region is rewound). Whatever does not fit, and pointers that are not its
// own, go to `scratch_allocator`. Used only by its own thread.
class FrameMemAlloc final : public IMemAlloc
{
public:
  // Builds the allocator at the start of `block`, `block_size` bytes long.
  FrameMemAlloc(void *block, size_t block_size);

  void destroy() override {}
  bool isFull() override { return top >= end; }
  size_t getSize(void *p) override;
  void *alloc(size_t size) override;
  void *tryAlloc(size_t size) override;
  void *allocAligned(size_t size, size_t alignment) override;
  bool resizeInplace(void *p, size_t size) override;
  void *realloc(void *p, size_t size) override;
  void free(void *p) override;
  void freeAligned(void *p) override { free(p); }

  bool contains(const void *p) const;
  char *arenaBegin() const;
  char *getTop() const { return top; }
  char *getLast() const { return last; }
  char *getEnd() const { return end; }
  // Sets the rewind point back; everything allocated after it is released.
  void rewind(char *saved_top, char *saved_last)
  {
    top = saved_top;
    last = saved_last;
  }

private:
  // A block of `size` bytes whose data starts on a multiple of `alignment`
  // (at least 16); null when it does not fit.
  char *takeFromArena(size_t size, size_t alignment);
  bool isLastBlock(const void *p) const { return p == last && last != arenaBegin(); }
  void pop(char *p);

  char *top;  // first free byte
  char *last; // data of the most recent block; the arena start when none
  char *end;
  uint32_t reserved = 0;
};

// The calling thread's scratch allocator slot; read it for each use.
IMemAlloc **thread_scratch_allocator();

// Gives the calling thread a frame allocator of `size` bytes (0: 1 MB) unless
// its slot already holds an allocator other than `scratch_allocator`.
void create_thread_frame_allocator(size_t size = 0);
void create_thread_frame_allocator_512k();
void destroy_thread_frame_allocator();
// Releases everything in the calling thread's frame allocator at once.
void reset_thread_frame_allocator();

// {top, last} of the calling thread's frame allocator, {null, null} without one.
struct ScratchRegion
{
  char *top;
  char *last;
};
ScratchRegion scratch_region_save();
// Releases everything allocated since the save; {null, null} does nothing.
void scratch_region_restore(const ScratchRegion &saved);
