// Recursive search and tree removal of the SDK beside find(1) and rm(1) on
// a generated tree, all in one run:
//   build/bench/kelvarn_bench --benchmark_filter=KavTree
// The tree has 1000 and 100000 files; a quick run takes the small one:
//   build/bench/kelvarn_bench --benchmark_filter='KavTree.*/1000/'
// KELVARN_BENCH_TREE_FILES=N replaces both sizes by N.
#include "benchSpawn.h"

#include <kav/kavFind.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Pads with zeros on the left to at least `width` characters and never cuts a longer value:
// number(23, 3) gives "023", number(12345, 3) gives "12345".
std::string number(long value, int width)
{
  // Room for the longest 64-bit long, 20 characters with its sign, so the conversion cannot run
  // out of space and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  std::string text(digits, end);
  return std::string(text.size() < size_t(width) ? size_t(width) - text.size() : 0, '0') + text;
}

// A tree of `files` files in folders of 100, two levels deep, with a few
// hidden names; made once per size and removed at exit.
class GeneratedTree
{
public:
  explicit GeneratedTree(long files)
  {
    char pattern[] = "/tmp/kavbench-XXXXXX";
    // On failure `base` stays empty, which makes valid() false and tells the destructor there is
    // nothing to remove.
    if (!mkdtemp(pattern))
      return;
    base = pattern;
    root = base + "/tree";
    mkdir(root.c_str(), 0777);
    for (long i = 0; i < files; i++)
    {
      // File 12345 lands in d001/e023 as f012345.dat: 12345 / 10000 = 1 and (12345 / 100) % 100 =
      // 23.
      const std::string outer = root + "/d" + number(i / 10000, 3);
      const std::string inner = outer + "/e" + number((i / 100) % 100, 3);
      // Folders are made when the first index that belongs in them comes up, so the loop must run
      // upwards from 0. A failed mkdir is not checked here; it shows when the open below fails.
      if (i % 10000 == 0)
        mkdir(outer.c_str(), 0777);
      if (i % 100 == 0)
        mkdir(inner.c_str(), 0777);
      // Indexes 0 and 50 of each hundred get a dot name, so a search that skips hidden files comes
      // out short of the expected count.
      const std::string name = inner + (i % 50 == 0 ? "/.h" : "/f") + number(i, 6) + ".dat";
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, "x", 1) != 1)
        ok = false;
      if (fd >= 0)
        close(fd);
    }
  }
  ~GeneratedTree()
  {
    if (!base.empty())
      bench_run({"rm", "-rf", base});
  }
  // A second object with the same `base` would remove the folder while the first still uses it.
  GeneratedTree(const GeneratedTree &) = delete;
  GeneratedTree &operator=(const GeneratedTree &) = delete;

  bool valid() const { return ok && !base.empty(); }
  const std::string &path() const { return root; }
  // A fresh copy to remove.
  std::string copy()
  {
    // The counter gives each copy a new name, because cp -a into an existing folder would put the
    // tree inside it instead.
    const std::string target = base + "/copy" + number(++copies, 1);
    return bench_run({"cp", "-a", root, target}) ? target : std::string();
  }

private:
  std::string base;
  std::string root;
  long copies = 0;
  bool ok = true;
};

GeneratedTree &tree(long files)
{
  // A tree that failed to generate stays in the map and is not retried, so callers check valid()
  // each time.
  static std::map<long, std::unique_ptr<GeneratedTree>> trees;
  auto &slot = trees[files];
  if (!slot)
    slot = std::make_unique<GeneratedTree>(files);
  return *slot;
}

void kav_find_files_recursive(benchmark::State &state)
{
  GeneratedTree &t = tree(state.range(0));
  if (!t.valid())
    return state.SkipWithError("could not generate the tree");
  const KavPath root(t.path());
  for (auto _ : state)
  {
    const KavPathSet found = kav_find_files(root, "*", true);
    // The count must equal the number of generated files, hidden ones included and folders left
    // out.
    if (long(found.size()) != state.range(0))
      return state.SkipWithError("wrong file count");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void find_type_f(benchmark::State &state)
{
  GeneratedTree &t = tree(state.range(0));
  if (!t.valid())
    return state.SkipWithError("could not generate the tree");
  for (auto _ : state)
    if (!bench_run({"find", t.path(), "-type", "f"}))
      return state.SkipWithError("find failed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool ours>
void remove_copy(benchmark::State &state)
{
  GeneratedTree &t = tree(state.range(0));
  if (!t.valid())
    return state.SkipWithError("could not generate the tree");
  for (auto _ : state)
  {
    // Each removal uses up its input, so every iteration needs a new copy, made off the clock. The
    // shared tree itself stays whole for the search benchmarks.
    state.PauseTiming();
    const std::string copy = t.copy();
    if (copy.empty())
      return state.SkipWithError("could not copy the tree");
    state.ResumeTiming();
    const bool removed = ours ? kav_remove_tree(KavPath(copy), false) : bench_run({"rm", "-rf", copy});
    if (!removed)
      return state.SkipWithError("removal failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void tree_sizes(benchmark::internal::Benchmark *b)
{
  if (const char *env = getenv("KELVARN_BENCH_TREE_FILES"))
  {
    long n = 0;
    // Text that is not a number, or is out of range, leaves n at 0 and the default sizes apply.
    std::from_chars(env, env + strlen(env), n);
    if (n > 0)
    {
      b->Arg(n);
      return;
    }
  }
  b->Arg(1000)->Arg(100000);
}
} // namespace

BENCHMARK(kav_find_files_recursive)
  ->Name("KavTree/kav_find_files")
  ->Apply(tree_sizes)
  ->Iterations(3)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
// Wall time is the measure, since the CPU time of a child process does not count as the
// benchmark's own.
BENCHMARK(find_type_f)
  ->Name("KavTree/find_type_f")
  ->Apply(tree_sizes)
  ->Iterations(3)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(remove_copy, true)
  ->Name("KavTree/kav_remove_tree")
  ->Apply(tree_sizes)
  ->Iterations(3)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(remove_copy, false)
  ->Name("KavTree/rm_rf")
  ->Apply(tree_sizes)
  ->Iterations(3)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
