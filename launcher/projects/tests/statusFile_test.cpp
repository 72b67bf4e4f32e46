// The per-file status file: its bytes, its place, its log lines, and a
// failed write that keeps the previous file.
#include "projectTestSupport.h"

#include <testing/logCapture.h>

#include <kav/kavSync.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace
{
std::string block(const char *path, int64_t size, uint32_t status)
{
  return std::string("file{\n  path:t=\"") + path + "\"\n  size:i64=" + std::to_string(size) + "\n  status:i=" +
         std::to_string(status) + "\n}\n";
}
} // namespace

TEST_F(ProjectTest, StatusFileBytes)
{
  DownloaderProject *p = make("alpha.beta");
  EXPECT_EQ(p->statusFilePath(), KavPath(dir.path + "/content/alpha.blk"));
  sdk(p).view = {
    {"a\"b~c", 5, 3, {}, -1},
    {"in.zip/member", 1, 0, {}, 0},
    {"t\tn\nr\r.bin", -2, 0, {"x\"y"}, -1},
    {"big", 1ll << 40, -1, {"one", "two"}, -1},
  };
  ErrorLogCapture capture;
  p->writeStatusFile();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  const std::string expected = block("a~\"b~~c", 5, 3) +
    "file{\n  path:t=\"t~tn~nr~r.bin\"\n  size:i64=-2\n  status:i=0\n  tags{\n    tag:t=\"x~\"y\"\n  }\n}\n" +
    "file{\n  path:t=\"big\"\n  size:i64=1099511627776\n  status:i=4294967295\n  tags{\n    tag:t=\"one\"\n"
    "    tag:t=\"two\"\n  }\n}\n";
  EXPECT_EQ(read_file(dir.path + "/content/alpha.blk"), expected);
  // Counts by ascending status (the unsigned status word: -1 is the
  // highest).
  std::vector<std::string> counts = capture.texts("%zu files with status %d");
  EXPECT_EQ(counts, (std::vector<std::string>{"1 files with status 0", "1 files with status 3",
                      "1 files with status -1"}));
  EXPECT_EQ(capture.countFormat("%s saved in %lld.%03lldms"), 1);

  // A shorter list leaves nothing of the longer file.
  sdk(p).view = {{"x", 1, 0, {}, -1}};
  p->writeStatusFile();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_EQ(read_file(dir.path + "/content/alpha.blk"), block("x", 1, 0));
}

TEST_F(ProjectTest, StatusFileOfAnEmptyViewAndOfNoView)
{
  DownloaderProject *p = make();
  sdk(p).view = {{"z/1", 1, 0, {}, 2}};
  ErrorLogCapture capture;
  p->writeStatusFile();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_EQ(read_file(dir.path + "/content/alpha.blk"), "");
  EXPECT_EQ(capture.countFormat("%s saved in %lld.%03lldms"), 1);
  EXPECT_EQ(capture.countFormat("%zu files with status %d"), 0);

  write_file(dir.path + "/content/alpha.blk", "old");
  sdk(p).hasView = false;
  p->writeStatusFile();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_EQ(capture.count("Couldn't get .kavp status for project alpha"), 1);
  EXPECT_EQ(read_file(dir.path + "/content/alpha.blk"), "old");
}

TEST_F(ProjectTest, AFailedWriteKeepsTheOldFile)
{
  DownloaderProject *p = make();
  std::filesystem::create_directories(dir.path + "/content");
  write_file(dir.path + "/content/alpha.blk", "old");
  sdk(p).view.assign(5000, ViewEntry{"some/long/path/of/a/file.bin", 1, 0, {}, -1});

  // A disk that takes no more than 4 KiB (the write fails as on a full
  // disk).
  struct rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto prev = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  ErrorLogCapture capture;
  p->writeStatusFile();
  const bool saved = p->waitStatusFileSaved(10000);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, prev);
  ASSERT_TRUE(saved);
  EXPECT_EQ(capture.count("Couldn't write " + dir.path + "/content/alpha.blk"), 1);
  EXPECT_EQ(read_file(dir.path + "/content/alpha.blk"), "old");
  size_t entries = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path + "/content"))
    entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

TEST_F(ProjectTest, AContentFolderThatIsALinkIsNotWrittenThrough)
{
  TempDir elsewhere;
  write_file(elsewhere.file("alpha.blk"), "theirs");
  std::filesystem::create_directory_symlink(elsewhere.path, dir.path + "/content");
  DownloaderProject *p = make();
  sdk(p).view = {{"x", 1, 0, {}, -1}};
  ErrorLogCapture capture;
  p->writeStatusFile();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_EQ(capture.count("Couldn't write"), 1);
  EXPECT_EQ(read_file(elsewhere.file("alpha.blk")), "theirs");
}

TEST_F(ProjectTest, AFolderInPlaceOfTheContentFolderKeepsTheOldFile)
{
  // A file where the folder belongs cannot be written into, like a
  // read-only folder (the tests may run as root, who writes anywhere).
  write_file(dir.path + "/content", "a file");
  DownloaderProject *p = make();
  sdk(p).view = {{"x", 1, 0, {}, -1}};
  ErrorLogCapture capture;
  p->writeStatusFile();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_EQ(capture.count("Couldn't write"), 1);
  EXPECT_EQ(read_file(dir.path + "/content"), "a file");
}

// The main loop hands the state over and goes on: the view is read on the
// saver's thread, states handed in while a save is under way wait, only
// the latest of them is written, and that one always is.
TEST_F(ProjectTest, TheStatusFileIsSavedOffTheMainThreadAndTheLatestStateWins)
{
  DownloaderProject *p = make();
  KavEvent entered, gate;
  std::thread::id reader;
  sdk(p).view = {{"first", 1, 0, {}, -1}};
  sdk(p).viewRead = [&] {
    reader = std::this_thread::get_id();
    entered.set();
    gate.wait(10000);
  };
  ErrorLogCapture capture;
  p->writeStatusFile();
  ASSERT_TRUE(entered.wait(10000));
  EXPECT_NE(reader, std::this_thread::get_id());
  sdk(p).view = {{"second", 2, 0, {}, -1}};
  p->writeStatusFile();
  sdk(p).view = {{"third", 3, 0, {}, -1}};
  p->writeStatusFile();
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/content/alpha.blk"));
  gate.set();
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_EQ(read_file(dir.path + "/content/alpha.blk"), block("third", 3, 0));
  EXPECT_EQ(capture.countFormat("%s saved in %lld.%03lldms"), 2);
}

// A reader of the file while states of many sizes are saved one after
// another finds one whole state each time, never a part of one; the last
// state is what stays.
TEST_F(ProjectTest, AReaderAlwaysFindsAWholeStatusFile)
{
  DownloaderProject *p = make();
  const std::string path = dir.path + "/content/alpha.blk";
  std::set<std::string> states;
  std::vector<std::vector<ViewEntry>> views;
  for (int n = 1; n <= 60; ++n)
  {
    std::vector<ViewEntry> view;
    std::string text;
    for (int i = 0; i < n * 40; ++i)
    {
      const std::string name = "f" + std::to_string(n) + "/" + std::to_string(i);
      view.push_back({name, i, n % 4, {}, -1});
      text += block(name.c_str(), i, uint32_t(n % 4));
    }
    views.push_back(std::move(view));
    states.insert(text);
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread watcher([&] {
    // Once more after the saves end, so the last state is read too.
    for (bool last = false; !last;)
    {
      last = done.load();
      std::error_code ec;
      if (!std::filesystem::exists(path, ec))
        continue;
      const std::string now = read_file(path);
      seen.fetch_add(1);
      if (!states.count(now))
        torn.fetch_add(1);
    }
  });
  for (const std::vector<ViewEntry> &view : views)
  {
    sdk(p).view = view;
    p->writeStatusFile();
  }
  const bool saved = p->waitStatusFileSaved(30000);
  done = true;
  watcher.join();
  ASSERT_TRUE(saved);
  EXPECT_EQ(torn.load(), 0) << seen.load() << " reads";
  EXPECT_GT(seen.load(), 0);
  std::string last;
  for (const ViewEntry &e : views.back())
    last += block(e.path.c_str(), e.size, uint32_t(e.status));
  EXPECT_EQ(read_file(path), last);
}
