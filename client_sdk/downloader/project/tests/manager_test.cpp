// The action thread: latest request wins, cancelling, stopping, failed
// preparation, forwarding to the running action and the bounded shutdown.
#include "projectFixture.h"

#include <algorithm>
#include <thread>

namespace
{
struct ManagerTest : ::testing::Test
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb;
  ActionJournal journal;
  ProjectPtr project = make_project(dir.str(), &cb);

  GateAction *queue(const char *name, bool basePrepare = false)
  {
    GateAction *action = new GateAction(project.get(), name, journal, basePrepare);
    project->queueAction(action);
    return action;
  }
  DownloadKindAction *queueDownload(const char *name)
  {
    DownloadKindAction *action = new DownloadKindAction(project.get(), name, journal);
    project->queueAction(action);
    return action;
  }
  bool logged(const std::string &line) const
  {
    const auto lines = log.linesStartingWith(line);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t count(const std::string &line) const
  {
    const auto lines = log.linesStartingWith(line);
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(ManagerTest, TheLatestRequestWinsWhileAnActionRuns)
{
  // A holds the thread through the stops the requests ask of it until its
  // gate opens, so B and C are still pending when the next one replaces them.
  KavEvent firstGate;
  GateAction *first = new GateAction(project.get(), "A", journal);
  first->gate = &firstGate;
  first->ignoreStop = true;
  project->queueAction(first);
  ASSERT_TRUE(first->started.wait(10000));
  // A, B and C are queued behind the running one; only the last survives.
  KavEvent gate;
  GateAction *b = new GateAction(project.get(), "B", journal);
  GateAction *c = new GateAction(project.get(), "C", journal);
  GateAction *d = new GateAction(project.get(), "D", journal);
  d->gate = &gate;
  project->queueAction(b);
  project->queueAction(c);
  project->queueAction(d);
  firstGate.set();
  ASSERT_TRUE(d->started.wait(10000));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"run A", "run D"}));
  EXPECT_TRUE(logged("Pending action \"B\" cancelled before run"));
  EXPECT_TRUE(logged("Pending action \"C\" cancelled before run"));
  EXPECT_FALSE(logged("Pending action \"D\" cancelled before run"));
  EXPECT_TRUE(logged("Action \"A\" stopped"));
  EXPECT_TRUE(logged("Delete complete action \"A\""));
  gate.set();
  EXPECT_TRUE(wait_until([&] { return logged("Delete complete action \"D\""); }));
  // The stopped action reported its end; the one that ran through did not.
  EXPECT_EQ(drain(*project, cb), (std::vector<std::string>{"status 0 0", "terminated", "status 0 0"}));
}

TEST_F(ManagerTest, CancelAllDeletesThePendingActionAndStopsTheRunningOne)
{
  // A holds through the stop that queueing B asks of it, so B is still
  // pending when the cancel comes.
  GateAction *first = new GateAction(project.get(), "A", journal);
  first->ignoreStop = true;
  project->queueAction(first);
  ASSERT_TRUE(first->started.wait(10000));
  queue("B");
  project->cancel();
  EXPECT_TRUE(logged("Pending action \"B\" cancelled before run"));
  EXPECT_TRUE(logged("B destructor"));
  first->ownGate.set();
  // The action's destructor is the manager's last word on it: waiting for
  // the end of the run alone would count the lines before it was logged.
  EXPECT_TRUE(wait_until([&] { return logged("A destructor"); }));
  EXPECT_TRUE(logged("Delete complete action \"A\""));
  EXPECT_EQ(journal.get(), std::vector<std::string>{"run A"});
  // Idle with nothing queued: nothing happens. The project's other thread
  // (the .obsolete cleaner) logs in its own time: counting starts once it
  // has ended.
  EXPECT_TRUE(wait_until([&] { return logged("Thread \"Clear .obsolete\" done"); }));
  const size_t lines = log.appCalls().size();
  project->cancel();
  EXPECT_EQ(log.appCalls().size(), lines) << all_lines(log);
}

TEST_F(ManagerTest, StopCurrentAnswersWhetherNothingIsPending)
{
  EXPECT_TRUE(project->stopCurrentAction());
  // A holds the thread until its gate opens, so B stays pending meanwhile.
  KavEvent firstGate;
  GateAction *first = new GateAction(project.get(), "A", journal);
  first->gate = &firstGate;
  first->ignoreStop = true;
  project->queueAction(first);
  ASSERT_TRUE(first->started.wait(10000));
  KavEvent gate;
  GateAction *next = new GateAction(project.get(), "B", journal);
  next->gate = &gate;
  project->queueAction(next);
  EXPECT_FALSE(project->stopCurrentAction());
  firstGate.set();
  ASSERT_TRUE(next->started.wait(10000));
  EXPECT_TRUE(project->stopCurrentAction());
  EXPECT_TRUE(wait_until([&] { return logged("Action \"B\" stopped"); }));
}

TEST_F(ManagerTest, AFailedPreparationReportsTheManifestErrorOnceUntilStop)
{
  // No manifest in the folder: the base preparation fails.
  for (const char *name : {"X", "Y"})
  {
    queue(name, true);
    EXPECT_TRUE(wait_until([&] { return logged(std::string("Delete uninited action \"") + name + "\""); })) << name;
  }
  EXPECT_TRUE(journal.get().empty());
  EXPECT_EQ(drain(*project, cb), (std::vector<std::string>{"status 0 0", "error 4"}));
  project->stop();
  queue("Z", true);
  EXPECT_TRUE(wait_until([&] { return logged("Delete uninited action \"Z\""); }));
  EXPECT_EQ(drain(*project, cb), (std::vector<std::string>{"status 0 0", "error 4", "error 4"}));
}

TEST_F(ManagerTest, OneErrorCodeTwiceIsReportedOnceAndAgainAfterStop)
{
  cb.clear();
  project->setError(5);
  project->setError(5);
  project->setError(2);
  project->setError(2);
  project->stop();
  EXPECT_EQ(project->getErrorCode(), -1);
  project->setError(2);
  project->resetState();
  project->setError(2);
  EXPECT_EQ(drain(*project, cb), (std::vector<std::string>{"error 5", "error 2", "error 2", "error 2"}));
}

TEST_F(ManagerTest, CallsReachTheRunningActionOnly)
{
  project->setPackPriority("hd", 3);
  EXPECT_FALSE(project->isPaused());
  EXPECT_TRUE(project->resumeDownload());
  project->confirmDownload();
  EXPECT_TRUE(journal.get().empty());

  GateAction *action = queue("A");
  ASSERT_TRUE(action->started.wait(10000));
  // Pausing asks only while downloading.
  EXPECT_FALSE(project->pauseDownload());
  project->setState(KAV2_STATE_DOWNLOADING, false);
  EXPECT_TRUE(project->pauseDownload());
  EXPECT_TRUE(project->resumeDownload());
  EXPECT_TRUE(project->isPaused());
  project->confirmDownload();
  project->setPackPriority("voice", 0);
  project->setPackPriority("", 1);
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"run A", "pause A", "resume A", "confirm A", "priority voice 0"}));
  std::lock_guard<KavMutex> g(project->lock);
  EXPECT_EQ(project->packPriorities, (std::map<std::string, uint32_t>{{"hd", 3}, {"voice", 0}}));
}

TEST_F(ManagerTest, StatsAndPeersComeFromARunningDownloadOnly)
{
  KavdNetStatus status{};
  EXPECT_FALSE(project->getStats(&status));
  EXPECT_EQ(project->getPeers(), nullptr);
  GateAction *other = queue("A");
  ASSERT_TRUE(other->started.wait(10000));
  EXPECT_FALSE(project->getStats(&status));
  DownloadKindAction *download = queueDownload("D");
  ASSERT_TRUE(download->started.wait(10000));
  EXPECT_FALSE(project->getStats(nullptr));
  EXPECT_TRUE(project->getStats(&status));
  EXPECT_EQ(status.downloaded, 1234);
}

TEST_F(ManagerTest, PartialDownloadNamesWaitForTheRunningDownload)
{
  const char *none[] = {"", nullptr, ""};
  EXPECT_FALSE(project->partialDownload(nullptr, 2));
  EXPECT_FALSE(project->partialDownload(none, 0));
  EXPECT_FALSE(project->partialDownload(none, 3));

  DownloadKindAction *download = queueDownload("D");
  ASSERT_TRUE(download->started.wait(10000));
  project->setState(KAV2_STATE_DOWNLOADING, false);
  const char *names[] = {"maps/a.bin", "", "Maps/A.bin", "maps/b.bin"};
  const size_t going = log.linesStartingWith("Going to action").size();
  EXPECT_TRUE(project->partialDownload(names, 4));
  EXPECT_EQ(log.linesStartingWith("Going to action").size(), going);
  EXPECT_FALSE(download->stopEvent.isSet());
  std::lock_guard<KavMutex> g(project->lock);
  EXPECT_EQ(project->partialDownloadNames, (KavPathSet{KavPath("maps/a.bin"), KavPath("maps/b.bin")}));
}

TEST_F(ManagerTest, ACheckFirstDropsThePendingAction)
{
  // A holds the thread until its gate opens, so B is still pending at the check.
  KavEvent firstGate;
  GateAction *first = new GateAction(project.get(), "A", journal);
  first->gate = &firstGate;
  first->ignoreStop = true;
  KavEvent stopSeen;
  first->stopSeen = &stopSeen;
  project->queueAction(first);
  ASSERT_TRUE(first->started.wait(10000));
  queue("B");
  project->checkFast();
  EXPECT_TRUE(logged("Pending action \"B\" cancelled before run"));
  firstGate.set();
  // The stopped action is deleted on the manager's thread, so only our own event is read.
  EXPECT_TRUE(stopSeen.wait(10000));
}

TEST(ProjectThreads, DestroyingWaitsForTheRunningActionToNoticeTheStop)
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb;
  ActionJournal journal;
  KavdProject *project = new KavdProjectPoll(nullptr, "game", KavPath(dir.str()), &cb);
  GateAction *action = new GateAction(project, "A", journal);
  project->queueAction(action);
  ASSERT_TRUE(action->started.wait(10000));
  EXPECT_TRUE(KavdProject::destroy(project, 10000));
  EXPECT_EQ(log.linesStartingWith("A destructor").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Action \"A\" stopped").size(), 1u);
}

TEST(ProjectThreads, AnActionThatIgnoresTheStopKeepsItsProjectAtTheBound)
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb;
  ActionJournal journal;
  KavdProject *project = new KavdProjectPoll(nullptr, "game", KavPath(dir.str()), &cb);
  GateAction *action = new GateAction(project, "A", journal);
  action->ignoreStop = true;
  project->queueAction(action);
  ASSERT_TRUE(action->started.wait(10000));
  EXPECT_FALSE(KavdProject::destroy(project, 50));
  EXPECT_EQ(log.linesStartingWith("Project game kept").size(), 1u);
  // The project is still whole: the action ends and the project goes.
  EXPECT_EQ(project->getState(), KAV2_STATE_UNKNOWN);
  action->ownGate.set();
  EXPECT_TRUE(KavdProject::destroy(project, 10000));
  EXPECT_EQ(log.linesStartingWith("A destructor").size(), 1u);
}

TEST(ProjectThreads, ErrorTextReadWhileTheActionThreadAppendsStaysWhole)
{
  TempFolder dir;
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  constexpr int lines = 2000;
  const std::string piece = "\nsome/long/enough/path/to/grow/the/text.bin";
  std::thread writer([&] {
    for (int i = 0; i < lines; ++i)
      project->appendErrorText(piece);
  });
  for (int i = 0; i < lines; ++i)
  {
    const std::string seen = project->getErrorText();
    EXPECT_EQ(seen.size() % piece.size(), 0u);
  }
  writer.join();
  EXPECT_EQ(std::string(project->getErrorText()).size(), size_t(lines) * piece.size());
  project->stop();
  EXPECT_STREQ(project->getErrorText(), "");
}
} // namespace
