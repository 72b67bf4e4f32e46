/*
 * Checks erasing, copying and moving of whole folder trees on real temporary folders, including
 * links, an unreadable file and a failure part way. A separate `outside` folder holds the files
 * that links lead to and must come through unchanged, since the tree functions handle a link as an
 * entry of its own and do not follow it. The two move tests cover a plain move and one that has to
 * copy first and then erase the source.
 */
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsFindFile.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

TEST(DirTree, EraseUnlinksLinksAndLeavesOutsideFiles)
{
  TempDir tree, outside;
  write_file(outside.file("keep.txt"), "keep");
  fs::create_directories(tree.file("t/sub/deeper"));
  write_file(tree.file("t/sub/deeper/f"), "x");
  write_file(tree.file("t/top"), "y");
  fs::create_directory_symlink(outside.path, tree.file("t/sub/out"));
  // A link back to the top of the tree: an erase that followed links would go round in circles.
  fs::create_directory_symlink(tree.file("t"), tree.file("t/sub/deeper/cycle"));
  fs::create_symlink(outside.file("keep.txt"), tree.file("t/filelink"));

  EXPECT_TRUE(erase_dir_tree(tree.file("t").c_str()));
  // symlink_status looks at the entry itself, so even a link left behind with no target would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.file("t"))));
  EXPECT_EQ(read_file(outside.file("keep.txt")), "keep");
  EXPECT_FALSE(erase_dir_tree(tree.file("t").c_str()));
  EXPECT_FALSE(erase_dir_tree(""));
}

TEST(DirTree, EraseOfALinkToAFolderRemovesOnlyTheLink)
{
  TempDir tree, outside;
  write_file(outside.file("keep.txt"), "keep");
  fs::create_directory_symlink(outside.path, tree.file("link"));
  EXPECT_TRUE(erase_dir_tree(tree.file("link").c_str()));
  // A plain exists() would follow the link to the outside folder, which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.file("link"))));
  EXPECT_EQ(read_file(outside.file("keep.txt")), "keep");
}

TEST(DirTree, CopyIntoATreeNeverWritesThroughItsLinks)
{
  TempDir src, dst, outside;
  fs::create_directories(src.file("sub"));
  write_file(src.file("sub/f"), "new");
  write_file(src.file("top"), "new top");
  write_file(outside.file("f"), "keep");
  write_file(outside.file("top"), "keep top");
  fs::create_directory_symlink(outside.path, dst.file("sub"));
  fs::create_symlink(outside.file("top"), dst.file("top"));
  // Links in the target must be replaced by a real folder and file. Opening dst's "top" for
  // writing as it stands would overwrite the outside file.
  EXPECT_TRUE(copy_dir_tree(src.path.c_str(), dst.path.c_str()));
  EXPECT_EQ(read_file(outside.file("f")), "keep");
  EXPECT_EQ(read_file(outside.file("top")), "keep top");
  EXPECT_FALSE(fs::is_symlink(dst.file("sub")));
  EXPECT_EQ(read_file(dst.file("sub/f")), "new");
  EXPECT_EQ(read_file(dst.file("top")), "new top");
}

TEST(DirTree, CopyGoesOnAfterAnUnreadableFile)
{
  TempDir src, dst;
  fs::create_directories(src.file("a/b"));
  write_file(src.file("a/b/one"), "1");
  write_file(src.file("two"), "22");
  write_file(src.file("locked"), "no");
  // Write-only, so opening it for reading fails. This needs an ordinary user, as root is not held
  // back by the mode.
  chmod(src.file("locked").c_str(), 0200);
  fs::create_symlink("two", src.file("link"));
  utimbuf old{1000000000, 1000000000};
  utime(src.file("two").c_str(), &old);

  std::string to = dst.file("copy");
  // One failed file makes the result false, yet everything else must be copied, with links kept as
  // links and file times preserved.
  EXPECT_FALSE(copy_dir_tree(src.path.c_str(), to.c_str()));
  EXPECT_EQ(read_file(dst.file("copy/a/b/one")), "1");
  EXPECT_EQ(read_file(dst.file("copy/two")), "22");
  EXPECT_FALSE(fs::exists(dst.file("copy/locked")));
  EXPECT_TRUE(fs::is_symlink(dst.file("copy/link")));
  // The link's relative text is copied as it is, so in the copy it leads to the copied "two".
  EXPECT_EQ(fs::read_symlink(dst.file("copy/link")), "two");
  struct stat st;
  ASSERT_EQ(stat(dst.file("copy/two").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);

  chmod(src.file("locked").c_str(), 0600);
  EXPECT_TRUE(copy_dir_tree(src.path.c_str(), dst.file("copy2").c_str()));
  write_file(src.file("empty"), "");
  // The folder "e" does not exist yet and has to be made by copy_file; a file without any bytes
  // still counts as a success.
  EXPECT_TRUE(copy_file(src.file("empty").c_str(), dst.file("e/empty").c_str()));
  EXPECT_EQ(read_file(dst.file("e/empty")), "");
}

TEST(DirTree, MoveRenamesOrCopies)
{
  TempDir dir;
  fs::create_directories(dir.file("from/x"));
  write_file(dir.file("from/x/f"), "f");
  EXPECT_TRUE(move_dir_tree(dir.file("from").c_str(), dir.file("to").c_str()));
  EXPECT_EQ(read_file(dir.file("to/x/f")), "f");
  EXPECT_FALSE(fs::exists(dir.file("from")));
}

namespace
{
std::vector<FindFileData> *held_listings;
std::string busy_mask;

// After every deletion, takes each folder listing that is free. A listing
// that ends frees one again, so the next folder can be listed, but no folder
// inside it: the erase meets a folder it cannot empty.
void take_free_listings(const char *)
{
  // Ends when no listing is free. Each one taken stays in use until the test closes it.
  for (;;)
  {
    FindFileData fd;
    if (!find_first_file(busy_mask.c_str(), 0, &fd))
      return;
    held_listings->push_back(fd);
  }
}
} // namespace

TEST(DirTree, FailedSourceEraseKeepsTheMovedCopy)
{
  TempDir dir;
  // Both p and q hold a file and a subfolder, because the order in which a folder's entries are
  // listed is not fixed.
  const char *files[] = {"p/f", "p/pp/ff", "q/g", "q/qq/gg"};
  for (const char *f : files)
  {
    fs::create_directories(fs::path(dir.file(std::string("from/") + f)).parent_path());
    write_file(dir.file(std::string("from/") + f), f);
  }
  // A target folder that is not empty makes the rename fail: the tree is copied.
  fs::create_directories(dir.file("to/old"));
  write_file(dir.file("to/old/keep"), "k");
  fs::create_directories(dir.file("busy"));
  // Gives the mask something to match, so a failed find in the hook means no listing is free, not
  // that the folder is empty.
  write_file(dir.file("busy/x"), "x");
  busy_mask = dir.file("busy/*");
  std::vector<FindFileData> held;
  held_listings = &held;
  file_deleted_hook = take_free_listings;
  EXPECT_FALSE(move_dir_tree(dir.file("from").c_str(), dir.file("to").c_str()));
  // Unhooked before `held` goes out of scope, as a later deletion would otherwise still write to
  // it.
  file_deleted_hook = nullptr;
  EXPECT_FALSE(held.empty());
  for (FindFileData &fd : held)
    find_close(&fd);

  int left = 0;
  for (const char *f : files)
  {
    // Each file must be whole in the target, whether or not its source was already erased: a
    // failed erase must not undo the copy.
    EXPECT_EQ(read_file(dir.file(std::string("to/") + f)), f);
    left += fs::exists(dir.file(std::string("from/") + f));
  }
  EXPECT_EQ(read_file(dir.file("to/old/keep")), "k");
  // At least one source file has to survive, or the erase was not really stopped part way.
  EXPECT_GE(left, 1);
}
