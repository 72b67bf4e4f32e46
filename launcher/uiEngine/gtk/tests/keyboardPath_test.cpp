// A login form in the GTK window under Xvfb, used as a person uses it: a
// real click into the login field, then real key presses through XTest.
// The password shows bullets, Tab moves the focus login -> password ->
// button with its ring drawn, and Enter in the password field activates the
// login button. The screenshot is kept in the build tree (login_keys.png).
#include "shownPage.h"

#include <testing/xtestKeys.h>

#include <gdk/gdkx.h>

#include <string>
#include <vector>

namespace
{
const std::string login_page = R"(<!DOCTYPE html><html><head><style>
body { margin: 0; font-family: "DejaVu Sans"; font-size: 14px; background-color: #ffffff; color: #000000; }
td { padding: 4px; } input { width: 160px; }
</style></head><body><table id="loginbox">
<tr><td>Login</td><td><input id="login_name"></td></tr>
<tr><td>Password</td><td><input type="password" id="login_password"></td></tr>
<tr><td></td><td><button id="login">Log in</button></td></tr>
<tr><td>Bullets</td><td><input id="bullets"></td></tr>
<tr><td>Plain</td><td><input id="plain"></td></tr>
</table></body></html>)";
constexpr int login_width = 400, login_height = 260;

// The X server's input focus on the page's window, as a window manager
// gives it; null when the window is not found.
Display *focus_window(uigtk::ShownPage &page, const char *title)
{
  Display *x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  GtkWidget *window = page.gtk_window(title);
  if (!window)
    return nullptr;
  XSetInputFocus(x, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
  XSync(x, False);
  page.settle();
  return x;
}

// The main button through XTest at a point of the window (it sits at the
// screen's origin: no window manager moves it).
void real_button(Display *x, int px, int py, bool down)
{
  XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
  XTestFakeButtonEvent(x, 1, down, CurrentTime);
  XFlush(x);
}

// A control's value as the script reads it.
std::u16string value_of(HELEMENT he)
{
  SciterValue v{};
  uigtk::engine().api().ValueInit(&v);
  uigtk::engine().api().SciterGetValue(he, &v);
  const char16_t *chars = nullptr;
  uint32_t n = 0;
  uigtk::engine().api().ValueStringData(&v, &chars, &n);
  std::u16string out(chars, n);
  uigtk::engine().api().ValueClear(&v);
  return out;
}

// Pixels of `a` and `b` (same size) that differ by more than the tolerance.
int pixels_apart(const uigtk::Shot &shot, const SciterRect &a, const SciterRect &b)
{
  int n = 0;
  for (int y = 0; y < a.bottom - a.top; ++y)
    for (int x = 0; x < a.right - a.left; ++x)
      n += !uigtk::near_colour(shot.at(a.left + x, a.top + y), shot.at(b.left + x, b.top + y), 40);
  return n;
}
} // namespace

TEST(UiKeyboardPath, TypedPasswordShowsBulletsTabMovesTheFocusAndEnterLogsIn)
{
  UI_NEEDS_DISPLAY();
  uigtk::ShownPage page(login_page, login_width, login_height);
  const UiTestApi &driver = uigtk::engine().driver();
  std::vector<std::string> login_clicks;
  page.record_activations(login_clicks);
  // What the password field must look like, and what it must not.
  ASSERT_TRUE(driver.typeText(page.hwnd, "#bullets", "\u2022\u2022\u2022\u2022\u2022\u2022"));
  ASSERT_TRUE(driver.typeText(page.hwnd, "#plain", "secret"));

  Display *x = focus_window(page, "keyboard path");
  ASSERT_NE(x, nullptr);

  auto focused = [&] {
    const auto all = page.select(":focus");
    return all.empty() ? std::string("(none)") : uigtk::ShownPage::attr(all.front(), "id");
  };
  auto type = [&](KeySym sym, unsigned modifiers = 0) {
    EXPECT_TRUE(type_real_key(x, sym, modifiers)) << "no XTest on the display";
    page.settle();
  };

  // A real click into the login field.
  const SciterRect name = page.box(page.one("#login_name"));
  int xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(x, &xtest_event, &xtest_error, &major, &minor));
  real_button(x, (name.left + name.right) / 2, (name.top + name.bottom) / 2, true);
  real_button(x, (name.left + name.right) / 2, (name.top + name.bottom) / 2, false);
  for (int i = 0; i < 50 && focused() != "login_name"; ++i)
    page.settle();
  ASSERT_EQ(focused(), "login_name");
  for (KeySym k : {XK_d, XK_e, XK_m, XK_o})
    type(k);

  type(XK_Tab);
  EXPECT_EQ(focused(), "login_password");
  for (KeySym k : {XK_s, XK_e, XK_c, XK_r, XK_e, XK_t})
    type(k);
  {
    const uigtk::Shot shot = page.shot();
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(shot.save(KELVARN_UI_SHOT_DIR "/login_keys.png"));
  }
  type(XK_Tab);
  EXPECT_EQ(focused(), "login");
  {
    // The fields unfocused: the password looks exactly like six bullets,
    // nothing like the word; the button has its focus ring.
    const uigtk::Shot shot = page.shot();
    const SciterRect pw = page.box(page.one("#login_password"), VIEW_RELATIVE | CONTENT_BOX);
    const SciterRect bullets = page.box(page.one("#bullets"), VIEW_RELATIVE | CONTENT_BOX);
    const SciterRect plain = page.box(page.one("#plain"), VIEW_RELATIVE | CONTENT_BOX);
    EXPECT_EQ(pixels_apart(shot, pw, bullets), 0) << "the password is not drawn as bullets";
    EXPECT_GT(pixels_apart(shot, pw, plain), 20) << "the password's letters show";
    const guchar dark[] = {0, 0, 0};
    EXPECT_GT(shot.count(pw, dark, 110), 20) << "no bullets drawn";
    const SciterRect button = page.box(page.one("#login"));
    const guchar ring[] = {59, 130, 245};
    EXPECT_GT(shot.count({button.left - 2, button.top - 2, button.right + 2, button.top}, ring, 60), 10)
      << "no focus ring on the button";
  }
  EXPECT_TRUE(login_clicks.empty());

  type(XK_Tab, ShiftMask);
  EXPECT_EQ(focused(), "login_password");
  type(XK_Return);
  EXPECT_EQ(login_clicks, std::vector<std::string>{"login"});
  EXPECT_EQ(value_of(page.one("#login_password")), u"secret");
}

// Text selected in a field with the real mouse and keys, copied to the
// desktop's clipboard with a real Ctrl+C, and typed over.
TEST(UiKeyboardPath, RealMouseAndShiftKeysSelectTextThatCtrlCCopies)
{
  UI_NEEDS_DISPLAY();
  uigtk::ShownPage page(R"(<!DOCTYPE html><html><head><style>body { margin: 0; font-family: "DejaVu Sans"; }
input { width: 300px; margin: 10px; }</style></head><body><input id="f" value="hello brave world"></body></html>)",
    400, 60);
  const UiTestApi &driver = uigtk::engine().driver();
  Display *x = focus_window(page, "selection");
  ASSERT_NE(x, nullptr);
  const SciterRect f = page.box(page.one("#f"), VIEW_RELATIVE | CONTENT_BOX);
  const int y = (f.top + f.bottom) / 2;
  auto copied = [&] {
    EXPECT_TRUE(type_real_key(x, XK_c, ControlMask));
    page.settle();
    std::string out;
    driver.clipboard(page.hwnd, [](const uint8_t *b, uint32_t n, void *p) {
      static_cast<std::string *>(p)->assign(reinterpret_cast<const char *>(b), n); }, &out);
    return out;
  };

  // A double click on the first word.
  for (int i = 0; i < 2; ++i)
  {
    real_button(x, f.left + 4, y, true);
    real_button(x, f.left + 4, y, false);
  }
  page.settle();
  EXPECT_EQ(copied(), "hello");

  // A drag from the start to past the field's end, then Shift+Left six times.
  real_button(x, f.left + 1, y, true);
  page.settle();
  for (int px = f.left + 40; px < f.right + 40; px += 40)
  {
    XTestFakeMotionEvent(x, -1, px, y, CurrentTime);
    XFlush(x);
    page.settle();
  }
  real_button(x, f.right + 40, y, false);
  page.settle();
  EXPECT_EQ(copied(), "hello brave world");
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(type_real_key(x, XK_Left, ShiftMask));
  page.settle();
  EXPECT_EQ(copied(), "hello brave");

  // Typing replaces the selection.
  EXPECT_TRUE(type_real_key(x, XK_X, ShiftMask));
  page.settle();
  EXPECT_EQ(value_of(page.one("#f")), u"X world");
}
