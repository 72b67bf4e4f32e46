// launcher.system in the host's VM: its constants and globals, the binding's
// argument checks, the answers of the simple natives, paths, resources,
// locale, displays, child processes and the start-up helpers.
#include "systemModuleTestSupport.h"

#include <launcher/appPlatform.h>
#include <launcher/launcherState.h>

#include <localization/tarsLocalization.h>

#include <chrono>

namespace
{
TEST_F(SystemModuleTest, ConstantsAndNativesAreModuleMembersAndGlobals)
{
  EXPECT_EQ(sys("return $\"{platformMac} {sys.platformMac} {platformWindows} {platformLinux}\""), "1 1 0 0");
  // All three show modes are 0, so a script's choice among them makes no difference to the
  // natives.
  EXPECT_EQ(sys("return $\"{SW_SHOWNORMAL}{SW_SHOWMAXIMIZED}{SW_SHOWMINIMIZED} {sys.SW_SHOWMAXIMIZED}\""), "000 0");
  // These are the numbers the mount callback receives: 0 for a failure, 1 for the local zip, 2 for
  // the result of the update check.
  EXPECT_EQ(sys("return $\"{MOUNT_FAIL}{MOUNT_LOCAL}{MOUNT_UPDATE} {sys.MOUNT_UPDATE}\""), "012 2");
  EXPECT_EQ(sys("return $\"{typeof sys.zipFolder} {typeof ::zipFolder} {sys.isFullPath(\"/a\")} {::isFullPath(\"a\")}\""),
    "function function true false");
}

// Each call runs inside a try: a refused argument yields the thrown text, an accepted one "ok" and
// the returned value. Strings are not turned into integers, nor null into a string. The count in
// the parameter error includes the hidden this, so a call without arguments reports 1 passed, 2
// required.
TEST_F(SystemModuleTest, ArgumentsAreConvertedOrRefusedBeforeTheNativeRuns)
{
  struct Case
  {
    const char *call, *expected;
  } cases[] = {
    {"sys.sleep(true)", "Wrong argument type, expected 'integer', got 'bool'"},
    {"sys.isFullPath(null)", "Wrong argument type, expected 'string', got 'null'"},
    {"sys.makeFullPath(\"/a\", 3)", "Wrong argument type, expected 'string', got 'integer'"},
    {"sys.getResolutions(\"1\", 2)", "Wrong argument type, expected 'integer', got 'string'"},
    {"sys.getResolutions(1, false)", "Wrong argument type, expected 'integer', got 'bool'"},
    {"sys.isFullPath()", "wrong number of parameters passed to native closure 'isFullPath' (1 passed, 2 required)"},
    {"sys.setRunMinimizedToTray(true)", "ok null"},
    {"sys.getUninstallGameFlag()", "ok false"},
    {"sys.getGpuInfo(@() ::gpu <- 1)", "ok null"},
    {"sys.executeProcessAndWaitAsync(\"/bin/true\", \"\", \"\", true, @() ::waited <- 1)", "ok false"},
    {"sys.executeProcess(\"/bin/true\", \"\", \"\", 0)", "ok false"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sys(std::string("try { return $\"ok {") + c.call + "}\" } catch (e) { return e }"), c.expected)
      << c.call;
  // Neither asked-for callback ever comes.
  joinWorkers();
  // Drained after the workers have ended, so a callback that was queued after all would have set
  // its global by now.
  while (script_cb_queue.process())
  {
  }
  EXPECT_EQ(global("gpu"), "");
  EXPECT_EQ(global("waited"), "");

  // A float is truncated: 250.9 sleeps at least 250 ms.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sys("return sys.sleep(250.9)"), "null");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
}

TEST_F(SystemModuleTest, FixedAnswersAndTheLaunchersOwnTexts)
{
  // Launcher state is shared by the process, so both texts are set here instead of relying on what
  // an earlier test left.
  launcher_state().launcherId = "klv-id";
  launcher_state().releaseSuffix = "";
  EXPECT_EQ(sys("return $\"{sys.haveSSE41()} {sys.isNvidia()} {sys.dllExportExist(\"a\", \"b\")} {sys.isBackground()} "
                "{sys.bgUpdateWasUsed()} {sys.getSystemLang()} '{sys.getSystemSubLang()}' {sys.getGpuNameUnderscore()}\""),
    "true false false false false en '' unknown");
  EXPECT_EQ(sys("return $\"{sys.getLauncherId()} '{sys.getReleaseSuffix()}' {sys.selfUpdateFallback()}\""),
    std::string("klv-id '' ") + (launcher_state().runningWithoutStarter ? "true" : "false"));
  EXPECT_EQ(sys("return sys.getLauncherVersion()"), get_launcher_version().str());
  EXPECT_EQ(sys("return sys.getLauncherLogPath()"), get_log_filename());
  EXPECT_EQ(sys("return sys.getDefaultLanguage()"), get_current_language());
  // The two raw strings join into one script. These natives accept their arguments and give
  // nothing back, hence five times null.
  EXPECT_EQ(sys(R"(return $"{sys.enableBgUpdate(true, "a", "b", "c", "d", @() 1)} {sys.uninstallBgUpdate("x")})"
                R"( {sys.setAutoexecution(true)} {sys.backgroundComplete()} {sys.flushDebugFile()}")"),
    "null null null null null");
  launcher_state().launcherId.clear();
}

TEST_F(SystemModuleTest, FullPathsAreJoinedAndResolved)
{
  // The parts are joined first and the dots resolved after: /a/b and ../c make /a/b/../c, then
  // /a/c. Two empty parts stay empty and don't become the root or the current folder.
  struct Case
  {
    const char *base, *relative, *expected;
  } cases[] = {
    {"/a/b", "../c", "/a/c"},
    {"", "", ""},
    {"/a", "b/./c", "/a/b/c"},
    {"/a/b", "", "/a/b"},
    {"/a/", "c", "/a/c"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sys(std::string("return sys.makeFullPath(\"") + c.base + "\", \"" + c.relative + "\")"), c.expected)
      << c.base << " + " << c.relative;
  EXPECT_GT(std::stoll(sys("return sys.getFreeDisk(\"" + dir + "\")")), 0);
  // A path that doesn't exist gives 0, not a script error.
  EXPECT_EQ(sys("return sys.getFreeDisk(\"" + dir + "/missing/x\")"), "0");
}

// Versions are split at dots, and each token counts by its first run of digits; tokens without
// digits drop out, so build1.x.3 equals 1.3. v2-rc7 is one token worth 2, and the list 2 is
// shorter than 2.7, hence -1. Numbers too large to hold compare as equal, and null counts as
// empty.
TEST(CompareVersions, DigitRunsOfTheTokensThenTheLongerList)
{
  struct Case
  {
    const char *a, *b;
    int expected;
  } cases[] = {
    {"1.2.10", "1.2.9", 1},
    {"1.2", "1.2.0", -1},
    {"1.2.0", "1.2", 1},
    {"build1.x.3", "1.3", 0},
    {"1..2", "1.2", 0},
    {"", "", 0},
    {nullptr, "", 0},
    {nullptr, "1", -1},
    {"99999999999999999999.1", "1", 1},
    {"99999999999999999999", "99999999999999999998", 0},
    {"1.\xC2\xB2", "1", 0},
    {"v2-rc7", "2.7", -1},
  };
  // Null is replaced for the message because streaming a null C string is undefined.
  for (const Case &c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

TEST(Resolutions, SizesFromTheMinimumUpOnceEachInOrder)
{
  using Sizes = std::vector<std::pair<int32_t, int32_t>>;
  using Texts = std::vector<std::string>;
  const Sizes sizes = {{1920, 1080}, {1280, 720}, {2560, 1440}, {1920, 1080}, {1920, 1200}, {800, 600}};
  EXPECT_EQ(pick_resolutions(sizes, 4000, 4000), Texts{"4000 x 4000"});
  // Both sides must reach the minimum: 1280x720 fits in width but fails on 720 against 1000. The
  // double 1920x1080 appears once, and equal widths are ordered by height. The extra parentheses
  // keep the macro from splitting the list at its commas.
  EXPECT_EQ(pick_resolutions(sizes, 1280, 1000), (Texts{"1920 x 1080", "1920 x 1200", "2560 x 1440"}));
  // When no size qualifies, the minimum itself is the one entry, so the list is never empty.
  EXPECT_EQ(pick_resolutions({}, 0, 0), Texts{"0 x 0"});
}

TEST_F(SystemModuleTest, ResolutionsOfTheHeadlessScreen)
{
  EnvScope headless("KELVARN_HEADLESS", "1");
  // No size is large enough for 4000, so the answer is the minimum asked for; the next call shows
  // the real headless size and a fractional height being accepted.
  EXPECT_EQ(sys("return \",\".join(sys.getResolutions(4000, 4000))"), "4000 x 4000");
  EXPECT_EQ(sys("return \",\".join(sys.getResolutions(800, 600.5))"), "1920 x 1080");
}

TEST_F(SystemModuleTest, MountedResourcesAndTheirLocalizedText)
{
  // Emptied here and again at the end, so that greet comes from this test's csv and doesn't stay
  // behind for later tests.
  shutdown_localization();
  mountFiles({{"empty.txt", ""},
    {"hello.txt", "hello"},
    {"page.html", "<b>@loc:greet@ @loc:none@</b>"},
    {"lang.csv", "key;English;German\ngreet;Hello;Hallo\n"}});
  // An empty file counts as not existing, although getResource gives '' for it just as for a
  // missing one.
  EXPECT_EQ(sys(R"(return $"'{sys.getResource("empty.txt")}' {sys.doesResourceExist("empty.txt")}")"), "'' false");
  EXPECT_EQ(sys(R"(return $"'{sys.getResource("hello.txt")}' {sys.doesResourceExist("hello.txt")}")"), "'hello' true");
  EXPECT_EQ(sys(R"(return $"'{sys.getResource("nope.txt")}' {sys.doesResourceExist("")}")"), "'' false");

  ErrorLogCapture log;
  EXPECT_EQ(sys(R"(return sys.addLocalizationWithLang("missing.csv", "German"))"), "false");
  EXPECT_TRUE(hasLine(log, "no csv file found: missing.csv"));
  EXPECT_EQ(sys(R"(return sys.addLocalizationWithLang("", "German"))"), "false");
  EXPECT_EQ(sys(R"(return sys.addLocalizationWithLang("lang.csv", "German"))"), "true");
  EXPECT_TRUE(hasLine(log, "going to add localizations from csv file: lang.csv, for lang: German"));
  EXPECT_TRUE(hasLine(log, "localization loaded from csv file: lang.csv, lang: German"));
  // greet is looked up in the German column. The unknown key none is replaced by its own name,
  // without the @loc: marks.
  EXPECT_EQ(sys(R"(return sys.getResourceLocalized("page.html"))"), "<b>Hallo none</b>");
  EXPECT_EQ(sys(R"(return sys.getResource("page.html"))"), "<b>@loc:greet@ @loc:none@</b>");
  shutdown_localization();
}

TEST_F(SystemModuleTest, SystemLocationIsTheLocalesCountry)
{
  struct Case
  {
    // pt_BR shows that the country is taken, not the language: br, not pt. The C locale has no
    // country and gives en.
    const char *lc_all, *expected;
  } cases[] = {{"de_DE.UTF-8", "de"}, {"pt_BR", "br"}, {"C", "en"}};
  EnvScope language("LANGUAGE", nullptr);
  for (const Case &c : cases)
  {
    EnvScope lc_all("LC_ALL", c.lc_all);
    EXPECT_EQ(sys("return sys.getSystemLocation()"), c.expected) << c.lc_all;
  }
}

// Replaces xdg-open and the game's programs with a script that writes down its own path and its
// arguments, so the tests see exactly what was started and how the argument text was split.
class ShellExecuteNative : public SystemModuleTest
{
protected:
  void SetUp() override
  {
    SystemModuleTest::SetUp();
    calls = dir + "/calls.txt";
    std::filesystem::create_directories(dir + "/bin");
    // Each call: one line per argument, then an end line, in one write.
    const std::string recorder =
      "#!/bin/sh\nout=\"$0\"\nfor a in \"$@\"; do out=\"$out\n[$a]\"; done\nprintf '%s\\nend\\n' \"$out\" >> '" + calls +
      "'\n";
    makeExecutable(dir + "/bin/xdg-open", recorder);
    makeExecutable(dir + "/game/tool", recorder);
    std::filesystem::create_directories(dir + "/game/Game.app/Contents/MacOS");
    makeExecutable(dir + "/game/Game.app/Contents/MacOS/KelvarnDL", recorder);
    const char *old = getenv("PATH");
    // The test's folder comes first in PATH, so its xdg-open is found before one installed on the
    // system.
    path = std::make_unique<EnvScope>("PATH", (dir + "/bin:" + (old ? old : "/usr/bin:/bin")).c_str());
  }
  void TearDown() override
  {
    // PATH is restored before the base fixture takes down the rest of the test's surroundings.
    path.reset();
    SystemModuleTest::TearDown();
  }
  std::string recorded()
  {
    // The program runs on after shellExecute has returned, so the wait is for the end line, not
    // just for the file.
    wait_until([&] { return read_file(calls).find("end\n") != std::string::npos; });
    const std::string text = read_file(calls);
    // Removed so that the next call is read alone, and so that a missing file later means nothing
    // was started.
    std::filesystem::remove(calls);
    return text;
  }
  std::string calls;
  std::unique_ptr<EnvScope> path;
};

TEST_F(ShellExecuteNative, FoldersOpenProgramsGetWordsNeverAShell)
{
  // The path is no program of the game, so it goes to xdg-open, and the argument text "a b" is
  // dropped.
  EXPECT_EQ(sys("return sys.shellExecute(\"" + dir + "/outside\", \"a b\", \"\", SW_SHOWNORMAL)"), "true");
  EXPECT_EQ(recorded(), dir + "/bin/xdg-open\n[" + dir + "/outside]\nend\n");

  // The text is split at blanks and passed on as words; the semicolon stays part of "a;" and
  // starts no second command.
  EXPECT_EQ(sys("return sys.shellExecute(\"" + dir + "/game/tool\", \"a; rm -rf x\", \"/\", 0)"), "true");
  EXPECT_EQ(recorded(), dir + "/game/tool\n[a;]\n[rm]\n[-rf]\n[x]\nend\n");

  // For an .app folder the program inside Contents/MacOS is started. Two blanks separate words
  // like one, with no empty argument between them.
  EXPECT_EQ(sys("return sys.shellExecuteAdministrator(\"" + dir + "/game/Game.app\", \"-x  y\", \"\", 0)"), "true");
  EXPECT_EQ(recorded(), dir + "/game/Game.app/Contents/MacOS/KelvarnDL\n[-x]\n[y]\nend\n");

  ErrorLogCapture log;
  EXPECT_EQ(sys("return sys.shellExecute(\"\", \"a\", \"\", 0)"), "false");
  EXPECT_EQ(sys("return sys.shellExecute(\"" + dir + "/game/missing\", \"a\", \"\", 0)"), "false");
  // The two failed calls log a single error between them, though both return false.
  EXPECT_EQ(log.countFormat("Couldn't run %s, error %d", LOGLEVEL_ERR), 1);
}

TEST_F(ShellExecuteNative, APendingRequestRunsOnceAtExit)
{
  set_pending_shell_execute(dir + "/game/tool", "late 'two words'");
  run_pending_shell_execute();
  // Quotes are honoured when the text is split: 'two words' arrives as one argument without its
  // quotes.
  EXPECT_EQ(recorded(), dir + "/game/tool\n[late]\n[two words]\nend\n");
  EXPECT_FALSE(has_pending_shell_execute());
  run_pending_shell_execute();
  // recorded() removed the file, so its absence shows that the second run started nothing: the
  // first had used up the request.
  EXPECT_FALSE(path_exists(calls));
}

// The launcher bundle of a test program is its own folder: the game bundle
// is laid out beside it under a name of this run, and removed after.
class BundleResources : public ::testing::Test
{
protected:
  void SetUp() override
  {
    KavPath own;
    mac_get_bundle_path(own);
    contents = own.str() + "/Contents";
    // Remembered so that TearDown removes Contents only if this test made it.
    hadContents = path_exists(contents);
    name = "Game" + std::to_string(getpid());
    resources = contents + "/Resources/" + name;
    std::filesystem::create_directories(resources);
    write_file(resources + "/" + name + ".icns", "icon");
    write_file(resources + "/" + name + ".plist", "plist");
    launcher_state().partnerData = {'p', '1'};
    set_game_bundle_paths((name + ".app").c_str(), "game", name.c_str());
    // Where the bundle is expected. It isn't created here, since making it is part of what
    // copy_bundle_resources is tested for.
    bundle = contents + "/" + name + ".app";
  }
  void TearDown() override
  {
    std::filesystem::remove_all(bundle);
    std::filesystem::remove_all(resources);
    if (!hadContents)
      std::filesystem::remove_all(contents);
    // Partner data and bundle name are process-wide, so they are cleared for the tests that
    // follow.
    launcher_state().partnerData.clear();
    set_game_bundle_name("");
  }
  std::string contents, name, resources, bundle;
  bool hadContents = false;
};

TEST_F(BundleResources, CopiedOnceAndNeverOverwritten)
{
  EXPECT_EQ(get_game_bundle_path().str(), bundle);
  EXPECT_EQ(get_game_dir().str(), bundle + "/Contents/Resources/game");
  ASSERT_TRUE(copy_bundle_resources());
  EXPECT_EQ(read_file(bundle + "/Contents/Resources/" + name + ".icns"), "icon");
  // The plist changes its name on the way: <name>.plist becomes Info.plist, while the icon keeps
  // its own.
  EXPECT_EQ(read_file(bundle + "/Contents/Info.plist"), "plist");
  EXPECT_EQ(read_file(bundle + "/Contents/Resources/game/kavpartner.blk"), "p1");
  // The data is emptied once it has been written to kavpartner.blk.
  EXPECT_TRUE(launcher_state().partnerData.empty());

  // The second run copies nothing: changed sources do not reach the bundle.
  write_file(resources + "/" + name + ".icns", "new icon");
  write_file(bundle + "/Contents/Info.plist", "edited");
  // New partner data is set as well, to show that an existing kavpartner.blk is kept like the
  // copied files: it still reads p1 below.
  launcher_state().partnerData = {'p', '2'};
  ASSERT_TRUE(copy_bundle_resources());
  EXPECT_EQ(read_file(bundle + "/Contents/Resources/" + name + ".icns"), "icon");
  EXPECT_EQ(read_file(bundle + "/Contents/Info.plist"), "edited");
  EXPECT_EQ(read_file(bundle + "/Contents/Resources/game/kavpartner.blk"), "p1");
}

TEST_F(BundleResources, AMissingSourceStopsTheCopy)
{
  std::filesystem::remove(resources + "/" + name + ".plist");
  ErrorLogCapture log;
  EXPECT_FALSE(copy_bundle_resources());
  // The steps run in the order icon, plist, partner file. With the plist missing, the icon is
  // already in place and stays there, while the partner file is not written.
  EXPECT_TRUE(path_exists(bundle + "/Contents/Resources/" + name + ".icns"));
  EXPECT_FALSE(path_exists(bundle + "/Contents/Resources/game/kavpartner.blk"));
  EXPECT_EQ(log.countFormat("Couldn't copy %s to %s"), 1);
}
} // namespace
