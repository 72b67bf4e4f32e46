// Large stream buffers mapped straight from the system, with a registry of what was mapped.
// A block is released only through the registry, which remembers the size it was mapped with.
#include <memory/tarsPhysAlloc.h>
#include <osApiWrappers/tarsCritSec.h>
#include <debug/tarsLog.h>

#include <cstdint>
#include <sys/mman.h>
#include <vector>

namespace
{
constexpr size_t PAGE = 4096;

struct PageEntry
{
  void *address;
  size_t size; // as asked
};

struct PageRegistry
{
  std::vector<PageEntry> entries;
  CriticalSection cs;
  uint32_t pages = 0;
  uint32_t peakPages = 0;

  PageRegistry() { create_critical_section(&cs, "phys pages"); }
  ~PageRegistry() { destroy_critical_section(&cs); }

  // Under the lock.
  void account(size_t size)
  {
    // Counts whole pages: 5000 bytes add (5000 + 4095) / 4096 = 2. phys_release takes off the same
    // figure, worked out from the same unrounded size, so the two cancel.
    pages += uint32_t((size + PAGE - 1) / PAGE);
    if (pages > peakPages)
      peakPages = pages;
  }
};

// Built on first use, so a caller that runs during static initialisation still finds the lock
// created.
PageRegistry &registry()
{
  static PageRegistry r;
  return r;
}
} // namespace

void *phys_alloc(size_t size, int, int protection, int)
{
  // The upper limit keeps the rounding below from wrapping to a tiny length.
  if (size == 0 || size > SIZE_MAX - (PAGE - 1))
    return nullptr;
  size_t length = (size + PAGE - 1) / PAGE * PAGE;
  int prot = ((protection & PHYS_READ) ? PROT_READ : 0) | ((protection & PHYS_WRITE) ? PROT_WRITE : 0);
  void *p = mmap(nullptr, length, prot ? prot : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  PageRegistry &r = registry();
  CriticalSectionLock g(r.cs);
  r.entries.push_back({p, size});
  r.account(size);
  return p;
}

bool phys_release(void *p, bool quiet)
{
  if (!p)
    return true;
  PageRegistry &r = registry();
  {
    CriticalSectionLock g(r.cs);
    for (size_t i = 0; i < r.entries.size(); i++)
    {
      if (r.entries[i].address != p)
        continue;
      size_t size = r.entries[i].size;
      // munmap works on whole pages, so the unrounded size also releases the tail page. It runs
      // under the lock: a thread handed the same address again can register it only once the old
      // entry is gone.
      munmap(p, size);
      r.pages -= uint32_t((size + PAGE - 1) / PAGE);
      // The last entry fills the gap, so the entries keep no order.
      r.entries[i] = r.entries.back();
      r.entries.pop_back();
      return true;
    }
  }
  if (!quiet)
    logerr("phys_release: non existent block %p", p);
  return false;
}

size_t phys_get_mapped_size()
{
  PageRegistry &r = registry();
  CriticalSectionLock g(r.cs);
  return size_t(r.pages) * PAGE;
}

size_t phys_get_peak_size()
{
  PageRegistry &r = registry();
  CriticalSectionLock g(r.cs);
  return size_t(r.peakPages) * PAGE;
}

// Raises the counters without adding an entry, so phys_release never takes these pages off.
void phys_account_pages(size_t size)
{
  PageRegistry &r = registry();
  CriticalSectionLock g(r.cs);
  r.account(size);
}
