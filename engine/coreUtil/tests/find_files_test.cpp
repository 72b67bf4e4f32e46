/*
 * Runs find_files_in_folder on a temporary directory tree and on in-memory packs, and compares the
 * returned paths with exact, ordered lists. The fixture builds the tree and registers its root as
 * a base path before each test, then undoes both. Tests call it through found, which turns the
 * results into plain strings and frees them. Base paths, mounts and packs are process-wide state,
 * so whatever a test adds has to be taken out again.
 */
#include <util/tarsFindFiles.h>

#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/testVromfs.h>

#include <gtest/gtest.h>
#include <testing/logCapture.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
class FindFiles : public ::testing::Test
{
protected:
  std::string root;
  void SetUp() override
  {
    root = (fs::temp_directory_path() / "kelvarn_find_XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside root itself, so from here on root names the real
    // directory.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    for (const char *d : {"s/sub", "s/CVS", "s/.git", "s/.svn"})
      fs::create_directories(root + "/" + d);
    for (const char *f : {"s/a.nut", "s/b.NUT", "s/c.txt", "s/sub/d.nut", "s/CVS/e.nut", "s/.git/f.nut", "s/.svn/g.nut"})
      std::ofstream(root + "/" + f) << "x";
    reset_base_paths();
    add_base_path((root + "/").c_str());
  }
  void TearDown() override
  {
    reset_base_paths();
    fs::remove_all(root);
  }
  // The strings in list belong to the caller: each is copied into out and then handed back to
  // string_allocator.
  static std::vector<std::string> found(const char *folder, const char *suffix, bool packs, bool disk, bool recursive,
    int *added = nullptr)
  {
    tars::Vector<char *> list;
    int n = find_files_in_folder(list, folder, suffix, packs, disk, recursive);
    if (added)
      *added = n;
    std::vector<std::string> out;
    for (char *s : list)
    {
      out.push_back(s ? s : "");
      string_allocator->free(s);
    }
    return out;
  }
};
} // namespace

TEST_F(FindFiles, SuffixesAndSkippedFolders)
{
  int n = 0;
  // c.txt has another suffix, b.NUT differs in case, and the CVS, .git and .svn folders are not
  // entered, which leaves two files.
  EXPECT_EQ(found("s", "*.nut", true, true, true, &n), (std::vector<std::string>{"s/a.nut", "s/sub/d.nut"}));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(found("s", ".nut", true, true, true), (std::vector<std::string>{"s/a.nut", "s/sub/d.nut"}));
  EXPECT_EQ(found("s", "*", true, true, false), (std::vector<std::string>{"s/a.nut", "s/b.NUT", "s/c.txt"}));

  std::vector<std::string> logged;
  {
    ErrorLogCapture log;
    EXPECT_TRUE(found("s", "*.n?t", true, true, true, &n).empty());
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(found("s", "a*b", true, true, true).empty());
    logged = log.got;
  }
  ASSERT_EQ(logged.size(), 2u);
  // The captured text is the message's format with its %s marks unfilled, so the suffix itself is
  // not compared.
  EXPECT_EQ(logged[0], "%s: bad file_suffix_to_match=\"%s\", no wildcard matching allowed!");
}

TEST_F(FindFiles, EmptyFolderAndMountsAndDuplicates)
{
  fs::create_directories(root + "/s2");
  std::ofstream(root + "/top.nut") << "t";
  EXPECT_EQ(found("", ".nut", false, true, false), (std::vector<std::string>{"./top.nut"}));
  set_named_mount("sm", "s");
  EXPECT_EQ(found("%sm/sub", ".nut", true, true, false), (std::vector<std::string>{"s/sub/d.nut"}));
  set_named_mount("sm", nullptr);

  // A second base path reaching the same files: sorted and once with both sources.
  std::string alias = root + "/alias";
  // The link leads back to root, so s/sub/d.nut is reached as root/s/sub and again as
  // root/alias/s/sub.
  fs::create_directory_symlink(root, alias);
  add_base_path((alias + "/").c_str());
  EXPECT_EQ(found("s/sub", ".nut", true, true, false), (std::vector<std::string>{"s/sub/d.nut"}));
  // With packs off, both hits stay in the list, one for each base path.
  EXPECT_EQ(found("s/sub", ".nut", false, true, false), (std::vector<std::string>{"s/sub/d.nut", "s/sub/d.nut"}));
}

TEST_F(FindFiles, PacksAndDisk)
{
  TestVromfs pack({{"s/a.nut", "p"}, {"s/deep/q.nut", "p"}, {"s/p.nut", "p"}, {"s/p.txt", "p"}, {"t/z.nut", "p"}});
  add_vromfs(&pack);
  EXPECT_EQ(found("s", "*.nut", true, false, false), (std::vector<std::string>{"s/a.nut", "s/p.nut"}));
  // Pack lookup ignores the case of folder and suffix, unlike the disk match above, and returns
  // the names as the pack spells them.
  EXPECT_EQ(found("S", ".NUT", true, false, true), (std::vector<std::string>{"s/a.nut", "s/deep/q.nut", "s/p.nut"}));
  // s/a.nut is both in the pack and on disk but is listed once.
  EXPECT_EQ(found("s", "*.nut", true, true, true),
    (std::vector<std::string>{"s/a.nut", "s/deep/q.nut", "s/p.nut", "s/sub/d.nut"}));
  EXPECT_EQ(found("", ".nut", true, false, false), (std::vector<std::string>{}));
  // Four of the five pack names end in .nut; without recursion the same search finds none, as no
  // name lies at the top level.
  EXPECT_EQ(found("", ".nut", true, false, true).size(), 4u);

  // Under a mount folder, reached from a flagged base path and from the empty one.
  char ui[] = "ui/";
  TestVromfs mounted({{"x/a.nut", "m"}, {"x/b.txt", "m"}});
  add_vromfs(&mounted, false, ui);
  TestVromfs bare(TestVromfs::Files{{"ui/x/a.nut", "b"}});
  add_vromfs(&bare);
  add_base_path("ui/");
  // One pack gives x/a.nut below its ui/ mount and the other holds ui/x/a.nut outright, so the
  // same path comes up twice.
  EXPECT_EQ(found("ui/x", ".nut", true, false, false), (std::vector<std::string>{"ui/x/a.nut", "ui/x/a.nut"}));
  EXPECT_EQ(found("x", ".nut", true, false, false), (std::vector<std::string>{"ui/x/a.nut", "ui/x/a.nut"}));
  EXPECT_EQ(found("x", ".nut", true, true, false), (std::vector<std::string>{"ui/x/a.nut"}));
  // The packs are locals of this test, so they must leave the global list before they go out of
  // scope.
  remove_vromfs(&bare);
  remove_vromfs(&mounted);
  remove_vromfs(&pack);
  EXPECT_TRUE(found("s", ".txt", true, false, false).empty());
}
