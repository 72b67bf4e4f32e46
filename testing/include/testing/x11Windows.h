#pragma once
// Another program's windows on an X display, for the tests and benches that
// start the launcher on Xvfb: finding its shown top-level windows, whether
// they are shown, the close button and keys sent as X events. Link X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <testing/waitUntil.h>

#include <chrono>
#include <string>
#include <thread>

// A top-level window of another process on the display (DISPLAY), found by
// its process id, and the window system's input sent to it as X events.
class ProcessWindowOnDisplay
{
public:
  explicit ProcessWindowOnDisplay(int pid) : display(XOpenDisplay(nullptr)), pid(pid)
  {
    // A window that went away meanwhile answers with an error, not an exit.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  }
  ~ProcessWindowOnDisplay()
  {
    if (display)
      XCloseDisplay(display);
  }
  // The first shown top-level window of the process other than `except`;
  // under a window manager it sits one level down, in the manager's frame.
  bool find(Window except = 0)
  {
    window = 0;
    if (!display)
      return false;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    auto ours = [&](Window w) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char *data = nullptr;
      bool found = false;
      if (XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) ==
            Success &&
          data && items == 1 && int(*reinterpret_cast<unsigned long *>(data)) == pid)
      {
        XWindowAttributes a{};
        found = w != except && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
      }
      if (data)
        XFree(data);
      return found;
    };
    auto search = [&](auto &self, Window parent, int depth) -> void {
      Window root = 0, up = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
      for (unsigned i = 0; i < count && !window; i++)
        if (ours(children[i]))
          window = children[i];
        else if (depth < 2)
          self(self, children[i], depth + 1);
      if (children)
        XFree(children);
    };
    search(search, DefaultRootWindow(display), 1);
    return window != 0;
  }
  // The window's own size (its content: the frame is the manager's).
  bool size(int &width, int &height)
  {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a))
      return false;
    width = a.width;
    height = a.height;
    return true;
  }
  // Its title as the window manager reads it (_NET_WM_NAME, UTF-8).
  std::string title()
  {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
          XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &left, &data) == Success &&
        data)
      out.assign(reinterpret_cast<const char *>(data), items);
    if (data)
      XFree(data);
    return out;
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
  // A click of the main button at a point of the window, sent as the X
  // server would deliver it.
  void click(int x, int y) { press_and_release(x, y, Button1); }
  // The pointer moved to a point of the window, no button held.
  void move(int x, int y)
  {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.display = display;
    e.xmotion.window = window;
    e.xmotion.root = DefaultRootWindow(display);
    e.xmotion.time = CurrentTime;
    e.xmotion.same_screen = True;
    e.xmotion.x = x;
    e.xmotion.y = y;
    XSendEvent(display, window, True, PointerMotionMask, &e);
    XFlush(display);
  }
  // One notch of the mouse wheel at a point (the X server's buttons 4 and 5).
  void wheel(int x, int y, bool down) { press_and_release(x, y, down ? Button5 : Button4); }
  void press_and_release(int x, int y, unsigned button)
  {
    for (int type : {ButtonPress, ButtonRelease})
    {
      XEvent e{};
      e.xbutton.type = type;
      e.xbutton.display = display;
      e.xbutton.window = window;
      e.xbutton.root = DefaultRootWindow(display);
      e.xbutton.time = CurrentTime;
      e.xbutton.same_screen = True;
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = button;
      e.xbutton.state = type == ButtonRelease ? (Button1Mask << (button - Button1)) : 0;
      XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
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
