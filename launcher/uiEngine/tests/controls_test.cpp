// Controls as drawn headless (box glyphs: every code point a box of half the
// font size), and boxes placed against the window. Renders go through the
// test table's PNG output and are read back with cairo.
#include "page.h"
#include "render.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace uitest;

namespace
{
const std::string page_style = "<style>body { margin: 0; } button, select, input { color: #000000; font-size: 14px; "
                               "background-color: #ffffff; border: 1px solid #ffffff; }</style>";
} // namespace

// A label's glyph boxes: n code points of a 14 px font are n * 7 px wide, less
// the 1 px gaps at both ends.
TEST(UiControls, LabelsAndCaptionsAreDrawnWhereABrowserPutsThem)
{
  struct Case
  {
    const char *name, *body;
    int glyphs;           // code points of the text that must be drawn
    bool centred;         // in the middle of the content box, else at its left
  } cases[] = {
    {"a button with a set size centres its label", R"(<button id="c" style="width:120px;height:40px">Play</button>)", 4, true},
    {"a button sized by its label", R"(<button id="c">Settings</button>)", 8, true},
    {"a button without content shows its value", R"(<button id="c" value="Go" style="width:80px;height:30px"></button>)", 2, true},
    {"an input button shows its value", R"(<input type="button" id="c" value="Apply">)", 5, true},
    {"a select shows its selected item",
      R"(<select id="c"><button value="p">Production</button><button value="t" selected>Test</button></select>)", 4, false},
    {"a select without a selected item shows its first",
      R"(<select id="c"><option value="p">Production</option><option value="t">Test</option></select>)", 10, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Page page(page_style + c.body);
    const SciterRect content = Page::box(page.one("#c"), VIEW_RELATIVE | CONTENT_BOX);
    Render render(page);
    ASSERT_TRUE(render.ok());
    // A select's drop-down mark sits in the last 12 px; the caption left of it.
    const bool select = std::string(c.body).rfind("<select", 0) == 0;
    SciterRect text_area = content;
    if (select)
      text_area.right -= 12;
    const SciterRect e = render.extent(text_area, black);
    ASSERT_LT(e.left, e.right) << "nothing drawn";
    EXPECT_EQ(e.right - e.left, c.glyphs * 7 - 2);
    if (c.centred)
    {
      EXPECT_NEAR((e.left + e.right) / 2.0, (content.left + content.right) / 2.0, 1.0);
      EXPECT_NEAR((e.top + e.bottom) / 2.0, (content.top + content.bottom) / 2.0, 2.0);
    }
    else
      EXPECT_LE(e.left - content.left, 3);
    if (select)
    {
      const SciterRect mark = render.extent({content.right - 12, content.top, content.right, content.bottom}, black);
      EXPECT_LT(mark.left, mark.right) << "no drop-down mark";
    }
  }
}

TEST(UiControls, DisabledControlsAreDimmedAndTheFocusedOneHasARing)
{
  Page page(page_style + R"(<div style="padding:10px"><button id="on" style="width:60px;height:30px;background-color:#000000">)"
                         R"(a</button><button id="off" disabled style="width:60px;height:30px;background-color:#000000">)"
                         R"(a</button></div>)");
  HELEMENT on = page.one("#on"), off = page.one("#off");
  const SciterRect a = Page::box(on, VIEW_RELATIVE | BORDER_BOX), b = Page::box(off, VIEW_RELATIVE | BORDER_BOX);
  {
    Render render(page);
    ASSERT_TRUE(render.ok());
    EXPECT_EQ(render.at(a.left + 3, a.top + 3), black);
    // Black under a half-white veil.
    const uint32_t dimmed = render.at(b.left + 3, b.top + 3);
    EXPECT_NEAR(int(dimmed >> 16), 0x80, 2);
    EXPECT_EQ(render.at(a.left + 3, a.bottom + 1), 0xFFFFFFu) << "no ring before the focus";
  }
  api().SciterSetElementState(on, STATE_FOCUS, 0, true);
  Render render(page);
  ASSERT_TRUE(render.ok());
  // Two pixels just outside the border box, on every side.
  for (auto [x, y] : {std::pair{a.left - 1, (a.top + a.bottom) / 2}, {a.right, (a.top + a.bottom) / 2},
         {(a.left + a.right) / 2, a.top - 1}, {(a.left + a.right) / 2, a.bottom}})
  {
    const uint32_t p = render.at(x, y);
    EXPECT_GT(p & 0xFF, 0xC0u) << x << ',' << y; // blue
    EXPECT_LT(p >> 16, 0x80u) << x << ',' << y;
  }
}

TEST(UiControls, BoxesWithoutAPositionedAncestorArePlacedAgainstTheWindow)
{
  const std::string page_html = R"(<style>body { margin: 0; }
#f { position: absolute; right: 20px; bottom: 20px; width: 50px; height: 10px; }
#c { position: relative; height: 40px; } #in { position: absolute; right: 5px; bottom: 5px; width: 10px; height: 10px; }
</style><div id="c"><div id="in"></div></div><div id="f"></div>)";
  Page page(page_html, nullptr, nullptr, 400, 300);
  struct Case
  {
    int width, height;
    SciterRect f, in;
  } cases[] = {
    {400, 300, {330, 270, 380, 280}, {385, 25, 395, 35}},
    // Laid out again at the new size.
    {500, 200, {430, 170, 480, 180}, {485, 25, 495, 35}},
  };
  for (const Case &c : cases)
  {
    platform().setWindowFrame(page.hwnd, 0, 0, c.width, c.height + platform().getTitleBarHeight(page.hwnd));
    const SciterRect f = Page::box(page.one("#f"), VIEW_RELATIVE | BORDER_BOX);
    const SciterRect in = Page::box(page.one("#in"), VIEW_RELATIVE | BORDER_BOX);
    EXPECT_EQ(std::tie(f.left, f.top, f.right, f.bottom), std::tie(c.f.left, c.f.top, c.f.right, c.f.bottom));
    EXPECT_EQ(std::tie(in.left, in.top, in.right, in.bottom), std::tie(c.in.left, c.in.top, c.in.right, c.in.bottom));
  }
  // The page's own size leaves the window out: the content decides.
  EXPECT_EQ(api().SciterGetMinHeight(page.hwnd, 400), 40u);
}

// The window is resizable only when the skin gives a minimum and a maximum
// size that differ, between them.
TEST(UiControls, AWindowIsResizableWhenTheSkinsMinimumAndMaximumDiffer)
{
  struct Case
  {
    const char *name, *css;
    bool resizable;
    int32_t limits[4];
  } cases[] = {
    {"no limits", "", false, {0, 0, 0, 0}},
    {"a fixed width", "body { width: 720px; }", false, {0, 0, 0, 0}},
    {"minimum and maximum width", "html { min-width: 400px; max-width: 900px; }", true, {400, 0, 900, 0}},
    {"on the body, heights", "body { min-height: 300px; max-height: 600px; }", true, {0, 300, 0, 600}},
    {"equal limits", "body { min-width: 500px; max-width: 500px; }", false, {500, 0, 500, 0}},
    {"a minimum alone", "body { min-width: 500px; }", false, {500, 0, 0, 0}},
    {"not in px", "body { min-width: 10em; max-width: 50em; }", false, {0, 0, 0, 0}},
  };
  for (const Case &c : cases)
  {
    Page page(std::string("<style>") + c.css + "</style><p>x</p>");
    int32_t limits[4] = {-1, -1, -1, -1};
    EXPECT_EQ(driver().sizeLimits(page.hwnd, limits), c.resizable) << c.name;
    EXPECT_EQ(std::vector<int32_t>(limits, limits + 4), std::vector<int32_t>(c.limits, c.limits + 4)) << c.name;
  }
}

// A progress bar is filled from the left by its value over its max, and
// follows the value a script sets (as an attribute or as the value); one
// without a value shows its track alone.
TEST(UiControls, AProgressBarIsFilledByItsValue)
{
  Page page(R"(<style>body { margin: 0; } progress { width: 202px; height: 10px; display: block; margin: 4px 0; }
</style><progress id="p" value="30" max="100"></progress><progress id="q" value="0.5"></progress>
<progress id="r"></progress><progress id="s" value="7" max="5"></progress>)");
  constexpr uint32_t fill = 0x0075FFu;
  // How far from the content box's left the fill reaches, in percent.
  auto filled = [&](const char *id) {
    const SciterRect c = Page::box(page.one(id), VIEW_RELATIVE | CONTENT_BOX);
    Render render(page);
    EXPECT_TRUE(render.ok());
    int x = c.left;
    while (render.ok() && x < c.right && render.at(x, (c.top + c.bottom) / 2) == fill)
      ++x;
    return (x - c.left) * 100 / (c.right - c.left);
  };
  struct Row
  {
    const char *id;
    int percent;
  };
  for (const Row &row : {Row{"#p", 30}, Row{"#q", 50}, Row{"#r", 0}, Row{"#s", 100}})
    EXPECT_EQ(filled(row.id), row.percent) << row.id;
  const std::u16string seventy = u"70";
  api().SciterSetAttributeByName(page.one("#p"), "value", seventy.c_str());
  EXPECT_EQ(filled("#p"), 70) << "the value set as an attribute";
  SciterValue v;
  api().ValueInit(&v);
  api().ValueIntDataSet(&v, 20, T_INT, 0);
  api().SciterSetValue(page.one("#p"), &v);
  api().ValueClear(&v);
  EXPECT_EQ(filled("#p"), 20) << "the value set as the control's";
}
