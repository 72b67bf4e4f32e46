// The notifications of the SDK turned into script calls, metrics and status
// writes; bundle files placed by unpack type.
#include "projectTestSupport.h"

#include <launcher/appPlatform.h>
#include <localization/tarsLocalization.h>

#include <testing/logCapture.h>

#include <kav/kavdHousekeeping.h>

#include <filesystem>
#include <functional>

// The fraction is cut off before the comparison with the last reported value: 10.2 and 10.9 both
// give 10, 11.0 and 11.5 both give 11, so four reports become two calls.
TEST_F(ProjectTest, ProgressIsReportedOncePerWholeValue)
{
  DownloaderProject *p = make();
  p->checkFilesFast(fn("p"), none(), none());
  for (float v : {10.2f, 10.9f, 11.0f, 11.5f})
    p->onProgress(v);
  EXPECT_EQ(log(), "p10;p11;");
  // A new operation reports from scratch.
  p->checkFilesFast(fn("p"), none(), none());
  // 11 was also the last value of the operation before; a start has to forget it, or the script
  // would miss the first report of the new check.
  p->onProgress(11.0f);
  EXPECT_EQ(log(), "p10;p11;p11;");
}

// The state function is called from the queue and not from within onStatus, so the log stays empty
// until drain(). A repeated state is passed on as well, since the script is to see the full
// sequence.
TEST_F(ProjectTest, EveryStateReachesTheScriptInOrder)
{
  DownloaderProject *p = make();
  sdk(p).view = {{"a.bin", 3, 0, {}, -1}};
  p->downloadFiles(none(), none(), none(), fn("st"), none(), none());
  ErrorLogCapture capture;
  // The previous state is given as 0 each time, so both reports of state 4 look like the start of
  // a download.
  for (int s : {1, 2, 4, 4, 5, 0})
    p->onStatus(s, 0);
  EXPECT_EQ(log(), "");
  drain();
  EXPECT_EQ(log(), "s1;s2;s4;s4;s5;s0;");
  ASSERT_TRUE(p->waitStatusFileSaved(10000));
  EXPECT_TRUE(path_exists(dir.path + "/content/alpha.blk"));
  // The two reports of state 4 each count as a start; the other states add no metric here.
  EXPECT_EQ(metrics(), (std::vector<std::string>{"download_start", "download_start"}));
  EXPECT_EQ(capture.count("alpha start"), 2);
  EXPECT_EQ(capture.count("Downloading state 4"), 2);
}

// The page's choice ends a download's seeding; a seeding the script forced
// goes on whatever it says.
TEST_F(ProjectTest, SeedingOffStopsTheSeedingAndStillReportsTheFinish)
{
  struct Case
  {
    const char *name;
    // Only a download's own seeding with the choice off is stopped: one case of the four.
    bool seedingOn, forced, stops;
  } cases[] = {
    {"off", false, false, true},
    {"on", true, false, false},
    {"forced off", false, true, false},
    {"forced on", true, true, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    DownloaderProject *p = make(c.name);
    // Set before the operation starts, so the project already has the choice when the seeding
    // report arrives.
    p->setSeedingOn(c.seedingOn);
    if (c.forced)
      p->forceSeeding(fn("net"));
    else
      p->downloadFiles(fn("p"), fn("done"), fn("err"), fn("st"), fn("net"), fn("pack"));
    ErrorLogCapture capture;
    p->onStatus(KAV2_STATE_SEEDING, KAV2_STATE_DONE);
    // The stop is requested from within onStatus, without a drain, and is the last call the SDK
    // saw; in the three other cases the operation's own start is still the last one.
    EXPECT_EQ(sdk(p).calls.back() == "stopCurrentAction", c.stops);
    // The finish is reported in each of the four cases, so stopping the seeding must not return
    // before the metric and the log line.
    EXPECT_EQ(metrics(), std::vector<std::string>{"download_finished"});
    EXPECT_EQ(capture.count(std::string(c.name) + " done"), 1);
  }
}

// A slot of this kind is emptied when it is called, so a repeated report finds nothing until a new
// operation fills it. This keeps a script from handling one result twice.
TEST_F(ProjectTest, OwnerSlotsFireOncePerAssignment)
{
  DownloaderProject *p = make();
  p->checkFilesFast(none(), fn("check"), fn("broken"));
  KavdStrings *names = new KavdStrings(std::vector<std::string>{"x"});
  p->onCheckFailed(names);
  // Both reports read the same list: the project does not take over the caller's reference, which
  // is given up by release() further down.
  p->onCheckFailed(names);
  // Success after a failure says nothing, because both outcomes share the result slot and the
  // failure has emptied it.
  p->onCheckDone();
  EXPECT_EQ(log(), "cfalse;b;");
  p->checkFilesFast(none(), fn("check"), fn("broken"));
  p->onCheckDone();
  EXPECT_EQ(log(), "cfalse;b;ctrue;");
  names->release();

  p->uninstallGame(none(), fn("done"), fn("err"));
  p->onError(7);
  p->onError(7);
  // The error emptied only its own slot, so the done function can still be called once after it.
  p->onUninstallDone();
  ErrorLogCapture capture;
  p->onUninstallDone();
  p->onDownloadDone();
  EXPECT_EQ(log(), "cfalse;b;ctrue;e7;done;");
  // The repeated uninstall end and the download end use the same done slot, which is already
  // empty, so each logs one line.
  EXPECT_EQ(capture.count("Trying to call NULL script callback!"), 2);
}

// Network status and pack functions stay in their slots after a call, because a download reports
// them many times.
TEST_F(ProjectTest, CalleeSlotsStayForEveryReport)
{
  DownloaderProject *p = make();
  p->downloadFiles(none(), none(), none(), none(), fn("net"), fn("pack"));
  KavdNetStatus st{};
  st.p2pDownloadRate = 5;
  st.seedDownloadRate = 7;
  // Sent while the SDK is not downloading: the script hears of it, but no speed sample is kept.
  p->onNetStatus(&st);
  sdk(p).state = KAV2_STATE_DOWNLOADING;
  p->onNetStatus(&st);
  p->onPackComplete("base");
  // A pack without a name is not passed on, so the log goes from "base" straight to "extra".
  p->onPackComplete("");
  p->onPackComplete("extra");
  EXPECT_EQ(log(), "n;n;kbase;kextra;");
  // Two reports but one sample, the one made in the downloading state; the peer rate 5 and the
  // seed rate 7 are kept apart in it.
  ASSERT_EQ(p->getSpeedHistory().size(), 1u);
  EXPECT_EQ(p->getSpeedHistory().front().peers, 5u);
  EXPECT_EQ(p->getSpeedHistory().front().httpSeeds, 7u);
  // A download that starts anew empties the history, so its samples are not mixed with those of an
  // earlier one.
  p->onStatus(KAV2_STATE_DOWNLOADING, 0);
  EXPECT_TRUE(p->getSpeedHistory().empty());
}

// When a download ends or fails, the script gets one last network report with speed 0 and time
// left -1, so the page does not go on showing old numbers. It is sent only if the last report
// showed a speed or a time.
TEST_F(ProjectTest, SpeedAndTimeLeftAreClearedOnceWhenADownloadEndsOrFails)
{
  // Logs whether there is a speed, then the time left: rates of 500 and 700 with eta 3 give
  // "true/3;".
  run("::speed <- function speed(t) { ::log += (t.speed > 0) + \"/\" + t.eta + \";\" }");
  const std::function<void(DownloaderProject *)> endings[] = {
    [](DownloaderProject *p) { p->onStatus(KAV2_STATE_DONE, KAV2_STATE_DOWNLOADING); },
    [](DownloaderProject *p) { p->onStatus(KAV2_STATE_SEEDING, KAV2_STATE_DOWNLOADING); },
    [](DownloaderProject *p) { p->onStatus(KAV2_STATE_UNKNOWN, KAV2_STATE_DOWNLOADING); },
    [](DownloaderProject *p) { p->onError(KAV2_ERROR_SPACE); },
  };
  for (const auto &end : endings)
  {
    DownloaderProject *p = make();
    p->setSeedingOn(true);
    p->downloadFiles(none(), none(), none(), none(), fn("speed"), none());
    run("::log <- \"\"");
    KavdNetStatus st{};
    st.p2pDownloadRate = 500;
    st.seedDownloadRate = 700;
    st.eta = 3;
    p->onNetStatus(&st);
    end(p);
    // The same ending again must add nothing, as the first one has already cleared the display.
    end(p);
    drain();
    EXPECT_EQ(log(), "true/3;false/-1;");
    // A report that showed neither is not repeated.
    run("::log <- \"\"");
    st = KavdNetStatus{};
    // With both rates 0 and the time left at -1 the display is already clear, so the ending below
    // has nothing to take back.
    st.eta = -1;
    p->onNetStatus(&st);
    end(p);
    drain();
    EXPECT_EQ(log(), "false/-1;");
  }
}

// A failed fast check counts as an interrupted download only if there is resume data, a resume
// function was given, and the file is missing or shorter than the manifest says. Otherwise the
// broken files function is called. The check result comes first either way.
TEST_F(ProjectTest, AFastCheckTellsAResumeOfAnInterruptedDownloadFromBrokenFiles)
{
  struct Case
  {
    const char *what;
    bool resumeData, resumeFunction;
    const char *onDisk; // a.bin's bytes, or null for none
    const char *heard;
  } cases[] = {
    {"interrupted: the file is missing", true, true, nullptr, "cfalse;r;"},
    {"interrupted: the file is short", true, true, "ab", "cfalse;r;"},
    {"a file of the manifest's size is broken, resume data or not", true, true, "abc", "cfalse;b;"},
    {"no resume data: broken", false, true, nullptr, "cfalse;b;"},
    {"no resume function: broken, as before", true, false, nullptr, "cfalse;b;"},
  };
  run("::goOn <- function goOn() { ::log += \"r;\" }");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    DownloaderProject *p = make();
    // The manifest size is 3: "ab" is short and can be resumed, while "abc" has its full size, so
    // its content must be wrong.
    sdk(p).view = {{"a.bin", 3, 0, {}, -1}};
    const std::string resume = kavd_resume_name(KavPath(dir.path + "/alpha.kavp")).str();
    // The cases share one folder, so what the case before left there has to go first.
    std::filesystem::remove(resume);
    std::filesystem::remove(dir.path + "/a.bin");
    if (c.resumeData)
      write_file(resume, "d4:infoe");
    if (c.onDisk)
      write_file(dir.path + "/a.bin", c.onDisk);
    p->checkFilesFast(none(), fn("check"), fn("broken"), c.resumeFunction ? fn("goOn") : none());
    // Emptied after the start and before the report, so the log holds this case's calls alone.
    run("::log <- \"\"");
    KavdStrings *names = new KavdStrings(std::vector<std::string>{"a.bin"});
    p->onCheckFailed(names);
    names->release();
    EXPECT_EQ(log(), c.heard);
  }
}

TEST_F(ProjectTest, BrokenFilesOfAFastCheckCallResultThenBroken)
{
  DownloaderProject *p = make();
  p->checkFilesFast(none(), fn("check"), fn("broken"));
  p->onCheckFailed(nullptr);
  // A null list stops after the result.
  EXPECT_EQ(log(), "cfalse;");
  // The broken files function was not called, so its slot is still filled; only the result slot
  // was used up.
  EXPECT_FALSE(p->slot(DownloaderProject::SLOT_BROKEN_FILES).empty());
  // A fast check tells the script alone; the alert belongs to the uninstall.
  EXPECT_TRUE(RecordedBoxes::shown.empty());
}

// After an uninstall the leftover files are shown to the user in a single message box, even with
// no script function set.
TEST_F(ProjectTest, BrokenFilesOfAnUninstallShowOneAlert)
{
  DownloaderProject *p = make();
  p->uninstallGame(none(), none(), none());
  KavdStrings *names = new KavdStrings(std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"});
  // Gives the text a real format, so that the number shows up in the message; the heading has no
  // text here and appears as its key.
  add_default_localized_text("kavrel/uninstall_more", "and %d more");
  p->onCheckFailed(names);
  names->release();
  ASSERT_EQ(RecordedBoxes::shown.size(), 1u);
  // The first five names are listed and the rest are counted: 8 - 5 = 3.
  EXPECT_EQ(RecordedBoxes::shown[0].text, "kavrel/uninstall_fail\n\n1\n2\n3\n4\n5\nand 3 more\n");
}

TEST_F(ProjectTest, ChangedFilesAreCollectedUnderTheGameFolder)
{
  DownloaderProject *p = make();
  KavdStrings *names = new KavdStrings(std::vector<std::string>{"a/b.bin", "c.bin"});
  p->onChangedFiles(names);
  // Released before the paths are taken, so the project must have made its own copies by now.
  names->release();
  EXPECT_TRUE(p->changedFilesReady.isSet());
  std::set<KavPath> got = p->takeChangedFiles();
  EXPECT_EQ(got, (std::set<KavPath>{KavPath(dir.path + "/a/b.bin"), KavPath(dir.path + "/c.bin")}));
  // Taking the files does not reset the event, so it is reset by hand to show that the next report
  // sets it again.
  p->changedFilesReady.reset();
  p->onChangedFiles(nullptr);
  // A null list still sets the event, so whoever waits for the changed files is not left waiting;
  // the set is just empty.
  EXPECT_TRUE(p->changedFilesReady.isSet());
  EXPECT_TRUE(p->takeChangedFiles().empty());
}

namespace
{
// The returned string is the caller's to release, so its text is copied first. A refusal comes
// back as null and is turned into a text that can be compared.
std::string placed(DownloaderProject *p, const char *entry, uint32_t type)
{
  IKavrel2String *s = p->onUnpackFile("src", entry, type);
  if (!s)
    return "<null>";
  std::string out = s->getText();
  s->release();
  return out;
}
} // namespace

TEST_F(ProjectTest, UnpackEmptiesEachBundleFolderOncePerUpdate)
{
  std::string bundle = dir.path + "/Game.app";
  set_game_bundle_path(KavPath(bundle));
  std::filesystem::create_directories(bundle + "/Contents/Frameworks/old");
  write_file(bundle + "/Contents/Frameworks/old/lib.so", "old");
  write_file(bundle + "/Contents/Frameworks/keep.so", "old");
  DownloaderProject *p = make();
  // Starting the update is what allows the bundle folders to be emptied, once each.
  p->updateGameVersion(none(), none(), none(), none(), none(), none());

  ErrorLogCapture capture;
  // Type 1 goes to Frameworks, and the first entry of the update empties that folder, subfolders
  // included.
  EXPECT_EQ(placed(p, "a.so", 1), bundle + "/Contents/Frameworks/a.so");
  EXPECT_FALSE(path_exists(bundle + "/Contents/Frameworks/old/lib.so"));
  // The two files are old/lib.so and keep.so.
  EXPECT_EQ(capture.count("Removed obsolete file"), 2);
  write_file(bundle + "/Contents/Frameworks/a.so", "new");
  write_file(bundle + "/Contents/Frameworks/later.so", "x");
  EXPECT_EQ(placed(p, "b.so", 1), bundle + "/Contents/Frameworks/b.so");
  // The second entry of the same type must not empty the folder again, or it would delete files
  // unpacked moments before.
  EXPECT_TRUE(path_exists(bundle + "/Contents/Frameworks/later.so"));

  // Type 4 empties the whole Contents once, sparing what this update placed.
  write_file(bundle + "/Contents/Info.plist", "old");
  EXPECT_EQ(placed(p, "Info.plist", 4), bundle + "/Contents/Info.plist");
  // later.so was written by the test and never went through onUnpackFile, so it counts as
  // obsolete; a.so was placed by this update and stays.
  EXPECT_FALSE(path_exists(bundle + "/Contents/Frameworks/later.so"));
  EXPECT_TRUE(path_exists(bundle + "/Contents/Frameworks/a.so"));
  write_file(bundle + "/Contents/Info.plist", "new");
  write_file(bundle + "/Contents/other", "x");
  placed(p, "Info.plist", 4);
  // Type 4 has had its one emptying in this update, so a file that turned up since is left alone.
  EXPECT_TRUE(path_exists(bundle + "/Contents/other"));

  // After the update nothing is emptied any more.
  p->onDownloadDone();
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  write_file(bundle + "/Contents/MacOS/run", "x");
  EXPECT_EQ(placed(p, "game", 2), bundle + "/Contents/MacOS/game");
  // This is the first entry of type 2, which would have emptied its folder during the update;
  // after onDownloadDone it only gives back the path.
  EXPECT_TRUE(path_exists(bundle + "/Contents/MacOS/run"));
  // Type 9 goes below Resources and keeps the subfolder from the entry name.
  EXPECT_EQ(placed(p, "data/x.bin", 9), bundle + "/Contents/Resources/data/x.bin");
  EXPECT_EQ(placed(p, "sig", 3), bundle + "/Contents/_CodeSignature/sig");
  EXPECT_TRUE(std::filesystem::is_directory(bundle + "/Contents/Resources/data") ||
              std::filesystem::is_directory(bundle + "/Contents/Resources"));
}

TEST_F(ProjectTest, UnpackRefusesUnsafeNamesAndTheLaunchersOwnBundle)
{
  DownloaderProject *p = make();
  ErrorLogCapture capture;
  // Without a game bundle there is no folder to place the file in, so the entry is refused instead
  // of landing somewhere else.
  EXPECT_EQ(placed(p, "a.so", 1), "<null>");
  KavPath own;
  mac_get_bundle_path(own);
  // The game's bundle is set to the launcher's own, where unpacking and emptying would hit the
  // running program.
  set_game_bundle_path(own);
  EXPECT_EQ(placed(p, "a.so", 1), "<null>");
  std::string bundle = dir.path + "/Game.app";
  set_game_bundle_path(KavPath(bundle));
  // Now the bundle is valid and a download is running, so the refusals below can only come from
  // the names.
  p->downloadFiles(none(), none(), none(), none(), none(), none());
  write_file(dir.path + "/outside", "x");
  // "../x" would lead from Resources to Contents, still inside the bundle, and is refused all the
  // same: an entry may not leave the folder of its type.
  for (const char *bad : {"../x", "../../outside", "/etc/passwd"})
    EXPECT_EQ(placed(p, bad, 9), "<null>") << bad;
  EXPECT_TRUE(path_exists(dir.path + "/outside"));
}
