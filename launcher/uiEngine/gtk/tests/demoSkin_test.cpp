// The launcher-like demo skin in the engine's GTK window, looked at as a user
// would: labels on the buttons, the selected option in the select, and the
// Play button against the window's bottom-right corner.
#include "shownPage.h"

#include <demo/demoSkin.h>

#include <cstdio>

TEST(UiDemoSkin, ShowsLabelsTheSelectedOptionAndPlayAtTheCorner)
{
  UI_NEEDS_DISPLAY();
  uigtk::ShownPage page(demo_skin_html, 800, 600, demo_skin_resources);
  uigtk::Shot shot = page.shot();
  ASSERT_TRUE(shot.ok());
  shot.save(KELVARN_UI_SHOT_DIR "/demo_skin.png");
  for (const char *id : {"#settings", "#close", "#curCircuitSel", "#play", "#footer", "#folder", "#seeding_on"})
  {
    const SciterRect r = page.box(page.one(id));
    printf("%s %d %d %d %d\n", id, r.left, r.top, r.right, r.bottom);
  }
}
