// Scratch allocation through the main thread's frame allocator against the
// scratch allocator itself, and the cost of the engine's locks uncontended.
#include <memory/tarsFrameAlloc.h>
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsSpinLock.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>

#include <benchmark/benchmark.h>

namespace
{
void BM_frame_alloc_free(benchmark::State &st)
{
  IMemAlloc *a = *thread_scratch_allocator(); // the main thread's frame allocator
  // Each block is freed in the iteration that took it, so this loop holds at most one block at a
  // time.
  for (auto _ : st)
  {
    void *p = a->alloc(size_t(st.range(0)));
    benchmark::DoNotOptimize(p);
    a->free(p);
  }
}
BENCHMARK(BM_frame_alloc_free)->Arg(64)->Arg(4096);

void BM_scratch_alloc_free(benchmark::State &st)
{
  for (auto _ : st)
  {
    void *p = scratch_allocator->alloc(size_t(st.range(0)));
    benchmark::DoNotOptimize(p);
    scratch_allocator->free(p);
  }
}
// The same byte sizes as the frame allocator's rows, so the two can be compared size by size.
BENCHMARK(BM_scratch_alloc_free)->Arg(64)->Arg(4096);

void BM_spin_lock(benchmark::State &st)
{
  // A local that no other thread sees, so entering it never has to wait.
  SpinLock l;
  for (auto _ : st)
  {
    spin_lock_enter(l);
    spin_lock_leave(l);
  }
}
BENCHMARK(BM_spin_lock);

void BM_critical_section(benchmark::State &st)
{
  CriticalSection cs;
  // Must come before the first enter; like the destroy after the loop, it stays out of the timed
  // part.
  create_critical_section(&cs);
  for (auto _ : st)
  {
    enter_critical_section(&cs);
    leave_critical_section(&cs);
  }
  destroy_critical_section(&cs);
}
BENCHMARK(BM_critical_section);

void BM_delayed_action_round_trip(benchmark::State &st)
{
  init_main_thread_id();
  int runs = 0;
  for (auto _ : st)
  {
    // The actions hold a reference to runs, so it is declared outside the loop.
    for (int i = 0; i < 16; i++)
      add_delayed_action(make_delayed_action([&runs] { runs++; }));
    perform_delayed_actions();
  }
  benchmark::DoNotOptimize(runs);
  // Each iteration counts as 16 items, which makes the rate one per action: 1000 iterations report
  // 16000.
  st.SetItemsProcessed(int64_t(st.iterations()) * 16);
}
BENCHMARK(BM_delayed_action_round_trip);
} // namespace
