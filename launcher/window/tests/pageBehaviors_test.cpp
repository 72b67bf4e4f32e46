// The page behaviours on pages of the real UI library, with the slides on
// a test clock and the carousel on the headless window's virtual clock.
#include "windowTestSupport.h"

#include <launcher/domHelpers.h>

#include <kav/kavThread.h>
#include <osApiWrappers/tarsShellExec.h>
#include <testing/logCapture.h>
#include <testing/waitUntil.h>

#include <sys/stat.h>

namespace
{
// The time in milliseconds that the slides read through the clock set in SetUp. Tests set it
// before open(), because the first child's time runs from there.
uint32_t fake_now = 0;

// Which child of the element is current; -1 for none, -2 for several.
int current_child(const SciterApiTable *api, HELEMENT he)
{
  uint32_t n = 0;
  api->SciterGetChildrenCount(he, &n);
  int found = -1;
  for (uint32_t i = 0; i < n; ++i)
  {
    HELEMENT c = nullptr;
    uint32_t bits = 0;
    api->SciterGetNthChild(he, i, &c);
    api->SciterGetElementState(c, &bits);
    // The first current child gives its index and a second turns the result into -2; a third keeps
    // it there, as -2 is not -1 either.
    if (bits & STATE_CURRENT)
      found = found == -1 ? int(i) : -2;
  }
  return found;
}

class BehaviorTest : public WindowTest
{
protected:
  void SetUp() override
  {
    WindowTest::SetUp();
    // Follows the base SetUp and comes before any page is opened, so that nothing left from an
    // earlier test reaches the slides. WindowTest::TearDown resets the behaviours and the clock
    // again.
    reset_page_behaviors();
    set_behavior_clock([] { return fake_now; });
  }
  // Moves the slides' clock and runs one main-loop pass.
  void at(uint32_t now)
  {
    fake_now = now;
    tick_slides();
  }
  int current(const char *id) { return current_child(api, find_element_by_id(id)); }
};
} // namespace

TEST_F(BehaviorTest, RegistryAnswersExactNamesOnly)
{
  BehaviorHandler h;
  for (const char *name : {"ext_href", "carousel", "slides"})
    EXPECT_TRUE(find_page_behavior(name, nullptr, h)) << name;
  // A different case, a trailing space, an empty name and an unknown name are all refused: the
  // lookup neither folds case nor trims.
  for (const char *name : {"Slides", "ext_href ", "", "button"})
    EXPECT_FALSE(find_page_behavior(name, nullptr, h)) << name;
}

TEST_F(BehaviorTest, SlidesShowEachChildForItsOwnTime)
{
  fake_now = 1000;
  ASSERT_TRUE(open("<html><head><style>.s { behavior: slides }</style></head><body>"
                   "<div id=show class=s slide_time=5s><p>0</p><p slide_time=20s>1</p><p slide_time=x>2</p></div>"
                   "</body></html>"));
  EXPECT_EQ(current("show"), 0);
  struct Step
  {
    uint32_t now;
    int current;
  };
  // Each change is probed one millisecond before it is due and again on time. The show starts at
  // 1000, so child 0 ends at 1000 + 5000 = 6000, child 1 at 6000 + 20000 = 26000 and child 2 at
  // 31000, where the round begins again.
  const Step steps[] = {
    {5999, 0},  {6000, 1},           // the container's 5 s
    {25999, 1}, {26000, 2},          // the child's own 20 s
    {30999, 2}, {31000, 0},          // an unparsable time: the container's
    {36000, 1}, {55999, 1}, {56000, 2},
  };
  for (const Step &s : steps)
  {
    at(s.now);
    EXPECT_EQ(current("show"), s.current) << "at " << s.now;
  }
}

TEST_F(BehaviorTest, SlidesWithoutTimesTakeTenSecondsAndCrossTheClockWrap)
{
  fake_now = 0xFFFFFFFFu - 2999; // 3000 ms before the wrap
  ASSERT_TRUE(open("<html><head><style>#show { behavior: slides }</style></head><body>"
                   "<div id=show><p>0</p><p>1</p></div></body></html>"));
  EXPECT_EQ(current("show"), 0);
  // Only 2999 ms have passed here. A due time computed as start + 10000 wraps to 7000, and
  // comparing the clock with it directly would change the slide on this pass; the unsigned
  // difference from the start does not.
  at(0xFFFFFFFFu);
  at(5000);
  EXPECT_EQ(current("show"), 0) << "8000 ms after the start, across the wrap";
  at(7000);
  EXPECT_EQ(current("show"), 1) << "10000 ms after the start";
  // The next 10 seconds run from the change at 7000, so child 1 stays until 17000. With two
  // children the index then returns to 0.
  at(16999);
  EXPECT_EQ(current("show"), 1);
  at(17000);
  EXPECT_EQ(current("show"), 0);
}

TEST_F(BehaviorTest, SlideShowsShareOneIndex)
{
  fake_now = 0;
  ASSERT_TRUE(open("<html><head><style>div { behavior: slides }</style></head><body>"
                   "<div id=a slide_time=1s><p>a0</p><p>a1</p><p>a2</p></div>"
                   "<div id=b slide_time=3s><p>b0</p><p>b1</p><p>b2</p></div></body></html>"));
  at(1000);
  EXPECT_EQ(current("a"), 1);
  EXPECT_EQ(current("b"), 0);
  // Two seconds have passed since a's last change, twice its slide time, yet it moves a single
  // step: one pass advances a show at most once.
  at(3000); // a moves on (index 2), then b takes the shared index from 2
  EXPECT_EQ(current("a"), 2);
  EXPECT_EQ(current("b"), 0) << "b's previous child is its child 2, which was never current";
  at(4000);
  // a moves from the index b left (0) to 1; its child 2 keeps its state.
  uint32_t a1 = 0, a2 = 0;
  // The two states are read one by one because current() would answer -2 here, with two children
  // of a current at once.
  api->SciterGetElementState(child(find_element_by_id("a"), 1), &a1);
  api->SciterGetElementState(child(find_element_by_id("a"), 2), &a2);
  EXPECT_TRUE(a1 & STATE_CURRENT);
  EXPECT_TRUE(a2 & STATE_CURRENT);
}

TEST_F(BehaviorTest, CarouselWithOneChildNeverChanges)
{
  ASSERT_TRUE(open("<html><head><style>#c { behavior: carousel }</style></head><body>"
                   "<div id=c><p id=only>x</p></div></body></html>"));
  EXPECT_EQ(current("c"), 0);
  // Four full steps neither move the state nor duplicate or remove the single child.
  driver->advanceClock(handle(), 4 * CAROUSEL_STEP_MS);
  EXPECT_EQ(current("c"), 0);
  EXPECT_EQ(children(find_element_by_id("c")), 1u);
}

TEST_F(BehaviorTest, CarouselRotatesAndTakesNewContentOneStepAtATime)
{
  ASSERT_TRUE(open("<html><head><style>#c { behavior: carousel }</style></head><body>"
                   "<div id=c><p id=o1>1</p><p id=o2>2</p><p id=o3>3</p></div></body></html>"));
  EXPECT_EQ(current("c"), 0);
  // Stops one millisecond short of the step; the single millisecond that follows completes it.
  driver->advanceClock(handle(), CAROUSEL_STEP_MS - 1);
  EXPECT_EQ(current("c"), 0);
  driver->advanceClock(handle(), 1);
  EXPECT_EQ(current("c"), 1);

  // An empty string and a null pointer are both accepted and must not clear the carousel, which
  // goes on from child 1 to child 2.
  update_carousel("");
  update_carousel(nullptr);
  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  EXPECT_EQ(current("c"), 2) << "empty content is ignored";

  // New content waits for the next step. Then o1 and o2 go, n1 and n2 are added behind the current
  // o3, and n1 becomes current at index 1.
  update_carousel("<p id=n1>a</p><p id=n2>b</p>");
  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  HELEMENT c = find_element_by_id("c");
  ASSERT_EQ(children(c), 3u) << "the old current child stays for one step";
  EXPECT_EQ(child(c, 0), find_element_by_id("o3"));
  EXPECT_EQ(child(c, 1), find_element_by_id("n1"));
  EXPECT_EQ(current("c"), 1);
  EXPECT_FALSE(element_exists("o1"));

  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  EXPECT_FALSE(element_exists("o3")) << "the old child goes one step later";
  ASSERT_EQ(children(c), 2u);
  // The index is 1 as before, but the element is another: with o3 removed, n1 moved to index 0 and
  // n2 took over. Hence the check of the child's identity below.
  EXPECT_EQ(current("c"), 1);
  EXPECT_EQ(child(c, 1), find_element_by_id("n2"));
  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  EXPECT_EQ(current("c"), 0);
}

TEST_F(BehaviorTest, EmptyCarouselShowsNewContentAtTheNextStep)
{
  ASSERT_TRUE(open("<html><head><style>#c { behavior: carousel }</style></head><body><div id=c></div>"
                   "</body></html>"));
  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  EXPECT_EQ(current("c"), -1);
  update_carousel("<p id=n1>a</p><p id=n2>b</p>");
  // With no old child to keep for a step, both new children come in at once and the first one is
  // current.
  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  EXPECT_EQ(children(find_element_by_id("c")), 2u);
  EXPECT_EQ(current("c"), 0);
  driver->advanceClock(handle(), CAROUSEL_STEP_MS);
  EXPECT_EQ(current("c"), 1);
  EXPECT_EQ(children(find_element_by_id("c")), 2u);
}

// The desktop's opener: a script of the test's on PATH that appends its
// argument to a file.
TEST_F(BehaviorTest, ExtHrefOpensAfterAMainButtonPressAndReleaseOnIt)
{
  const std::string bin = dir.file("bin"), opened = dir.file("opened.txt");
  write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$KELVARN_TEST_OPENED\"\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  // PATH names the test's folder alone, so a real opener on the machine is not found. The script
  // can still run, as it gives the full path of its shell.
  EnvScope path("PATH", bin.c_str()), out("KELVARN_TEST_OPENED", opened.c_str());
  ASSERT_TRUE(open("<html><head><style>a { behavior: ext_href }</style></head><body>"
                   "<a id=l href='https://example.test/page'>l</a><a id=bad href='javascript:x'>b</a>"
                   "<a id=none>n</a></body></html>"));
  // The handler is called directly to send a press or a release on its own and to read whether the
  // event was consumed.
  BehaviorHandler h;
  ASSERT_TRUE(find_page_behavior("ext_href", nullptr, h));
  auto mouse = [&](const char *id, uint32_t code, uint32_t buttons) {
    HELEMENT he = find_element_by_id(id);
    MouseParams p{code, he, {0, 0}, {0, 0}, buttons, 0};
    return h.proc(h.tag, he, HANDLE_MOUSE, &p);
  };
  auto read_opened = [&] {
    // The file is opened anew on each call, and as long as no opener has written it the result is
    // an empty string.
    std::ifstream in(opened);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ErrorLogCapture log;
  EXPECT_FALSE(mouse("l", MOUSE_UP, MAIN_MOUSE_BUTTON)) << "a release alone";
  EXPECT_FALSE(mouse("l", MOUSE_DOWN, PROP_MOUSE_BUTTON));
  EXPECT_FALSE(mouse("l", MOUSE_UP, PROP_MOUSE_BUTTON)) << "after a secondary press";
  // The main button's press sets the current state and is consumed even without an href; the
  // release clears the state.
  EXPECT_TRUE(mouse("none", MOUSE_DOWN, MAIN_MOUSE_BUTTON));
  EXPECT_TRUE(get_control_state("none") & STATE_CURRENT);
  EXPECT_FALSE(mouse("none", MOUSE_UP, MAIN_MOUSE_BUTTON));
  EXPECT_FALSE(get_control_state("none") & STATE_CURRENT) << "no href: only the state toggles";
  ASSERT_TRUE(driver->click(handle(), "#bad"));
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "refused 'javascript:x'"), 1) << "another scheme is logged, not opened";

  ASSERT_TRUE(driver->click(handle(), "#l"));
  EXPECT_FALSE(get_control_state("l") & STATE_CURRENT);
  // Every opener started within a click has ended (and written its line):
  // only the link's, so nothing was opened before the click on it.
  EXPECT_TRUE(wait_until([&] { return reap_spawned_processes() == 0 && !read_opened().empty(); }));
  // The script appends, so a second opening would show up as a further line and fail the exact
  // comparison.
  EXPECT_EQ(read_opened(), "https://example.test/page\n");
}
