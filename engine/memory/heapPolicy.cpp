// configure_process_heap: fixed glibc trim and mmap thresholds, so large trees built and dropped again do not fault in fresh pages.
// Off under the sanitizers, which bring their own allocator.
#include <memory/tarsHeapPolicy.h>
#include "heapGrowth.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define TARS_HEAP_POLICY_GLIBC 1
#endif

namespace tars_heap
{
constinit std::atomic<uintptr_t> advised_top{0};

#if defined(TARS_HEAP_POLICY_GLIBC) && defined(MADV_HUGEPAGE)
namespace
{
uintptr_t page_start(uintptr_t a) { return a & ~(uintptr_t(sysconf(_SC_PAGESIZE)) - 1); }

// sbrk(0) only reads the C library's record of the break.
uintptr_t heap_top() { return reinterpret_cast<uintptr_t>(sbrk(0)); }

// Advice from heap_huge_pages_from above the present top on (a small heap
// would waste more in the unused rest of its last huge page than its faults
// cost), tried once on the heap's last page: refused where the kernel has
// no transparent huge pages, and then never asked again.
bool start_advice()
{
  const uintptr_t top = heap_top(), from = page_start(top - 1);
  if (madvise(reinterpret_cast<void *>(from), top - from, MADV_HUGEPAGE) != 0)
    return false;
  advised_top.store(top + heap_huge_pages_from, std::memory_order_relaxed);
  return true;
}
} // namespace

void advise_growth()
{
  const uintptr_t top = heap_top();
  uintptr_t old = advised_top.load(std::memory_order_relaxed);
  // Threads race here only when the heap grew: one of them advises the new
  // stretch, the other finds it done. A heap trimmed below the advised top
  // grows back on small pages until it passes that top again.
  if (top > old && advised_top.compare_exchange_strong(old, top))
  {
    const uintptr_t from = page_start(old);
    (void)madvise(reinterpret_cast<void *>(from), top - from, MADV_HUGEPAGE);
  }
}
#else
void advise_growth() {}
#endif
} // namespace tars_heap

bool configure_process_heap()
{
#if defined(TARS_HEAP_POLICY_GLIBC)
  // Setting either limit also stops glibc's own adjusting of both.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, int(heap_mmap_threshold)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, int(heap_trim_threshold)) == 1;
#if defined(MADV_HUGEPAGE)
  // Without advice a big top pad would only spread the heap's growth.
  if (tars_heap::advised_top.load(std::memory_order_relaxed) == 0 && tars_heap::start_advice())
    (void)mallopt(M_TOP_PAD, int(heap_top_pad));
#endif
  return mapped && trimmed;
#else
  return false;
#endif
}
