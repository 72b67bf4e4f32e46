// The update's manual piece check (SHA-1 per piece through the piece
// checker) and the fast check's CRC-32 pass beside sha1sum(1), over one
// generated game folder, all in one run:
//   build/bench/kelvarn_bench --benchmark_filter=KavdUpdate
// The folder holds a few large files and many small ones (about 80 MiB);
// KELVARN_BENCH_UPDATE_MB=N makes the large files N MiB in all (multi-GB
// runs: e.g. 4096). Bytes/s of each line is the figure to compare; the
// threaded piece check gives each thread its own run of pieces. The torrent
// has no pad files: with them a piece check also hashes the zero padding
// up to each piece's end, which sha1sum never reads.
#include "benchSpawn.h"

#include <kav/kavdFiles.h>
#include <kav/kavdStorage.h>

#include <benchmark/benchmark.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kLargeFiles = 4;
constexpr int kSmallFiles = 400;
constexpr int64_t kSmallSize = 48 * 1024;

int64_t large_total()
{
  const char *text = std::getenv("KELVARN_BENCH_UPDATE_MB");
  const long mb = text ? std::atol(text) : 0;
  return int64_t(mb > 0 ? mb : 64) << 20;
}

void write_pattern(const std::string &path, int64_t size, unsigned seed)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = char((i * 131 + seed * 17 + (i >> 11)) & 0xff);
  for (int64_t left = size; left > 0; left -= int64_t(block.size()))
  {
    block[0] = char(left);
    out.write(block.data(), std::streamsize(std::min<int64_t>(left, int64_t(block.size()))));
  }
}

// The folder, its torrent and its file list; made once, removed at exit.
class GameFolder
{
public:
  GameFolder()
  {
    char pattern[] = "/tmp/kavdbench-XXXXXX";
    if (!mkdtemp(pattern))
      return;
    base = pattern;
    game = base + "/Game";
    std::filesystem::create_directories(game + "/small");
    const int64_t large = large_total() / kLargeFiles;
    for (int i = 0; i < kLargeFiles; ++i)
      add("large" + std::to_string(i) + ".bin", large, unsigned(i));
    for (int i = 0; i < kSmallFiles; ++i)
      add("small/s" + std::to_string(i) + ".dat", kSmallSize + i * 37, unsigned(100 + i));
    lt::file_storage fs;
    lt::add_files(fs, game);
    // Version 1 without pad files, so every hashed byte is a file byte.
    lt::create_torrent maker(fs, 1 << 20, lt::create_torrent::v1_only);
    lt::error_code ec;
    lt::set_piece_hashes(maker, base, ec);
    if (ec)
      return;
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
  }
  ~GameFolder()
  {
    if (!base.empty())
      std::filesystem::remove_all(base);
  }

  std::string base, game;
  std::vector<std::string> paths;
  int64_t bytes = 0;
  std::shared_ptr<lt::torrent_info> info;

private:
  void add(const std::string &relative, int64_t size, unsigned seed)
  {
    paths.push_back(game + "/" + relative);
    write_pattern(paths.back(), size, seed);
    bytes += size;
  }
};

GameFolder &folder()
{
  static GameFolder instance;
  return instance;
}

void KavdUpdatePieceCheck(benchmark::State &state)
{
  GameFolder &g = folder();
  if (!g.info)
  {
    state.SkipWithError("no folder");
    return;
  }
  const int threads = int(state.range(0));
  const int32_t pieces = g.info->num_pieces();
  for (auto _ : state)
  {
    std::vector<std::thread> workers;
    std::atomic<bool> ok{true};
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        // One run of pieces each, so each thread reads its own files.
        KavdPieceChecker checker(*g.info, KavPath(g.game), KavPath());
        for (int32_t p = pieces * t / threads; p < pieces * (t + 1) / threads; ++p)
          if (!checker.checkPiece(p))
            ok = false;
      });
    for (std::thread &w : workers)
      w.join();
    if (!ok)
      state.SkipWithError("a piece failed its hash");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
}
BENCHMARK(KavdUpdatePieceCheck)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void KavdUpdateFastCheckCrc32(benchmark::State &state)
{
  GameFolder &g = folder();
  for (auto _ : state)
    for (const std::string &path : g.paths)
      benchmark::DoNotOptimize(kavd_crc32_file(KavPath(path)));
  state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
}
BENCHMARK(KavdUpdateFastCheckCrc32)->UseRealTime()->Unit(benchmark::kMillisecond);

void KavdUpdateSha1sum(benchmark::State &state)
{
  GameFolder &g = folder();
  std::vector<std::string> args{"sha1sum"};
  args.insert(args.end(), g.paths.begin(), g.paths.end());
  for (auto _ : state)
    if (!bench_run(args))
      state.SkipWithError("sha1sum failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
}
BENCHMARK(KavdUpdateSha1sum)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// Whole-file SHA-1 through the block reader: what the piece check costs
// beyond hashing.
void KavdUpdateFileSha1(benchmark::State &state)
{
  GameFolder &g = folder();
  for (auto _ : state)
    for (const std::string &path : g.paths)
      benchmark::DoNotOptimize(kavd_sha1_file(KavPath(path)));
  state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
}
BENCHMARK(KavdUpdateFileSha1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
