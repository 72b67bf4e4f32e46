/*
 * Checks which files log lines reach and what stands in front of them. Most tests start the log on
 * a path in the fixture's fresh folder, write a line or two, and compare the flushed file with the
 * full expected text, which the fixed clock and process id make possible. The build stamp differs
 * between builds, so it is fetched for the comparison or stripped by the fixture. The last test
 * checks the stamp's own form and how it is cut to a small buffer.
 */
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include "logFileFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>

namespace
{
// Stands between what an appended file already held and the lines that follow.
const std::string SEPARATOR = "\n-------\n\n";

// The third argument is the text put after the stamp; the blank line it makes here is what the
// fixture's lines() looks for to strip the stamp.
std::string build_stamp()
{
  char stamp[256];
  return get_build_stamp(stamp, sizeof(stamp), "\n\n");
}

// Changes the working folder for one scope. The destructor also runs when an ASSERT leaves the
// test early, so later tests do not start in a folder that is about to be removed.
class ScopedCwd
{
public:
  explicit ScopedCwd(const std::string &to)
  {
    EXPECT_NE(getcwd(previous, sizeof(previous)), nullptr);
    EXPECT_EQ(chdir(to.c_str()), 0);
  }
  ~ScopedCwd() { EXPECT_EQ(chdir(previous), 0); }

private:
  char previous[PATH_MAX];
};
} // namespace

using LogFiles = LogFileTest;

TEST_F(LogFiles, AFolderPathNamesTheFileByLocalTimeAndProcess)
{
  start_debug_log((dir.path + "/").c_str());
  std::string name = dir.path + "/2026_02_03_14_05_09__812.txt";
  EXPECT_EQ(get_log_filename(), name);
  EXPECT_EQ(get_log_directory(), dir.path + "/");
  log_message(LOGLEVEL_FATAL, "boom");
  // The clock stands at 2345 ms, which is cut, not rounded, to "2.34".
  EXPECT_EQ(contents(name), build_stamp() + "  2.34 [F]  boom\n");
  // The fatal line is written a second time to a file of its own, which gets no build stamp.
  EXPECT_EQ(contents(name + ".fatal"), "  2.34 [F]  boom\n");
}

TEST_F(LogFiles, MissingFoldersAreCreatedOnTheFirstLine)
{
  std::string path = dir.file("a/b/c.txt");
  start_debug_log(path.c_str());
  EXPECT_FALSE(path_exists(dir.file("a")));
  logerr("x");
  EXPECT_EQ(contents(path), build_stamp() + "  2.34 [E]  x\n");
}

TEST_F(LogFiles, ARelativePathLiesUnderTheCurrentFolder)
{
  ScopedCwd cwd(dir.path);
  char here[PATH_MAX];
  // The system may spell this folder differently from dir.path, for instance when a link is on the
  // way, so the expected paths are built from its answer.
  ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
  start_debug_log("sub/rel.txt");
  EXPECT_EQ(get_log_filename(), std::string(here) + "/sub/rel.txt");
  EXPECT_EQ(get_log_directory(), std::string(here) + "/sub/");
  log_message(LOGLEVEL_FATAL, "boom");
  EXPECT_EQ(contents(std::string(here) + "/sub/rel.txt"), build_stamp() + "  2.34 [F]  boom\n");
  // With a relative log path the copy of a fatal line goes to "fatalerr" in the working folder,
  // not beside the log.
  EXPECT_EQ(contents(std::string(here) + "/fatalerr"), "  2.34 [F]  boom\n");
}

TEST_F(LogFiles, AppendingSeparatesRunsAndReopeningAfterCloseSkipsTheStamp)
{
  write_file(logPath, "old\n");
  start_debug_log(logPath.c_str(), true, false, 0, true);
  logerr("one");
  close_debug_logs();
  // Logging after a close opens the file again: a separator is added, but the stamp is not
  // repeated within the same run.
  logerr("two");
  EXPECT_EQ(contents(logPath), "old\n" + SEPARATOR + build_stamp() + "  2.34 [E]  one\n" + SEPARATOR +
                                 "  2.34 [E]  two\n");
}

TEST_F(LogFiles, StartingWithoutAppendReplacesAnOldFile)
{
  write_file(logPath, "old\n");
  startLog();
  logerr("new");
  EXPECT_EQ(contents(logPath), build_stamp() + "  2.34 [E]  new\n");
}

TEST_F(LogFiles, StartingAgainOnTheOpenFileKeepsEveryLine)
{
  start_debug_log((dir.path + "/").c_str());
  std::string name = get_log_filename();
  logerr("first");
  // Append is not asked for, yet the file is already the open log, so it must be neither emptied
  // nor stamped again.
  start_debug_log(name.c_str());
  logerr("second");
  EXPECT_EQ(contents(name), build_stamp() + "  2.34 [E]  first\n  2.34 [E]  second\n");
}

TEST_F(LogFiles, WallClockPrefixCountsOnFromItsSample)
{
  FixedLogClock::msec = 1000;
  start_debug_log(logPath.c_str(), true, true, 2);
  // The local time 14:05:09 was sampled at 1000 ms. At 3456 ms, 2.456 s have passed, giving
  // 14:05:11.45; ten hours after the sample the hour wraps past midnight to 0:05:09.
  FixedLogClock::msec = 3456;
  logerr("text");
  FixedLogClock::msec = 1000 + 3600 * 1000 * 10;
  logwarn("much later");
  EXPECT_EQ(lines(), "14:05:11.45 [E]  text\n 0:05:09.00 [W]  much later\n");
}

TEST_F(LogFiles, ScrambledLogsRestoreWithTheTable)
{
  start_debug_log((dir.path + "/#").c_str());
  std::string name = dir.path + "/2026_02_03_14_05_09__812.clog";
  ASSERT_EQ(get_log_filename(), name);
  logerr("secret");
  std::string raw = contents(name);
  std::string plain = build_stamp() + "  2.34 [E]  secret\n";
  ASSERT_EQ(raw.size(), plain.size());
  EXPECT_NE(raw, plain);
  const uint8_t *table = debug_log_scramble_table();
  // The table repeats every 128 bytes, counted from the start of the file with the stamp included.
  // XOR with the same byte undoes itself, so this loop restores the text.
  for (size_t i = 0; i < raw.size(); i++)
    raw[i] = char(uint8_t(raw[i]) ^ table[i % 128]);
  EXPECT_EQ(raw, plain);

  // A plain log started afterwards is plain again.
  close_debug_logs();
  startLog();
  logerr("open");
  EXPECT_EQ(lines(), "  2.34 [E]  open\n");
}

TEST_F(LogFiles, WithoutAPathNothingIsWritten)
{
  start_debug_log(nullptr);
  EXPECT_STREQ(get_log_filename(), "");
  logerr("lost");
  flush_debug_logs();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(LogBuildStamp, NamesTheCompileDateAndTime)
{
  char stamp[256];
  std::regex pattern(R"(BUILD TIMESTAMP:   [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}!)");
  EXPECT_TRUE(std::regex_match(std::string(get_build_stamp(stamp, sizeof(stamp), "!")), pattern)) << stamp;
  char small[10];
  // Ten bytes hold nine characters and the terminator.
  EXPECT_STREQ(get_build_stamp(small, sizeof(small), ""), "BUILD TIM");
}
