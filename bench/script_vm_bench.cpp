// The script VM's object layer beside the standard library: string-keyed
// table get/set against std::unordered_map<std::string, ...>, string
// interning (also for equal-length keys that differ only in a few middle
// bytes, beside random keys), and the allocator's size-class cache against direct
// script_allocator calls.
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/vmAlloc.h>

#include <memory/tarsMemBase.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
std::vector<std::string> member_names(size_t n)
{
  std::vector<std::string> names;
  for (size_t i = 0; i < n; i++)
    names.push_back("member_" + std::to_string(i * 7919));
  return names;
}

struct System
{
  SQSharedState *ss = sq_new_shared_state();
  ~System() { sq_delete_shared_state(ss); }
};

void BM_sqtable_string_get(benchmark::State &st)
{
  System sys;
  std::vector<SQObjectPtr> keys;
  for (const std::string &n : member_names(size_t(st.range(0))))
    keys.push_back(SQObjectPtr(sys.ss, n.c_str(), SQInteger(n.size())));
  {
    SQObjectPtr t(SQTable::Create(sys.ss, 0));
    for (size_t i = 0; i < keys.size(); i++)
      t.val.pTable->NewSlot(keys[i], SQObjectPtr(SQInteger(i)));
    SQObjectPtr out;
    size_t i = 0;
    for (auto _ : st)
    {
      benchmark::DoNotOptimize(t.val.pTable->Get(keys[i], out));
      i = i + 1 == keys.size() ? 0 : i + 1;
    }
  }
  keys.clear();
}
BENCHMARK(BM_sqtable_string_get)->Arg(16)->Arg(1024);

void BM_unordered_map_string_get(benchmark::State &st)
{
  std::vector<std::string> keys = member_names(size_t(st.range(0)));
  std::unordered_map<std::string, SQInteger> m;
  for (size_t i = 0; i < keys.size(); i++)
    m[keys[i]] = SQInteger(i);
  size_t i = 0;
  for (auto _ : st)
  {
    benchmark::DoNotOptimize(m.find(keys[i]));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_unordered_map_string_get)->Arg(16)->Arg(1024);

// Builds a table of N string keys from empty (growth included) per iteration.
void BM_sqtable_string_set(benchmark::State &st)
{
  System sys;
  std::vector<SQObjectPtr> keys;
  for (const std::string &n : member_names(size_t(st.range(0))))
    keys.push_back(SQObjectPtr(sys.ss, n.c_str(), SQInteger(n.size())));
  for (auto _ : st)
  {
    SQObjectPtr t(SQTable::Create(sys.ss, 0));
    for (size_t i = 0; i < keys.size(); i++)
      t.val.pTable->NewSlot(keys[i], SQObjectPtr(SQInteger(i)));
    benchmark::DoNotOptimize(t.val.pTable->CountUsed());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
  keys.clear();
}
BENCHMARK(BM_sqtable_string_set)->Arg(16)->Arg(1024);

void BM_unordered_map_string_set(benchmark::State &st)
{
  std::vector<std::string> keys = member_names(size_t(st.range(0)));
  for (auto _ : st)
  {
    std::unordered_map<std::string, SQInteger> m;
    for (size_t i = 0; i < keys.size(); i++)
      m[keys[i]] = SQInteger(i);
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_unordered_map_string_set)->Arg(16)->Arg(1024);

// Interning a text that is already alive: hash, bucket walk, compare.
void BM_intern_existing(benchmark::State &st)
{
  System sys;
  std::vector<std::string> names = member_names(1024);
  std::vector<SQObjectPtr> alive;
  for (const std::string &n : names)
    alive.push_back(SQObjectPtr(sys.ss, n.c_str(), SQInteger(n.size())));
  size_t i = 0;
  for (auto _ : st)
  {
    benchmark::DoNotOptimize(SQString::Create(sys.ss, names[i].c_str(), SQInteger(names[i].size())));
    i = (i + 1) % names.size();
  }
  alive.clear();
}
BENCHMARK(BM_intern_existing);

// Making and dropping a new string (allocation from the cache, link, unlink).
void BM_intern_create_release(benchmark::State &st)
{
  System sys;
  std::vector<std::string> names = member_names(1024);
  size_t i = 0;
  for (auto _ : st)
  {
    SQObjectPtr s(sys.ss, names[i].c_str(), SQInteger(names[i].size()));
    benchmark::DoNotOptimize(s.val.pString);
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_intern_create_release);

void BM_unordered_map_intern_existing(benchmark::State &st)
{
  std::vector<std::string> names = member_names(1024);
  std::unordered_map<std::string, int> pool;
  for (const std::string &n : names)
    pool.emplace(n, 0);
  size_t i = 0;
  for (auto _ : st)
  {
    benchmark::DoNotOptimize(pool.find(names[i]));
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_unordered_map_intern_existing);

// 64-byte keys. With `middle` they differ only in three bytes at the
// middle (30..32), the shape a hash that samples bytes lets collide: JSON
// answers, settings keys and file names often share long prefixes and
// suffixes. Otherwise every byte is random. The middle keys should cost at
// most about as much as the random ones.
std::vector<std::string> equal_length_keys(size_t n, bool middle)
{
  std::vector<std::string> keys;
  uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (size_t i = 0; i < n; i++)
  {
    std::string k(64, '.');
    if (middle)
    {
      k[30] = char('0' + i % 64);
      k[31] = char('0' + i / 64 % 64);
      k[32] = char('0' + i / 4096 % 64);
    }
    else
      for (char &c : k)
        c = char(' ' + next() % 95);
    keys.push_back(k);
  }
  return keys;
}

// Interns every key, uses each as a table key (new slot) and reads each
// back: the string table and the table both see the keys' hashes.
void BM_intern_equal_length_keys(benchmark::State &st)
{
  std::vector<std::string> keys = equal_length_keys(size_t(st.range(0)), st.range(1) != 0);
  for (auto _ : st)
  {
    System sys;
    std::vector<SQObjectPtr> alive;
    alive.reserve(keys.size());
    for (const std::string &k : keys)
      alive.push_back(SQObjectPtr(sys.ss, k.data(), 64));
    SQObjectPtr t(SQTable::Create(sys.ss, 0));
    for (size_t i = 0; i < alive.size(); i++)
      t.val.pTable->NewSlot(alive[i], SQObjectPtr(SQInteger(i)));
    SQObjectPtr out;
    SQInteger sum = 0;
    for (const SQObjectPtr &k : alive)
      if (t.val.pTable->Get(k, out))
        sum += out.val.nInteger;
    benchmark::DoNotOptimize(sum);
    t.Null();
    alive.clear();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_intern_equal_length_keys)
  ->ArgNames({"keys", "middle"})
  ->Args({100000, 0})
  ->Args({100000, 1})
  ->Iterations(5)
  ->Unit(benchmark::kMillisecond);

void BM_unordered_map_equal_length_keys(benchmark::State &st)
{
  std::vector<std::string> keys = equal_length_keys(100000, true);
  for (auto _ : st)
  {
    std::unordered_map<std::string, int> pool;
    for (const std::string &k : keys)
      pool.emplace(k, 0);
    benchmark::DoNotOptimize(pool.size());
  }
  st.SetItemsProcessed(st.iterations() * 100000);
}
BENCHMARK(BM_unordered_map_equal_length_keys)->Unit(benchmark::kMillisecond);

void BM_sq_vm_malloc_free_cached(benchmark::State &st)
{
  SQAllocContext *ctx = nullptr;
  sq_vm_init_alloc_context(&ctx);
  SQUnsignedInteger size = SQUnsignedInteger(st.range(0));
  for (auto _ : st)
  {
    void *p = sq_vm_malloc(ctx, size);
    benchmark::DoNotOptimize(p);
    sq_vm_free(ctx, p, size);
  }
  sq_vm_destroy_alloc_context(&ctx);
}
BENCHMARK(BM_sq_vm_malloc_free_cached)->Arg(24)->Arg(160);

void BM_script_allocator_alloc_free(benchmark::State &st)
{
  size_t size = size_t(st.range(0));
  for (auto _ : st)
  {
    void *p = script_allocator->alloc(size);
    benchmark::DoNotOptimize(p);
    script_allocator->free(p);
  }
}
BENCHMARK(BM_script_allocator_alloc_free)->Arg(24)->Arg(160);
} // namespace
