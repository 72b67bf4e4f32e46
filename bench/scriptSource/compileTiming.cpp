/*
 * Measures how long one script text takes to compile, with a steady clock read around the compile
 * call alone and the result handed on as manual time.
 */
#include "compileTiming.h"

#include <nuvel/compiler/compileDriver.h>
#include <nuvel/nuvel.h>
#include <nuvel/object.h>

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_compile_runs(benchmark::State &state, const std::string &text)
{
  SQVM *v = sq_open(1024);
  const SQObjectPtr no_bindings;
  double total = 0;
  for (auto _ : state)
  {
    // Made before the clock starts and destroyed after elapsed is taken, so neither is timed.
    SQObjectPtr proto;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = SQCompilation::compileSource(v, text.data(), text.size(), no_bindings, "generated.nut", proto,
                                                 false);
    const double elapsed = seconds_since(start);
    if (!ok)
    {
      // Leaving by break still reaches sq_close.
      state.SkipWithError("the generated script does not compile");
      total = 0;
      break;
    }
    state.SetIterationTime(elapsed);
    total += elapsed;
  }
  sq_close(v);
  return total;
}
