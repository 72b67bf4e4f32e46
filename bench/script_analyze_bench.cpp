// The script analyser's cost beside compilation, on the compile bench's
// generated scripts of 10 000 and 100 000 lines (and on the assignment mix
// of many assignments per block, with 100 local helpers: rows named
// Assign...): parse + compile alone
// (compileSource) and analysis alone (the trailing-space scan and
// sq_analyzeast over a tree parsed beforehand), each with ms per 10k lines
// and lines/s, the analysis with the bytes its "Analyzer" arena reached
// and the warnings it gave; beside `luacheck` on generated Lua of the same
// shape and line count (start-up on an empty file subtracted). Run as one
// table with --benchmark_filter=CompileSpeed (the compile bench's rows
// come along). The AnalysisBesideCompileProcess rows set the two whole
// programs side by side: `nuvel_run --analyze` (parse with comments,
// trailing-space scan, analysis) against `nuvel_run --compile` on one file,
// each a process of its own, with their CPU times and peak resident sizes
// (on the assignment mix, the long-function shape, a module of slot
// functions and one function of the whole file).
#include "benchSpawn.h"
#include "scriptSource/compileTiming.h"
#include "scriptSource/scriptSource.h"

#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/nuvel.h>
#include <nuvel/object.h>
#include <nuvel/sharedState.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/sqcompiler.h>

#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <string>
#include <vector>

namespace
{

// The compile mix, or the assignment mix with 100 local helpers.
const std::string &generated(ScriptDialect dialect, size_t lines, bool assignments = false)
{
  static std::map<std::tuple<int, size_t, bool>, std::string> cache;
  auto key = std::make_tuple(int(dialect), lines, assignments);
  auto it = cache.find(key);
  if (it == cache.end())
    it = cache
           .emplace(key, assignments ? generate_script(dialect, {&assignment_mix_shape, 1}, lines, 100)
                                     : generate_script(dialect, {&compile_mix_shape, 1}, lines))
           .first;
  return it->second;
}

void report_rates(benchmark::State &state, size_t lines, double total_seconds)
{
  if (total_seconds <= 0 || state.iterations() == 0)
    return;
  const double per_run = total_seconds / double(state.iterations());
  state.counters["lines_per_s"] = double(lines) / per_run;
  state.counters["ms_per_10k_lines"] = per_run * 1000 * 10000 / double(lines);
}

SQInteger warnings_seen = 0;
void count_warning(SQVM *, const void *) { warnings_seen++; }

void parse_compile_lines(benchmark::State &state, bool assignments)
{
  const size_t lines = size_t(state.range(0));
  const std::string &text = generated(ScriptDialect::Nuvel, lines, assignments);
  const double total = time_compile_runs(state, text);
  report_rates(state, lines, total);
}
void BM_CompileSpeed_ParseCompileLines(benchmark::State &state) { parse_compile_lines(state, false); }
void BM_CompileSpeed_AssignParseCompileLines(benchmark::State &state) { parse_compile_lines(state, true); }

// What the analysis run's arena grows to: the run makes its arena as
// analyseParsedTree does, and an arena only grows until it is released.
// Counted by usable bytes (each chunk's capacity).
size_t analyzer_arena_bytes(SQVM *v, SQCompilation::AstHandle *ast, const std::string &text)
{
  SQCompilation::Arena arena(v->sharedState->allocCtx, "Analyzer");
  {
    SQCompilation::CompileContext ctx(ast->sourceName, v, v->sharedState, text.data(), text.size(), &arena, true,
                                      &ast->comments);
    SQCompilation::CodeAnalyzer(ctx).runAnalysis(ast->root, nullptr);
  }
  size_t bytes = 0;
  for (const SQCompilation::ArenaChunk *c = arena.chunks; c; c = c->next)
    bytes += c->capacity;
  return bytes;
}

void analysis_lines(benchmark::State &state, bool assignments)
{
  const size_t lines = size_t(state.range(0));
  const std::string &text = generated(ScriptDialect::Nuvel, lines, assignments);
  SQVM *v = sq_open(1024);
  sq_resetanalyzerconfig();
  sq_setcompilerdiaghandler(v, count_warning);
  SQCompilation::AstHandle *ast = sq_parsetoast(v, text.data(), SQInteger(text.size()), "generated.nut", true, false);
  if (!ast)
  {
    state.SkipWithError("the generated script does not parse");
    sq_close(v);
    return;
  }
  double total = 0;
  warnings_seen = 0;
  for (auto _ : state)
  {
    const auto start = std::chrono::steady_clock::now();
    sq_checktrailingspaces(v, "generated.nut", text.data(), SQInteger(text.size()));
    sq_analyzeast(v, ast, nullptr, text.data(), SQInteger(text.size()));
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    total += elapsed;
  }
  report_rates(state, lines, total);
  if (state.iterations() > 0)
    state.counters["warnings"] = double(warnings_seen) / double(state.iterations());
  state.counters["arena_bytes"] = double(analyzer_arena_bytes(v, ast, text));
  sq_releaseast(v, ast);
  sq_close(v);
}
void BM_CompileSpeed_AnalysisLines(benchmark::State &state) { analysis_lines(state, false); }
void BM_CompileSpeed_AssignAnalysisLines(benchmark::State &state) { analysis_lines(state, true); }

// A fresh folder for a bench's files; false (the bench skipped with an
// error) when none can be made.
bool make_temporary_folder(benchmark::State &state, std::filesystem::path &dir)
{
  char templ[] = "/tmp/kelvarn_analyze_bench_XXXXXX";
  if (!mkdtemp(templ))
  {
    state.SkipWithError("no temporary directory");
    return false;
  }
  dir = templ;
  return true;
}

// luacheck on the generated Lua, less luacheck on an empty file.
void BM_CompileSpeed_LuacheckLines(benchmark::State &state)
{
  const size_t lines = size_t(state.range(0));
  std::filesystem::path dir;
  if (!make_temporary_folder(state, dir))
    return;
  const std::string full_path = (dir / "generated.lua").string(), empty_path = (dir / "empty.lua").string();
  std::ofstream(full_path, std::ios::binary) << generated(ScriptDialect::Lua, lines);
  std::ofstream(empty_path, std::ios::binary);
  // Linting only: no cache, no colours, one process; warnings found give a
  // non-zero status, which is not a failure here.
  auto timed = [&](const std::string &path, double &elapsed) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran =
      bench_run({"sh", "-c", "luacheck --no-cache --no-color --quiet \"$0\" >/dev/null; [ $? -le 1 ]", path});
    elapsed = seconds_since(start);
    return ran;
  };
  double total = 0, startup_total = 0;
  for (auto _ : state)
  {
    double startup = 0, full = 0;
    if (!timed(empty_path, startup) || !timed(full_path, full))
    {
      state.SkipWithError("luacheck failed or is not installed (scripts/install-deps)");
      break;
    }
    const double elapsed = full > startup ? full - startup : 1e-9;
    state.SetIterationTime(elapsed);
    total += elapsed;
    startup_total += startup;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  report_rates(state, lines, total);
  if (state.iterations() > 0)
    state.counters["startup_ms"] = startup_total * 1000 / double(state.iterations());
}

#if defined(KELVARN_NUVEL_RUN)
struct ProcessFigures
{
  double cpu_seconds = 0; // user + system
  long peak_kb = 0;
};

// One run of nuvel_run in `mode` over `path`, its output discarded, with
// the figures it reports of itself; false when it failed.
bool run_nuvel(const char *mode, const std::string &path, const std::string &figures_path, ProcessFigures &figures)
{
  if (!bench_run({KELVARN_NUVEL_RUN, "--figures-to", figures_path, mode, path}))
    return false;
  std::ifstream in(figures_path);
  return bool(in >> figures.cpu_seconds >> figures.peak_kb) && figures.peak_kb > 0;
}

double median(std::vector<double> values)
{
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Compile and analysis of one generated file, alternating, each in a fresh
// process (so neither inherits the other's heap); the manual time is the
// analysis's CPU time, the counters give both figures' medians and their
// ratios (a peak varies from run to run with the huge pages the kernel
// has at hand).
void analysis_beside_compile(benchmark::State &state, const std::string &text)
{
  std::filesystem::path dir;
  if (!make_temporary_folder(state, dir))
    return;
  const std::string path = (dir / "generated.nut").string(), figures_path = (dir / "figures").string();
  std::ofstream(path, std::ios::binary) << text;
  std::vector<double> compile_s, analysis_s, compile_kb, analysis_kb;
  for (auto _ : state)
  {
    ProcessFigures compile, analysis;
    if (!run_nuvel("--compile", path, figures_path, compile) || !run_nuvel("--analyze", path, figures_path, analysis))
    {
      state.SkipWithError("nuvel_run failed");
      break;
    }
    state.SetIterationTime(analysis.cpu_seconds);
    compile_s.push_back(compile.cpu_seconds), analysis_s.push_back(analysis.cpu_seconds);
    compile_kb.push_back(double(compile.peak_kb)), analysis_kb.push_back(double(analysis.peak_kb));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  const double compile_time = median(compile_s), analysis_time = median(analysis_s);
  const double compile_peak = median(compile_kb), analysis_peak = median(analysis_kb);
  if (compile_time <= 0 || compile_peak <= 0)
    return;
  state.counters["compile_ms"] = compile_time * 1000;
  state.counters["analysis_ms"] = analysis_time * 1000;
  state.counters["time_ratio"] = analysis_time / compile_time;
  state.counters["compile_peak_mb"] = compile_peak / 1024;
  state.counters["analysis_peak_mb"] = analysis_peak / 1024;
  state.counters["memory_ratio"] = analysis_peak / compile_peak;
}

// The assignment mix with 100 local helpers: many locals in view of every
// function.
void BM_CompileSpeed_AnalysisBesideCompileProcess_Assign(benchmark::State &state)
{
  analysis_beside_compile(state, generated(ScriptDialect::Nuvel, size_t(state.range(0)), true));
}
// One function of many locals per unit (long_function_shape).
void BM_CompileSpeed_AnalysisBesideCompileProcess_Long(benchmark::State &state)
{
  analysis_beside_compile(state,
                          generate_script(ScriptDialect::Nuvel, {&long_function_shape, 1}, size_t(state.range(0))));
}
// Slot functions of a module (`units.sN <- function`), five locals
// written again and read in between.
void BM_CompileSpeed_AnalysisBesideCompileProcess_Slots(benchmark::State &state)
{
  analysis_beside_compile(state,
                          generate_script(ScriptDialect::Nuvel, {&slot_writes_shape, 1}, size_t(state.range(0))));
}
// One function of 150 locals, writes and calls of an unknown method.
void BM_CompileSpeed_AnalysisBesideCompileProcess_OneFunction(benchmark::State &state)
{
  analysis_beside_compile(state, generate_long_function(ScriptDialect::Nuvel, size_t(state.range(0))));
}

// Nine pairs of processes each on 100 000 lines: the medians are the figures.
void process_pairs(benchmark::internal::Benchmark *b)
{
  b->Arg(100000)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
}
#endif

} // namespace

BENCHMARK(BM_CompileSpeed_ParseCompileLines)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
// A file of many top-level assignments: the duplicate-expression check
// compares only values that share a difference key, and the arena grows
// linearly.
BENCHMARK(BM_CompileSpeed_AnalysisLines)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSpeed_AssignParseCompileLines)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSpeed_AssignAnalysisLines)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileSpeed_LuacheckLines)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
#if defined(KELVARN_NUVEL_RUN)
BENCHMARK(BM_CompileSpeed_AnalysisBesideCompileProcess_Assign)->Apply(process_pairs);
BENCHMARK(BM_CompileSpeed_AnalysisBesideCompileProcess_Long)->Apply(process_pairs);
BENCHMARK(BM_CompileSpeed_AnalysisBesideCompileProcess_Slots)->Apply(process_pairs);
BENCHMARK(BM_CompileSpeed_AnalysisBesideCompileProcess_OneFunction)->Apply(process_pairs);
#endif
