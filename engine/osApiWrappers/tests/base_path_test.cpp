/*
 * Tests the ordered base path list, the table of named mounts, and the join that keeps a relative
 * name under its root. The list and the mounts outlive a single test, so their fixtures clear them
 * and each test builds the entries it needs. The list tests look at order, slot limits and the
 * reuse of text storage. The mount tests follow a path from its % name to a folder and a
 * remainder. The join tests need no fixture, as they work only on a local buffer.
 */
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class BasePaths : public ::testing::Test
{
protected:
  // Clears the list before the test as well as after it, so entries added elsewhere in the program
  // cannot shift the expected indices.
  void SetUp() override { reset_base_paths(); }
  void TearDown() override { reset_base_paths(); }

  static std::vector<std::string> listed()
  {
    std::vector<std::string> out;
    unsigned index = 0;
    // next_base_path moves index forward itself, past empty slots too, which is why a finished
    // walk ends at 64 and not at the number of entries.
    while (const char *p = next_base_path(index))
      out.push_back(p);
    EXPECT_EQ(index, 64u);
    return out;
  }
};

std::string numbered(int i, size_t len = 0)
{
  std::string s = "/b" + std::to_string(i) + "/";
  // Pads after the leading slash, so the number stays at the end and long names still differ. For
  // i = 9 and len = 1000, "/b9/" has 4 characters and gains 996 x's.
  if (s.size() < len)
    s.insert(1, len - s.size(), 'x');
  return s;
}
} // namespace

TEST_F(BasePaths, OrderDuplicatesAndFirst)
{
  EXPECT_FALSE(add_base_path(nullptr));
  EXPECT_TRUE(add_base_path("data/"));
  // Duplicates are found without regard to case, and asking for the front position does not move
  // the entry already listed.
  EXPECT_FALSE(add_base_path("Data/"));
  EXPECT_FALSE(add_base_path("DATA/", true));
  EXPECT_TRUE(add_base_path(""));
  EXPECT_TRUE(add_base_path("/first/", true));
  EXPECT_EQ(listed(), (std::vector<std::string>{"/first/", "data/", ""}));
  // The flag belongs to the empty path, which sits at index 2 after "/first/" went to the front.
  EXPECT_EQ(base_path_vromfs_flags[2], 1);
  EXPECT_EQ(base_path_vromfs_flags[0], 0);

  EXPECT_EQ(remove_base_path("nothing/"), nullptr);
  const char *removed = remove_base_path("DATA/");
  ASSERT_NE(removed, nullptr);
  // The returned text is the stored spelling, not the one passed in.
  EXPECT_STREQ(removed, "data/");
  EXPECT_EQ(listed(), (std::vector<std::string>{"/first/", ""}));
  EXPECT_EQ(get_base_path(2), nullptr);
  // Removing index 1 shifts the empty path down from 2 to 1. Its flag has to move with it, and the
  // vacated place has to be zeroed.
  EXPECT_EQ(base_path_vromfs_flags[1], 1);
  EXPECT_EQ(base_path_vromfs_flags[2], 0);
}

TEST_F(BasePaths, SixtyFourSlots)
{
  for (int i = 0; i < 64; i++)
    ASSERT_TRUE(add_base_path(numbered(i).c_str()));
  EXPECT_FALSE(add_base_path("/more/"));
  EXPECT_FALSE(add_base_path("/more/", true));
  EXPECT_EQ(listed().size(), 64u);
  ASSERT_NE(remove_base_path(numbered(10).c_str()), nullptr);
  EXPECT_EQ(get_base_path(63), nullptr);
  // Later entries close the gap, so the old entry 11 is now at 10 and the last slot is empty.
  EXPECT_STREQ(get_base_path(10), numbered(11).c_str());

  // An index already past the end is left alone, whereas one on an empty slot runs on to 64.
  unsigned index = 70;
  EXPECT_EQ(next_base_path(index), nullptr);
  EXPECT_EQ(index, 70u);
  index = 63; // slot 63 emptied by the removal
  EXPECT_EQ(next_base_path(index), nullptr);
  EXPECT_EQ(index, 64u);
}

TEST_F(BasePaths, PoolCompactsOnlyWhenEntriesWereRemoved)
{
  // Four entries of 1000 bytes (1001 with the zero) fill 4004 of 4096 bytes.
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(add_base_path(numbered(i, 1000).c_str()));
  std::string big = numbered(9, 1000);
  // Only 92 bytes are left and the new entry needs 1001.
  EXPECT_FALSE(add_base_path(big.c_str())); // nothing dead to reclaim
  EXPECT_EQ(listed().size(), 4u);

  ASSERT_NE(remove_base_path(numbered(1, 1000).c_str()), nullptr);
  // Three live entries take 3003 bytes, so once the removed one is reclaimed the new total is 4004
  // and fits.
  EXPECT_TRUE(add_base_path(big.c_str(), true));
  EXPECT_EQ(listed(), (std::vector<std::string>{big, numbered(0, 1000), numbered(2, 1000), numbered(3, 1000)}));

  // Compacted and still no room: the list stays as it was.
  ASSERT_NE(remove_base_path(numbered(2, 1000).c_str()), nullptr);
  // With 3003 live bytes, another 3001 cannot fit in 4096 even after compaction.
  std::string huge(3000, 'h');
  EXPECT_FALSE(add_base_path(huge.c_str()));
  EXPECT_EQ(listed(), (std::vector<std::string>{big, numbered(0, 1000), numbered(3, 1000)}));
}

TEST_F(BasePaths, DumpListsEverySlot)
{
  add_base_path("/a/");
  add_base_path("");
  ErrorLogCapture log;
  dump_base_paths();
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "Base path list:"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "0: '/a/'"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "1: ''"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "End of base path list"));
}

namespace
{
class NamedMounts : public ::testing::Test
{
protected:
  void TearDown() override
  {
    // A null folder unsets the mount. A test that sets a new name must add it here, or the mount
    // leaks into the tests that count or list mounts.
    for (const char *n : {"res", "x", "empty", "game", "other"})
      set_named_mount(n, nullptr);
  }
  static std::string resolved(const char *path, std::string *folder_out)
  {
    char folder[TARS_MAX_PATH];
    const char *rest = resolve_named_mount(path, folder);
    *folder_out = folder;
    // Gives a null result a text of its own, since a std::string cannot be built from a null
    // pointer.
    return rest ? rest : "(null)";
  }
};
} // namespace

TEST_F(NamedMounts, ResolveJoinsToTheBasePath)
{
  std::string folder;
  // The name is accepted with or without the leading %, and both forms reach the same mount.
  set_named_mount("%res", "/opt/game");
  EXPECT_EQ(resolved("%res/ui/a.png", &folder), "/ui/a.png");
  EXPECT_EQ(folder, "/opt/game");
  EXPECT_EQ(resolved("%res", &folder), "");
  EXPECT_EQ(folder, "/opt/game");

  // "." is stored as an empty folder. The remainder then loses its leading slash, because ""
  // followed by "/ui/a.png" would turn a relative path into an absolute one.
  set_named_mount("res", ".");
  EXPECT_STREQ(get_named_mount_path("res"), "");
  EXPECT_EQ(resolved("%res/ui/a.png", &folder), "ui/a.png");
  EXPECT_EQ(folder, "");

  EXPECT_EQ(resolved("plain/a.png", &folder), "plain/a.png");
  EXPECT_EQ(folder, "");
  EXPECT_EQ(resolved(nullptr, &folder), "(null)");
}

TEST_F(NamedMounts, UnsetMountLogsAndKeepsThePath)
{
  ErrorLogCapture log;
  std::string folder = "junk";
  // The path comes back whole with an empty folder, so joining the two still gives the caller's
  // original text.
  EXPECT_EQ(resolved("%nope/a.png", &folder), "%nope/a.png");
  EXPECT_EQ(folder, "");
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "named mount <nope> not set for %nope/a.png"));
  EXPECT_EQ(resolved("%nope", &folder), "%nope");
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "named mount <nope> not set"));
  EXPECT_FALSE(named_mount_exists_for("%nope/a"));
  // Paths that name no mount, null included, count as existing because there is nothing to look
  // up.
  EXPECT_TRUE(named_mount_exists_for("plain"));
  EXPECT_TRUE(named_mount_exists_for(nullptr));
}

TEST_F(NamedMounts, NamesAndFolders)
{
  set_named_mount("my-dir", "/a");
  // Setting a mount reports no failure, so a refused name shows only when it is looked up. Here a
  // hyphen and a length of 64 are refused.
  EXPECT_EQ(get_named_mount_path("my-dir"), nullptr);
  std::string long_name(64, 'n');
  set_named_mount(long_name.c_str(), "/a");
  EXPECT_EQ(get_named_mount_path(long_name.c_str()), nullptr);

  set_named_mount("x", "/a/b///");
  EXPECT_STREQ(get_named_mount_path("x"), "/a/b");
  // The second argument limits the name to its first character, so a caller can pass the start of
  // a longer path without copying the name out.
  EXPECT_STREQ(get_named_mount_path("x/rest", 1), "/a/b");
  EXPECT_TRUE(named_mount_exists_for("%x/rest"));
  EXPECT_TRUE(named_mount_exists_for("%x"));
  // Trimming takes both kinds of slash and may consume the whole folder.
  set_named_mount("empty", "\\//");
  EXPECT_STREQ(get_named_mount_path("empty"), "");

  EXPECT_STREQ(find_named_mount_by_path("/a/b/c.txt"), "empty"); // the empty folder begins every path
  set_named_mount("empty", nullptr);
  EXPECT_STREQ(find_named_mount_by_path("/a/b/c.txt"), "x");
  EXPECT_EQ(find_named_mount_by_path("/z"), nullptr);

  set_named_mount("x", nullptr);
  EXPECT_EQ(get_named_mount_path("x"), nullptr);
}

TEST_F(NamedMounts, VisitedInNameOrder)
{
  set_named_mount("res", "/opt/res");
  set_named_mount("game", ".");
  set_named_mount("other", "o/");
  std::string seen;
  for_each_named_mount([&](const char *name, const char *folder) { seen += std::string(name) + "=" + folder + ";"; });
  // Sorted by name, not by the order of the calls above. The folders appear in stored form: "." as
  // empty and "o/" as "o".
  EXPECT_EQ(seen, "game=;other=o;res=/opt/res;");
}

TEST_F(NamedMounts, DumpInNameOrder)
{
  set_named_mount("other", "/o");
  set_named_mount("game", "/g");
  ErrorLogCapture log;
  dump_named_mounts();
  auto lines = log.messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].text.find("registered 2 named mount(s):"), std::string::npos);
  EXPECT_NE(lines[1].text.find("  %game = /g"), std::string::npos);
  EXPECT_NE(lines[2].text.find("  %other = /o"), std::string::npos);
}

TEST(ConfinedJoin, RefusesNamesThatLeaveTheRoot)
{
  char out[TARS_MAX_PATH];
  // The explicit length keeps the zero byte inside the name. Measured as a C string it would end
  // after "a".
  const std::string nul("a\0b", 3);
  EXPECT_FALSE(join_confined_path(out, sizeof(out), "/r", nul.data(), nul.size()));
  // The quoted and blank-led names turn into "..", an absolute path or a mount once the quotes or
  // blanks are dropped. "./%res/x" does the same when its "." step goes.
  for (const char *bad : {"/x", "a/../b", "a\\..\\b", "..", "..\\x", "%res/x", "\\x", "", "\"..\"", " ..",
         "\"../x\"", " /etc", "\"/etc\"", "\"%res/x\"", "./%res/x", ".//%"})
  {
    EXPECT_FALSE(join_confined_path(out, sizeof(out), "/r", bad)) << bad;
    // A refusal also empties the output, so a caller that ignores the result does not go on with
    // an earlier path.
    EXPECT_STREQ(out, "") << bad;
  }
  // "/root/abc" needs 10 bytes with its zero, so a size of 8 is refused rather than cut short.
  EXPECT_FALSE(join_confined_path(out, 8, "/root", "abc"));

  struct Case
  {
    // ".." is refused only as a whole step, so "a..b" passes. An empty root adds no slash, which
    // keeps "a" relative.
    const char *root, *name, *out;
  } cases[] = {
    {"/r", "a/b.txt", "/r/a/b.txt"},
    {"/r/", "a\\b.txt", "/r/a/b.txt"},
    {"/r", "a//./b", "/r/a/b"},
    {"/r", "a..b/c", "/r/a..b/c"},
    {"", "a", "a"},
    {"/r", "./a.txt", "/r/a.txt"},
    {"/r", "a//b/./c.txt", "/r/a/b/c.txt"},
    {"/r", "a/b/", "/r/a/b/"},
    {"/r", "a b.txt", "/r/a b.txt"}, // blanks inside a name are part of it
    {"/r", "it's.txt", "/r/it's.txt"},
  };
  for (const Case &c : cases)
  {
    EXPECT_TRUE(join_confined_path(out, sizeof(out), c.root, c.name)) << c.name;
    EXPECT_STREQ(out, c.out) << c.name;
  }
}

TEST(ConfinedJoin, NamesThatWouldAliasAnotherOrTheRootAreRefused)
{
  // Each of these simplifies to the root itself or to "a.txt" / "d/a.txt"
  // by losing blanks or quotes, so it would reach a file another name names.
  char out[TARS_MAX_PATH];
  for (const char *bad : {"\n", " ", "\t", "\"\"", ".", "./", ".//.", " a.txt", "a.txt ", " a.txt ", "a.txt\n",
         "\r\na.txt", "\"a.txt\"", "\" a.txt\"", "d/\"a.txt\"", "\"d\"/a.txt", "a\"\".txt"})
  {
    // The brackets make names of blanks or line ends visible in a failure message.
    EXPECT_FALSE(join_confined_path(out, sizeof(out), "/r", bad)) << '[' << bad << ']';
    EXPECT_STREQ(out, "") << bad;
  }
  // Only separators and "." steps may go.
  for (const char *same : {"a.txt", "./a.txt", ".//a.txt", "d//a.txt", "d/./a.txt", "d\\a.txt"})
    EXPECT_TRUE(join_confined_path(out, sizeof(out), "/r", same)) << same;
  // Blanks inside the name are not simplified away: " a.txt" in "d" is its own file.
  EXPECT_TRUE(join_confined_path(out, sizeof(out), "/r", "d/ a.txt"));
  EXPECT_STREQ(out, "/r/d/ a.txt");
}
