// The natives that act on a project without starting an action: what each
// asks of the SDK project, their quiet and logged checks, the pack and mask
// arguments, seeding of every project, and the manifest's version, presence
// and signature over real files and a run-time key.
#include "kavdownloadMasterSupport.h"

#include <testing/logCapture.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

TEST_F(KavdownloadTest, ControlNativesForwardToTheSdkProject)
{
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  RecordingSdkProject &s = sdk(p);
  s.pauseAnswer = true;
  s.errorText = "disk full";
  s.packSize = 77;
  const std::string args = "\"" + game + "\", \"alpha\"";
  struct Case
  {
    std::string call;
    const char *result;
    const char *asked; // "" asks nothing of the SDK project
  };
  const Case cases[] = {
    {"kd.pauseDownload(" + args + ")", "true", "pause"},
    {"kd.resumeDownload(" + args + ")", "true", "resume"},
    {"kd.getErrorDesc(" + args + ")", "disk full", ""},
    {"kd.ignoreFileTimeInFastCheck(" + args + ")", "null", "fileTime 1"},
    {"kd.forceFileTimeInFastCheck(" + args + ")", "null", "fileTime 2"},
    {"kd.resetFastCheckResult(" + args + ")", "null", "resetFastCheck"},
    {"kd.enableContentPack(" + args + ", \"hd\")", "null", "enable hd"},
    {"kd.setPackPriority(" + args + ", \"hd\", 7.9)", "null", "priority hd 7"},
    {"kd.getPackFilesSize(" + args + ", \"hd\")", "77", "size hd"},
    {"kd.getPacksFilesSize(" + args + ", [\"a\", \"a\", \"\", 5])", "77", "sizes 5 a"},
  };
  for (const Case &c : cases)
  {
    s.asked.clear();
    EXPECT_EQ(kd("return " + c.call), c.result) << c.call;
    EXPECT_EQ(s.asked, *c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{}) << c.call;
  }
  // An empty error text is the empty string, not null.
  s.errorText.clear();
  EXPECT_EQ(kd("return typeof kd.getErrorDesc(" + args + ")"), "string");
  // The same project answered every call.
  EXPECT_EQ(root.made.size(), 1u);

  // stopDownload stops the SDK project (and any manifest update).
  s.calls.clear();
  EXPECT_EQ(kd("return kd.stopDownload(" + args + ")"), "null");
  EXPECT_EQ(s.calls, std::vector<std::string>{"stop"});
}

TEST_F(KavdownloadTest, QuietAndLoggedChecksOfMissingTexts)
{
  struct Case
  {
    std::string call;
    const char *result;
    bool logged;
  };
  const std::string g = "\"" + game + "\"";
  const Case cases[] = {
    {"kd.resetFastCheckResult(" + g + ", \"\")", "null", false},
    {"kd.kavpExist(\"\", \"alpha\")", "false", false},
    {"kd.getLocalGameVersion(" + g + ", \"\")", "", false},
    {"kd.checkKavpSign(" + g + ", \"alpha\", \"\")", "false", false},
    {"kd.enableContentPack(" + g + ", \"alpha\", \"\")", "null", false},
    {"kd.enableContentPacks(\"\", \"alpha\")", "null", false},
    {"kd.setPackPriority(" + g + ", \"alpha\", \"\", 1)", "null", false},
    {"kd.getPackFilesSize(" + g + ", \"alpha\", \"\")", "0", false},
    {"kd.getPacksFilesSize(" + g + ", \"\", [\"a\"])", "0", false},
    {"kd.getPacksFilesSize(" + g + ", \"alpha\", \"a\")", "0", false},
    {"kd.addCleanupMask(" + g + ", \"\", \"*\")", "null", false},
    {"kd.addCleanupIgnoreMask(\"\", \"alpha\", \"*\")", "null", false},
    {"kd.ignoreFileTimeInFastCheck(" + g + ", \"\")", "null", true},
    {"kd.forceFileTimeInFastCheck(\"\", \"alpha\")", "null", true},
  };
  for (const Case &c : cases)
  {
    ErrorLogCapture capture;
    EXPECT_EQ(kd("return " + c.call), c.result) << c.call;
    EXPECT_EQ(hasLine(capture, "Wrong function parameters"), c.logged) << c.call;
  }
  EXPECT_TRUE(root.made.empty()) << "no check made a project";
}

TEST_F(KavdownloadTest, ControlWithEmptyTextsAsksTheirProject)
{
  // The texts are passed on unchecked: the project of an empty folder and
  // name is found or made, and its SDK project answers.
  ErrorLogCapture capture;
  EXPECT_EQ(kd("return kd.pauseDownload(\"\", \"\")"), "false");
  ASSERT_EQ(root.made.size(), 1u);
  EXPECT_EQ(root.asked, std::vector<std::string>{"@"});
  RecordingSdkProject &s = *root.made[0];
  s.pauseAnswer = true;
  EXPECT_EQ(kd("return kd.pauseDownload(\"\", \"\")"), "true");
  EXPECT_EQ(kd("return kd.resumeDownload(\"\", \"\")"), "true");
  s.calls.clear();
  EXPECT_EQ(kd("return kd.stopDownload(\"\", \"\")"), "null");
  EXPECT_EQ(s.asked, (std::vector<std::string>{"pause", "pause", "resume"}));
  EXPECT_EQ(s.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(root.made.size(), 1u) << "one project answered every call";
  EXPECT_FALSE(hasLine(capture, "Wrong function parameters"));
  EXPECT_TRUE(capture.errorsAndWarnings().empty());
}

TEST_F(KavdownloadTest, CleanupMasksTakeStringsOnly)
{
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  const std::string args = "\"" + game + "\", \"alpha\"";
  EXPECT_EQ(kd("kd.addCleanupMask(" + args + ", [\"m1\", 3, \"m2\"])\n"
               "kd.addCleanupMask(" + args + ", 3)\n"
               "kd.addCleanupMask(" + args + ", null)\n"
               "kd.addCleanupIgnoreMask(" + args + ", \"keep/*\")\n"
               "kd.addCleanupIgnoreMask(" + args + ", [{}, \"k2\"])\n"
               "return 1"),
    "1");
  EXPECT_EQ(sdk(p).asked, (std::vector<std::string>{"mask m1", "mask m2", "ignore keep/*", "ignore k2"}));
}

TEST_F(KavdownloadTest, SeedingSwitchReachesEveryProject)
{
  DownloaderProject *a = project("alpha");
  DownloaderProject *b = project("beta");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(kd("return kd.setSeedingOn(1)"), "null");
  EXPECT_TRUE(a->isSeedingOn() && b->isSeedingOn());
  EXPECT_EQ(kd("return kd.setSeedingOn(false)"), "null");
  EXPECT_FALSE(a->isSeedingOn());
  EXPECT_FALSE(b->isSeedingOn());
}

// In a process of its own: no patch has run there yet.
class RespatchStepDeathTest : public KavdownloadTest
{
};

TEST_F(RespatchStepDeathTest, ZeroAndZeroBeforeAnyPatch)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      const std::string step = kd("let s = kd.getRespatchStep()\nreturn typeof s + s.len() + \":\" + s[0] + \",\" + s[1]");
      fprintf(stderr, "step %s\n", step.c_str());
      std::_Exit(step == "array2:0,0" ? 0 : 1);
    },
    testing::ExitedWithCode(0), "step array2:0,0");
}

TEST_F(KavdownloadTest, RespatchStepTakesNoArguments)
{
  EXPECT_EQ(kd("return kd.getRespatchStep(1)").rfind("error: ", 0), 0u);
}

class ManifestQueryTest : public KavdownloadMasterTest
{
protected:
  std::string args() const { return "\"" + game + "\", \"alpha\""; }
  std::string signCall(const std::string &key_pem)
  {
    return kd("return kd.checkKavpSign(" + args() + ", @\"" + key_pem + "\")");
  }
};

TEST_F(ManifestQueryTest, VersionAndPresenceFollowTheManifestFile)
{
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  sdk(p).kavpPath = manifestPath;
  EXPECT_EQ(kd("return kd.getLocalGameVersion(" + args() + ")"), "");
  EXPECT_EQ(kd("return kd.kavpExist(" + args() + ")"), "false");

  install("1.2.3.4");
  EXPECT_EQ(kd("return kd.getLocalGameVersion(" + args() + ")"), "1.2.3.4");
  EXPECT_EQ(kd("return kd.kavpExist(" + args() + ")"), "true");

  std::filesystem::remove(manifestPath);
  EXPECT_EQ(kd("return kd.kavpExist(" + args() + ")"), "false");
  EXPECT_EQ(kd("return kd.getLocalGameVersion(" + args() + ")"), "");
}

TEST_F(ManifestQueryTest, SignatureCheckWithTheGivenKey)
{
  KavpTestManifest m;
  m.files = {{"a.bin", "alpha"}};
  const std::string bytes = signedBytes(m.tree());
  write_file(manifestPath, bytes);
  {
    ErrorLogCapture capture;
    EXPECT_EQ(signCall(keys().main.publicPem), "true");
    EXPECT_TRUE(hasLine(capture, "Sign match"));
  }
  EXPECT_EQ(signCall(keys().other.publicPem), "false") << "another key";

  std::string tampered = bytes;
  const size_t at = tampered.find("a.bin");
  ASSERT_NE(at, std::string::npos);
  tampered[at] = 'b';
  write_file(manifestPath, tampered);
  EXPECT_EQ(signCall(keys().main.publicPem), "false");

  // An empty key reads nothing: not even an unreadable file is noticed.
  std::filesystem::remove(manifestPath);
  std::filesystem::create_directory(manifestPath);
  {
    ErrorLogCapture capture;
    EXPECT_EQ(kd("return kd.checkKavpSign(" + args() + ", \"\")"), "false");
    EXPECT_TRUE(capture.allText().empty()) << capture.allText();
  }
  // A name that leaves the folder is never read.
  EXPECT_EQ(kd("return kd.checkKavpSign(\"" + game + "\", \"../alpha\", @\"" + keys().main.publicPem + "\")"),
    "false");
}

// The manifest update's resource patch held at each step while the script
// asks getRespatchStep.
class RespatchStepTest : public KavdownloadMasterTest
{
protected:
  // Lets the patch go one step at a time; open() lets it run to its end.
  struct StepGate
  {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0, released = 0;
    bool opened = false;
    void arrive()
    {
      std::unique_lock<std::mutex> l(m);
      const int me = ++arrived;
      cv.notify_all();
      cv.wait(l, [&] { return opened || released >= me; });
    }
    bool waitArrived(int n)
    {
      std::unique_lock<std::mutex> l(m);
      return cv.wait_for(l, std::chrono::seconds(20), [&] { return arrived >= n; });
    }
    void release()
    {
      std::lock_guard<std::mutex> g(m);
      released++;
      cv.notify_all();
    }
    void open()
    {
      std::lock_guard<std::mutex> g(m);
      opened = true;
      cv.notify_all();
    }
  };
  void TearDown() override
  {
    // The update may still be held: it ends before the projects go.
    gate.open();
    KavdownloadMasterTest::TearDown();
  }
  std::string step() { return kd("let s = kd.getRespatchStep()\nreturn s[0] + \",\" + s[1]"); }
  StepGate gate;
};

TEST_F(RespatchStepTest, EachItemOfAThreeItemPatchIsAStep)
{
  for (const char *f : {"one", "two", "three"})
    std::filesystem::create_directories(game + "/" + f);
  // An earlier manifest: not a clean install, so the patch runs.
  write_file(manifestPath, "previous");
  KavpTestManifest m;
  m.files = {{"a.bin", "alpha"}};
  KavParserVal tree = m.tree();
  const std::string p1 = "P1", p2 = "P2", p3 = "P3";
  tree["kavp"]["respatch"] = KavParserVal::ArrayElements{
    respatch_entry(&p1, {"one"}), respatch_entry(&p2, {"two"}), respatch_entry(&p3, {"three"})};
  serve(signedBytes(tree));
  DownloaderProject *p = project();
  ASSERT_NE(p, nullptr);
  sdk(p).kavpPath = manifestPath;
  answerCompare(p, sdk(p));
  downloader_project_hooks().respatchStepMoved = [this] { gate.arrive(); };
  // The patcher's complaints about the stand-in images.
  ErrorLogCapture quiet;

  ASSERT_EQ(kd("kd.updateKavp(\"" + game + "\", \"alpha\", \"\", p, st, done, err)\nreturn 1"), "1");
  std::string seen;
  for (int k = 1; k <= 4; k++)
  {
    ASSERT_TRUE(gate.waitArrived(k)) << "step " << k << " after " << seen;
    seen += step() + ";";
    gate.release();
  }
  EXPECT_EQ(seen, "1,3;2,3;3,3;4,3;");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (global("log").find("done;") == std::string::npos && std::chrono::steady_clock::now() < end)
    pump();
  EXPECT_NE(global("log").find("done;"), std::string::npos) << global("log");
  // The last step stays after the patch.
  EXPECT_EQ(step(), "4,3");
}
