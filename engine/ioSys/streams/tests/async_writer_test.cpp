#include "stream_test_util.h"

#include <ioSys/tarsAsyncWriter.h>
#include <testing/logCapture.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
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

TEST(AsyncWriter, AWriteAfterTheThreadFellAsleepStillGoesOut)
{
  // The writing thread naps after each write and then sleeps until woken:
  // writes that come at every pace in between must all arrive.
  TempDir dir;
  std::string path = dir.file("paced.txt");
  std::unique_ptr<AsyncWriterCB> w(AsyncWriterCB::create(path.c_str(), 64));
  ASSERT_TRUE(w);
  std::string want;
  for (int pause_us : {0, 20, 100, 1000, 5000, 20000, 0})
  {
    const std::string line = "after " + std::to_string(pause_us) + " us\n";
    usleep(useconds_t(pause_us));
    w->write(line.data(), int(line.size()));
    want += line;
  }
  w->flush();
  EXPECT_EQ(read_file(path), want);
  w.reset();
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

namespace
{
// A writer on a pipe that nobody reads yet: its first big write fills the
// pipe and stays in flight until the test starts reading.
struct StalledPipe
{
  explicit StalledPipe(const TempDir &dir) : path(dir.file("pipe"))
  {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK); // lets the writer's open return
    writer.reset(AsyncWriterCB::create(path.c_str(), 1024));
    fcntl(readFd, F_SETFL, 0);
  }
  ~StalledPipe()
  {
    if (readFd >= 0)
      close(readFd);
  }
  void write(const std::string &text)
  {
    writer->write(text.data(), int(text.size()));
    sent += text;
  }
  // Reads until `n` bytes arrived (or the pipe ends).
  std::string readBytes(size_t n)
  {
    std::string got(n, 0);
    size_t at = 0;
    while (at < n)
    {
      ssize_t r = read(readFd, got.data() + at, n - at);
      if (r <= 0)
        break;
      at += size_t(r);
    }
    got.resize(at);
    return got;
  }

  std::string path;
  int readFd = -1;
  std::unique_ptr<AsyncWriterCB> writer;
  std::string sent;
};

const char *const STALL_LINE =
  "AsyncWriterCB: a write of %d bytes is still in progress after %d ms; later data stays queued";

int stall_lines(const ErrorLogCapture &log)
{
  return int(std::count(log.got.begin(), log.got.end(), std::string(STALL_LINE)));
}
} // namespace

TEST(AsyncWriter, AStalledWriteEndsTheWaitAtTheBoundAndKeepsEveryByteQueued)
{
  TempDir dir;
  StalledPipe pipe(dir);
  ASSERT_TRUE(pipe.writer);
  pipe.writer->setWaitLimit(50);
  ErrorLogCapture log;

  pipe.write(std::string(200000, 'a')); // more than the pipe holds
  pipe.write(std::string(800, 'b'));    // collects
  pipe.write(std::string(800, 'c'));    // past the collect limit: the bounded wait
  EXPECT_TRUE(pipe.writer->isStalled());
  EXPECT_EQ(stall_lines(log), 1);
  // Stalled, nothing waits again or logs again: the data queues.
  for (char c = 'd'; c <= 'k'; c++)
    pipe.write(std::string(3000, c));
  pipe.writer->flush();
  EXPECT_EQ(stall_lines(log), 1);
  EXPECT_EQ(pipe.writer->tell(), int(pipe.sent.size()));

  // Once the pipe is read, everything arrives once, in order.
  std::string got;
  std::atomic<bool> read_all{false};
  std::thread reader([&] {
    got = pipe.readBytes(pipe.sent.size());
    read_all = true;
  });
  // Flushes while stalled only look; one finds the write done and sends the rest.
  for (int i = 0; i < 60000 && !read_all; i++)
  {
    pipe.writer->flush();
    usleep(1000);
  }
  reader.join();
  EXPECT_EQ(got.size(), pipe.sent.size());
  EXPECT_TRUE(got == pipe.sent);
  EXPECT_FALSE(pipe.writer->isStalled());

  // A later stall is told again.
  pipe.writer->setWaitLimit(50);
  pipe.write(std::string(200000, 'x'));
  pipe.write(std::string(2000, 'y'));
  EXPECT_EQ(stall_lines(log), 2);
  read_all = false;
  std::thread drain([&] {
    got = pipe.readBytes(202000);
    read_all = true;
  });
  for (int i = 0; i < 60000 && !read_all; i++)
  {
    pipe.writer->flush();
    usleep(1000);
  }
  drain.join();
  EXPECT_EQ(got, std::string(200000, 'x') + std::string(2000, 'y'));
}

TEST(AsyncWriter, ClosingWhileStalledLeavesTheWriteToTheSystemAndTellsWhatIsLost)
{
  TempDir dir;
  StalledPipe pipe(dir);
  ASSERT_TRUE(pipe.writer);
  pipe.writer->setWaitLimit(50);
  ErrorLogCapture log;
  pipe.write(std::string(200000, 'a'));
  pipe.write(std::string(2000, 'b'));
  pipe.writer.reset();
  EXPECT_TRUE(log.has("AsyncWriterCB: closing with a write still in progress; %d queued bytes not written"));
  // The write the system had taken still completes into the pipe.
  EXPECT_EQ(pipe.readBytes(200000), std::string(200000, 'a'));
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
  // A plain fork is the point here; the style goes back for later tests.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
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
  GTEST_FLAG_SET(death_test_style, style);
}
