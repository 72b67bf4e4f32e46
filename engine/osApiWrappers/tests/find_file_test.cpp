/*
 * Checks the wildcard matcher by itself, then file searches over real folders. A search is opened
 * with a mask, stepped until it returns 0 and then closed; its state lives in a FindFileData that
 * the caller keeps. The tests cover folder filtering, the order in which base paths are visited
 * and the limit on searches open at once.
 */
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFindFile.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using Entries = std::vector<std::pair<std::string, int>>;

// Runs one search to its end and returns name and attribute pairs. Sorting is on by default
// because a folder yields its entries in no fixed order; a test that checks the order itself turns
// it off.
Entries list(const std::string &mask, uint8_t attrs, bool sort = true)
{
  Entries out;
  FindFileData fd;
  for (int ok = find_first_file(mask.c_str(), attrs, &fd); ok; ok = find_next_file(&fd))
    out.emplace_back(fd.name, fd.attr);
  find_close(&fd);
  if (sort)
    std::sort(out.begin(), out.end());
  return out;
}
} // namespace

TEST(WildcardMatch, Cases)
{
  // "?" takes exactly one character and "*" any run, even an empty one, so "a*?c" needs something
  // between its ends and refuses "ac". Brackets match themselves, and case counts.
  struct Case
  {
    const char *pattern, *name;
    bool match;
  } cases[] = {
    {"a*?c", "abc", true}, {"a*?c", "abxc", true}, {"a*?c", "ac", false}, {"[a]", "[a]", true},
    {"[a]", "a", false}, {"", "", true}, {"", "a", false}, {"*", "", true}, {"a**", "a", true},
    {"*.txt", "a.txt", true}, {"*.txt", "b.TXT", false}, {"?", "", false}, {"*b*b", "abab", true},
    {"*b*b", "abba", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(FindFile, MaskFoldersAndAttributes)
{
  TempDir dir;
  write_file(dir.file("a.txt"), "aaaa");
  write_file(dir.file("b.TXT"), "b");
  // A folder whose name fits the mask: it is listed only when folders are asked for.
  fs::create_directories(dir.file("x.txt"));
  EXPECT_EQ(list(dir.file("*.txt"), 0), (Entries{{"a.txt", 1}}));
  EXPECT_EQ(list(dir.file("*.txt"), FF_ATTR_FOLDER), (Entries{{"a.txt", 1}, {"x.txt", 17}}));

  FindFileData fd;
  ASSERT_EQ(find_first_file(dir.file("a.*").c_str(), 0, &fd), 1);
  // An absolute mask uses no base path, which shows as -2 while the search is open. Running out of
  // entries sets -1, and closing then returns 0 because nothing is left to close.
  EXPECT_EQ(fd.basePathIndex, -2);
  EXPECT_EQ(fd.size, 4);
  EXPECT_GT(fd.mtime, 0);
  EXPECT_EQ(find_next_file(&fd), 0);
  EXPECT_EQ(fd.basePathIndex, -1);
  EXPECT_EQ(find_close(&fd), 0);
  EXPECT_EQ(find_first_file(dir.file("none/*").c_str(), 0, &fd), 0);
}

TEST(FindFile, RelativeMaskWalksTheBasePaths)
{
  TempDir one, two, three;
  // The first base has no "d", so the search must carry on past a folder it cannot list.
  fs::create_directories(two.file("d"));
  fs::create_directories(three.file("d"));
  write_file(two.file("d/2.txt"), "");
  write_file(three.file("d/3.txt"), "");
  reset_base_paths();
  for (TempDir *d : {&one, &two, &three})
    add_base_path((d->path + "/").c_str());
  set_named_mount("dd", "d");
  // Left unsorted: with one file per folder, the order of the results is the order of the base
  // paths.
  EXPECT_EQ(list("d/*.txt", 0, false), (Entries{{"2.txt", 1}, {"3.txt", 1}}));
  EXPECT_EQ(list("%dd/*.txt", 0, false), (Entries{{"2.txt", 1}, {"3.txt", 1}}));
  set_named_mount("dd", nullptr);
  reset_base_paths();
}

TEST(FindFile, ThirtyTwoOpenSearches)
{
  TempDir dir;
  write_file(dir.file("f"), "");
  std::string mask = dir.file("*");
  std::vector<std::unique_ptr<FindFileData>> open;
  for (int i = 0; i < TARS_MAX_FIND_STATES; i++)
  {
    open.push_back(std::make_unique<FindFileData>());
    // The search is left open after its first match, so it keeps its place in the limited set.
    ASSERT_EQ(find_first_file(mask.c_str(), 0, open.back().get()), 1) << i;
  }
  FindFileData extra;
  // With all places taken a further search finds nothing, although the file is there. Closing one
  // search makes room for it.
  EXPECT_EQ(find_first_file(mask.c_str(), 0, &extra), 0);
  EXPECT_EQ(find_close(open[0].get()), 1);
  EXPECT_EQ(find_first_file(mask.c_str(), 0, &extra), 1);
  find_close(&extra);
  for (auto &fd : open)
    find_close(fd.get());
}
