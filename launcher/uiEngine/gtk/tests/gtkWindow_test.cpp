// The GTK window of the engine library on a private Xvfb display: what it
// shows matches the headless render of the same page, and a click made
// through the window system reaches the page's handler.
#include <ui/sciterApi.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char **environ;

namespace
{
const std::string page_html = R"(<html><head><style>
body { margin: 0; background-color: #204060; }
#red { position: absolute; left: 20px; top: 30px; width: 100px; height: 60px; background-color: #e02020; }
#green { position: absolute; left: 150px; top: 120px; width: 80px; height: 80px; background-color: #20c040;
  border: 4px solid #ffffff; }
#green:checked { background-color: #2040e0; }
</style></head><body><div id="red"></div><div id="green"></div></body></html>)";
constexpr int width = 320, height = 240;

class XvfbDisplay
{
public:
  // Xvfb picks a free display itself and writes its number to a pipe, so
  // parallel runs never share or steal a display.
  XvfbDisplay()
  {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
      return;
    int fds[2];
    if (pipe(fds) != 0)
      return;
    const std::string fd = std::to_string(fds[1]);
    const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    ready_ = rc == 0 && !number.empty();
    if (ready_)
      setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~XvfbDisplay()
  {
    if (pid_ > 0)
    {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct Library
{
  void *handle = dlopen(KELVARN_UI_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  template <typename T> T entry(const char *name) { return reinterpret_cast<T>(dlsym(handle, name)); }
};

int clicks = 0;
bool count_clicks(void *, HELEMENT he, uint32_t group, void *params)
{
  auto *mp = static_cast<MouseParams *>(params);
  if (group == HANDLE_MOUSE && mp->cmd == MOUSE_CLICK && mp->target == he)
  {
    ++clicks;
    return true;
  }
  return false;
}

// Per channel within 24 of each other.
bool close(const guchar *a, const guchar *b)
{
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > 24)
      return false;
  return true;
}
} // namespace

TEST(UiGtkWindow, ShowsThePageAsTheHeadlessRenderAndTakesClicks)
{
  XvfbDisplay display;
  if (!display.ready())
    GTEST_SKIP() << "no Xvfb";
  unsetenv("KELVARN_HEADLESS");
  unsetenv("WAYLAND_DISPLAY");
  // Synthetic clicks are core X events; GTK reads only XInput2 events unless told.
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  const SciterApiTable &api = *lib.entry<SciterAPI_ptr>("SciterAPI")();
  const UiPlatformApi &platform = *lib.entry<UiPlatformAPI_ptr>("KelvarnUiPlatformAPI")();
  const UiTestApi &driver = *lib.entry<UiTestAPI_ptr>("KelvarnUiTestAPI")();

  const SciterRect frame{0, 0, width, height};
  HWINDOW shown = api.SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  ASSERT_EQ(platform.isOnDisplay(shown), 1);
  ASSERT_TRUE(api.SciterLoadHtml(shown, reinterpret_cast<const uint8_t *>(page_html.data()), uint32_t(page_html.size()), nullptr));
  platform.setWindowTitle(shown, "Kelvarn test");
  api.SciterWindowAttachEventHandler(shown, count_clicks, nullptr, HANDLE_MOUSE);
  for (int i = 0; i < 40; ++i)
    platform.pump(shown, true, 10);

  int32_t cw = 0, ch = 0;
  platform.getClientSize(shown, &cw, &ch);
  EXPECT_EQ(cw, width);
  EXPECT_EQ(ch, height);

  // The headless render of the same page.
  setenv("KELVARN_HEADLESS", "1", 1);
  HWINDOW headless = api.SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  unsetenv("KELVARN_HEADLESS");
  ASSERT_EQ(platform.isOnDisplay(headless), 0);
  api.SciterLoadHtml(headless, reinterpret_cast<const uint8_t *>(page_html.data()), uint32_t(page_html.size()), nullptr);
  const std::string png = std::filesystem::temp_directory_path() / ("kelvarn_headless_" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(driver.renderPng(headless, png.c_str()));
  GdkPixbuf *expected = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  std::filesystem::remove(png);
  ASSERT_NE(expected, nullptr);

  // The window sits at the screen's corner (no window manager): take the
  // screen's pixels there.
  GList *tops = gtk_window_list_toplevels();
  ASSERT_NE(tops, nullptr);
  GtkWidget *window = GTK_WIDGET(tops->data);
  g_list_free(tops);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Kelvarn test");
  GtkWidget *area = gtk_bin_get_child(GTK_BIN(window));
  GdkWindow *area_window = gtk_widget_get_window(area);
  ASSERT_NE(area_window, nullptr);
  GdkPixbuf *shot = gdk_pixbuf_get_from_window(area_window, 0, 0, width, height);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(shot), gdk_pixbuf_get_width(expected));

  const int sn = gdk_pixbuf_get_n_channels(shot), en = gdk_pixbuf_get_n_channels(expected);
  const int ss = gdk_pixbuf_get_rowstride(shot), es = gdk_pixbuf_get_rowstride(expected);
  const guchar *sp = gdk_pixbuf_get_pixels(shot), *ep = gdk_pixbuf_get_pixels(expected);
  auto at = [](const guchar *p, int stride, int n, int x, int y) { return p + y * stride + x * n; };
  int same = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      same += close(at(sp, ss, sn, x, y), at(ep, es, en, x, y));
  EXPECT_GE(same, width * height * 95 / 100);
  const guchar red[] = {0xe0, 0x20, 0x20}, green[] = {0x20, 0xc0, 0x40}, white[] = {0xff, 0xff, 0xff};
  EXPECT_TRUE(close(at(sp, ss, sn, 70, 60), red));
  EXPECT_TRUE(close(at(sp, ss, sn, 194, 164), green));
  EXPECT_TRUE(close(at(sp, ss, sn, 151, 121), white));

  // A press on the green box released over the red one is no click.
  ASSERT_TRUE(gdk_test_simulate_button(area_window, 190, 160, 1, GdkModifierType(0), GDK_BUTTON_PRESS));
  ASSERT_TRUE(gdk_test_simulate_button(area_window, 70, 60, 1, GdkModifierType(0), GDK_BUTTON_RELEASE));
  for (int i = 0; i < 10; ++i)
    platform.pump(shown, true, 10);
  EXPECT_EQ(clicks, 0);
  // A click through the window system on the green box reaches the handler
  // with that element as the target.
  ASSERT_TRUE(gdk_test_simulate_button(area_window, 190, 160, 1, GdkModifierType(0), GDK_BUTTON_PRESS));
  ASSERT_TRUE(gdk_test_simulate_button(area_window, 190, 160, 1, GdkModifierType(0), GDK_BUTTON_RELEASE));
  for (int i = 0; i < 20 && clicks == 0; ++i)
    platform.pump(shown, true, 10);
  EXPECT_EQ(clicks, 1);

  // Closing through the window system hides the window and is reported.
  EXPECT_FALSE(platform.closeRequested(shown));
  GdkEvent *close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_TRUE(platform.closeRequested(shown));
  EXPECT_FALSE(gtk_widget_get_visible(window));

  g_object_unref(shot);
  g_object_unref(expected);
  platform.destroyWindow(headless);
  platform.destroyWindow(shown);
}
