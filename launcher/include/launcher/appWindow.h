#pragma once
// The launcher's one window: created once with the skin page from the UI
// resource mounts, every resource the page asks for answered (from the
// mounts, or over HTTP for web addresses), the window fitted and centred to
// the page's content, and the skin reloaded on the developer's command.
// Main thread, except where a function says otherwise.
#include <ui/sciterApi.h>

#include <cstdint>
#include <string>

class ResourceMounts;

class AppWindow
{
public:
  // Becomes the process-wide instance (a second one while the first lives
  // does not). The mounts are not owned.
  explicit AppWindow(ResourceMounts &mounts);
  ~AppWindow();
  AppWindow(const AppWindow &) = delete;
  AppWindow &operator=(const AppWindow &) = delete;

  // The instance, or null.
  static AppWindow *instance();

  // Makes the window (once: later calls answer true and do nothing), loads
  // the skin and fits the window to it. False when the skin is missing
  // (the window then stays empty).
  bool createWindow(int32_t width, int32_t height, const char *skin);
  // True when the file was found in the mounts, whether or not the page
  // was accepted.
  bool loadSkin(const char *name);
  // Remounts the data, reloads the skin (or only refits with
  // `resize_only`), restarts the scripts. Always true.
  bool reload(bool resize_only);
  // LOAD_OK: answered now or later (web resources); LOAD_DISCARD: dropped.
  uint32_t onLoadData(SciterLoadData *request);

  HWINDOW handle() const { return window; }
  const std::string &skinFile() const { return skin; }

private:
  ResourceMounts &mounts;
  std::string skin;
  HWINDOW window = nullptr;
};

// The process-wide window on the launcher's resource mounts, made on first use.
AppWindow &get_app_window();
// The instance's window, or null. Any thread.
HWINDOW get_app_window_handle();

// Sizes the window to the page's minimal size and centres it on the main
// screen (title bar added); nothing when the sizes agree. Always true.
bool fit_window_to_content();

// The host callback of every skin load: resources (code 1) through the
// instance's onLoadData, behaviours (code 4) from the behaviour registry.
uint32_t app_host_callback(SciterCallbackNotification *notification, void *param);
