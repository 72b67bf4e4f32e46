/*
 * Exercises the path-name helpers on plain strings, and the file operations through two base
 * folders and a mount. The fixture registers two fresh folders in a fixed order, so a full
 * expected path tells which base a lookup or a creation picked. Files are mostly planted in the
 * second folder, where a relative name is found after the first has failed to supply it, while new
 * folders are expected in the first. Base paths, the mount, the delete hook and the access filter
 * outlive a test object, so the fixture clears them afterwards.
 */
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Two base folders, registered in this order, and a mount "%m" on the
// relative folder "mnt", which is joined to each base path in turn.
class FileOps : public ::testing::Test
{
protected:
  TempDir one, two;
  void SetUp() override
  {
    // Base paths left by an earlier test would come ahead of these two and change which folder is
    // picked.
    reset_base_paths();
    add_base_path((one.path + "/").c_str());
    add_base_path((two.path + "/").c_str());
    set_named_mount("m", "mnt");
    // The mount's folder exists in the second base only, so a file found through "%m" shows that
    // the lookup went on past the first.
    fs::create_directories(two.file("mnt"));
  }
  void TearDown() override
  {
    reset_base_paths();
    set_named_mount("m", nullptr);
    file_deleted_hook = nullptr;
    file_access_filter = nullptr;
  }
};

// Names reported by the delete hook, in order of deletion. It is shared by the whole process, so a
// test empties it before installing the hook.
std::vector<std::string> deleted_names;
void remember_deleted(const char *path) { deleted_names.push_back(path); }
} // namespace

TEST(NameHelpers, Parts)
{
  EXPECT_STREQ(get_file_name("a/b\\c/d.txt"), "d.txt");
  EXPECT_STREQ(get_file_name("a/b\\c"), "c");
  EXPECT_STREQ(get_file_name(""), "");
  EXPECT_EQ(get_file_name(nullptr), nullptr);
  // The extension is looked for in the last path part: ".gz" comes from the last dot, and the dot
  // in the folder "a.b" gives nothing.
  EXPECT_STREQ(get_file_ext("a.b/c.tar.gz"), ".gz");
  EXPECT_EQ(get_file_ext("a.b/c"), nullptr);
  EXPECT_EQ(get_file_ext(""), nullptr);

  char buf[TARS_MAX_PATH];
  // The result points at the name, while the buffer holds the whole simplified path without its
  // extension: "x/./y/name.ext" leaves "x/y/name".
  EXPECT_STREQ(get_file_name_without_ext(buf, sizeof(buf), "x/./y/name.ext"), "name");
  EXPECT_STREQ(buf, "x/y/name");
  EXPECT_STREQ(get_file_name_without_ext(buf, sizeof(buf), "a.b/noext"), "noext");
  EXPECT_EQ(get_file_name_without_ext(buf, sizeof(buf), nullptr), nullptr);
  char small[6];
  // Six bytes hold five characters and the terminator, so "abcdefgh" is cut to "abcde".
  EXPECT_STREQ(get_file_name_without_ext(small, sizeof(small), "abcdefgh.x"), "abcde");

  char s[16] = "a";
  append_slash(s);
  EXPECT_STREQ(s, "a/");
  append_slash(s);
  EXPECT_STREQ(s, "a/");
  char e[4] = "";
  append_slash(e);
  // An empty path stays empty, as a slash added to it would turn it into the root folder.
  EXPECT_STREQ(e, "");

  // Case, doubled slashes and "." parts do not count in the comparison.
  EXPECT_TRUE(paths_equal("A//b/./c", "a/B/c"));
  EXPECT_FALSE(paths_equal("a/b", "a/c"));
  EXPECT_TRUE(paths_equal(nullptr, nullptr));
  EXPECT_FALSE(paths_equal("a", nullptr));
}

TEST_F(FileOps, MakeDirsUnderTheFirstBasePath)
{
  EXPECT_TRUE(make_dirs("a/b/c"));
  EXPECT_TRUE(fs::is_directory(one.file("a/b/c")));
  EXPECT_FALSE(fs::exists(two.file("a")));
  EXPECT_TRUE(make_dirs("./a/b/c")); // already there
  EXPECT_TRUE(dir_exists("a/b"));
  EXPECT_FALSE(dir_exists("a/zz"));
  EXPECT_TRUE(make_dirs("%m/p/q"));
  EXPECT_TRUE(fs::is_directory(one.file("mnt/p/q")));
  EXPECT_TRUE(make_dirs_for_file("%m/r/s/file.txt"));
  EXPECT_TRUE(fs::is_directory(one.file("mnt/r/s")));

  // Parents of the base path itself are not made.
  reset_base_paths();
  // This base folder does not exist, so "x/y" could be made only by creating the base as well, and
  // that is refused.
  std::string gone = one.file("missing/");
  add_base_path(gone.c_str());
  EXPECT_FALSE(make_dirs("x/y"));
  EXPECT_FALSE(fs::exists(one.file("missing")));

}

TEST_F(FileOps, ExistenceSkipsFoldersAndUnreadableFiles)
{
  // "x" is a folder in the first base and a file in the second. A file lookup has to pass over the
  // folder, while a folder lookup stops at it.
  fs::create_directories(one.file("x"));
  write_file(two.file("x"), "file");
  write_file(two.file("w"), "write only");
  chmod(two.file("w").c_str(), 0200);
  write_file(two.file("mnt/in_mount.txt"), "m");

  EXPECT_TRUE(file_exists("x"));
  EXPECT_EQ(std::string(resolve_real_file_path("x")), two.file("x"));
  EXPECT_EQ(std::string(resolve_dir_path("x")), one.file("x"));
  EXPECT_FALSE(file_exists("w"));
  EXPECT_FALSE(file_exists(one.file("x").c_str()));
  EXPECT_TRUE(file_exists(two.file("x").c_str()));
  EXPECT_TRUE(file_exists("%m/in_mount.txt"));
  EXPECT_EQ(std::string(resolve_real_file_path("%m/in_mount.txt")), two.file("mnt/in_mount.txt"));
  EXPECT_EQ(resolve_real_file_path("nothing"), nullptr);
  EXPECT_TRUE(file_exists("b64://eA=="));
  for (const char *no : {"", "x/", "x\\", "asset://x"})
    EXPECT_FALSE(file_exists(no)) << no;

  // A filter that answers false hides a file from both the existence check and the lookup, even
  // though it is still on disk.
  file_access_filter = [](const char *) { return false; };
  EXPECT_FALSE(file_exists("x"));
  EXPECT_EQ(resolve_real_file_path("x"), nullptr);
}

TEST_F(FileOps, RenameDeleteAndRemoveUnderBasePaths)
{
  write_file(two.file("f.txt"), "data");
  EXPECT_TRUE(file_rename("f.txt", "g.txt"));
  EXPECT_EQ(read_file(two.file("g.txt")), "data");
  EXPECT_FALSE(file_rename("f.txt", "h.txt"));

  // Both names resolve below the second base: the file was found there, and its mount folder is
  // there too.
  EXPECT_TRUE(file_rename("g.txt", "%m/moved.txt"));
  EXPECT_EQ(read_file(two.file("mnt/moved.txt")), "data");

  deleted_names.clear();
  file_deleted_hook = remember_deleted;
  EXPECT_TRUE(file_delete("%m/moved.txt"));
  EXPECT_FALSE(fs::exists(two.file("mnt/moved.txt")));
  EXPECT_FALSE(file_delete("%m/moved.txt"));
  write_file(one.file("abs.txt"), "a");
  EXPECT_TRUE(file_delete(one.file("abs.txt").c_str()));
  // The hook receives full resolved paths, and the failed second delete of moved.txt adds no
  // entry, hence two names from three calls.
  EXPECT_EQ(deleted_names, (std::vector<std::string>{two.file("mnt/moved.txt"), one.file("abs.txt")}));

  fs::create_directories(two.file("d"));
  EXPECT_TRUE(remove_dir("d/"));
  EXPECT_FALSE(fs::exists(two.file("d")));
  EXPECT_FALSE(remove_dir("d"));
}
