// What a skin relies on at the seams between the launcher's parts, shown by
// running the real KelvarnDL over a skin.
#include "skinSuite.h"

#include <testing/prerequisite.h>
#include <testing/testSigning.h>
#include <testing/x11Windows.h>
#include <testing/xvfbDisplay.h>

#include <atomic>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// A zip nobody signed, in the bundle's plugin folder.
std::string place_unsigned_plugin(const SkinBundle &skin, const std::string &name)
{
  const std::string folder = skin.bundle.resources + "/launcher_plug";
  fs::create_directories(folder);
  const std::string zip = folder + "/" + name + ".zip";
  write_zip(zip, {{"version.txt", "1.0"}, {"plugin.nut", "return 1"}});
  return zip;
}

// Mounts the unsigned plugin "p" at once while the script loads (before the
// window, so the only window a question can be is the question's), and
// checks at the end that it did not mount.
const char UNSIGNED_PLUGIN_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { mountPlugin, doesResourceExist } = require("launcher.system")
local told = null
mountPlugin("plug", "p", true, function(mode) { told = mode })
::onInitComplete <- function() {
  check("the plugin's mode", told, MOUNT_FAIL)
  // The mounted files, not the disk (a mount writes nothing there).
  check("nothing of it mounted", doesResourceExist("plug/plugin.nut"), false)
  done()
}
)";
} // namespace

// The launcher registers the relative base path "": a skin's relative names
// are read below the working folder (the bundle's game folder), and written
// there.
TEST(SkinSeams, TarskFsRelativeWritesLandBelowTheWorkingFolder)
{
  SkinBundle skin({R"(let { check, done } = require("skincheck.nut")
let { mkdir, mkpath, write_text_to_file, read_text_from_file_on_disk, dir_exists, file_exists } = require("tarsk.fs")
::onInitComplete <- function() {
  check("mkdir a/b/c", mkdir("a/b/c"))
  check("a/b/c is a folder", dir_exists("a/b/c"))
  check("mkpath c.txt", mkpath("c.txt"))
  check("mkpath c.txt made no c.txt", file_exists("c.txt") || dir_exists("c.txt"), false)
  check("mkpath p/q/r.txt", mkpath("p/q/r.txt"))
  check("p/q made", dir_exists("p/q"))
  check("r.txt not made", dir_exists("p/q/r.txt") || file_exists("p/q/r.txt"), false)
  write_text_to_file("x/y/z.txt", "ab\x00cd")
  check("x/y/z.txt read back", read_text_from_file_on_disk("x/y/z.txt"), "ab")
  check("mkdir outside refused", mkdir("../outside"), false)
  done()
}
)"});
  const SkinOutcome o = skin.run();
  EXPECT_TRUE(skin_passed(o));
  const std::string work = skin.workFolder();
  EXPECT_TRUE(fs::is_directory(work + "/a/b/c"));
  EXPECT_TRUE(fs::is_directory(work + "/p/q"));
  EXPECT_FALSE(fs::exists(work + "/p/q/r.txt"));
  EXPECT_FALSE(fs::exists(work + "/c.txt"));
  EXPECT_EQ(read_file(work + "/x/y/z.txt"), "ab");
  EXPECT_FALSE(fs::exists(fs::path(work).parent_path() / "outside"));
  EXPECT_FALSE(log_holds(o.log, "Write outside the launcher's folders refused: a/b/c")) << o.log;
}

// Without a display a question answers with its Return button, "No": an
// unsigned plugin is not mounted, kept on disk, and the log names the
// question, its buttons and the answer.
TEST(SkinSeams, HeadlessAnUnsignedPluginIsNotMountedAndTheQuestionIsLogged)
{
  SkinBundle skin({UNSIGNED_PLUGIN_SKIN});
  const std::string zip = place_unsigned_plugin(skin, "p");
  const SkinOutcome o = skin.run();
  EXPECT_TRUE(skin_passed(o));
  EXPECT_TRUE(fs::exists(zip)) << "No is not Delete";
  EXPECT_TRUE(log_holds(o.log, "answered No")) << o.log;
  EXPECT_TRUE(log_holds(o.log, "Question (Yes, No, Delete; Return: No) answered No: You are going to use unsigned plugin"))
    << o.log;
  EXPECT_TRUE(log_holds(o.log, "User chose to do not mount " + zip)) << o.log;
}

// A data folder from outside the bundle is a developer's: headless, its
// question answers "No" and nothing of it is mounted unless the command line
// said Yes up front (-trust_external_folders, logged).
TEST(SkinSeams, TheDataFolderIsIncludedOnlyWhenTheCommandLineSaysSo)
{
  SkinBundle skin({R"(let { check, done } = require("skincheck.nut")
::onInitComplete <- function() {
  check("started", true)
  done()
}
)"});
  LauncherRun asked = start_launcher(skin.bundle.exe, {"-log_dir", skin.bundle.logs, "-data", skin.bundle.data},
    skin.bundle.dir.path);
  const SkinOutcome refused = skin.finish(asked);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_FALSE(refused.done);
  EXPECT_TRUE(log_holds(refused.log, "Question (Yes, No; Return: No) answered No: You are going to include some "
                                     "external files from folder"))
    << refused.log;
  fs::remove_all(skin.bundle.logs);
  const SkinOutcome trusted = skin.run();
  EXPECT_TRUE(skin_passed(trusted));
  EXPECT_TRUE(log_holds(trusted.log, "Question answered Yes by -trust_external_folders: You are going to include"))
    << trusted.log;
}

// On a display the question is a dialog whose Return button is "No".
TEST(SkinSeamsOnDisplay, ReturnAnswersNoToTheUnsignedPluginQuestionWhichOffersDelete)
{
  SkinOnDisplay shown({UNSIGNED_PLUGIN_SKIN});
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  const SkinBundle &skin = shown.skin;
  const std::string zip = place_unsigned_plugin(skin, "p");
  // The first window is the question's (the plugin mounts before the
  // launcher's own window).
  ASSERT_TRUE(shown.startShown()) << "no question shown";
  LauncherRun &run = shown.run;
  ProcessWindowOnDisplay &question = *shown.window;
  EXPECT_TRUE(question.answer()) << "no question answered";
  // The plugin's update check fails (no update host here) and the plugin is
  // mounted again, which asks again: every later box is answered with
  // Return too, until the launcher ends. A window that stays up after
  // Return is the launcher's own and is passed over.
  std::atomic<bool> ended{false};
  std::thread later([&] {
    Window passed_over = 0;
    while (!ended)
    {
      ProcessWindowOnDisplay box(run.pid);
      if (box.find(passed_over))
      {
        box.key(XK_Return, 0);
        // A question box goes away on Return; the launcher's own window
        // stays and is passed over from then on.
        if (!wait_until([&] { return !box.mapped(); }, 2000))
          passed_over = box.id();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const SkinOutcome o = skin.finish(run);
  ended = true;
  later.join();
  EXPECT_TRUE(skin_passed(o));
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_TRUE(log_holds(o.log, "Question (Yes, No, Delete; Return: No) answered No")) << o.log;
  EXPECT_FALSE(log_holds(o.log, "without a display")) << o.log;
}

namespace
{
const char WAITING_SKIN[] = R"(let { check } = require("skincheck.nut")
::onInitComplete <- function() {
  check("first up", true)
}
)";
} // namespace

// One launcher per data folder: a second start over it hands its request to
// the first and ends with code 0, before it mounts or runs anything.
TEST(SkinSeams, ASecondStartOverTheDataFolderHandsOverAndEndsWithZero)
{
  SkinBundle skin({WAITING_SKIN});
  LauncherRun first = skin.start();
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(first.pid); }, 30000)) << skin.bundle.allLogs();
  LauncherRun second = skin.start({"-login:x=secret"});
  EXPECT_EQ(second.exitCode(20000), 0);
  EXPECT_TRUE(wait_until([&] { return log_holds(skin.bundle.allLogs(), "handed over its request"); }, 10000))
    << skin.bundle.allLogs();
  EXPECT_TRUE(catches_sigterm(first.pid)) << "the first runs on";
  EXPECT_EQ(end_in_loop(first), 0);
  const std::string log = skin.bundle.allLogs();
  EXPECT_EQ(count_of(log, "Message loop started"), 1) << log;
  EXPECT_EQ(count_of(log, "[skin] ok first up"), 1) << log;
  EXPECT_TRUE(log_holds(log, "The running launcher took the request")) << log;
  EXPECT_FALSE(log_holds(log, "secret")) << "the handed request is logged with its secrets hidden\n" << log;
}

// On a display the first shows its window again (here hidden by its close
// button) when a second start hands over.
TEST(SkinSeamsOnDisplay, ASecondStartShowsTheFirstsHiddenWindow)
{
  SkinOnDisplay shown({WAITING_SKIN});
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return catches_sigterm(shown.run.pid); })) << "no window shown";
  ProcessWindowOnDisplay &window = *shown.window;
  window.close();
  ASSERT_TRUE(wait_until([&] { return !window.mapped(); }, 5000)) << "the close button hides the window";
  LauncherRun second = shown.skin.start();
  EXPECT_EQ(second.exitCode(20000), 0);
  EXPECT_TRUE(wait_until([&] { return window.mapped(); }, 10000)) << "the second start shows the first's window";
  EXPECT_EQ(end_in_loop(shown.run), 0);
}

namespace
{
// The pid a log line "<text><pid>" names; 0 when none.
int pid_after(const std::string &log, const std::string &text)
{
  const size_t at = log.find(text);
  return at == std::string::npos ? 0 : atoi(log.c_str() + at + text.size());
}
} // namespace

// The starter run at every start is not waited for, but reaped while the
// launcher runs on: no zombie of it is left until the launcher's exit.
TEST(SkinSeams, TheStarterRunAtStartIsReapedWhileTheLauncherRuns)
{
  SkinBundle skin({WAITING_SKIN});
  skin.bundle.addStarter();
  LauncherRun run = skin.start();
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }, 30000)) << skin.bundle.allLogs();
  // The log is written behind the launcher's back: the line may come later.
  int starter = 0;
  wait_until([&] { return (starter = pid_after(skin.bundle.allLogs(), "Forked child process with pid ")) > 0; }, 10000);
  ASSERT_GT(starter, 0) << skin.bundle.allLogs();
  const std::string entry = "/proc/" + std::to_string(starter);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(entry); }, 15000)) << "the starter stays a zombie";
  EXPECT_EQ(end_in_loop(run), 0);
}

// A first run of new projects: the user's store of game folders (in the
// account's home, "My Games/Norvik/downloads") has no folder for them yet;
// each new project's entry is saved into a folder made for it, and no save
// fails, also while the store's loader scans the folders. The projects'
// names are this run's own, so the folders are new whatever ran before.
TEST(SkinSeams, AFirstRunOfNewProjectsLogsNoFailedSave)
{
  const std::string store = std::string(getpwuid(getuid())->pw_dir) + "/My Games/Norvik/downloads/";
  for (int start = 0; start < 2; start++)
  {
    TempDir games;
    std::vector<std::string> names;
    for (const char *n : {"alpha", "beta", "gamma", "delta"})
      names.push_back("skin" + std::to_string(getpid()) + "_" + std::to_string(start) + n);
    std::string list;
    for (const std::string &n : names)
    {
      fs::create_directories(games.file(n));
      fs::remove_all(store + n);
      list += (list.empty() ? "\"" : ", \"") + n + "\"";
    }
    SkinBundle skin({R"(let { check, done } = require("skincheck.nut")
let { pauseDownload } = require("launcher.kavdownload")
let { games, names } = require("where.nut")
::onInitComplete <- function() {
  foreach (name in names)
    check($"nothing to pause in {name}", pauseDownload($"{games}/{name}", name), false)
  done()
}
)",
      {{"where.nut", "return { games = \"" + games.path + "\", names = [" + list + "] }\n"}}});
    const SkinOutcome o = skin.run();
    EXPECT_TRUE(skin_passed(o));
    EXPECT_FALSE(log_holds(o.log, "Couldn't save file")) << o.log;
    EXPECT_FALSE(log_holds(o.log, "Couldn't create folder")) << o.log;
    for (const std::string &n : names)
    {
      EXPECT_TRUE(fs::is_directory(store + n)) << n << "\n" << o.log;
      fs::remove_all(store + n);
    }
  }
}

namespace
{
// A footer laid out as a flex row: Options and Play at its right end, where
// a block layout would stack them at the left.
const char FLEX_FOOTER_HTML[] = R"(<html><head><style>html, body { margin: 0; width: 400px; height: 80px; }
#bar { display: flex; justify-content: flex-end; align-items: center; height: 40px; }
button { width: 80px; height: 24px; margin: 0; }</style></head>
<body><div id="bar"><button id="opt" onClick=options>Options</button><button id="play" onClick=play>Play</button></div>
</body></html>)";
const char FLEX_FOOTER_SKIN[] = R"(let { check, done } = require("skincheck.nut")
local options = 0
::options <- function() { options++ }
::play <- function() {
  check("no click reached Options", options, 0)
  done()
}
::onInitComplete <- function() { print("[skin] shown") }
)";
} // namespace

// A click goes to the button where the flex layout put it.
TEST(SkinSeamsOnDisplay, AClickReachesTheButtonAFlexRowPutAtItsEnd)
{
  Skin flex_footer{FLEX_FOOTER_SKIN};
  flex_footer.html = FLEX_FOOTER_HTML;
  SkinOnDisplay shown(flex_footer);
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return shown.logged("[skin] shown"); })) << "no window shown";
  // Where a block layout puts Options: nothing there. Play, at the row's
  // end, again until the skin ends.
  shown.window->click(40, 20);
  for (int i = 0; i < 40 && !shown.logged("[skin] done"); ++i)
  {
    shown.window->click(360, 20);
    wait_until([&] { return shown.logged("[skin] done"); }, 500);
  }
  EXPECT_TRUE(skin_passed(shown.skin.finish(shown.run)));
}

namespace
{
// The window's title as a skin sets it: through tarsk.system's title
// (UTF-8 kept), then through app.window's caption (tags stripped).
const char TITLE_SKIN[] = R"(let { set_app_window_title } = require("tarsk.system")
let { setCaption } = require("app.window")
local ticks = 0
::onInitComplete <- function() {
  set_app_window_title("Skin title: Caf\u00e9")
  print("[skin] titled")
}
::on3SecTick <- function() {
  if (++ticks == 1) {
    setCaption("Kelvarn <b>caption</b>")
    print("[skin] captioned")
  }
}
)";
} // namespace

// The engine's title service is the window's: the script's title reaches the
// window on the display, and so does a caption after it.
TEST(SkinSeamsOnDisplay, TheWindowTitleIsWhatTheScriptSets)
{
  SkinOnDisplay shown({TITLE_SKIN});
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return shown.logged("[skin] titled"); }))
    << "no window shown\n" << shown.skin.bundle.allLogs();
  ProcessWindowOnDisplay &window = *shown.window;
  EXPECT_TRUE(wait_until([&] { return window.title() == "Skin title: Caf\xc3\xa9"; }, 5000)) << window.title();
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] captioned"); }, 10000));
  EXPECT_TRUE(wait_until([&] { return window.title() == "Kelvarn caption"; }, 5000)) << window.title();
  EXPECT_EQ(end_in_loop(shown.run), 0);
}
