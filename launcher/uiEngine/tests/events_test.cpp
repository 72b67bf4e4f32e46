// The UI engine's events over a headless page: clicks and their bubbling,
// typing, behaviours and their timers on the virtual clock, resources
// answered from other threads, command keys and the pump's wake.
#include "page.h"
#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace uitest;

namespace
{
// One delivery to the handler: the element it was at, the event group, and the command with its
// phase flag still in it.
struct Call
{
  std::string element;
  uint32_t group;
  uint32_t cmd;
};

// A window-wide handler that logs each call and can end the bubbling at one chosen element. An
// empty stop_at matches no element, so the event then runs its full course.
struct Recorder
{
  std::vector<Call> calls;
  std::string stop_at; // the element id that answers handled
  // Static because the API takes a plain function pointer; the recorder itself comes back through
  // tag.
  static bool proc(void *tag, HELEMENT he, uint32_t group, void *params)
  {
    auto *self = static_cast<Recorder *>(tag);
    const std::u16string id = Page::attr(he, "id");
    // Elements without an id go by their tag, which is how body and html get into the paths. The
    // narrowing copy is enough for the plain ASCII ids used here.
    const std::string name = id == u"<missing>" ? Page::tag(he) : std::string(id.begin(), id.end());
    // Mouse and behaviour parameters both begin with the 32-bit command, so one read serves both
    // groups. A handler for a group with another layout could not use it.
    const uint32_t cmd = params ? *static_cast<uint32_t *>(params) : 0;
    self->calls.push_back({name, group, cmd});
    // Only the bubbling pass can be answered as handled. With stop_at "mid" the sinking pass still
    // runs from html down to leaf, and the bubbling pass then ends after "leaf mid".
    return !(cmd & SINKING) && name == self->stop_at;
  }
  // Lists the elements in call order for one exact command. SINKING is part of the command, so the
  // way down and the way up give separate paths, and an event sent repeatedly shows its path
  // repeated.
  std::string path(uint32_t group, uint32_t cmd) const
  {
    std::string out;
    for (const Call &c : calls)
      if (c.group == group && c.cmd == cmd)
        out += (out.empty() ? "" : " ") + c.element;
    return out;
  }
};
} // namespace

TEST(UiEvents, ClickBubblesFromTheTargetUntilHandled)
{
  const std::string html = R"(<body><div id="outer"><div id="mid"><span id="leaf">t</span></div></div>
<button id="btn">b</button><input type="checkbox" id="box"><select id="sel"><button id="opt">o</button></select></body>)";
  // Button commands come from controls only, so a click on the plain span gives no BUTTON_CLICK. A
  // changed selection is reported from the select and not from the option that was clicked, so its
  // path starts at sel.
  struct Case
  {
    const char *click;
    const char *stop_at;
    uint32_t group, cmd;
    const char *expected;
  } cases[] = {
    {"#leaf", "mid", HANDLE_MOUSE, MOUSE_CLICK, "leaf mid"},
    {"#leaf", "", HANDLE_MOUSE, MOUSE_CLICK, "leaf mid outer body html"},
    {"#leaf", "", HANDLE_MOUSE, MOUSE_CLICK | SINKING, "html body outer mid leaf"},
    {"#leaf", "leaf", HANDLE_MOUSE, MOUSE_DOWN, "leaf"},
    {"#leaf", "", HANDLE_BEHAVIOR_EVENT, BUTTON_CLICK, ""},
    {"#btn", "btn", HANDLE_BEHAVIOR_EVENT, BUTTON_CLICK, "btn"},
    {"#box", "", HANDLE_BEHAVIOR_EVENT, BUTTON_STATE_CHANGED, "box body html"},
    {"#opt", "sel", HANDLE_BEHAVIOR_EVENT, SELECT_SELECTION_CHANGED, "sel"},
    {"#opt", "opt", HANDLE_BEHAVIOR_EVENT, BUTTON_CLICK, "opt"},
  };
  for (const Case &c : cases)
  {
    // A new page and recorder for each row keep earlier calls out of the log and start the check
    // box unchecked again.
    Page page(html);
    Recorder rec;
    rec.stop_at = c.stop_at;
    ASSERT_EQ(api().SciterWindowAttachEventHandler(page.hwnd, Recorder::proc, &rec, HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT),
      SCDOM_OK);
    ASSERT_TRUE(driver().click(page.hwnd, c.click));
    EXPECT_EQ(rec.path(c.group, c.cmd), c.expected) << c.click << " " << c.cmd;
  }
}

TEST(UiEvents, ClicksChangeControlsAndMouseParamsCarryTheButton)
{
  Page page(R"(<body><input type="checkbox" id="box"><select id="sel"><button id="a" value="1">A</button><button id="b" value="2" selected>B</button></select></body>)");
  uint32_t buttons = 0;
  HELEMENT target = nullptr;
  // Without captures the lambda converts to the function pointer that the API wants, so the two
  // outputs travel through tag as a pair of pointers.
  auto proc = [](void *tag, HELEMENT, uint32_t group, void *params) {
    auto *out = static_cast<std::pair<uint32_t *, HELEMENT *> *>(tag);
    auto *mp = static_cast<MouseParams *>(params);
    // The group is tested first because params is a MouseParams only for mouse events. Comparing
    // the command for equality also skips the sinking pass, which carries an extra flag.
    if (group == HANDLE_MOUSE && mp->cmd == MOUSE_CLICK)
    {
      *out->first = mp->button_state;
      *out->second = mp->target;
    }
    return false;
  };
  std::pair<uint32_t *, HELEMENT *> tag{&buttons, &target};
  api().SciterWindowAttachEventHandler(page.hwnd, proc, &tag, HANDLE_MOUSE);
  driver().click(page.hwnd, "#box");
  EXPECT_EQ(buttons, MAIN_MOUSE_BUTTON);
  EXPECT_EQ(target, page.one("#box"));
  EXPECT_EQ(Page::names(page.select("input:checked")), "input#box");
  driver().click(page.hwnd, "#box");
  EXPECT_TRUE(page.select("input:checked").empty());
  // The markup selects #b, so a single match afterwards shows that choosing #a also unselected #b.
  driver().click(page.hwnd, "#a");
  EXPECT_EQ(Page::names(page.select("#sel > :checked")), "button#a");
  // Detaching the handler stops the calls.
  EXPECT_EQ(api().SciterWindowDetachEventHandler(page.hwnd, proc, &tag), SCDOM_OK);
  // The last click left #a in target; clearing it makes null mean that the handler was not called.
  target = nullptr;
  driver().click(page.hwnd, "#box");
  EXPECT_EQ(target, nullptr);
}

// Nothing is clicked here: typeText itself moves the focus to the field, even to a read-only one,
// where the text is then not entered.
TEST(UiEvents, TypingEditsTheFocusedField)
{
  Page page(R"(<body><input type="text" id="name" value="A"><input type="text" id="ro" readonly></body>)");
  Recorder rec;
  api().SciterWindowAttachEventHandler(page.hwnd, Recorder::proc, &rec, HANDLE_BEHAVIOR_EVENT);
  ASSERT_TRUE(driver().typeText(page.hwnd, "#name", "b\xc3\xa9\b!"));
  SciterValue v;
  api().ValueInit(&v);
  api().SciterGetValue(page.one("#name"), &v);
  const char16_t *chars = nullptr;
  uint32_t n = 0;
  api().ValueStringData(&v, &chars, &n);
  EXPECT_EQ(std::u16string(chars, n), u"Ab!");
  api().ValueClear(&v);
  // Four key strokes give four changes, the backspace included, and each one bubbles from the
  // field up to html.
  EXPECT_EQ(rec.path(HANDLE_BEHAVIOR_EVENT, EDIT_VALUE_CHANGED), "name body html name body html name body html name body html");
  EXPECT_EQ(Page::names(page.select(":focus")), "input#name");
  driver().typeText(page.hwnd, "#ro", "x");
  EXPECT_EQ(Page::names(page.select(":focus")), "input#ro");
  api().SciterGetValue(page.one("#ro"), &v);
  api().ValueStringData(&v, &chars, &n);
  EXPECT_EQ(n, 0u);
  api().ValueClear(&v);
}

namespace
{
// A behaviour as the launcher writes one: it asks for timers, sets one on
// attach, and counts what reaches it.
struct Carousel
{
  int attaches = 0, detaches = 0;
  // One entry per tick, holding the timer's id, so the size tells how often it fired.
  std::vector<uintptr_t> timers;
  static bool proc(void *tag, HELEMENT he, uint32_t group, void *params)
  {
    auto *self = static_cast<Carousel *>(tag);
    // The engine asks which groups the behaviour wants, and the answer is written through params.
    // Only timers are asked for; attach and detach arrive through HANDLE_INITIALIZATION all the
    // same.
    if (group == SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(params) = HANDLE_TIMER;
      return true;
    }
    if (group == HANDLE_INITIALIZATION)
    {
      if (static_cast<InitializationParams *>(params)->cmd == BEHAVIOR_ATTACH)
      {
        ++self->attaches;
        // 15000 milliseconds on the virtual clock. The id 102 comes back in timerId at each tick,
        // and the same id is needed to stop the timer.
        api().SciterSetTimer(he, 15000, 102);
      }
      else
        ++self->detaches;
      return true;
    }
    if (group == HANDLE_TIMER)
    {
      self->timers.push_back(static_cast<TimerParams *>(params)->timerId);
      return true;
    }
    // Fails the test if the engine ignores the subscription and sends another group.
    ADD_FAILURE() << "a group it did not ask for: " << group;
    return false;
  }
};

// Answers the window's notifications. It hands out its one Carousel for the name "carousel", and
// logs each resource before refusing it, answering it or leaving it open. Tests declare it before
// their Page, so it outlives the window that holds a pointer to it.
struct Host
{
  Carousel carousel;
  std::vector<std::string> asked;
  std::vector<std::string> requests;
  std::vector<std::string> discard;
  // Content by URL, given back from inside the callback.
  std::map<std::string, std::string> answer_now;
  HWINDOW hwnd = nullptr;
  static uint32_t callback(SciterCallbackNotification *n, void *param)
  {
    auto *self = static_cast<Host *>(param);
    if (n->code == SC_ATTACH_BEHAVIOR)
    {
      auto *ab = reinterpret_cast<SciterAttachBehavior *>(n);
      self->asked.push_back(ab->behaviorName);
      // The name is logged before this test, so asked also lists names nobody answers. Returning 0
      // leaves the element without a behaviour.
      if (std::string(ab->behaviorName) != "carousel")
        return 0;
      ab->elementProc = Carousel::proc;
      ab->elementTag = &self->carousel;
      return 1;
    }
    if (n->code == SC_LOAD_DATA)
    {
      auto *ld = reinterpret_cast<SciterLoadData *>(n);
      const std::u16string uri = ld->uri;
      const std::string url(uri.begin(), uri.end());
      self->requests.push_back(url);
      // Discarding is looked at before answer_now. A discarded resource no longer holds up the
      // page's ready state.
      if (std::find(self->discard.begin(), self->discard.end(), url) != self->discard.end())
        return LOAD_DISCARD;
      // The data is handed over while the engine is still inside its own request. A URL found in
      // neither list also returns LOAD_OK and stays outstanding until somebody calls
      // SciterDataReady for it.
      if (auto it = self->answer_now.find(url); it != self->answer_now.end())
        api().SciterDataReady(ld->hwnd, ld->uri, reinterpret_cast<const uint8_t *>(it->second.data()),
          uint32_t(it->second.size()));
      return LOAD_OK;
    }
    return 0;
  }
};
} // namespace

TEST(UiEvents, CssBehaviorAttachesOnceAndItsTimerFiresOnTheVirtualClock)
{
  Host host;
  Page page(R"(<head><style>.car { behavior: carousel } .other { behavior: unknown }</style></head>
<body><div class="car" id="c"><p>1</p><p>2</p></div><div class="other"></div></body>)",
    Host::callback, &host);
  EXPECT_EQ(host.carousel.attaches, 1);
  EXPECT_EQ(host.asked, (std::vector<std::string>{"carousel", "unknown"}));
  // One millisecond short of the interval nothing may fire; the next one completes 15000. Another
  // 30000 then adds two ticks, three in total.
  driver().advanceClock(page.hwnd, 14999);
  EXPECT_TRUE(host.carousel.timers.empty());
  driver().advanceClock(page.hwnd, 1);
  EXPECT_EQ(host.carousel.timers, (std::vector<uintptr_t>{102}));
  driver().advanceClock(page.hwnd, 30000);
  EXPECT_EQ(host.carousel.timers.size(), 3u);
  // Style changes and updates do not ask again.
  api().SciterSetStyleAttribute(page.one("#c"), "color", u"red");
  api().SciterUpdateElement(page.one("#c"), true);
  platform().pump(page.hwnd, false, 0);
  EXPECT_EQ(host.carousel.attaches, 1);
  EXPECT_EQ(host.asked.size(), 2u);
  EXPECT_NE(page.dump().find("div#c class=\"car\" box="), std::string::npos);
  // Detaching the element detaches the behaviour and stops its timer.
  api().SciterDetachElement(page.one("#c"));
  EXPECT_EQ(host.carousel.detaches, 1);
  // A timer still running would tick four more times in these 60000 milliseconds.
  driver().advanceClock(page.hwnd, 60000);
  EXPECT_EQ(host.carousel.timers.size(), 3u);
}

TEST(UiEvents, BehaviorFromInsertedContentAndTimerStop)
{
  Host host;
  Page page("<head><style>.car { behavior: carousel }</style></head><body><div id=\"holder\"></div></body>",
    Host::callback, &host);
  EXPECT_EQ(host.carousel.attaches, 0);
  const std::string html = "<div class=\"car\" id=\"c\"><p>1</p></div>";
  api().SciterSetElementHtml(page.one("#holder"), reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
    SIH_REPLACE_CONTENT);
  // The behaviour is attached by the time SciterSetElementHtml returns, without a pump.
  EXPECT_EQ(host.carousel.attaches, 1);
  // An interval of 0 stops the timer with that id. The 20000 below would otherwise be enough for
  // one tick.
  api().SciterSetTimer(page.one("#c"), 0, 102);
  driver().advanceClock(page.hwnd, 20000);
  EXPECT_TRUE(host.carousel.timers.empty());
}

TEST(UiEvents, ResourcesAnsweredFromAnotherThreadApplyOnTheWindowThread)
{
  Host host;
  host.discard = {"logo.png"};
  Page page(R"(<head><link rel="stylesheet" href="skin.css"></head><body><img src="logo.png"><div id="box"></div></body>)",
    Host::callback, &host);
  EXPECT_EQ(host.requests, (std::vector<std::string>{"skin.css", "logo.png"}));
  EXPECT_FALSE(platform().isDomReady(page.hwnd)); // the sheet is still out; the image was discarded
  std::thread answer([&] {
    // css ends with this thread, before the pump reads the sheet, so SciterDataReady must have
    // taken its own copy of the bytes.
    const std::string css = "@import \"more.css\"; #box { width: 77px; height: 5px }";
    api().SciterDataReady(page.hwnd, u"skin.css", reinterpret_cast<const uint8_t *>(css.data()), uint32_t(css.size()));
  });
  answer.join();
  // Queued until the window's thread runs it.
  EXPECT_EQ(Page::box(page.one("#box")).right, 400);
  platform().pump(page.hwnd, false, 0);
  EXPECT_EQ(Page::box(page.one("#box")).right, 77);
  EXPECT_EQ(host.requests.back(), "more.css"); // the import is asked for in turn
  EXPECT_FALSE(platform().isDomReady(page.hwnd));
  const std::string more = "#box { height: 9px }";
  // Called on the window's own thread, the data takes effect without a pump.
  api().SciterDataReady(page.hwnd, u"more.css", reinterpret_cast<const uint8_t *>(more.data()), uint32_t(more.size()));
  EXPECT_TRUE(platform().isDomReady(page.hwnd));
  const SciterRect box = Page::box(page.one("#box"));
  // Both rules have the same weight, so their place decides: the import counts as standing before
  // the sheet that names it, and height 5 beats 9 although more.css arrived later.
  EXPECT_EQ(box.bottom - box.top, 5); // the importing sheet comes after its import
}

TEST(UiEvents, ResourcesAnsweredInsideTheCallbackApplyAtOnce)
{
  Host host;
  host.answer_now = {{"a.css", "#box { width: 33px } .car { behavior: carousel }"}};
  Page page(R"(<head><link rel="stylesheet" href="a.css"></head><body><div id="box" class="car"></div><img src="x.png"></body>)",
    Host::callback, &host);
  EXPECT_EQ(Page::box(page.one("#box")).right, 33);
  EXPECT_EQ(host.carousel.attaches, 1); // a behaviour named by a loaded sheet
  EXPECT_FALSE(platform().isDomReady(page.hwnd)); // x.png is still out
  // An answer without data still counts as an answer, so the page stops waiting for the image.
  api().SciterDataReady(page.hwnd, u"x.png", nullptr, 0);
  EXPECT_TRUE(platform().isDomReady(page.hwnd));
}

// The window's accelerators: exact modifiers, rebinding, keys nobody bound
// left to the page; the close button only hides, and a hidden window takes
// only the keys meant for it.
TEST(UiEvents, CommandKeysRunTheirCommandAndTheCloseButtonHides)
{
  Page p("<html><body><input type=\"text\" id=\"t\"></body></html>");
  std::vector<uint32_t> ran;
  platform().setCommandHandler(
    p.hwnd, [](void *param, uint32_t command) { static_cast<std::vector<uint32_t> *>(param)->push_back(command); },
    &ran);
  EXPECT_TRUE(platform().addCommandKey(p.hwnd, "q", UI_MOD_CONTROL, 1));
  EXPECT_TRUE(platform().addCommandKey(p.hwnd, "F5", 0, 2));
  // Binding F5 again replaces command 2, which is why ran shows 3 for that key. An empty key name,
  // a null one and a null window are refused below.
  EXPECT_TRUE(platform().addCommandKey(p.hwnd, "F5", 0, 3));
  EXPECT_FALSE(platform().addCommandKey(p.hwnd, "", 0, 4));
  EXPECT_FALSE(platform().addCommandKey(nullptr, "x", 0, 4));
  EXPECT_TRUE(platform().addHiddenCommandKey(p.hwnd, "o", UI_MOD_CONTROL, 5));
  EXPECT_FALSE(platform().addHiddenCommandKey(p.hwnd, nullptr, UI_MOD_CONTROL, 5));

  EXPECT_TRUE(driver().pressKey(p.hwnd, "q", UI_MOD_CONTROL));
  EXPECT_FALSE(driver().pressKey(p.hwnd, "q", 0));
  // Modifiers must match exactly, so an extra Shift keeps the Control+q command from running.
  EXPECT_FALSE(driver().pressKey(p.hwnd, "q", UI_MOD_CONTROL | UI_MOD_SHIFT));
  EXPECT_TRUE(driver().pressKey(p.hwnd, "F5", 0));
  EXPECT_FALSE(driver().pressKey(p.hwnd, "x", UI_MOD_CONTROL));
  EXPECT_TRUE(driver().pressKey(p.hwnd, "o", UI_MOD_CONTROL));
  EXPECT_EQ(ran, (std::vector<uint32_t>{1, 3, 5}));

  EXPECT_TRUE(platform().isWindowVisible(p.hwnd));
  EXPECT_FALSE(platform().closeRequested(p.hwnd));
  driver().requestClose(p.hwnd);
  EXPECT_FALSE(platform().isWindowVisible(p.hwnd));
  EXPECT_TRUE(platform().closeRequested(p.hwnd));
  EXPECT_FALSE(driver().pressKey(p.hwnd, "q", UI_MOD_CONTROL)) << "a hidden window has no ordinary keys";
  EXPECT_TRUE(driver().pressKey(p.hwnd, "o", UI_MOD_CONTROL));
  // Bound again as an ordinary key, it no longer reaches the hidden window.
  EXPECT_TRUE(platform().addCommandKey(p.hwnd, "o", UI_MOD_CONTROL, 6));
  EXPECT_FALSE(driver().pressKey(p.hwnd, "o", UI_MOD_CONTROL));
  // The second 5 came from pressing o while the window was hidden. Command 6 never ran, because
  // its key was pressed only after the rebinding had made it an ordinary one.
  EXPECT_EQ(ran, (std::vector<uint32_t>{1, 3, 5, 5}));
  platform().showWindow(p.hwnd);
  EXPECT_TRUE(platform().isWindowVisible(p.hwnd));
  platform().minimizeWindow(p.hwnd);
  // A minimized window still counts as visible; only hiding changes that.
  EXPECT_TRUE(platform().isWindowVisible(p.hwnd));
  platform().hideWindow(p.hwnd);
  EXPECT_FALSE(platform().isWindowVisible(p.hwnd));
}

TEST(UiEvents, AWakeEndsAWaitingPumpEarly)
{
  Page p("<html><body></body></html>");
  // Sent before the pump starts, so the wake has to be remembered and not lost.
  platform().wake(p.hwnd);
  const auto start = std::chrono::steady_clock::now();
  platform().pump(p.hwnd, true, 5000);
  // The limit lies below the 5000 millisecond wait, so a pump that merely timed out fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The wake comes while this thread sleeps in the pump.
  const pid_t pumping = gettid();
  std::thread waker([&] {
    // Holds the wake back until the pumping thread is seen blocked, so that it lands in the middle
    // of the sleep and does not repeat the first case.
    wait_until([&] { return thread_id_is_blocked(pumping); }, 5000);
    platform().wake(p.hwnd);
  });
  platform().pump(p.hwnd, true, 5000);
  // start is not reset, so both pumps together have to fit into the four seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  waker.join();
}
