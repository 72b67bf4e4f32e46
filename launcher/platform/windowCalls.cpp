// The calls through which the shell acts on the host window, the screens and
// the application's end. The window is the UI library's (reached through the
// table its loader keeps); without one the calls act on no window.
#include <launcher/appPlatform.h>
#include <launcher/mainThreadCalls.h>

#include "gtk/gtkDesktop.h"

#include <debug/tarsLog.h>
#include <ui/sciterLoader.h>

#include <atomic>

namespace
{
// Lets the shell read and change the host window, ask about screens, and end the application. The
// window calls go through window_table(), which yields nothing until set_platform_window() has
// stored a window; the setters then do nothing and the getters give zeros or an empty string.
// Screen queries fall back to GDK or a fixed headless size. Ending the application is separate: a
// handler installed beforehand is posted to the main thread, once per request.
HWINDOW platform_window = nullptr;
PlatformWindowFrame requested_frame;
bool frame_requested = false;

constinit std::atomic<terminate_handler_t> terminate_handler{nullptr};
constinit std::atomic<bool> terminate_asked{false};

// The headless window's screen, so both answer alike.
constexpr int32_t headless_screen_width = 1920, headless_screen_height = 1080;

const UiPlatformApi *window_table() { return platform_window ? get_ui_platform_api() : nullptr; }

// The main screen without a window: GDK's primary monitor, or the headless
// screen; 0, 0 when a display is named but cannot be opened.
void main_screen_size(int32_t &width, int32_t &height)
{
  width = height = 0;
  // Tested before gtk_desktop_ready(), so a headless run never asks for the GTK desktop.
  if (!desktop_display_wanted())
  {
    width = headless_screen_width;
    height = headless_screen_height;
  }
  else if (gtk_desktop_ready())
    gtk_main_screen_size(width, height);
}
} // namespace

void set_platform_window(HWINDOW window)
{
  platform_window = window;
  // A frame asked of the previous window must not be reported as the new one's.
  frame_requested = false;
}

HWINDOW get_platform_window() { return platform_window; }

void mac_get_client_size(int32_t &width, int32_t &height)
{
  width = height = 0;
  if (const UiPlatformApi *ui = window_table())
    ui->getClientSize(platform_window, &width, &height);
}

int32_t mac_get_title_bar_height()
{
  const UiPlatformApi *ui = window_table();
  return ui ? ui->getTitleBarHeight(platform_window) : 0;
}

void mac_get_screen_size(int32_t &width, int32_t &height)
{
  if (const UiPlatformApi *ui = window_table())
    ui->getScreenSize(platform_window, &width, &height);
  else
    main_screen_size(width, height);
}

bool mac_get_primary_screen(double &width, double &height, double &scale)
{
  // Goes by the display alone: unlike mac_get_screen_size(), it never asks the window, even when
  // one is set.
  if (!desktop_display_wanted())
  {
    width = headless_screen_width;
    height = headless_screen_height;
    scale = 1;
    return true;
  }
  return gtk_desktop_ready() && gtk_main_screen_scaled(width, height, scale);
}

void mac_set_window_frame(int32_t x, int32_t y, int32_t width, int32_t height)
{
  const UiPlatformApi *ui = window_table();
  if (!ui)
    return;
  // Stored only after the window check, so a frame asked for without a window is not remembered
  // for a later one.
  requested_frame = {x, y, width, height};
  frame_requested = true;
  ui->setWindowFrame(platform_window, x, y, width, height);
}

bool mac_get_requested_window_frame(PlatformWindowFrame &frame)
{
  // On false the caller's frame is left untouched.
  if (!platform_window || !frame_requested)
    return false;
  frame = requested_frame;
  return true;
}

void mac_set_window_title(const char *utf8)
{
  if (const UiPlatformApi *ui = window_table())
    ui->setWindowTitle(platform_window, utf8 ? utf8 : "");
}

std::string mac_get_window_title()
{
  const UiPlatformApi *ui = window_table();
  const char *title = ui ? ui->getWindowTitle(platform_window) : nullptr;
  // The table may hand back null, from which a std::string must not be built.
  return title ? title : "";
}

void mac_get_display_resolutions(DisplayResolutions &resolutions)
{
  resolutions.clear();
  int32_t width = 0, height = 0;
  main_screen_size(width, height);
  resolutions.insert({width, height});
  if (desktop_display_wanted() && gtk_desktop_ready())
    gtk_add_monitor_sizes(resolutions);
}

terminate_handler_t set_terminate_handler(terminate_handler_t handler) { return terminate_handler.exchange(handler); }

void mac_terminate_app()
{
  // The exchange lets one caller through even when several threads ask at once. The flag is raised
  // before the handler is looked up and stays up if nothing could be posted, so later calls return
  // here until reset_terminate_request().
  if (terminate_asked.exchange(true))
    return;
  terminate_handler_t handler = terminate_handler.load();
  if (!handler)
  {
    logerr("mac_terminate_app: no application loop to end");
    return;
  }
  if (!post_to_main_thread(handler))
    logerr("mac_terminate_app: the launcher is already stopping");
}

bool mac_terminate_requested() { return terminate_asked.load(); }

void reset_terminate_request() { terminate_asked = false; }
