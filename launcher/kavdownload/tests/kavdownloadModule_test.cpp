// The module's constants, its argument conversion, the network settings it
// passes to the downloader root and its small questions.
#include "kavdownloadTestSupport.h"

#include <launcher/kavdownload.h>
#include <launcher/launcherState.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
// The words of a text, sorted (a table's slots come in no set order).
std::vector<std::string> sorted_words(const std::string &text)
{
  // Repeated words stay in the list, so comparing two sorted lists also notices a name that turns
  // up twice. Splitting on white space drops the space the scripts leave at the end.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}
} // namespace

TEST_F(KavdownloadTest, ConstantsAreCompileTimeConstantsAndModuleMembers)
{
  // The names stand here as k.slice(5) leaves them: KAV2_STATE_DONE is compared as STATE_DONE=5.
  // Whole lists are compared, so an extra integer in the module fails the test just like a missing
  // one.
  const std::string expected = "STATE_UNKNOWN=0 STATE_CHECKING=1 STATE_PREPARING=2 STATE_COPYING=3 "
                               "STATE_DOWNLOADING=4 STATE_DONE=5 STATE_SEEDING=6 STATE_DOWNLOADING_KAVP=7 "
                               "STATE_PATCH_PREPARING=8 STATE_PATCH_GAMERES=9 STATE_PATCH_TEX=10 "
                               "STATE_PATCH_FINISHING=11 ERROR_UNKNOWN=0 ERROR_ACCESS_RIGHTS=1 ERROR_SPACE=2 "
                               "ERROR_DISK=5 ERROR_UNPACKING_ARCHIVE=6 ERROR_FILE_LOCKED=7 ERROR_KAVP=4 "
                               "ERROR_KAVP_ACCESS=9 ERROR_NO_KAVP_DOWNLOADED=10";
  EXPECT_EQ(sorted_words(kd(R"(local out = ""
foreach (k, v in kd) if (type(v) == "integer") out += k.slice(5) + "=" + v + " "
return out)")),
    sorted_words(expected));
  // The constant table: a script compiled now sees them without the module,
  // as constants (a constant cannot be assigned).
  EXPECT_EQ(run("return KAV2_ERROR_KAVP + \",\" + KAV2_STATE_PATCH_FINISHING + \",\" + KAV2_ERROR_FILE_LOCKED + \",\" + "
                "(\"KAV2_STATE_DONE\" in getconsttable())"),
    "4,11,7,true");
  // The error values are the keys of the table, so two names with one value would share a slot and
  // bring the length below 9. The type is tested first, so short function names such as setDHT are
  // not sliced.
  EXPECT_EQ(kd(R"(local seen = {}
foreach (k, v in kd) if (type(v) == "integer" && k.slice(0, 11) == "KAV2_ERROR_") seen[v] <- true
return $"{3 in seen} {8 in seen} {seen.len()}")"),
    "false false 9");
}

TEST_F(KavdownloadTest, NativesOfThisModuleCarryTheirParameterCounts)
{
  // Each count includes the hidden "this" of a script function and is one more than the arguments
  // a caller writes: setDHT/2 takes one argument, getRespatchStep/1 none.
  EXPECT_EQ(sorted_words(kd(R"(local out = ""
foreach (k, v in kd) if (type(v) == "function") out += k + "/" + v.getfuncinfos().parameters.len() + " "
return out)")),
    sorted_words("setupCDN/5 overrideKavpmaster/2 kavpmasterFallbackIp/2 kavpmasterFallbackHosts/2 "
                 "checkFilesFast/6 updateKavp/8 updateGameVersion/4 downloadFiles/9 uninstallGame/6 forceSeeding/4 "
                 "purifyGame/6 forceHttpSeed/2 forceAddPeer/3 setForeignCdnTimeout/2 setDownloadLimit/2 "
                 "setUploadLimit/2 setDHT/2 setPeerExchange/2 setUTP/2 getTimeDiff/2 isLauncherRestartNeeded/1 "
                 "launcherHasUpdate/1 enableContentPack/4 enableContentPacks/3 setPackPriority/5 "
                 "getPackFilesSize/4 getPacksFilesSize/4 getKavpFiles/3 checkKavpSign/4 getLocalGameVersion/3 "
                 "pauseDownload/3 resumeDownload/3 stopDownload/3 ignoreFileTimeInFastCheck/3 "
                 "forceFileTimeInFastCheck/3 kavpExist/3 getRespatchStep/1 resetFastCheckResult/3 setSeedingOn/2 "
                 "addCleanupMask/4 addCleanupIgnoreMask/4 getErrorDesc/3 checkGameVersion/6"));
  EXPECT_EQ(kd("return kd.setDHT.getfuncinfos().name"), "setDHT");
}

TEST_F(KavdownloadTest, ArgumentsAreConvertedOrRefusedBeforeTheNativeRuns)
{
  struct Case
  {
    const char *call;
    const char *answer;
    // What the recording root must have been told, in order; empty when the call may not reach it.
    std::vector<std::string> settings;
  };
  // Integer parameters cut a float toward zero, so -2.9 becomes -2 and reaches the unsigned upload
  // limit as 4294967294. Switches go by truth: null, false, 0 and 0.0 turn them off, but an empty
  // string or array turns them on. A port of 0 or an empty host is answered with false, not with
  // an error.
  const Case cases[] = {
    {"kd.setDownloadLimit(2.9)", "null", {"down 2"}},
    {"kd.setUploadLimit(-2.9)", "null", {"up " + std::to_string(uint32_t(-2))}},
    {"kd.setDownloadLimit(\"2\")", "error: Wrong argument type, expected 'integer', got 'string'", {}},
    {"kd.setForeignCdnTimeout(2.9)", "null", {"cdnTimeout 2"}},
    {"kd.setDHT(0)", "null", {"dht 0"}},
    {"kd.setDHT(null)", "null", {"dht 0"}},
    {"kd.setDHT(false)", "null", {"dht 0"}},
    {"kd.setDHT(0.0)", "null", {"dht 0"}},
    {"kd.setDHT(\"\")", "null", {"dht 1"}},
    {"kd.setDHT(1)", "null", {"dht 1"}},
    {"kd.setPeerExchange([])", "null", {"pex 1"}},
    {"kd.setUTP(null)", "null", {"utp 0"}},
    {"kd.forceAddPeer(\"127.0.0.1\", 6881.7)", "true", {"peer 127.0.0.1:6881"}},
    {"kd.forceAddPeer(\"no.such.host\", 6881)", "true", {"peer no.such.host:6881"}},
    {"kd.forceAddPeer(\"h\", 0)", "false", {}},
    {"kd.forceAddPeer(\"\", 6881)", "false", {}},
    {"kd.forceAddPeer(7, 6881)", "error: Wrong argument type, expected 'string', got 'integer'", {}},
    // The first bad argument reports.
    {"kd.forceAddPeer(null, \"x\")", "error: Wrong argument type, expected 'string', got 'null'", {}},
    {"kd.forceAddPeer(\"h\", \"x\")", "error: Wrong argument type, expected 'integer', got 'string'", {}},
    {"kd.forceHttpSeed(\"http://a/\")", "null", {"seed http://a/"}},
    {"kd.forceHttpSeed([\"http://a/\", \"http://b/\"])", "null", {"seed http://a/", "seed http://b/"}},
    {"kd.forceHttpSeed([5, null])", "null", {"seed 5", "seed null"}},
    {"kd.forceHttpSeed(5)", "null", {}},
    {"kd.forceHttpSeed({a = \"http://a/\"})", "null", {}},
  };
  for (const Case &c : cases)
  {
    // The root keeps collecting over the whole test, so each case has to start from an empty list.
    root.settings.clear();
    EXPECT_EQ(kd(std::string("return ") + c.call), c.answer) << c.call;
    EXPECT_EQ(root.settings, c.settings) << c.call;
  }
}

TEST_F(KavdownloadTest, AnotherArgumentCountIsRefusedByTheVm)
{
  // Both directions are covered: forceSeeding gets one of its three arguments and downloadFiles
  // seven of eight, while setUTP and launcherHasUpdate get one too many.
  const char *calls[] = {"kd.forceSeeding(\"a\")", "kd.setDHT()", "kd.setUTP(1, 2)", "kd.getTimeDiff()",
    "kd.launcherHasUpdate(1)", "kd.downloadFiles(\"a\", \"b\", 1, 2, 3, 4, 5)"};
  for (const char *call : calls)
  {
    root.settings.clear();
    EXPECT_NE(kd(std::string("return ") + call).find("error: wrong number of parameters"), std::string::npos)
      << call;
    EXPECT_TRUE(root.settings.empty()) << call;
  }
  EXPECT_TRUE(root.made.empty());
}

TEST_F(KavdownloadTest, WithoutADownloaderTheSettingsGoNowhere)
{
  launcher_state().downloader = nullptr;
  // The two settings must pass without a script error, which kd would return as text in place of
  // the peer's "false".
  EXPECT_EQ(kd("kd.setDHT(true)\nkd.forceHttpSeed(\"http://a/\")\nreturn kd.forceAddPeer(\"h\", 1)"), "false");
  EXPECT_TRUE(root.settings.empty());
}

// With false no reset is asked for, so the 0 has to come from the first call setting the start
// time itself. The child process reports a match only through its exit code.
TEST_F(KavdownloadTest, FirstTimeDiffInADeathTestProcessAnswersZero)
{
  // A process of its own (the test alone, run again), so this call is its
  // first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _exit: the host still runs, and nothing of it may be torn down by the
  // process's exit handlers.
  EXPECT_EXIT(_exit(kd("return kd.getTimeDiff(false)") == "0" ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(KavdownloadTest, TimeDiffCountsWholeSecondsFromTheFirstCallOrTheLastReset)
{
  // The start time belongs to the process: another test may have set it.
  EXPECT_EQ(kd("kd.getTimeDiff(true)\nreturn kd.getTimeDiff(false)"), "0");
  // The native counts seconds of the system's clock: one has to pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // null counts as false and leaves the start alone. Whole seconds are subtracted, so the 1.1 s
  // sleep shows as 1 or 2: from 10.2 to 11.3 gives 1, from 10.95 to 12.05 gives 2.
  const int before = std::stoi(kd("return kd.getTimeDiff(null)"));
  EXPECT_GE(before, 1);
  EXPECT_LE(before, 2);
  // A non-empty string counts as true and resets the start, which the direct C++ call below must
  // then read as well.
  EXPECT_EQ(kd("return kd.getTimeDiff(\"reset\")"), "0");
  EXPECT_EQ(kavdownload::time_diff(false), 0);
}

TEST_F(KavdownloadTest, TheRestartQuestionsReadTheShellsFlags)
{
  LauncherState &s = launcher_state();
  // The launcher state is global and outlives this test, so both flags are put back at the end. A
  // failed EXPECT does not leave the test, so the restore is still reached.
  const bool savedNeeded = s.launcherRestartNeeded, savedFound = s.restartRequestFound;
  s.launcherRestartNeeded = false;
  s.restartRequestFound = false;
  EXPECT_EQ(kd("return kd.isLauncherRestartNeeded() + \" \" + kd.launcherHasUpdate()"), "false false");
  s.launcherRestartNeeded = true;
  EXPECT_EQ(kd("return kd.isLauncherRestartNeeded() + \" \" + kd.launcherHasUpdate()"), "true false");
  s.restartRequestFound = true;
  s.launcherRestartNeeded = false;
  EXPECT_EQ(kd("return kd.isLauncherRestartNeeded() + \" \" + kd.launcherHasUpdate()"), "false true");
  s.launcherRestartNeeded = savedNeeded;
  s.restartRequestFound = savedFound;
}
