// The resource pack patch run over a generated game folder, beside the
// tools a user could reach for instead: rsync's in-place delta copy
// (`rsync --inplace --no-whole-file`) of the same new packs over the same
// old ones, and `dd` copying the new packs whole as the I/O ceiling. One
// run each (the fixture is large); MB/s counts the new packs' bytes.
//
// Settings (environment): KELVARN_BENCH_RES_PATCH_MB (default 2048),
// KELVARN_BENCH_RES_PATCH_COUNT resources (default 20000),
// KELVARN_BENCH_DIR (default the system's temporary folder). The fixture
// takes three times the size on disk and is removed at exit.
//   build/bench/kelvarn_bench --benchmark_filter=ResPatch
#include <launcher/gameResPatch.h>

#include <testing/testGamePacks.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace test_game_packs;

int64_t env_int(const char *name, int64_t def)
{
  const char *v = getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : def;
}

struct Rng
{
  uint64_t s;
  uint64_t next()
  {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  }
};

std::string random_bytes(Rng &rng, size_t n)
{
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8)
  {
    uint64_t v = rng.next();
    memcpy(&out[i], &v, 8);
  }
  return out;
}

// Old and new versions of a game folder: packs of generated resources, in
// the new version a tenth of them rewritten (half of those with a new size)
// and one in twenty new.
struct Fixture
{
  fs::path base;
  int64_t newBytes = 0;
  int packs = 16;

  Fixture()
  {
    const char *dir = getenv("KELVARN_BENCH_DIR");
    base = fs::path(dir && *dir ? dir : fs::temp_directory_path().string()) /
           ("kelvarn_res_patch_bench_" + std::to_string(getpid()));
    fs::remove_all(base);
    const int64_t total = env_int("KELVARN_BENCH_RES_PATCH_MB", 2048) << 20;
    const int64_t count = std::max<int64_t>(env_int("KELVARN_BENCH_RES_PATCH_COUNT", 20000), packs);
    const int64_t per_res = std::max<int64_t>(total / count, 16);
    GameVersion old_v, new_v;
    Rng rng{0x9E3779B97F4A7C15ull};
    for (int p = 0; p < packs; p++)
    {
      GrpPackDesc o, n;
      for (int64_t r = 0; r < count / packs; r++)
      {
        std::string name = "p" + std::to_string(p) + "/res" + std::to_string(r);
        size_t size = size_t(per_res / 2 + int64_t(rng.next() % uint64_t(per_res)));
        std::string data = random_bytes(rng, size);
        o.res.push_back({name, data});
        uint64_t roll = rng.next() % 100;
        if (roll < 5)
          n.res.push_back({name + "_new", random_bytes(rng, size)});
        else if (roll < 10)
          n.res.push_back({name, random_bytes(rng, size + 64)});
        else if (roll < 15)
          n.res.push_back({name, random_bytes(rng, size)});
        else
          n.res.push_back({name, std::move(data)});
      }
      std::string entry = "grp/pack" + std::to_string(p) + ".grp";
      old_v.packs.push_back({entry, write_grp(o)});
      new_v.packs.push_back({entry, write_grp(n)});
      newBytes += int64_t(new_v.packs.back().bytes.size());
      // Written pack by pack, so that only one pack is held at a time.
      for (const char *folder : {"game", "rsync_old"})
        write_file(base / folder / "res" / entry, old_v.packs.back().bytes);
      write_file(base / "new/res" / entry, new_v.packs.back().bytes);
      old_v.packs.back().bytes = header_part(old_v.packs.back().bytes);
      new_v.packs.back().bytes = header_part(new_v.packs.back().bytes);
    }
    write_file(base / "game/res/grp_hdr.vromfs.bin", old_v.image());
    newImage = new_v.image();
  }
  ~Fixture() { fs::remove_all(base); }

  std::string newImage;
};

Fixture &fixture()
{
  static Fixture f;
  return f;
}

template <typename F>
double seconds(F &&f)
{
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State &state, double secs)
{
  state.SetIterationTime(secs);
  state.counters["MB/s"] = double(fixture().newBytes) / (1 << 20) / secs;
}

void BM_ResPatchRun(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
  {
    ResPatchStats stats;
    int pct = 0;
    double secs = seconds([&] {
      pct = patch_update_game_resources((f.base / "game").string().c_str(), nullptr, f.newImage.data(),
        int64_t(f.newImage.size()), "res", nullptr, false, "grp_hdr.vromfs.bin", "resPacks.blk", &stats);
    });
    report(state, secs);
    state.counters["reuse %"] = pct;
  }
}
BENCHMARK(BM_ResPatchRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ResPatchRsyncInplace(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
  {
    std::string cmd = "rsync -r --inplace --no-whole-file '" + (f.base / "new/res/").string() + "' '" +
                      (f.base / "rsync_old/res/").string() + "'";
    int rc = 0;
    double secs = seconds([&] { rc = system(cmd.c_str()); });
    if (rc != 0)
      state.SkipWithError("rsync failed (scripts/install-deps installs it)");
    report(state, secs);
  }
}
BENCHMARK(BM_ResPatchRsyncInplace)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ResPatchDdCeiling(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state)
  {
    fs::create_directories(f.base / "dd");
    double secs = seconds([&] {
      for (int p = 0; p < f.packs; p++)
      {
        std::string name = "pack" + std::to_string(p) + ".grp";
        std::string cmd = "dd if='" + (f.base / "new/res/grp" / name).string() + "' of='" + (f.base / "dd" / name).string() +
                          "' bs=1M conv=fsync status=none";
        if (system(cmd.c_str()) != 0)
          state.SkipWithError("dd failed");
      }
    });
    report(state, secs);
  }
}
BENCHMARK(BM_ResPatchDdCeiling)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
