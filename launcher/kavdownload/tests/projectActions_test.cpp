// The action natives: what they refuse, which script function gets which
// report, and the purify's masks and callback kinds.
#include "kavdownloadTestSupport.h"

#include <kav/kavStringList.h>

#include <testing/logCapture.h>

TEST_F(KavdownloadTest, AMissingFolderOrNameStartsNothing)
{
  struct Case
  {
    const char *call;
    const char *logged;
  };
  const Case cases[] = {
    {"kd.checkFilesFast(G, \"\", p, check, broken)", "Fast files check"},
    {"kd.downloadFiles(\"\", \"alpha\", p, st, done, err, net, pack)", "Download files"},
    {"kd.updateGameVersion(G, \"\", {done = done})", "Update files"},
    {"kd.updateKavp(\"\", \"alpha\", \"\", p, st, done, err)", "Update .kavp"},
    {"kd.forceSeeding(G, \"\", net)", "Forced seeding"},
    {"kd.uninstallGame(\"\", \"\", p, done, err)", "Uninstall files"},
    {"kd.purifyGame(G, \"\", \"*\", null, zero)", "Purify"},
  };
  for (const Case &c : cases)
  {
    // A fresh capture for each case, so that a refusal logged earlier cannot satisfy this one.
    ErrorLogCapture capture;
    // G is bound in the script because the table's texts are fixed, while the game folder is known
    // only at run time.
    EXPECT_EQ(kd("let G = \"" + game + "\"\nreturn " + c.call), "null") << c.call;
    EXPECT_TRUE(hasLine(capture, c.logged)) << c.call;
    EXPECT_TRUE(hasLine(capture, "Wrong function parameters")) << c.call;
  }
  // No project was made, so nothing can ever call the functions.
  EXPECT_TRUE(root.made.empty());
  EXPECT_TRUE(downloader_project_folders().empty());
}

TEST_F(KavdownloadTest, DownloadFilesHandsEachCallbackItsRole)
{
  ErrorLogCapture capture;
  EXPECT_EQ(kd("return kd.downloadFiles(\"" + game + "\", \"alpha\", p, st, done, err, net, pack)"), "null");
  EXPECT_TRUE(hasLine(capture, "Download files"));
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sdk(p).calls.back(), "download");
  // The recorders write 12.5 as p12 and KAV2_STATE_DOWNLOADING as s4. The first pump() delivers
  // both before the network status is reported, which fixes the log's opening.
  p->onProgress(12.5f);
  p->onStatus(KAV2_STATE_DOWNLOADING, KAV2_STATE_CHECKING);
  pump();
  KavdNetStatus stats{};
  p->onNetStatus(&stats);
  p->onPackComplete("base");
  p->onError(5);
  p->onError(6);
  p->onDownloadDone();
  p->onDownloadDone();
  pump();
  const std::string seen = global("log");
  EXPECT_EQ(seen.substr(0, 8), "p12;s4;n") << seen;
  // The error first clears the time left the record showed (0 s), then
  // reaches its function.
  EXPECT_NE(seen.find(";kbase;n;e5;done;"), std::string::npos) << seen;
  // The one-shot functions were let go when they were called.
  EXPECT_EQ(seen.find("e6"), std::string::npos) << seen;
  // The first and last positions agree only if "done;" occurs once; the search above has already
  // ruled out that it is missing.
  EXPECT_EQ(seen.find("done;"), seen.rfind("done;")) << seen;
}

TEST_F(KavdownloadTest, UpdateGameVersionReadsItsTableAndAMissingPackReachesNobody)
{
  EXPECT_EQ(kd("return kd.updateGameVersion(\"" + game +
                "\", \"alpha\", {progress = p, state = st, done = done, error = err, status = net})"),
    "null");
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sdk(p).calls.back(), "update");
  EXPECT_TRUE(p->slot(DownloaderProject::SLOT_PACK_COMPLETE).empty());
  // No function waits in this slot, so the report is dropped. The pack recorder's entries begin
  // with k, as "kbase" in the download test, which is what the last check looks for.
  p->onPackComplete("base");
  p->onProgress(3.0f);
  p->onStatus(KAV2_STATE_PREPARING, 0);
  pump();
  KavdNetStatus stats{};
  p->onNetStatus(&stats);
  p->onError(2);
  p->onDownloadDone();
  pump();
  const std::string seen = global("log");
  EXPECT_EQ(seen.substr(0, 6), "p3;s2;") << seen;
  EXPECT_NE(seen.find(";e2;done;"), std::string::npos) << seen;
  EXPECT_EQ(seen.find('k'), std::string::npos) << seen;
}

TEST_F(KavdownloadTest, CheckAndUninstallFillTheirSlots)
{
  kd("kd.checkFilesFast(\"" + game + "\", \"alpha\", p, check, broken)");
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sdk(p).calls.back(), "checkFast");
  p->onProgress(40.0f);
  // The list is reference counted. The test gives up its own reference before pump(), so the
  // functions called from there cannot depend on the test keeping the list alive.
  auto *names = new KavdStrings(std::vector<std::string>{"x"});
  p->onCheckFailed(names);
  names->release();
  pump();
  // One failed check calls two functions: check with false, then broken.
  EXPECT_EQ(global("log"), "p40;cfalse;b;");

  kd("::log = \"\"\nkd.uninstallGame(\"" + game + "\", \"alpha\", p, done, err)");
  EXPECT_EQ(sdk(p).calls.back(), "uninstall");
  p->onProgress(70.0f);
  // An error does not use up the done function, so both e1 and "done;" are heard.
  p->onError(1);
  p->onUninstallDone();
  pump();
  EXPECT_EQ(global("log"), "p70;e1;done;");
}

TEST_F(KavdownloadTest, ForcedSeedingAfterADownloadKeepsOnlyTheNetworkTables)
{
  // This download fills the slots first, so that the forced seeding has old functions to remove.
  kd("kd.downloadFiles(\"" + game + "\", \"alpha\", p, st, done, err, net, pack)");
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  kd("kd.forceSeeding(\"" + game + "\", \"alpha\", net)");
  EXPECT_EQ(sdk(p).calls.back(), "seed");
  for (DownloaderProject::Slot s : {DownloaderProject::SLOT_PROGRESS, DownloaderProject::SLOT_DONE,
         DownloaderProject::SLOT_ERROR, DownloaderProject::SLOT_STATE, DownloaderProject::SLOT_PACK_COMPLETE})
    EXPECT_TRUE(p->slot(s).empty()) << s;
  p->onProgress(50.0f);
  p->onError(5);
  p->onDownloadDone();
  KavdNetStatus stats{};
  p->onNetStatus(&stats);
  pump();
  const std::string seen = global("log");
  EXPECT_EQ(seen.substr(0, 1), "n") << seen;
  // The first semicolon is also the last character, so the log holds exactly one record, the
  // network one.
  EXPECT_EQ(seen.find(';'), seen.size() - 1) << seen;
}

TEST_F(KavdownloadTest, PurifyTakesItsMasksOrRefusesThem)
{
  struct Case
  {
    const char *masks;
    const char *ignored;
    const char *started; // the SDK call, "" for none
    const char *logged;  // "" for no refusal
  };
  // The recorded call shows the number of masks, then of ignore masks: a string counts as one, an
  // array by its length, a null ignore argument as 0. An empty mask array ends the call quietly
  // even with 5 as the ignore argument, which is refused after a real mask. One element that is
  // not a string refuses the whole array.
  const Case cases[] = {
    {"[]", "null", "", ""},
    {"[]", "5", "", ""},
    {"\"*.tmp\"", "null", "purify 1 0", ""},
    {"[\"a\", \"b\"]", "\"c\"", "purify 2 1", ""},
    {"\"a\"", "[\"c\", \"d\", \"e\"]", "purify 1 3", ""},
    {"\"a\"", "[]", "purify 1 0", ""},
    {"\"a\"", "5", "", "Ignore mask must be array or string or null"},
    {"null", "null", "", "Ignore mask must be array or string"},
    {"7", "null", "", "Ignore mask must be array or string"},
    {"[\"a\", 1]", "null", "", "File mask must be string"},
    {"\"a\"", "[\"c\", null]", "", "File mask must be string"},
  };
  for (const Case &c : cases)
  {
    // Without the release, the previous case's project would be found again and none made; without
    // the clear, a refused case would still see the earlier one in root.made.
    release_downloader_projects();
    root.made.clear();
    ErrorLogCapture capture;
    const std::string call = std::string("kd.purifyGame(\"") + game + "\", \"alpha\", " + c.masks + ", " +
                             c.ignored + ", zero)";
    EXPECT_EQ(kd("return " + call), "null") << call;
    EXPECT_TRUE(hasLine(capture, "Purify")) << call;
    if (*c.logged)
      EXPECT_TRUE(hasLine(capture, c.logged)) << call;
    else
      EXPECT_EQ(lineCount(capture, "mask must be"), 0) << call;
    if (*c.started)
    {
      ASSERT_EQ(root.made.size(), 1u) << call;
      EXPECT_EQ(root.made[0]->calls.back(), c.started) << call;
    }
    else
    {
      // Not even a project when the masks are refused or empty.
      EXPECT_TRUE(root.made.empty()) << call;
    }
  }
}

TEST_F(KavdownloadTest, PurifyCallsAClosureByTheParametersItDeclares)
{
  struct Case
  {
    const char *callback;
    const char *heard;
  };
  // A script function refuses a wrong number of arguments, so the call has to fit the declaration:
  // functions without parameters are called with nothing, those with one get true.
  const Case cases[] = {
    {"zero", "z;"},
    {"one", "otrue;"},
    {"@() ::log += \"lambda0;\"", "lambda0;"},
    {"@(ok) ::log += \"lambda\" + ok + \";\"", "lambdatrue;"},
  };
  for (const Case &c : cases)
  {
    kd(std::string("::log = \"\"\nkd.purifyGame(\"") + game + "\", \"alpha\", \"*\", null, " + c.callback + ")");
    DownloaderProject *p = project();
    ASSERT_NE(p, nullptr);
    p->onPurifyDone();
    // The first report used up the function, so this one must add nothing to the log.
    p->onPurifyDone();
    pump();
    EXPECT_EQ(global("log"), c.heard) << c.callback;
  }
}
