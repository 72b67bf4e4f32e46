// Typed formatting against snprintf on the same formats, and the counted
// allocator against plain malloc/free, side by side.
#include <memory/tarsMemBase.h>
#include <util/tarsSafeArg.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace
{
void BM_snprintf_mixed(benchmark::State &st)
{
  char buf[256];
  for (auto _ : st)
  {
    int n = snprintf(buf, sizeof(buf), "file %s line %d value %.3f hex %x", "some/path.cpp", 1234, 3.14159, 0xBEEF);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_snprintf_mixed);

void BM_safe_snprintf_mixed(benchmark::State &st)
{
  char buf[256];
  // Packed once before the loop, so the timed part is the formatting alone. The types follow the
  // format's order: %s, %d, %.3f, %x.
  SafeArgArray<const char *, int, double, int> args("some/path.cpp", 1234, 3.14159, 0xBEEF);
  for (auto _ : st)
  {
    int n = safe_snprintf(buf, sizeof(buf), "file %s line %d value %.3f hex %x", args.data(), args.count());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_safe_snprintf_mixed);

void BM_snprintf_literal(benchmark::State &st)
{
  char buf[256];
  for (auto _ : st)
  {
    int n = snprintf(buf, sizeof(buf), "a fairly long line of literal text with one number %d at the end", 7);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_snprintf_literal);

void BM_safe_snprintf_literal(benchmark::State &st)
{
  char buf[256];
  SafeArgArray<int> args(7);
  for (auto _ : st)
  {
    int n = safe_snprintf(buf, sizeof(buf), "a fairly long line of literal text with one number %d at the end",
      args.data(), args.count());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_safe_snprintf_literal);

void BM_malloc_free(benchmark::State &st)
{
  size_t size = 16;
  for (auto _ : st)
  {
    void *p = malloc(size);
    // Lets p escape, so the compiler cannot drop malloc and free as an unused pair.
    benchmark::DoNotOptimize(p);
    free(p);
    // Doubles from 16 to 2048, eight sizes, then starts again at 16.
    size = size >= 2048 ? 16 : size * 2;
  }
}
// The size is a local, so with eight threads each walks the sizes by itself; what they share is
// the heap.
BENCHMARK(BM_malloc_free)->Threads(1)->Threads(8);

// Takes the same sizes in the same order as BM_malloc_free, so the two results differ by the
// allocator alone; a change to one loop belongs in both.
void BM_counted_alloc_free(benchmark::State &st)
{
  size_t size = 16;
  for (auto _ : st)
  {
    void *p = default_allocator->alloc(size);
    benchmark::DoNotOptimize(p);
    default_allocator->free(p);
    size = size >= 2048 ? 16 : size * 2;
  }
}
BENCHMARK(BM_counted_alloc_free)->Threads(1)->Threads(8);
} // namespace
