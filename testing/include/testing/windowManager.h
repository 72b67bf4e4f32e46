#pragma once
// A window manager (openbox) on the test's X display (DISPLAY), so windows
// get a frame with a title bar as on a desktop; stopped with the object.
// Tests check `ready()` with TEST_NEEDS (openbox comes from scripts/install-deps).
#include <testing/waitUntil.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class WindowManager
{
public:
  static constexpr const char *path = "/usr/bin/openbox";
  WindowManager()
  {
    if (access(path, X_OK) != 0)
      return;
    const char *argv[] = {path, "--sm-disable", nullptr};
    if (posix_spawn(&pid_, path, nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
    {
      pid_ = -1;
      return;
    }
    // Running once it names itself on the root window.
    Display *d = XOpenDisplay(nullptr);
    if (!d)
      return;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    ready_ = wait_until(
      [&] {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char *data = nullptr;
        const bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &left, &data) == Success &&
                         items == 1;
        if (data)
          XFree(data);
        return set;
      },
      20000);
    XCloseDisplay(d);
  }
  ~WindowManager()
  {
    if (pid_ > 0)
    {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager &) = delete;
  WindowManager &operator=(const WindowManager &) = delete;
  bool ready() const { return ready_; }

private:
  pid_t pid_ = -1;
  bool ready_ = false;
};
