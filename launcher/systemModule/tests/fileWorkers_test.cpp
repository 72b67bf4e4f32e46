// The file workers through the script natives: what each does on disk,
// its callback, the folders it refuses and the links it never follows.
#include "systemModuleTestSupport.h"

#include <debug/tarsLogFiles.h>
#include <testing/prerequisite.h>

#include <zip.h>

#include <ctime>
#include <sys/mount.h>
#include <sys/time.h>

namespace
{
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The entry names of an archive in index order; empty when it cannot be read.
Names zip_names(const std::string &path)
{
  Names names;
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive)
    return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); i++)
    names.push_back(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW));
  zip_close(archive);
  return names;
}

void set_age(const std::string &path, int64_t seconds)
{
  const time_t t = time(nullptr) - time_t(seconds);
  const struct timeval times[2] = {{t, 0}, {t, 0}};
  lutimes(path.c_str(), times);
}

void set_age_days(const std::string &path, int days) { set_age(path, int64_t(days) * 86400); }

// The files below a folder (not following links), relative, sorted.
Names tree_of(const std::string &folder)
{
  Names names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    names.push_back(it->path().lexically_relative(folder).string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

class FileWorkersTest : public SystemModuleTest
{
protected:
  // Calls `native(<args>, @(...) ::<flag> <- <value>)` and waits for the flag.
  std::string callAndWait(const std::string &call, const char *flag = "done")
  {
    sys("::" + std::string(flag) + " <- null\n" + call);
    return delivered(flag);
  }
};

TEST_F(FileWorkersTest, ZipHoldsTheFolderRelativeUtf8NamesAndReplacesAnOldArchive)
{
  const std::string src = dir + "/game/logs";
  fs::create_directories(src + "/sub/deeper");
  fs::create_directories(src + "/empty");
  write_file(src + "/b.txt", "b");
  write_file(src + "/A.txt", "a");
  write_file(src + "/sub/\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.log", "utf8");
  write_file(src + "/sub/deeper/c.txt", "c");
  write_file(dir + "/outside/secret.txt", "secret");
  fs::create_symlink(dir + "/outside", src + "/link");
  fs::create_symlink(dir + "/outside/secret.txt", src + "/file_link");

  const std::string zip = temp + "/out/logs.zip";
  fs::create_directories(temp + "/out");
  write_file(zip, "not an archive yet");
  ErrorLogCapture log;
  EXPECT_EQ(callAndWait("sys.zipFolder(\"" + src + "\", \"" + zip + "\", @(ok) ::done <- ok)"), "true");
  EXPECT_EQ(zip_names(zip),
    (Names{"A.txt", "b.txt", "sub/deeper/c.txt", "sub/\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.log"}));
  EXPECT_EQ(log.countFormat("%s added to %s #%lld"), 4);

  // Again, from a folder that holds less: the whole archive is replaced.
  fs::remove(src + "/b.txt");
  EXPECT_EQ(callAndWait("::zipFolder(\"" + src + "\", \"" + zip + "\", @(ok) ::done <- ok)"), "true");
  EXPECT_EQ(zip_names(zip), (Names{"A.txt", "sub/deeper/c.txt", "sub/\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.log"}));
  EXPECT_EQ(tree_of(temp + "/out"), Names{"logs.zip"}) << "no temporary file left";
}

TEST_F(FileWorkersTest, NothingToZipIsReportedAndNoArchiveMade)
{
  fs::create_directories(dir + "/game/hollow/a/b");
  ErrorLogCapture log;
  EXPECT_EQ(callAndWait("sys.zipFolder(\"" + dir + "/game/hollow\", \"" + temp + "/h.zip\", @(ok) ::done <- ok)"),
    "false");
  EXPECT_TRUE(hasLine(log, "No files found in " + dir + "/game/hollow, nothing to zip"));
  EXPECT_FALSE(path_exists(temp + "/h.zip"));

  // A missing folder and a folder outside the launcher's: one line each, no
  // callback, no worker.
  write_file(dir + "/outside/x.txt", "x");
  for (const std::string &folder : {dir + "/game/missing", dir + "/outside", std::string("/")})
  {
    sys("sys.zipFolder(\"" + folder + "\", \"" + temp + "/m.zip\", @(ok) ::never <- ok)");
    EXPECT_TRUE(hasLine(log, "Folder " + folder + " doesn't exist, nothing to zip")) << folder;
  }
  // An archive outside is never written: the callback says false.
  write_file(dir + "/game/f.txt", "f");
  EXPECT_EQ(callAndWait("sys.zipFolder(\"" + dir + "/game\", \"" + dir + "/outside/o.zip\", @(ok) ::done <- ok)"),
    "false");
  EXPECT_FALSE(path_exists(dir + "/outside/o.zip"));
  // Empty texts do nothing at all.
  sys("sys.zipFolder(\"\", \"" + temp + "/e.zip\", @(ok) ::never <- ok)");
  sys("sys.zipFolder(\"" + dir + "/game\", \"\", @(ok) ::never <- ok)");
  joinWorkers();
  while (script_cb_queue.process())
  {
  }
  EXPECT_EQ(global("never"), "");
  EXPECT_FALSE(path_exists(temp + "/m.zip"));
}

TEST_F(FileWorkersTest, AFullDiskGivesFalseAndLeavesNoArchive)
{
  const std::string small = temp + "/small";
  fs::create_directories(small);
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
  TEST_NEEDS(mounted, "a tmpfs mount (run as root)");
  const std::string src = dir + "/game/big";
  fs::create_directories(src);
  // Random bytes do not compress below the 64 KiB of the volume.
  std::string noise(256 * 1024, '\0');
  uint32_t x = 12345;
  for (char &c : noise)
  {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  write_file(src + "/noise.bin", noise);
  EXPECT_EQ(callAndWait("sys.zipFolder(\"" + src + "\", \"" + small + "/n.zip\", @(ok) ::done <- ok)"), "false");
  EXPECT_EQ(tree_of(small), Names{}) << "neither the archive nor a temporary file is left";
  umount(small.c_str());
}

TEST_F(FileWorkersTest, RemoveTreeEmptiesTheFolderAndRemovesLinksAsLinks)
{
  const std::string target = dir + "/game/cache";
  fs::create_directories(target + "/a/b");
  write_file(target + "/a/b/f.txt", "f");
  write_file(target + "/top.txt", "t");
  write_file(dir + "/outside/keep.txt", "keep");
  fs::create_symlink(dir + "/outside", target + "/a/link");
  ErrorLogCapture log;
  EXPECT_EQ(callAndWait("sys.removeTree(\"" + target + "\", @() ::done <- \"called\")"), "called");
  EXPECT_EQ(tree_of(target), Names{});
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_file(dir + "/outside/keep.txt"), "keep");
  EXPECT_EQ(log.countFormat("File %s removed"), 3);
  EXPECT_EQ(log.countFormat("Folder %s removed"), 2);

  // A game folder itself may be emptied; "/", a folder outside and one
  // reached through ".." are refused and reported as missing ones.
  fs::create_symlink(dir + "/outside", dir + "/game/out_link");
  for (const std::string &refused :
    {std::string("/"), dir + "/outside", dir + "/game/../outside", dir + "/game/out_link"})
  {
    EXPECT_EQ(callAndWait("::removeTree(\"" + refused + "\", @() ::done <- \"called\")"), "called") << refused;
    EXPECT_EQ(read_file(dir + "/outside/keep.txt"), "keep") << refused;
  }
  write_file(dir + "/game/g.txt", "g");
  EXPECT_EQ(callAndWait("::removeTree(\"" + dir + "/game/\", @() ::done <- \"called\")"), "called");
  EXPECT_EQ(tree_of(dir + "/game"), Names{});
  EXPECT_TRUE(fs::is_directory(dir + "/game")) << "a root itself is never removed";
  EXPECT_EQ(read_file(dir + "/outside/keep.txt"), "keep");
}

TEST_F(FileWorkersTest, EmptySubfoldersGoDeepestFirst)
{
  const std::string a = dir + "/game/a";
  fs::create_directories(a + "/b/c");
  fs::create_directories(a + "/full/empty");
  write_file(a + "/full/f.txt", "f");
  fs::create_directories(dir + "/outside/hollow");
  fs::create_symlink(dir + "/outside", a + "/link");
  ErrorLogCapture log;
  EXPECT_EQ(callAndWait("sys.removeEmptySubfolders(\"" + a + "\", @() ::done <- \"called\")"), "called");
  EXPECT_EQ(tree_of(a), (Names{"full/", "full/f.txt", "link"}));
  EXPECT_TRUE(fs::is_directory(dir + "/outside/hollow"));
  const Names removed = [&] {
    Names n;
    for (const std::string &l : debugLines(log))
      if (l.rfind("Empty folder ", 0) == 0)
        n.push_back(l);
    return n;
  }();
  EXPECT_EQ(removed, (Names{"Empty folder " + a + "/full/empty removed", "Empty folder " + a + "/b/c removed",
                       "Empty folder " + a + "/b removed"}));
}

class LogCleanupTest : public FileWorkersTest
{
protected:
  // Runs cleanupLogs with the entries (script text) and a last entry whose
  // old file goes: once it is gone, every entry before it was handled.
  void cleanup(const std::string &entries)
  {
    const std::string sentinel = temp + "/sentinel";
    fs::create_directories(sentinel);
    write_file(sentinel + "/old.txt", "x");
    set_age_days(sentinel + "/old.txt", 30);
    sys("sys.cleanupLogs([" + entries + (entries.empty() ? "" : ", ") + "[\"" + sentinel + "\", 7, 0, 0]])");
    EXPECT_TRUE(wait_until([&] { return !path_exists(sentinel + "/old.txt"); }));
  }
  // `count` files in `folder` named 00.log... with ages count-1 .. 0 days
  // plus `extra` days.
  void makeLogs(const std::string &folder, int count, int extra = 0)
  {
    fs::create_directories(folder);
    for (int i = 0; i < count; i++)
    {
      char name[16];
      snprintf(name, sizeof name, "%02d.log", i);
      write_file(folder + "/" + name, "log");
      // Half a day more, so no file sits on the age limit itself.
      set_age(folder + "/" + name, (count - 1 - i + extra) * 86400 + 43200);
    }
  }
};

TEST_F(LogCleanupTest, AgeAndSizeFirstThenTheOldestBeyondTheCount)
{
  const std::string logs = dir + "/game/logs";
  makeLogs(logs, 30); // 00.log is 29.5 days old, 29.log half a day
  write_file(logs + "/big.log", std::string(11 * 1048576, 'b'));
  cleanup("[\"" + logs + "\", 7, 5, 10]");
  // Older than 7 days: 00..22 go; big.log goes by size; of 23..29 the
  // oldest two go so that five stay.
  EXPECT_EQ(tree_of(logs), (Names{"25.log", "26.log", "27.log", "28.log", "29.log"}));
}

TEST_F(LogCleanupTest, EntriesWithoutLimitsAreSkippedAndReadingGoesOn)
{
  const std::string a = dir + "/game/a", b = temp + "/b", c = dir + "/game/c", d = dir + "/game/d";
  makeLogs(a, 3, 10);
  makeLogs(b, 3, 10);
  makeLogs(c, 3, 10);
  makeLogs(d, 25);
  // [c, 0, 0, 0] is no entry; null and a bare folder neither; maxFiles -1
  // limits nothing; floats are truncated.
  cleanup("[\"" + a + "\", 7, 10, 5], null, [\"" + c + "\", 0, 0, 0], [\"" + c + "\"], [\"" + b +
          "\", 7.9, 10, 5], [\"" + d + "\", 0, -1, 0], [\"\", 1, 1, 1]");
  EXPECT_EQ(tree_of(a), Names{});
  EXPECT_EQ(tree_of(b), Names{});
  EXPECT_EQ(tree_of(c).size(), 3u);
  EXPECT_EQ(tree_of(d).size(), 25u);
}

TEST_F(LogCleanupTest, TheLiveLogAndWhatLinksPointToSurvive)
{
  const std::string folder = temp + "/live";
  makeLogs(folder, 3, 10);
  const std::string live = folder + "/live.log";
  write_file(live, "live");
  // The capture keeps log lines out of the file, so its age stays as set.
  ErrorLogCapture log;
  start_debug_log(live.c_str(), true, false, 0, true);
  ASSERT_EQ(std::string(get_log_filename()), live);
  set_age_days(live, 40);
  write_file(dir + "/outside/victim.log", "v");
  set_age_days(dir + "/outside/victim.log", 40);
  fs::create_directories(folder + "/sub");
  fs::create_symlink(dir + "/outside", folder + "/sub/out");
  cleanup("[\"" + folder + "\", 7, 0, 0], [\"" + dir + "/outside\", 7, 0, 0], [\"" + folder + "/sub/out\", 7, 0, 0]");
  close_debug_logs();
  EXPECT_EQ(tree_of(folder), (Names{"live.log", "sub/", "sub/out"}));
  EXPECT_TRUE(path_exists(dir + "/outside/victim.log"));
}
} // namespace
