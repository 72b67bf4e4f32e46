// The package manifest parser on a generated format-2 manifest with tags:
//   build/bench/kelvarn_bench --benchmark_filter=KavdParseKavp
// Every file is matched once against each distinct tag pattern, so the
// time grows with files x patterns; the sizes show that product.
#include "../client_sdk/downloader/testkit/kavpWriter.h"

#include <kav/kavLog.h>
#include <kav/kavdManifest.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
void quiet(const char *) {}

std::vector<uint8_t> make_manifest(int files, int patterns)
{
  KavpTestManifest m;
  m.pads = true;
  for (int i = 0; i < files; ++i)
    m.files.emplace_back("data/folder" + std::to_string(i % 50) + "/file" + std::to_string(i) + (i % 3 ? ".pak" : ".bin"),
      std::string(size_t(100 + i % 7), char('a' + i % 26)));
  for (int p = 0; p < patterns; ++p)
    m.tags["pack_p" + std::to_string(p)][""] = {"data/folder" + std::to_string(p) + "/*"};
  m.tags["bin"][""] = {"*.bin"};
  return KavpTestManifest::toVector(m.bytes());
}

void KavdParseKavp(benchmark::State &state)
{
  kav_log_set_app_sink(&quiet);
  const std::vector<uint8_t> bytes = make_manifest(int(state.range(0)), int(state.range(1)));
  KavpManifest m;
  for (auto _ : state)
  {
    if (!kavd_parse_kavp(bytes, m, 1))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m.files.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(KavdParseKavp)->Args({1000, 10})->Args({20000, 10})->Args({20000, 50})->Unit(benchmark::kMillisecond);
} // namespace
