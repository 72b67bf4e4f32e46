// The script module "hash"'s file_sha256 beside sha256sum(1) over one
// sparse file past 4 GiB (5 GiB by default; KELVARN_BENCH_HASH_GB=N for
// another size), in one run:
//   build/bench/kelvarn_bench --benchmark_filter=ScriptFileSha256 --benchmark_repetitions=5
// Bytes/s of each line is the figure to compare; both read the same zero
// pages from the kernel, so the difference is the reading loop and the
// digest.
#include "benchSpawn.h"

#include <bindNuvelEx/hashModule.h>

#include <nuvel/nuvel.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
struct SparseFile
{
  SparseFile()
  {
    const char *gb = std::getenv("KELVARN_BENCH_HASH_GB");
    size = (gb ? std::atoll(gb) : 5) << 30;
    path = (std::filesystem::temp_directory_path() / ("kelvarn_hash_bench_" + std::to_string(getpid()))).string();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fputs("head", f) < 0 || ftruncate(fileno(f), size) != 0)
      abort();
    std::fclose(f);
  }
  ~SparseFile() { std::remove(path.c_str()); }
  std::string path;
  int64_t size = 0;
};

SparseFile &sparse()
{
  static SparseFile f;
  return f;
}

void ScriptFileSha256(benchmark::State &state)
{
  SparseFile &file = sparse();
  SQVM *v = sq_open(1024);
  SqModulesNativeOnlyAccess files;
  {
    SqModules modules(v, &files);
    bindnuvel::bind_hash(&modules);
    Sqglue::Object bindings = *modules.findNativeModule("hash");
    const std::string src = "return file_sha256(\"" + file.path + "\")";
    for (auto _ : state)
    {
      if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), SQInteger(src.size()), "bench.nut", SQBool(0),
                                     &bindings.GetObject())))
        abort();
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQBool(1), SQBool(0))))
        state.SkipWithError("file_sha256 failed");
      sq_settop(v, 0);
    }
    bindings.Release();
  }
  sq_close(v);
  state.SetBytesProcessed(int64_t(state.iterations()) * file.size);
}
BENCHMARK(ScriptFileSha256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void ScriptFileSha256Sha256sum(benchmark::State &state)
{
  SparseFile &file = sparse();
  for (auto _ : state)
    if (!bench_run({"sha256sum", file.path}))
      state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * file.size);
}
BENCHMARK(ScriptFileSha256Sha256sum)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
