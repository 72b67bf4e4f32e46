// The search reads each folder once and takes entry types from the listing;
// it must find, skip and report exactly what reading every folder through
// glob finds, skips and reports.
#include <kav/kavFind.h>
#include <kav/kavFiles.h>

#include <testing/logCapture.h>
#include "../kavFindInternal.h"
#include "tempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Strings = std::vector<std::string>;

struct Outcome
{
  Strings found;
  Strings lines;
};

// Runs one search by either route with the same arguments and a null visited set, so no visited
// folders carry over between calls. The log capture is created here, before the search, which
// keeps the lines of the two routes apart.
Outcome search(bool via_glob, const KavPath &folder, const std::string &pattern, uint32_t include, uint32_t exclude,
  bool recursive, const KavPathSet &exclusions)
{
  ErrorLogCapture log;
  KavPathSet result;
  if (via_glob)
    kav_find_via_glob(result, folder, pattern, exclusions, include, exclude, recursive, nullptr);
  else
    kav_find(result, folder, pattern, exclusions, include, exclude, recursive, nullptr);
  Outcome out;
  for (const KavPath &p : result)
    out.found.push_back(p.str());
  out.lines = log.appCalls();
  return out;
}

class KavFindListing : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(tmp.ok());
    // Some names read differently as patterns: `x[1]` taken as a pattern matches `x1` but not
    // itself, and `q?` matches more than its own text. The doubled backslash is C++ escaping for
    // one backslash in the folder name.
    for (const char *rel : {"a.txt", "B.TXT", ".hidden", ".cfg.txt", "abc", "axc", "x[1]/in.txt", "x1/other",
           "sub/deep/file.bin", "sub/.dot/inner.txt", "sub/deep/.h.txt", "back\\slash/b.txt", "q?/c",
           "exec.sh", "~tilde"})
      file(rel);
    ASSERT_EQ(chmod(at("exec.sh").c_str(), 0755), 0);
    ASSERT_TRUE(kav_create_folders(KavPath(at("empty"))));
    ASSERT_EQ(symlink(at("sub").c_str(), at("link-to-sub").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", at("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    // Closes a cycle: sub/loop leads back to the root, which holds sub again, so a recursive
    // search ends only if it notices repeated folders.
    ASSERT_EQ(symlink(tmp.str().c_str(), at("sub/loop").c_str()), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    const std::string sock = at("sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating NUL
    // that the copy below includes.
    ASSERT_LT(sock.size(), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind is what creates the socket's entry on disk. Closing the descriptor leaves that entry in
    // place for the searches.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(fd);
  }
  void file(const std::string &rel)
  {
    const KavPath p(tmp / rel);
    ASSERT_TRUE(kav_create_folders(p.parent()));
    ASSERT_TRUE(write_text(p.str(), "x"));
  }
  std::string at(const std::string &rel) const { return tmp / rel; }

  TempFolder tmp;
};

TEST_F(KavFindListing, FindsAndReportsWhatGlobDoes)
{
  struct Masks
  {
    uint32_t include, exclude;
  };
  const Masks masks[] = {
    {KAV_MODE_ALL, KAV_MODE_FOLDER}, // files
    {KAV_MODE_FOLDER, 0},            // folders
    {KAV_MODE_ALL, 0},               // everything
    {S_IXUSR, KAV_MODE_FOLDER},      // permission bits need the stat
    {S_IFIFO, 0},                    // one type
  };
  // Besides ordinary wildcards, these cover brackets that are never closed (`*[`, `a[`), an
  // escaped star, patterns containing a slash, and plain names that exist, are missing or belong
  // to links.
  const char *patterns[] = {"*", "*.txt", "*.TXT", ".*", "?x?", "a*", "[ab]*", "[!a]*", "x[1]", "abc", "missing",
    "*[", "a[", "\\*", "sub/*", "*/in.txt", "~*", "*o*", ".dot", "link-to-sub", "dangling"};
  // The second set drops a folder inside the tree and names file.bin in another case, so exclusion
  // matching is compared as well as pattern matching.
  const KavPathSet exclusion_sets[] = {KavPathSet(), {KavPath("*/deep"), KavPath("*.BIN")}};
  const std::string folders[] = {tmp.str(), at("sub"), at("x[1]"), at("q?"), at("link-to-sub")};
  // 5 folders, 21 patterns, 5 mask pairs, 2 depths and 2 exclusion sets make 2100 comparisons.
  // EXPECT lets the loops go on after a mismatch, and `where` tells which combination failed.
  for (const std::string &folder : folders)
    for (const char *pattern : patterns)
      for (const Masks &m : masks)
        for (bool recursive : {false, true})
          for (const KavPathSet &exclusions : exclusion_sets)
          {
            const KavPath root(folder);
            const Outcome listed = search(false, root, pattern, m.include, m.exclude, recursive, exclusions);
            const Outcome globbed = search(true, root, pattern, m.include, m.exclude, recursive, exclusions);
            const std::string where = folder + " / " + pattern + (recursive ? " recursive" : "") + " masks " +
                                      std::to_string(m.include) + "," + std::to_string(m.exclude) +
                                      (exclusions.empty() ? "" : " with exclusions");
            EXPECT_EQ(listed.found, globbed.found) << where;
            EXPECT_EQ(listed.lines, globbed.lines) << where;
          }
}

// A search from the current folder (an empty path) names what it finds
// relative to it, as glob does.
TEST_F(KavFindListing, EmptyFolderIsTheCurrentOne)
{
  // The current folder belongs to the whole process, so it is saved here and put back at the end;
  // otherwise later tests would start in a folder that has been deleted.
  char before[4096];
  ASSERT_TRUE(getcwd(before, sizeof(before)));
  ASSERT_EQ(chdir(tmp.str().c_str()), 0);
  // With no folder text in front, the tilde of `~*` stands first, where a shell would look for a
  // home folder.
  for (const char *pattern : {"*", "*.txt", "~*", "abc"})
    for (bool recursive : {false, true})
    {
      const Outcome listed = search(false, KavPath(), pattern, KAV_MODE_ALL, KAV_MODE_FOLDER, recursive, {});
      const Outcome globbed = search(true, KavPath(), pattern, KAV_MODE_ALL, KAV_MODE_FOLDER, recursive, {});
      EXPECT_EQ(listed.found, globbed.found) << pattern << recursive;
      EXPECT_EQ(listed.lines, globbed.lines) << pattern << recursive;
    }
  // Just EXPECT checks stand between the two chdir calls, so a mismatch cannot return from the
  // test before this line.
  ASSERT_EQ(chdir(before), 0);
}
} // namespace
