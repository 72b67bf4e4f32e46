#include <testing/logCapture.h>

#include <kav/kavThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Runs until `release` is set (or, when it obeys, until asked to stop).
class GatedThread : public KavBetterThread
{
public:
  explicit GatedThread(const char *name, bool obeys_stop = true) : KavBetterThread(name), obeysStop(obeys_stop) {}
  ~GatedThread() override
  {
    // run() uses this class's fields: stop and wait before they go.
    stopEvent.set();
    release.set();
    waitDone(-1);
  }
  void run() override
  {
    runs++;
    started.set();
    while (!release.wait(5))
      if (obeysStop && stopEvent.isSet())
        break;
  }
  KavEvent started;
  KavEvent release;
  std::atomic<int> runs{0};
  bool obeysStop;
};

std::vector<std::string> thread_comm_names()
{
  std::vector<std::string> names;
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return names;
  while (dirent *e = readdir(dir))
  {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(f, line))
      names.push_back(line);
  }
  closedir(dir);
  return names;
}
} // namespace

TEST(KavBetterThread, FreshThreadCountsAsDone)
{
  GatedThread t("fresh");
  EXPECT_TRUE(t.isDone());
  EXPECT_TRUE(t.waitDone(0));
  EXPECT_EQ(t.runs.load(), 0);
}

TEST(KavBetterThread, RunsLogsAndStartsAgainAfterItsEnd)
{
  ErrorLogCapture cap({.appNewline = false});
  GatedThread t("worker");
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.started.wait(10000));
  EXPECT_FALSE(t.isDone());
  EXPECT_FALSE(t.start()) << "a running thread is not started twice";
  EXPECT_TRUE(cap.hasLine("Thread \"worker\" is already running"));

  t.release.set();
  ASSERT_TRUE(t.waitDone(10000));
  EXPECT_TRUE(cap.hasLine("Creating thread \"worker\"..."));
  EXPECT_TRUE(cap.hasLine("Thread \"worker\" (posix name \"worker\") started"));
  EXPECT_TRUE(cap.hasLine("Thread \"worker\" done"));

  // A finished thread may run again; its stop event is cleared on start.
  t.release.reset();
  t.stopEvent.set();
  t.started.reset();
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.started.wait(10000));
  EXPECT_FALSE(t.stopEvent.isSet());
  t.stopEvent.set();
  ASSERT_TRUE(t.waitDone(10000));
  EXPECT_EQ(t.runs.load(), 2);
}

TEST(KavBetterThread, LongNameIsCutOnlyForTheSystem)
{
  const std::string name = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(name.size(), 40u);
  ErrorLogCapture cap({.appNewline = false});
  GatedThread t(name.c_str());
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(t.started.wait(10000));
  std::vector<std::string> comms = thread_comm_names();
  EXPECT_NE(std::find(comms.begin(), comms.end(), name.substr(0, 15)), comms.end());
  EXPECT_EQ(std::find(comms.begin(), comms.end(), name), comms.end());
  EXPECT_TRUE(cap.hasLine("Thread \"" + name + "\" (posix name \"" + name.substr(0, 15) + "\") started"));
  t.stopEvent.set();
  EXPECT_TRUE(t.waitDone(10000));
}

namespace
{
// Relies on the base destructor's own stop and wait: run() takes what it
// needs before it signals the start, so nothing of the derived object is
// touched once destruction may begin.
class StopAwareThread : public KavBetterThread
{
public:
  StopAwareThread(std::atomic<bool> &ended_flag, KavEvent &started_event)
    : KavBetterThread("stop aware"), ended(ended_flag), startedEvent(started_event)
  {
  }
  void run() override
  {
    KavEvent &stop = stopEvent;
    std::atomic<bool> &ended_flag = ended;
    startedEvent.set();
    while (!stop.wait(5))
    {
    }
    // A slow ending: the destructor must still wait for it.
    kav_sleep_ms(50);
    ended_flag = true;
  }
  std::atomic<bool> &ended;
  KavEvent &startedEvent;
};
} // namespace

TEST(KavBetterThread, DestroyingARunningThreadStopsAndWaits)
{
  ErrorLogCapture cap({.appNewline = false});
  std::atomic<bool> ended{false};
  KavEvent started;
  auto *t = new StopAwareThread(ended, started);
  ASSERT_TRUE(t->start());
  ASSERT_TRUE(started.wait(10000));
  delete t;
  EXPECT_TRUE(ended.load()) << "the destructor returned before run() ended";
  EXPECT_TRUE(cap.hasLine("Thread \"stop aware\" seems running at the moment of its destruction"));
}

TEST(KavBetterThread, DestroyingAFinishedThreadLogsNothing)
{
  ErrorLogCapture cap({.appNewline = false});
  std::atomic<bool> ended{false};
  KavEvent started;
  auto *t = new StopAwareThread(ended, started);
  ASSERT_TRUE(t->start());
  t->stopEvent.set();
  ASSERT_TRUE(t->waitDone(10000));
  EXPECT_TRUE(ended.load());
  delete t;
  for (const std::string &line : cap.appCalls())
    EXPECT_EQ(line.find("seems running"), std::string::npos) << line;
}

namespace
{
// Ignores its stop request: runs until `release` (owned by the test, not
// the thread object) is set, touching nothing of the object meanwhile.
class StubbornThread : public KavBetterThread
{
public:
  StubbornThread(KavEvent &release_event, KavEvent &started_event)
    : KavBetterThread("stubborn"), release(release_event), startedEvent(started_event)
  {
  }
  void run() override
  {
    KavEvent &gate = release;
    startedEvent.set();
    gate.wait(-1);
  }
  KavEvent &release;
  KavEvent &startedEvent;
};

// Ends as soon as it is asked to; touches only the base's stop event once
// it has signalled its start.
class PromptThread : public KavBetterThread
{
public:
  explicit PromptThread(KavEvent &started_event) : KavBetterThread("prompt"), startedEvent(started_event) {}
  void run() override
  {
    KavEvent &stop = stopEvent;
    startedEvent.set();
    stop.wait(-1);
  }
  KavEvent &startedEvent;
};

size_t mapping_count()
{
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);)
    n++;
  return n;
}
} // namespace

TEST(KavBetterThread, DestroyingAThreadThatIgnoresStopReturnsAfterTheBoundAndLeavesItRunning)
{
  ErrorLogCapture cap({.appNewline = false});
  KavEvent release, started;
  auto *t = new StubbornThread(release, started);
  t->setStopTimeout(100);
  ASSERT_TRUE(t->start());
  ASSERT_TRUE(started.wait(10000));
  delete t;
  EXPECT_TRUE(cap.hasLine("Thread \"stubborn\" did not stop in time, left running"));
  EXPECT_FALSE(cap.hasLine("Thread \"stubborn\" done"));

  // Once it ends, the thread finishes without the object that is gone.
  release.set();
  EXPECT_TRUE(cap.waitForLine("Thread \"stubborn\" done"));
}

TEST(KavBetterThread, DestroyedThreadsAreJoinedSoTheirStacksGoBack)
{
  ErrorLogCapture cap({.appNewline = false});
  KavEvent started;
  const size_t before = mapping_count();
  for (int i = 0; i < 100; i++)
  {
    started.reset();
    auto *t = new PromptThread(started);
    ASSERT_TRUE(t->start());
    ASSERT_TRUE(started.wait(10000));
    delete t;
  }
  // A thread left unjoined keeps its stack and guard page mapped: 100 of
  // them would add about 200 mappings.
  EXPECT_LT(mapping_count(), before + 40);
}
