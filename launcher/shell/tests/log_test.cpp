// Dated log names and the clean-up of old log files.
#include "launcherTestSupport.h"

#include <launcher/launcherLog.h>

#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

// Checks dated log names and the removal of old logs, using real files in temporary folders. Age
// counts from a file's inode change time, which a test cannot set back, so ctime_of reads it and
// the tests pass a later "now" to remove_old_launcher_logs instead. ErrorLogCapture collects what
// is logged while it lives, and sdk_said looks for a text in it.
time_t ctime_of(const std::string &path)
{
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ctime;
}

// The SDK lines of the clean-up, their formats filled in.
bool sdk_said(const ErrorLogCapture &log, const std::string &line)
{
  for (const std::string &l : log.appCalls())
    if (l.find(line) != std::string::npos)
      return true;
  return false;
}
} // namespace

TEST(LauncherLogName, DateTimeAndProcessId)
{
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and appears as "03" in the
  // name.
  tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  // -1 lets mktime work out daylight saving itself, so 14:07:09 stays that local time in whatever
  // zone the test runs.
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  EXPECT_EQ(make_dated_file_name("txt", "", when, 4711), "2024_03_05_14_07_09_4711.txt");
  EXPECT_EQ(make_dated_file_name("log", "pre_", when, 1), "pre_2024_03_05_14_07_09_1.log");
  // Two launchers in the same second differ by their process id.
  EXPECT_NE(make_dated_file_name("txt", "", when, 1), make_dated_file_name("txt", "", when, 2));
  // Without a time and a process id the result differs from run to run, so only its form can be
  // checked.
  EXPECT_TRUE(std::regex_match(make_dated_file_name("txt", ""), LOG_NAME));
}

TEST(LauncherLogName, OnlyTheDatedFormCounts)
{
  // Only the digit groups count: the all-zero name is no real date and still matches.
  for (const char *name : {"2024_03_05_14_07_09_4711.txt", "0000_00_00_00_00_00_0.txt"})
    EXPECT_TRUE(is_dated_log_name(name)) << name;
  // Near misses: wrong extension, missing or empty process id, text before or after, and groups
  // with a digit too few or too many.
  for (const char *name : {"2024_03_05_14_07_09_4711.log", "2024_03_05_14_07_09.txt", "x2024_03_05_14_07_09_1.txt",
         "2024_03_05_14_07_09_1.txt.bak", "notes.txt", "2024_3_05_14_07_09_1.txt", "", "2024_03_05_14_07_09_.txt",
         "20245_03_05_14_07_09_1.txt", "2024_03_05_14_07_093_1.txt", "2024_03_05_14_07_09_1a.txt"})
    EXPECT_FALSE(is_dated_log_name(name)) << name;
}

TEST(LauncherLogCleanup, ThirtyDaysToTheSecond)
{
  TempDir dir;
  const std::string old_log = dir.file("2020_01_01_00_00_00_1.txt");
  write_file(old_log, "old");
  const time_t changed = ctime_of(old_log);
  {
    // The inner scope ends this capture before the second one starts, so each sees only its own
    // clean-up.
    ErrorLogCapture log;
    remove_old_launcher_logs(KavPath(dir.path), KavPath(), changed + LAUNCHER_LOG_KEEP_SECONDS);
    EXPECT_TRUE(path_exists(old_log)) << "exactly 30 days old stays";
    EXPECT_TRUE(log.appCalls().empty());
  }
  ErrorLogCapture log;
  remove_old_launcher_logs(KavPath(dir.path), KavPath(), changed + LAUNCHER_LOG_KEEP_SECONDS + 1);
  EXPECT_FALSE(path_exists(old_log)) << "one second more is removed";
  EXPECT_TRUE(sdk_said(log, "File " + old_log + " is older than 30 days and has been removed"));
}

TEST(LauncherLogCleanup, LeavesThisRunsFileFoldersLinksAndOtherNames)
{
  TempDir dir;
  const std::string mine = dir.file("2020_01_01_00_00_00_7.txt");
  const std::string other = dir.file("2020_01_01_00_00_00_8.txt");
  const std::string undated = dir.file("notes.txt");
  // The folder and the link carry valid dated names, so only their file type can spare them.
  const std::string folder = dir.file("2020_01_01_00_00_00_9.txt");
  const std::string link = dir.file("2020_01_01_00_00_01_9.txt");
  // The link's target lies outside the cleaned folder; TempDir does not cover this second folder,
  // hence the remove_all at the end.
  const std::string outside = make_temp_dir();
  const std::string target = outside + "/keep.txt";
  for (const std::string &f : {mine, other, undated, target})
    write_file(f, "x");
  fs::create_directory(folder);
  fs::create_symlink(target, link);

  ErrorLogCapture log;
  // So far ahead that every entry is past the limit: whatever survives was spared for another
  // reason than its age.
  const time_t far_future = time(nullptr) + 100 * LAUNCHER_LOG_KEEP_SECONDS;
  remove_old_launcher_logs(KavPath(dir.path), KavPath(mine), far_future);
  EXPECT_TRUE(path_exists(mine));
  EXPECT_FALSE(path_exists(other));
  EXPECT_TRUE(path_exists(undated));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(path_exists(target));
  EXPECT_FALSE(sdk_said(log, "notes.txt")) << "names of other forms are not even mentioned";
  fs::remove_all(outside);
}

TEST(LauncherLogCleanup, UncreatableFolderGivesNoLog)
{
  TempDir dir;
  // A plain file in the parent's place makes creating the folder fail whatever rights the test
  // runs with.
  const std::string file = dir.file("plain");
  write_file(file, "a file, not a folder");
  ErrorLogCapture log;
  EXPECT_EQ(init_launcher_log_in(KavPath(file + "/logs"), "txt"), "");
  EXPECT_TRUE(sdk_said(log, "Couldn't create folder " + file + "/logs"));
}
