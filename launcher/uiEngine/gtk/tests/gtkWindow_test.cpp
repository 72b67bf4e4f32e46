// The GTK window of the engine library on a private Xvfb display: what it
// shows matches the headless render of the same page, and a click made
// through the window system reaches the page's handler; a hidden window's
// show key typed anywhere on the display.
#include "shownPage.h"

#include <testing/xtestKeys.h>

#include <gdk/gdkx.h>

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

namespace
{
struct ShowOnCommand
{
  const UiPlatformApi *platform;
  HWINDOW hwnd;
  std::vector<uint32_t> ran;
};
void show_on_command(void *param, uint32_t command)
{
  auto *s = static_cast<ShowOnCommand *>(param);
  s->ran.push_back(command);
  if (command == 7)
    s->platform->showWindow(s->hwnd);
}
} // namespace

// A hidden X window gets no keys, so the show key is held on the whole
// display while (and only while) the window is hidden: a real key press
// typed through the X server shows it again, other command keys stay
// without effect, and once shown the key is free for other programs.
TEST(UiGtkWindow, TheShowKeyReachesAHiddenWindowFromTheWholeDisplay)
{
  UI_NEEDS_DISPLAY();
  const UiPlatformApi &platform = uigtk::engine().platform();
  uigtk::ShownPage page("<html><body style=\"background-color: #305070\"></body></html>", 200, 120);
  ShowOnCommand commands{&platform, page.hwnd, {}};
  platform.setCommandHandler(page.hwnd, &show_on_command, &commands);
  ASSERT_TRUE(platform.addHiddenCommandKey(page.hwnd, "o", UI_MOD_CONTROL, 7));
  ASSERT_TRUE(platform.addCommandKey(page.hwnd, "q", UI_MOD_CONTROL, 8));
  Display *typist = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Display *other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const auto pump_until = [&](const auto &done) {
    for (int i = 0; i < 100 && !done(); ++i)
      platform.pump(page.hwnd, true, 10);
    return done();
  };

  EXPECT_FALSE(key_held_elsewhere(other, XK_o, ControlMask)) << "shown, the window holds no key";
  uigtk::engine().driver().requestClose(page.hwnd);
  gdk_display_sync(gdk_display_get_default());
  ASSERT_FALSE(platform.isWindowVisible(page.hwnd));
  for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask)})
    EXPECT_TRUE(key_held_elsewhere(other, XK_o, ControlMask | lock)) << "lock state " << lock;
  EXPECT_FALSE(key_held_elsewhere(other, XK_q, ControlMask)) << "only the show key is held";

  ASSERT_TRUE(type_real_key(typist, XK_q, ControlMask)) << "no XTest on the display";
  pump_until([] { return false; });
  EXPECT_TRUE(commands.ran.empty());
  EXPECT_FALSE(platform.isWindowVisible(page.hwnd));

  ASSERT_TRUE(type_real_key(typist, XK_o, ControlMask));
  EXPECT_TRUE(pump_until([&] { return !commands.ran.empty(); }));
  EXPECT_EQ(commands.ran, std::vector<uint32_t>{7});
  EXPECT_TRUE(platform.isWindowVisible(page.hwnd));
  gdk_display_sync(gdk_display_get_default());
  EXPECT_FALSE(key_held_elsewhere(other, XK_o, ControlMask)) << "the key is let go once shown";

  // Hidden by the command, held again.
  platform.hideWindow(page.hwnd);
  gdk_display_sync(gdk_display_get_default());
  EXPECT_TRUE(key_held_elsewhere(other, XK_o, ControlMask));
  XCloseDisplay(other);
}

// On the display, the window is resizable exactly when the skin's minimum
// and maximum sizes differ, and then not below the minimum.
TEST(UiGtkWindow, IsResizableWhenTheSkinsMinimumAndMaximumDiffer)
{
  UI_NEEDS_DISPLAY();
  for (bool limited : {false, true})
  {
    SCOPED_TRACE(limited ? "limits that differ" : "a fixed size");
    uigtk::ShownPage page(limited ? "<html><head><style>html { min-width: 300px; max-width: 600px; min-height: 150px;"
                                    " max-height: 400px; }</style></head><body>x</body></html>"
                                  : "<html><head><style>body { width: 300px; }</style></head><body>x</body></html>",
      320, 200);
    page.settle();
    GtkWidget *window = page.gtk_window("resizable test");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(bool(gtk_window_get_resizable(GTK_WINDOW(window))), limited);
    if (limited)
    {
      int w = 0, h = 0;
      gtk_widget_get_size_request(gtk_bin_get_child(GTK_BIN(window)), &w, &h);
      EXPECT_EQ(w, 300);
      EXPECT_EQ(h, 150);
    }
  }
}
