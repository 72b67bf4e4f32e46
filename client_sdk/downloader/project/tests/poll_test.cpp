// Reports of a project: queued and merged for a polled project, direct for a
// plain one.
#include "projectFixture.h"

#include <functional>

namespace
{
// Allocates the list with new; the project takes it over from the notify call and frees it, so the
// tests never delete one.
KavdStrings *strings(std::vector<std::string> items)
{
  return new KavdStrings(std::move(items));
}

// The first status must be there without a poll even for a polled project, and the poll that
// follows must find nothing, which shows it wasn't queued as well.
TEST(ProjectPoll, FirstStatusArrivesBeforeTheConstructorReturnsForBothKinds)
{
  TempFolder dir;
  for (bool polled : {true, false})
  {
    RecordingCallback cb(polled);
    ProjectPtr project = make_project(dir.str(), &cb);
    EXPECT_EQ(cb.events(), std::vector<std::string>{"status 0 0"}) << polled;
    EXPECT_FALSE(project->poll());
    EXPECT_EQ(cb.events().size(), 1u);
  }
}

// One series of reports with the events expected from it, once for a polled project and once for a
// plain one. The two differ only where progress is merged or cut to a whole number.
struct ReportCase
{
  const char *what;
  std::function<void(KavdProject &)> report;
  std::vector<std::string> polled;
  std::vector<std::string> plain;
};

TEST(ProjectPoll, ReportsReachTheCallbackInOrderWithProgressMergedAtTheTail)
{
  // Progress merges only with a progress message that is last in the queue: 10, 20, 30 arrive as
  // 30, but a status in between keeps 10 and 20 apart. Status events show the new state and then
  // the old one, so "status 0 4" is a return from 4 to 0.
  const ReportCase cases[] = {
    {"progress runs merge", [](KavdProject &p) { p.notifyProgress(10); p.notifyProgress(20); p.notifyProgress(30); },
      {"progress 30.0"}, {"progress 10.0", "progress 20.0", "progress 30.0"}},
    {"a status between progress reports keeps both",
      [](KavdProject &p) { p.notifyProgress(10); p.setState(KAV2_STATE_DOWNLOADING, false); p.notifyProgress(20); },
      {"progress 10.0", "status 4 0", "progress 20.0"}, {"progress 10.0", "status 4 0", "progress 20.0"}},
    {"progress is whole once queued", [](KavdProject &p) { p.notifyProgress(37.9f); }, {"progress 37.0"},
      {"progress 37.9"}},
    {"terminate at state 0", [](KavdProject &p) { p.notifyTerminated(); }, {"terminated", "status 0 0"},
      {"terminated", "status 0 0"}},
    {"terminate from downloading",
      [](KavdProject &p) { p.setState(KAV2_STATE_DOWNLOADING, false); p.notifyTerminated(); },
      {"status 4 0", "terminated", "status 0 4"}, {"status 4 0", "terminated", "status 0 4"}},
    {"same state is not reported unless forced",
      [](KavdProject &p) { p.setState(2, false); p.setState(2, false); p.setState(2, true); },
      {"status 2 0", "status 2 2"}, {"status 2 0", "status 2 2"}},
    {"check results", [](KavdProject &p) { p.notifyCheckDone(nullptr); p.notifyCheckDone(strings({"a", "b"})); },
      {"checkDone", "checkFailed a,b"}, {"checkDone", "checkFailed a,b"}},
    {"files to download, empty and null lists",
      [](KavdProject &p) { p.notifyFilesToDownload(strings({}), 5, 9); p.notifyFilesToDownload(nullptr, 1, 2); },
      {"files 0 ", "size 5 9"}, {"files 0 ", "size 5 9"}},
    {"done reports and values",
      [](KavdProject &p) {
        // Different kinds of report in a row must all arrive, in the order they were made.
        p.notifyDownloadDone();
        p.notifyUninstallDone();
        p.notifyPurifyDone();
        p.notifyError(7);
        p.notifyTorrentPause(1);
        p.notifyPackComplete("hd");
      },
      {"downloadDone", "uninstallDone", "purifyDone", "error 7", "pause 1", "pack hd"},
      {"downloadDone", "uninstallDone", "purifyDone", "error 7", "pause 1", "pack hd"}},
    {"network status is copied",
      [](KavdProject &p) {
        KavdNetStatus s{};
        s.downloaded = 77;
        p.notifyNetStatus(&s);
        // Changed after the report but before a polled project delivers it. Getting 77 and not 78
        // proves the queue holds its own copy.
        s.downloaded = 78;
      },
      {"net 77"}, {"net 77"}},
  };
  TempFolder dir;
  for (const ReportCase &c : cases)
    for (bool polled : {true, false})
    {
      RecordingCallback cb(polled);
      // A new project for each run, because the state left by one case would change the old state
      // reported in the next.
      ProjectPtr project = make_project(dir.str(), &cb);
      // Drops the status the constructor sent, so the expected lists hold only what the case
      // reports.
      cb.clear();
      c.report(*project);
      EXPECT_EQ(drain(*project, cb), polled ? c.polled : c.plain) << c.what << (polled ? " (polled)" : " (plain)");
    }
}

TEST(ProjectPoll, OneMessagePerPollAndTheAnswerTellsWhetherMoreWait)
{
  TempFolder dir;
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  cb.clear();
  EXPECT_FALSE(project->poll());
  EXPECT_TRUE(cb.events().empty());
  project->notifyError(1);
  project->notifyError(2);
  EXPECT_TRUE(cb.events().empty());
  // The answer is about what is left, not about what was delivered: true here because error 2
  // still waits, while the next call delivers error 2 and returns false.
  EXPECT_TRUE(project->poll());
  EXPECT_EQ(cb.events(), std::vector<std::string>{"error 1"});
  EXPECT_FALSE(project->poll());
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"error 1", "error 2"}));
}

TEST(ProjectPoll, ActionThreadReportsAreNotQueuedEvenForAPolledProject)
{
  TempFolder dir;
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  cb.clear();
  KavpFile file;
  file.path = KavPath("bin/game.exe");
  project->notifyVersionUpdated(file);
  project->notifyChangedFiles(strings({"a.txt"}));
  project->notifyChangedFiles(nullptr);
  // Read before any poll, so the events can only have come straight from the notify calls. A null
  // list is passed on too, as "changed null".
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"version bin/game.exe", "changed a.txt", "changed null"}));
  EXPECT_FALSE(project->poll());
}

TEST(ProjectPoll, ACallbackMayReportAgainWhileItIsBeingDelivered)
{
  // The queue lock is not held during delivery: a report from inside the
  // callback lands in the queue behind what is left.
  struct Reentering : RecordingCallback
  {
    KavdProject *project = nullptr;
    void onError(int32_t code) override
    {
      RecordingCallback::onError(code);
      // Only code 1 reports again, otherwise each delivery would queue another and the drain would
      // not end. Error 3 is queued while 2 still waits, so the order is 1, 2, 3.
      if (code == 1)
        project->notifyError(3);
    }
  };
  TempFolder dir;
  Reentering cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  // Set only after construction, which is early enough: the constructor reports a status and no
  // error, so onError doesn't use the pointer before this.
  cb.project = project.get();
  cb.clear();
  project->notifyError(1);
  project->notifyError(2);
  EXPECT_EQ(drain(*project, cb), (std::vector<std::string>{"error 1", "error 2", "error 3"}));
}

TEST(ProjectPoll, DestroyingWithQueuedMessagesFreesThemUndelivered)
{
  // The leak check of the sanitizer build sees lists that were not freed.
  TempFolder dir;
  // Declared outside the inner scope so that it outlives the project and can show that nothing was
  // delivered while the project was destroyed.
  RecordingCallback cb;
  {
    ProjectPtr project = make_project(dir.str(), &cb);
    cb.clear();
    project->notifyCheckDone(strings({"broken"}));
    project->notifyFilesToDownload(strings({"x", "y"}), 1, 2);
    project->notifyProgress(50);
  }
  EXPECT_TRUE(cb.events().empty());
}
} // namespace
