#pragma once
// Keys typed as a person types them, for tests on an X display: XTest has
// the X server make real key presses, which go wherever the server sends
// them (the focused window, or a program holding the key by a grab), unlike
// a sent event, which names its window. And whether some other program holds
// a key on the whole display. Link X11 and Xtst.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

// Presses and releases `sym` with the modifier keys of `modifiers`
// (ShiftMask, ControlMask, Mod1Mask) held down; false without XTest.
inline bool type_real_key(Display *display, KeySym sym, unsigned modifiers)
{
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return false;
  const KeyCode key = XKeysymToKeycode(display, sym);
  if (!key)
    return false;
  std::vector<KeyCode> held;
  for (auto [mask, modifier] : {std::pair{ShiftMask, XK_Shift_L}, {ControlMask, XK_Control_L}, {Mod1Mask, XK_Alt_L}})
    if (modifiers & unsigned(mask))
      held.push_back(XKeysymToKeycode(display, modifier));
  for (KeyCode m : held)
    XTestFakeKeyEvent(display, m, True, CurrentTime);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  for (auto m = held.rbegin(); m != held.rend(); ++m)
    XTestFakeKeyEvent(display, *m, False, CurrentTime);
  XFlush(display);
  return true;
}

// Whether another client holds `sym` with exactly `state` on the root window
// (then a grab of our own is refused with BadAccess). `display` is a
// connection of the asking test, not the program's own.
inline bool key_held_elsewhere(Display *display, KeySym sym, unsigned state)
{
  static bool refused;
  refused = false;
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *e) {
    refused = refused || e->error_code == BadAccess;
    return 0;
  });
  const Window root = DefaultRootWindow(display);
  const KeyCode key = XKeysymToKeycode(display, sym);
  XGrabKey(display, key, state, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (!refused)
    XUngrabKey(display, key, state, root);
  XSync(display, False);
  XSetErrorHandler(previous);
  return refused;
}
