#include <memory/tarsHeapPolicy.h>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#define TARS_HEAP_POLICY_GLIBC 1
#endif

bool configure_process_heap()
{
#if defined(TARS_HEAP_POLICY_GLIBC)
  // Setting either limit also stops glibc's own adjusting of both.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, int(heap_mmap_threshold)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, int(heap_trim_threshold)) == 1;
  return mapped && trimmed;
#else
  return false;
#endif
}
