/*
 * Checks patch_update_vromfs_pack, which rebuilds a pack on disk from the old pack and a list of
 * names and sizes. Data of files whose name and size both match is copied to its new place, and
 * the rest is left zero for a download to fill. The fixture writes a known old image before each
 * test, and helpers build the lists and the new images that rebuilt files are compared with. The
 * result code is 0 for a pack left alone, 1 for one rewritten and -1 for a refusal or failure.
 */
#include "../packFile.h"
#include "resPatchTestUtil.h"

#include <launcher/vromfsPatch.h>

#include <ioSys/tarsDataBlock.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/testVromfsImage.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace
{
using Files = std::vector<TestVromfsImage::File>;

TestVromfsImage::Options image_options()
{
  TestVromfsImage::Options o;
  o.extended = true;
  o.extDumpHeader = true;
  o.fileDigests = true;
  return o;
}

// The image as the download will leave it, without the digest that follows
// the last file (the download fetches that tail).
std::string image_bytes(const Files &files)
{
  TestVromfsImage::Image img = TestVromfsImage::build(files, image_options());
  return img.header + img.ext + img.body;
}


struct Entry
{
  std::string name;
  int size; // -1: a string parameter (a duplicate)
};

// Entries keep their order, since it decides where data lands in the rebuilt file. A negative size
// becomes a string parameter, so this helper cannot produce a negative integer.
DataBlock list_of(const std::vector<Entry> &entries)
{
  DataBlock blk;
  for (const Entry &e : entries)
    if (e.size < 0)
      blk.addStr(e.name.c_str(), "dup");
    else
      blk.addInt(e.name.c_str(), e.size);
  return blk;
}

// The list a new image's files give, in the image's (sorted) order.
DataBlock list_of_files(Files files)
{
  std::sort(files.begin(), files.end(), [](auto &a, auto &b) { return a.name < b.name; });
  std::vector<Entry> entries;
  for (auto &f : files)
    entries.push_back({f.name, int(f.bytes.size())});
  return list_of(entries);
}

// None of the sizes 11, 40, 2 and 17 is a multiple of 16, so each file needs padding and wrong
// rounding shows.
const Files OLD_FILES = {
  {"a.blk", "alpha-alpha"},
  {"b/one.bin", std::string(40, 'b')},
  {"c/two.bin", "cc"},
  {"d.txt", std::string(17, 'd')},
};

struct VromfsPatchTest : ::testing::Test
{
  ScratchFolder dir;
  ResPatchSettingsScope settings;
  std::string path = dir.str() + "/game.vromfs.bin";
  void SetUp() override { write_file(path, image_bytes(OLD_FILES)); }
};

TEST_F(VromfsPatchTest, UnchangedImageIsLeftAlone)
{
  struct Case
  {
    const char *what;
    std::vector<Entry> list;
  };
  // Size 0 or a string marks a duplicate. It needs just its name in the old image, so a.blk with 0
  // still matches the 11 bytes stored there.
  const Case cases[] = {
    {"same names and sizes", {{"a.blk", 11}, {"b/one.bin", 40}, {"c/two.bin", 2}, {"d.txt", 17}}},
    {"duplicates of size 0", {{"a.blk", 0}, {"b/one.bin", 40}, {"c/two.bin", 0}, {"d.txt", 17}}},
    {"duplicate as a string", {{"a.blk", 11}, {"b/one.bin", -1}, {"c/two.bin", 2}, {"d.txt", 17}}},
  };
  std::string before = read_file(path);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ErrorLogCapture log;
    EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list_of(c.list)), 0);
    EXPECT_EQ(log.countFormat("nothing changed in vromfs pack, skipping update\n"), 1);
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

TEST_F(VromfsPatchTest, EmptyListAgainstEmptyImageIsUnchanged)
{
  write_file(path, image_bytes({}));
  ErrorLogCapture log;
  EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), DataBlock()), 0);
  EXPECT_EQ(log.countFormat("nothing changed in vromfs pack, skipping update\n"), 1);
}

// The rebuilt file, byte by byte: zero header region, then each non-empty
// entry's data (copied or zero) padded to the next offset 8 mod 16.
TEST_F(VromfsPatchTest, RewrittenLayout)
{
  struct Case
  {
    const char *what;
    std::vector<Entry> list;
    std::vector<std::string> data; // per entry: the bytes expected, "" for size 0
  };
  const std::string z40(40, '\0');
  // Order alone forces a rewrite, as the first case shows. When a.blk is listed with 12 bytes, its
  // 11 old bytes are not reused and 12 zeros take their place. Entries of size 0 add no data, but
  // they and their names still count towards the header size.
  const Case cases[] = {
    {"reordered list", {{"b/one.bin", 40}, {"a.blk", 11}, {"c/two.bin", 2}, {"d.txt", 17}},
      {std::string(40, 'b'), "alpha-alpha", "cc", std::string(17, 'd')}},
    {"no entries", {}, {}},
    {"size 0 entries", {{"a.blk", 0}, {"zz/dup", 0}, {"d.txt", 17}}, {"", "", std::string(17, 'd')}},
    {"other size and new file", {{"a.blk", 12}, {"b/one.bin", 40}, {"new.bin", 5}},
      {std::string(12, '\0'), std::string(40, 'b'), std::string(5, '\0')}},
    {"upper-case name finds the file", {{"B/ONE.bin", 40}}, {std::string(40, 'b')}},
  };
  const std::string old_bytes = read_file(path);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(path, old_bytes);
    int64_t names = 0;
    for (auto &e : c.list)
      names += int64_t(e.name.size()) + 1;
    std::string want(size_t(vromfs_patch_header_size(int64_t(c.list.size()), names)), '\0');
    for (auto &d : c.data)
    {
      if (d.empty())
        continue;
      EXPECT_EQ(want.size() % 16, 8u);
      want += d;
      // For B/ONE.bin alone the header takes 152 bytes, the 40 data bytes end at 192, and 8 zeros
      // bring the size to 200, which is 8 mod 16. The last file is padded too.
      while (want.size() % 16 != 8)
        want += '\0';
    }
    EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list_of(c.list)), 1);
    EXPECT_EQ(read_file(path), want);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
  EXPECT_EQ(vromfs_patch_header_size(0, 0), 72);
  // Names count with their terminators; each table rounds up on its own.
  EXPECT_EQ(vromfs_patch_header_size(1, 6), 72 + 16 + 16 + 48);
  // The 48 name bytes already fill whole 16-byte units, while the 6 above took 16. The sum is 264,
  // again 8 mod 16.
  EXPECT_EQ(vromfs_patch_header_size(3, 48), 72 + 32 + 48 + 112);
}

TEST_F(VromfsPatchTest, CountersAndMessages)
{
  ErrorLogCapture log;
  // One entry for each outcome. The duplicate c/two.bin is not counted as unique, so 1 new, 1 same
  // and 1 changed make 3.
  DataBlock list = list_of({{"a.blk", 12}, {"b/one.bin", 40}, {"c/two.bin", 0}, {"new.bin", 5}});
  EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list), 1);
  EXPECT_TRUE(log.hasText("size mismatch for a.blk: old size 11 vs new size 12\n"));
  EXPECT_TRUE(log.hasText("new file: new.bin\n"));
  EXPECT_TRUE(log.hasText("duplicate file: c/two.bin\n"));
  EXPECT_TRUE(log.hasText("patch_update_vromfs_pack(" + path +
                          ") results: new files=1, same files=1, changed files=1, unique files=3\n"));
}

// Filling the zero ranges of the patched file from the new image gives the
// new image: every byte either is the new image's or was left zero. File
// counts and name lengths vary, so rounding the tables and names together
// instead of each on its own would shift the data.
TEST_F(VromfsPatchTest, ZeroRangesFilledFromNewImageGiveItForEveryFileCount)
{
  const std::string old_bytes = read_file(path);
  for (size_t count = 1; count <= 9; count++)
    for (size_t name_extra : {0, 5, 11})
    {
      SCOPED_TRACE(std::to_string(count) + " files, names longer by " + std::to_string(name_extra));
      Files files = {{"a.blk", "alpha-alpha"}, {"d.txt", std::string(17, 'd')}};
      // Names and sizes grow with i: the file at index 2 has 17 bytes, the one at 8 has 59. For a
      // count of 1 the loop adds nothing and resize drops d.txt.
      for (size_t i = files.size(); i < count; i++)
        files.push_back({"n" + std::to_string(i) + std::string(name_extra + i, 'q'), std::string(3 + 7 * i, 'x')});
      files.resize(count);
      write_file(path, old_bytes);
      const std::string want = image_bytes(files);
      ASSERT_EQ(patch_update_vromfs_pack(path.c_str(), list_of_files(files)), 1);
      const std::string got = read_file(path);
      ASSERT_EQ(got.size(), want.size());
      // A zero is accepted at any position, so an all-zero file would pass this loop; the search
      // for alpha-alpha below rules that out.
      for (size_t i = 0; i < got.size(); i++)
        ASSERT_TRUE(got[i] == '\0' || got[i] == want[i]) << "byte " << i;
      EXPECT_NE(got.find("alpha-alpha"), std::string::npos); // copied, not left to the download
    }
}

TEST_F(VromfsPatchTest, ZeroRangesFilledFromNewImageGiveIt)
{
  const Files new_files = {
    {"a.blk", "alpha-alpha"},         // same
    {"b/one.bin", std::string(41, 'B')}, // other size
    {"c/two.bin", ""},                 // now empty
    {"d.txt", std::string(17, 'd')},  // same
    {"e/new.bin", "fresh data"},      // new
    {"f/x.bin", std::string(100, 'x')},
    {"g/y.bin", "yy"},
    {"h/z.bin", std::string(33, 'z')},
  };
  const std::string want = image_bytes(new_files);
  ASSERT_EQ(patch_update_vromfs_pack(path.c_str(), list_of_files(new_files)), 1);
  const std::string got = read_file(path);
  ASSERT_EQ(got.size(), want.size());
  std::string filled = got;
  size_t zero_filled = 0;
  for (size_t i = 0; i < got.size(); i++)
  {
    // Just zeros are replaced, so a wrong byte written by the rebuild stays in filled and fails
    // the comparison.
    if (got[i] == '\0' && want[i] != '\0')
    {
      filled[i] = want[i];
      zero_filled++;
    }
  }
  EXPECT_EQ(filled, want);
  // The unchanged files were copied, not left for the download.
  EXPECT_NE(got.find("alpha-alpha"), std::string::npos);
  EXPECT_NE(got.find(std::string(17, 'd')), std::string::npos);
  EXPECT_EQ(got.find(std::string(41, 'B')), std::string::npos);
  EXPECT_GT(zero_filled, 0u);
}

// A missing or unreadable old image gives 0, the same code as an unchanged one, so the result
// alone does not tell these cases apart.
TEST_F(VromfsPatchTest, NoUsableOldImageWritesNothing)
{
  DataBlock list = list_of({{"a.blk", 11}});
  fs::remove(path);
  EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list), 0);
  EXPECT_FALSE(fs::exists(path));
  const std::string garbage = "not an image at all, just some bytes";
  write_file(path, garbage);
  EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list), 0);
  EXPECT_EQ(read_file(path), garbage);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(VromfsPatchTest, TemporaryFileThatCannotBeCreated)
{
  // A directory under the temporary name makes creating a file there fail.
  fs::create_directory(path + ".tmp");
  const std::string before = read_file(path);
  ErrorLogCapture log;
  EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list_of({{"a.blk", 12}})), -1);
  EXPECT_TRUE(log.hasText("failed to create tmp vromfs pack at " + path + ".tmp\n"));
  EXPECT_EQ(read_file(path), before);
}

TEST_F(VromfsPatchTest, SizesNoImageCanHoldAreRefusedWithoutWriting)
{
  const std::string before = read_file(path);
  // In the last case each size fits an int, but together they make 2^31, one more than INT32_MAX,
  // so checking entries one by one would not catch it.
  struct Case
  {
    const char *what;
    std::vector<std::pair<const char *, int>> entries;
  } cases[] = {
    {"negative size", {{"a.blk", -5}}},
    {"one entry of 2^31-1 bytes", {{"a.blk", 11}, {"huge.bin", INT32_MAX}}},
    {"entries that together pass 2 GiB", {{"x.bin", 1 << 30}, {"y.bin", 1 << 30}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    DataBlock list;
    // Added directly, because list_of would turn -5 into a string and so into a duplicate.
    for (auto &[name, size] : c.entries)
      list.addInt(name, size);
    ErrorLogCapture log;
    EXPECT_EQ(patch_update_vromfs_pack(path.c_str(), list), -1);
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

// A process that dies at any step of the rebuild leaves the old or the new
// image under the name, never neither and never a mix.
TEST_F(VromfsPatchTest, CrashAtEachStepLeavesOldOrNew)
{
  const std::string old_bytes = read_file(path);
  DataBlock list = list_of({{"b/one.bin", 40}, {"a.blk", 11}, {"new.bin", 3}});
  ASSERT_EQ(patch_update_vromfs_pack(path.c_str(), list), 1);
  const std::string new_bytes = read_file(path);
  // If both images were equal, the checks below could not tell which one is on disk.
  ASSERT_NE(new_bytes, old_bytes);
  for (const char *step : {"created", "synced", "renamed"})
  {
    SCOPED_TRACE(step);
    write_file(path, old_bytes);
    fs::remove(path + ".tmp");
    // The rebuild runs in a child process, so its exit stands for the crash and the hook set there
    // does not affect the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
      // The lambda can read a static without capturing it, which step would need.
      static const char *crash_at;
      crash_at = step;
      res_patch::temp_pack_step_hook = [](const char *s) {
        // _exit runs no destructors and flushes no stdio buffers, so nothing tidies up, and the
        // scratch folder the parent still needs is not removed.
        if (strcmp(s, crash_at) == 0)
          _exit(42);
      };
      patch_update_vromfs_pack(path.c_str(), list);
      // Reached if the hook never saw this step; the 0 then fails the parent's check for 42.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    std::string now = read_file(path);
    EXPECT_TRUE(now == old_bytes || now == new_bytes);
    // After created and synced the name must still lead to the old bytes; the new image appears
    // with the rename and not before.
    EXPECT_EQ(now == new_bytes, strcmp(step, "renamed") == 0);
  }
}
} // namespace
