/*
 * Checks how a path is cleaned up, how its folder part is split off and how the folders for a file
 * are made. The first two are tested on strings, through small wrappers that give the routines a
 * local buffer and return the result as a string. The last works on real folders below a fresh
 * one.
 */
#include <osApiWrappers/tarsFilePath.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// simplify_path rewrites its argument in place, so a literal has to be copied into a writable
// buffer first.
std::string simplified(const char *path)
{
  char buf[TARS_MAX_PATH];
  snprintf(buf, sizeof(buf), "%s", path);
  simplify_path(buf);
  return buf;
}

std::string location(const char *path)
{
  char buf[TARS_MAX_PATH];
  return get_file_location(buf, path);
}
} // namespace

TEST(FilePath, SimplifyPath)
{
  // A ".." cancels the part before it if there is one: "../../x/../y" loses "x" and keeps both
  // leading climbs, giving "../../y". Scheme, mount and drive prefixes stay in front.
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"asset://ui//a/../b.png", "asset://ui/b.png"},
    {"%res/x/./y", "%res/x/y"},
    {"%res", "%res"},
    {"%res/a//b/../c", "%res/a/c"},
    {"  \"/data/some file.txt\" \t", "/data/some file.txt"},
    {"\\\\server\\share", "\\/server/share"},
    {"a\\b\\\\c", "a/b/c"},
    {"/a//b///c", "/a/b/c"},
    {"./././x", "x"},
    {"./", ""},
    {"a/./b", "a/b"},
    {"a/.", "a/"},
    {"a/b/../c", "a/c"},
    {"a/b/..", "a/"},
    {"a/b/../../c", "c"},
    {"../x", "../x"},
    {"../../x/../y", "../../y"},
    {"/../x", "/../x"},
    {"a/..b/c", "a/..b/c"},
    {"c:/x/../y", "c:/y"},
    {"x", "x"},
    {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(simplified(c.in), c.out) << c.in;
  simplify_path(nullptr);
}

TEST(FilePath, FileLocationKeepsTheFoldersTrailingSlash)
{
  EXPECT_EQ(location("/logs/run/x.txt"), "/logs/run/");
  EXPECT_EQ(location("/logs//run/../x.txt"), "/logs/");
  EXPECT_EQ(location("c:file.txt"), "c:");
  EXPECT_EQ(location("file.txt"), "");
  // The slash here belongs to inline data, not to a folder, so the location is empty.
  EXPECT_EQ(location("b64://aGVsbG8=/x"), "");
  // Source and destination may be the same buffer.
  char in_place[TARS_MAX_PATH] = "/a/b/c.txt";
  EXPECT_STREQ(get_file_location(in_place, in_place), "/a/b/");
}

TEST(FilePath, MakeDirsForFileCreatesEveryMissingFolder)
{
  TempDir dir;
  std::string file = dir.file("a/b/./c/log.txt");
  EXPECT_TRUE(make_dirs_for_file(file.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
  EXPECT_TRUE(make_dirs_for_file(file.c_str())); // already there
  EXPECT_TRUE(make_dirs_for_file("plain.txt"));   // no folder part
  for (const char *bad : {"", "b64://eA==", "asset://ui/x.png"})
    EXPECT_FALSE(make_dirs_for_file(bad)) << bad;
  EXPECT_FALSE(make_dirs_for_file(nullptr));

  // A file where a folder should be.
  write_file(dir.file("blocker"), "x");
  EXPECT_FALSE(make_dirs_for_file(dir.file("blocker/sub/x.txt").c_str()));
}
