// The slow paths of SimpleSpinRWLock, the localization table's reader-writer spin lock.
// A writer sets its bit first and then waits for readers to drain, so readers cannot starve it.
#include "simpleSpinRWLock.h"

void SimpleSpinRWLock::lockReadSlow(std::atomic<uint32_t> &w)
{
  do
  {
    w.fetch_sub(1, std::memory_order_relaxed);
    spin_wait([&w] { return !(w.load(std::memory_order_relaxed) & WRITER_BIT); });
  } while (w.fetch_add(1, std::memory_order_acquire) & WRITER_BIT);
}

int SimpleSpinRWLock::lockWriteSlow(std::atomic<uint32_t> &w)
{
  uint32_t v = w.load(std::memory_order_relaxed);
  if (v & WRITER_BIT)
    return 1;
  if (!w.compare_exchange_strong(v, v | WRITER_BIT, std::memory_order_acquire))
    return 1;
  spin_wait([&w] { return (w.load(std::memory_order_acquire) & ~WRITER_BIT) == 0; });
  return 0;
}
