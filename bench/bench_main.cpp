// The benchmarks' start: the heap is set up as every program of the product
// sets it up at its start, then the benchmarks run.
#include <memory/tarsHeapPolicy.h>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
  configure_process_heap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
