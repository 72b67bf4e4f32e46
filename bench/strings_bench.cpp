// The name map against std::unordered_map<std::string, int> on the same
// 50 000 names: building the map (ids in order of first addition) and
// looking every name up again. Run: build/bench/kelvarn_bench --benchmark_filter=Names
#include <util/tarsOAHashNameMap.h>
#include <util/tarsStrCase.h>

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Measures adding and finding names in both maps, plus a case-insensitive comparison of
// neighbouring names. The benchmarks share one list, built on first use and before any timed loop.
// The add runs make a new map in each iteration, so its growth and destruction count as well,
// while the lookup runs fill one map beforehand and time only the searches.
constexpr int NAME_COUNT = 50000;

// Names shaped like configuration keys: shared prefixes, varied lengths.
const std::vector<std::string> &bench_names()
{
  static const std::vector<std::string> names = [] {
    static const char *const stems[] = {"param", "texture", "sound/bank", "ui.button", "lod", "shaderVar"};
    std::vector<std::string> v;
    v.reserve(NAME_COUNT);
    // For i = 1 this gives "texture_427799x": stem 1, then 2654435761 % 1000003 = 427799, then one
    // 'x'. The product is unsigned, so for larger i it wraps around, which is well defined, and
    // scatters the numbers instead of counting up.
    for (int i = 0; i < NAME_COUNT; i++)
      v.push_back(std::string(stems[i % 6]) + "_" + std::to_string(i * 2654435761u % 1000003u) +
                  std::string(size_t(i % 11), 'x'));
    return v;
  }();
  return names;
}

void BM_Names_OAHashNameMap_Add(benchmark::State &st)
{
  const auto &names = bench_names();
  for (auto _ : st)
  {
    NameMap m;
    for (const std::string &n : names)
      benchmark::DoNotOptimize(m.addNameId(n.data(), n.size()));
  }
  st.SetItemsProcessed(st.iterations() * NAME_COUNT);
}
BENCHMARK(BM_Names_OAHashNameMap_Add)->Unit(benchmark::kMillisecond);

void BM_Names_UnorderedMap_Add(benchmark::State &st)
{
  const auto &names = bench_names();
  for (auto _ : st)
  {
    std::unordered_map<std::string, int> m;
    // The size is read before the insertion, so a new name gets the next id, starting at 0; a
    // repeated name keeps its first one.
    for (const std::string &n : names)
      benchmark::DoNotOptimize(m.emplace(n, int(m.size())).first->second);
  }
  st.SetItemsProcessed(st.iterations() * NAME_COUNT);
}
BENCHMARK(BM_Names_UnorderedMap_Add)->Unit(benchmark::kMillisecond);

void BM_Names_OAHashNameMap_Lookup(benchmark::State &st)
{
  const auto &names = bench_names();
  NameMap m;
  for (const std::string &n : names)
    m.addNameId(n.data(), n.size());
  for (auto _ : st)
    for (const std::string &n : names)
      benchmark::DoNotOptimize(m.getNameId(n.data(), n.size()));
  st.SetItemsProcessed(st.iterations() * NAME_COUNT);
}
BENCHMARK(BM_Names_OAHashNameMap_Lookup)->Unit(benchmark::kMillisecond);

void BM_Names_UnorderedMap_Lookup(benchmark::State &st)
{
  const auto &names = bench_names();
  std::unordered_map<std::string, int> m;
  for (const std::string &n : names)
    m.emplace(n, int(m.size()));
  for (auto _ : st)
    for (const std::string &n : names)
    {
      // Each name was added above, so the searches all succeed; the -1 branch only keeps the end
      // iterator from being dereferenced.
      auto it = m.find(n);
      benchmark::DoNotOptimize(it == m.end() ? -1 : it->second);
    }
  st.SetItemsProcessed(st.iterations() * NAME_COUNT);
}
BENCHMARK(BM_Names_UnorderedMap_Lookup)->Unit(benchmark::kMillisecond);

// Starts at index 1 so that each name has a predecessor. Neighbours have different stems, and
// those begin with different letters, so the first character already decides the order.
void BM_Names_StrIcmp(benchmark::State &st)
{
  const auto &names = bench_names();
  for (auto _ : st)
    for (size_t i = 1; i < names.size(); i++)
      benchmark::DoNotOptimize(str_icmp(names[i - 1].c_str(), names[i].c_str()));
  st.SetItemsProcessed(st.iterations() * NAME_COUNT);
}
BENCHMARK(BM_Names_StrIcmp)->Unit(benchmark::kMillisecond);
} // namespace
