#pragma once
// The one rule for running without a display, shared by the UI library's
// window and the launcher's own dialogs: KELVARN_HEADLESS=1, or neither
// DISPLAY nor WAYLAND_DISPLAY names one. Header-only: the UI library links
// nothing of the launcher.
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
