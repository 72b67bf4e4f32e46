// The event table: the same page used the same way in the engine's GTK
// window and in headless Chromium (input through the DevTools protocol, as a
// user's), with the browser's outcome the expected one. Each row is an
// action; the outcome is which controls it activated (a click event on a
// button or check box in the browser, BUTTON_CLICK in the engine) and which
// element holds the focus afterwards.
#include "browserInput.h"
#include "shownPage.h"

#include <testing/waitUntil.h>

#include <functional>

namespace
{
// Both engines load this same markup. Controls sit at fixed places with fixed sizes, so one pair
// of coordinates means the same control in both. `log` is a global of the page so that the test
// can empty and read it from outside, and its listener runs in the capture phase, before a handler
// on the way down could stop the event. The form's `onsubmit` returns false because a real submit
// would navigate away and lose `log` and the focus.
const std::string events_page = R"(<!DOCTYPE html><html><head><style>
body { margin: 0; font-family: "DejaVu Sans"; font-size: 14px; }
.a { position: absolute; margin: 0; }
</style></head><body>
<button id="on" class="a" style="left: 0; top: 0; width: 80px; height: 30px">On</button>
<button id="off" class="a" disabled style="left: 100px; top: 0; width: 80px; height: 30px">Off</button>
<fieldset id="fs" class="a" disabled style="left: 200px; top: 0; padding: 0; border: 0">
  <button id="infs" style="width: 80px; height: 30px; margin: 0">F</button></fieldset>
<form onsubmit="return false">
  <input id="name" class="a" style="left: 0; top: 50px; width: 100px; height: 20px">
  <input type="password" id="pw" class="a" style="left: 0; top: 80px; width: 100px; height: 20px">
  <input id="offfield" class="a" disabled style="left: 0; top: 110px; width: 100px; height: 20px">
  <button id="login" class="a" style="left: 0; top: 140px; width: 80px; height: 30px">Log in</button>
</form>
<input type="checkbox" id="cb" class="a" style="left: 150px; top: 50px; width: 20px; height: 20px">
<script>
var log = [];
document.addEventListener('click', function(e) {
  if (e.target.matches('button, input[type=checkbox]')) log.push(e.target.id);
}, true);
</script></body></html>)";
// The view size given to both sides, here and in the field test below. It has to be the same for
// both, since points measured in one layout are used for input in the other.
constexpr int events_width = 400, events_height = 300;

// One row of the table. `enable` is applied first, then the click or, when `click` is null, the
// key. A row needs one of the two: the key branch compares `key` as a string and cannot take null.
struct Step
{
  // Labels the row in the failure trace and in the table of outcomes.
  const char *name;
  const char *click = nullptr; // an element's id, clicked at its centre
  const char *key = nullptr;   // "Tab", "Enter" or " "
  bool shift = false;
  // Need not be the clicked element: the last row enables the fieldset `fs` and clicks the button
  // `infs` inside it.
  const char *enable = nullptr; // an element's id made enabled first
};
} // namespace

// Both pages live through the whole table and get the same action row by row. The outcome on
// either side is written as one line of text in the same format, and the two lines are compared,
// so nothing here states what the right outcome is.
TEST(UiBrowserEvents, ClicksAndKeysActivateAndFocusAsInChromium)
{
  UI_NEEDS_DISPLAY();
  TEST_NEEDS(access(uigtk::chromium_path, X_OK) == 0, "chromium (package chromium)");
  std::string error;
  uigtk::BrowserInput browser(events_page, events_width, events_height, error);
  // The assertion leaves the test at once, so no step is sent to a browser that did not come up.
  ASSERT_TRUE(browser.ready()) << error;
  uigtk::ShownPage page(events_page, events_width, events_height);
  const UiTestApi &driver = uigtk::engine().driver();
  std::vector<std::string> engine_activated;
  // Activations are appended to this vector as they happen; the loop empties it before a step's
  // input and reads it afterwards.
  page.record_activations(engine_activated);

  // The rows are one session, not separate cases: focus, check state and enabled state carry over.
  // The Tab rows go on from the focus the earlier clicks left, and the key rows on the login
  // button need the click before them. Moving or inserting a row changes the outcome of those
  // after it.
  const Step steps[] = {
    {"click an enabled button", "on"},
    {"click a disabled button", "off"},
    {"click a button inside a disabled fieldset", "infs"},
    {"click a text field", "name"},
    {"click a disabled field", "offfield"},
    {"Tab from the login field", nullptr, "Tab"},
    {"Tab over the disabled field to the button", nullptr, "Tab"},
    {"Shift+Tab back", nullptr, "Tab", true},
    {"Enter in the password field", nullptr, "Enter"},
    {"click the login button", "login"},
    {"Space on the focused button", nullptr, " "},
    {"Enter on the focused button", nullptr, "Enter"},
    {"Tab to the check box", nullptr, "Tab"},
    {"Space on the check box", nullptr, " "},
    {"Enter on the check box", nullptr, "Enter"},
    {"click the button enabled again", "off", nullptr, false, "off"},
    {"click inside the fieldset enabled again", "infs", nullptr, false, "fs"},
  };
  std::string table;
  // Differences are counted instead of asserted inside the loop, so one run reports the whole
  // table and a late row can be read beside the earlier ones that led to it.
  int differing = 0;
  for (const Step &step : steps)
  {
    SCOPED_TRACE(step.name);
    if (step.enable)
    {
      // The browser clears the DOM property. The engine gets the same change as a state change: no
      // bits to set, STATE_DISABLED to clear, and true to update the view.
      browser.evaluate(std::string("document.getElementById('") + step.enable + "').disabled = false");
      uigtk::engine().api().SciterSetElementState(page.one(std::string("#") + step.enable), 0, STATE_DISABLED, true);
    }
    // Emptied on both sides after any enabling and right before the input, so that what is read
    // below belongs to this step alone.
    browser.evaluate("log = []");
    engine_activated.clear();
    if (step.click)
    {
      // The point comes from the engine's layout and is used for the browser as well, which works
      // because the page fixes the controls' places. A box from (0, 0) to (80, 30) is clicked at
      // (40, 15). The engine's driver takes the selector instead of the point.
      const SciterRect r = page.box(page.one(std::string("#") + step.click));
      browser.click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      driver.click(page.hwnd, (std::string("#") + step.click).c_str());
    }
    else
    {
      browser.key(step.key, step.shift);
      // The browser takes DOM key names, the driver X keysym names. With Shift held, X reports Tab
      // as the separate keysym ISO_Left_Tab, so the name changes as well as the modifier. A key
      // that is neither Tab nor Enter becomes "space", so a new key in the table needs its own
      // case here.
      const std::string key = step.key == std::string("Tab") ? (step.shift ? "ISO_Left_Tab" : "Tab")
                              : step.key == std::string("Enter") ? "Return"
                                                                 : "space";
      driver.pressKey(page.hwnd, key.c_str(), step.shift ? UI_MOD_SHIFT : 0);
    }
    page.settle();
    // A step that activates the login button and leaves the focus on it reads "login focus=login".
    // With nothing focused `activeElement` is the body, which has no id, and the text becomes "
    // focus=(none)".
    const std::string theirs = browser.evaluate("log.join(',') + ' focus=' + (document.activeElement.id || '(none)')");
    std::string ours;
    // Built to match the page's `log.join(',')` character for character, because the comparison is
    // of plain text. A repeated activation or another order therefore counts as a difference too.
    for (const std::string &id : engine_activated)
      ours += (ours.empty() ? "" : ",") + id;
    // An empty result stands for the browser's case of the body being active, hence the same
    // "(none)".
    const auto focused = page.select(":focus");
    ours += " focus=" + (focused.empty() ? std::string("(none)") : uigtk::ShownPage::attr(focused.front(), "id"));
    const bool same = ours == theirs;
    differing += !same;
    table += std::string(same ? "       " : "  DIFF ") + step.name + ": ours \"" + ours + "\", Chromium \"" + theirs +
             "\"\n";
  }
  EXPECT_EQ(differing, 0) << "outcomes that differ from Chromium's:\n" << table;
}

namespace
{
// The border, padding and font are spelled out because the test computes mouse positions from
// them: the text starts 3 pixels from the page's left edge, 1 of border and 2 of padding.
const std::string field_page = R"(<!DOCTYPE html><html><head><style>
body { margin: 0; } input { position: absolute; left: 0; top: 0; width: 300px; height: 24px; margin: 0; padding: 0 2px;
  border: 1px solid #808080; font-family: "DejaVu Sans"; font-size: 14px; }
</style></head><body><input id="f" value="hello brave world"></body></html>)";

// A row may have a mouse part, a key part or both; the mouse part is carried out first. "End"
// after a click, for example, starts from the caret the click placed.
struct SelectStep
{
  const char *name;
  // Where the mouse goes: after the text's first `drag_from` characters,
  // then (a drag) to after those of `drag_to`; a double click there when
  // `double_click`.
  const char *drag_from = nullptr, *drag_to = nullptr;
  // Adds a second click at `drag_from` after the first press and release.
  bool double_click = false;
  const char *key = nullptr; // "ArrowLeft", "Home", "End"
  bool shift = false;
  // How many times the key is pressed. After End, three presses of Shift+Left select the last
  // three characters, "rld".
  int repeat = 1;
};
} // namespace

// Text selected in a field by the mouse and by Shift with the keys: the
// selected text is Chromium's after every step.
TEST(UiBrowserEvents, SelectingInAFieldSelectsAsInChromium)
{
  UI_NEEDS_DISPLAY();
  TEST_NEEDS(access(uigtk::chromium_path, X_OK) == 0, "chromium (package chromium)");
  std::string error;
  uigtk::BrowserInput browser(field_page, events_width, events_height, error);
  ASSERT_TRUE(browser.ready()) << error;
  uigtk::ShownPage page(field_page, events_width, events_height);
  const UiTestApi &driver = uigtk::engine().driver();
  // The content box leaves out border and padding, so its left edge is where the text begins, and
  // its middle height is used for the mouse on both sides.
  const SciterRect content = page.box(page.one("#f"), VIEW_RELATIVE | CONTENT_BOX);
  const int y = (content.top + content.bottom) / 2;
  // A point a pixel past the text's first characters (by the browser's
  // measure), nearest to the boundary after them on both sides.
  auto x_at = [&](const char *prefix) {
    // The width is measured on a canvas with the page's own font, so this font string must follow
    // the one in `field_page`. The prefix is pasted between single quotes in the script and must
    // hold no quote or backslash. A width of 38.4 is cut to 38, and with the content starting at 3
    // the point is 3 + 38 + 1 = 42.
    const std::string w = browser.evaluate(std::string("(function() { var c = document.createElement('canvas')"
                                                       ".getContext('2d'); c.font = '14px \"DejaVu Sans\"';"
                                                       " return String(c.measureText('") + prefix + "').width); })()");
    return content.left + int(std::stod(w)) + 1;
  };

  // The rows build on one another, and a row with an empty name goes on with the one before it.
  // The prefixes give caret positions: "hello " is 6 characters and "hello brave wo" is 14, so
  // that drag covers "brave wo". The Left rows between the drags drop the selection.
  const SelectStep steps[] = {
    {"a click after the text, End, Shift+Left three times", "hello brave world", nullptr, false, "End"},
    {"", nullptr, nullptr, false, "ArrowLeft", true, 3},
    {"Shift+Home", nullptr, nullptr, false, "Home", true},
    {"Left ends the selection", nullptr, nullptr, false, "ArrowLeft"},
    // A drag that starts on selected text moves it in a browser: the drags
    // start where nothing is selected.
    {"a drag from one word into the next", "hello ", "hello brave wo"},
    {"Left again", nullptr, nullptr, false, "ArrowLeft"},
    {"a drag backwards", "hello brave w", "h"},
    {"and Left", nullptr, nullptr, false, "ArrowLeft"},
    {"a double click on a word", "hello br", nullptr, true},
    {"Shift+End from a click", "hello", nullptr, false, "End", true},
  };
  std::string table;
  int differing = 0;
  for (const SelectStep &step : steps)
  {
    if (step.drag_from)
    {
      const int from = x_at(step.drag_from);
      // Without `drag_to` the end is the start, and the press, moves and release below amount to a
      // plain click.
      const int to = step.drag_to ? x_at(step.drag_to) : from;
      browser.mouse("mousePressed", from, y);
      driver.mouseButton(page.hwnd, from, y, true);
      // The pointer passes the midpoint before the end, so a drag is seen as movement with the
      // button held and not as one jump: from 10 to 50 it visits 30, then 50.
      for (int x : {(from + to) / 2, to})
      {
        browser.mouse("mouseMoved", x, y);
        driver.mouseMove(page.hwnd, x, y);
      }
      browser.mouse("mouseReleased", to, y);
      driver.mouseButton(page.hwnd, to, y, false);
      if (step.double_click)
      {
        // The browser is handed the number 2 with its click. The engine gets no such number, just
        // a second press and release at the same point straight after the first pair.
        browser.click(from, y, 2);
        driver.mouseButton(page.hwnd, from, y, true);
        driver.mouseButton(page.hwnd, from, y, false);
      }
    }
    // A row without a key skips the loop, as `step.key` is tested before the count.
    for (int i = 0; step.key && i < step.repeat; ++i)
    {
      browser.key(step.key, step.shift);
      // ArrowLeft is the one name in this table that differs between the DOM and X; Home and End
      // are passed on as they are.
      const std::string key = step.key == std::string("ArrowLeft") ? "Left" : step.key;
      driver.pressKey(page.hwnd, key.c_str(), step.shift ? UI_MOD_SHIFT : 0);
    }
    page.settle();
    // With just a caret, both offsets are equal and the substring is empty.
    const std::string theirs = browser.evaluate("(function() { var f = document.getElementById('f');"
                                                " return f.value.substring(f.selectionStart, f.selectionEnd); })()");
    // The engine's selection is read by copying it with Ctrl+C. The clipboard is emptied first
    // because a copy with nothing selected may leave it untouched, and the text of the step before
    // would then pass for this one's.
    driver.setClipboard(page.hwnd, "");
    driver.pressKey(page.hwnd, "c", UI_MOD_CONTROL);
    page.settle();
    std::string ours;
    // The bytes come with a length, so they are assigned by count. The lambda captures nothing,
    // and the string travels through the `void *`; if it is not called, `ours` stays empty, which
    // equals an empty selection.
    driver.clipboard(
      page.hwnd, [](const uint8_t *b, uint32_t n, void *p) { static_cast<std::string *>(p)->assign(reinterpret_cast<const char *>(b), n); },
      &ours);
    const bool same = ours == theirs;
    differing += !same;
    table += std::string(same ? "       " : "  DIFF ") + step.name + ": ours \"" + ours + "\", Chromium \"" + theirs +
             "\"\n";
  }
  EXPECT_EQ(differing, 0) << "selections that differ from Chromium's:\n" << table;
}

namespace
{
// Boxes that overlap as a skin's do: a menu's absolutely positioned list
// over the content after it, stacked boxes, a box cut by its parent's
// overflow, a veil that lets the pointer through, a hidden panel; labels of
// check boxes and of a field, and a select used with the keys.
const std::string overlap_page = R"page(<!DOCTYPE html><html><head><style>
body { margin: 0; font-family: "DejaVu Sans"; font-size: 14px; }
.a { position: absolute; margin: 0; }
button { margin: 0; }
</style></head><body>
<div id="menu" class="a" style="left: 0; top: 0; width: 150px">
  <button id="opener" style="width: 80px; height: 24px">Menu</button>
  <div id="drop" class="a" style="left: 0; top: 24px; width: 150px; background: #eee">
    <div id="item" style="height: 30px">Item</div></div></div>
<div id="content" style="padding-top: 40px; height: 100px"><button id="under" style="width: 140px; height: 60px">Under
</button></div>
<div id="high" class="a" style="left: 220px; top: 20px; width: 100px; height: 50px; z-index: 5; background: #aaf"></div>
<div id="low" class="a" style="left: 200px; top: 0; width: 100px; height: 50px; z-index: 2; background: #faa"></div>
<div id="base" class="a" style="left: 200px; top: 150px; width: 100px; height: 50px; background: #afa"></div>
<div id="clip" class="a" style="left: 200px; top: 100px; width: 100px; height: 40px; overflow: hidden">
  <button id="long" style="width: 100px; height: 100px">Long</button></div>
<button id="beneath" class="a" style="left: 0; top: 200px; width: 150px; height: 50px">Beneath</button>
<div id="veil" class="a" style="left: 0; top: 200px; width: 150px; height: 50px; pointer-events: none;
  background: rgba(0, 0, 0, 0.1)"></div>
<button id="vbase" class="a" style="left: 160px; top: 200px; width: 100px; height: 50px">V</button>
<div id="gone" class="a" style="left: 160px; top: 200px; width: 100px; height: 50px; visibility: hidden">
  <span id="seen" style="visibility: visible">Seen</span></div>
<input type="checkbox" id="cb1" class="a" style="left: 330px; top: 100px">
<label id="lab1" for="cb1" class="a" style="left: 350px; top: 100px">Seed</label>
<label id="lab2" class="a" style="left: 330px; top: 130px"><input type="checkbox" id="cb2"> Keep</label>
<label id="lab3" for="name3" class="a" style="left: 330px; top: 160px">Name</label>
<input id="name3" class="a" style="left: 330px; top: 180px; width: 60px">
<select id="sel" class="a" style="left: 330px; top: 220px"><option value="eu">Europe</option>
  <option value="us">America</option><option value="as">Asia</option></select>
<input type="radio" name="g" id="ra" class="a" style="left: 200px; top: 270px">
<input type="radio" name="g" id="rb" class="a" style="left: 230px; top: 270px">
<input type="radio" name="g" id="rc" class="a" style="left: 260px; top: 270px">
<div id="list" class="a" style="left: 0; top: 300px; width: 150px; height: 60px; overflow: auto">
  <div id="l0" tabindex="0" style="height: 20px">Game 0</div>
  <div id="l1" tabindex="0" style="height: 20px">Game 1</div>
  <div id="l2" tabindex="0" style="height: 20px">Game 2</div>
  <div id="l3" tabindex="0" style="height: 20px">Game 3</div>
  <div id="l4" tabindex="0" style="height: 20px">Game 4</div>
  <div id="l5" tabindex="0" style="height: 20px">Game 5</div>
  <div id="l6" tabindex="0" style="height: 20px">Game 6</div>
  <div id="l7" tabindex="0" style="height: 20px">Game 7</div>
  <div id="l8" tabindex="0" style="height: 20px">Game 8</div>
  <div id="l9" tabindex="0" style="height: 20px">Game 9</div></div>

<script>
var first = null;
document.addEventListener('click', function(e) {
  if (first === null && e.detail > 0) { var t = e.target.closest('[id]'); first = t ? t.id : ''; }
}, true);
</script></body></html>)page";
// Large enough to hold the list at the bottom, which ends at y = 360, and the column of labels on
// the right.
constexpr int overlap_width = 460, overlap_height = 400;

// The loop picks the kind of step in this order: a nonzero `wheel`, then a non-null `key`, else a
// click at the point. Key rows leave the point at -1, where it is not read.
struct PointStep
{
  const char *name;
  int x = -1, y = -1;        // a click there (the wheel when `wheel`), or
  const char *key = nullptr; // a key for the focused element
  // Negative values scroll back up. A wheel row also needs a point, which must lie over the list.
  int wheel = 0;             // pixels down
  bool shift = false;
};
} // namespace

// What a person clicks is what is painted at the point, and keys move as in
// a browser: the element the mouse's click reaches (keys activate without
// one), the check boxes and radios checked, the focus, the select's value
// and how far the list is scrolled are Chromium's after every step.
TEST(UiBrowserEvents, AClickReachesWhatIsPaintedThereAsInChromium)
{
  UI_NEEDS_DISPLAY();
  TEST_NEEDS(access(uigtk::chromium_path, X_OK) == 0, "chromium (package chromium)");
  std::string error;
  uigtk::BrowserInput browser(overlap_page, overlap_width, overlap_height, error);
  ASSERT_TRUE(browser.ready()) << error;
  uigtk::ShownPage page(overlap_page, overlap_width, overlap_height);
  const UiTestApi &driver = uigtk::engine().driver();
  // The element (or its nearest ancestor with an id) the first click of a
  // step reached.
  struct Reached
  {
    // Stays empty when neither the clicked element nor an ancestor has an id. `clicked` keeps that
    // apart from no click at all, as the page's script does with '' and null.
    std::string first;
    bool clicked = false;
  } reached;
  uigtk::engine().api().SciterWindowAttachEventHandler(
    page.hwnd,
    [](void *tag, HELEMENT he, uint32_t group, void *params) {
      auto *r = static_cast<Reached *>(tag);
      auto *mp = static_cast<MouseParams *>(params);
      // The same click is reported to the window for the ancestors too, so just the report where
      // the element is itself the target counts. After the first one the rest are ignored: a click
      // on a label leads to a second click on its control, and the row asks what the mouse hit.
      // Returning false leaves the event unhandled, so the engine still acts on it.
      if (group != HANDLE_MOUSE || mp->cmd != MOUSE_CLICK || mp->target != he || r->clicked)
        return false;
      r->clicked = true;
      const SciterApiTable &api = uigtk::engine().api();
      // Climbs from the clicked element until one has an id, like `closest('[id]')` in the page,
      // and stops at the root when the parent comes back null.
      for (HELEMENT e = he; e; api.SciterGetParentElement(e, &e))
        if (!uigtk::ShownPage::attr(e, "id").empty())
        {
          r->first = uigtk::ShownPage::attr(e, "id");
          break;
        }
      return false;
    },
    &reached, HANDLE_MOUSE);

  // State carries over here too. At (250, 170) the long button would reach down to 200, but its
  // parent cuts it at 140, so `base` is hit. In the list, 48 pixels of wheel put y = 305 at 5 + 48
  // = 53, in row `l2`. Ten rows of 20 in a view of 60 scroll 140 at most, so y = 355 is 195, row
  // `l9`. Back up 30 the view spans 110 to 170 and cuts `l8`, which the next Shift+Tab must scroll
  // in.
  const PointStep steps[] = {
    {"the menu's list over the content after it", 20, 45},
    {"the content beside the list", 145, 80},
    {"the higher z-index over the later box", 250, 35},
    {"the later box where it is alone", 205, 5},
    {"a button where its parent's overflow cuts it away", 250, 170},
    {"the same button where it shows", 250, 120},
    {"through a veil with pointer-events none", 40, 220},
    {"a hidden panel's area", 240, 240},
    {"the visible text inside the hidden panel", 165, 205},
    {"a label for a check box", 360, 108},
    {"a label around a check box", 370, 138},
    {"the label again", 360, 108},
    {"a label for a field", 340, 168},
    {"Tab to the select", -1, -1, "Tab"},
    {"Down in the select", -1, -1, "ArrowDown"},
    {"Down again", -1, -1, "ArrowDown"},
    {"Down at the last item", -1, -1, "ArrowDown"},
    {"Up", -1, -1, "ArrowUp"},
    {"Home", -1, -1, "Home"},
    {"End", -1, -1, "End"},
    {"the wheel over a list", 20, 320, nullptr, 48},
    {"a click on the row now at the list's top", 20, 305},
    {"the wheel far down stops at the list's end", 20, 320, nullptr, 1000},
    {"a click at the list's bottom", 20, 355},
    {"the wheel back up a little", 20, 320, nullptr, -30},
    {"Shift+Tab to a row the view cuts scrolls it in", -1, -1, "Tab", 0, true},
    {"Shift+Tab", -1, -1, "Tab", 0, true},
    {"Shift+Tab", -1, -1, "Tab", 0, true},
    {"Shift+Tab to a row above the view scrolls it in", -1, -1, "Tab", 0, true},
    {"Tab to a row in view scrolls nothing", -1, -1, "Tab"},
    {"a click on a radio", 206, 276},
    {"Down to the next radio", -1, -1, "ArrowDown"},
    {"Down to the last", -1, -1, "ArrowDown"},
    {"Down round to the first", -1, -1, "ArrowDown"},
    {"Up round to the last", -1, -1, "ArrowUp"},
    {"a click on the middle radio", 236, 276},
    {"Shift+Tab leaves the radio group", -1, -1, "Tab", 0, true},
    {"Tab enters it at its checked radio", -1, -1, "Tab"},
    {"Tab leaves it", -1, -1, "Tab"},
  };
  std::string table;
  int differing = 0;
  for (const PointStep &step : steps)
  {
    browser.evaluate("first = null");
    // Reset together with the page's `first`, so both sides wait for a fresh click. In a step
    // without a mouse click both then read "-".
    reached = {};
    if (step.wheel)
    {
      // The old offset is kept to tell when the scroll has taken effect. The wheel rows in the
      // table each move the list (0 to 48, 48 to 140, 140 to 110); one that moved nothing would
      // wait out the whole three seconds.
      const std::string before = browser.evaluate("String(document.getElementById('list').scrollTop)");
      browser.wheel(step.x, step.y, step.wheel);
      // The browser scrolls after the event's answer.
      wait_until([&] { return browser.evaluate("String(document.getElementById('list').scrollTop)") != before; }, 3000);
      driver.wheel(page.hwnd, step.x, step.y, step.wheel);
    }
    else if (step.key)
    {
      browser.key(step.key, step.shift);
      // Shift is tested after the arrows and appears in this table with Tab alone, so it can stand
      // for ISO_Left_Tab. Tab, Home and End have the same name on both sides.
      const std::string key = step.key == std::string("ArrowDown") ? "Down"
                              : step.key == std::string("ArrowUp") ? "Up"
                              : step.shift                         ? "ISO_Left_Tab"
                                                                   : step.key;
      driver.pressKey(page.hwnd, key.c_str(), step.shift ? UI_MOD_SHIFT : 0);
    }
    else
    {
      // Both sides get the bare point and no element, since which element lies there is what the
      // step finds out.
      browser.click(step.x, step.y);
      driver.clickAt(page.hwnd, step.x, step.y);
    }
    page.settle();
    // `list` is the first row's top relative to the list's, so it is the scroll offset negated: 48
    // pixels down reads "list=-48". Reading positions instead of `scrollTop` lets the engine's
    // side be computed from boxes in the same way.
    const std::string theirs = browser.evaluate(
      "'reached=' + (first === null ? '-' : first) + ' checked=' + ['cb1', 'cb2', 'ra', 'rb', 'rc'].filter(function(i) {"
      " return document.getElementById(i).checked; }).join(',') + ' focus=' + (document.activeElement.id || '(none)')"
      " + ' select=' + document.getElementById('sel').value + ' list=' + (document.getElementById('l0')"
      ".getBoundingClientRect().top - document.getElementById('list').getBoundingClientRect().top)");
    std::string checked;
    // The ids stand in the same order as in the page's script, because the joined text is compared
    // as it is.
    for (const char *id : {"cb1", "cb2", "ra", "rb", "rc"})
      if (page.select(std::string("#") + id + ":checked").size())
        checked += (checked.empty() ? "" : ",") + std::string(id);
    const auto focused = page.select(":focus");
    // When no option is marked as checked, the first one's value is taken, as a browser's
    // drop-down select starts on its first option; here that is "eu".
    const std::string ours = "reached=" + (reached.clicked ? reached.first : "-") + " checked=" + checked +
                             " focus=" + (focused.empty() ? std::string("(none)") : uigtk::ShownPage::attr(focused.front(), "id")) +
                             " select=" + uigtk::ShownPage::attr(page.one("#sel > :checked") ? page.one("#sel > :checked")
                                                                                           : page.one("#sel > option"),
                                            "value") +
                             " list=" + std::to_string(page.box(page.one("#l0")).top - page.box(page.one("#list")).top);
    const bool same = ours == theirs;
    differing += !same;
    table += std::string(same ? "       " : "  DIFF ") + step.name + ": ours \"" + ours + "\", Chromium \"" + theirs +
             "\"\n";
  }
  // Checked once after the loop, so the message shows the matching rows around the differing ones.
  EXPECT_EQ(differing, 0) << "outcomes that differ from Chromium's:\n" << table;
}
