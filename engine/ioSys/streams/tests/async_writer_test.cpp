#include "stream_test_util.h"

#include <ioSys/tarsAsyncWriter.h>

#include <csignal>
#include <dirent.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

TEST(AsyncWriter, WritesArriveInOrderAndTellCountsThem)
{
  TempDir dir;
  std::string path = dir.file("log.txt");
  std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(path.c_str(), 64));
  ASSERT_TRUE(w);
  EXPECT_STREQ(w->getTargetName(), "");
  w->write("first line\n", 11);
  w->write("second\n", 7);
  EXPECT_EQ(w->tell(), 18);
  w->flush();
  EXPECT_EQ(w->tell(), 18);
  EXPECT_EQ(read_file(path), "first line\nsecond\n");

  // Many writes of every size against a small collect limit: some collect,
  // some wait, some exceed the limit alone.
  std::string want = "first line\nsecond\n";
  auto bytes = pattern_bytes(300000);
  size_t at = 0;
  for (int i = 0; at < bytes.size(); i++)
  {
    size_t n = std::min<size_t>(bytes.size() - at, size_t(i * 37 % 700 + (i % 50 == 0 ? 5000 : 0)));
    w->write(bytes.data() + at, int(n));
    want.append(reinterpret_cast<const char *>(bytes.data() + at), n);
    at += n;
  }
  EXPECT_EQ(w->tell(), int(want.size()));
  w.reset(); // the destructor hands everything over
  EXPECT_EQ(read_file(path), want);
}

TEST(AsyncWriter, SeekToStartOverwritesAndAppendKeeps)
{
  TempDir dir;
  std::string path = dir.file("f.bin");
  {
    std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(path.c_str(), 1024));
    ASSERT_TRUE(w);
    w->write("abcdef", 6);
    w->flush();
    w->seekTo(0);
    w->write("XY", 2);
    w->close();
    EXPECT_FALSE(w->isOpen());
    w->write("ignored", 7);
  }
  EXPECT_EQ(read_file(path), "XYcdef");
  {
    std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(path.c_str(), 1024, true));
    w->write("+tail", 5);
  }
  EXPECT_EQ(read_file(path), "XYcdef+tail");
  {
    std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(path.c_str(), 1024));
  }
  EXPECT_EQ(read_file(path), ""); // truncated without append
}

TEST(AsyncWriter, MissingFolderAndTempFiles)
{
  TempDir dir;
  EXPECT_EQ(AsyncWriterCB::create(dir.file("none/x.txt").c_str(), 100), nullptr);
  std::string tmpl = dir.file("tmpXXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::createTemp(buf.data(), 100));
  ASSERT_TRUE(w);
  EXPECT_NE(std::string(buf.data()), tmpl); // the template names the file now
  w->write("t", 1);
  w->flush();
  EXPECT_EQ(read_file(buf.data()), "t");
}

static int open_fd_count()
{
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd"))
  {
    while (readdir(d))
      n++;
    closedir(d);
  }
  return n;
}

// In a child: a file size limit makes the system refuse the rest.
static int write_past_size_limit(const TempDir &dir)
{
  std::string path = dir.file("limited.bin");
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = {1000, 1000};
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
    return 10;
  int fds_before = open_fd_count();
  AsyncWriterCB *w = AsyncWriterCB::create(path.c_str(), 4096);
  if (!w)
    return 11;
  std::string big(1500, 'a');
  w->write(big.data(), int(big.size())); // 1000 bytes fit, the tail fails
  w->flush();
  if (!w->isFailed())
    return 12;
  w->write("dropped", 7);
  w->flush();
  w->close();
  if (open_fd_count() != fds_before)
    return 13; // the descriptor must be closed all the same
  delete w;
  // This process runs its own copy of the test: its folder goes here.
  std::string got = read_file(path);
  std::filesystem::remove_all(dir.path);
  return got == std::string(1000, 'a') ? 0 : 14;
}

TEST(AsyncWriterDeath, IoErrorDropsLaterWritesAndStillCloses)
{
  // A fresh process: asynchronous I/O used earlier in this one does not
  // survive a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(_exit(write_past_size_limit(dir)), testing::ExitedWithCode(0), "");
}

// A child forked after the parent used asynchronous I/O still gets its data
// out (a hang would end in the alarm).
static int write_in_forked_child(const std::string &path)
{
  alarm(60);
  std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(path.c_str(), 16));
  if (!w)
    return 20;
  for (int i = 0; i < 100; i++)
    w->write("child line\n", 11);
  w->flush();
  w.reset();
  return read_file(path).size() == 1100 ? 0 : 21;
}

TEST(AsyncWriterDeath, ForkedChildWritesSynchronously)
{
  GTEST_FLAG_SET(death_test_style, "fast"); // a plain fork is the point here
  TempDir dir;
  std::string parent_path = dir.file("parent.txt");
  std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(parent_path.c_str(), 16));
  ASSERT_TRUE(w);
  for (int i = 0; i < 50; i++)
    w->write("parent line\n", 12); // leaves a write in flight across the fork
  std::string child_path = dir.file("child.txt");
  EXPECT_EXIT(_exit(write_in_forked_child(child_path)), testing::ExitedWithCode(0), "");
  w.reset();
  EXPECT_EQ(read_file(parent_path).size(), 600u);
}
