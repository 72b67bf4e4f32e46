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

// A skin of this file: its script and its page.
Skin page_skin(const char *script, const char *html)
{
  Skin s{script};
  s.html = html;
  return s;
}

void type_text(ProcessWindowOnDisplay &w, const std::string &text)
{
  for (char c : text)
    w.key(KeySym(c), 0);
}

// A login panel beside a menu whose list drops over the content below it,
// a status line, two progress bars filled from a timer (a styled block and
// a progress element) and a region select.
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
#dl { position: absolute; left: 20px; top: 320px; width: 200px; height: 10px; }
</style></head><body>
<div id="login">
<label class="line" for="user">User</label><input type="text" id="user" autofocus maxlength="8" placeholder="Login">
<label class="line" for="pass">Password</label><input type="password" id="pass" placeholder="Password">
<div><label><input type="checkbox" id="remember" onChange="remembered"> Remember me</label></div>
<button id="go" onClick="login">Log in</button>
</div>
<div id="menu"><button id="opener" onClick="openMenu">Menu</button>
<div id="drop"><div id="m1" onClick="pickOne">One</div><div id="m2" onClick="pickTwo">Two</div></div></div>
<div id="content"><button id="under" onClick="under">Under</button></div>
<div id="status">Waiting</div>
<div id="progress"><div id="bar"></div></div>
<progress id="dl" max="100" value="0"></progress>
<select id="region" onChange="regionChanged"><option value="eu">Europe</option><option value="us">America</option>
</select>
</body></html>)";

const char LOGIN_PANEL_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { setText, getValue, isChecked, display, setStyleAttribute, setAttribute } = require("launcher.sciter")
let { setInterval, clearTimer } = require("tarsk.workcycle")
local percent = 0
local regions = []
::remembered <- function() { print($"[skin] remembered {isChecked("remember")}") }
::login <- function() {
  check("the typed user, as long as the field takes", getValue("user", "?"), "bobbybob")
  check("the typed password", getValue("pass", "?"), "pw")
  check("the label checked its box", isChecked("remember"), true)
  setText("status", $"Welcome back, {getValue("user", "?")}")
  setInterval(0.05, function() {
    percent += 10
    setStyleAttribute("bar", "width", $"{percent}%")
    setAttribute("dl", "value", $"{percent}")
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

// A login panel used as a person uses it: typing into the user field that
// has the focus from the start (up to its maxlength), Tab to the password
// (its placeholder shown until then), a click on a check box's label, the login
// button; the status line and the progress bars the script changes are
// repainted; the menu's list, dropped over the button below it, takes the
// click on its item; the select opens on a click, an item of its list is
// chosen with the mouse and the one before it with Up.
TEST(SkinAuthorPagesOnDisplay, ALoginPanelIsUsedWithTheMouseAndTheKeys)
{
  SkinOnDisplay shown(page_skin(LOGIN_PANEL_SKIN, LOGIN_PANEL_HTML));
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return shown.logged("First frame painted"); })) << "no window shown";
  ProcessWindowOnDisplay &w = *shown.window;
  EXPECT_FALSE(dark_in(w, 85, 200, 115, 218)) << "the status line's first text is short";
  // The password field's placeholder, grey; the user field has the focus
  // from the start.
  bool hint = false;
  for (int x = 24; x < 80 && !hint; x++)
    for (int y = 91; y < 107 && !hint; y++)
    {
      // The glyphs' stems: grey, neither the page's white nor black text.
      const long p = window_pixel(w, x, y);
      hint = p >= 0 && ((p >> 16) & 255) == (p & 255) && (p & 255) >= 0x70 && (p & 255) <= 0x7a;
    }
  EXPECT_TRUE(hint) << "no placeholder drawn";
  type_text(w, "bobbybobby");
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
  EXPECT_TRUE(wait_until([&] { return window_pixel(w, 216, 325) == 0x0075ff; }, 5000))
    << "the progress element's end: " << std::hex << window_pixel(w, 216, 325);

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

namespace
{
// Two tabs switched by the classes the script sets: a list of games filled
// from data in a box that scrolls, and a settings panel with a field the
// script fills, a check box and a button that shows a tip while the
// pointer is over it.
const char TABS_HTML[] = R"(<html><head><style>
html, body { margin: 0; width: 600px; height: 400px; font-family: sans-serif; font-size: 14px; }
#tabs { height: 30px; }
#tabs button { height: 24px; width: 90px; }
#tabs button.active { background: #333366; color: white; }
.panel { display: none; padding: 10px; }
.panel.shown { display: block; }
#games { height: 100px; overflow: auto; border: 1px solid #888; width: 250px; }
.row { height: 20px; }
.row:hover { background: #ccccff; }
#tip { position: absolute; left: 400px; top: 300px; visibility: hidden; background: #000000; color: #ffffff;
  width: 100px; height: 30px; }
</style></head><body>
<div id="tabs"><button id="t1" class="active" onClick="showGames">Games</button><button id="t2"
  onClick="showSettings">Settings</button></div>
<div id="p1" class="panel shown"><div id="games"></div><p id="picked">none</p></div>
<div id="p2" class="panel"><input type="checkbox" id="auto" checked> Auto
<input type="text" id="path"><button id="apply" onClick="apply" onMouseEnter="tipOn" onMouseLeave="tipOff">Apply
</button></div>
<div id="tip">Careful</div>
</body></html>)";

const char TABS_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { setText, getValue, setValue, isChecked, setAttribute, setHtml, show, hide } = require("launcher.sciter")
let games = ["Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta", "Iota", "Kappa", "Lambda", "Mu"]
let function showTab(shown, hidden) {
  setAttribute($"#p{shown}", "class", "panel shown")
  setAttribute($"#p{hidden}", "class", "panel")
  setAttribute($"#t{shown}", "class", "active")
  setAttribute($"#t{hidden}", "class", "")
}
::showGames <- @() showTab(1, 2)
::showSettings <- function() {
  showTab(2, 1)
  print("[skin] settings shown")
}
::tipOn <- function() {
  show("tip")
  print("[skin] tip on")
}
::tipOff <- function() {
  hide("tip")
  print("[skin] tip off")
}
::apply <- function() {
  check("the field the script filled, typed on", getValue("path", "?"), "/games/x")
  check("the check box clicked off", isChecked("auto"), false)
  done()
}
::onInitComplete <- function() {
  local html = ""
  foreach (i, name in games) {
    html += $"<div class=\"row\" id=\"g{i}\" onClick=\"pick{i}\">{name}</div>"
    let picked = name
    getroottable()[$"pick{i}"] <- function() {
      setText("picked", picked)
      print($"[skin] picked {picked}")
    }
  }
  setHtml("games", html)
  setValue("path", "/games")
  print("[skin] shown")
}
)";
} // namespace

// A list filled from data scrolls with the wheel, and a click reaches the
// row under the pointer after it; a tab shows its panel through the class
// the script sets; a field the script filled is typed on at its end; the
// tip shown while the pointer is over a button goes when it leaves.
TEST(SkinAuthorPagesOnDisplay, AListScrollsAndTabsSwitchPanels)
{
  SkinOnDisplay shown(page_skin(TABS_SKIN, TABS_HTML));
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return shown.logged("First frame painted") && shown.logged("[skin] shown"); }))
    << "no window shown";
  ProcessWindowOnDisplay &w = *shown.window;
  // The list's box: 10 px in, below the 30 px tabs; rows of 20 px, 5 shown.
  w.click(30, 41 + 30);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] picked Beta"); }, 10000)) << shown.skin.bundle.allLogs();
  // Two notches (96 px) down: "Beta" (20..40) is gone, "Eta" (120..140)
  // stands at 24..44.
  w.wheel(30, 60, true);
  w.wheel(30, 60, true);
  w.click(30, 41 + 30);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] picked "); }, 10000));
  EXPECT_TRUE(wait_until([&] { return count_of(shown.skin.bundle.allLogs(), "[skin] picked ") == 2; }, 10000));
  EXPECT_TRUE(wait_until([&] { return shown.logged("[skin] picked Eta"); }, 10000)) << shown.skin.bundle.allLogs();

  w.click(140, 12);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] settings shown"); }, 10000));
  // The panel's line: the check box, "Auto", the field, Apply.
  w.click(20, 49);
  w.click(150, 51);
  w.key(XK_End, 0);
  type_text(w, "/x");
  EXPECT_NE(window_pixel(w, 450, 315), 0x000000) << "the tip starts hidden";
  w.move(280, 51);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] tip on"); }, 10000));
  EXPECT_TRUE(wait_until([&] { return window_pixel(w, 450, 315) == 0x000000; }, 5000)) << "the tip is shown";
  w.move(280, 150);
  ASSERT_TRUE(wait_until([&] { return shown.logged("[skin] tip off"); }, 10000));
  EXPECT_TRUE(wait_until([&] { return window_pixel(w, 450, 315) == 0xffffff; }, 5000)) << "the tip is hidden again";
  w.click(280, 51);
  EXPECT_TRUE(skin_passed(shown.skin.finish(shown.run)));
}

namespace
{
// A settings form used with the keyboard alone: a region select, a radio
// group of download speeds, a check box and Save as the form's default
// button.
const char SETTINGS_HTML[] = R"(<html><head><style>
html, body { margin: 0; width: 500px; height: 300px; font-family: sans-serif; font-size: 14px; }
form { padding: 10px; }
</style></head><body><form>
<input type="text" id="folder" autofocus value="/games">
<select id="region"><option value="eu">Europe</option><option value="us">America</option><option value="as">Asia</option>
</select>
<input type="radio" name="speed" id="slow" value="slow"><input type="radio" name="speed" id="normal" checked>
<input type="radio" name="speed" id="fast"><input type="checkbox" id="seed">
<button id="cancel" type="button" onClick="cancel">Cancel</button><button id="save" onClick="save">Save</button>
</form></body></html>)";

const char SETTINGS_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { getValue, isChecked } = require("launcher.sciter")
::cancel <- function() {
  check("Cancel is not the default button", true, false)
  done()
}
::save <- function() {
  check("the folder typed on", getValue("folder", "?"), "/games/k")
  check("the region chosen with Down twice", getValue("region", "?"), "as")
  check("the arrow moved the speed's check", $"{isChecked("slow")} {isChecked("normal")} {isChecked("fast")}",
    "false false true")
  check("Space checked the box", isChecked("seed"), true)
  done()
}
::onInitComplete <- function() { print("[skin] shown") }
)";
} // namespace

// Keys alone: typing into the autofocused field, Tab to the select and Down
// twice, Tab into the radio group (at its checked radio) and Right; Tab from
// the top again (the field, the select, the group as one stop) to the check
// box and Space; Tab to the field and Enter, which activates the form's
// default button.
TEST(SkinAuthorPagesOnDisplay, ASettingsFormIsUsedWithTheKeyboardAlone)
{
  SkinOnDisplay shown(page_skin(SETTINGS_SKIN, SETTINGS_HTML));
  TEST_NEEDS(shown.ready(), "Xvfb (package xvfb)");
  ASSERT_TRUE(shown.startShown([&] { return shown.logged("First frame painted") && shown.logged("[skin] shown"); }))
    << "no window shown";
  ProcessWindowOnDisplay &w = *shown.window;
  w.key(XK_End, 0);
  type_text(w, "/k");
  w.key(XK_Tab, 0);
  w.key(XK_Down, 0);
  w.key(XK_Down, 0);
  w.key(XK_Tab, 0);
  w.key(XK_Right, 0);
  // The launcher's window handler hands the focus to its sink, first in the
  // page, when a check box or radio changes: Tab goes on from the top.
  for (int i = 0; i < 4; i++)
    w.key(XK_Tab, 0);
  w.key(XK_space, 0);
  w.key(XK_Tab, 0);
  w.key(XK_Return, 0);
  EXPECT_TRUE(skin_passed(shown.skin.finish(shown.run)));
}
