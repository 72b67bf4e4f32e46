/*
 * Runs AppUpdater against a local HTTPS server and checks the version question, the update
 * download and the unpacking of signed archives. Network tests script the server's answers first,
 * start a request on a RecordingUpdater, then call outcomes(), which blocks until a callback was
 * noted and the requests are over; only then are stored results and the server's request list
 * compared. Install tests skip the network: they hand archive bytes straight to the updater and
 * look at the target folder afterwards. Server, HTTP manager and signing key are shared by the
 * whole process, so the fixtures prepare them before each test.
 */
#include "updateServiceFixture.h"

#include <kav/kavSync.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace
{
// Records every outcome; the first one sets `outcome`.
class RecordingUpdater : public AppUpdater
{
public:
  RecordingUpdater(std::string installed_version, std::vector<std::string> fallbacks = {}, std::string failback = {})
    : AppUpdater(UpdateService::baseUrl(), std::move(fallbacks), std::move(failback), 3),
      installed(std::move(installed_version))
  {}
  // Waits here, not in the base class: callbacks of a running request use the lock, the list and
  // the event below, which are gone once this destructor has finished.
  ~RecordingUpdater() override { waitRequestsDone(10000); }

  std::string itemId() const override { return "test_plugin"; }
  std::string currentVersion() const override { return installed; }
  bool stopRequested() override { return stop; }
  void onVersionChecked(bool newer) override { record(newer ? "checked true" : "checked false"); }
  void onVersionCheckFailed(int32_t code) override { record("check failed " + std::to_string(code)); }
  void onUpdateReceived(const std::vector<uint8_t> &body, const std::string &type) override
  {
    {
      // The inner block ends before record() is called, since record() takes the same
      // non-recursive mutex. Storing the body first also means that it is complete by the time the
      // event wakes a test.
      std::lock_guard<std::mutex> g(lock);
      received.assign(body.begin(), body.end());
      receivedType = type;
    }
    record("received");
  }
  void onUpdateFailed(int32_t code) override { record("update failed " + std::to_string(code)); }

  // The outcomes once the first came and every request has ended.
  std::vector<std::string> outcomes()
  {
    // Waiting for the end of the requests as well lets a second, unwanted outcome get into the
    // list, where the exact comparisons of the tests catch it. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_TRUE(outcome.wait(20000));
    EXPECT_TRUE(waitRequestsDone(20000));
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }

  std::string installed;
  std::atomic<bool> stop{false};
  // Tests read these without the lock, so outcomes() has to come first: after it no request is
  // left that could write them.
  std::string received, receivedType;

private:
  void record(const std::string &what)
  {
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(what);
    }
    // Set only after the entry is in the list, so a woken outcomes() finds at least one, and
    // outside the lock, so it need not wait for this thread to let go.
    outcome.set();
  }

  std::mutex lock;
  std::vector<std::string> seen;
  KavEvent outcome;
};

class AppUpdaterTest : public ::testing::Test, protected UpdateService
{
protected:
  void SetUp() override { startService(); }
  void TearDown() override { stopService(); }
};

using Outcomes = std::vector<std::string>;

// Only a newer version is an update: an older or equal one (a replayed
// answer) never brings an old item back.
TEST_F(AppUpdaterTest, OnlyANewerAnnouncedVersionIsAnUpdate)
{
  struct Case
  {
    std::string installed, answer, outcome, announced;
  };
  // Parts compare as numbers: "1.10" beats "1.2.3" because 10 > 2, though as text it sorts lower,
  // and "1.2.34" is newer than "1.2.3", not equal by prefix. Blanks and line ends around an answer
  // are dropped before it is announced. An empty answer is no update, while any version given here
  // is newer than an empty installed one.
  const Case cases[] = {
    {"1.2.3", "1.2.3", "checked false", "1.2.3"},
    {"1.2.3", "1.2.3\n", "checked false", "1.2.3"},
    {"1.2.3", "1.2.34", "checked true", "1.2.34"},
    {"1.2.3", "1.2.4", "checked true", "1.2.4"},
    {"1.2.3", " 1.10\r\n", "checked true", "1.10"},
    {"1.2.3", "1.2.", "checked false", "1.2."},
    {"1.2.3", "1.2.2", "checked false", "1.2.2"},
    {"1.2.3", "0.9", "checked false", "0.9"},
    {"1.2.3", "", "checked false", ""},
    {"", "1.2.3", "checked true", "1.2.3"},
    {"", "", "checked false", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.installed + " / " + c.answer);
    // Drops the requests of the case before; otherwise the count of exactly one below would fail
    // from the second case on.
    server().reset();
    serveVersion(c.answer);
    RecordingUpdater updater(c.installed);
    updater.checkVersion();
    EXPECT_EQ(updater.outcomes(), Outcomes{c.outcome});
    EXPECT_EQ(updater.announcedVersion(), c.announced);
    const auto asked = requestsTo(AppUpdater::VERSION_PATH);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "GET");
    // The whole map is compared, so an extra field fails too: the version question does not send
    // the installed version.
    EXPECT_EQ(asked[0].fields, (std::map<std::string, std::string>{{"app_id", "test_plugin"}}));
  }
}

TEST_F(AppUpdaterTest, FailingServerIsAskedAtEveryFallbackHostThenTheFailbackHost)
{
  for (size_t i = 0; i < 4; ++i)
    server().setDown(server().address(i), true);
  // Declared before the updater and so destroyed after it: the capture is still in place while the
  // updater's destructor waits for requests.
  ErrorLogCapture log;
  RecordingUpdater updater("1.0", fallbackHosts(), failbackHost());
  updater.checkVersion();
  // Four failed hosts still give a single outcome; the failures in between show up only in the
  // log.
  EXPECT_EQ(updater.outcomes(), Outcomes{"check failed 22"});
  const auto asked = requestsTo(AppUpdater::VERSION_PATH);
  ASSERT_EQ(asked.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(asked[i].host, server().address(i));
  // Counts by format string, whatever host was filled in. Four hosts make three switches, 0 to 1,
  // 1 to 2 and 2 to 3; after the last one there is nowhere left to go.
  EXPECT_EQ(log.countFormat("Couldn't work with %s, doing failback call"), 3);
}

TEST_F(AppUpdaterTest, FallbackHostAnswersAfterTheBaseHostFailed)
{
  server().setDown(server().address(0), true);
  serveVersion("2.0");
  RecordingUpdater updater("1.0", fallbackHosts(), failbackHost());
  updater.checkVersion();
  EXPECT_EQ(updater.outcomes(), Outcomes{"checked true"});
  const auto asked = requestsTo(AppUpdater::VERSION_PATH);
  // The failed try at the base host counts as a request, so two means that the search stopped at
  // the first fallback host that answered.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].host, server().address(1));
}

TEST_F(AppUpdaterTest, AbortedVersionRequestFailsAtOnce)
{
  server().script(AppUpdater::VERSION_PATH, WebApiAnswer{"1.0", 200, 5000});
  ErrorLogCapture log;
  RecordingUpdater updater("1.0", fallbackHosts(), failbackHost());
  updater.checkVersion();
  // The request must have reached the server before it is stopped, or the count of one below would
  // not be certain. It must also be unanswered still: an arrived "1.0" would give "checked false"
  // instead.
  ASSERT_TRUE(server().waitRequests(1));
  KavHttpManager::instance()->stopAll();
  EXPECT_EQ(updater.outcomes(), Outcomes{"check failed 42"});
  // Other hosts were offered, yet none is asked: an abort ends the check, unlike a host that
  // fails.
  EXPECT_EQ(requestsTo(AppUpdater::VERSION_PATH).size(), 1u);
  EXPECT_EQ(log.countFormat("Couldn't work with %s, doing failback call"), 0);
}

TEST_F(AppUpdaterTest, UpdateRequestCarriesTheVersionOrADash)
{
  const std::string zip = signedZip({{"version.txt", "2.0"}});
  // The list holds character pointers, so each turn builds its own string from one.
  for (const std::string installed : {"", "1.5"})
  {
    SCOPED_TRACE(installed);
    server().reset();
    serveUpdate(zip);
    RecordingUpdater updater(installed, fallbackHosts(), failbackHost());
    updater.requestUpdate();
    EXPECT_EQ(updater.outcomes(), Outcomes{"received"});
    EXPECT_EQ(updater.received, zip);
    EXPECT_EQ(updater.receivedType, "application/zip");
    // An update takes two requests, one for the checksum and address and one for the file. Only
    // the first goes to this path, hence one entry.
    const auto asked = requestsTo(AppUpdater::UPDATE_PATH);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].host, server().address(0));
    EXPECT_EQ(asked[0].fields, (std::map<std::string, std::string>{
                                 {"app_id", "test_plugin"}, {"consist", "1"}, {"ver", installed.empty() ? "-" : installed}}));
  }
}

TEST_F(AppUpdaterTest, ContentTypeHeaderNameIgnoresCase)
{
  struct Case
  {
    std::string headers, type;
  };
  // The name has to match as a whole: one letter more at the end or a prefix in front leaves the
  // type empty, and the update is still received. The value is passed on with its parameters, such
  // as "; x".
  const Case cases[] = {
    {"content-TYPE: application/zip\r\n", "application/zip"},
    {"CONTENT-TYPE: application/zip; x\r\n", "application/zip; x"},
    {"Content-Types: application/zip\r\n", ""},
    {"X-Content-Type: application/zip\r\n", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.headers);
    server().reset();
    serveUpdate("bytes", c.headers);
    RecordingUpdater updater("1.0");
    updater.requestUpdate();
    EXPECT_EQ(updater.outcomes(), Outcomes{"received"});
    EXPECT_EQ(updater.receivedType, c.type);
  }
}

TEST_F(AppUpdaterTest, UnknownItemFailsTheUpdate)
{
  // Stands where the checksum and address should be, so there is no file to fetch and the answer
  // itself fails the update.
  server().script(AppUpdater::UPDATE_PATH, "NOITEM");
  RecordingUpdater updater("1.0");
  updater.requestUpdate();
  EXPECT_EQ(updater.outcomes(), Outcomes{"update failed 78"});
}

// installZip against a target folder laid out by the test.
class InstallZipTest : public AppUpdaterTest
{
protected:
  void SetUp() override
  {
    AppUpdaterTest::SetUp();
    // Target and temp are neighbours below root, so an entry named "../x" would land at root +
    // "/x", where the tests look for it.
    target = root + "/target";
    temp = root + "/temp";
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(temp);
  }
  void TearDown() override
  {
    std::filesystem::remove_all(root);
    AppUpdaterTest::TearDown();
  }
  bool install(const std::string &bytes) { return updater.installZip(as_bytes(bytes), KavPath(target), KavPath(temp)); }
  // Every file below the target folder (".obsolete" included) with its text.
  std::map<std::string, std::string> targetFiles() const
  {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(target))
      if (e.is_regular_file())
        out[std::filesystem::relative(e.path(), target).string()] = read_file(e.path().string());
    return out;
  }

  // Every entry below the target folder: folders as "<name>/", files with
  // their bytes, links with where they point.
  std::map<std::string, std::string> targetTree() const
  {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(target))
    {
      const std::string name = std::filesystem::relative(e.path(), target).string();
      // Asked before is_directory(), which follows links and would list a link to a folder as a
      // plain folder. The endings keep the kinds apart, so a file turned into a folder of the same
      // name changes the map.
      if (e.is_symlink())
        out[name + " ->"] = std::filesystem::read_symlink(e.path()).string();
      else if (e.is_directory())
        out[name + "/"] = "";
      else
        out[name] = read_file(e.path().string());
    }
    return out;
  }

  std::string root = make_temp_dir();
  std::string target, temp;
  RecordingUpdater updater{"1.0"};
};

TEST_F(InstallZipTest, InstallsEntriesAndKeepsReplacedFilesInObsolete)
{
  write_file(target + "/a.txt", "old a");
  ASSERT_TRUE(install(signedZip({{"a.txt", "new a"}, {"sub/", ""}, {"sub/b.txt", "new b"}})));
  EXPECT_EQ(read_file(target + "/a.txt"), "new a");
  EXPECT_EQ(read_file(target + "/sub/b.txt"), "new b");
  int backups = 0;
  // The backup is found by its content, so the test does not depend on how files in ".obsolete"
  // are named.
  for (const auto &e : std::filesystem::directory_iterator(target + "/.obsolete"))
    backups += read_file(e.path().string()) == "old a";
  EXPECT_EQ(backups, 1);
  // The archive's copy stays in the temporary folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp), std::filesystem::directory_iterator()), 1);
}

TEST_F(InstallZipTest, FailureOnThirdEntryRestoresTheFirstTwo)
{
  write_file(target + "/a.txt", "old a");
  write_file(target + "/b.txt", "old b");
  // A file where the third entry needs a folder.
  write_file(target + "/blocker", "in the way");
  ErrorLogCapture log;
  // "a.txt" and "b.txt" are already replaced when "blocker/c.txt" fails, which makes two restored
  // files; "d.txt" is never reached.
  EXPECT_FALSE(install(signedZip({{"a.txt", "new a"}, {"b.txt", "new b"}, {"blocker/c.txt", "c"}, {"d.txt", "d"}})));
  EXPECT_EQ(read_file(target + "/a.txt"), "old a");
  EXPECT_EQ(read_file(target + "/b.txt"), "old b");
  EXPECT_EQ(read_file(target + "/blocker"), "in the way");
  EXPECT_FALSE(path_exists(target + "/d.txt"));
  EXPECT_EQ(log.countFormat("Update failed, restoring files from backup"), 1);
  EXPECT_EQ(log.countFormat("Restored %s from %s"), 2);
}

// A failure part-way leaves the target exactly as it was: files the
// installation made are removed with the folders made for them, replaced
// files come back from their backups.
TEST_F(InstallZipTest, FailurePartWayLeavesTheTargetAsItWas)
{
  struct Case
  {
    const char *what;
    ZipEntries entries;
  };
  // The third case writes both files twice. The second "a.txt" replaces "new a", so the rollback
  // must go back past that to "old a", and "n.txt" must vanish although its second copy replaced a
  // first. In the second case the folders "x" and "x/y" have to go as well.
  const Case cases[] = {
    {"new file, then a file where a folder is needed", {{"new.txt", "n"}, {"blocker/c.txt", "c"}}},
    {"new file in new folders, then a blocked entry", {{"x/y/new.txt", "n"}, {"x/z.txt", "z"}, {"blocker/c.txt", "c"}}},
    {"replaced, new, the new one again, then blocked",
      {{"a.txt", "new a"}, {"n.txt", "1"}, {"n.txt", "2"}, {"a.txt", "newer a"}, {"blocker/c.txt", "c"}}},
    {"new file in an existing folder, then blocked", {{"keep/new.txt", "n"}, {"blocker/c.txt", "c"}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(target);
    // "keep" starts out empty, so a rollback that removed every folder it emptied, not just those
    // the installation made, would be noticed.
    std::filesystem::create_directories(target + "/keep");
    write_file(target + "/a.txt", "old a");
    write_file(target + "/blocker", "in the way");
    // Taken before ".obsolete" can exist, so the comparison also demands that the backup folder is
    // gone after the rollback.
    const std::map<std::string, std::string> before = targetTree();
    ErrorLogCapture log;
    EXPECT_FALSE(install(signedZip(c.entries)));
    EXPECT_EQ(targetTree(), before);
    EXPECT_EQ(log.countFormat("Update failed, restoring files from backup"), 1);
  }
}

// Names are checked before the first write: an archive whose second entry
// leaves the folder writes nothing at all, so nothing needs rolling back.
TEST_F(InstallZipTest, EntryLeavingTheFolderIsRefusedBeforeAnyWrite)
{
  write_file(target + "/a.txt", "old a");
  const std::map<std::string, std::string> before = targetTree();
  // "sub/../../x" enters a folder, returns to the target and then climbs out to root + "/x";
  // looking only at the start of a name would miss it. The harmless entries come first, so a check
  // made entry by entry would already have written them.
  const ZipEntries archives[] = {
    {{"new.txt", "n"}, {"../x", "x"}},
    {{"sub/new.txt", "n"}, {"a.txt", "new a"}, {"sub/../../x", "x"}},
  };
  for (const ZipEntries &entries : archives)
  {
    SCOPED_TRACE(entries.back().first);
    ErrorLogCapture log;
    EXPECT_FALSE(install(signedZip(entries)));
    EXPECT_EQ(targetTree(), before);
    EXPECT_FALSE(path_exists(root + "/x"));
    EXPECT_EQ(log.countFormat("Refused entry %s in %s"), 1);
    EXPECT_EQ(log.countFormat("Updated %s"), 0);
    EXPECT_EQ(log.countFormat("Update failed, restoring files from backup"), 0);
  }
}

TEST_F(InstallZipTest, RefusedArchivesWriteNothing)
{
  write_file(target + "/a.txt", "old a");
  const std::map<std::string, std::string> before = targetFiles();
  struct Case
  {
    const char *what;
    std::string bytes;
  };
  // Each archive also carries a harmless "new a", so any write before the refusal shows up as a
  // changed "a.txt".
  const Case cases[] = {
    {"entry leaving the folder", signedZip({{"a.txt", "new a"}, {"../x", "x"}})},
    {"absolute entry", signedZip({{"a.txt", "new a"}, {"/tmp/x", "x"}})},
    {"unsigned", zipBytes({{"a.txt", "new a"}}, nullptr)},
    {"signed with another key", zipBytes({{"a.txt", "new a"}}, &keys().other)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(install(c.bytes));
    EXPECT_EQ(targetFiles(), before);
    EXPECT_FALSE(path_exists(root + "/x"));
  }
}

TEST_F(InstallZipTest, LinkInTheTargetIsNotWrittenThrough)
{
  const std::string outside = root + "/outside";
  std::filesystem::create_directories(outside);
  // As text, "linked/evil.txt" stays inside the target; only a look at the folder on disk shows
  // that it leads outside.
  std::filesystem::create_directory_symlink(outside, target + "/linked");
  EXPECT_FALSE(install(signedZip({{"linked/evil.txt", "x"}})));
  EXPECT_FALSE(path_exists(outside + "/evil.txt"));
}

TEST_F(InstallZipTest, InstallUpdateTakesOnlyZipArchives)
{
  const std::string zip = signedZip({{"a.txt", "new a"}});
  ErrorLogCapture log;
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise end after three of its nine bytes. With an empty type, the type is worked out from
  // the bytes.
  EXPECT_FALSE(updater.installUpdate(as_bytes(std::string("MZ\x90\0\3rest", 9)), "", KavPath(target), KavPath(temp)));
  EXPECT_EQ(log.texts("Unknown update MIME %s"), std::vector<std::string>{"Unknown update MIME application/octet-stream"});
  // A given type counts even when the bytes are a good archive: with "; x" behind it, it is
  // refused. The same bytes with an empty type are recognised and installed below.
  EXPECT_FALSE(updater.installUpdate(as_bytes(zip), "application/zip; x", KavPath(target), KavPath(temp)));
  EXPECT_FALSE(path_exists(target + "/a.txt"));
  EXPECT_TRUE(updater.installUpdate(as_bytes(zip), "", KavPath(target), KavPath(temp)));
  EXPECT_EQ(read_file(target + "/a.txt"), "new a");
}
} // namespace
