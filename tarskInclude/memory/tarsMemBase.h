#pragma once
// Counted allocation: the allocator interface, the global allocator handles
// and the counted entry points every engine container and stream uses.
#include <cstddef>
#include <cstdint>

class IMemAlloc
{
public:
  virtual void destroy() = 0;
  virtual bool isFull() = 0;
  virtual size_t getSize(void *p) = 0;
  // Never returns null: failure is fatal.
  virtual void *alloc(size_t size) = 0;
  virtual void *tryAlloc(size_t size) = 0;
  virtual void *allocAligned(size_t size, size_t alignment) = 0;
  // True when the block already serves `size` without moving; never moves.
  virtual bool resizeInplace(void *p, size_t size) = 0;
  // Null only for size 0.
  virtual void *realloc(void *p, size_t size) = 0;
  virtual void free(void *p) = 0;
  virtual void freeAligned(void *p) = 0;

protected:
  ~IMemAlloc() = default;
};

// The one standard allocator: the platform's malloc family plus usage counters.
class TarsStdMemoryAllocator final : public IMemAlloc
{
public:
  constexpr TarsStdMemoryAllocator() = default;
  void destroy() override;
  bool isFull() override { return false; }
  size_t getSize(void *p) override;
  void *alloc(size_t size) override;
  void *tryAlloc(size_t size) override;
  void *allocAligned(size_t size, size_t alignment) override;
  bool resizeInplace(void *p, size_t size) override;
  void *realloc(void *p, size_t size) override;
  void free(void *p) override;
  void freeAligned(void *p) override;
};

// Role handles; all point to the one TarsStdMemoryAllocator instance from
// program load on (constant-initialised, so usable by any static initialiser).
extern IMemAlloc *string_allocator;
extern IMemAlloc *engine_allocator;
extern IMemAlloc *scratch_allocator;
extern IMemAlloc *default_allocator;
extern IMemAlloc *script_allocator;
extern IMemAlloc *load_buffer_allocator;
extern IMemAlloc *csv_allocator;

TarsStdMemoryAllocator *tars_std_memory_allocator();

// Resolves the platform entry points and sets the handles when not set yet.
void init_allocator_entry_points();

// Counted C-style entry points. The program calls these (or the replaced
// operator new/delete); allocations inside the platform's own libraries go
// to the platform allocator directly and are not counted.
void *tars_malloc(size_t size);
void *tars_calloc(size_t n, size_t size);
void *tars_realloc(void *p, size_t size);
void tars_free(void *p);
int tars_posix_memalign(void **out, size_t alignment, size_t size);
void *tars_aligned_alloc(size_t alignment, size_t size);
void *tars_valloc(size_t size);
char *tars_strdup(const char *text);
wchar_t *tars_wcsdup(const wchar_t *text);

char *str_dup(const char *text, IMemAlloc *allocator);

void *default_alloc(size_t size);
void default_free(void *p);
void *default_alloc_aligned(size_t size, size_t alignment);
void default_free_aligned(void *p);
void *default_realloc(void *p, size_t size);
bool default_resize_inplace(void *p, size_t size);
void *default_calloc(size_t n, size_t size);

// Usage figures. With `with_platform` the platform allocator's own in-use
// figure replaces the counted one when it is larger and non-zero.
int get_memory_allocated_kb(bool with_platform);
int64_t get_memory_allocated_bytes(bool with_platform);
int64_t get_memory_blocks_count(bool with_platform);
void dump_memory_stats(char *buffer, int buffer_size);

// Facilities of a debugging allocator that this build does not have.
inline bool is_memory_checker_enabled() { return false; }
inline int get_memory_checker_state() { return 0; }
inline const char *get_memory_allocator_name() { return "n/a"; }
inline bool validate_heap() { return true; }
