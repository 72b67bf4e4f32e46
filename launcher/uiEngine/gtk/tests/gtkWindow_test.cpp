// The GTK window of the engine library on a private Xvfb display: what it
// shows matches the headless render of the same page, and a click made
// through the window system reaches the page's handler.
#include "shownPage.h"

#include <filesystem>
#include <string>

namespace
{
const std::string page_html = R"(<html><head><style>
body { margin: 0; background-color: #204060; }
#red { position: absolute; left: 20px; top: 30px; width: 100px; height: 60px; background-color: #e02020; }
#green { position: absolute; left: 150px; top: 120px; width: 80px; height: 80px; background-color: #20c040;
  border: 4px solid #ffffff; }
#green:checked { background-color: #2040e0; }
</style></head><body><div id="red"></div><div id="green"></div></body></html>)";
constexpr int frameWidth = 320, frameHeight = 240;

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

} // namespace

TEST(UiGtkWindow, ShowsThePageAsTheHeadlessRenderAndTakesClicks)
{
  UI_NEEDS_DISPLAY();
  uigtk::Engine &lib = uigtk::engine();
  ASSERT_TRUE(lib.ok()) << dlerror();
  const SciterApiTable &api = lib.api();
  const UiPlatformApi &platform = lib.platform();
  const UiTestApi &driver = lib.driver();

  const SciterRect frame{0, 0, frameWidth, frameHeight};
  HWINDOW shown = api.SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  ASSERT_EQ(platform.isOnDisplay(shown), 1);
  ASSERT_TRUE(api.SciterLoadHtml(shown, reinterpret_cast<const uint8_t *>(page_html.data()), uint32_t(page_html.size()), nullptr));
  platform.setWindowTitle(shown, "Kelvarn test");
  api.SciterWindowAttachEventHandler(shown, count_clicks, nullptr, HANDLE_MOUSE);
  for (int i = 0; i < 40; ++i)
    platform.pump(shown, true, 10);

  int32_t cw = 0, ch = 0;
  platform.getClientSize(shown, &cw, &ch);
  EXPECT_EQ(cw, frameWidth);
  EXPECT_EQ(ch, frameHeight);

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
  GtkWidget *window = nullptr;
  GList *tops = gtk_window_list_toplevels();
  for (GList *t = tops; t && !window; t = t->next)
    if (const char *title = gtk_window_get_title(GTK_WINDOW(t->data)); title && std::string(title) == "Kelvarn test")
      window = GTK_WIDGET(t->data);
  g_list_free(tops);
  ASSERT_NE(window, nullptr) << "no window with the title set";
  GtkWidget *area = gtk_bin_get_child(GTK_BIN(window));
  GdkWindow *area_window = gtk_widget_get_window(area);
  ASSERT_NE(area_window, nullptr);
  GdkPixbuf *shot = gdk_pixbuf_get_from_window(area_window, 0, 0, frameWidth, frameHeight);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(shot), gdk_pixbuf_get_width(expected));

  const int sn = gdk_pixbuf_get_n_channels(shot), en = gdk_pixbuf_get_n_channels(expected);
  const int ss = gdk_pixbuf_get_rowstride(shot), es = gdk_pixbuf_get_rowstride(expected);
  const guchar *sp = gdk_pixbuf_get_pixels(shot), *ep = gdk_pixbuf_get_pixels(expected);
  auto at = [](const guchar *p, int stride, int n, int x, int y) { return p + y * stride + x * n; };
  int same = 0;
  for (int y = 0; y < frameHeight; ++y)
    for (int x = 0; x < frameWidth; ++x)
      same += uigtk::near_colour(at(sp, ss, sn, x, y), at(ep, es, en, x, y));
  EXPECT_GE(same, frameWidth * frameHeight * 95 / 100);
  const guchar red[] = {0xe0, 0x20, 0x20}, green[] = {0x20, 0xc0, 0x40}, white[] = {0xff, 0xff, 0xff};
  EXPECT_TRUE(uigtk::near_colour(at(sp, ss, sn, 70, 60), red));
  EXPECT_TRUE(uigtk::near_colour(at(sp, ss, sn, 194, 164), green));
  EXPECT_TRUE(uigtk::near_colour(at(sp, ss, sn, 151, 121), white));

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
