// Selecting text in a field as in a browser, headless: a drag, a double
// press on a word, Shift with the arrows, Home and End, Ctrl+A; what is
// selected is copied, cut, typed over and drawn highlighted.
#include "page.h"
#include "render.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace
{
// 14 px glyphs 7 px apart from the page's left edge; "hello " is 6 of them.
constexpr const char *field_page = R"(<style>body { margin: 0; } input { font-size: 14px; width: 300px; padding: 0;
  border: 0; color: #000000; }</style><input id="t" value="hello brave world"><input type="password" id="pw">)";
// Positions below are a glyph index times this width: in "hello brave world" the word "brave" runs
// from 6 * 7 = 42 to 11 * 7 = 77 and "world" starts at 84. The y of 7 is half the 14 px font size,
// so presses land inside the first field.
constexpr int glyph = 7, mid_y = 7;

// The pointer passes through the midpoint before the end, so the field sees movement with the
// button held. Equal ends make a press and release in place, which the rows use to set the caret.
void drag(const Page &page, int from_x, int to_x)
{
  driver().mouseButton(page.hwnd, from_x, mid_y, true);
  driver().mouseMove(page.hwnd, (from_x + to_x) / 2, mid_y);
  driver().mouseMove(page.hwnd, to_x, mid_y);
  driver().mouseButton(page.hwnd, to_x, mid_y, false);
}

// The clock is not advanced between the two presses, so they count as one double press.
void double_press(const Page &page, int x)
{
  for (int i = 0; i < 2; ++i)
  {
    driver().mouseButton(page.hwnd, x, mid_y, true);
    driver().mouseButton(page.hwnd, x, mid_y, false);
  }
}

// One set of modifiers holds for all the names; a row that needs End plain and Left with Shift
// calls this twice.
void keys(const Page &page, std::initializer_list<const char *> names, uint32_t modifiers)
{
  for (const char *k : names)
    driver().pressKey(page.hwnd, k, modifiers);
}
} // namespace

TEST(UiSelection, WhatIsSelectedIsWhatIsCopied)
{
  struct Row
  {
    const char *name;
    // The first row drags from 43 to 75, a little off the boundaries at 42 and 77, so both ends
    // must go to the nearest boundary to give "brave". The drag to 390 leaves the 300 px field and
    // must still select up to the last glyph.
    void (*select)(const Page &);
    const char *copied; // "" when nothing was selected
  } rows[] = {
    {"a drag from a glyph boundary to another", [](const Page &p) { drag(p, 6 * glyph + 1, 11 * glyph - 2); }, "brave"},
    {"a drag leftwards", [](const Page &p) { drag(p, 5 * glyph, 1); }, "hello"},
    {"a drag past the field's end", [](const Page &p) { drag(p, 12 * glyph, 390); }, "world"},
    {"a double press on a word", [](const Page &p) { double_press(p, 14 * glyph + 3); }, "world"},
    {"a double press on a space", [](const Page &p) { double_press(p, 5 * glyph + 3); }, " "},
    {"Shift+Left three times from the end",
      [](const Page &p) {
        // End sets the caret at 17 with nothing selected; three Shift+Left move the free end to
        // 14, which leaves "rld".
        keys(p, {"End"}, 0);
        keys(p, {"Left", "Left", "Left"}, UI_MOD_SHIFT);
      },
      "rld"},
    {"Shift+Home from inside",
      [](const Page &p) {
        // No travel, so this only puts the caret at boundary 5, from where Shift+Home reaches back
        // to 0.
        drag(p, 5 * glyph, 5 * glyph);
        keys(p, {"Home"}, UI_MOD_SHIFT);
      },
      "hello"},
    {"Shift+Right after Shift+Left undoes it",
      [](const Page &p) {
        // The fixed end stays at 17 while the free end goes 16, 15 and back to 16, so only "d"
        // remains.
        keys(p, {"End"}, 0);
        keys(p, {"Left", "Left", "Right"}, UI_MOD_SHIFT);
      },
      "d"},
    {"Ctrl+A", [](const Page &p) { keys(p, {"a"}, UI_MOD_CONTROL); }, "hello brave world"},
    {"a plain arrow ends the selection", [](const Page &p) { keys(p, {"a"}, UI_MOD_CONTROL), keys(p, {"Left"}, 0); }, ""},
    {"a press without a drag selects nothing", [](const Page &p) { drag(p, 30, 30); }, ""},
  };
  for (const Row &row : rows)
  {
    // A fresh page for each row keeps the caret and selection of one row out of the next.
    Page page(field_page);
    driver().click(page.hwnd, "#t");
    driver().advanceClock(page.hwnd, 1000); // the click is no first half of a double press
    // A marker: copying with nothing selected must leave the clipboard alone, so rows with an
    // empty `copied` expect "before".
    driver().setClipboard(page.hwnd, "before");
    row.select(page);
    EXPECT_TRUE(driver().pressKey(page.hwnd, "c", UI_MOD_CONTROL)) << row.name;
    EXPECT_EQ(clipboard(page), *row.copied ? row.copied : "before") << row.name;
    EXPECT_EQ(text_of(page.one("#t")), "hello brave world") << row.name;
  }
}

TEST(UiSelection, TypingCuttingAndPastingReplaceTheSelection)
{
  struct Row
  {
    const char *name;
    void (*edit)(const Page &);
    const char *text, *clip;
  } rows[] = {
    {"typing over a dragged word",
      [](const Page &p) {
        drag(p, 6 * glyph, 11 * glyph);
        driver().typeText(p.hwnd, "#t", "bold");
      },
      "hello bold world", "clip"},
    {"BackSpace removes the selection only",
      [](const Page &p) {
        // x 14 is inside "hello"; the double press takes the word without the space after it,
        // which therefore stays in the text.
        double_press(p, 2 * glyph);
        keys(p, {"BackSpace"}, 0);
      },
      " brave world", "clip"},
    {"Delete likewise",
      [](const Page &p) {
        keys(p, {"End"}, 0);
        // Six steps from 17 reach 11, so the selection is " world" with its leading space.
        keys(p, {"Left", "Left", "Left", "Left", "Left", "Left"}, UI_MOD_SHIFT);
        keys(p, {"Delete"}, 0);
      },
      "hello brave", "clip"},
    {"cut takes the selection to the clipboard",
      [](const Page &p) {
        drag(p, 0, 6 * glyph);
        keys(p, {"x"}, UI_MOD_CONTROL);
      },
      "brave world", "hello "},
    {"paste replaces the selection",
      [](const Page &p) {
        double_press(p, 8 * glyph);
        keys(p, {"v"}, UI_MOD_CONTROL);
      },
      "hello clip world", "clip"},
    {"typing after the selection ended inserts at the caret",
      [](const Page &p) {
        double_press(p, 8 * glyph);
        // A plain Right drops the selection and leaves the caret at its end, 11, so the "!" lands
        // straight after "brave".
        keys(p, {"Right"}, 0);
        driver().typeText(p.hwnd, "#t", "!");
      },
      "hello brave! world", "clip"},
  };
  for (const Row &row : rows)
  {
    Page page(field_page);
    driver().click(page.hwnd, "#t");
    driver().advanceClock(page.hwnd, 1000);
    // This text is what the paste row inserts, and in the other rows it shows that only the cut
    // writes to the clipboard.
    driver().setClipboard(page.hwnd, "clip");
    row.edit(page);
    EXPECT_EQ(text_of(page.one("#t")), row.text) << row.name;
    EXPECT_EQ(clipboard(page), row.clip) << row.name;
  }

  // A password's selection is neither copied nor cut.
  Page page(field_page);
  driver().setClipboard(page.hwnd, "clip");
  // Without text in the field, the unchanged clipboard below would prove nothing.
  ASSERT_TRUE(driver().typeText(page.hwnd, "#pw", "secret"));
  keys(page, {"a", "c", "x"}, UI_MOD_CONTROL);
  EXPECT_EQ(clipboard(page), "clip");
  EXPECT_EQ(text_of(page.one("#pw")), "secret");
}

TEST(UiSelection, TheSelectionIsDrawnHighlightedWhileTheFieldHasTheFocus)
{
  Page page(field_page);
  driver().click(page.hwnd, "#t");
  driver().advanceClock(page.hwnd, 1000);
  drag(page, 6 * glyph, 11 * glyph);
  const SciterRect c = Page::box(page.one("#t"), VIEW_RELATIVE | CONTENT_BOX);
  constexpr uint32_t white = 0xFFFFFF;
  {
    Render render(page);
    ASSERT_TRUE(render.ok());
    // The highlight spans "brave" and no more; the glyphs on it are white.
    const SciterRect marked = render.extent(c, 0x3366D9);
    EXPECT_EQ(marked.left, 6 * glyph);
    EXPECT_EQ(marked.right, 11 * glyph);
    // An extent with no matching pixel comes back inverted, left at the area's right edge, so left
    // < right means at least one white pixel.
    const SciterRect glyphs_on_it = render.extent({marked.left, c.top, marked.right, c.bottom}, white);
    EXPECT_LT(glyphs_on_it.left, glyphs_on_it.right) << "no white glyphs on the highlight";
    // With no black pixel the extent's right stays at the searched area's left edge, 42 here; this
    // equality is the test for "none".
    EXPECT_EQ(render.extent({marked.left, c.top, marked.right, c.bottom}, black).right, marked.left)
      << "black glyphs on the highlight";
  }
  // Without the focus the field shows its text alone.
  api().SciterSetElementState(page.one("#t"), 0, STATE_FOCUS, true);
  Render render(page);
  ASSERT_TRUE(render.ok());
  const SciterRect marked = render.extent(c, 0x3366D9);
  // No highlight pixel at all: the extent is inverted.
  EXPECT_GE(marked.left, marked.right);
}
