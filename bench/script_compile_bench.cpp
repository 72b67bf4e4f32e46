// Compile speed in lines per second: a generated 50 000-line script
// (functions, loops, tables, classes, strings, calls) through compileSource,
// beside `luac5.4 -p` and `python3.11 -m py_compile` on generated code of the
// same shape and line count. The peers run as whole processes; each
// iteration also times the peer on an empty file and subtracts that
// start-up. All three rows report `lines_per_s` over their own (manual)
// iteration times; run them together with --benchmark_filter=CompileSpeed.
#include "benchSpawn.h"
#include "scriptSource/compileTiming.h"
#include "scriptSource/scriptSource.h"

#include <nuvel/compiler/compileDriver.h>
#include <nuvel/nuvel.h>
#include <nuvel/object.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr size_t compile_lines = 50000;

std::string generated(ScriptDialect dialect)
{
  return generate_script(dialect, {&compile_mix_shape, 1}, compile_lines);
}

void report_lines_per_second(benchmark::State &state, double total_seconds)
{
  if (total_seconds > 0)
    state.counters["lines_per_s"] = double(compile_lines) * double(state.iterations()) / total_seconds;
}

// The generated sources of the peers and an empty file of each, in a
// directory of their own that goes when the bench ends.
class PeerFiles
{
public:
  PeerFiles()
  {
    char templ[] = "/tmp/kelvarn_compile_bench_XXXXXX";
    if (!mkdtemp(templ))
      return;
    dir_ = templ;
    for (ScriptDialect d : {ScriptDialect::Lua, ScriptDialect::Python})
    {
      std::ofstream(path(d, false), std::ios::binary) << generated(d);
      std::ofstream(path(d, true), std::ios::binary);
    }
  }
  ~PeerFiles()
  {
    std::error_code ec;
    if (!dir_.empty())
      std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return !dir_.empty(); }
  std::string path(ScriptDialect d, bool empty) const
  {
    return (dir_ / ((empty ? "empty." : "generated.") + std::string(script_dialect_extension(d)))).string();
  }

private:
  std::filesystem::path dir_;
};

const PeerFiles &peer_files()
{
  static PeerFiles files;
  return files;
}

void BM_CompileSpeed_Nuvel(benchmark::State &state)
{
  const std::string text = generated(ScriptDialect::Nuvel);
  const double total = time_compile_runs(state, text);
  report_lines_per_second(state, total);
}

// One peer process on the generated file, less the same process on an
// empty file.
void run_peer(benchmark::State &state, std::vector<std::string> command, ScriptDialect dialect)
{
  const PeerFiles &files = peer_files();
  if (!files.ready())
  {
    state.SkipWithError("no temporary directory");
    return;
  }
  auto timed = [&](bool empty, double &elapsed) {
    std::vector<std::string> args = command;
    args.push_back(files.path(dialect, empty));
    const auto start = std::chrono::steady_clock::now();
    const bool ok = bench_run(args);
    elapsed = seconds_since(start);
    return ok;
  };
  double total = 0, startup_total = 0;
  for (auto _ : state)
  {
    double startup = 0, full = 0;
    if (!timed(true, startup) || !timed(false, full))
    {
      state.SkipWithError((command[0] + " failed or is not installed (scripts/install-deps)").c_str());
      return;
    }
    // The start-up varies a little between the two runs; a compile time can
    // not come out at or below zero.
    const double elapsed = full > startup ? full - startup : 1e-9;
    state.SetIterationTime(elapsed);
    total += elapsed;
    startup_total += startup;
  }
  report_lines_per_second(state, total);
  state.counters["startup_ms"] = startup_total * 1000 / double(state.iterations());
}

void BM_CompileSpeed_Luac(benchmark::State &state)
{
  run_peer(state, {"luac5.4", "-p"}, ScriptDialect::Lua);
}

void BM_CompileSpeed_PyCompile(benchmark::State &state)
{
  // Debian's interpreter by path: a python3.11 earlier on PATH may be a
  // version manager's shim, whose own start-up would swamp the figure.
  run_peer(state, {"/usr/bin/python3.11", "-m", "py_compile"}, ScriptDialect::Python);
}
} // namespace

BENCHMARK(BM_CompileSpeed_Nuvel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSpeed_Luac)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSpeed_PyCompile)->UseManualTime()->Unit(benchmark::kMillisecond);
