// Skins written as an author who knows HTML and CSS writes them, used with
// the mouse and the keyboard on a private Xvfb display in the real
// KelvarnDL: what a person clicks, types and sees is what the page says.
#include "skinSuite.h"

#include <testing/prerequisite.h>

#include <X11/Xutil.h>

namespace
{
// The colour of a pixel of the window (0xRRGGBB), -1 when it cannot be read.
long window_pixel(ProcessWindowOnDisplay &w, int x, int y)
{
  Display *d = XOpenDisplay(nullptr);
  if (!d)
    return -1;
  long out = -1;
  if (XImage *img = XGetImage(d, w.id(), x, y, 1, 1, AllPlanes, ZPixmap))
  {
    out = long(XGetPixel(img, 0, 0) & 0xffffff);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

// Whether some pixel of the rectangle is dark (text drawn there).
bool dark_in(ProcessWindowOnDisplay &w, int left, int top, int right, int bottom)
{
  for (int y = top; y < bottom; y++)
    for (int x = left; x < right; x++)
    {
      const long p = window_pixel(w, x, y);
      if (p >= 0 && ((p >> 16) & 255) < 0x60 && ((p >> 8) & 255) < 0x60 && (p & 255) < 0x60)
        return true;
    }
  return false;
}

void type_text(ProcessWindowOnDisplay &w, const std::string &text)
{
  for (char c : text)
    w.key(KeySym(c), 0);
}

// A login panel beside a menu whose list drops over the content below it,
// a status line, a progress bar filled from a timer and a region select.
const char LOGIN_PANEL_HTML[] = R"(<html><head><style>
html, body { margin: 0; width: 600px; height: 400px; font-family: sans-serif; font-size: 14px; }
#login { position: absolute; left: 20px; top: 20px; width: 260px; }
#login label.line { display: block; margin: 6px 0 2px; }
#status { position: absolute; left: 20px; top: 200px; width: 260px; height: 20px; }
#menu { position: absolute; left: 300px; top: 20px; width: 280px; }
#drop { position: absolute; left: 0; top: 24px; width: 200px; background: #eee; display: none; }
#drop div { height: 20px; }
#content { margin-top: 50px; margin-left: 300px; width: 280px; height: 120px; }
#content button { width: 200px; height: 100px; }
#progress { position: absolute; left: 20px; top: 240px; width: 200px; height: 12px; border: 1px solid #444; }
#bar { width: 0%; height: 100%; background: #00aa00; }
#region { position: absolute; left: 20px; top: 270px; }
</style></head><body>
<div id="login">
<label class="line" for="user">User</label><input type="text" id="user">
<label class="line" for="pass">Password</label><input type="password" id="pass">
<div><label><input type="checkbox" id="remember" onChange="remembered"> Remember me</label></div>
<button id="go" onClick="login">Log in</button>
</div>
<div id="menu"><button id="opener" onClick="openMenu">Menu</button>
<div id="drop"><div id="m1" onClick="pickOne">One</div><div id="m2" onClick="pickTwo">Two</div></div></div>
<div id="content"><button id="under" onClick="under">Under</button></div>
<div id="status">Waiting</div>
<div id="progress"><div id="bar"></div></div>
<select id="region" onChange="regionChanged"><option value="eu">Europe</option><option value="us">America</option>
</select>
</body></html>)";

const char LOGIN_PANEL_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { setText, getValue, isChecked, display, setStyleAttribute } = require("launcher.sciter")
let { setInterval, clearTimer } = require("tarsk.workcycle")
local percent = 0
local regions = []
::remembered <- function() { print($"[skin] remembered {isChecked("remember")}") }
::login <- function() {
  check("the typed user", getValue("user", "?"), "bob")
  check("the typed password", getValue("pass", "?"), "pw")
  check("the label checked its box", isChecked("remember"), true)
  setText("status", $"Welcome back, {getValue("user", "?")}")
  setInterval(0.05, function() {
    percent += 10
    setStyleAttribute("bar", "width", $"{percent}%")
    if (percent >= 100) {
      clearTimer("progress")
      print("[skin] progress full")
    }
  }, "progress")
}
::openMenu <- function() {
  display("drop", 1)
  print("[skin] menu open")
}
::pickOne <- function() { print("[skin] picked one") }
::pickTwo <- function() { print("[skin] picked two") }
::under <- function() { print("[skin] under") }
::regionChanged <- function() {
  regions.append(getValue("region", "?"))
  print($"[skin] region {regions.len()} {getValue("region", "?")}")
  if (regions.len() == 2) {
    check("the item clicked in the list, then the one before it", ", ".join(regions), "us, eu")
    done()
  }
}
::onInitComplete <- function() { print("[skin] shown") }
)";
} // namespace

// A login panel used as a person uses it: a click into the user field,
// typing, Tab to the password, a click on a check box's label, the login
// button; the status line and the progress bar the script changes are
// repainted; the menu's list, dropped over the button below it, takes the
// click on its item; the select opens on a click, an item of its list is
// chosen with the mouse and the one before it with Up.
TEST(SkinAuthorPagesOnDisplay, ALoginPanelIsUsedWithTheMouseAndTheKeys)
{
  Skin panel{LOGIN_PANEL_SKIN};
  panel.html = LOGIN_PANEL_HTML;
  SkinOnDisplay shown(panel);
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return shown.logged("First frame painted"); })) << "no window shown";
  ProcessWindowOnDisplay &w = *shown.window;
  EXPECT_FALSE(dark_in(w, 85, 200, 115, 218)) << "the status line's first text is short";
  w.click(60, 55);
  type_text(w, "bob");
  w.key(XK_Tab, 0);
  type_text(w, "pw");
  // "Remember me", right of the box.
  w.click(80, 120);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] remembered true"); }, 10000))
    << shown.skin.bundle.allLogs();
  w.click(40, 139);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] progress full"); }, 10000))
    << shown.skin.bundle.allLogs();
  EXPECT_TRUE(wait_until([&] { return window_pixel(w, 218, 246) == 0x00aa00; }, 5000))
    << "the bar's end: " << std::hex << window_pixel(w, 218, 246);
  EXPECT_TRUE(wait_until([&] { return dark_in(w, 85, 200, 115, 218); }, 5000)) << "the new status text is painted";

  w.click(320, 30);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] menu open"); }, 10000));
  // "Two", over the button below the menu.
  w.click(320, 74);
  EXPECT_TRUE(wait_until([&] { return shown.logged("[skin] picked two") || shown.logged("[skin] under"); }, 10000));
  EXPECT_FALSE(shown.logged("[skin] under")) << "the button below the list took the click";

  // The select at (20, 270), one row 18 px high per item below it.
  w.click(40, 279);
  w.click(40, 316);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] region 1 us"); }, 10000)) << shown.skin.bundle.allLogs();
  w.key(XK_Up, 0);
  EXPECT_TRUE(skin_passed(shown.skin.finish(shown.run)));
}
