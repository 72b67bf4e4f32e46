#pragma once
// The shell's platform services: starting programs and bundles, opening web
// pages, paths inside the launcher's own bundle, the locale's country code,
// the display sizes, the application's end, and the calls through which the
// host window acts on its window. Main thread, unless a function says
// otherwise.
#include <kav/kavPath.h>
#include <ui/sciterApi.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// ---- starting programs ----

// Starts a program without waiting for it; never through a shell.
// Bundle (`as_bundle`): the bundle's "Contents/MacOS/KelvarnDL" with `text`
//   split at every blank into its arguments (empty pieces dropped); the
//   answer is true, a failed start is only logged ("Application %s %s
//   executed" with "not"). Whether a new instance was asked for is logged;
//   a running instance is never reused.
// Executable: `path` as argv[0], then `text` split by
//   split_launch_arguments. False with "Couldn't run %s, error %d" when the
//   program cannot be started.
bool launcher_shell_execute(const char *path, const char *text, bool as_bundle, bool new_instance);

// The argument text of an executable: pieces end at blanks; a single-quoted
// part keeps its blanks (the quotes are dropped, '' gives an empty piece);
// several blanks in a row give no empty piece.
std::vector<std::string> split_launch_arguments(const char *text);

// Opens an http or https URL, or an existing folder (a plain path), with the
// desktop's opener, as one argument. Any other text (another scheme, a
// "file:" URL, a NUL inside) is logged and not opened.
void mac_open_url(const char *url, size_t length);

// ---- the bundle ----

// The bundle that holds the running executable: the folder above
// "Contents/MacOS/<executable>", or the executable's own folder when it
// does not sit in a bundle.
KavPath &mac_get_bundle_path(KavPath &out);
// The same rule for a given executable path (resolved, absolute).
KavPath bundle_path_of_executable(const std::string &executable_path);
// Bundle path + "Contents/Resources" + name, dots resolved. The names come
// from the launcher's own settings and command line, and "../x" is used on
// purpose to reach beside the resources.
KavPath &get_bundle_resource_path(KavPath &out, const char *name);
// The resource path of "ca-bundle.crt", computed on the first call and
// kept. Any thread (the first call must not race another).
const KavPath &mac_get_ca_bundle_path();

// ---- locale and displays ----

// Two lower-case letters: the territory (after '_') of the first preferred
// locale that names one (LANGUAGE entries, LC_ALL, LC_MESSAGES, LANG), "en"
// when none gives two letters. Any thread.
std::string &mac_get_locale_country_code(std::string &out);

// Ordered by width, then height, without repeats.
using DisplayResolutions = std::set<std::pair<int32_t, int32_t>>;
// Clears the set, then adds the main screen's size and the size of every
// monitor. Without a display: 1920x1080.
void mac_get_display_resolutions(DisplayResolutions &resolutions);

// ---- the application's end ----

// Asks the main loop to end the application: the handler it installed runs
// on the main thread, later; the caller does not wait. Only the first
// request counts. Any thread.
using terminate_handler_t = void (*)();
terminate_handler_t set_terminate_handler(terminate_handler_t handler);
void mac_terminate_app();
bool mac_terminate_requested();
// Lets a new request count again (tests: a launcher ends only once).
void reset_terminate_request();

// ---- the window ----

// The window these calls act on: the host window's, set when it is made and
// cleared (null) before it is destroyed. Without one they act on no window.
// The window's table comes from the UI library's loader (get_ui_platform_api).
void set_platform_window(HWINDOW window);
HWINDOW get_platform_window();

// Content size; 0, 0 without a window.
void mac_get_client_size(int32_t &width, int32_t &height);
// Window frame height minus content height; 0 without a window.
int32_t mac_get_title_bar_height();
// The window's screen, or the main screen without a window; 0, 0 when
// there is no screen at all (a display that cannot be opened).
void mac_get_screen_size(int32_t &width, int32_t &height);
// The primary screen in points and its scale factor (the script system
// module's screen query); the headless screen without a display, false when
// a display is named but cannot be opened.
bool mac_get_primary_screen(double &width, double &height, double &scale);
// Frame (title bar included) and redraw.
void mac_set_window_frame(int32_t x, int32_t y, int32_t width, int32_t height);
void mac_set_window_title(const char *utf8);
// The window's title as last set; empty without a window.
std::string mac_get_window_title();

// The frame last given to mac_set_window_frame for the current window
// (false when none was given since it was set), as the window system may
// place a window elsewhere than asked; tests and the window's set-up read it.
struct PlatformWindowFrame
{
  int32_t x = 0, y = 0, width = 0, height = 0;
};
bool mac_get_requested_window_frame(PlatformWindowFrame &frame);
