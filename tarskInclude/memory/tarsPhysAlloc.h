#pragma once
// Anonymous memory mapped straight from the system for large stream buffers,
// with a registry of what was mapped.
#include <cstddef>

enum : int
{
  PHYS_READ = 1,
  PHYS_WRITE = 2,
};

// `size` rounded up to whole pages; null when the mapping fails. The second
// and fourth arguments are accepted for callers that pass them.
void *phys_alloc(size_t size, int reserved, int protection, int reserved2);
// Null is true. An address that is not mapped here is logged (unless quiet)
// and gives false.
bool phys_release(void *p, bool quiet = false);
size_t phys_get_mapped_size();
size_t phys_get_peak_size();
// Counts pages that were mapped elsewhere.
void phys_account_pages(size_t size);
