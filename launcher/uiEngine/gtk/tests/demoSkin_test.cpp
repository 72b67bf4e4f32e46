// The launcher-like demo skin in the engine's GTK window, looked at as a user
// would: labels on the buttons, the selected option in the select, and the
// Play button 20 px from the window's bottom-right corner. The screenshot is
// kept in the build tree (demo_skin.png) to be looked at.
#include "shownPage.h"

#include <demo/demoSkin.h>

namespace
{
constexpr int width = 800, height = 600;

// Columns of dark (label) pixels inside `r`: the label's width.
int dark_span(const uigtk::Shot &shot, const SciterRect &r)
{
  const guchar dark[] = {0, 0, 0};
  int first = -1, last = -1;
  for (int x = r.left; x < r.right; ++x)
    if (shot.count({x, r.top, x + 1, r.bottom}, dark, 110) > 0)
    {
      first = first < 0 ? x : first;
      last = x;
    }
  return first < 0 ? 0 : last - first + 1;
}
} // namespace

TEST(UiDemoSkin, ShowsLabelsTheSelectedOptionAndPlayAtTheCorner)
{
  UI_NEEDS_DISPLAY();
  uigtk::ShownPage page(demo_skin_html, width, height, demo_skin_resources);
  {
    uigtk::Shot shot = page.shot();
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(shot.save(KELVARN_UI_SHOT_DIR "/demo_skin.png"));

    // Each button's label in the control's text colour (black), centred.
    for (const char *id : {"#settings", "#close", "#play"})
    {
      SCOPED_TRACE(id);
      const SciterRect c = page.box(page.one(id), VIEW_RELATIVE | CONTENT_BOX);
      const int w = c.right - c.left, mid = (c.left + c.right) / 2;
      const int left_half = dark_span(shot, {c.left, c.top, mid, c.bottom});
      const int right_half = dark_span(shot, {mid, c.top, c.right, c.bottom});
      EXPECT_GT(left_half + right_half, 4) << "no label";
      EXPECT_LE(std::abs(left_half - right_half), w / 8 + 3) << "label not centred";
    }

    // The play button: its border box ends 20 px from the window's right and
    // bottom edges, the button's colour inside, the skin's background beyond.
    const SciterRect play = page.box(page.one("#play"));
    EXPECT_EQ(play.right, width - 20);
    EXPECT_EQ(play.bottom, height - 20);
    const guchar orange[] = {0xe0, 0x80, 0x20}, background[] = {0x1c, 0x24, 0x30};
    EXPECT_TRUE(uigtk::near_colour(shot.at(play.right - 4, play.bottom - 4), orange));
    EXPECT_TRUE(uigtk::near_colour(shot.at(play.right + 2, play.bottom + 2), background));
    EXPECT_TRUE(uigtk::near_colour(shot.at(play.left + 4, play.top - 3), background));
    // The page's background fills the window below its content, as in a browser.
    EXPECT_TRUE(uigtk::near_colour(shot.at(10, height - 3), background));
  }

  // The select shows its selected option's text ("Production"); choosing the
  // other one shows the shorter "Test".
  HELEMENT select = page.one("#curCircuitSel");
  SciterRect caption = page.box(select, VIEW_RELATIVE | CONTENT_BOX);
  caption.right -= 14; // the drop-down mark
  const int production = dark_span(page.shot(), caption);
  SciterValue test{};
  uigtk::engine().api().ValueInit(&test);
  uigtk::engine().api().ValueStringDataSet(&test, u"test", 4, 0);
  uigtk::engine().api().SciterSetValue(select, &test);
  uigtk::engine().api().ValueClear(&test);
  page.settle();
  const int shorter = dark_span(page.shot(), caption);
  EXPECT_GT(production, 55);
  EXPECT_GT(shorter, 15);
  EXPECT_LT(shorter, production / 2);
}
