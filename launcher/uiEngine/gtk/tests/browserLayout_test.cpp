// Layout checked against a browser: each page of the table is shown in the
// engine's GTK window and laid out by headless Chromium at the same size with
// the same font; every element with an id must have the browser's border box
// within 2 px, and each listed control must show its label.
#include "browserBoxes.h"
#include "shownPage.h"

#include <cmath>
#include <cstdio>

namespace
{
// Both sides must get the same view size, because percentages resolve against it: in the row
// "percentages", #w takes 50% of 400 plus 5% padding on each side, 200 + 20 + 20 = 240 px. The
// tolerance is per edge and inclusive.
constexpr int page_width = 400, page_height = 300, tolerance_px = 2;

// Shared by every page: one font on both sides.
const std::string page_head = R"(<!DOCTYPE html><html><head><style>
html, body { margin: 0; padding: 0; }
body { font-family: "DejaVu Sans"; font-size: 14px; color: #000000; background-color: #ffffff; }
)";
// Most pages give the controls their own padding, border and font, as skins
// do; the rows marked `browser_controls` keep the defaults.
const std::string control_styles = R"(
button, input, select { font-family: "DejaVu Sans"; font-size: 14px; margin: 0; color: #000000; }
button { padding: 2px 8px; border: 1px solid #808080; background-color: #e0e0e0; }
input, select { padding: 0; border: 1px solid #808080; background-color: #ffffff; }
)";

// An aggregate filled by position, so a row may stop after `body` and take the defaults for the
// rest. A row that sets only the last member still has to write out the ones before it, as in `{},
// nullptr, true`. A new member belongs at the end with a default, or the existing rows would shift
// their values into the wrong places.
struct Row
{
  // Used only in the failure trace and never in the page, so it can be reworded freely.
  const char *name;
  // Goes last into the page's style element, after the shared rules, so at equal specificity a
  // rule here wins over them. Empty when the row tests the defaults.
  const char *css;
  // The ids written here decide what is compared, as an id is the only key that pairs the two
  // engines' boxes. It must therefore be unique within the row, though other rows may use it again
  // because each row is a page of its own. An element without an id still takes part in the layout
  // and shows up only through its neighbours' positions.
  const char *body;
  // Controls whose label must be drawn (dark text pixels in the box).
  std::vector<const char *> labels = {};
  // A difference of the layout library that the row shows: its boxes must
  // differ from the browser's (the row says so instead of being left out).
  const char *known_difference = nullptr;
  // When true, page_of leaves control_styles out, so padding, border and font of the controls come
  // from each engine's own defaults, and the row then compares those defaults too.
  bool browser_controls = false;
};

// No expected numbers are written here: the browser supplies them. In the row with growing and
// shrinking flex items, for example, #s1 and #s2 are 120 px each in a 200 px row; the 40 px too
// many are shared 3 to 1, which gives 90 and 110 px. Adjacent literals are joined with nothing
// between them, so a split must not rely on a space or line break, and a raw literal ends at the
// first `)"`, which its text therefore cannot contain.
const Row rows[] = {
  // The body's padding and the siblings' margins keep these margins from
  // collapsing (the next row).
  {"blocks with margins, padding and borders",
    "body { padding: 1px; } #a { margin: 10px 20px; padding: 5px 15px; border: 2px solid #000000; }"
    "#b { margin: 8px 0 0; padding: 4px; background-color: #cccccc; } #c { margin-top: 20px; height: 30px; }"
    "#p { margin: 0 0 0 30px; padding: 2px; }",
    R"(<div id="a"><div id="b">Block text</div><div id="c"></div></div><p id="p">Paragraph</p>)"},
  {"margins of siblings collapsing",
    "#n { margin: 15px 0; padding: 2px; } #m { margin-top: 5px; } #w { padding: 3px; margin-top: 12px; border: 1px solid; }"
    "#x { margin-top: 30px; }",
    R"(<div id="n">next</div><div id="m">last</div><div id="w">padded</div><div id="x">after a border</div>)"},
  {"margins of a parent and its first children collapsing",
    "#o { margin-top: 10px; } #i { margin-top: 20px; } #j { margin-top: 25px; } #q { padding-top: 1px; }"
    "#k { margin-top: 8px; } #h { margin-top: 12px; }",
    R"(<div id="o"><div id="i"><div id="j">two levels</div></div></div><div id="q"><div id="k">padded parent</div></div>)"
    R"(<p id="h">paragraph</p><div id="after">after</div>)"},
  {"margins of list items and of last children collapsing through their parents",
    "#u { margin: 10px 0; } #u li { margin-top: 12px; } #u #l2 { margin-bottom: 18px; } #o { margin-bottom: 5px; }"
    "#last { margin-bottom: 20px; } #x { height: 10px; } #q { margin-bottom: 15px; } #r { margin-bottom: 25px; }"
    "#pad { padding-bottom: 1px; } #pl { margin-bottom: 9px; }",
    R"(<ul id="u"><li id="l1">one</li><li id="l2">two</li></ul><div id="o"><div id="in">a</div><div id="last">b</div>)"
    R"(</div><div id="x"></div><div id="p"><div id="q"><div id="r">deep</div></div></div><div id="pad"><div id="pl">padded</div>)"
    R"(</div><div id="after">after</div>)"},
  {"skin panels stacked with margins and padding",
    ".panel { margin: 10px; padding: 8px; background-color: #283444; width: 300px; } #hdr { height: 40px; }",
    R"(<div id="hdr">header</div><div class="panel" id="p1">news</div><div class="panel" id="p2">login</div>)"
    R"(<div class="panel" id="p3">progress</div><div id="foot">footer</div>)"},
  {"a header with a title and a floated button",
    "#header { height: 40px; padding: 6px 10px 0 10px; } .title { font-size: 20px; font-weight: bold; }"
    "#quit { float: right; height: 26px; }",
    R"(<div id="header"><span class="title" id="title">Kelvarn demo</span><button id="quit">Quit</button></div>)"
    R"(<div id="below">below</div>)"},
  {"a login table with labels in the middle of their rows",
    "td.label { width: 90px; } input { width: 200px; height: 24px; } #login { height: 30px; }",
    R"(<table id="t"><tr id="r1"><td class="label" id="l1">Login</td><td id="c1"><input id="name"></td></tr>)"
    R"(<tr id="r2"><td class="label" id="l2">Password</td><td id="c2"><input type="password" id="pw"></td></tr>)"
    R"(<tr id="r3"><td id="l3"></td><td id="c3"><button id="login">Log in</button> <span id="user">not logged in</span>)"
    R"(</td></tr></table>)"},
  {"a progress bar",
    "#progress { height: 24px; width: 300px; border: 2px solid #0c1016; } #bar { width: 40%; height: 24px; }"
    "#figures { height: 20px; padding-top: 4px; }",
    R"(<div id="progress"><div id="bar"></div></div><div id="figures"><span id="percent">40%</span></div>)"},
  {"hover and disabled styles change no box",
    "button:hover { background-color: #ff0000; } button:disabled { color: #808080; } input:disabled { background-color: #eeeeee; }"
    ".big { width: 160px; height: 48px; font-size: 20px; margin-right: 10px; }",
    R"(<div id="footer"><button class="big" id="install" disabled>Install</button><button class="big" id="play">Play</button></div>)"
    R"(<div id="r"><input id="off" disabled value="off" style="width: 170px"></div>)"},
  {"controls as a browser styles them", "",
    R"(<div id="d1"><input id="t"></div><div id="d2"><button id="b">Log in</button></div>)"
    R"(<div id="d3"><input type="button" id="ib" value="Go"></div>)"
    R"(<div id="d5"><button id="long">Download and install all of the game files</button></div>)",
    {"b", "ib", "long"}, nullptr, true},
  {"check boxes and radios as a browser styles them", "",
    R"(<div id="d4"><input type="checkbox" id="c"><input type="radio" id="r"></div>)", {}, nullptr, true},
  {"inline-blocks aligned at the top",
    ".ib { display: inline-block; width: 60px; height: 30px; margin-right: 10px; border: 1px solid #000000;"
    " vertical-align: top; }",
    R"(<div id="row"><span class="ib" id="i1"></span><span class="ib" id="i2"></span><span class="ib" id="i3"></span></div>)"},
  {"inline-blocks with text on the baseline",
    ".ib { display: inline-block; padding: 4px; border: 1px solid #000000; }",
    R"(<div id="row">Text <span class="ib" id="i1">One</span> <span class="ib" id="i2">Two</span></div><div id="after">after</div>)"},
  {"floats and clear",
    "#l { float: left; width: 80px; height: 50px; background-color: #ff0000; }"
    "#r { float: right; width: 60px; height: 70px; background-color: #00ff00; } #cl { clear: both; height: 10px; }",
    R"(<div id="box"><div id="l"></div><div id="r"></div><div id="t">text beside</div><div id="cl"></div></div>)"},
  {"tables",
    "#t { border-spacing: 4px; } #c1 { width: 80px; padding: 3px; }",
    R"(<table id="t"><tr id="r1"><td id="c1">one</td><td id="c2">two</td></tr><tr><td id="c3" colspan="2">wide cell</td></tr></table>)"},
  {"relative positioning",
    "#r { position: relative; left: 15px; top: 10px; width: 100px; height: 20px; } #s { height: 20px; }",
    R"(<div id="r"></div><div id="s"></div>)"},
  {"absolute positioning inside a positioned box, by bottom and right",
    "#c { position: relative; margin: 20px; width: 200px; height: 100px; }"
    "#br { position: absolute; right: 10px; bottom: 5px; width: 50px; height: 20px; }"
    "#tl { position: absolute; left: 5px; top: 5px; width: 30px; height: 10px; }",
    R"(<div id="c"><div id="br"></div><div id="tl"></div></div>)"},
  {"absolute positioning against the window",
    "#f { position: absolute; right: 20px; bottom: 20px; width: 100px; height: 40px; }"
    "#g { position: absolute; left: 0; bottom: 0; width: 30px; height: 10px; } #h { position: absolute; top: 10px; right: 0; }",
    R"(<div id="top">content</div><div id="f"></div><div id="g"></div><div id="h">corner</div>)"},
  {"borders of different widths",
    "#b { border-style: solid; border-width: 1px 4px 8px 2px; padding: 3px; width: 100px; } #n { border: 3px solid #000000; }",
    R"(<div id="b">sides</div><div id="n">next</div>)"},
  {"font sizes and weights",
    ".w { display: inline-block; } #s10 { font-size: 10px; } #s20 { font-size: 20px; }"
    "#b28 { font-size: 28px; font-weight: bold; }",
    R"(<div id="s10"><span class="w" id="w10">Small text</span></div><div id="s20"><span class="w" id="w20">Larger</span></div>)"
    R"(<div id="b28"><span class="w" id="w28">Bold</span></div>)"},
  {"overflow hidden",
    "#o { overflow: hidden; width: 100px; height: 50px; } #big { width: 300px; height: 200px; } #n { height: 10px; }",
    R"(<div id="o"><div id="big"></div></div><div id="n"></div>)"},
  {"percentages",
    "#w { width: 50%; padding: 0 5%; height: 10px; } #h { margin-left: 25%; width: 10%; height: 10px; }",
    R"(<div id="w"></div><div id="h"></div>)"},
  {"lists and headings", "", R"(<h1 id="h1">Title</h1><ul id="u"><li id="l1">one</li><li id="l2">two</li></ul><h2 id="h2">Sub</h2>)"},
  {"buttons", "#b2 { width: 120px; height: 40px; }",
    R"(<div id="row"><button id="b1">Play</button><button id="b2">Settings</button></div>)", {"b1", "b2"}},
  {"a select", "#s { width: 140px; height: 24px; }",
    R"(<div id="row"><select id="s"><option>Production</option><option>Test</option></select></div>)", {"s"}},
  {"selects as wide as their longest item", "",
    R"(<div id="d1"><select id="s1"><option>Production</option><option>Test</option></select></div>)"
    R"(<div id="d2"><select id="s2"><option>A</option></select> <select id="s3"><option>Short</option>)"
    R"(<option selected>A much longer item</option></select></div>)",
    {"s1", "s3"}, nullptr, true},
  {"a skin's select sized by its items", "#s { padding: 0 4px; }",
    R"(<div id="row"><select id="s"><option>Europe</option><option>North America</option></select> <span id="after">x</span></div>)",
    {"s"}},
  {"inputs", "#t { width: 150px; height: 20px; } #c { width: 14px; height: 14px; border: 0; }",
    R"(<div id="row1"><input type="text" id="t" value="text"></div><div id="row2"><input type="checkbox" id="c"></div>)",
    {"t"}},
  {"rounded borders keep their boxes (drawn square)", "#r { border: 4px solid #000000; border-radius: 8px; width: 80px; height: 30px; }",
    R"(<div id="r"></div>)"},
  {"flexbox", "#f { display: flex; } .i { width: 50px; height: 20px; }",
    R"(<div id="f"><div class="i" id="i1"></div><div class="i" id="i2"></div><div class="i" id="i3"></div></div>)"},
  {"flex items growing, shrinking and spaced by a gap",
    "#g { display: flex; gap: 10px; margin: 4px; padding: 3px; border: 1px solid; } #g > div { height: 20px; }"
    "#a { flex: 1; } #b { flex: 2 1 60px; } #c { width: 60px; flex-shrink: 0; margin: 0 5px; }"
    "#s { display: flex; width: 200px; } #s > div { width: 120px; height: 10px; } #s1 { flex-shrink: 3; }"
    "#m { display: flex; width: 300px; } #m1 { flex-grow: 1; max-width: 80px; height: 10px; } #m2 { flex-grow: 1; height: 10px; }"
    "#m3 { flex: 0 0 50px; min-width: 70px; height: 10px; }",
    R"(<div id="g"><div id="a"></div><div id="b"></div><div id="c"></div></div>)"
    R"(<div id="s"><div id="s1"></div><div id="s2"></div></div>)"
    R"(<div id="m"><div id="m1"></div><div id="m2"></div><div id="m3"></div></div>)"},
  {"flex items sized by their text",
    "#t { display: flex; width: 260px; } #t > span { border: 1px solid; padding: 2px; }"
    "#u { display: flex; width: 380px; } #u > div { padding: 0 4px; }",
    R"(<div id="t"><span id="t1">Downloading the game files</span><span id="t2">Verifying them</span>)"
    R"(<span id="t3">Done</span></div>)"
    R"(<div id="u"><div id="u1">Play</div><div id="u2">Settings</div><div id="u3">Quit</div></div>)"},
  {"justify-content and align-items",
    ".f { display: flex; height: 40px; margin-bottom: 4px; } .f > div { width: 40px; } .t { height: 10px; } .h { height: 30px; }"
    "#j1 { justify-content: space-between; align-items: center; } #j2 { justify-content: center; align-items: flex-end; }"
    "#j3 { justify-content: space-around; } #j4 { justify-content: flex-end; align-items: flex-start; }"
    "#j5 { justify-content: space-evenly; } #j5 > #e2 { align-self: center; height: 10px; }",
    R"(<div class="f" id="j1"><div class="t" id="a1"></div><div class="h" id="a2"></div><div class="t" id="a3"></div></div>)"
    R"(<div class="f" id="j2"><div class="t" id="b1"></div><div class="h" id="b2"></div></div>)"
    R"(<div class="f" id="j3"><div id="c1"></div><div id="c2"></div></div>)"
    R"(<div class="f" id="j4"><div class="t" id="d1"></div><div class="h" id="d2"></div></div>)"
    R"(<div class="f" id="j5"><div id="e1"></div><div id="e2"></div><div id="e3"></div></div>)"},
  {"a flex column",
    "#c { display: flex; flex-direction: column; height: 200px; width: 200px; gap: 6px; border: 2px solid; }"
    "#h { height: 30px; } #grow { flex-grow: 1; } #mid { align-self: center; padding: 4px; } #end { align-self: flex-end; width: 50px; height: 20px; }"
    "#n { display: flex; flex-direction: column; align-items: flex-start; } #n > div { padding: 2px; margin: 3px; }",
    R"(<div id="c"><div id="h">head</div><div id="grow">body</div><div id="mid">centred</div><div id="end"></div></div>)"
    R"(<div id="n"><div id="n1">short</div><div id="n2">a longer one</div></div>)"},
  {"flex items wrapping onto lines",
    "#w { display: flex; flex-wrap: wrap; width: 200px; gap: 8px 6px; } #w > div { width: 60px; height: 20px; }"
    "#w > #tall { height: 30px; } #r { display: flex; flex-flow: row wrap; width: 150px; } #r > div { flex: 1 0 60px; height: 10px; }",
    R"(<div id="w"><div id="w1"></div><div id="tall"></div><div id="w3"></div><div id="w4"></div><div id="w5"></div></div>)"
    R"(<div id="r"><div id="r1"></div><div id="r2"></div><div id="r3"></div></div>)"},
  {"a skin footer laid out as a flex row",
    "#footer { display: flex; align-items: center; height: 50px; padding: 0 10px; background-color: #202020; }"
    "#status { color: #ffffff; } #play { margin-left: auto; width: 100px; height: 36px; } #opt { margin-left: 8px; }"
    "#rev { display: flex; flex-direction: row-reverse; } #rev > div { width: 30px; height: 10px; }"
    "#o1 { order: 2; } #o2 { order: 1; }",
    R"(<div id="footer"><span id="status">Ready to play</span><button id="play">Play</button><button id="opt">Options</button>)"
    R"(</div><div id="rev"><div id="o1"></div><div id="o2"></div><div id="o3"></div></div>)",
    {"play", "opt"}},
  {"progress bars as HTML sizes them", "#w { width: 200px; height: 8px; } #line { font-size: 18px; }",
    R"(<div id="d">Status <progress id="p" value="30" max="100"></progress> after</div>)"
    R"(<div id="e"><progress id="w" value="0.5"></progress></div><div id="line">big <progress id="q"></progress></div>)",
    {}, nullptr, true},
};

// Builds the one text that both engines lay out, so a difference in boxes cannot come from
// different input. page_head leaves its style element open; the shared control rules and the row's
// own follow inside it, and this function closes it before the body.
std::string page_of(const Row &row)
{
  // The parentheses matter: `+` binds tighter than `?:`, so without them the sum with page_head
  // would become the condition.
  return page_head + (row.browser_controls ? "" : control_styles) + row.css + "\n</style></head><body>" + row.body +
         "</body></html>";
}

// Compares the four edges and not the sizes. The engine's edges are whole pixels while the
// browser's may have fractions: ours at 10 passes against 12.0 and fails against 12.1. Since each
// edge has its own allowance, a box 2 px late on the left and 2 px early on the right still
// passes, although it is 4 px narrower.
bool within(const SciterRect &ours, const uigtk::BrowserBox &b)
{
  return std::fabs(ours.left - b.left) <= tolerance_px && std::fabs(ours.top - b.top) <= tolerance_px &&
         std::fabs(ours.right - b.right) <= tolerance_px && std::fabs(ours.bottom - b.bottom) <= tolerance_px;
}

// Formats one line of the table that a failing row prints. Edges come in the order left, top,
// right, bottom on both sides, and the mark column is padded when the box matches so that the
// numbers stay aligned.
std::string side_by_side(const char *id, const SciterRect &ours, const uigtk::BrowserBox &b, bool ok)
{
  // snprintf never writes past this buffer and always ends the text, so a very long id only cuts
  // the line short.
  char line[200];
  snprintf(line, sizeof line, "  %-4s %-6s ours %4d %4d %4d %4d   browser %7.1f %7.1f %7.1f %7.1f\n", ok ? "" : "DIFF",
    id, ours.left, ours.top, ours.right, ours.bottom, b.left, b.top, b.right, b.bottom);
  // The conversion to std::string copies the characters, so nothing refers to the local buffer
  // after the return.
  return line;
}
} // namespace

// Works in two passes: the browser lays out all pages in one call, then each page is shown in the
// engine and compared with its entry. Differing boxes and missing labels are reported with EXPECT,
// so later rows still run; an ASSERT ends the whole test and leaves the remaining rows unchecked.
TEST(UiBrowserLayout, BoxesMatchChromiumAndControlsShowTheirLabels)
{
  UI_NEEDS_DISPLAY();
  // X_OK asks whether the file can be executed, not just whether it exists, and this comes before
  // anything tries to start the browser.
  TEST_NEEDS(access(uigtk::chromium_path, X_OK) == 0, "chromium (package chromium)");
  std::vector<std::string> pages;
  // Pages are added in table order, so one index means the same row in `rows`, `pages` and
  // `browser`. Leaving a row out here would pair the later boxes with the wrong rows.
  for (const Row &row : rows)
    pages.push_back(page_of(row));
  std::string error;
  const uigtk::BrowserLayout browser = uigtk::browser_layout(pages, page_width, page_height, error);
  // Has to stop the test, because the loop below indexes the browser's result for every page.
  ASSERT_TRUE(error.empty()) << error;

  for (size_t i = 0; i < pages.size(); ++i)
  {
    const Row &row = rows[i];
    SCOPED_TRACE(row.name);
    // Without this check a page with no boxes would pass: the comparison loop would run zero times
    // and `differing` would stay 0.
    ASSERT_FALSE(browser[i].empty()) << "the browser gave no boxes";
    // A new window for each row, gone at the end of the iteration, so no style or id carries over
    // to the next one.
    uigtk::ShownPage page(pages[i], page_width, page_height);
    std::string table, differing_ids;
    int differing = 0;
    for (const auto &[id, theirs] : browser[i])
    {
      HELEMENT he = page.one("#" + id);
      // Stops before the missing element is handed to page.box. It means that the browser knows an
      // id which the engine's document does not.
      ASSERT_NE(he, nullptr) << id;
      // Called without flags this gives the border box, the same box the browser side reports; the
      // label check below asks for the content box instead.
      const SciterRect ours = page.box(he);
      const bool ok = within(ours, theirs);
      differing += !ok;
      if (!ok)
        differing_ids += " #" + id;
      // Matching boxes are listed as well, since the first line that differs among them often
      // shows where a shift begins.
      table += side_by_side(id.c_str(), ours, theirs, ok);
    }
    // The expectation is turned round for such a row: one differing box is enough to pass, and
    // none at all fails, so the note cannot outlive the difference it describes.
    if (row.known_difference)
      EXPECT_GT(differing, 0) << "known difference (" << row.known_difference
                              << ") no longer shows: make it a plain row\n" << table;
    else
      EXPECT_EQ(differing, 0) << "boxes off by more than " << tolerance_px << " px:" << differing_ids << "\n" << table;

    if (row.labels.empty())
      continue;
    // One picture serves all labels of the row, and rows without labels have already moved on.
    const uigtk::Shot shot = page.shot();
    ASSERT_TRUE(shot.ok());
    // Smoothed text has few purely black pixels, hence the wide margin of 110 below. The shared
    // control colours lie farther from black than that: the #808080 border by 128 per channel, the
    // #e0e0e0 button face by 224.
    const guchar dark[] = {0, 0, 0};
    for (const char *id : row.labels)
    {
      // The content box leaves out border and padding, so a dark frame is not counted as text.
      // Each listed id must also stand in the row's body, where the loop above has already looked
      // it up.
      const SciterRect box = page.box(page.one(std::string("#") + id), VIEW_RELATIVE | CONTENT_BOX);
      // Asks for at least 10 dark pixels, so a stray one does not pass for a label; it shows that
      // something is drawn, not that the wording is right.
      EXPECT_GE(shot.count(box, dark, 110), 10) << id << "'s label is not drawn";
    }
  }
}
