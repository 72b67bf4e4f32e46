/*
 * Checks file operations that take a root folder and a name below it, and must not leave that root
 * through links, ".." or absolute names. The first tests plant links and compare what happened
 * inside the root with what stayed untouched outside it. The middle ones check how a script's path
 * is split into a permitted root and a name below it, which depends on base paths and write roots
 * shared by the process and reset at the end of each test. The last looks at the object that walks
 * to a name's folder and describes the entry there.
 */
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/plantedLinks.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// The error of a failed open is kept in `error`.
bool write_below(const std::string &root, const std::string &name, const std::string &bytes, int flags,
  int *error = nullptr)
{
  const int fd = rooted_open(root.c_str(), name.c_str(), flags, 0644);
  // errno is read straight after the open, before another call can change it.
  if (error)
    *error = fd < 0 ? errno : 0;
  if (fd < 0)
    return false;
  // A write that stores fewer bytes than asked counts as a failure.
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok;
}
} // namespace

TEST(RootedFiles, PlantedLinksNeverLeadAWriteOutside)
{
  // A link in the place of the file is replaced by a regular file, so the write succeeds. A link
  // in the place of a folder on the way stops it. Both are tried with and without O_TRUNC.
  for (const PlantedLink &row : planted_links("x.bin"))
    for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT})
    {
      SCOPED_TRACE(std::string(row.row) + " flags " + std::to_string(flags));
      ErrorLogCapture log;
      // Made anew for each pair of link and flags, because a successful write uses up the planted
      // link.
      PlantedFolders f(row);
      int error = 0;
      const bool wrote = write_below(f.game.path, row.name, "package bytes", flags, &error);
      EXPECT_EQ(wrote, row.inPlaceOfFile);
      EXPECT_TRUE(f.outsideUntouched(row));
      if (row.inPlaceOfFile)
      {
        EXPECT_TRUE(f.regularFileWith(row, "package bytes"));
        EXPECT_EQ(log.texts("Link in the way: %s").size(), 0u);
      }
      else
      {
        // The refused open reports ELOOP and logs one line that names the link.
        EXPECT_EQ(error, ELOOP);
        EXPECT_EQ(log.texts("Link in the way: %s"), std::vector<std::string>{"Link in the way: " + f.linkShown(row)});
        // The link itself stays: only a link in the place of a file goes.
        EXPECT_TRUE(fs::is_symlink(f.game.file(row.link)));
      }
    }
}

TEST(RootedFiles, RenameRemoveAndFoldersStayBelowTheirRoot)
{
  for (const PlantedLink &row : planted_links("y.bin"))
  {
    SCOPED_TRACE(row.row);
    ErrorLogCapture log;
    PlantedFolders f(row);
    write_file(f.game.file("new.bin"), "new");
    // Moved onto a link in the place of a file: the link is replaced.
    EXPECT_EQ(rooted_rename(f.game.path.c_str(), "new.bin", f.game.path.c_str(), row.name.c_str()),
      row.inPlaceOfFile);
    // A link in the file's place gives way to the moved file. With a link as a folder on the way,
    // removing, making folders below it and renaming from it are refused as well.
    if (row.inPlaceOfFile)
    {
      EXPECT_TRUE(f.regularFileWith(row, "new"));
      EXPECT_TRUE(rooted_remove(f.game.path.c_str(), row.name.c_str()));
      // symlink_status looks at the entry itself; a plain exists would follow a link and also
      // report a dangling one as gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.game.file(row.name))));
    }
    else
    {
      EXPECT_FALSE(rooted_remove(f.game.path.c_str(), row.name.c_str()));
      EXPECT_FALSE(rooted_make_folders(f.game.path.c_str(), (row.name + "/deeper").c_str()));
      EXPECT_FALSE(rooted_rename(f.game.path.c_str(), row.name.c_str(), f.game.path.c_str(), "moved.bin"));
    }
    EXPECT_TRUE(f.outsideUntouched(row));
  }
}

TEST(RootedFiles, LinkInThePlaceOfAFileIsRemovedItselfByRemove)
{
  TempDir game, outside;
  write_file(outside.file("victim"), "v");
  // Removing a name that is a link takes away the link and leaves the file it points to.
  fs::create_symlink(outside.file("victim"), game.file("l"));
  EXPECT_TRUE(rooted_remove(game.path.c_str(), "l"));
  EXPECT_EQ(read_file(outside.file("victim")), "v");
}

TEST(RootedFiles, FoldersAreMadeAndNamesRefused)
{
  TempDir root;
  // Backslashes separate folders too, and "." and empty parts drop out, so the file lands in
  // a/b/c/d.bin.
  EXPECT_TRUE(write_below(root.path, "a\\b/./c//d.bin", "abc", O_WRONLY | O_CREAT));
  EXPECT_EQ(read_file(root.file("a/b/c/d.bin")), "abc");
  // Without O_CREAT nothing is made.
  EXPECT_EQ(rooted_open(root.path.c_str(), "n/e.bin", O_WRONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(root.file("n")));
  EXPECT_TRUE(rooted_make_folders(root.path.c_str(), "p/q"));
  EXPECT_TRUE(fs::is_directory(root.file("p/q")));
  // The third argument is set because the name is a folder, not a file.
  EXPECT_TRUE(rooted_remove(root.path.c_str(), "p/q", true));
  EXPECT_FALSE(fs::exists(root.file("p/q")));
  // A regular file where a folder goes.
  EXPECT_EQ(rooted_open(root.path.c_str(), "a/b/c/d.bin/x", O_WRONLY | O_CREAT), -1);
  EXPECT_EQ(errno, ENOTDIR);
  // A pipe is never opened (a writer would block on it).
  ASSERT_EQ(mkfifo(root.file("pipe").c_str(), 0600), 0);
  EXPECT_EQ(rooted_open(root.path.c_str(), "pipe", O_WRONLY | O_CREAT), -1);
  // On Linux an O_RDWR open of a pipe does not block and would succeed, so the EINVAL shows that
  // the kind of file is checked.
  EXPECT_EQ(rooted_open(root.path.c_str(), "pipe", O_RDWR), -1);
  EXPECT_EQ(errno, EINVAL);
  // Names that are empty, absolute or climb out of the root, and names with nothing left once the
  // slashes and dots are dropped. The leading backslash counts as a slash, which makes "\etc"
  // absolute.
  for (const char *bad : {"", "/etc/passwd", "\\etc", "a/../../x", "..", "./", "//"})
  {
    SCOPED_TRACE(bad);
    EXPECT_EQ(rooted_open(root.path.c_str(), bad, O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(rooted_remove(root.path.c_str(), bad));
    EXPECT_FALSE(rooted_rename(root.path.c_str(), "a/b/c/d.bin", root.path.c_str(), bad));
  }
  // None of the refused renames has moved or changed the source file.
  EXPECT_EQ(read_file(root.file("a/b/c/d.bin")), "abc");
  EXPECT_EQ(rooted_open("", "x", O_WRONLY | O_CREAT), -1);
  // Without O_CREAT a missing root is not made either.
  EXPECT_EQ(rooted_open(root.file("missing").c_str(), "x", O_WRONLY), -1);
  // The root is the caller's own: made when files are.
  EXPECT_TRUE(write_below(root.file("made/root"), "x", "r", O_WRONLY | O_CREAT));
  EXPECT_EQ(read_file(root.file("made/root/x")), "r");
}

TEST(ScriptWriteRoots, NamesLandBelowARootOrAreRefused)
{
  TempDir dir;
  const std::string root = dir.path + "/root";
  fs::create_directories(root + "/sub");
  write_file(root + "/sub/f", "f");
  // Relative names such as "sub/f" are resolved through this base path, which is also a write
  // root; without it they would have no known place.
  add_base_path((root + "/").c_str(), true);
  set_script_write_roots({root + "/", dir.path + "/second"});
  ErrorLogCapture log;
  // An accepted path is split into the root, without its final slash, and a cleaned name: root +
  // "//sub/./g" gives "sub/g". The root itself is no target, and root + "x/y" merely begins with
  // the same letters, so a plain prefix comparison would be wrong.
  struct Case
  {
    std::string path;
    bool accepted;
    std::string name; // below `root`
  } cases[] = {
    {root + "/sub/f", true, "sub/f"},
    {root + "//sub/./g", true, "sub/g"},
    {"sub/f", true, "sub/f"},
    {"new/x", true, "new/x"},
    {root, false, ""},
    {root + "/", false, ""},
    {root + "x/y", false, ""},
    {root + "/sub/../../y", false, ""},
    {"../y", false, ""},
    {"/etc/passwd", false, ""},
    {"", false, ""},
    {"a.:///..\"/.\"/x", false, ""},
  };
  for (const Case &c : cases)
  {
    std::string got_root, got_name;
    EXPECT_EQ(find_script_write_target(c.path.c_str(), c.path.size(), got_root, got_name), c.accepted) << c.path;
    if (c.accepted)
    {
      EXPECT_EQ(got_root, root) << c.path;
      EXPECT_EQ(got_name, c.name) << c.path;
    }
  }
  // The length of 8 takes in the zero byte and the "/x" after it. Read as a C string this would be
  // the accepted "sub/f", so the length must be respected.
  const std::string with_nul("sub/f\0/x", 8);
  std::string r, n;
  EXPECT_FALSE(find_script_write_target(with_nul.c_str(), with_nul.size(), r, n));
  // Eight refused rows of the table and the name with the zero byte make nine.
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "Write outside the launcher's folders refused"), 9);
  set_script_write_roots({});
  EXPECT_FALSE(find_script_write_target("sub/f", 5, r, n));
  remove_base_path((root + "/").c_str());
}

// The launcher registers only the relative base path "": a relative name
// is read below the working folder, and written there.
TEST(ScriptWriteRoots, RelativeNamesOfTheEmptyBasePathLandBelowTheWorkingFolder)
{
  TempDir dir;
  const std::string work = dir.path + "/work";
  fs::create_directories(work + "/x");
  // The working folder belongs to the whole process, so it is kept here and put back at the end,
  // before the temporary folder goes.
  const fs::path was = fs::current_path();
  fs::current_path(work);
  add_base_path("", false);
  set_script_write_roots({work});
  ErrorLogCapture log;
  struct Case
  {
    const char *path;
    bool accepted;
  } cases[] = {
    {"a/b/c", true},
    {"c.txt", true},
    {"x/y/z.txt", true},
    {"./x/y", true},
    {"../outside", false},
  };
  for (const Case &c : cases)
  {
    std::string got_root, got_name;
    EXPECT_EQ(find_script_write_target(c.path, strlen(c.path), got_root, got_name), c.accepted) << c.path;
    if (c.accepted)
    {
      EXPECT_EQ(got_root, work) << c.path;
      // The name comes back in its normal form, so "./x/y" is expected as "x/y".
      EXPECT_EQ(got_name, fs::path(c.path).lexically_normal().string()) << c.path;
    }
  }
  // The working folder is no longer below a write root, so a name accepted a moment ago is now
  // refused.
  set_script_write_roots({dir.path + "/elsewhere"});
  std::string r, n;
  EXPECT_FALSE(find_script_write_target("c.txt", 5, r, n));
  // One refusal from "../outside" and one from "c.txt" after the roots changed.
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "Write outside the launcher's folders refused"), 2);
  set_script_write_roots({});
  remove_base_path("");
  fs::current_path(was);
}

// Opening a target walks the folders of the name and stops at its last part, which it describes
// without following it. A link as the last part is therefore accepted and reported by isLink,
// while a link as a folder on the way fails with ELOOP.
TEST(RootedTarget, NamesTheEntryThroughItsWalkedFolder)
{
  TempDir dir, outside;
  fs::create_directories(dir.path + "/a");
  write_file(dir.path + "/a/f", "f");
  fs::create_directory_symlink(outside.path, dir.path + "/link");
  RootedTarget t;
  ASSERT_TRUE(t.open(dir.path.c_str(), "a/f", false));
  EXPECT_EQ(read_file(t.path()), "f");
  EXPECT_STREQ(t.leaf(), "f");
  EXPECT_FALSE(t.isLink());
  // The same object is opened again for another name and must then describe the new entry.
  ASSERT_TRUE(t.open(dir.path.c_str(), "link", false));
  EXPECT_TRUE(t.isLink());
  ErrorLogCapture log;
  RootedTarget through;
  // Asking for missing folders to be made does not allow passing through a link, and nothing
  // appears on its far side.
  EXPECT_FALSE(through.open(dir.path.c_str(), "link/x", true));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(fs::exists(outside.path + "/x"));
  // The last argument has the missing folders on the way made, here "made" and "made/deeper".
  ASSERT_TRUE(t.open(dir.path.c_str(), "made/deeper/x", true));
  EXPECT_TRUE(fs::is_directory(dir.path + "/made/deeper"));
}
