/*
 * Runs patch_update_game_resources on made-up game folders and compares the files, counters, log
 * lines and progress with expected values. Versions builds an old and a new set of packs and
 * derives the expected bytes and statistics from the layouts the pack writers report. A typical
 * test installs the old version under root, passes the header image of the new one to run_patch
 * and reads the folder back. Other tests make the run fail, cancel it or name places outside the
 * game folder, and check that the old files survive. The last two groups cover find_res and links
 * planted in the folder.
 */
#include "resPatchTestUtil.h"

#include <ioSys/tarsGenIo.h>
#include <ioSys/tarsMemStreams.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/logCapture.h>
#include <testing/plantedLinks.h>
#include <testing/testVromfs.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>

namespace
{
using namespace test_game_packs;

const char CACHE_FN[] = "grp_hdr.vromfs.bin";
const char LIST_FN[] = "resPacks.blk";

// What one new pack is expected to take from the old packs: the names of
// its reused entries and, for textures, how many bytes are copied.
struct Reuse
{
  std::string name;
  size_t copied; // bytes copied from the old pack (the rest stays zero)
};

// Only the layout that fits pack.texture is filled: dxp for a texture pack, grp for a resource
// pack. An identical pack has neither, so code that reads a layout must check identical first.
struct NewPack
{
  Pack pack;
  GrpLayout grp;
  DxpLayout dxp;
  std::vector<Reuse> reuse;
  bool identical = false;
};

// The old and new versions the patch run is checked against.
struct Versions
{
  GameVersion oldVersion, newVersion;
  std::vector<NewPack> fresh;
  std::string otherOnDisk; // old "grp/other.grp", whose header the new one repeats

  // Equal seeds in test_bytes mean equal content, and a shorter run of one seed is a prefix of a
  // longer one. The expectations rest on this: "a1" in both versions is the same resource, while
  // "b1" and "b2" differ.
  explicit Versions(const std::string &mount)
  {
    oldVersion.mount = newVersion.mount = mount;
    GrpPackDesc main_old{3, {{"a", test_bytes("a1", 100)}, {"b", test_bytes("b1", 200)}, {"c", test_bytes("c1", 50)},
                          {"d", test_bytes("d1", 300)}}};
    GrpPackDesc other_old{2, {{"x", test_bytes("x1", 64)}, {"y", test_bytes("y1", 80)}}};
    DxpPackDesc tex_old{3, {{"rock?Awm", test_bytes("r1", 100)}, {"grass", test_bytes("g1", 200)},
                         {"stone", test_bytes("s1", 120)}, {"wall_old", test_bytes("w1", 40)},
                         {"brick", test_bytes("k1", 50)}}};
    otherOnDisk = write_grp(other_old);
    oldVersion.packs = {{"grp/main.grp", write_grp(main_old)}, {"grp/other.grp", otherOnDisk},
      {"tex/main.dxp.bin", write_dxp(tex_old), true}};

    NewPack main_new;
    // "a" keeps its name and size and is reused. "b" grows from 200 to 210 bytes and must be
    // fetched, "e" is new, and "x" is taken from the old other.grp, which shows that the search
    // goes beyond the pack of the same name.
    main_new.pack = {"grp/main.grp", write_grp({3, {{"a", test_bytes("a1", 100)}, {"b", test_bytes("b2", 210)},
                                                     {"e", test_bytes("e2", 70)}, {"x", test_bytes("x1", 64)}}},
                                       &main_new.grp)};
    main_new.reuse = {{"a", 100}, {"x", 64}};
    // Same header, other data: counted identical and left as it is.
    NewPack other_new;
    other_new.pack = {"grp/other.grp", write_grp({2, {{"x", test_bytes("x9", 64)}, {"y", test_bytes("y9", 80)}}})};
    other_new.identical = true;
    // Not on disk yet; "c" was in the replaced main pack, "y" is in the
    // identical pack, which stays available.
    NewPack extra;
    extra.pack = {"grp/extra.grp", write_grp({3, {{"c", test_bytes("c1", 50)}, {"y", test_bytes("y1", 80)}}}, &extra.grp)};
    extra.reuse = {{"y", 80}};

    NewPack tex_new;
    // A texture may be reused in part, up to the smaller of the two sizes: "stone" shrinks from
    // 120 to 100 bytes and takes 100, "grass" grows from 200 to 230 and takes 200. "wall?Awm" is
    // filled from the old "wall_old". "brick" has the same bytes but another format, so nothing is
    // copied, and the name "bad?Fl" cannot be decoded.
    std::string stone = test_bytes("s1", 120).substr(0, 100);
    tex_new.pack = {"tex/main.dxp.bin",
      write_dxp({3, {{"rock?Awm", test_bytes("r1", 100)}, {"grass", test_bytes("g1", 200) + test_bytes("g2", 30)},
                      {"stone", stone}, {"wall?Awm", test_bytes("w1", 40)},
                      {"brick", test_bytes("k1", 50), 0x35545844}, {"bad?Fl", test_bytes("z", 20)}}},
        &tex_new.dxp),
      true};
    tex_new.reuse = {{"rock?Awm", 100}, {"grass", 200}, {"stone", 100}, {"wall?Awm", 40}};
    // The order is part of the contract. main.grp must come before extra.grp, or "c" could still
    // be found in the old main pack, and other tests pick main.grp as fresh[0] and extra.grp as
    // fresh[2].
    fresh = {std::move(main_new), std::move(other_new), std::move(extra), std::move(tex_new)};
    for (const NewPack &p : fresh)
      newVersion.packs.push_back(p.pack);
  }

  // The old version in the game folder (without the pack that is new).
  void install(const fs::path &root) const { oldVersion.install(root, CACHE_FN); }

  // A patched pack as the run should leave it: the new header, the reused
  // ranges of the new pack, zeros elsewhere.
  static std::string expected_patch(const NewPack &p)
  {
    const std::string &bytes = p.pack.bytes;
    std::string out(bytes.size(), '\0');
    // The header area that the patch writes whole. A resource pack's is rounded up to 16 bytes, a
    // texture pack's is not, so a gap before the first texture stays zero in the expected bytes.
    size_t raw = p.pack.texture ? 16 + p.dxp.dumpSize : round_up(16 + p.grp.dumpSize, 16);
    out.replace(0, raw, bytes.substr(0, raw));
    for (const Reuse &r : p.reuse)
    {
      size_t ofs = 0;
      if (p.pack.texture)
      {
        // dataOfs runs parallel to sorted, the order in which the writer laid the records out, and
        // not to the order of the description. The offset therefore has to be found by name.
        for (size_t k = 0; k < p.dxp.sorted.size(); k++)
          if (p.dxp.sorted[k].name == r.name)
            ofs = p.dxp.dataOfs[k];
      }
      else
      {
        size_t k = 0;
        // The reused name must exist in the pack: after a search without a hit, k equals the entry
        // count and would index past the end of dataOfs.
        for (; k < p.grp.dataOfs.size(); k++)
          if (name_of(bytes, p.grp, k) == r.name)
            break;
        ofs = p.grp.dataOfs[k];
      }
      out.replace(ofs, r.copied, bytes.substr(ofs, r.copied));
    }
    return out;
  }
  static std::string name_of(const std::string &bytes, const GrpLayout &l, size_t k)
  {
    // Two bases meet here: nameTable counts from the end of the 16-byte file header, while the
    // offset read from the table counts from the start of the file. The name ends at its zero
    // byte.
    uint32_t at = get32(bytes, 16 + l.nameTable + 4 * k);
    return std::string(bytes.c_str() + at);
  }

  // Counters the run should report.
  ResPatchStats expected_stats() const
  {
    ResPatchStats s;
    for (const NewPack &p : fresh)
    {
      // References choose the pair of counters once, so the sums below serve both kinds of pack.
      int64_t &total = p.pack.texture ? s.dxpTotal : s.grpTotal;
      int64_t &reused = p.pack.texture ? s.dxpReused : s.grpReused;
      total += int64_t(p.pack.bytes.size());
      if (p.identical)
      {
        // The one identical pack in Versions is a resource pack, so dxpIdentical stays 0. Its
        // bytes count in the total and as identical, but not as reused.
        s.grpIdentical += int64_t(p.pack.bytes.size());
        continue;
      }
      // The new header counts as reused, since it comes from the image and need not be downloaded.
      reused += p.pack.texture ? 16 + p.dxp.dumpSize : int64_t(round_up(16 + p.grp.dumpSize, 16));
      for (const Reuse &r : p.reuse)
      {
        if (!p.pack.texture)
        {
          reused += int64_t(r.copied);
          continue;
        }
        // A texture counts with its alignment padding up to the next one.
        for (size_t k = 0; k < p.dxp.sorted.size(); k++)
          if (p.dxp.sorted[k].name == r.name)
          {
            // The texture's full new size counts, even if fewer bytes were copied. "grass" takes
            // 200 old bytes but has 230, so from an offset divisible by 8 it adds 232, or 230 if
            // it is the last texture in the pack.
            size_t end = p.dxp.dataOfs[k] + p.dxp.sorted[k].data.size();
            reused += int64_t((k + 1 < p.dxp.sorted.size() ? round_up(end, 8) : end) - p.dxp.dataOfs[k]);
          }
      }
    }
    return s;
  }
};

// Maps the path relative to root to the file's content, so two snapshots compare equal when the
// same files hold the same bytes. Folders are not recorded, so an added empty folder goes
// unnoticed.
std::map<std::string, std::string> snapshot(const fs::path &root)
{
  std::map<std::string, std::string> files;
  for (auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).string()] = read_file(e.path());
  return files;
}

// A pack is written under its own path plus ".1" and renamed when complete, so a file with that
// extension after a run is an unfinished leftover.
bool any_temp_left(const fs::path &root)
{
  for (auto &e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".1")
      return true;
  return false;
}

// A null cache makes the run patch the packs inside the game folder. The names of the header image
// and of the pack list are fixed here, so they match those used by install and image.
int run_patch(const fs::path &root, const std::string &image, const char *mount, IGameResPatchProgressBar *pbar,
  bool dry_run = false, ResPatchStats *stats = nullptr, const char *cache = nullptr)
{
  return patch_update_game_resources(root.string().c_str(), cache, image.data(), int64_t(image.size()), mount, pbar,
    dry_run, CACHE_FN, LIST_FN, stats);
}

void expect_stats_eq(const ResPatchStats &a, const ResPatchStats &b)
{
  EXPECT_EQ(a.grpTotal, b.grpTotal);
  EXPECT_EQ(a.grpReused, b.grpReused);
  EXPECT_EQ(a.grpIdentical, b.grpIdentical);
  EXPECT_EQ(a.dxpTotal, b.dxpTotal);
  EXPECT_EQ(a.dxpReused, b.dxpReused);
  EXPECT_EQ(a.dxpIdentical, b.dxpIdentical);
}

class PatchRun : public ::testing::TestWithParam<const char *>
{
protected:
  ResPatchSettingsScope settings;
  ScratchFolder dir;
  // Must be declared after dir, from which it is initialised. The game folder lies one level below
  // the scratch folder, so tests can put files beside it and see whether a run reaches them.
  // GetParam has a value only in the TEST_P cases.
  fs::path root = dir.path / "game";
};

TEST_P(PatchRun, rebuildsEveryNewPackFromTheOldOnes)
{
  const char *mount = GetParam();
  Versions v(mount);
  v.install(root);
  const std::string image = v.newVersion.image(LIST_FN);
  RecordingProgress pbar;
  ErrorLogCapture log;
  ResPatchStats stats;
  int result = run_patch(root, image, mount, &pbar, false, &stats);

  ResPatchStats want = v.expected_stats();
  expect_stats_eq(stats, want);
  int64_t all = want.grpTotal + want.dxpTotal;
  // The result is a whole percentage, rounded down, of the bytes that need no download, taken over
  // both kinds of pack together.
  EXPECT_EQ(result, (want.grpReused + want.grpIdentical + want.dxpReused + want.dxpIdentical) * 100 / all);
  for (const NewPack &p : v.fresh)
  {
    const std::string patched = read_file(root / mount / p.pack.entry);
    if (p.identical)
    {
      EXPECT_EQ(patched, v.otherOnDisk) << "an identical pack is never rewritten";
      continue;
    }
    EXPECT_EQ(patched, Versions::expected_patch(p)) << p.pack.entry;
    // The bytes left zero are exactly what the download still has to fetch.
    std::string filled = patched;
    // Fills the zero bytes from the new pack. A difference that remains means the run wrote a
    // wrong byte, which a download limited to the zero ranges would not repair.
    for (size_t i = 0; i < filled.size() && i < p.pack.bytes.size(); i++)
      if (!filled[i])
        filled[i] = p.pack.bytes[i];
    EXPECT_EQ(filled, p.pack.bytes) << p.pack.entry;
  }
  EXPECT_EQ(read_file(root / mount / CACHE_FN), image);
  EXPECT_FALSE(any_temp_left(root));

  EXPECT_EQ(pbar.stages, (std::vector<int>{0, 1, 2, 3}));
  // Resource data fills its packs, so that phase ends at 1000; texture
  // progress leaves out the alignment gap after the header.
  ASSERT_FALSE(pbar.progress.empty());
  EXPECT_EQ(*std::max_element(pbar.progress.begin(), pbar.progress.end()), 1000);
  EXPECT_GE(*std::min_element(pbar.progress.begin(), pbar.progress.end()), 0);
  EXPECT_GT(pbar.progress.back(), 990);
  // An entry taken from a pack of another name is logged as moved. That holds for "x", which goes
  // from other.grp to main.grp, and for "y", which goes from other.grp to extra.grp.
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "moved res: x  sz=64"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "moved res: y  sz=80"));
  // "c" did exist in the old main.grp, but that file has been replaced by the time extra.grp is
  // built, so the entry counts as new.
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "new res: c  sz=50"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "skipping identical " + (root / mount / "grp/other.grp").string()));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "res b                                        differs:     210 !=     200"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "tex brick                                    differs:   64x40  , 35545844 !=   64x40  , 31545844"));
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "error while decoding string bad?Fl"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "FILES UPDATED"));

  // Run again: every pack now starts with its new header.
  ResPatchStats again;
  ErrorLogCapture log2;
  // A pack is judged identical by its header, so the zero ranges left by the first run do not
  // matter and the result is 100. The null progress receiver checks that a run works without one.
  EXPECT_EQ(run_patch(root, image, mount, nullptr, false, &again), 100);
  EXPECT_EQ(again.grpIdentical, want.grpTotal);
  EXPECT_EQ(again.dxpIdentical, want.dxpTotal);
}

TEST_P(PatchRun, dryRunReportsTheSameCountersAndChangesNothing)
{
  const char *mount = GetParam();
  Versions v(mount);
  v.install(root);
  // Lies beside the pack that is counted identical and so is not rewritten. The snapshot is taken
  // after this, and the file is struck from it, because even a dry run is expected to delete it.
  write_file(root / mount / "grp/other.grp.1", "leftover of an interrupted run");
  auto before = snapshot(root);
  before.erase(std::string(mount) + "/grp/other.grp.1");
  ErrorLogCapture log;
  ResPatchStats stats;
  int result = run_patch(root, v.newVersion.image(LIST_FN), mount, nullptr, true, &stats);
  expect_stats_eq(stats, v.expected_stats());
  EXPECT_GT(result, 0);
  EXPECT_EQ(snapshot(root), before); // the leftover of the identical pack went too
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "NO DATA CHANGED"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "patch_update_game_resources [DRY RUN]"));
}

INSTANTIATE_TEST_SUITE_P(Mounts, PatchRun, ::testing::Values("res", "patchA"));

// Two failures with different results: without the old image the run ends with a warning and 0,
// while a new image that cannot be loaded is an error and gives -1.
TEST_F(PatchRun, missingOldImageGivesZeroAndChangesNothing)
{
  Versions v("res");
  v.install(root);
  fs::remove(root / "res" / CACHE_FN);
  auto before = snapshot(root);
  ErrorLogCapture log;
  EXPECT_EQ(run_patch(root, v.newVersion.image(LIST_FN), "res", nullptr), 0);
  EXPECT_EQ(snapshot(root), before);
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, "failed to load old VROMFS " + (root / "res" / CACHE_FN).string()));

  EXPECT_EQ(run_patch(root, "not an image", "res", nullptr), -1);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "failed to load new VROMFS ptr="));
}

TEST_F(PatchRun, aFullMountTableFailsTheRunInsteadOfReadingTheDisk)
{
  Versions v("res");
  v.install(root);
  // A list lying on disk as well: reading it in place of the image's would
  // let the run go on with nothing to build and store the new image.
  write_file(root / "res" / LIST_FN, pack_list_text(v.oldVersion.packs));
  std::vector<std::unique_ptr<TestVromfs>> fillers;
  int mounted = 0;
  get_mounted_vromfs_list(mounted);
  // Fills the slots that are still free, whatever was mounted before the test, so the run cannot
  // mount an image of its own.
  for (int i = mounted; i < TARS_MAX_VROMFS; i++)
  {
    fillers.push_back(std::make_unique<TestVromfs>(TestVromfs::Files{{"f" + std::to_string(i), "x"}}));
    add_vromfs(fillers.back().get());
  }
  auto before = snapshot(root);
  ErrorLogCapture log;
  EXPECT_EQ(run_patch(root, v.newVersion.image(LIST_FN), "res", nullptr), -1);
  // The table was given plain pointers, so the entries must go before fillers is destroyed. This
  // comes ahead of the checks, so the following tests also find free slots.
  for (auto &f : fillers)
    remove_vromfs(f.get());
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "can't load old packs"));
  EXPECT_EQ(snapshot(root), before);
}

// With no packs both totals are 0 and a percentage would divide by zero. The run reports 100, as
// nothing is left to download.
TEST_F(PatchRun, nothingToCountGivesAHundred)
{
  GameVersion empty;
  empty.install(root, CACHE_FN);
  ResPatchStats stats;
  EXPECT_EQ(run_patch(root, empty.image(LIST_FN), "res", nullptr, false, &stats), 100);
  EXPECT_EQ(stats.grpTotal + stats.dxpTotal, 0);
}

TEST_F(PatchRun, packsWithoutRecordsKeepReuseAndProgressWithinTheirRange)
{
  // A texture pack read from the header image has no length but its
  // records'; without (accepted) records it still holds its header.
  GameVersion old_version;
  const std::string grp = write_grp({3, {{"a", test_bytes("a1", 100)}}});
  old_version.packs = {{"grp/main.grp", grp}};
  DxpPackDesc refused{3, {{"t", test_bytes("t1", 40)}}};
  DxpLayout refused_layout;
  std::string refused_pack = write_dxp(refused, &refused_layout);
  // Overwrites the second word of the first 12-byte record, which holds the offset of the
  // texture's data.
  put32(refused_pack, 16 + refused_layout.records + 4, 4); // data inside the header: refused
  struct Case
  {
    const char *what;
    std::vector<Pack> textures;
  } cases[] = {
    {"no textures", {{"tex/empty.dxp.bin", write_dxp({3, {}}), true}}},
    {"only a refused texture", {{"tex/refused.dxp.bin", refused_pack, true}}},
    {"beside a pack with data",
      {{"tex/full.dxp.bin", write_dxp({3, {{"g", test_bytes("g1", 3000)}}}), true},
        {"tex/empty.dxp.bin", write_dxp({3, {}}), true}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty folder. Packs patched by the case before would otherwise be
    // found on disk and change the counters.
    fs::remove_all(root);
    old_version.install(root, CACHE_FN);
    fs::create_directories(root / "res" / "tex");
    GameVersion new_version = old_version; // the resource pack stays identical
    for (const Pack &t : c.textures)
      new_version.packs.push_back(t);
    RecordingProgress pbar;
    ErrorLogCapture log;
    ResPatchStats stats;
    const int result = run_patch(root, new_version.image(LIST_FN), "res", &pbar, false, &stats);
    EXPECT_GE(result, 0);
    EXPECT_LE(result, 100);
    EXPECT_LE(stats.dxpReused + stats.dxpIdentical, stats.dxpTotal);
    EXPECT_GT(stats.dxpReused, 0) << "the headers were written";
    ASSERT_FALSE(pbar.progress.empty());
    for (int per_mille : pbar.progress)
    {
      EXPECT_GE(per_mille, 0);
      EXPECT_LE(per_mille, 1000);
    }
    EXPECT_FALSE(any_temp_left(root));
  }
}

TEST_F(PatchRun, zeroFillOfATextureNeverGoesPastThePacksEnd)
{
  // The table's first texture lies last in the file and ends it unaligned;
  // taken from an old, smaller copy, its padding would reach past the end.
  const std::string a_old = test_bytes("a1", 30), a_new = test_bytes("a1", 45), b = test_bytes("b1", 64);
  GameVersion old_version;
  old_version.packs = {{"tex/main.dxp.bin", write_dxp({3, {{"a", a_old}}}), true}};
  old_version.install(root, CACHE_FN);

  DxpLayout l;
  std::string pack = write_dxp({3, {{"a", a_new}, {"b", b}}}, &l);
  // Cuts the pack down to its header and records, so that the data can be laid out again in
  // another order: "b" first, "a" last.
  pack.resize(16 + l.dumpSize);
  auto place = [&](const std::string &data) {
    pack.resize(round_up(pack.size(), 8), '\0');
    const size_t at = pack.size();
    pack += data;
    return at;
  };
  const size_t b_at = place(b), a_at = place(a_new);
  // The records keep the order a, b while their offsets now run the other way. Code that takes the
  // next record's offset as the end of a texture would get a wrong range for "a".
  put32(pack, 16 + l.records + 4, uint32_t(a_at));
  put32(pack, 16 + l.records + 12 + 4, uint32_t(b_at));
  // Guards the setup: "a" starts on a multiple of 8 and has 45 bytes, so the file ends 5 bytes
  // into a block. Rounding its end up to 48 would write 3 bytes too many.
  ASSERT_NE(pack.size() % 8, 0u);
  GameVersion new_version;
  new_version.packs = {{"tex/main.dxp.bin", pack, true}};

  ErrorLogCapture log;
  ResPatchStats stats;
  ASSERT_GE(run_patch(root, new_version.image(LIST_FN), "res", nullptr, false, &stats), 0);
  const std::string patched = read_file(root / "res" / "tex/main.dxp.bin");
  ASSERT_EQ(patched.size(), pack.size());
  EXPECT_EQ(patched.substr(0, 16 + l.dumpSize), pack.substr(0, 16 + l.dumpSize));
  EXPECT_EQ(patched.substr(a_at, a_old.size()), a_old);
  // Of the 45 new bytes the first 30 come from the old texture, and the remaining 15 must be zero
  // up to the exact end of the file.
  EXPECT_EQ(patched.substr(a_at + a_old.size()), std::string(a_new.size() - a_old.size(), '\0'));
  EXPECT_EQ(patched.substr(b_at, b.size()), std::string(b.size(), '\0')); // new: left to the download
}

TEST_F(PatchRun, cancellingMidPackRemovesItsTemporaryFileAndKeepsTheOldImage)
{
  Versions v("res");
  v.install(root);
  const std::string old_image = read_file(root / "res" / CACHE_FN);
  const std::string old_main = read_file(root / "res/grp/main.grp");
  RecordingProgress pbar;
  // Loading asks once per listed pack (3 old, 4 new), the phase once per
  // pack and once per entry: the answer turns at main.grp's second entry.
  pbar.cancelAfter = 3 + 4 + 1 + 1;
  // With cancelAfter at 9 the first nine questions are answered no and the tenth yes: 3 old packs,
  // 4 new ones, main.grp itself, its first entry, then its second. The callback looks for the
  // temporary file at that moment, which proves that the cancel came in the middle of writing.
  bool temp_seen = false;
  pbar.onCancel = [&] { temp_seen = fs::exists(root / "res/grp/main.grp.1"); };
  EXPECT_EQ(run_patch(root, v.newVersion.image(LIST_FN), "res", &pbar), -1);
  EXPECT_TRUE(temp_seen);
  EXPECT_FALSE(any_temp_left(root));
  EXPECT_EQ(read_file(root / "res/grp/main.grp"), old_main);
  EXPECT_EQ(read_file(root / "res" / CACHE_FN), old_image);

  // The count starts at 0, so 0 cancels at the first old pack. The old list uses up questions 0 to
  // 2, so 4 cancels at the second new pack. The log line tells the two phases apart.
  for (int at : {0, 4}) // while loading the old list, the new one
  {
    ErrorLogCapture log;
    RecordingProgress early;
    early.cancelAfter = at;
    EXPECT_EQ(run_patch(root, v.newVersion.image(LIST_FN), "res", &early), -1);
    EXPECT_TRUE(log.has(LOGLEVEL_ERR, at == 0 ? "can't load old packs" : "can't load new pack headers"));
  }
}

TEST_F(PatchRun, packListCannotReachOutsideTheMountFolder)
{
  Versions v("res");
  v.install(root);
  write_file(dir.path / "x", "outside");       // "../../x" from the mount folder
  write_file(dir.path / "abs.grp", "outside"); // named by its absolute path
  GameVersion hostile = v.newVersion;
  // The bytes are those of a valid pack, so the name is the one reason left to refuse it. The run
  // goes on with the other packs and still returns a result of 0 or more.
  hostile.packs.push_back({"../../x", v.fresh[0].pack.bytes});
  hostile.packs.push_back({(dir.path / "abs.grp").string(), v.fresh[0].pack.bytes});
  ErrorLogCapture log;
  EXPECT_GE(run_patch(root, hostile.image(LIST_FN), "res", nullptr), 0);
  EXPECT_EQ(read_file(dir.path / "x"), "outside");
  EXPECT_EQ(read_file(dir.path / "abs.grp"), "outside");
  EXPECT_FALSE(fs::exists(dir.path / "x.1"));
  EXPECT_FALSE(fs::exists(dir.path / "abs.grp.1"));
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "refused pack name"), 2);

  ErrorLogCapture log2;
  // Seen from root, "../game" leads back to the game folder itself. It is refused all the same, so
  // the form of the mount name decides and not where it ends up.
  EXPECT_EQ(run_patch(root, v.newVersion.image(LIST_FN), "../game", nullptr), -1);
  EXPECT_TRUE(log2.has(LOGLEVEL_ERR, "refused mount <../game>"));
}

// With a cache folder the patched packs are written there and their old copies in the game folder
// are removed. An identical pack stays where it is, so afterwards the new version is spread over
// both folders.
TEST_F(PatchRun, withACacheFolderThePacksLandUnderItsMountFolder)
{
  Versions v("res");
  v.install(root);
  fs::path cache = dir.path / "cache";
  ResPatchStats stats;
  ASSERT_GT(run_patch(root, v.newVersion.image(LIST_FN), "res", nullptr, false, &stats, cache.string().c_str()), 0);
  expect_stats_eq(stats, v.expected_stats());
  for (const NewPack &p : v.fresh)
  {
    if (p.identical)
    {
      EXPECT_TRUE(fs::exists(root / "res" / p.pack.entry));
      EXPECT_FALSE(fs::exists(cache / "res" / p.pack.entry));
      continue;
    }
    EXPECT_EQ(read_file(cache / "res" / p.pack.entry), Versions::expected_patch(p)) << p.pack.entry;
    EXPECT_FALSE(fs::exists(root / "res" / p.pack.entry)) << p.pack.entry;
  }
  EXPECT_FALSE(any_temp_left(dir.path));
}

TEST_F(PatchRun, missingPacksAreSkippedWhenAsked)
{
  Versions v("res");
  v.install(root);
  set_res_patch_skip_missing(1);
  ErrorLogCapture log;
  ResPatchStats stats;
  run_patch(root, v.newVersion.image(LIST_FN), "res", nullptr, false, &stats);
  const ResPatchStats all = v.expected_stats();
  const NewPack &extra = v.fresh[2];
  // extra.grp is the one new pack without a file on disk. When skipped it also drops out of the
  // total, so the percentage is not lowered by it. The fixture's settings member restores the
  // option.
  EXPECT_EQ(stats.grpTotal, all.grpTotal - int64_t(extra.pack.bytes.size()));
  EXPECT_FALSE(fs::exists(root / "res/grp/extra.grp"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "skipping grp " + (root / "res/grp/extra.grp").string() + " (not on disk)"));
}

TEST_F(PatchRun, aFailedWriteLeavesNoHalfWrittenPack)
{
  Versions v("res");
  v.install(root);
  const std::string old_main = read_file(root / "res/grp/main.grp");
  const std::string old_image = read_file(root / "res" / CACHE_FN);
  // A file-size limit stands in for a full disk.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error, which the run can report.
  auto prev = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // Lowers the soft limit alone. A process without special rights may raise that one again up to
  // the hard limit, but could not undo a lowered hard limit.
  tight.rlim_cur = 600;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  bool thrown = false;
  // The exception must be caught here, because the limit and the signal handler apply to the whole
  // process and have to be restored before the test ends.
  try
  {
    run_patch(root, v.newVersion.image(LIST_FN), "res", nullptr);
  }
  catch (const IGenSave::SaveException &)
  {
    thrown = true;
  }
  // The limit is lifted before the old handler returns, so no write can meet the tight limit with
  // the default action in force.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, prev);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(read_file(root / "res/grp/main.grp"), old_main);
  EXPECT_EQ(read_file(root / "res" / CACHE_FN), old_image);
  EXPECT_FALSE(any_temp_left(root));
}

TEST_F(PatchRun, runFromAnImageFile)
{
  Versions v("res");
  v.install(root);
  write_file(dir.path / "new.vromfs.bin", v.newVersion.image(LIST_FN));
  ResPatchStats stats;
  EXPECT_GT(patch_update_game_resources_from_file(root.string().c_str(), (dir.path / "new.vromfs.bin").string().c_str(),
              "res", nullptr, false, CACHE_FN, LIST_FN, &stats),
    0);
  expect_stats_eq(stats, v.expected_stats());
  EXPECT_EQ(patch_update_game_resources_from_file(root.string().c_str(), (dir.path / "none").string().c_str(), "res",
              nullptr, false, CACHE_FN, LIST_FN),
    -1);
}

TEST(FindPacks, searchThePreferredPackFirst)
{
  ResPatchSettingsScope settings;
  GrpPackList old;
  for (const char *seed : {"p0", "p1"})
  {
    // "same" has 10 bytes in pack 0 and 20 in pack 1, so its size tells which pack an answer came
    // from. The "only_" entries hold a single byte.
    std::string f = write_grp({3, {{"same", test_bytes(seed, seed[1] == '0' ? 10 : 20)}, {std::string("only_") + seed, "z"}}});
    InPlaceMemLoadCB crd(f.data(), int(f.size()));
    old.push_back(std::make_unique<GrpPackInfo>());
    ASSERT_TRUE(load_grp_pack_info(*old.back(), crd, seed, int64_t(f.size()), int64_t(f.size())));
  }
  struct Case
  {
    int preferred;
    const char *name;
    int64_t size;
    bool result;
    int pack;
  };
  // The preferred pack has the last word if it holds the name: with pack 1 preferred, size 10
  // gives false and pack 1, although pack 0 has a match. Other packs are tried when the preferred
  // one lacks the name, as for "only_p1". A name found nowhere leaves the pack at -1.
  const Case cases[] = {
    {-1, "same", 10, true, 0}, {1, "same", 10, false, 1}, {1, "same", 20, true, 1}, {0, "only_p1", 1, true, 1},
    {0, "missing", 1, false, -1},
  };
  for (const Case &c : cases)
  {
    int pack = -1, entry = -1;
    EXPECT_EQ(find_res(old, c.preferred, c.name, c.size, pack, entry), c.result) << c.name << " " << c.preferred;
    EXPECT_EQ(pack, c.pack) << c.name << " " << c.preferred;
  }
}
} // namespace

// A new pack whose place in the game folder holds one of the planted links:
// its temporary file, its rename and the removal of what is left never
// reach outside the game folder.
TEST(PatchRunPlantedLinks, NoPackIsWrittenThroughALink)
{
  for (PlantedLink row : planted_links("x.grp"))
  {
    SCOPED_TRACE(row.row);
    // The rows name files relative to the game folder, so they are moved under the mount before
    // PlantedFolders creates them. The pack list counts from the mount folder, hence the four
    // characters of "res/" are cut off again below.
    row.name = "res/" + row.name;
    row.link = "res/" + row.link;
    PlantedFolders f(row);
    Versions v("res");
    v.install(f.game.path);
    GameVersion hostile = v.newVersion;
    const std::string bytes = write_grp({3, {{"c", test_bytes("c1", 50)}}});
    hostile.packs.push_back({row.name.substr(4), bytes});
    ErrorLogCapture log;
    EXPECT_GE(run_patch(f.game.path, hostile.image(LIST_FN), "res", nullptr), 0);
    EXPECT_TRUE(f.outsideUntouched(row));
    if (row.inPlaceOfFile)
    {
      // symlink_status looks at the entry itself without following it, so this holds only if the
      // link was replaced by a real file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.game.file(row.name))));
      EXPECT_EQ(read_file(f.game.file(row.name)).size(), bytes.size());
    }
    else
    {
      // Where the link does not stand in the pack's own place, the run must report it. Each report
      // has to name the planted link and no other path.
      const std::vector<std::string> lines = log.texts("Link in the way: %s");
      EXPECT_FALSE(lines.empty());
      for (const std::string &line : lines)
        EXPECT_EQ(line, "Link in the way: " + f.linkShown(row));
    }
    // The packs beside it were still patched.
    EXPECT_EQ(read_file(fs::path(f.game.file("res")) / v.fresh[0].pack.entry), Versions::expected_patch(v.fresh[0]));
  }
}
