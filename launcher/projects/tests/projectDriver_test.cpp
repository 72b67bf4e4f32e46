// The project table, operation starts and their callback slots, and the
// shutdown wait.
#include "projectTestSupport.h"

#include <testing/logCapture.h>

#include <chrono>

// The folder is compared without letter case and the name is part of the key, so three lookups
// here make two projects: the two spellings of the folder share "alpha", while "beta" in the same
// folder gets an SDK project of its own.
TEST_F(ProjectTest, TableKeysByNameAndFolderWithoutCase)
{
  std::string upper = dir.path + "/Game", lower = dir.path + "/game";
  DownloaderProject *a = get_downloader_project("alpha", upper.c_str());
  EXPECT_EQ(get_downloader_project("alpha", lower.c_str()), a);
  DownloaderProject *b = get_downloader_project("beta", upper.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(root.made.size(), 2u);
  EXPECT_NE(a->getSdkProject(), b->getSdkProject());
  // The project keeps the spelling of the lookup that made it; the later lookup with "/game" only
  // found it and changed nothing.
  EXPECT_EQ(a->getCacheFolder(), KavPath(upper + "/alpha_kavpcache"));
  // The exact list shows that the second lookup did not set the SDK project up again, which would
  // have repeated both calls.
  EXPECT_EQ(sdk(a).calls, (std::vector<std::string>{"cache alpha_kavpcache", "extra norvik_downloader.exe"}));

  ErrorLogCapture log;
  // The name becomes part of a folder name below the game folder, so separators and dot names give
  // null instead of a project.
  for (const char *bad : {"../x", "a/b", "a\\b", "..", "."})
    EXPECT_EQ(get_downloader_project(bad, upper.c_str()), nullptr) << bad;
  // A bad name is refused before an SDK project is made for it, so the count stays at the two from
  // above.
  EXPECT_EQ(root.made.size(), 2u);
}

// An empty name or folder is not refused: the lookup gives a project that sits in the table like
// others, but it has no place of its own, so the status file, the cache folder and the manifest
// update are all turned off for it.
TEST_F(ProjectTest, EmptyNameOrFolderNamesAProjectThatWritesNothingOfItsOwn)
{
  // An empty folder is the current one: the test runs in an empty folder
  // of its own to see that nothing lands there.
  const std::string cwd = dir.path + "/cwd";
  std::filesystem::create_directories(cwd);
  CurrentFolderScope inside(cwd);
  ErrorLogCapture capture;
  DownloaderProject *both = get_downloader_project("", "");
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(get_downloader_project("", ""), both);
  DownloaderProject *unnamed = get_downloader_project("", dir.path.c_str());
  DownloaderProject *nowhere = get_downloader_project("game", "");
  ASSERT_TRUE(unnamed && nowhere);
  // Four lookups ask for three SDK projects, written as name@folder, because the second lookup of
  // the empty pair is answered from the table.
  EXPECT_EQ(root.asked, (std::vector<std::string>{"@", "@" + dir.path, "game@"}));

  for (DownloaderProject *p : {both, unnamed, nowhere})
  {
    EXPECT_FALSE(p->hasOwnPlace());
    EXPECT_TRUE(p->statusFilePath().empty());
    EXPECT_TRUE(p->getCacheFolder().empty());
    // The view holds a file, so a missing status file can't be put down to there being nothing to
    // report.
    sdk(p).view = {{"a.bin", 1, 0, {}, -1}};
    p->onStatus(KAV2_STATE_DOWNLOADING, 0);
    p->writeStatusFile();
    // The manifest path is a valid one inside the current folder; the update is refused because of
    // the project, and neither an action nor an operation is left behind.
    p->updateKavp(KavPath(cwd + "/game.kavp"), "game", "", fn("p"), fn("done"), fn("err"), fn("st"));
    EXPECT_FALSE(p->isAsyncActionRunning());
    EXPECT_EQ(p->getOperation(), ProjectOperation::None);
  }
  // Counted by the format string, as the name and folder filled into it differ between the three
  // projects.
  EXPECT_EQ(capture.countFormat("Project '%s' at '%s' has no folder of its own: manifest not updated"), 3);
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "only the test's cwd";
}

// In the product the script host installs the page's "seeding_on" check box
// as the reader (the skin suite's seeding rows show it in KelvarnDL); these
// tests have no page, so they answer for it.
TEST_F(ProjectTest, SeedingChoiceComesFromThePage)
{
  // Only this id answers true, so a project that asked for another element would read as not
  // seeding.
  downloader_project_hooks().elementChecked = [](const char *id) { return std::string(id) == "seeding_on"; };
  EXPECT_TRUE(make("seeded")->isSeedingOn());
  downloader_project_hooks().elementChecked = nullptr;
  DownloaderProject *p = make("plain");
  EXPECT_FALSE(p->isSeedingOn());
  // The call reaches projects that are already in the table: p was made before it and read as off
  // one line earlier.
  set_downloader_projects_flags(true);
  EXPECT_TRUE(p->isSeedingOn());
}

// A fast check sets progress, check result and broken files only. The five other slots keep what
// the download put there, so a download's functions survive a check that follows it.
TEST_F(ProjectTest, FastCheckAfterDownloadKeepsTheDownloadsSlots)
{
  DownloaderProject *p = make();
  p->downloadFiles(fn("p"), fn("done"), fn("err"), fn("st"), fn("net"), fn("pack"));
  p->checkFilesFast(fn("p"), fn("check"), fn("broken"));
  EXPECT_EQ(sdk(p).calls.back(), "checkFast");
  EXPECT_EQ(p->getOperation(), ProjectOperation::FastCheck);
  for (auto s : {DownloaderProject::SLOT_DONE, DownloaderProject::SLOT_ERROR, DownloaderProject::SLOT_STATE,
         DownloaderProject::SLOT_NET_STATUS, DownloaderProject::SLOT_PACK_COMPLETE, DownloaderProject::SLOT_CHECK_RESULT,
         DownloaderProject::SLOT_BROKEN_FILES, DownloaderProject::SLOT_PROGRESS})
    EXPECT_FALSE(p->slot(s).empty()) << s;

  // They still fire when the SDK reports.
  p->onError(5);
  p->onDownloadDone();
  p->onPackComplete("base");
  EXPECT_EQ(log(), "e5;done;kbase;");
}

// Unlike the fast check, forced seeding empties the slots it does not name, so functions of the
// two operations before it can no longer be called.
TEST_F(ProjectTest, ForcedSeedingLeavesOnlyTheNetworkSlot)
{
  DownloaderProject *p = make();
  p->downloadFiles(fn("p"), fn("done"), fn("err"), fn("st"), fn("net"), fn("pack"));
  p->checkFilesFast(fn("p"), fn("check"), fn("broken"));
  p->forceSeeding(fn("net"));
  // The loop runs to SLOT_COUNT instead of naming slots, so it covers a newly added one too.
  for (int s = 0; s < DownloaderProject::SLOT_COUNT; s++)
    EXPECT_EQ(p->slot(DownloaderProject::Slot(s)).empty(), s != DownloaderProject::SLOT_NET_STATUS) << s;
  EXPECT_EQ(sdk(p).calls.back(), "seed");
}

// purifyGame takes a single function and files it by its parameter count: one without parameters
// goes to SLOT_DONE, one with a parameter goes to SLOT_CHECK_RESULT and is called with true.
// onPurifyDone then calls whichever is filled.
TEST_F(ProjectTest, PurifyChoosesTheSlotByTheClosuresParameters)
{
  DownloaderProject *p = make();
  p->purifyGame(fn("zero"), {"*.tmp", "*.log"}, {"keep/*"});
  // The two numbers are the lengths of the two pattern lists, in the order they were passed.
  EXPECT_EQ(sdk(p).calls.back(), "purify 2 1");
  EXPECT_FALSE(p->slot(DownloaderProject::SLOT_DONE).empty());
  EXPECT_TRUE(p->slot(DownloaderProject::SLOT_CHECK_RESULT).empty());
  p->onPurifyDone();

  p->purifyGame(fn("one"), {}, {});
  // SLOT_DONE is empty again by now and the one-parameter function must not land in it, or the end
  // of the purge would call it without its argument.
  EXPECT_TRUE(p->slot(DownloaderProject::SLOT_DONE).empty());
  EXPECT_FALSE(p->slot(DownloaderProject::SLOT_CHECK_RESULT).empty());
  p->onPurifyDone();

  // Null leaves both as they were (here: empty).
  p->purifyGame(none(), {}, {});
  ErrorLogCapture capture;
  p->onPurifyDone();
  EXPECT_EQ(log(), "z;otrue;");
  // With both slots empty the report calls nothing and leaves one line in the log.
  EXPECT_EQ(capture.count("Trying to call NULL script callback!"), 1);
}

TEST_F(ProjectTest, StartsCancelFirstAndUpdatesWriteTheStatusFile)
{
  DownloaderProject *p = make();
  // Drops the calls recorded while the project was set up, so the list below holds the two starts
  // alone.
  sdk(p).calls.clear();
  p->uninstallGame(fn("p"), fn("done"), fn("err"));
  p->updateGameVersion(none(), none(), none(), none(), none(), none());
  // Each start cancels what the SDK is doing before it asks for its own operation; the pairs must
  // stay in this order.
  EXPECT_EQ(sdk(p).calls, (std::vector<std::string>{"cancel", "uninstall", "cancel", "update"}));
  // The status file may not be on disk yet when the start returns, so the test waits for the save
  // before it looks for the file.
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_TRUE(path_exists(dir.path + "/content/alpha.blk"));
  // A null function empties its slot.
  EXPECT_TRUE(p->slot(DownloaderProject::SLOT_DONE).empty());
  EXPECT_TRUE(p->stopDownload());
  EXPECT_EQ(sdk(p).calls.back(), "stop");
}

namespace
{
// An action stuck where no stop request reaches it (a transfer that ignores
// the abort), released only by the test.
class StuckAction final : public DownloaderProject::AsyncAction
{
public:
  StuckAction(DownloaderProject *p, KavEvent &release_event) : AsyncAction("Download kavp", p), release(release_event) {}
  // Waits without a time limit, so only the test's event ends the action.
  void run() override { release.wait(-1); }
  // Records the request and deliberately leaves run() waiting. The flag is atomic because the
  // request can come from another thread than the one inside run().
  void abort() override { aborted = true; }
  std::atomic<bool> aborted{false};

private:
  KavEvent &release;
};
} // namespace

// Starting another operation asks the running action to abort, waits for it no longer than the
// bound of 300 ms, logs that it did not stop, and then goes on with the new operation anyway.
TEST_F(ProjectTest, ReplacedActionStuckInAFetchEndsWithinTheBound)
{
  DownloaderProject *p = make();
  KavEvent release;
  auto *action = new StuckAction(p, release);
  p->startManifestUpdate(action, fn("p"), fn("done"), fn("err"), fn("st"));
  ErrorLogCapture log;
  auto start = std::chrono::steady_clock::now();
  p->checkFilesFast(fn("p"), fn("check"), fn("broken"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(action->aborted);
  // The lower limit lies 50 ms under the bound, so a timer that fires slightly early still passes.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(log.count("did not stop in 300 ms"), 1);
  EXPECT_EQ(sdk(p).calls.back(), "checkFast");
  // The stopped action stays in the pool (only the main thread frees it)
  // until it ends; the event it waits on must outlive it.
  release.set();
  EXPECT_TRUE(action->waitDone(5000));
}

// With no SDK activity, shutdown skips the wait, the question and the metric, but still sends the
// stop and empties every slot. The 200 ms limit lies below the 300 ms bound, so a full wait would
// fail here.
TEST_F(ProjectTest, ShutdownOfAnIdleProjectNeitherWaitsNorAsks)
{
  DownloaderProject *p = make();
  p->downloadFiles(fn("p"), fn("done"), fn("err"), fn("st"), fn("net"), fn("pack"));
  ErrorLogCapture log;
  auto start = std::chrono::steady_clock::now();
  p->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(RecordedBoxes::shown.empty());
  EXPECT_TRUE(metrics().empty());
  EXPECT_EQ(sdk(p).calls.back(), "stop");
  for (int s = 0; s < DownloaderProject::SLOT_COUNT; s++)
    EXPECT_TRUE(p->slot(DownloaderProject::Slot(s)).empty());
}

TEST_F(ProjectTest, ShutdownReachingStateZeroEndsTheWait)
{
  DownloaderProject *p = make();
  // Without an active state the project would count as idle and shutdown would not wait at all.
  sdk(p).state = KAV2_STATE_DOWNLOADING;
  sdk(p).queued.push_back([p] { p->onStatus(KAV2_STATE_DONE, KAV2_STATE_DOWNLOADING); });
  // Nothing in the test polls: shutdown has to deliver the queued notifications itself while it
  // waits, and this one brings the state to zero and ends the wait early.
  sdk(p).queued.push_back([p] { p->onStatus(KAV2_STATE_UNKNOWN, KAV2_STATE_DONE); });
  auto start = std::chrono::steady_clock::now();
  p->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(RecordedBoxes::shown.empty());
}

// The SDK state never leaves seeding, so the wait runs out. That costs one metric and one question
// with two buttons, and only answer 1 asks for a restart.
TEST_F(ProjectTest, ShutdownTimeOutCostsOneWaitOneMetricOneQuestion)
{
  set_pending_shell_execute("/bin/true", "");
  for (int answer : {1, 2})
  {
    RecordedBoxes::shown.clear();
    RecordedBoxes::answer = answer;
    // The flag belongs to the whole launcher, so the "yes" pass would otherwise show through in
    // the "no" pass.
    launcher_state().restartAtExit = false;
    DownloaderProject *p = make(answer == 1 ? "yes" : "no");
    sdk(p).state = KAV2_STATE_SEEDING;
    ErrorLogCapture log;
    auto start = std::chrono::steady_clock::now();
    p->shutdown();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(metrics(), std::vector<std::string>{"error timeout_shutdown"});
    ASSERT_EQ(RecordedBoxes::shown.size(), 1u);
    EXPECT_EQ(RecordedBoxes::shown[0].text, "kavrel/err_torrent_stop_timeout");
    EXPECT_EQ(RecordedBoxes::shown[0].buttons.size(), 2u);
    EXPECT_EQ(launcher_state().restartAtExit.load(), answer == 1);
    // A pending command does not survive the timeout with either answer; it was set once before
    // the loop, so the second pass checks that it stays gone.
    EXPECT_FALSE(has_pending_shell_execute());
  }
}

TEST_F(ProjectTest, StopAllShutsEveryProjectDownAndSendsExit)
{
  make("a");
  make("b");
  ErrorLogCapture log;
  stop_all_downloader_projects();
  // One "exit" for two projects: it is sent per stop of the whole table, and idle projects add no
  // timeout metric.
  EXPECT_EQ(metrics(), std::vector<std::string>{"exit"});
  // make() finds the stopped project in the table again; a newly made one would end its call list
  // with the setup calls.
  EXPECT_EQ(sdk(make("a")).calls.back(), "stop");
  EXPECT_EQ(sdk(make("b")).calls.back(), "stop");
}

// A pass takes at most one notification from each project and returns whether some are left. After
// the first pass b's queue is empty and a still holds progress 2, hence true, then false.
TEST_F(ProjectTest, PollDeliversOneNotificationPerProjectAndPass)
{
  DownloaderProject *a = make("a"), *b = make("b");
  // Gives a progress function to call; the notifications would otherwise leave no trace in the
  // log.
  a->checkFilesFast(fn("p"), none(), none());
  sdk(a).queued.push_back([a] { a->onProgress(1); });
  sdk(a).queued.push_back([a] { a->onProgress(2); });
  sdk(b).queued.push_back([] {});
  EXPECT_TRUE(poll_downloader_projects());
  EXPECT_EQ(log(), "p1;");
  EXPECT_FALSE(poll_downloader_projects());
  EXPECT_EQ(log(), "p1;p2;");
}

// New samples go to the front and the oldest falls off the back. The loop adds one more than the
// limit, 0 to 43200, so sample 0 is dropped and the back holds sample 1 with the values 1 and 2.
TEST(SpeedHistory, KeepsTheNewest43200Samples)
{
  SpeedHistory h;
  for (uint64_t i = 0; i <= SPEED_HISTORY_LIMIT; i++)
    speed_history_add(h, i, i * 2);
  EXPECT_EQ(h.size(), SPEED_HISTORY_LIMIT);
  EXPECT_EQ(h.front().peers, SPEED_HISTORY_LIMIT);
  EXPECT_EQ(h.back().peers, 1u);
  EXPECT_EQ(h.back().httpSeeds, 2u);
}

TEST(HostsCaBundle, AMissingFileChangesNoHost)
{
  TempDir d;
  write_file(d.file("ca.pem"), "x");
  // A host set beforehand shows that later calls add to the table instead of replacing it.
  KavHttpManager::instance()->caFiles.set({{"other", KavPath("/old")}});
  const char *hosts[] = {"a.example", "b.example"};
  EXPECT_TRUE(set_hosts_ca_bundle(hosts, 2, d.file("ca.pem").c_str()));
  ErrorLogCapture log;
  EXPECT_FALSE(set_hosts_ca_bundle(hosts, 1, d.file("missing.pem").c_str()));
  EXPECT_EQ(log.count("CA file " + d.file("missing.pem") + " doesn't exist"), 1);
  // Without any host of the caller's the call still succeeds, and the package hosts get the file.
  EXPECT_TRUE(set_hosts_ca_bundle(nullptr, 0, d.file("ca.pem").c_str()));
  auto table = KavHttpManager::instance()->caFiles.get();
  // One host set beforehand, two named ones and the four package hosts make 7.
  EXPECT_EQ(table->size(), 7u);
  EXPECT_EQ(table->at("a.example"), KavPath(d.file("ca.pem")));
  EXPECT_EQ(table->at("other"), KavPath("/old"));
  uint32_t n = 0;
  const char *const *pkg = get_package_hosts(&n);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(table->at(pkg[3]), KavPath(d.file("ca.pem")));
  // The manager is one instance for the whole process, so the table is emptied for the tests that
  // follow.
  KavHttpManager::instance()->caFiles.set({});
}
