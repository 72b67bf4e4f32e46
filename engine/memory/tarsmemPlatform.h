#pragma once
// The platform allocator entry points behind the counted layer. Kept in one
// table so tests can stand in a failing platform.
#include <cstddef>

struct PlatformAllocEntryPoints
{
  void *(*malloc)(size_t);
  void *(*calloc)(size_t, size_t);
  int (*posix_memalign)(void **, size_t, size_t);
  void *(*aligned_alloc)(size_t, size_t);
  void *(*valloc)(size_t);
  void *(*realloc)(void *, size_t);
  void (*free)(void *);
};

extern PlatformAllocEntryPoints platform_alloc;
size_t platform_usable_size(void *p);
