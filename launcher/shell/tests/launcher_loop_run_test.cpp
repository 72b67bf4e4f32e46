// The real KelvarnDL in its message loop: the restart request seen only when
// the poll timer fires, the crash after the window, a window that cannot be
// made, and, on a private Xvfb display, the window's close button and
// command keys sent to it as X events, and the show key of the hidden
// window typed as a real key (the other keys: the headless loop tests).
#include "launcherTestSupport.h"

#include <testing/prerequisite.h>
#include <testing/xvfbDisplay.h>

#include <testing/windowManager.h>
#include <testing/x11Windows.h>
#include <testing/xtestKeys.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace
{
// The log's time (seconds since its start) of the first line ending in `text`.
double line_time(const std::string &log, const std::string &text)
{
  const size_t at = log.find(text + "\n");
  if (at == std::string::npos)
    return -1;
  const size_t begin = log.rfind('\n', at);
  return strtod(log.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr);
}

// Ctrl+O typed on the display as a person would, from a connection of its own.
bool type_show_key()
{
  Display *typist = XOpenDisplay(nullptr);
  if (!typist)
    return false;
  const bool typed = type_real_key(typist, XK_o, ControlMask);
  XCloseDisplay(typist);
  return typed;
}

// The launcher started again over the bundle's data folder, logging into a
// folder of its own (the first one's log stays its own).
LauncherRun start_again(const TestBundle &b)
{
  return start_launcher(b.exe, {"-log_dir", b.dir.file("logs_again"), "-data", b.data, "-trust_external_folders"},
    b.dir.path);
}
} // namespace

TEST(LauncherLoopRun, TheRestartRequestIsSeenOnlyWhenThePollTimerFires)
{
  TestBundle b;
  b.addStarter();
  // The starter writes the request as it starts, at once.
  EnvScope write_request{"KELVARN_STARTER_WRITE", "launcher_restart.rq"};
  LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }));
  ASSERT_TRUE(wait_until([&] { return fs::exists(b.macos + "/launcher_restart.rq"); }));
  ASSERT_TRUE(wait_until([&] { return log_has(b.allLogs(), "Launcher restart request found"); }, 10000)) << b.allLogs();
  EXPECT_EQ(end_in_loop(run), 0);
  const std::string log = b.allLogs();
  EXPECT_TRUE(log_has(log, "Restart request poll every 3000 ms")) << log;
  EXPECT_EQ(log_count(log, "Launcher restart request found"), 1u) << log;
  const double started = line_time(log, "Message loop started"), found = line_time(log, "Launcher restart request found");
  ASSERT_GE(started, 0) << log;
  EXPECT_GE(found - started, 2.5) << "seen before the 3000 ms timer fired\n" << log;
}

// With nothing due the loop sleeps until its next 3-second tick; a stop
// signal wakes it at once (without the wake, the stop was seen only at
// that tick, 3 s after the one heard here).
TEST(LauncherLoopRun, AStopSignalEndsTheLoopWithoutWaitingForTheNextTick)
{
  TestBundle b;
  write_file(b.data + "/script.nut", "::on3SecTick <- function() { print(\"tick heard\") }\n");
  LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }));
  ASSERT_TRUE(wait_until([&] { return log_has(b.allLogs(), "tick heard"); }, 10000)) << b.allLogs();
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.exitCode(), 0);
  const std::string log = b.allLogs();
  const double tick = line_time(log, "tick heard"), stop = line_time(log, "Stop signal received");
  ASSERT_GE(tick, 0) << log;
  ASSERT_GE(stop, 0) << log;
  EXPECT_EQ(log_count(log, "tick heard"), 1u) << log;
  EXPECT_LT(stop - tick, 2.0) << "the stop was seen at the next tick\n" << log;
}

TEST(LauncherLoopRun, WithoutTheStarterARestartRequestIsNeverNoticed)
{
  TestBundle b;
  LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }));
  write_file(b.macos + "/launcher_restart.rq", "");
  // The loop decided at its start not to poll at all.
  EXPECT_EQ(end_in_loop(run), 0);
  const std::string log = b.allLogs();
  EXPECT_TRUE(log_has(log, "Running with no startapp")) << log;
  EXPECT_TRUE(log_has(log, "No restart request poll: running with no startapp")) << log;
  EXPECT_FALSE(log_has(log, "Restart request poll every")) << log;
  EXPECT_FALSE(log_has(log, "Launcher restart request found")) << log;
}

TEST(LauncherLoopRun, CrashAfterSciterCrashesOnlyOnceTheScriptsHeardOfTheStart)
{
  TestBundle b;
  LauncherRun run = start_launcher(b.exe, b.args({"-crash_after_sciter"}), b.dir.path);
  EXPECT_EQ(run.exitCode(), 1);
  const std::string log = b.allLogs();
  EXPECT_TRUE(log_has(log, "onInitComplete() done")) << log;
  EXPECT_FALSE(log_has(log, "Message loop started")) << log;
  ASSERT_TRUE(wait_until([&] { return b.reports().size() == 1; }));
}

TEST(LauncherLoopRun, AWindowThatCannotBeMadeEndsWithCodeOneWithoutTheLoop)
{
  TestBundle b;
  fs::remove(b.data + "/main.html");
  LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
  EXPECT_EQ(run.exitCode(), 1);
  const std::string log = b.allLogs();
  EXPECT_TRUE(log_has(log, "Couldn't create the window")) << log;
  EXPECT_TRUE(log_has(log, "Exit with code 1")) << log;
  EXPECT_FALSE(log_has(log, "Message loop started")) << log;
}

TEST(LauncherLoopRun, OnADisplayTheCloseButtonHidesASecondStartShowsAndTheQuitAndReloadKeysWork)
{
  XvfbDisplay xvfb("1024x768x24");
  TEST_NEEDS(xvfb.ready(), "Xvfb (package xvfb)");
  for (bool reload : {false, true})
  {
    TestBundle b;
    EnvScope on_display{"KELVARN_HEADLESS", "0"};
    // Sent events are core X events; GTK reads only XInput2 ones unless told.
    EnvScope core_events{"GDK_CORE_DEVICE_EVENTS", "1"};
    LauncherRun run = start_launcher(b.exe, b.args(reload ? std::vector<std::string>{"-reload"} : std::vector<std::string>{}), b.dir.path);
    ProcessWindowOnDisplay window(run.pid);
    ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }));
    ASSERT_TRUE(wait_until([&] { return window.find(); })) << "no window shown";
    // Shown and painted before the keys come (no question holds it up: the
    // data folder is trusted by the switch).
    EXPECT_TRUE(wait_until([&] { return log_has(b.allLogs(), "First frame painted"); }, 10000)) << b.allLogs();
    // Drawn with cairo alone: no GL driver (Mesa's brings LLVM) is loaded.
    const std::string maps = read_file("/proc/" + std::to_string(run.pid) + "/maps");
    EXPECT_FALSE(log_has(maps, "_dri.so") || log_has(maps, "libLLVM") || log_has(maps, "libGLX_")) << maps;
    window.key(XK_F5, 0);
    if (!reload)
    {
      // Closed, the window holds no key of the display (other programs
      // keep their Ctrl+O); starting the launcher again over its data
      // folder brings it back.
      window.close();
      EXPECT_TRUE(wait_until([&] { return !window.mapped(); }, 5000)) << "the close button hides the window";
      Display *other = XOpenDisplay(nullptr);
      ASSERT_NE(other, nullptr);
      EXPECT_FALSE(key_held_elsewhere(other, XK_o, ControlMask)) << "hidden, the launcher holds Ctrl+O of the display";
      XCloseDisplay(other);
      EXPECT_EQ(start_again(b).exitCode(20000), 0);
      EXPECT_TRUE(wait_until([&] { return window.mapped(); }, 10000)) << "a second start shows the hidden window";
      window.key(XK_q, ControlMask);
      EXPECT_EQ(run.exitCode(20000), 0);
    }
    else
    {
      // The reload mounts the data folder again (trusted by the switch).
      EXPECT_TRUE(wait_until([&] { return log_has(b.allLogs(), "Reloading..."); }, 10000));
      // Hidden, the window takes no quit key: the session's end stops it.
      window.close();
      EXPECT_TRUE(wait_until([&] { return !window.mapped(); }, 5000)) << "the close button hides the window";
      window.key(XK_q, ControlMask);
      // Ctrl+O typed on the display while hidden goes to nobody.
      EXPECT_TRUE(type_show_key()) << "no display or no XTest on it";
      EXPECT_EQ(start_again(b).exitCode(20000), 0);
      EXPECT_TRUE(wait_until([&] { return window.mapped(); }, 10000)) << "a second start shows the hidden window";
      // F5 sent after the quit key through the same X connection: once it
      // has reloaded, the quit key was taken and ignored.
      window.key(XK_F5, 0);
      EXPECT_TRUE(wait_until([&] { return log_count(b.allLogs(), "Reloading...") == 2; }, 10000)) << b.allLogs();
      EXPECT_TRUE(catches_sigterm(run.pid)) << "neither closing nor Ctrl+Q while hidden ends the launcher";
      EXPECT_FALSE(log_has(b.allLogs(), "Quit command received")) << b.allLogs();
      EXPECT_EQ(end_in_loop(run), 0);
    }
    const std::string log = b.allLogs();
    const size_t quit = log.find("Quit command received"), exit_call = log.find("onApplicationExit"),
                 stopping = log.find("Stopping kavload..."), code = log.find("Exit with code 0");
    EXPECT_TRUE(quit < exit_call && exit_call < stopping && stopping < code && code != std::string::npos) << log;
    EXPECT_EQ(log_has(log, "Reloading..."), reload) << "F5 reloads only with -reload\n" << log;
    EXPECT_EQ(log_has(log, "Stop signal received"), reload) << log;
    EXPECT_TRUE(log_has(log, "First frame painted")) << log;
  }
}

// Under a window manager, which frames the window with a title bar as a
// desktop does, twenty starts in a row: each time the window's content is
// exactly the page's size (the title bar added to the frame is the one taken
// off again) and its title is the caption's text.
TEST(LauncherLoopRun, UnderAWindowManagerEveryStartGetsThePagesSizeAndTheCaptionAsTitle)
{
  XvfbDisplay xvfb("1024x768x24");
  TEST_NEEDS(xvfb.ready(), "Xvfb (package xvfb)");
  WindowManager manager;
  TEST_NEEDS(manager.ready(), "openbox (scripts/install-deps)");
  constexpr int page_width = 720, page_height = 426;
  for (int start = 0; start < 20; ++start)
  {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    TestBundle b;
    write_file(b.data + "/main.html", "<html><head><style>body { margin: 0; width: 720px; }"
                                      " #page { height: 426px; background-color: #1c2430; }</style></head>"
                                      "<body><div id=\"page\"></div></body></html>");
    write_file(b.data + "/script.nut", "let { setCaption } = require(\"app.window\")\n"
                                       "::onWindowCreated <- function() { setCaption(\"Kelvarn<b>DL</b> demo world\") }\n");
    EnvScope on_display{"KELVARN_HEADLESS", "0"};
    // Sent events are core X events; GTK reads only XInput2 ones unless told.
    EnvScope core_events{"GDK_CORE_DEVICE_EVENTS", "1"};
    LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
    ProcessWindowOnDisplay window(run.pid);
    ASSERT_TRUE(wait_until([&] { return window.find(); })) << "no window shown";
    int width = 0, height = 0;
    wait_until([&] { return window.size(width, height) && width == page_width && height == page_height; }, 5000);
    EXPECT_EQ(width, page_width);
    EXPECT_EQ(height, page_height);
    EXPECT_EQ(window.title(), "KelvarnDL demo world");
    EXPECT_EQ(end_in_loop(run), 0);
    if (HasFailure())
      break;
  }
}
