// Pack lookups: a name through the base paths and eight mounted packs of
// 4096 names each, found in the last pack, missed everywhere, and resolved
// to its joined form.
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsVromfs.h>

#include <testing/testVromfs.h>

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>

namespace
{
struct MountedPacks
{
  // add_vromfs is handed the raw pointer, so a pack has to stay alive and in place for as long as
  // it is mounted.
  std::deque<std::unique_ptr<TestVromfs>> packs;
  // A deque does not move its strings on push_back. A vector would, and short strings keep their
  // characters inside the object, so the data() pointers given out earlier would dangle.
  std::deque<std::string> dirs;

  MountedPacks()
  {
    reset_base_paths();
    add_base_path("/opt/game/");
    add_base_path("/home/user/mods/");
    for (int p = 0; p < 8; p++)
    {
      TestVromfs::Files files;
      // i % 64 gives 64 folders of 64 files each. File 1033 lands in folder 9, since 1033 = 16 *
      // 64 + 9, which is the name the lookups below use.
      for (int i = 0; i < 4096; i++)
        files["pack" + std::to_string(p) + "/folder" + std::to_string(i % 64) + "/file" + std::to_string(i) + ".blk"] =
          "x";
      packs.push_back(std::make_unique<TestVromfs>(files));
      // Odd packs, pack 7 among them, mount under the ui folder of the first base path, hence the
      // "ui/" in the looked-up names.
      dirs.push_back(p % 2 ? "/opt/game/ui/" : "");
      // Reserved before data() is taken, as a later reallocation would invalidate that pointer.
      dirs.back().reserve(64);
      add_vromfs(packs.back().get(), false, dirs.back().empty() ? nullptr : dirs.back().data());
    }
  }
  ~MountedPacks()
  {
    // Unmounted here in the body, because the members, and the packs with them, are destroyed
    // right after it.
    for (auto &p : packs)
      remove_vromfs(p.get());
    reset_base_paths();
  }
};

void lookup(benchmark::State &state, const char *name, bool hit)
{
  MountedPacks mounted;
  // An untimed trial, so that a wrong hit or miss is reported as an error and not as a time.
  VromfsFileData first = vromfs_find_file_data(name);
  release_vromfs_lookup(first);
  if (bool(first) != hit)
    state.SkipWithError("the lookup does not answer as expected");
  for (auto _ : state)
  {
    VromfsFileData d = vromfs_find_file_data(name);
    benchmark::DoNotOptimize(d.data);
    release_vromfs_lookup(d);
  }
}

void BM_VromfsFindHitLastPack(benchmark::State &state) { lookup(state, "ui/pack7/folder9/file1033.blk", true); }
void BM_VromfsFindMiss(benchmark::State &state) { lookup(state, "ui/pack7/folder9/nothing.blk", false); }

void BM_ResolveVromfsPath(benchmark::State &state)
{
  MountedPacks mounted;
  for (auto _ : state)
    benchmark::DoNotOptimize(resolve_vromfs_path("UI/Pack7/folder9/file1033.blk"));
}

void BM_FileOpenFromPack(benchmark::State &state)
{
  MountedPacks mounted;
  for (auto _ : state)
  {
    FileHandle fp = file_open("ui/pack7/folder9/file1033.blk", DF_READ);
    benchmark::DoNotOptimize(fp);
    // Closed inside the loop, so the time is that of an open and close pair and handles do not
    // pile up.
    file_close(fp);
  }
}
} // namespace

BENCHMARK(BM_VromfsFindHitLastPack);
BENCHMARK(BM_VromfsFindMiss);
BENCHMARK(BM_ResolveVromfsPath);
BENCHMARK(BM_FileOpenFromPack);
