// The event table: the same page used the same way in the engine's GTK
// window and in headless Chromium (input through the DevTools protocol, as a
// user's), with the browser's outcome the expected one. Each row is an
// action; the outcome is which controls it activated (a click event on a
// button or check box in the browser, BUTTON_CLICK in the engine) and which
// element holds the focus afterwards.
#include "browserInput.h"
#include "shownPage.h"

#include <functional>

namespace
{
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
constexpr int events_width = 400, events_height = 300;

struct Step
{
  const char *name;
  const char *click = nullptr; // an element's id, clicked at its centre
  const char *key = nullptr;   // "Tab", "Enter" or " "
  bool shift = false;
  const char *enable = nullptr; // an element's id made enabled first
};
} // namespace

TEST(UiBrowserEvents, ClicksAndKeysActivateAndFocusAsInChromium)
{
  UI_NEEDS_DISPLAY();
  TEST_NEEDS(access(uigtk::chromium_path, X_OK) == 0, "chromium (package chromium)");
  std::string error;
  uigtk::BrowserInput browser(events_page, events_width, events_height, error);
  ASSERT_TRUE(browser.ready()) << error;
  uigtk::ShownPage page(events_page, events_width, events_height);
  const UiTestApi &driver = uigtk::engine().driver();
  std::vector<std::string> engine_activated;
  page.record_activations(engine_activated);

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
  int differing = 0;
  for (const Step &step : steps)
  {
    SCOPED_TRACE(step.name);
    if (step.enable)
    {
      browser.evaluate(std::string("document.getElementById('") + step.enable + "').disabled = false");
      uigtk::engine().api().SciterSetElementState(page.one(std::string("#") + step.enable), 0, STATE_DISABLED, true);
    }
    browser.evaluate("log = []");
    engine_activated.clear();
    if (step.click)
    {
      const SciterRect r = page.box(page.one(std::string("#") + step.click));
      browser.click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      driver.click(page.hwnd, (std::string("#") + step.click).c_str());
    }
    else
    {
      browser.key(step.key, step.shift);
      const std::string key = step.key == std::string("Tab") ? (step.shift ? "ISO_Left_Tab" : "Tab")
                              : step.key == std::string("Enter") ? "Return"
                                                                 : "space";
      driver.pressKey(page.hwnd, key.c_str(), step.shift ? UI_MOD_SHIFT : 0);
    }
    page.settle();
    const std::string theirs = browser.evaluate("log.join(',') + ' focus=' + (document.activeElement.id || '(none)')");
    std::string ours;
    for (const std::string &id : engine_activated)
      ours += (ours.empty() ? "" : ",") + id;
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
const std::string field_page = R"(<!DOCTYPE html><html><head><style>
body { margin: 0; } input { position: absolute; left: 0; top: 0; width: 300px; height: 24px; margin: 0; padding: 0 2px;
  border: 1px solid #808080; font-family: "DejaVu Sans"; font-size: 14px; }
</style></head><body><input id="f" value="hello brave world"></body></html>)";

struct SelectStep
{
  const char *name;
  // Where the mouse goes: after the text's first `drag_from` characters,
  // then (a drag) to after those of `drag_to`; a double click there when
  // `double_click`.
  const char *drag_from = nullptr, *drag_to = nullptr;
  bool double_click = false;
  const char *key = nullptr; // "ArrowLeft", "Home", "End"
  bool shift = false;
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
  const SciterRect content = page.box(page.one("#f"), VIEW_RELATIVE | CONTENT_BOX);
  const int y = (content.top + content.bottom) / 2;
  // A point a pixel past the text's first characters (by the browser's
  // measure), nearest to the boundary after them on both sides.
  auto x_at = [&](const char *prefix) {
    const std::string w = browser.evaluate(std::string("(function() { var c = document.createElement('canvas')"
                                                       ".getContext('2d'); c.font = '14px \"DejaVu Sans\"';"
                                                       " return String(c.measureText('") + prefix + "').width); })()");
    return content.left + int(std::stod(w)) + 1;
  };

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
      const int to = step.drag_to ? x_at(step.drag_to) : from;
      browser.mouse("mousePressed", from, y);
      driver.mouseButton(page.hwnd, from, y, true);
      for (int x : {(from + to) / 2, to})
      {
        browser.mouse("mouseMoved", x, y);
        driver.mouseMove(page.hwnd, x, y);
      }
      browser.mouse("mouseReleased", to, y);
      driver.mouseButton(page.hwnd, to, y, false);
      if (step.double_click)
      {
        browser.click(from, y, 2);
        driver.mouseButton(page.hwnd, from, y, true);
        driver.mouseButton(page.hwnd, from, y, false);
      }
    }
    for (int i = 0; step.key && i < step.repeat; ++i)
    {
      browser.key(step.key, step.shift);
      const std::string key = step.key == std::string("ArrowLeft") ? "Left" : step.key;
      driver.pressKey(page.hwnd, key.c_str(), step.shift ? UI_MOD_SHIFT : 0);
    }
    page.settle();
    const std::string theirs = browser.evaluate("(function() { var f = document.getElementById('f');"
                                                " return f.value.substring(f.selectionStart, f.selectionEnd); })()");
    driver.setClipboard(page.hwnd, "");
    driver.pressKey(page.hwnd, "c", UI_MOD_CONTROL);
    page.settle();
    std::string ours;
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
