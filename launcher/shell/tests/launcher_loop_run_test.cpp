// The real KelvarnDL in its message loop: the restart request seen only when
// the poll timer fires, the crash after the window, a window that cannot be
// made, and, on a private Xvfb display, the window's close button and
// command keys sent to it as X events (the other keys: the headless loop
// tests).
#include "launcherTestSupport.h"

#include <testing/prerequisite.h>
#include <testing/xvfbDisplay.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace
{
bool log_has(const std::string &log, const std::string &part) { return log.find(part) != std::string::npos; }

size_t occurrences(const std::string &log, const std::string &part)
{
  size_t n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
    n++;
  return n;
}

// The log's time (seconds since its start) of the first line ending in `text`.
double line_time(const std::string &log, const std::string &text)
{
  const size_t at = log.find(text + "\n");
  if (at == std::string::npos)
    return -1;
  const size_t begin = log.rfind('\n', at);
  return strtod(log.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr);
}

// The launcher's top-level window on the display, found by its process id.
class LauncherWindowOnDisplay
{
public:
  explicit LauncherWindowOnDisplay(int pid) : display(XOpenDisplay(nullptr)), pid(pid)
  {
    // A window that went away meanwhile answers with an error, not an exit.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  }
  ~LauncherWindowOnDisplay()
  {
    if (display)
      XCloseDisplay(display);
  }
  // The first shown top-level window of the process other than `except`.
  bool find(Window except = 0)
  {
    window = 0;
    if (!display)
      return false;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !window; i++)
    {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char *data = nullptr;
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
            &data) == Success &&
          data && items == 1 && int(*reinterpret_cast<unsigned long *>(data)) == pid)
      {
        XWindowAttributes a{};
        if (children[i] != except && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
          window = children[i];
      }
      if (data)
        XFree(data);
    }
    if (children)
      XFree(children);
    return window != 0;
  }
  Window id() const { return window; }
  bool mapped()
  {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
  }
  // What the window manager sends for the close button.
  void close()
  {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
  }
  void key(KeySym sym, unsigned modifiers)
  {
    for (int type : {KeyPress, KeyRelease})
    {
      XEvent e{};
      e.xkey.type = type;
      e.xkey.display = display;
      e.xkey.window = window;
      e.xkey.root = DefaultRootWindow(display);
      e.xkey.time = CurrentTime;
      e.xkey.same_screen = True;
      e.xkey.state = modifiers;
      e.xkey.keycode = XKeysymToKeycode(display, sym);
      XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    XFlush(display);
  }

  // Answers a question box with its first button (Return), again while it
  // is still shown (it may be mapped before it takes keys).
  bool answer(Window except = 0)
  {
    if (!wait_until([&] { return find(except); }))
      return false;
    const Window box = window;
    return wait_until(
      [&] {
        window = box;
        key(XK_Return, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return !mapped();
      },
      20000);
  }

private:
  Display *display;
  int pid;
  Window window = 0;
};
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
  // Two periods of the poll timer: found once, then no more polling.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  EXPECT_EQ(end_in_loop(run), 0);
  const std::string log = b.allLogs();
  EXPECT_EQ(occurrences(log, "Launcher restart request found"), 1u) << log;
  const double started = line_time(log, "Message loop started"), found = line_time(log, "Launcher restart request found");
  ASSERT_GE(started, 0) << log;
  EXPECT_GE(found - started, 2.5) << "seen before the 3000 ms timer fired\n" << log;
  EXPECT_LE(found - started, 4.5) << log;
}

TEST(LauncherLoopRun, WithoutTheStarterARestartRequestIsNeverNoticed)
{
  TestBundle b;
  LauncherRun run = start_launcher(b.exe, b.args(), b.dir.path);
  ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }));
  write_file(b.macos + "/launcher_restart.rq", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(3600));
  EXPECT_EQ(end_in_loop(run), 0);
  const std::string log = b.allLogs();
  EXPECT_TRUE(log_has(log, "Running with no startapp")) << log;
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

TEST(LauncherLoopRun, OnADisplayTheCloseButtonHidesAndTheQuitAndReloadKeysWork)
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
    LauncherWindowOnDisplay window(run.pid);
    // First the question whether to mount the developer's data folder:
    // Return answers its first button, "Yes".
    ASSERT_TRUE(window.answer()) << "no question answered";
    ASSERT_TRUE(wait_until([&] { return catches_sigterm(run.pid); }));
    ASSERT_TRUE(wait_until([&] { return window.find(); })) << "no window shown";
    window.key(XK_F5, 0);
    if (!reload)
    {
      window.key(XK_q, ControlMask);
      EXPECT_EQ(run.exitCode(20000), 0);
    }
    else
    {
      // The reload mounts the data folder again, and asks again.
      const Window main = window.id();
      LauncherWindowOnDisplay question(run.pid);
      ASSERT_TRUE(question.answer(main)) << "no question answered on reload";
      // A hidden window gets no key presses (an X window must be shown to
      // have the focus): the session's end stops this one.
      window.close();
      EXPECT_TRUE(wait_until([&] { return !window.mapped(); }, 5000)) << "the close button hides the window";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(catches_sigterm(run.pid)) << "closing does not end the launcher";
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
