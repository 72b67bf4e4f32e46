// checkLauncherUpdates and updateLauncher against the web-API HTTPS
// stand-in on loopback: the version comparison, the failover's end, the
// update program's signature, its file name and folder, the progress posts
// and the save failure's box.
#include "systemModuleTestSupport.h"

#include "../launcherUpdate.h"

#include <launcher/kavpmasterFailbackCb.h>
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>
#include <launcher/signKey.h>
#include <launcher/signatures.h>

#include <kav/kavEncoding.h>
#include <kav/kavHttpManager.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <testing/webApiServer.h>

#include <mutex>
#include <random>
#include <regex>

namespace
{
// Guards the list, so the presenter may run on another thread while a test polls it.
std::mutex boxes_lock;
std::vector<std::string> boxes_shown;

// Stands in for the real message box: it notes the text and answers at once, so no test waits for
// a user.
int record_box(const MessageBoxRequest &r)
{
  std::lock_guard<std::mutex> g(boxes_lock);
  boxes_shown.push_back(r.text);
  return 1;
}

void clearBoxes()
{
  std::lock_guard<std::mutex> g(boxes_lock);
  boxes_shown.clear();
}

// Returns a copy, which the caller can compare after the lock is released.
std::vector<std::string> boxes()
{
  std::lock_guard<std::mutex> g(boxes_lock);
  return boxes_shown;
}

class LauncherUpdateTest : public SystemModuleTest
{
protected:
  // Made on first use and shared by the tests of this fixture; SetUp resets it so that one test's
  // answers do not reach the next.
  static WebApiServer &server()
  {
    static WebApiServer s;
    return s;
  }
  static const TestKeyPair &keys() { return test_key_pair(); }

  void SetUp() override
  {
    // Made once, before the fixture points TMPDIR at a folder of the test.
    keys();
    SystemModuleTest::SetUp();
    server().reset();
    saved = kavpmaster_settings();
    // Starts without fallback hosts; the failover test adds the second address itself.
    kavpmaster_settings() = KavpmasterSettings{"https://" + server().host(0), {}, ""};
    kavpmaster_failback_settings() = {3, 20};
    KavHttpManager::instance()->caFiles.set({{"*", KavPath(server().caFile())}});
    set_sign_public_key(keys().main.publicPem);
    savedId = launcher_state().launcherId;
    savedVersion = launcher_state().launcherVersion;
    // The id and version are sent in requests and become part of the saved file's name, so the
    // expectations below depend on these exact values.
    launcher_state().launcherId = "kelvarn";
    launcher_state().launcherVersion = MemString("1.2.3");
    previousPresenter = set_message_box_presenter(record_box);
    clearBoxes();
    // The script functions write one running log: a finished update may read "p40;p100;done;",
    // which shows both the order and the number of calls.
    sys(R"(
::log <- ""
::p <- function(v) { ::log += "p" + v + ";" }
::done <- function() { ::log += "done;" }
::err <- function() { ::log += "err;" }
)");
    install = dir + "/game";
  }
  void TearDown() override
  {
    SystemModuleTest::TearDown();
    KavHttpManager::release();
    // Runs leftover actions while record_box is still installed, so a late message box is recorded
    // and does not reach the restored presenter.
    perform_delayed_actions();
    set_message_box_presenter(previousPresenter);
    kavpmaster_settings() = saved;
    kavpmaster_failback_settings() = {};
    set_sign_public_key("");
    set_sign_public_key(SignedKind::UPDATER, "");
    launcher_state().launcherId = savedId;
    launcher_state().launcherVersion = savedVersion;
  }

  // The main loop's part: queued callbacks and delayed actions.
  bool pumpUntil(const std::function<bool()> &cond, int limit_ms = 20000)
  {
    // Worker results reach the script only through this pumping on the test's thread. Queued
    // callbacks run first, then delayed actions, and the condition is tested last so that it sees
    // the effects of both.
    return wait_until(
      [&] {
        while (script_cb_queue.process())
        {
        }
        perform_delayed_actions();
        return cond();
      },
      limit_ms);
  }
  std::string heard() { return global("log"); }
  bool logHas(const char *part)
  {
    // Searches the whole log so far, so a test with several passes must empty ::log between them
    // or an earlier "err;" would match at once.
    return pumpUntil([&] { return heard().find(part) != std::string::npos; });
  }

  std::string checkVersion()
  {
    // Anyone calling this repeatedly must set ::answer to null first, or the previous answer could
    // be taken for the new one.
    sys("sys.checkLauncherUpdates(function(v) { ::answer <- v })");
    return delivered("answer");
  }

  // A stored zip of `size` incompressible bytes, signed with `key` (none:
  // unsigned).
  std::string updateZip(size_t size, const TestKey *key)
  {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char &c : bytes)
      c = char(random());
    const std::string path = dir + "/update.zip";
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // this helper returns a string.
    EXPECT_TRUE(write_zip(path, {{"setup.bin", bytes}}, true));
    if (key)
    {
      EXPECT_GT(sign_zip_file(path.c_str(), key->privatePath.c_str()), 0);
    }
    return read_file(path);
  }
  // The master names the program by its digest; the program is `bytes`.
  void serveUpdate(const std::string &bytes)
  {
    // The service's reply is the digest on one line and the address on the next. The digest is
    // taken from the same bytes, so it always matches and a refusal must have another cause.
    server().script("/files/upd.exe", bytes);
    server().script("/launcher/update.php",
      kav_md5_hex(bytes.data(), bytes.size()) + "\nhttps://" + server().host(0) + "/files/upd.exe");
  }
  void startUpdate(const std::string &folder)
  {
    EXPECT_EQ(sys("sys.updateLauncher(\"" + folder + "\", ::p, ::done, ::err)\nreturn 1"), "1");
  }
  // Every file below a folder, by its name there.
  static std::vector<std::string> filesIn(const std::string &folder)
  {
    // Looks one level deep and lists subfolders too, such as "old". A missing folder, or a plain
    // file in its place, gives an empty list.
    std::vector<std::string> out;
    if (std::filesystem::is_directory(folder))
      for (const auto &e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    return out;
  }

  KavpmasterSettings saved;
  std::string savedId;
  MemString savedVersion;
  message_box_presenter_t previousPresenter = nullptr;
  std::string install;
};

TEST_F(LauncherUpdateTest, OnlyANewerServiceVersionIsAnUpdate)
{
  struct Case
  {
    const char *answer, *expected;
  } cases[] = {{"1.2.4", "true"}, {"1.2.3.1", "true"}, {"1.10", "true"}, {"2", "true"}, {"1.2.3", "false"},
    {"1.2.2", "false"}, {"1.2", "false"}, {"0.9.9", "false"}, {"", "false"}};
  for (const Case &c : cases)
  {
    server().reset();
    server().script("/launcher/version.php", c.answer);
    sys("::answer <- null");
    EXPECT_EQ(checkVersion(), c.expected) << c.answer;
  }
  const auto seen = server().requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().path, "/launcher/version.php");
  EXPECT_EQ(seen.back().fields, (std::map<std::string, std::string>{{"app_id", "kelvarn"}, {"ver", "1.2.3"}}));
}

TEST_F(LauncherUpdateTest, AVersionCheckThatFailsEverywhereAnswersFalse)
{
  kavpmaster_settings().fallbackHosts = {server().address(1)};
  server().setDown(server().address(0), true);
  server().setDown(server().address(1), true);
  // A null callback asks nothing.
  sys("sys.checkLauncherUpdates(null)");
  ErrorLogCapture log;
  EXPECT_EQ(checkVersion(), "false");
  // Two requests are one check tried on two hosts, which also proves that the null callback sent
  // none.
  EXPECT_EQ(server().requests().size(), 2u);
  // The line is logged when the first host gives way to the second, not again once the second has
  // failed.
  EXPECT_EQ(log.texts("Couldn't work with %s, doing failback call").size(), 1u);
}

TEST_F(LauncherUpdateTest, ASignedProgramIsSavedUnderAUniqueNameBeforeDoneIsPosted)
{
  // 3 << 20 is 3145728 bytes, or 3 MiB, which gives the download some progress to report.
  const std::string program = updateZip(3 << 20, &keys().main);
  serveUpdate(program);
  // Leftovers are planted both in the folder and in its "old" subfolder, since both must be
  // cleared.
  std::filesystem::create_directories(install + "/launcher_upd/old");
  write_file(install + "/launcher_upd/old/stale.exe", "old");
  write_file(install + "/launcher_upd/stale.exe", "old");
  ErrorLogCapture log;
  startUpdate(install);
  // Nothing is pumped between this and the listing, so the program must already be on disk when
  // "done" is heard.
  ASSERT_TRUE(logHas("done;")) << heard();

  const auto files = filesIn(install + "/launcher_upd");
  std::vector<std::string> programs;
  for (const std::string &f : files)
    if (f != "old")
      programs.push_back(f);
  ASSERT_EQ(programs.size(), 1u);
  // The name is id, version, "upd" and eight letters, as in kelvarn_1.2.3_updABCDEFGH.exe.
  EXPECT_TRUE(std::regex_match(programs[0], std::regex("kelvarn_1\\.2\\.3_upd[A-Y]{8}\\.exe"))) << programs[0];
  const std::string path = install + "/launcher_upd/" + programs[0];
  EXPECT_EQ(read_file(path), program);
  EXPECT_TRUE(filesIn(install + "/launcher_upd/old").empty()) << "the old files are gone, the folder stays";
  EXPECT_TRUE(hasLine(log, "Full updater command line: " + path + " /DIR=\"" + install + "\" /SILENT"));

  // Progress: each post a new percent, never 0 first.
  const std::string seen = heard();
  // With position 0, rfind tests only the start of the log, so this rejects a leading "p0;" and
  // nothing further on.
  EXPECT_EQ(seen.rfind("p0;", 0), std::string::npos) << seen;
  EXPECT_NE(seen.find("p"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("err;"), std::string::npos);
  const auto sent = server().requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].path, "/launcher/update.php");
  EXPECT_EQ(sent[0].fields, (std::map<std::string, std::string>{{"app_id", "kelvarn"}, {"consist", "1"}}));
}

TEST_F(LauncherUpdateTest, ProgramsWithoutTheConfiguredSignatureAreRefusedUnsaved)
{
  const std::string plain = updateZip(4096, nullptr);
  // Properly signed but with the other key, so the loop covers a wrong signature as well as an
  // absent one.
  const std::string foreign = updateZip(4096, &keys().other);
  for (const std::string *program : {&plain, &foreign})
  {
    sys("::log <- \"\"");
    serveUpdate(*program);
    ErrorLogCapture log;
    startUpdate(install);
    ASSERT_TRUE(logHas("err;"));
    EXPECT_EQ(lineCount(log, "Update error"), 1);
    EXPECT_EQ(heard().find("done;"), std::string::npos);
    EXPECT_TRUE(filesIn(install + "/launcher_upd").empty());
  }
}

// With a key of its own ("updaterSignPublicKey"), the updater program is
// told apart from what the main key signs (skins, manifests): an archive
// signed with the main key is refused, one signed with the updater's key
// is saved.
TEST_F(LauncherUpdateTest, AnUpdaterKeyOfItsOwnRefusesProgramsSignedWithTheMainKey)
{
  // The main key stays configured, so the first case shows that an updater key replaces it for
  // programs and is not merely added to it.
  set_sign_public_key(SignedKind::UPDATER, keys().other.publicPem);
  struct Case
  {
    const char *what;
    std::string program;
    const char *heard;
    size_t saved;
  } cases[] = {
    {"main key", updateZip(4096, &keys().main), "err;", 0},
    {"updater key", updateZip(4096, &keys().other), "done;", 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    sys("::log <- \"\"");
    serveUpdate(c.program);
    startUpdate(install);
    ASSERT_TRUE(logHas(c.heard)) << heard();
    EXPECT_EQ(filesIn(install + "/launcher_upd").size(), c.saved);
  }
}

TEST_F(LauncherUpdateTest, NoItemAndAnEmptyProgram)
{
  // The reply holds neither digest nor address, so there is nothing to download and the update
  // ends in err.
  server().script("/launcher/update.php", "NOITEM");
  startUpdate(install);
  ASSERT_TRUE(logHas("err;"));
  EXPECT_EQ(heard().find("done;"), std::string::npos);

  // An empty program: done, and nothing written.
  sys("::log <- \"\"");
  serveUpdate("");
  startUpdate(install);
  ASSERT_TRUE(logHas("done;"));
  EXPECT_EQ(heard().find("err;"), std::string::npos);
  EXPECT_TRUE(filesIn(install + "/launcher_upd").empty());
}

TEST_F(LauncherUpdateTest, WithoutAUsableFolderTheProgramGoesToTheTemporaryFolder)
{
  const std::string outside = dir + "/outside";
  std::filesystem::create_directories(outside + "/target");
  // A plain file holds the name, so the folder cannot be created there.
  write_file(install + "/launcher_upd", "a file");
  std::filesystem::create_directories(dir + "/game/sub");
  // The link leads out of the launcher's folders; following it would put the program in
  // outside/target.
  std::filesystem::create_symlink(outside + "/target", dir + "/game/sub/launcher_upd");
  struct Case
  {
    const char *what;
    std::string folder;
  } cases[] = {
    {"a plain file in the folder's place", install},
    {"a link in the folder's place", dir + "/game/sub"},
    {"an install folder outside the launcher's folders", outside},
  };
  serveUpdate(updateZip(4096, &keys().main));
  for (const Case &c : cases)
  {
    // Emptied for each case, so the single file found afterwards belongs to that case.
    for (const std::string &f : filesIn(temp))
      std::filesystem::remove(temp + "/" + f);
    sys("::log <- \"\"");
    ErrorLogCapture log;
    startUpdate(c.folder);
    ASSERT_TRUE(logHas("done;")) << c.what;
    EXPECT_EQ(log.texts("Couldn't create folder %s, using temp folder %s").size(), 1u) << c.what;
    const auto files = filesIn(temp);
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0].rfind("kelvarn_1.2.3_upd", 0), 0u) << c.what;
  }
  // The obstacles must come through untouched: the file keeps its text, the link's target stays
  // empty and no folder appears outside.
  EXPECT_EQ(read_file(install + "/launcher_upd"), "a file");
  EXPECT_TRUE(filesIn(outside + "/target").empty());
  EXPECT_FALSE(std::filesystem::exists(outside + "/launcher_upd"));
}

TEST_F(LauncherUpdateTest, ANameLeavingTheFolderIsNotWrittenAndTheUserIsTold)
{
  struct Case
  {
    // From game/launcher_upd the first name climbs two levels, to the test's own folder. In the
    // second, "kelvarn_" counts as a folder and takes up one "..", so the path ends in game. The
    // two loops below search exactly these places.
    const char *id, *version;
  } cases[] = {{"../../escaped", "1.2.3"}, {"kelvarn", "/../../escaped"}};
  serveUpdate(updateZip(4096, &keys().main));
  for (const Case &c : cases)
  {
    launcher_state().launcherId = c.id;
    launcher_state().launcherVersion = MemString(c.version);
    clearBoxes();
    sys("::log <- \"\"");
    startUpdate(install);
    ASSERT_TRUE(logHas("err;")) << c.id;
    // Pumped for separately, since the box may appear later than the "err" callback.
    EXPECT_TRUE(pumpUntil([] { return !boxes().empty(); })) << c.id;
    EXPECT_EQ(boxes(), std::vector<std::string>{"kavrel/err_save_file"});
    EXPECT_EQ(heard().find("done;"), std::string::npos);
    EXPECT_TRUE(filesIn(install + "/launcher_upd").empty());
    for (const std::string &f : filesIn(dir))
      EXPECT_EQ(f.find("escaped"), std::string::npos) << f;
    for (const std::string &f : filesIn(install))
      EXPECT_EQ(f.find("escaped"), std::string::npos) << f;
  }
}

TEST_F(LauncherUpdateTest, EachChangedPercentIsPostedOnce)
{
  ScriptFuncRef progress = rootFunction("p");
  // Driven directly, without a server. The other two script functions are empty, so only progress
  // can reach the log.
  auto *cb = new launchersystem::LauncherUpdateCb(ScriptFuncRef(), std::move(progress), ScriptFuncRef(), install,
    launchersystem::ConfinedFolder{temp, ""}, "kelvarn", "1.2.3");
  // Both zeros post nothing, the first 5 posts and its repeat does not, then 9 and the first 100
  // post: three posts from seven calls.
  for (int percent : {0, 0, 5, 5, 9, 100, 100})
  {
    cb->onProgress("https://x/upd.exe", percent);
    while (script_cb_queue.process())
    {
    }
  }
  EXPECT_EQ(heard(), "p5;p9;p100;");
  // The test does not delete the object and makes this its last call on it.
  cb->onComplete("https://x/upd.exe");
  while (script_cb_queue.process())
  {
  }
}

TEST(LauncherUpdateLetters, EightLettersFromAToY)
{
  std::set<char> seen;
  for (int i = 0; i < 200; ++i)
  {
    std::string letters;
    ASSERT_TRUE(launchersystem::draw_update_letters(letters));
    ASSERT_EQ(letters.size(), 8u);
    for (char c : letters)
    {
      ASSERT_GE(c, 'A');
      ASSERT_LE(c, 'Y');
      seen.insert(c);
    }
  }
  // 1600 draws of 25 letters: every one of them turns up.
  EXPECT_EQ(seen.size(), 25u);
}
} // namespace
