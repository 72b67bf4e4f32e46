// The mouse and the keyboard as a person uses them, headless: disabled
// elements take nothing, Tab order, Enter and Space, editing with a caret
// and the clipboard, password fields, and the states a person sees.
#include "page.h"
#include "render.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace uitest;

namespace
{
// What reached the page's window handler at the element itself (the first
// bubbling call), by element id: "down", "up", "click", "button-click",
// "state-changed", "key".
struct Reached
{
  std::map<std::string, std::string> by_id;
  static bool proc(void *tag, HELEMENT he, uint32_t group, void *params)
  {
    auto *self = static_cast<Reached *>(tag);
    const uint32_t cmd = *static_cast<uint32_t *>(params);
    HELEMENT target = group == HANDLE_MOUSE ? static_cast<MouseParams *>(params)->target
                      : group == HANDLE_KEY ? static_cast<KeyParams *>(params)->target
                                            : static_cast<BehaviorEventParams *>(params)->he;
    if ((cmd & SINKING) || he != target)
      return false;
    const char *what = nullptr;
    if (group == HANDLE_MOUSE)
      what = cmd == MOUSE_DOWN ? "down" : cmd == MOUSE_UP ? "up" : cmd == MOUSE_CLICK ? "click" : nullptr;
    else if (group == HANDLE_BEHAVIOR_EVENT)
      what = cmd == BUTTON_CLICK ? "button-click" : cmd == BUTTON_STATE_CHANGED ? "state-changed" : nullptr;
    else if (group == HANDLE_KEY)
      what = "key";
    if (what)
    {
      const std::u16string id = Page::attr(he, "id");
      std::string &log = self->by_id[std::string(id.begin(), id.end())];
      log += (log.empty() ? "" : " ") + std::string(what);
    }
    return false;
  }
  std::string take(const char *id)
  {
    std::string out = by_id[id];
    by_id.clear();
    return out;
  }
};

std::string id_of(HELEMENT he)
{
  if (!he)
    return "(none)";
  const std::u16string id = Page::attr(he, "id");
  return std::string(id.begin(), id.end());
}

// The element holding the focus, by id.
std::string focused(const Page &page)
{
  const auto all = page.select(":focus");
  return all.empty() ? "(none)" : id_of(all.front());
}

constexpr const char *inputs_page = R"(<body>
<button id="on">On</button><button id="off" disabled>Off</button>
<fieldset id="fs" disabled><legend id="lg"><button id="inlegend">L</button></legend>
  <button id="infs"><span id="deep">x</span></button><input id="fsfield"></fieldset>
<div id="box"><button id="inbox">B</button></div>
<input type="checkbox" id="cb" disabled><input type="checkbox" id="cb2">
</body>)";
} // namespace

TEST(UiInput, DisabledElementsTakeNoClickAndEnablingRestoresIt)
{
  Page page(inputs_page);
  Reached reached;
  api().SciterWindowAttachEventHandler(page.hwnd, Reached::proc, &reached,
    HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT | HANDLE_KEY);
  struct Row
  {
    const char *name, *click, *expected;
  } rows[] = {
    {"an enabled button: each event once", "#on", "down up click button-click"},
    {"a disabled button", "#off", ""},
    {"a button inside a disabled fieldset", "#infs", ""},
    {"an element inside that button", "#deep", ""},
    {"the fieldset's first legend stays enabled", "#inlegend", "down up click button-click"},
    {"a disabled check box", "#cb", ""},
    {"an enabled check box", "#cb2", "down up click state-changed button-click"},
  };
  for (const Row &row : rows)
  {
    ASSERT_TRUE(driver().click(page.hwnd, row.click)) << row.name;
    EXPECT_EQ(reached.take(row.click + 1), row.expected) << row.name;
    EXPECT_TRUE(reached.by_id.empty());
  }
  EXPECT_TRUE(page.select("#cb:checked").empty()) << "a disabled check box keeps its state";
  EXPECT_EQ(focused(page), "cb2");

  // Enabled again, they take clicks; a container disabled through its state
  // (the launcher's disable) disables what it holds.
  api().SciterSetElementState(page.one("#off"), 0, STATE_DISABLED, true);
  api().SciterSetElementState(page.one("#fs"), 0, STATE_DISABLED, true);
  api().SciterSetElementState(page.one("#box"), STATE_DISABLED, 0, true);
  for (auto [click, expected] : {std::pair{"#off", "down up click button-click"},
         {"#infs", "down up click button-click"}, {"#inbox", ""}})
  {
    driver().click(page.hwnd, click);
    EXPECT_EQ(reached.take(click + 1), expected) << click;
  }
  EXPECT_EQ(Page::names(page.select(":disabled")), "div#box input#cb") << "the fieldset's controls no longer match";
}

TEST(UiInput, DisabledElementsTakeNoKeysNorTyping)
{
  Page page(inputs_page);
  Reached reached;
  api().SciterWindowAttachEventHandler(page.hwnd, Reached::proc, &reached,
    HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT | HANDLE_KEY);
  EXPECT_FALSE(driver().typeText(page.hwnd, "#fsfield", "abc"));
  EXPECT_EQ(text_of(page.one("#fsfield")), "");
  EXPECT_EQ(reached.take("fsfield"), "");
  EXPECT_EQ(focused(page), "(none)");

  // A focused button disabled afterwards: Space and Enter reach nothing.
  ASSERT_TRUE(driver().pressKey(page.hwnd, "Tab", 0));
  ASSERT_EQ(focused(page), "on");
  EXPECT_TRUE(driver().pressKey(page.hwnd, "space", 0));
  EXPECT_EQ(reached.take("on"), "key button-click");
  api().SciterSetElementState(page.one("#on"), STATE_DISABLED, 0, true);
  EXPECT_FALSE(driver().pressKey(page.hwnd, "space", 0));
  EXPECT_FALSE(driver().pressKey(page.hwnd, "Return", 0));
  EXPECT_EQ(reached.take("on"), "");
  api().SciterSetElementState(page.one("#on"), 0, STATE_DISABLED, true);
  EXPECT_TRUE(driver().pressKey(page.hwnd, "Return", 0));
  EXPECT_EQ(reached.take("on"), "key button-click");
}

TEST(UiInput, TabMovesTheFocusInTabindexOrder)
{
  Page page(R"(<body>
<input id="a" tabindex="2"><button id="b">b</button><input id="c" disabled><a id="d" href="x">link</a>
<div id="e" tabindex="0">div</div><div id="f" tabindex="-1">not by Tab</div><input type="hidden" id="g">
<input id="h" tabindex="1"><input id="i" style="display: none"><input id="j" style="visibility: hidden">
<select id="s"><option id="o1">one</option><option id="o2">two</option></select><span id="plain">text</span>
<input type="checkbox" id="k"></body>)");
  struct Row
  {
    const char *key;
    uint32_t modifiers;
    const char *focus;
  } rows[] = {
    {"Tab", 0, "h"},  {"Tab", 0, "a"},  {"Tab", 0, "b"},  {"Tab", 0, "d"}, {"Tab", 0, "e"},
    {"Tab", 0, "s"},  {"Tab", 0, "k"},  {"Tab", 0, "h"}, // round again
    {"ISO_Left_Tab", UI_MOD_SHIFT, "k"}, {"ISO_Left_Tab", UI_MOD_SHIFT, "s"}, {"Tab", UI_MOD_SHIFT, "e"},
  };
  for (const Row &row : rows)
  {
    EXPECT_TRUE(driver().pressKey(page.hwnd, row.key, row.modifiers));
    EXPECT_EQ(focused(page), row.focus) << row.key << " to " << row.focus;
  }
  // A press focuses what it lands on, tabindex -1 too; Tab goes on from
  // there to the next stop in the document (h, whose index puts it first).
  driver().click(page.hwnd, "#f");
  EXPECT_EQ(focused(page), "f");
  driver().pressKey(page.hwnd, "Tab", 0);
  EXPECT_EQ(focused(page), "h");
  driver().click(page.hwnd, "#f");
  driver().pressKey(page.hwnd, "ISO_Left_Tab", UI_MOD_SHIFT);
  EXPECT_EQ(focused(page), "e");
  driver().click(page.hwnd, "#o2");
  EXPECT_EQ(focused(page), "s") << "a select's item gives the focus to the select";
  driver().click(page.hwnd, "#plain");
  EXPECT_EQ(focused(page), "(none)") << "a press on nothing focusable takes the focus away";
}

TEST(UiInput, EnterAndSpaceActivateAsInABrowser)
{
  Page page(R"(<body>
<form id="f1"><input id="t1"><button type="button" id="plain">plain</button><button id="submit1">go</button>
  <button id="submit2">second</button></form>
<form id="f2"><input id="t2"><input type="submit" id="marked-not" value="first"><button id="marked" default>m</button></form>
<form id="f3"><input id="t3"><button id="offdefault" disabled>off</button></form>
<form id="f4"><input id="t4"></form>
<table id="login"><tr><td><input type="password" id="pw"></td></tr><tr><td><button id="loginbtn">Log in</button></td></tr></table>
<button id="btn">b</button><input type="checkbox" id="cb"><textarea id="ta"></textarea>
</body>)");
  Reached reached;
  api().SciterWindowAttachEventHandler(page.hwnd, Reached::proc, &reached,
    HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT | HANDLE_KEY);
  struct Row
  {
    const char *name, *focus, *key, *activated;
  } rows[] = {
    {"Enter in a field: the form's first submit button", "#t1", "Return", "submit1"},
    {"a marked button goes before the first submit button", "#t2", "Return", "marked"},
    {"a disabled default button: nothing", "#t3", "Return", ""},
    {"a form without a button: nothing", "#t4", "Return", ""},
    {"without a form: the nearest group's button", "#pw", "Return", "loginbtn"},
    {"Enter on a focused button", "#btn", "Return", "btn"},
    {"Space on a focused button", "#btn", "space", "btn"},
    {"the keypad's Enter", "#t1", "KP_Enter", "submit1"},
    {"Space on a check box", "#cb", "space", "cb"},
    {"Enter on a check box: nothing", "#cb", "Return", ""},
    {"Space in a field types a blank", "#t4", "space", ""},
    {"Enter in a text area: a new line", "#ta", "Return", ""},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    // Focused by typing nothing into it, or by a click on a button.
    if (std::string(row.focus).rfind("#t", 0) == 0 || std::string(row.focus) == "#pw")
      ASSERT_TRUE(driver().typeText(page.hwnd, row.focus, ""));
    else
      api().SciterSetElementState(page.one(row.focus), STATE_FOCUS, 0, true);
    reached.by_id.clear();
    driver().pressKey(page.hwnd, row.key, 0);
    std::string activated;
    for (const auto &[id, log] : reached.by_id)
      if (log.find("button-click") != std::string::npos)
        activated += id;
    EXPECT_EQ(activated, row.activated);
  }
  EXPECT_EQ(Page::names(page.select("input:checked")), "input#cb");
  EXPECT_EQ(text_of(page.one("#t4")), " ");
  EXPECT_EQ(text_of(page.one("#ta")), "\n");
}

TEST(UiInput, FieldsEditAtTheCaretAndPasswordsAreNeverShownNorCopied)
{
  Page page(R"(<body><input id="t" value="abc"><input type="password" id="pw"><input id="ro" readonly value="fixed">
</body>)");
  struct Row
  {
    const char *key;
    uint32_t modifiers;
    const char *text; // the field's text after the key
  } rows[] = {
    {"Left", 0, "abc"}, {"Left", 0, "abc"}, {"x", 0, "axbc"}, {"Home", 0, "axbc"}, {"Delete", 0, "xbc"},
    {"End", 0, "xbc"}, {"BackSpace", 0, "xb"}, {"Right", 0, "xb"}, {"X", UI_MOD_SHIFT, "xbX"},
    {"a", UI_MOD_CONTROL, "xbX"}, {"c", UI_MOD_CONTROL, "xbX"}, {"Home", 0, "xbX"}, {"v", UI_MOD_CONTROL, "xbXxbX"},
    {"a", UI_MOD_CONTROL, "xbXxbX"}, {"x", UI_MOD_CONTROL, ""}, {"v", UI_MOD_CONTROL, "xbXxbX"},
  };
  ASSERT_TRUE(driver().typeText(page.hwnd, "#t", ""));
  for (const Row &row : rows)
  {
    EXPECT_TRUE(driver().pressKey(page.hwnd, row.key, row.modifiers)) << row.key;
    EXPECT_EQ(text_of(page.one("#t")), row.text) << "after " << row.key;
  }
  EXPECT_EQ(clipboard(page), "xbXxbX");

  // A password takes typing and paste; copying and cutting it all give
  // nothing, and the page's dump shows bullets only.
  ASSERT_TRUE(driver().typeText(page.hwnd, "#pw", "secret"));
  for (const char *key : {"a", "c", "x", "End"})
    EXPECT_TRUE(driver().pressKey(page.hwnd, key, UI_MOD_CONTROL));
  EXPECT_EQ(clipboard(page), "xbXxbX");
  EXPECT_EQ(text_of(page.one("#pw")), "secret") << "the script still reads the password";
  const std::string dump = page.dump();
  EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
  EXPECT_NE(dump.find("value=\"\u2022\u2022\u2022\u2022\u2022\u2022\""), std::string::npos) << dump;
  driver().setClipboard(page.hwnd, "pasted\nsecond line");
  EXPECT_TRUE(driver().pressKey(page.hwnd, "v", UI_MOD_CONTROL));
  EXPECT_EQ(text_of(page.one("#pw")), "secretpasted") << "one line into a one-line field";

  // A read-only field moves its caret and copies, and changes for nothing.
  ASSERT_TRUE(driver().typeText(page.hwnd, "#ro", "zz"));
  for (const char *key : {"BackSpace", "Delete", "Home", "Delete"})
    driver().pressKey(page.hwnd, key, 0);
  driver().pressKey(page.hwnd, "a", UI_MOD_CONTROL);
  driver().pressKey(page.hwnd, "x", UI_MOD_CONTROL);
  driver().pressKey(page.hwnd, "c", UI_MOD_CONTROL);
  EXPECT_EQ(text_of(page.one("#ro")), "fixed");
  EXPECT_EQ(clipboard(page), "fixed");
}

TEST(UiInput, ATextFieldScrollsToItsCaret)
{
  // 14 px glyph boxes 7 px apart in a field 70 px wide: ten fit.
  Page page(R"(<style>body { margin: 0; } input { font-size: 14px; width: 70px; padding: 0; border: 0;
    color: #000000; }</style><input id="t">)");
  const SciterRect c = Page::box(page.one("#t"), VIEW_RELATIVE | CONTENT_BOX);
  ASSERT_EQ(c.right - c.left, 70);
  struct Row
  {
    const char *name, *key, *typed;
    bool text_at_left;  // the field's first glyph at its left edge
    bool text_at_right; // glyphs reach the right edge
  } rows[] = {
    {"short text from the left", nullptr, "abc", true, false},
    {"a long text shows its end where the caret is", nullptr, "defghijklmnopqrstu", false, true},
    {"Home scrolls back to the start", "Home", nullptr, true, true},
    {"End shows the end again", "End", nullptr, false, true},
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.name);
    HELEMENT t = page.one("#t");
    api().SciterSetElementState(t, STATE_FOCUS, 0, true);
    if (row.typed)
    {
      ASSERT_TRUE(driver().typeText(page.hwnd, "#t", row.typed));
    }
    if (row.key)
    {
      ASSERT_TRUE(driver().pressKey(page.hwnd, row.key, 0));
    }
    // Without the focus, so the caret's line is not drawn among the glyphs.
    api().SciterSetElementState(t, 0, STATE_FOCUS, true);
    Render render(page);
    ASSERT_TRUE(render.ok());
    const SciterRect e = render.extent(c, black);
    ASSERT_LT(e.left, e.right) << "nothing drawn";
    EXPECT_EQ(e.left == c.left + 1, row.text_at_left) << e.left;
    EXPECT_EQ(e.right >= c.right - 2, row.text_at_right) << e.right;
  }
}

TEST(UiInput, HoverPressAndFocusRepaintAndTicksAreDrawn)
{
  Page page(R"(<style>body { margin: 0; } #outer { width: 200px; height: 60px; background-color: #ffffff; }
#outer:hover { background-color: #00ff00; } #b { width: 80px; height: 30px; background-color: #ffffff; border: 0; }
#b:active { background-color: #0000ff; } #t { background-color: #ffffff; } #t:focus { background-color: #ff0000; }
input[type=checkbox] { width: 20px; height: 20px; border: 0; background-color: #ffffff; }</style>
<div id="outer"><button id="b">b</button></div><input id="t"><input type="checkbox" id="cb" checked>
<input type="checkbox" id="cb2">)");
  const SciterRect outer = Page::box(page.one("#outer"), VIEW_RELATIVE | BORDER_BOX);
  const SciterRect b = Page::box(page.one("#b"), VIEW_RELATIVE | BORDER_BOX);
  const SciterRect t = Page::box(page.one("#t"), VIEW_RELATIVE | PADDING_BOX);
  auto colour_at = [&](int x, int y) {
    Render render(page);
    EXPECT_TRUE(render.ok());
    return render.ok() ? render.at(x, y) : 0u;
  };
  const int in_outer_x = outer.right - 5, in_outer_y = outer.top + 5;
  const int in_b_x = b.left + 3, in_b_y = b.top + 3;
  EXPECT_EQ(colour_at(in_outer_x, in_outer_y), 0xFFFFFFu);
  driver().mouseMove(page.hwnd, in_b_x, in_b_y);
  EXPECT_EQ(colour_at(in_outer_x, in_outer_y), 0x00FF00u) << ":hover holds for the ancestors of what is under the pointer";
  driver().mouseButton(page.hwnd, in_b_x, in_b_y, true);
  const uint32_t pressed = colour_at(in_b_x, in_b_y);
  EXPECT_EQ(pressed & 0xFFFF00u, 0u) << std::hex << pressed << ": :active, darkened while pressed";
  EXPECT_GT(pressed & 0xFFu, 0x80u);
  driver().mouseButton(page.hwnd, in_b_x, in_b_y, false);
  EXPECT_EQ(colour_at(in_b_x, in_b_y), 0xFFFFFFu) << "released";
  driver().mouseMove(page.hwnd, 390, 290);
  EXPECT_EQ(colour_at(in_outer_x, in_outer_y), 0xFFFFFFu) << "the pointer left";
  EXPECT_EQ(colour_at(t.left + 1, t.top + 1), 0xFFFFFFu);
  driver().typeText(page.hwnd, "#t", "");
  EXPECT_EQ(colour_at(t.left + 1, t.top + 1), 0xFF0000u) << ":focus";

  // A tick, not a filled box: dark at the stroke's low point, white in the
  // box's corners; an unchecked box stays white.
  Render render(page);
  ASSERT_TRUE(render.ok());
  const SciterRect cb = Page::box(page.one("#cb"), VIEW_RELATIVE | CONTENT_BOX);
  const SciterRect cb2 = Page::box(page.one("#cb2"), VIEW_RELATIVE | CONTENT_BOX);
  const int w = cb.right - cb.left, h = cb.bottom - cb.top;
  EXPECT_LT(render.at(cb.left + w * 42 / 100, cb.top + h * 3 / 4) & 0xFF, 0x60u) << "the tick's low point";
  EXPECT_EQ(render.at(cb.left + 1, cb.top + 1), 0xFFFFFFu);
  EXPECT_EQ(render.at(cb.right - 2, cb.bottom - 2), 0xFFFFFFu);
  EXPECT_EQ(render.extent(cb2, black).left, cb2.right) << "nothing drawn in an unchecked box";
}

// A select used with the mouse: a click opens its list below it, painted
// over what follows; a click on an item chooses it and closes the list, as
// do a press elsewhere, Escape and a second click on the select.
TEST(UiInput, ASelectsListOpensBelowItAndAClickChoosesAnItem)
{
  Page page(R"(<style>body { margin: 0; } #s { margin: 10px; } #after { background-color: #00ff00; height: 200px; }
</style><select id="s"><option value="eu">Europe</option><option value="us">America</option>
<option value="as">Asia</option></select><div id="after"></div>)");
  HELEMENT select = page.one("#s");
  std::vector<std::string> changes;
  api().SciterWindowAttachEventHandler(
    page.hwnd,
    [](void *tag, HELEMENT he, uint32_t group, void *params) {
      auto *bp = static_cast<BehaviorEventParams *>(params);
      if (group == HANDLE_BEHAVIOR_EVENT && bp->cmd == SELECT_SELECTION_CHANGED && bp->he == he)
        static_cast<std::vector<std::string> *>(tag)->push_back(text_of(he));
      return false;
    },
    &changes, HANDLE_BEHAVIOR_EVENT);
  const SciterRect s = Page::box(select, VIEW_RELATIVE | BORDER_BOX);
  const int x = s.left + 5;
  auto item_box = [&](int i) {
    return Page::box(page.select("#s > option")[size_t(i)], VIEW_RELATIVE | BORDER_BOX);
  };
  auto is_open = [&] { return !page.select("#s:expanded").empty(); };
  auto green_at = [&](int px, int py) {
    Render render(page);
    return render.ok() && render.at(px, py) == 0x00FF00u;
  };
  const SciterRect second_row_before = item_box(1);
  EXPECT_EQ(second_row_before.bottom, second_row_before.top) << "closed, the items have no box";
  ASSERT_TRUE(green_at(x, s.bottom + 25));

  driver().clickAt(page.hwnd, x, (s.top + s.bottom) / 2);
  ASSERT_TRUE(is_open());
  for (int i = 0; i < 3; i++)
  {
    const SciterRect r = item_box(i);
    EXPECT_EQ(r.left, s.left) << i;
    EXPECT_EQ(r.top, i == 0 ? s.bottom : item_box(i - 1).bottom) << i;
    EXPECT_GT(r.bottom, r.top) << i;
  }
  EXPECT_FALSE(green_at(x, item_box(1).top + 2)) << "the list is painted over the content after the select";
  const SciterRect america = item_box(1);
  driver().clickAt(page.hwnd, america.left + 3, (america.top + america.bottom) / 2);
  EXPECT_FALSE(is_open()) << "a choice closes the list";
  EXPECT_EQ(text_of(select), "us");
  EXPECT_EQ(changes, std::vector<std::string>{"us"});
  EXPECT_TRUE(green_at(x, america.top + 2)) << "closed, the list is no longer painted";

  struct Closing
  {
    const char *name;
    std::function<void()> close;
  };
  const Closing closings[] = {
    {"a press elsewhere", [&] { driver().clickAt(page.hwnd, 300, 150); }},
    {"Escape", [&] { driver().pressKey(page.hwnd, "Escape", 0); }},
    {"a second click on the select", [&] { driver().clickAt(page.hwnd, x, (s.top + s.bottom) / 2); }},
  };
  for (const Closing &c : closings)
  {
    driver().clickAt(page.hwnd, x, (s.top + s.bottom) / 2);
    ASSERT_TRUE(is_open()) << c.name;
    c.close();
    EXPECT_FALSE(is_open()) << c.name;
    EXPECT_EQ(text_of(select), "us") << c.name << " chooses nothing";
  }
  EXPECT_EQ(changes.size(), 1u);

  // Near the window's bottom the list opens above the select, and an item
  // there is chosen as below.
  Page low(R"(<style>body { margin: 0; } #s { position: absolute; left: 10px; bottom: 4px; }</style>
<select id="s"><option value="eu">Europe</option><option value="us">America</option></select>)");
  const SciterRect ls = Page::box(low.one("#s"), VIEW_RELATIVE | BORDER_BOX);
  driver().clickAt(low.hwnd, ls.left + 5, (ls.top + ls.bottom) / 2);
  const auto items = low.select("#s > option");
  const SciterRect first = Page::box(items[0], VIEW_RELATIVE | BORDER_BOX);
  const SciterRect second = Page::box(items[1], VIEW_RELATIVE | BORDER_BOX);
  EXPECT_EQ(second.bottom, ls.top) << "the last item just above the select";
  EXPECT_EQ(first.bottom, second.top);
  driver().clickAt(low.hwnd, second.left + 3, (second.top + second.bottom) / 2);
  EXPECT_EQ(text_of(low.one("#s")), "us");
  EXPECT_TRUE(low.select("#s:expanded").empty());
}

// A long list in a box with overflow auto: the wheel scrolls it (not past
// its ends), what is scrolled out of the box is neither seen nor clicked,
// and a click reaches the row now under the pointer.
TEST(UiInput, TheWheelScrollsABoxWithOverflowAndClicksFollowTheRows)
{
  std::string rows;
  for (int i = 0; i < 30; i++)
    rows += "<div class=\"row\" id=\"r" + std::to_string(i) + "\">row</div>";
  Page page(R"(<style>body { margin: 0; } #list { height: 100px; width: 200px; overflow: auto; border: 1px solid #000;
padding: 4px; } .row { height: 20px; margin: 0; } #r0 { margin-top: 6px; } #r3 { background-color: #ff0000; }
#plain { height: 50px; }</style><div id="list">)" +
            rows + R"(</div><div id="plain">x</div>)");
  HELEMENT list = page.one("#list");
  const SciterRect box = Page::box(list, VIEW_RELATIVE | PADDING_BOX);
  auto row_top = [&](int i) { return Page::box(page.one("#r" + std::to_string(i)), VIEW_RELATIVE | BORDER_BOX).top; };
  const int first = row_top(0);
  EXPECT_EQ(first, box.top + 4 + 6) << "padding, then the first row's margin";
  // The whole content: 6 + 30 rows of 20 px between the paddings.
  const int range = 4 + 6 + 30 * 20 + 4 - (box.bottom - box.top);
  struct Step
  {
    const char *name;
    int dy;
    int scrolled; // how far the list stands scrolled after it
    bool moved;
  };
  const Step steps[] = {
    {"up at the top: nothing to scroll", -48, 0, false},
    {"one notch down", 48, 48, true},
    {"another", 48, 96, true},
    {"far past the end stops at the end", 10000, range, true},
    {"down at the end", 48, range, false},
    {"back up a notch", -48, range - 48, true},
    {"back to the top", -10000, 0, true},
    {"down again", 48, 48, true},
  };
  for (const Step &s : steps)
  {
    EXPECT_EQ(driver().wheel(page.hwnd, box.left + 20, box.top + 30, s.dy), s.moved) << s.name;
    EXPECT_EQ(row_top(0), first - s.scrolled) << s.name;
  }
  // Scrolled by 48: row 3 (at 70 unscrolled) stands at 22 in the list.
  const int r3 = row_top(3);
  EXPECT_EQ(r3, first + 3 * 20 - 48);
  Reached reached;
  api().SciterWindowAttachEventHandler(page.hwnd, Reached::proc, &reached, HANDLE_MOUSE);
  driver().clickAt(page.hwnd, box.left + 20, r3 + 5);
  EXPECT_EQ(reached.take("r3"), "down up click");
  // Row 1 stands across the list's top border: a click on the border, where
  // the row would stand unclipped, reaches the list.
  driver().clickAt(page.hwnd, box.left + 20, box.top - 1);
  EXPECT_EQ(reached.take("list"), "down up click");
  Render render(page);
  ASSERT_TRUE(render.ok());
  EXPECT_EQ(render.at(box.left + 100, r3 + 5), 0xFF0000u) << "row 3 is painted where it now stands";
  EXPECT_NE(render.at(box.left + 100, r3 + 5 + 48), 0xFF0000u) << "not where it stood";
  // The overlay bar's thumb, near the top at 48 of the range scrolled.
  EXPECT_EQ(render.at(box.right - 5, box.top + 15), 0xA6A6A6u) << "the bar's thumb";
  EXPECT_EQ(render.at(box.right - 5, box.bottom - 10), 0xFFFFFFu) << "below the thumb";
  // The wheel over a box that does not scroll scrolls nothing.
  const SciterRect plain = Page::box(page.one("#plain"), VIEW_RELATIVE | BORDER_BOX);
  EXPECT_FALSE(driver().wheel(page.hwnd, plain.left + 5, plain.top + 5, 48));

  // Filled anew with less, the list stands scrolled no further than its
  // content's end: here it all fits, from the top.
  driver().wheel(page.hwnd, box.left + 20, box.top + 30, 10000);
  const std::string fewer = R"(<div class="row" id="r0">a</div><div class="row" id="r1">b</div>)";
  api().SciterSetElementHtml(list, reinterpret_cast<const uint8_t *>(fewer.data()), uint32_t(fewer.size()), SIH_REPLACE_CONTENT);
  EXPECT_EQ(row_top(0), first);
  EXPECT_FALSE(driver().wheel(page.hwnd, box.left + 20, box.top + 30, 48)) << "nothing left to scroll";
}

// What a login form's author writes into its fields: the field marked
// autofocus has the focus when the page loads; typing and pasting stop at
// maxlength (a script's value is not cut); an empty field shows its
// placeholder in grey, a password field's as text, until typed into.
TEST(UiInput, AutofocusMaxlengthAndPlaceholdersAreAsInAPage)
{
  Page page(R"(<style>body { margin: 0; } input { display: block; width: 150px; margin: 4px; }</style>
<input id="other"><input id="user" autofocus maxlength="5" placeholder="Login">
<input type="password" id="pw" placeholder="Password"><input id="late" autofocus>)");
  EXPECT_EQ(focused(page), "user");
  driver().pressKey(page.hwnd, "a", 0);
  driver().typeText(page.hwnd, "#user", "bcdefg");
  EXPECT_EQ(text_of(page.one("#user")), "abcde");
  driver().pressKey(page.hwnd, "Home", 0);
  driver().pressKey(page.hwnd, "End", UI_MOD_SHIFT);
  driver().setClipboard(page.hwnd, "0123456789");
  driver().pressKey(page.hwnd, "v", UI_MOD_CONTROL);
  EXPECT_EQ(text_of(page.one("#user")), "01234") << "a paste over the whole selection";
  SciterValue v;
  api().ValueInit(&v);
  const std::u16string longer = u"a much longer name";
  api().ValueStringDataSet(&v, longer.c_str(), uint32_t(longer.size()), 0);
  api().SciterSetValue(page.one("#user"), &v);
  api().ValueClear(&v);
  EXPECT_EQ(text_of(page.one("#user")), "a much longer name");

  auto grey_in = [&](const char *id) {
    const SciterRect c = Page::box(page.one(id), VIEW_RELATIVE | CONTENT_BOX);
    Render render(page);
    int grey = 0;
    for (int y = c.top; y < c.bottom; y++)
      for (int x = c.left; x < c.right; x++)
        grey += render.at(x, y) == 0x757575u;
    return grey;
  };
  EXPECT_GT(grey_in("#pw"), 0) << "the password field's placeholder";
  EXPECT_EQ(grey_in("#user"), 0) << "a field with text shows no placeholder";
  driver().typeText(page.hwnd, "#pw", "x");
  EXPECT_EQ(grey_in("#pw"), 0) << "typed into";
}
