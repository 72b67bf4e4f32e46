#pragma once
// The one rule for running without a display, shared by the UI library's
// window and the launcher's own dialogs: KELVARN_HEADLESS=1, or neither
// DISPLAY nor WAYLAND_DISPLAY names one; and how both open GTK. Header-only:
// the UI library links nothing of the launcher.
#include <cstdlib>
#include <cstring>

inline bool ui_headless_requested()
{
  const char *forced = getenv("KELVARN_HEADLESS");
  if (forced && strcmp(forced, "1") == 0)
    return true;
  const char *x = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wl && *wl);
}

// Before GTK opens the display (whichever of the two comes first): the
// window and the dialogs draw with cairo alone, so GDK is told not to set
// up OpenGL, which loads the system's GL driver (with Mesa's software
// renderer, LLVM: some 45 MB and tens of milliseconds) only to pick visuals.
// A GDK_GL the user set is kept.
inline void ui_prepare_gtk() { setenv("GDK_GL", "disable", 0); }
