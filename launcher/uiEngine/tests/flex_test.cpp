// Flex layout headless: the shorthands cascade against their longhands from
// sheets, style attributes and runtime styles alike, and a click lands on
// the item where the flex layout put it.
#include "page.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace
{
std::string flex_page(const std::string &css, const std::string &style_attr)
{
  return "<html><head><style>body { margin: 0; } #f { display: flex; width: 300px; } #a, #b { height: 10px; }"
         "#b { flex: 1 1 0; }" +
         css + "</style></head><body><div id=\"f\"><div id=\"a\"" +
         (style_attr.empty() ? "" : " style=\"" + style_attr + "\"") + "></div><div id=\"b\"></div></div></body></html>";
}
} // namespace

TEST(UiFlex, ShorthandsCascadeAgainstTheirLonghands)
{
  // #b grows from nothing by 1; #a as the row says.
  struct Row
  {
    const char *name, *css, *style_attr, *runtime_flex;
    int left, width;
  } rows[] = {
    {"one number: grows from a zero basis", "#a { flex: 1; }", "", nullptr, 0, 150},
    {"a larger factor", "#a { flex: 2; }", "", nullptr, 0, 200},
    {"a length alone is the basis", "#a { flex: 30px; }", "", nullptr, 0, 165},
    {"three values", "#a { flex: 3 0 60px; }", "", nullptr, 0, 240},
    {"none keeps the set width", "#a { flex: none; width: 40px; }", "", nullptr, 0, 40},
    {"a longhand after the shorthand wins", "#a { flex: 1; flex-grow: 0; }", "", nullptr, 0, 0},
    {"the shorthand after a longhand wins", "#a { flex-grow: 0; flex: 1; }", "", nullptr, 0, 150},
    {"the style attribute over the sheet", "#a { flex-grow: 0; }", "flex: 2", nullptr, 0, 200},
    {"a runtime style over both", "#a { flex: 1; }", "flex: 1", "2", 0, 200},
    {"a gap between the items", "#f { gap: 20px; } #a { flex: 1; }", "", nullptr, 0, 140},
    {"flex-flow reverses the row", "#f { flex-flow: row-reverse nowrap; } #a { flex: 1; }", "", nullptr, 150, 150},
  };
  for (const Row &row : rows)
  {
    Page page(flex_page(row.css, row.style_attr));
    HELEMENT a = page.one("#a");
    ASSERT_NE(a, nullptr) << row.name;
    if (row.runtime_flex)
    {
      const std::string v = row.runtime_flex;
      api().SciterSetStyleAttribute(a, "flex", std::u16string(v.begin(), v.end()).c_str());
    }
    const SciterRect box = Page::box(a, ROOT_RELATIVE | BORDER_BOX);
    EXPECT_EQ(box.left, row.left) << row.name;
    EXPECT_EQ(box.right - box.left, row.width) << row.name;
    EXPECT_EQ(box.bottom - box.top, 10) << row.name;
  }
}

TEST(UiFlex, AClickReachesTheItemWhereTheLayoutPutIt)
{
  Page page(R"(<html><head><style>body { margin: 0; }
#bar { display: flex; justify-content: flex-end; align-items: center; height: 40px; }
button { width: 80px; height: 20px; }</style></head>
<body><div id="bar"><button id="opt">O</button><button id="play">P</button></div></body></html>)");
  std::string clicked;
  api().SciterWindowAttachEventHandler(
    page.hwnd,
    [](void *tag, HELEMENT he, uint32_t group, void *params) {
      auto *p = static_cast<BehaviorEventParams *>(params);
      if (group == HANDLE_BEHAVIOR_EVENT && p->cmd == BUTTON_CLICK && he == p->he)
      {
        const std::u16string id = Page::attr(he, "id");
        *static_cast<std::string *>(tag) += std::string(id.begin(), id.end()) + ' ';
      }
      return false;
    },
    &clicked, HANDLE_BEHAVIOR_EVENT);
  // The buttons stand at the right end, centred in the bar's height.
  const SciterRect play = Page::box(page.one("#play"), ROOT_RELATIVE | BORDER_BOX);
  EXPECT_EQ(play.left, 320);
  EXPECT_EQ(play.top, 10);
  driver().clickAt(page.hwnd, 300, 20);
  driver().clickAt(page.hwnd, 390, 12);
  driver().clickAt(page.hwnd, 30, 20); // where a block layout would have put them
  EXPECT_EQ(clicked, "opt play ");

  // Turned into a column at run time, the items stack at the bar's start.
  api().SciterSetStyleAttribute(page.one("#bar"), "flex-direction", u"column");
  const SciterRect opt = Page::box(page.one("#opt"), ROOT_RELATIVE | BORDER_BOX);
  EXPECT_EQ(opt.left, 160) << "align-items: center centres them across";
  EXPECT_EQ(opt.top, 0);
  EXPECT_EQ(Page::box(page.one("#play"), ROOT_RELATIVE | BORDER_BOX).top, 20);
}
