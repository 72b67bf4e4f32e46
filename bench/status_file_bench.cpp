// The per-file status file of a game folder with 100 000 entries, written
// committed (temporary file, fsync, rename), beside dd copying the same bytes
// with fsync, in one run:
//   build/bench/kelvarn_bench --benchmark_filter=StatusFile --benchmark_enable_random_interleaving=true
#include "benchSpawn.h"

#include <launcher/projectStatusFile.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Feeds write_status_file from an in-memory listing that implements the two interfaces it reads,
// so no game folder has to exist on disk. One fixture, shared by both benchmarks, owns the listing
// and a temporary folder. Its constructor writes source.blk, which must exist before either
// benchmark runs: dd reads it, and both take its size for their throughput.
class BenchFile final : public IKavrel2KavpFile
{
public:
  BenchFile(std::string p, int64_t s, int32_t st, bool tagged) : path(std::move(p)), size(s), status(st), tag(tagged) {}
  const char *getPath() override { return path.c_str(); }
  const char *getHash() override { return ""; }
  int64_t getSize() override { return size; }
  int64_t getUnpackedSize() override { return size; }
  uint32_t getListSize() override { return tag ? 1 : 0; }
  const char *getListItem(uint32_t) override { return "content/base"; }
  bool isZipSection() override { return false; }
  int32_t getKind() override { return 0; }
  bool isInPack(const char *) override { return false; }
  IKavrel2Strings *getPacks() override { return nullptr; }
  int32_t getStatus() override { return status; }
  int32_t getZipIndex() override { return -1; }

private:
  std::string path;
  int64_t size;
  int32_t status;
  bool tag;
};

class BenchView final : public IKavrel2Kavp
{
public:
  explicit BenchView(int n)
  {
    // Index 2001 gives "res/grp2/pack_2001.grp", size 8202099, status 1, and a tag since 2001
    // divides by 3. Sizes, statuses and tags thus vary over the entries but are the same in each
    // run.
    for (int i = 0; i < n; i++)
      files.push_back(std::make_unique<BenchFile>("res/grp" + std::to_string(i / 1000) + "/pack_" + std::to_string(i) +
                                                    ".grp", int64_t(i) * 4099, i % 4, i % 3 == 0));
  }
  const char *getProject() override { return "bench"; }
  const char *getVersion() override { return "1"; }
  uint32_t getNumber() override { return 1 << 20; }
  uint32_t getFileCount() override { return uint32_t(files.size()); }
  // The view keeps ownership of the entry; an index past the end gives null.
  IKavrel2KavpFile *getFile(uint32_t i) override { return i < files.size() ? files[i].get() : nullptr; }
  // Nothing to free here: the view is a member of the fixture and dies with it.
  void release() override {}

private:
  std::vector<std::unique_ptr<BenchFile>> files;
};

struct Fixture
{
  Fixture() : view(100000)
  {
    // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/kavstatus-XXXXXX";
    base = mkdtemp(pattern) ? pattern : "/tmp";
    // The bytes dd copies: one status file as we write it.
    write_status_file(KavPath(base + "/source.blk"), view, nullptr);
  }
  ~Fixture()
  {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string base;
  BenchView view;
};

Fixture &fixture()
{
  // Built on the first call, which both benchmarks make before their timed loop, so the setup is
  // not measured; later repetitions reuse it.
  static Fixture f;
  return f;
}

void BM_StatusFileWrite(benchmark::State &state)
{
  Fixture &f = fixture();
  KavPath target(f.base + "/content.blk");
  for (auto _ : state)
    if (!write_status_file(target, f.view, nullptr))
      state.SkipWithError("status file not written");
  // source.blk came from the same view and arguments, so its size stands for what each iteration
  // wrote.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.base + "/source.blk")));
}
BENCHMARK(BM_StatusFileWrite)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_StatusFileDdSameBytes(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
    if (!bench_run({"dd", "if=" + f.base + "/source.blk", "of=" + f.base + "/dd.blk", "bs=64k", "conv=fsync",
          "status=none"}))
      state.SkipWithError("dd failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.base + "/source.blk")));
}
BENCHMARK(BM_StatusFileDdSameBytes)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
} // namespace
