// The DOM helpers on a page of the real UI library (headless).
#include "windowTestSupport.h"

#include <launcher/domHelpers.h>

#include <testing/logCapture.h>

namespace
{
// The engine's table with SciterUpdateElement counted; the real table is
// bound again at the end.
class CountedUpdates
{
public:
  // Copies the whole table first, so every entry except the one replaced below still goes straight
  // to the library.
  explicit CountedUpdates(const SciterApiTable *real_) : copy(*real_)
  {
    real = real_;
    calls.clear();
    // The entry is a plain function pointer, so the lambda can capture nothing and reaches the
    // real table and the call list through static members. All instances share these, and each new
    // instance empties the list.
    copy.SciterUpdateElement = [](HELEMENT he, bool render) {
      calls.push_back({he, render});
      return real->SciterUpdateElement(he, render);
    };
    get_sciter_api(&copy);
  }
  // The body runs before copy is destroyed, so the rebinding happens while the table given to
  // get_sciter_api still exists.
  ~CountedUpdates() { bind_sciter_library(std::filesystem::path(KELVARN_UI_LIBRARY).parent_path().string()); }
  // The registered pointer refers to this object's own copy member, and the end of a second,
  // copied object would rebind the library too early.
  CountedUpdates(const CountedUpdates &) = delete;
  CountedUpdates &operator=(const CountedUpdates &) = delete;

  static inline const SciterApiTable *real = nullptr;
  static inline std::vector<std::pair<HELEMENT, bool>> calls;

private:
  SciterApiTable copy;
};
} // namespace

TEST_F(WindowTest, TargetsAreOneIdOrEveryMatchOfASelector)
{
  ASSERT_TRUE(open("<html><body>"
                   "<button id='a-b_1' class=x disabled></button>"
                   "<div class=x><button id=in1 disabled></button><button id=in2 disabled></button></div>"
                   "<button id=y disabled></button>"
                   "</body></html>"));
  ErrorLogCapture log;
  // Dashes, digits and underscores leave the string an id, while ".x button" below is taken as a
  // selector.
  enable_element("a-b_1");
  EXPECT_FALSE(get_control_state("a-b_1") & STATE_DISABLED);
  EXPECT_TRUE(get_control_state("in1") & STATE_DISABLED) << "an id acts on one element";

  // The selector matches buttons inside an element of class x. The button a-b_1 has that class
  // itself but stands in no such element.
  enable_element(".x button");
  EXPECT_FALSE(get_control_state("in1") & STATE_DISABLED);
  EXPECT_FALSE(get_control_state("in2") & STATE_DISABLED);
  EXPECT_TRUE(get_control_state("y") & STATE_DISABLED) << "a selector acts on its matches only";

  // Drops what the calls above may have logged, so that the exact lists below hold the two misses
  // alone. An id and a selector that find nothing have different messages.
  log.clear();
  disable_element("nothing");
  EXPECT_EQ(log.texts("DOM element %s not found"), std::vector<std::string>{"DOM element nothing not found"});
  disable_element("div.none");
  EXPECT_EQ(log.texts("No DOM elements matching selector %s"),
            std::vector<std::string>{"No DOM elements matching selector div.none"});

  check_element("y");
  EXPECT_TRUE(is_element_checked("y"));
  uncheck_element("y");
  EXPECT_FALSE(is_element_checked("y"));
  // The second argument gives the bits to set, the third the bits to clear. Since y was disabled
  // from the start, masking with both bits and getting STATE_CURRENT proves that one was set and
  // the other removed.
  set_control_state("y", STATE_CURRENT, STATE_DISABLED);
  EXPECT_EQ(get_control_state("y") & (STATE_CURRENT | STATE_DISABLED), STATE_CURRENT);
  EXPECT_TRUE(is_element_enabled("y"));
}

TEST_F(WindowTest, AQuoteInAnIdSelectsNothingElse)
{
  ASSERT_TRUE(open("<html><body><p id=y>why</p><p id=\"a'b\">quoted</p><p id='c\\d'>slash</p></body></html>"));
  // Pasted unescaped into a selector such as [id='...'], this string would read [id='x'],[id='y']
  // and match the paragraph y. A null result shows that it is compared as one whole id.
  EXPECT_EQ(find_element_by_id("x'],[id='y"), nullptr);
  EXPECT_EQ(get_element_text("x'],[id='y"), "");
  EXPECT_EQ(get_element_text("a'b"), "quoted") << "the id is matched exactly, quote and all";
  // The id is c\d: a backslash is an escape character in CSS, so it must not be swallowed on the
  // way to the match.
  EXPECT_EQ(get_element_text("c\\d"), "slash");
  EXPECT_EQ(get_element_text("y"), "why");
  set_element_text("x'],[id='y", "changed");
  EXPECT_EQ(get_element_text("y"), "why");
}

TEST_F(WindowTest, MissingElementsAnswerTheirDefaults)
{
  ASSERT_TRUE(open("<html><body><p id=p>x</p></body></html>"));
  // A missing element counts as enabled and visible, so neither answer tells whether it exists;
  // element_exists does.
  EXPECT_TRUE(is_element_enabled("gone"));
  EXPECT_TRUE(is_element_visible("gone"));
  EXPECT_FALSE(is_element_checked("gone"));
  EXPECT_FALSE(element_exists("gone"));
  EXPECT_TRUE(element_exists("p"));
  EXPECT_EQ(get_control_state("gone"), 0u);
  EXPECT_EQ(get_element_value("gone").kind, ElementValue::NONE);
  // Each fallback passed here differs from the zero value of its type, so a getter that ignored
  // its argument would fail.
  EXPECT_EQ(get_element_string_value("gone", "production"), "production");
  EXPECT_TRUE(get_element_bool_value("gone", true));
  EXPECT_EQ(get_element_int_value("gone", 7), 7);
  EXPECT_EQ(get_element_float_value("gone", 1.5f), 1.5f);
  EXPECT_EQ(get_element_html("gone", true), "");
  EXPECT_EQ(get_element_attribute("gone", "id"), "");
  // Writes to a missing id do nothing, and the text of p read at the end shows that they did not
  // land on another element.
  set_element_html("gone", "<b>x</b>");
  set_element_text("gone", "x");
  detach_element("gone", true);
  EXPECT_EQ(get_element_text("p"), "x");
}

TEST_F(WindowTest, VisibilityReadsStylesWhateverTheirCase)
{
  ASSERT_TRUE(open("<html><body><p id=a>a</p><p id=b style='display:none'>b</p><p id=c>c</p></body></html>"));
  EXPECT_TRUE(is_element_visible("a"));
  // Either style hides an element: b has display none, while a is hidden below through visibility.
  EXPECT_FALSE(is_element_visible("b"));
  set_element_style_attribute("a", "visibility", "HIDDEN");
  EXPECT_FALSE(is_element_visible("a"));
  // Undoes the visibility style set on the element itself two steps above.
  show_element("a");
  EXPECT_TRUE(is_element_visible("a"));
  hide_element("body p");
  for (const char *id : {"a", "b", "c"})
    EXPECT_FALSE(is_element_visible(id)) << id;
  // Works on the display style, which is why b, hidden by its inline display:none, gets "block"
  // here.
  display_element("b", true);
  EXPECT_EQ(get_element_style("b", "display"), "block");
  display_element("c", false);
  EXPECT_EQ(get_element_style("c", "display"), "none");
}

TEST_F(WindowTest, ValuesByControlType)
{
  ASSERT_TRUE(open("<html><body><input type=checkbox id=cb><input id=ed><input type=checkbox id=seeding_on>"
                   "<select id=curCircuitSel><option value=production>P</option><option value=test>T</option>"
                   "</select></body></html>"));
  // The same text goes into both controls: the checkbox gives it back as a boolean, the edit field
  // as text. The control's type decides the kind, not the look of the text.
  set_element_value_text("cb", "true");
  set_element_value_text("ed", "true");
  const ElementValue cb = get_element_value("cb"), ed = get_element_value("ed");
  EXPECT_EQ(cb.kind, ElementValue::BOOLEAN);
  EXPECT_TRUE(cb.b);
  EXPECT_EQ(ed.kind, ElementValue::TEXT);
  EXPECT_EQ(ed.text, "true");
  // The kind is checked again for false, since a false b alone would not show that the value is a
  // boolean.
  set_element_value_text("cb", "false");
  EXPECT_EQ(get_element_value("cb").kind, ElementValue::BOOLEAN);
  EXPECT_FALSE(get_element_value("cb").b);

  set_element_value_int("ed", 42);
  EXPECT_EQ(get_element_int_value("ed", 0), 42);
  set_element_value_float("ed", 2.5f);
  EXPECT_EQ(get_element_float_value("ed", 0), 2.5f);
  set_element_value_text("ed", "grün");
  EXPECT_EQ(get_element_string_value("ed", "d"), "grün");
  EXPECT_EQ(get_element_int_value("ed", -1), -1) << "a text has no integer form";

  EXPECT_FALSE(is_element_checked("seeding_on"));
  set_element_value_bool("seeding_on", true);
  EXPECT_TRUE(is_element_checked("seeding_on"));
  EXPECT_EQ(get_element_string_value("curCircuitSel", "production"), "production");
  // The value now differs from the fallback "production", so the answer below can come only from
  // the select itself.
  set_element_value_text("curCircuitSel", "test");
  EXPECT_EQ(get_element_string_value("curCircuitSel", "production"), "test");
}

TEST_F(WindowTest, ContentAttributesAndDetach)
{
  ASSERT_TRUE(open("<html><body><div id=box><p id=inner>a</p></div><div id=other><p id=inner2>b</p></div>"
                   "</body></html>"));
  // Replaces the children of box, so inner is gone afterwards; the markup read back has the id in
  // quotes, though it was written without them.
  set_element_html("box", "<i id=i>new</i>");
  EXPECT_EQ(get_element_html("box", false), "<i id=\"i\">new</i>");
  EXPECT_EQ(find_element_by_id("inner"), nullptr);
  // Replaces the element i itself and not just its content, so b becomes the child of box.
  set_element_outer_html("i", "<b id=b>bold</b>");
  EXPECT_EQ(get_element_text("box"), "bold");
  EXPECT_NE(find_child_element_by_id("box", "b"), nullptr);
  EXPECT_EQ(find_child_element_by_id("other", "b"), nullptr);
  // Setting an attribute follows the rule for targets as well: the selector matches both divs, and
  // both get the value.
  set_element_attribute("body > div", "data-k", "v");
  EXPECT_EQ(get_element_attribute("box", "data-k"), "v");
  EXPECT_EQ(get_element_attribute("other", "data-k"), "v");
  detach_element("inner2", true);
  EXPECT_FALSE(element_exists("inner2"));
  EXPECT_EQ(children(find_element_by_id("other")), 0u);
}

TEST_F(WindowTest, OnlyChildrenSpillingOverAreHidden)
{
  // A 100 px row: the third item ends one pixel past its right edge.
  ASSERT_TRUE(open("<html><body style='margin:0'>"
                   "<div id=row style='position:absolute;left:0;top:0;width:100px;height:20px'>"
                   "<div id=i1 style='position:absolute;left:0;top:0;width:40px;height:20px'></div>"
                   "<div id=i2 style='position:absolute;left:40px;top:0;width:40px;height:20px'></div>"
                   "<div id=i3 style='position:absolute;left:80px;top:0;width:21px;height:20px'></div>"
                   "</div><div id=empty></div></body></html>"));
  HELEMENT row = find_element_by_id("row");
  {
    // The inner scope ends before the visibility checks, so the library's own table is bound again
    // by then.
    CountedUpdates updates(api);
    hide_partial_overflow("row");
    const std::vector<std::pair<HELEMENT, bool>> expected{{row, false}, {row, true}};
    EXPECT_EQ(CountedUpdates::calls, expected) << "positions made current, then one redraw";
  }
  EXPECT_TRUE(is_element_visible("i1"));
  EXPECT_TRUE(is_element_visible("i2"));
  EXPECT_FALSE(is_element_visible("i3"));
  {
    CountedUpdates updates(api);
    // A container without children and a missing one must both be harmless. What these calls and
    // the two changes to i3 add to the list is cleared before the call that is counted.
    hide_partial_overflow("empty");
    hide_partial_overflow("gone");
    show_element("i3");
    // The item now ends at 80 + 20 = 100, exactly on the row's edge, which still counts as
    // fitting.
    set_element_style_attribute("i3", "width", "20px");
    CountedUpdates::calls.clear();
    hide_partial_overflow("row");
    EXPECT_EQ(CountedUpdates::calls.size(), 1u) << "nothing hidden: no redraw";
  }
  // A fitting item keeps what it had: an item hidden earlier stays hidden.
  hide_element("i1");
  hide_partial_overflow("row");
  EXPECT_FALSE(is_element_visible("i1"));
  EXPECT_TRUE(is_element_visible("i2"));
}
