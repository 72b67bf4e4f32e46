/*
 * Builds small trees in a fresh temporary folder and checks what searches return, what they log,
 * and what tree removal deletes or leaves behind. The KavFind fixture gives each test its own
 * folder and log capture, and expected results are written as full paths under that folder. Search
 * tests turn the resulting set into a list of strings and compare it whole, so an extra, missing
 * or misplaced path fails. Removal tests look at the disk afterwards without following links, and
 * several also check the captured lines. One test drops root's permission overrides for its
 * duration, so that a read-only folder really blocks deletion.
 */
#include <kav/kavFiles.h>
#include <kav/kavFind.h>

#include <testing/logCapture.h>
#include "tempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

namespace
{
// Keeps the set's iteration order, so expected lists must be written in that order: `.hidden`,
// then `sub/inner.txt`, then `visible.txt`.
Strings text_of(const KavPathSet &set)
{
  Strings out;
  for (const KavPath &p : set)
    out.push_back(p.str());
  return out;
}

// Lines of the capture that start with `prefix`, in order.
Strings lines_starting(const ErrorLogCapture &log, const std::string &prefix)
{
  Strings out;
  // A line shorter than the prefix is simply unequal: compare clamps the length and does not throw
  // for position 0.
  for (const std::string &line : log.appCalls())
    if (line.compare(0, prefix.size(), prefix) == 0)
      out.push_back(line);
  return out;
}

// While alive, the calling thread lacks the capabilities that let root
// ignore file permissions, so a read-only folder protects its files for
// root as well. Nothing happens for other users.
class WithoutPermissionOverride
{
public:
  WithoutPermissionOverride()
  {
    if (geteuid() != 0)
      return;
    // Version 3 of the interface passes capabilities as two 32-bit halves, hence the arrays of
    // two. A pid of 0 means the calling thread.
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    if (syscall(SYS_capget, &header, saved) != 0)
      return;
    __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
    // The three capabilities have numbers below 32, so they sit in the first half. Clearing just
    // the effective bits leaves the permitted ones, and those are what allow the destructor to
    // raise them again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    dropped = syscall(SYS_capset, &header, lowered) == 0;
  }
  ~WithoutPermissionOverride()
  {
    // `dropped` is true only after a successful capset, so nothing is restored when nothing was
    // lowered.
    if (dropped)
      syscall(SYS_capset, &header, saved);
  }

private:
  __user_cap_header_struct header{};
  __user_cap_data_struct saved[2]{};
  bool dropped = false;
};

class KavFind : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(tmp.ok()); }
  void file(const std::string &rel, const std::string &text = "x")
  {
    // The parent folders come first because opening a file for writing does not create them.
    const KavPath p(tmp / rel);
    ASSERT_TRUE(kav_create_folders(p.parent()));
    ASSERT_TRUE(write_text(p.str(), text));
  }
  void folder(const std::string &rel) { ASSERT_TRUE(kav_create_folders(KavPath(tmp / rel))); }
  std::string at(const std::string &rel) const { return tmp / rel; }

  TempFolder tmp;
  ErrorLogCapture log;
};
} // namespace

TEST_F(KavFind, FilesHiddenAndNestedButNotFolders)
{
  file("visible.txt");
  file(".hidden");
  file("sub/inner.txt");
  const KavPath root(tmp.str());
  EXPECT_EQ(text_of(kav_find_files(root, "*", true)), Strings({at(".hidden"), at("sub/inner.txt"), at("visible.txt")}));
  EXPECT_EQ(text_of(kav_find_files(root, "*", false)), Strings({at(".hidden"), at("visible.txt")}));
  EXPECT_EQ(text_of(kav_find_folders(root, "*", true)), Strings({at("sub")}));
}

TEST_F(KavFind, PatternsMasksAndExclusions)
{
  file("Readme.TXT");
  file(".hidden.txt");
  file("notes.md");
  file("logs/a.log");
  file("logs/deep/b.log");
  folder("logs/empty");
  const KavPath root(tmp.str());

  EXPECT_EQ(text_of(kav_find_files(root, "*.txt", false)), Strings({at(".hidden.txt")}))
    << "the search pattern is a shell pattern, with case";
  EXPECT_EQ(text_of(kav_find_files(root, "*.TXT", false)), Strings({at("Readme.TXT")}));
  EXPECT_EQ(text_of(kav_find_files(root, "?hidden.txt", false)), Strings()) << "only a leading '*' finds dot names";
  // The folder `logs` does not match `*.log`, yet its files are found: the pattern selects results
  // and does not limit which folders are entered.
  EXPECT_EQ(text_of(kav_find_files(root, "*.log", true)), Strings({at("logs/a.log"), at("logs/deep/b.log")}));
  EXPECT_EQ(text_of(kav_find_folders(root, "*", true)), Strings({at("logs"), at("logs/deep"), at("logs/empty")}));
  EXPECT_EQ(text_of(kav_find_folders(root, "d*", true)), Strings({at("logs/deep")}));

  const KavPathSet exclusions = {KavPath("*.LOG"), KavPath("*/notes.*")};
  EXPECT_EQ(text_of(kav_find_files(root, "*", true, exclusions)), Strings({at(".hidden.txt"), at("Readme.TXT")}));
  EXPECT_EQ(text_of(kav_find_folders(root, "*", true, {KavPath("*/deep")})), Strings({at("logs"), at("logs/empty")}));

  KavPathSet executable;
  ASSERT_EQ(chmod(at("notes.md").c_str(), 0755), 0);
  // Folders normally carry the execute bit too, so they are excluded by type; otherwise `logs`
  // would be expected here as well.
  kav_find(executable, root, "*", KavPathSet(), S_IXUSR, KAV_MODE_FOLDER, false, nullptr);
  EXPECT_EQ(text_of(executable), Strings({at("notes.md")})) << "masks see the permission bits too";
}

TEST_F(KavFind, SocketsCountAsFoldersForTheMasks)
{
  folder("s");
  const std::string path = at("s/sock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  close(fd);
  // On Linux the socket type 0140000 contains the bit of the folder type 0040000, so a mask test
  // for the folder bit is met by a socket too.
  EXPECT_EQ(text_of(kav_find_files(KavPath(at("s")), "*", true)), Strings());
  EXPECT_EQ(text_of(kav_find_folders(KavPath(at("s")), "*", true)), Strings({path}));
  EXPECT_TRUE(kav_remove_tree(KavPath(at("s")), false)) << "removal deletes it as the file it is";
  EXPECT_FALSE(exists_no_follow(at("s")));
}

TEST_F(KavFind, FolderTextIsNotAPattern)
{
  // Each odd name has a neighbour that it would match as a pattern. Read that way, `x[1]` would
  // lead to x1/b instead of x[1]/a, and `q?` would bring in qz/d beside q?/c.
  file("x[1]/a");
  file("x1/b");
  file("q?/c");
  file("qz/d");
  EXPECT_EQ(text_of(kav_find_files(KavPath(at("x[1]")), "*", true)), Strings({at("x[1]/a")}));
  EXPECT_EQ(text_of(kav_find_files(KavPath(at("q?")), "*", false)), Strings({at("q?/c")}));
}

TEST_F(KavFind, EmptyFolder)
{
  folder("e");
  EXPECT_TRUE(kav_folder_is_empty(KavPath(at("e"))));
  file("e/.only");
  EXPECT_FALSE(kav_folder_is_empty(KavPath(at("e")))) << "a hidden file counts";
  folder("f/sub");
  EXPECT_FALSE(kav_folder_is_empty(KavPath(at("f")))) << "a sub-folder counts";
}

TEST_F(KavFind, LinkLoopsEnd)
{
  file("file");
  // The link `self` is entered once, which yields self/file. Inside it the same link appears as
  // self/self with the same target, and there the search stops and logs the line checked below.
  ASSERT_EQ(symlink(tmp.str().c_str(), at("self").c_str()), 0);
  const KavPathSet found = kav_find_files(KavPath(tmp.str()), "*", true);
  EXPECT_EQ(text_of(found), Strings({at("file"), at("self/file")})) << "the root is met once more under the link";
  EXPECT_TRUE(log.hasLine("Symlink " + at("self/self") + " pointed to " + tmp.str() +
                          " was already visited during search"));

  // The same visited set across two searches: the second meets every
  // sub-folder again under the same text.
  folder("other/sub");
  KavPathSet result, visited;
  kav_find(result, KavPath(at("other")), "*", KavPathSet(), KAV_MODE_ALL, KAV_MODE_FOLDER, true, &visited);
  kav_find(result, KavPath(at("other")), "*", KavPathSet(), KAV_MODE_ALL, KAV_MODE_FOLDER, true, &visited);
  EXPECT_TRUE(log.hasLine("Folder " + at("other/sub") + " was already visited during search"));
}

TEST_F(KavFind, DanglingLinkIsReportedBySearch)
{
  // The link itself exists but its target does not, so reading its status through the link gives
  // ENOENT. It is left out of the result and reported in the log.
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
  EXPECT_EQ(text_of(kav_find_files(KavPath(tmp.str()), "*", false)), Strings());
  EXPECT_TRUE(log.hasLine("Couldn't read FS stat for " + at("dangling") + ", error = " + std::to_string(ENOENT)));
}

TEST_F(KavFind, RemoveTreeOrderAndLines)
{
  file("t/b.txt");
  file("t/A/x");
  file("t/.h");
  folder("t/A/empty");
  ASSERT_TRUE(kav_remove_tree(KavPath(at("t")), false));
  EXPECT_FALSE(exists_no_follow(at("t")));
  // File and folder lines are compared separately, so the order within each kind is fixed but not
  // how the two kinds interleave. By byte value `.h` comes before `A`, and `A` before `b.txt`.
  EXPECT_EQ(lines_starting(log, "File "),
    Strings({"File " + at("t/.h") + " removed", "File " + at("t/A/x") + " removed", "File " + at("t/b.txt") + " removed"}));
  EXPECT_EQ(lines_starting(log, "Folder "),
    Strings({"Folder " + at("t/A/empty") + " removed", "Folder " + at("t/A") + " removed"}))
    << "children before parents; the root's own removal is not logged";

  file("k/a/b");
  // With keep_root set, the contents go but the folder itself stays, now empty.
  ASSERT_TRUE(kav_remove_tree(KavPath(at("k")), true));
  EXPECT_TRUE(kav_is_folder(KavPath(at("k"))));
  EXPECT_TRUE(kav_folder_is_empty(KavPath(at("k"))));
}

TEST_F(KavFind, RemoveTreeNeverGoesThroughLinks)
{
  file("outside/sentinel", "keep me");
  file("tree/in/data");
  ASSERT_EQ(symlink(at("outside").c_str(), at("tree/in/absolute").c_str()), 0);
  // A relative target is resolved from the folder holding the link: from tree/in, `../../outside`
  // climbs to the temporary root and reaches the same folder as the absolute link.
  ASSERT_EQ(symlink("../../outside", at("tree/in/relative").c_str()), 0);
  ASSERT_EQ(symlink(at("outside/sentinel").c_str(), at("tree/to-file").c_str()), 0);
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("tree/dangling").c_str()), 0);

  ASSERT_TRUE(kav_remove_tree(KavPath(at("tree")), false));
  EXPECT_FALSE(exists_no_follow(at("tree")));
  EXPECT_EQ(read_text(at("outside/sentinel")), "keep me");
  // A link to a folder is logged as a file, because the link itself is removed and not what it
  // points to.
  EXPECT_TRUE(log.hasLine("File " + at("tree/in/absolute") + " removed"));
}

TEST_F(KavFind, RemoveTreeOfARootThatIsALinkLeavesTheTargetsFiles)
{
  file("target/sentinel", "keep me");
  file("target/sub/inner", "keep me too");
  ASSERT_EQ(symlink(at("target").c_str(), at("root-link").c_str()), 0);
  // Removing the root itself is refused; keeping it leaves nothing to do.
  for (bool keep_root : {false, true})
  {
    // The expected return value is keep_root itself: false on the first pass, true on the second.
    // The sentinels must survive both.
    EXPECT_EQ(kav_remove_tree(KavPath(at("root-link")), keep_root), keep_root) << keep_root;
    EXPECT_EQ(read_text(at("target/sentinel")), "keep me") << keep_root;
    EXPECT_EQ(read_text(at("target/sub/inner")), "keep me too") << keep_root;
  }
}

TEST_F(KavFind, RemoveTreeActsOnExactNames)
{
  file("p/x[1]/a");
  file("p/x1/b");
  ASSERT_TRUE(kav_remove_tree(KavPath(at("p/x[1]")), false));
  EXPECT_FALSE(exists_no_follow(at("p/x[1]")));
  EXPECT_EQ(read_text(at("p/x1/b")), "x");

  // If names were compared without case, one of each pair could be left behind, and the folder
  // could then not be removed because it was not empty.
  file("c/Name.txt");
  file("c/name.txt");
  file("c/Dir/f");
  file("c/dir/g");
  ASSERT_TRUE(kav_remove_tree(KavPath(at("c")), false)) << "names differing in case are two files";
  EXPECT_FALSE(exists_no_follow(at("c")));

  // A backslash is an ordinary byte in a name on disk, not a separator.
  file("victim.txt", "not mine");
  folder("b/sub");
  // One file whose name is `..\..\victim.txt`. With backslashes read as separators,
  // b/sub/../../victim.txt would be the victim in the temporary root. The text goes straight to
  // write_text, as `file` would pass it through KavPath first.
  ASSERT_TRUE(write_text(at("b/sub") + "/..\\..\\victim.txt", "mine"));
  ASSERT_TRUE(kav_remove_tree(KavPath(at("b")), false));
  EXPECT_FALSE(exists_no_follow(at("b")));
  EXPECT_EQ(read_text(at("victim.txt")), "not mine");
}

TEST_F(KavFind, RemoveTreeGoesOnPastAnUndeletableFile)
{
  file("r/a.txt");
  file("r/locked/keep.txt");
  file("r/sub/b.txt");
  // Deleting a file needs write permission on its folder, not on the file, so this mode is what
  // protects keep.txt.
  ASSERT_EQ(chmod(at("r/locked").c_str(), 0555), 0);
  // Leaves scope before the fixture is torn down, so the capabilities are back when the temporary
  // folder is cleaned up.
  WithoutPermissionOverride restricted;
  // Tries a real write to learn whether the folder is protected in this environment. If it
  // succeeds, the failures expected below would not occur, so the test is skipped.
  const int probe = open(at("r/locked/probe").c_str(), O_CREAT | O_WRONLY, 0600);
  if (probe >= 0)
  {
    close(probe);
    GTEST_SKIP() << "this process may write into read-only folders";
  }

  EXPECT_FALSE(kav_remove_tree(KavPath(at("r")), false));
  EXPECT_TRUE(exists_no_follow(at("r/locked/keep.txt")));
  EXPECT_FALSE(exists_no_follow(at("r/a.txt")));
  EXPECT_FALSE(exists_no_follow(at("r/sub")));
  EXPECT_TRUE(log.hasLine("Couldn't delete file " + at("r/locked/keep.txt") + ", error " + std::to_string(EACCES)));
  EXPECT_TRUE(log.hasLine("Couldn't remove file " + at("r/locked/keep.txt")));
  // The error is ENOTEMPTY and not EACCES: `r` is writable, so what stops the removal of `locked`
  // is the file still inside it. The same leftover then keeps `r` from being removed.
  EXPECT_TRUE(log.hasLine("Couldn't delete folder " + at("r/locked") + ", error " + std::to_string(ENOTEMPTY)));
  EXPECT_TRUE(log.hasLine("Couldn't remove folder " + at("r/locked")));
  EXPECT_TRUE(log.hasLine("Couldn't remove folder " + at("r")));
  EXPECT_TRUE(log.hasLine("Folder " + at("r/sub") + " removed"));
}
