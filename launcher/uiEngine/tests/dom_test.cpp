/*
 * Exercises the UI engine's element API through headless pages: a test loads HTML into a Page,
 * finds elements by selector, calls api() functions on their handles and reads back names,
 * attributes, boxes or HTML. Several tests walk a table of cases from top to bottom on one page,
 * so a row may rely on the state that earlier rows left. Detached nodes are freed when
 * platform().pump runs, so a test pumps before it expects such a handle to be refused. The death
 * test at the end skips the API and works on UiNode directly.
 */
#include "page.h"

#include "dom.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace
{
// Expected values in several tests are tied to this markup. #deep matches both the .note and the
// #deep colour rules, #wide is one pixel wider than its 200px row, and the two 10px items make
// that row 20px high. Adding an li, a .note or an input changes the selector results too.
const std::string fixture = R"(<!DOCTYPE html>
<html><head><style>
body { margin: 0; }
.note { color: blue; }
#deep { color: green; }
#agree:checked { width: 30px; }
#row { width: 200px; }
.item { height: 10px; }
</style></head>
<body>
<div id="main" class="panel big" data-kind="top">
  <p class="note">first</p>
  <div class="inner"><span class="note" id="deep">deep</span></div>
</div>
<ul id="list"><li class="entry">a</li><li class="entry sel">b</li><li class="entry">c</li></ul>
<input type="checkbox" id="agree"><input type="text" id="name" value="Ann">
<select id="pick"><button value="x">X</button><button value="y" selected>Y</button></select>
<div id="row"><div class="item" id="fits" style="width:200px"></div><div class="item" id="wide" style="width:201px"></div></div>
<div id="target"><b>x</b></div>
</body></html>)";
} // namespace

// Page::names joins the matches with spaces, each as its tag plus #id where there is one. The
// order is that of the document, not of the selector list: "li.entry:first-child, #deep" gives
// "span#deep li" because the span stands before the list.
TEST(UiDom, SelectorsMatchInDocumentOrder)
{
  Page page(fixture);
  struct Case
  {
    const char *selector;
    const char *expected;
  } cases[] = {
    {"#main", "div#main"},
    {".note", "p span#deep"},
    {"[data-kind=top]", "div#main"},
    {"[data-kind='top']", "div#main"},
    {"[id='agree']", "input#agree"},
    {"[class~=big]", "div#main"},
    {"#main .note", "p span#deep"},
    {"#main > .note", "p"},
    {"li.entry:first-child, #deep", "span#deep li"},
    {"ul li + li", "li li"},
    {"li:not(.sel)", "li li"},
    {"li.sel ~ li", "li"},
    {"input[type=checkbox]", "input#agree"},
    {"input:checked", ""},
    {"input:enabled", "input#agree input#name"},
    {"select > button", "button button"},
    {"DIV#main", "div#main"},
    {"#nothing", ""},
  };
  for (const Case &c : cases)
  {
    // Preset to a value other than SCDOM_OK, so a select that never writes its result fails the
    // check. A selector that matches nothing, such as #nothing, still counts as OK.
    int32_t result = -100;
    EXPECT_EQ(Page::names(page.select(c.selector, &result)), c.expected) << c.selector;
    EXPECT_EQ(result, SCDOM_OK) << c.selector;
  }
  // Malformed selectors must be told apart from ones without a match: both give an empty list, but
  // these also report SCDOM_INVALID_PARAMETER. Here result starts as SCDOM_OK, so it has to be
  // overwritten to pass.
  for (const char *bad : {"div[", "p >", "::", "#", "li:unknown-state", ""})
  {
    int32_t result = SCDOM_OK;
    EXPECT_TRUE(page.select(bad, &result).empty()) << bad;
    EXPECT_EQ(result, SCDOM_INVALID_PARAMETER) << bad;
  }
}

TEST(UiDom, AttributesAndStylesRoundTripAsUtf16)
{
  Page page(fixture);
  HELEMENT deep = page.one("#deep"), main = page.one("#main");
  ASSERT_TRUE(deep && main);
  const std::u16string text = u"K\u00e4se \U0001F600 end"; // a surrogate pair in the middle
  // The order of the rows matters. TITLE and the second title row only read, and find the text
  // stored by the row before them, which also shows that attribute names ignore case. visibility
  // on #deep is missing until the next row sets it on #main, and then reads hidden by inheritance.
  struct Case
  {
    HELEMENT el;
    const char *name;
    const char16_t *set;     // null: only read
    std::u16string expected; // what reads back
    // Picks the pair of calls for the row: true writes and reads through the style functions,
    // false through the attribute functions.
    bool style;
  } cases[] = {
    {main, "data-kind", nullptr, u"top", false},
    {deep, "title", text.c_str(), text, false},
    {deep, "TITLE", nullptr, text, false},
    {deep, "title", nullptr, text, false},
    {deep, "color", nullptr, u"green", true},       // #deep beats .note
    {page.one("p"), "color", nullptr, u"blue", true},
    {deep, "color", u"red", u"red", true},          // a runtime style beats the sheet
    {deep, "font-family", text.c_str(), text, true},
    {deep, "visibility", nullptr, u"<missing>", true},
    {main, "visibility", u"hidden", u"hidden", true},
    {deep, "visibility", nullptr, u"hidden", true}, // inherited from #main
  };
  for (const Case &c : cases)
  {
    if (c.set)
    {
      EXPECT_EQ(c.style ? api().SciterSetStyleAttribute(c.el, c.name, c.set)
                        : api().SciterSetAttributeByName(c.el, c.name, c.set),
        SCDOM_OK);
    }
    EXPECT_EQ(c.style ? Page::style(c.el, c.name) : Page::attr(c.el, c.name), c.expected) << c.name;
  }
  // Removing gives "missing" again, and the sheet's value comes back.
  api().SciterSetAttributeByName(deep, "title", nullptr);
  EXPECT_EQ(Page::attr(deep, "title"), u"<missing>");
  // For an absent attribute the callback form answers SCDOM_OK_NOT_HANDLED and leaves the
  // receiver's string alone, so a caller has to look at the result and not at the string.
  std::u16string untouched = u"untouched";
  EXPECT_EQ(api().SciterGetAttributeByNameCB(deep, "title", take_u16, &untouched), SCDOM_OK_NOT_HANDLED);
  EXPECT_EQ(untouched, u"untouched");
  // Null takes away the runtime red, and the cascade decides again: the id rule's green wins over
  // the blue of .note.
  api().SciterSetStyleAttribute(deep, "color", nullptr);
  EXPECT_EQ(Page::style(deep, "color"), u"green");
  // Attribute changes are seen by selectors at once.
  api().SciterSetAttributeByName(deep, "class", u"note marked");
  EXPECT_EQ(Page::names(page.select(".marked")), "span#deep");
}

// Page::box gives the content box by default, so the borders are taken off: 13 less two 1px
// borders is 11, and the 30px of #agree:checked less the same borders is 28. The set width
// therefore includes the border on this control.
TEST(UiDom, StateBitsDriveSelectorsAndLayout)
{
  Page page(fixture);
  HELEMENT agree = page.one("#agree");
  ASSERT_TRUE(agree);
  // A check box is 13 px wide with its 1 px border, as in a browser.
  EXPECT_EQ(Page::box(agree).right - Page::box(agree).left, 11);
  // Each row starts from the state the previous one left. The clear bits are applied before the
  // set bits, so the row that names STATE_CHECKED in both ends up checked. Bits named in neither
  // stay as they were: STATE_CURRENT and STATE_DISABLED last until the row that clears with
  // 0xFFFFFFFF.
  struct Case
  {
    uint32_t set, clear, expected_state;
    const char *checked_match;
    int width;
  } cases[] = {
    {STATE_CHECKED, 0, STATE_CHECKED, "input#agree", 28},
    {STATE_CURRENT | STATE_DISABLED, 0, STATE_CHECKED | STATE_CURRENT | STATE_DISABLED, "input#agree", 28},
    {0, STATE_CHECKED, STATE_CURRENT | STATE_DISABLED, "", 11},
    {STATE_CHECKED, STATE_CHECKED, STATE_CHECKED | STATE_CURRENT | STATE_DISABLED, "input#agree", 28},
    {0, 0xFFFFFFFF, 0, "", 11},
  };
  for (const Case &c : cases)
  {
    // No pump runs between this call and the reads below, so the state, the :checked selector and
    // the layout must all follow the change at once.
    EXPECT_EQ(api().SciterSetElementState(agree, c.set, c.clear, true), SCDOM_OK);
    uint32_t state = 0;
    api().SciterGetElementState(agree, &state);
    EXPECT_EQ(state, c.expected_state);
    EXPECT_EQ(Page::names(page.select("input:checked")), c.checked_match);
    const SciterRect r = Page::box(agree);
    EXPECT_EQ(r.right - r.left, c.width);
  }
  // The last row cleared the state, so only the disabled bit is on here, and the dump shows
  // value=false for the unchecked box.
  api().SciterSetElementState(agree, STATE_DISABLED, 0, true);
  EXPECT_EQ(Page::names(page.select(":disabled")), "input#agree");
  EXPECT_NE(page.dump().find("input#agree :disabled value=false"), std::string::npos) << page.dump();
}

// The SIH modes change what is inside #target, while the SOH modes work at its place among its
// siblings. That is why the result is read from the parent, #holder: after SOH_REPLACE there is no
// #target left to read.
TEST(UiDom, SetElementHtmlModes)
{
  struct Case
  {
    uint32_t mode;
    const char *html;
    const char *body_after; // inner HTML of the holder
  } cases[] = {
    {SIH_REPLACE_CONTENT, "<i>y</i>", "<div id=\"target\"><i>y</i></div>"},
    {SIH_INSERT_AT_START, "<i>y</i>", "<div id=\"target\"><i>y</i><b>x</b></div>"},
    {SIH_APPEND_AFTER_LAST, "<u>z</u>", "<div id=\"target\"><b>x</b><u>z</u></div>"},
    {SOH_REPLACE, "<section id=\"t2\">n</section>", "<section id=\"t2\">n</section>"},
    {SOH_INSERT_BEFORE, "<hr>", "<hr><div id=\"target\"><b>x</b></div>"},
    {SOH_INSERT_AFTER, "text &amp; <em>e</em>", "<div id=\"target\"><b>x</b></div>text &amp; <em>e</em>"},
    {SIH_REPLACE_CONTENT, "", "<div id=\"target\"></div>"},
  };
  for (const Case &c : cases)
  {
    // Built anew for each row, because every mode alters or removes #target and the expected text
    // assumes the starting markup.
    Page page("<body><div id=\"holder\"><div id=\"target\"><b>x</b></div></div></body>");
    HELEMENT target = page.one("#target");
    const std::string html = c.html;
    // The HTML goes in as bytes with an explicit length, so the row with empty text passes size 0,
    // which empties the element.
    EXPECT_EQ(api().SciterSetElementHtml(target, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), c.mode),
      SCDOM_OK);
    EXPECT_EQ(Page::html(page.one("#holder"), false), c.body_after) << c.mode;
  }
  Page page("<body><div id=\"target\">t</div></body>");
  const std::string html = "<p>p</p>";
  // The root has no place among siblings to be replaced in, so SOH_REPLACE is refused on it. The 8
  // is the byte length of "<p>p</p>"; the call below is refused for its unknown mode, 77.
  EXPECT_EQ(api().SciterSetElementHtml(page.root(), reinterpret_cast<const uint8_t *>(html.data()), 8, SOH_REPLACE),
    SCDOM_INVALID_PARAMETER);
  EXPECT_EQ(api().SciterSetElementHtml(page.one("#target"), reinterpret_cast<const uint8_t *>(html.data()), 8, 77),
    SCDOM_INVALID_PARAMETER);
}

// Follows one element through its whole life: created loose, inserted, moved to another parent,
// detached while pinned, then released and freed.
TEST(UiDom, CreateInsertDetach)
{
  Page page(fixture);
  HELEMENT list = page.one("#list");
  HELEMENT em = nullptr;
  ASSERT_EQ(api().SciterCreateElement("EM", u"n\u00e9w", &em), SCDOM_OK);
  EXPECT_EQ(Page::tag(em), "em");
  // Index 1 places it between the first two items, so the list reads a, new, b, c. The child count
  // of 4, the second child and the joined text below all follow from that.
  ASSERT_EQ(api().SciterInsertElement(em, list, 1), SCDOM_OK);
  uint32_t count = 0;
  api().SciterGetChildrenCount(list, &count);
  EXPECT_EQ(count, 4u);
  HELEMENT second = nullptr, parent = nullptr;
  api().SciterGetNthChild(list, 1, &second);
  EXPECT_EQ(second, em);
  api().SciterGetParentElement(em, &parent);
  EXPECT_EQ(parent, list);
  // Markup comes out as UTF-8, where the accented letter takes the two bytes c3 a9, while the
  // element text below arrives as UTF-16.
  EXPECT_EQ(Page::html(em, true), "<em>n\xc3\xa9w</em>");
  std::u16string text;
  api().SciterGetElementTextCB(list, take_u16, &text);
  EXPECT_EQ(text, u"an\u00e9wbc");

  // Moving: inserting an element that has a parent takes it from there.
  HELEMENT main = page.one("#main");
  ASSERT_EQ(api().SciterInsertElement(em, main, 0), SCDOM_OK);
  api().SciterGetChildrenCount(list, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Page::names(page.select("#main > *")), "em p div");
  // Not into itself or its own subtree.
  EXPECT_EQ(api().SciterInsertElement(main, page.one("#deep"), 0), SCDOM_INVALID_PARAMETER);

  // The pin has to be in place before the pump below; without it the sweep would free the detached
  // element and the tag check would meet a refused handle.
  ASSERT_EQ(api().Sciter_UseElement(em), SCDOM_OK);
  ASSERT_EQ(api().SciterDetachElement(em), SCDOM_OK);
  // parent still holds the list from the earlier call, so reading null proves that the call wrote
  // it.
  api().SciterGetParentElement(em, &parent);
  EXPECT_EQ(parent, nullptr);
  EXPECT_TRUE(page.select("em").empty());
  // A pinned detached element survives the window's sweep; released, it is
  // freed and its handle refused.
  platform().pump(page.hwnd, false, 0);
  EXPECT_EQ(Page::tag(em), "em");
  api().Sciter_UnuseElement(em);
  platform().pump(page.hwnd, false, 0);
  const char *type = nullptr;
  EXPECT_EQ(api().SciterGetElementType(em, &type), SCDOM_INVALID_HANDLE);
}

TEST(UiDom, ControlValues)
{
  Page page(fixture);
  // Reads one value as its type, its text and its integer. Text stays empty when the value is not
  // a string, and i stays -1 when the integer call refuses, so a row shows which conversions work:
  // the unchecked box gives T_BOOL, no text and 0, while "Ann" gives its text and -1.
  auto read = [](HELEMENT he, uint32_t &type, std::u16string &text, int32_t &i) {
    SciterValue v;
    api().ValueInit(&v);
    api().SciterGetValue(he, &v);
    type = v.t;
    const char16_t *chars = nullptr;
    uint32_t n = 0;
    // The characters are copied into a string of their own here, because chars points at data of
    // v, which is cleared before the lambda returns.
    text = api().ValueStringData(&v, &chars, &n) == HV_OK ? std::u16string(chars, n) : u"";
    i = -1;
    api().ValueIntData(&v, &i);
    api().ValueClear(&v);
  };
  // Rows for the same control build on each other. Text set on the check box is kept as a string
  // and not turned into a boolean. A select's value is that of its chosen button, y from the
  // markup and then x. #deep is no control, so its value is its text.
  struct Case
  {
    const char *selector;
    uint32_t ctl;
    const char16_t *set; // a text value set first, or null
    uint32_t type;
    std::u16string text;
    int32_t i;
  } cases[] = {
    {"#agree", CTL_CHECKBOX, nullptr, T_BOOL, u"", 0},
    {"#agree", CTL_CHECKBOX, u"true", T_STRING, u"true", -1},
    {"#name", CTL_EDIT, nullptr, T_STRING, u"Ann", -1},
    {"#name", CTL_EDIT, u"true", T_STRING, u"true", -1},
    {"#name", CTL_EDIT, u"\U0001F600", T_STRING, u"\U0001F600", -1},
    {"#pick", CTL_SELECT_SINGLE, nullptr, T_STRING, u"y", -1},
    {"#pick", CTL_SELECT_SINGLE, u"x", T_STRING, u"x", -1},
    {"#deep", CTL_NO, nullptr, T_STRING, u"deep", -1},
  };
  for (const Case &c : cases)
  {
    HELEMENT he = page.one(c.selector);
    uint32_t ctl = 99;
    api().SciterControlGetType(he, &ctl);
    EXPECT_EQ(ctl, c.ctl) << c.selector;
    if (c.set)
    {
      SciterValue v;
      api().ValueInit(&v);
      // The length counts UTF-16 units, not characters: the emoji row passes 2 for its single
      // character.
      api().ValueStringDataSet(&v, c.set, uint32_t(std::u16string_view(c.set).size()), 0);
      EXPECT_EQ(api().SciterSetValue(he, &v), SCDOM_OK);
      api().ValueClear(&v);
    }
    uint32_t type;
    std::u16string text;
    int32_t i;
    read(he, type, text, i);
    EXPECT_EQ(type, c.type) << c.selector;
    EXPECT_EQ(text, c.text) << c.selector;
    EXPECT_EQ(i, c.i) << c.selector;
  }
  // A boolean on a check box is its checked state.
  HELEMENT agree = page.one("#agree");
  SciterValue b;
  api().ValueInit(&b);
  // A non-zero number counts as true: 5 goes in, the checked bit comes on, and 1 is read back.
  // This also replaces the string that the table left on the box.
  api().ValueIntDataSet(&b, 5, T_BOOL, 0);
  api().SciterSetValue(agree, &b);
  uint32_t state = 0;
  api().SciterGetElementState(agree, &state);
  EXPECT_TRUE(state & STATE_CHECKED);
  uint32_t type;
  std::u16string text;
  int32_t i;
  read(agree, type, text, i);
  EXPECT_EQ(type, T_BOOL);
  EXPECT_EQ(i, 1);
  // Numbers keep their type and widen on request.
  SciterValue f;
  api().ValueInit(&f);
  api().ValueFloatDataSet(&f, 2.5, T_FLOAT, 0);
  api().SciterSetValue(page.one("#name"), &f);
  // Clearing f first means that the 2.5 read below can only come from the element.
  api().ValueClear(&f);
  api().SciterGetValue(page.one("#name"), &f);
  double d = 0;
  EXPECT_EQ(f.t, T_FLOAT);
  EXPECT_EQ(api().ValueFloatData(&f, &d), HV_OK);
  EXPECT_EQ(d, 2.5);
  // A float is not cut down to an integer: the call refuses instead of giving 2.
  EXPECT_EQ(api().ValueIntData(&f, &i), HV_INCOMPATIBLE_TYPE);
  api().ValueClear(&f);
}

// Right and bottom edges are exclusive, so a width is right minus left. The row keeps its 200px
// although #wide needs 201, and the overflow shows only as a right edge one pixel beyond the
// row's.
TEST(UiDom, ContentBoxesShowAChildOverflowingItsRowByOnePixel)
{
  Page page(fixture);
  const SciterRect row = Page::box(page.one("#row"));
  const SciterRect fits = Page::box(page.one("#fits"));
  const SciterRect wide = Page::box(page.one("#wide"));
  EXPECT_EQ(row.right - row.left, 200);
  EXPECT_EQ(row.bottom - row.top, 20);
  EXPECT_EQ(fits.left, row.left);
  EXPECT_EQ(fits.right, row.right);
  EXPECT_EQ(wide.right, row.right + 1);
  EXPECT_EQ(wide.top, fits.bottom);
  EXPECT_EQ(wide.bottom, row.bottom);
  // Other areas and origins of the same element.
  HELEMENT fits_el = page.one("#fits");
  // The flags choose the origin. Relative to itself a box starts at 0,0; relative to its container
  // #wide starts at 10, below the 10px high #fits, and ends at 201.
  const SciterRect self = Page::box(fits_el, SELF_RELATIVE | CONTENT_BOX);
  EXPECT_EQ(self.left, 0);
  EXPECT_EQ(self.top, 0);
  const SciterRect in_row = Page::box(page.one("#wide"), CONTAINER_RELATIVE | CONTENT_BOX);
  EXPECT_EQ(in_row.top, 10);
  EXPECT_EQ(in_row.right, 201);
  // Hidden from layout: an empty box.
  api().SciterSetStyleAttribute(page.one("#wide"), "display", u"none");
  const SciterRect gone = Page::box(page.one("#wide"));
  EXPECT_EQ(gone.right - gone.left, 0);
  // With #wide out of the layout the row shrinks from 20 to the 10 of #fits, without a pump in
  // between.
  EXPECT_EQ(Page::box(page.one("#row")).bottom - Page::box(page.one("#row")).top, 10);
}

// The width comes from the widest child, 320, as the second div sets none. The height is asked for
// at a given width and adds up the stacked children: 150 + 30 = 180.
TEST(UiDom, MinimalSizeFollowsTheContent)
{
  Page page("<body style=\"margin:0\"><div style=\"width:320px;height:150px\"></div><div style=\"height:30px\"></div></body>");
  EXPECT_EQ(api().SciterGetMinWidth(page.hwnd), 320u);
  EXPECT_EQ(api().SciterGetMinHeight(page.hwnd, 320), 180u);
}

TEST(UiDom, StaleAndWrongHandlesAreRefused)
{
  Page page(fixture);
  HELEMENT deep = page.one("#deep");
  page.load("<body><p>new page</p></body>");
  // Gives the window its chance to sweep the replaced page's nodes before the old handle is tried.
  platform().pump(page.hwnd, false, 0);
  uint32_t count = 0;
  EXPECT_EQ(api().SciterGetChildrenCount(deep, &count), SCDOM_INVALID_HANDLE);
  EXPECT_EQ(api().SciterGetChildrenCount(nullptr, &count), SCDOM_INVALID_HANDLE);
  HELEMENT root = nullptr;
  // The address of a local variable is a non-null value that was never a window, so the engine has
  // to recognise its own windows and not just test for null.
  EXPECT_EQ(api().SciterGetRootElement(reinterpret_cast<HWINDOW>(&count), &root), SCDOM_INVALID_HWND);
  // A pin does not outlive its window.
  HELEMENT pinned = nullptr;
  {
    // This page's window goes at the end of the inner scope, while the element is still pinned.
    Page other("<body><p id='kept'>k</p></body>");
    pinned = other.one("#kept");
    ASSERT_EQ(api().Sciter_UseElement(pinned), SCDOM_OK);
  }
  EXPECT_EQ(api().SciterGetChildrenCount(pinned, &count), SCDOM_INVALID_HANDLE);
}

// The tree's own invariants: a node still listed by its parent is never
// freed, and a node freed twice is caught.
TEST(DomTreeDeathTest, FreeingALinkedOrFreedNodeIsCaught)
{
  // In this style GoogleTest runs the test binary again for the dying child instead of carrying on
  // from a plain fork, which matters when the process may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message is a regular expression matched against the child's error output, hence the
  // escaped brackets. Here the node is live but still has a parent, so it is the second half of
  // the condition that fails.
  EXPECT_DEATH(
    {
      UiNode *parent = ui::new_node(UiNode::Kind::Element, nullptr);
      UiNode *child = ui::new_node(UiNode::Kind::Element, nullptr);
      ui::append_child(parent, child);
      ui::free_node(child);
    },
    "free_node: assertion failed: is_live\\(node\\) && !node->parent");
  // A lone node has no parent, so the first free goes through and the second one must be caught.
  // The pattern leaves out the condition.
  EXPECT_DEATH(
    {
      UiNode *lone = ui::new_node(UiNode::Kind::Element, nullptr);
      ui::free_node(lone);
      ui::free_node(lone);
    },
    "free_node: assertion failed");
}
