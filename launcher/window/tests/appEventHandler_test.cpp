// The window-wide element handler on pages of the real UI library.
#include "windowTestSupport.h"

#include <launcher/domHelpers.h>

namespace
{
// Hands the event straight to the handler, past the engine, so a test can choose the exact code
// and buttons and see the returned value. driver->click goes through the engine instead.
bool mouse(HELEMENT he, uint32_t code, uint32_t buttons, HELEMENT target = nullptr)
{
  MouseParams p{code, target ? target : he, {0, 0}, {0, 0}, buttons, 0};
  return app_event_handler_proc()(app_event_handler_tag(), he, HANDLE_MOUSE, &p);
}

// The same for behaviour events. `target` differs from `he` only where a row has to show which of
// the two the handler looks at.
bool behavior(HELEMENT he, uint32_t code, HELEMENT target = nullptr)
{
  BehaviorEventParams p{code, target ? target : he, he, 0, {}};
  return app_event_handler_proc()(app_event_handler_tag(), he, HANDLE_BEHAVIOR_EVENT, &p);
}
} // namespace

// Each log must hold exactly one call. A click on #s or #inner that went on to #outer would add
// "call outerFn" and fail the comparison.
TEST_F(WindowTest, AClickCallsTheNearestAncestorsFunctionOnly)
{
  ASSERT_TRUE(open("<html><body><div id=outer onClick=outerFn><div id=inner onClick=innerFn><span id=s>x</span>"
                   "</div><p id=plain>p</p></div></body></html>"));
  struct Row
  {
    const char *selector;
    std::vector<std::string> log;
  };
  const Row rows[] = {
    {"#s", {"call innerFn"}},
    {"#inner", {"call innerFn"}},
    {"#plain", {"call outerFn"}},
    {"#outer", {"call outerFn"}},
  };
  for (const Row &row : rows)
  {
    // The log gathers calls across rows, so it is emptied before each click.
    scripts.log.clear();
    ASSERT_TRUE(driver->click(handle(), row.selector));
    EXPECT_EQ(scripts.log, row.log) << row.selector;
  }
}

// One click, one call: a click on a button also comes as the button's
// behaviour event, and only one of the two may reach the function. Nothing
// of a disabled control (or one inside a disabled fieldset) reaches it.
TEST_F(WindowTest, OneClickOrKeyCallsTheFunctionOnceAndDisabledControlsNever)
{
  ASSERT_TRUE(open("<html><body><button id=b onClick=play>Play</button>"
                   "<button id=lb onClick=label><span id=inner>x</span></button>"
                   "<div id=group onClick=group><button id=plainb>p</button></div>"
                   "<input type=checkbox id=cb onClick=checked onChange=changed>"
                   "<button id=off disabled onClick=off>off</button>"
                   "<fieldset id=fs disabled><button id=infs onClick=infs>f</button></fieldset>"
                   "<table><tr><td><input type=password id=pw></td></tr>"
                   "<tr><td><button id=login onClick=login>Log in</button></td></tr></table>"
                   "</body></html>"));
  struct Row
  {
    const char *name;
    std::function<void()> act;
    std::vector<std::string> log;
  };
  // The rows run in order on one page. The last one enables the disabled controls, so it has to
  // stay after the rows that expect silence from them. The check box names two functions and logs
  // both, the change before the click.
  const Row rows[] = {
    {"a button", [&] { driver->click(handle(), "#b"); }, {"call play"}},
    {"an element inside a button", [&] { driver->click(handle(), "#inner"); }, {"call label"}},
    {"a button inside an element with the pair", [&] { driver->click(handle(), "#plainb"); }, {"call group"}},
    {"a check box", [&] { driver->click(handle(), "#cb"); }, {"call changed", "call checked"}},
    {"a disabled button", [&] { driver->click(handle(), "#off"); }, {}},
    {"a button inside a disabled fieldset", [&] { driver->click(handle(), "#infs"); }, {}},
    {"Enter in the password field: the login button",
      [&] {
        // The login button is not touched here: the key press in the password field has to reach
        // its function.
        driver->typeText(handle(), "#pw", "pw");
        driver->pressKey(handle(), "Return", 0);
      },
      {"call login"}},
    {"Space on the focused button", [&] {
       // The focus is set directly, because a click on the button would call its function and move
       // the focus to the sink.
       api->SciterSetElementState(find_element_by_id("b"), STATE_FOCUS, 0, true);
       driver->pressKey(handle(), "space", 0);
     }, {"call play"}},
    {"enabled again, the click arrives",
      [&] {
        // For the nested button, the state is cleared on the fieldset, since that is where the
        // page disables it.
        api->SciterSetElementState(find_element_by_id("off"), 0, STATE_DISABLED, true);
        api->SciterSetElementState(find_element_by_id("fs"), 0, STATE_DISABLED, true);
        driver->click(handle(), "#off");
        driver->click(handle(), "#infs");
      },
      {"call off", "call infs"}},
  };
  for (const Row &row : rows)
  {
    scripts.log.clear();
    row.act();
    EXPECT_EQ(scripts.log, row.log) << row.name;
  }
}

// The sink only holds the focus: the page lays out as if it were not there.
TEST_F(WindowTest, TheFocusSinkTakesNoRoomOnThePage)
{
  // Without the body margin the button starts at 0, so any room taken by an element placed before
  // it would show in its top.
  ASSERT_TRUE(open("<html><head><style>body { margin: 0; } #b { height: 20px; }</style></head>"
                   "<body><button id=b>b</button></body></html>"));
  // Measured afresh at each call, once before the sink exists and once after.
  const auto top = [&] {
    SciterRect r{};
    api->SciterGetElementLocation(find_element_by_id("b"), &r, VIEW_RELATIVE | BORDER_BOX);
    return r.top;
  };
  EXPECT_EQ(top(), 0);
  ASSERT_TRUE(driver->click(handle(), "#b"));
  // Without a sink on the page the second measurement would prove nothing.
  ASSERT_NE(get_focus_sink(), nullptr);
  EXPECT_EQ(top(), 0) << "the page moved after the first click";
}

// Both elements name a function and an event. With no listener for the event, the plain element's
// click calls neither, while the button's click still reaches the function through its behaviour
// event.
TEST_F(WindowTest, AnEventWithoutListenersLeavesMouseClicksToTheEngine)
{
  ASSERT_TRUE(open("<html><body><div id=d onClick=fn onClickEvent=ev>d</div>"
                   "<button id=b onClick=fn onClickEvent=ev>b</button></body></html>"));
  ASSERT_TRUE(driver->click(handle(), "#d"));
  EXPECT_TRUE(scripts.log.empty()) << "the mouse operation does not fall back to the function";
  // The direct call shows the returned value, which the driver's click does not: false leaves the
  // event to the engine.
  EXPECT_FALSE(mouse(find_element_by_id("d"), MOUSE_CLICK, MAIN_MOUSE_BUTTON));
  ASSERT_TRUE(driver->click(handle(), "#b"));
  EXPECT_EQ(scripts.log, std::vector<std::string>{"call fn"}) << "the button's click falls back, once";

  // Now that "ev" has a listener, the same click on #d sends the event and does not call "fn".
  scripts.listened = {"ev"};
  scripts.log.clear();
  ASSERT_TRUE(driver->click(handle(), "#d"));
  EXPECT_EQ(scripts.log, std::vector<std::string>{"send ev"});
}

// Each row sends one event and checks both the returned value and what reached the scripts, so an
// event that is handled silently, or refused after a call, fails.
TEST_F(WindowTest, MouseAndBehaviourCodesByTheTable)
{
  ASSERT_TRUE(open("<html><body>"
                   "<div id=m onMouseEnter=enter onMouseLeave=leave onMouseMove=move onMouseUp=up onMouseDown=down "
                   "onClick=click>m</div>"
                   "<input id=e onChange=edited>"
                   "<select id=sel onChange=selChanged><caption id=cap>c</caption><option id=o>o</option></select>"
                   "<div id=ch onChange=changed onChangeEvent=changeEv></div>"
                   "</body></html>"));
  HELEMENT m = find_element_by_id("m");
  struct Row
  {
    const char *name;
    bool handled;
    std::vector<std::string> log;
    std::function<bool()> event;
  };
  // Down, up and click need the main button alone: main and secondary together are refused, as is
  // a release with none. Enter ignores the buttons. A code with SINKING added is a different code
  // and matches nothing. The caption has no attribute of its own, so its row finds the function on
  // the select around it; the selection row gets there through `target`.
  const Row rows[] = {
    {"enter, any buttons", true, {"call enter"}, [&] { return mouse(m, MOUSE_ENTER, 3); }},
    {"leave", true, {"call leave"}, [&] { return mouse(m, MOUSE_LEAVE, 0); }},
    {"move", true, {"call move"}, [&] { return mouse(m, MOUSE_MOVE, 0); }},
    {"up, main", true, {"call up"}, [&] { return mouse(m, MOUSE_UP, MAIN_MOUSE_BUTTON); }},
    {"down, main", true, {"call down"}, [&] { return mouse(m, MOUSE_DOWN, MAIN_MOUSE_BUTTON); }},
    {"click, main", true, {"call click"}, [&] { return mouse(m, MOUSE_CLICK, MAIN_MOUSE_BUTTON); }},
    {"click, secondary", false, {}, [&] { return mouse(m, MOUSE_CLICK, PROP_MOUSE_BUTTON); }},
    {"click, two buttons", false, {}, [&] { return mouse(m, MOUSE_CLICK, MAIN_MOUSE_BUTTON | PROP_MOUSE_BUTTON); }},
    {"down, secondary", false, {}, [&] { return mouse(m, MOUSE_DOWN, PROP_MOUSE_BUTTON); }},
    {"up, none", false, {}, [&] { return mouse(m, MOUSE_UP, 0); }},
    {"double click", false, {}, [&] { return mouse(m, MOUSE_DCLICK, MAIN_MOUSE_BUTTON); }},
    {"sinking click", false, {}, [&] { return mouse(m, MOUSE_CLICK | SINKING, MAIN_MOUSE_BUTTON); }},
    {"edit changed", true, {"call edited"}, [&] { return behavior(find_element_by_id("e"), EDIT_VALUE_CHANGED); }},
    {"edit changing", false, {}, [&] { return behavior(find_element_by_id("e"), EDIT_VALUE_CHANGING); }},
    {"caption of a select", true, {"call selChanged"},
     [&] { return behavior(find_element_by_id("cap"), EDIT_VALUE_CHANGED); }},
    {"selection, the target's", true, {"call selChanged"},
     [&] { return behavior(find_element_by_id("o"), SELECT_SELECTION_CHANGED, find_element_by_id("sel")); }},
    {"state changed, no listener", true, {"call changed"},
     [&] { return behavior(find_element_by_id("ch"), BUTTON_STATE_CHANGED); }},
    {"button press", false, {}, [&] { return behavior(find_element_by_id("ch"), BUTTON_PRESS); }},
    {"code above 5", false, {}, [&] { return behavior(find_element_by_id("ch"), 6); }},
  };
  for (const Row &row : rows)
  {
    scripts.log.clear();
    // The event has to run before the log is compared, since it is what fills the log.
    EXPECT_EQ(row.event(), row.handled) << row.name;
    EXPECT_EQ(scripts.log, row.log) << row.name;
  }
  // The same element and code as in the "no listener" row; with a listener the event is sent in
  // place of the function call.
  scripts.listened = {"changeEv"};
  scripts.log.clear();
  EXPECT_TRUE(behavior(find_element_by_id("ch"), BUTTON_STATE_CHANGED));
  EXPECT_EQ(scripts.log, std::vector<std::string>{"send changeEv"});
}

// Follows the sink through its life: absent at first, made by the first click on an ordinary
// button, reused by the next click, and made anew after a reload.
TEST_F(WindowTest, ClickedButtonsHandTheFocusToTheSink)
{
  ASSERT_TRUE(open("<html><body><button id=b>b</button>"
                   "<select id=sel><button id=opt>o</button></select></body></html>"));
  // This click has to come first. Once a sink exists, get_focus_sink could no longer show that the
  // button in the select made none.
  ASSERT_TRUE(driver->click(handle(), "#opt"));
  EXPECT_EQ(get_focus_sink(), nullptr) << "a button inside a select keeps its focus";
  ASSERT_TRUE(driver->click(handle(), "#b"));
  HELEMENT sink = get_focus_sink();
  ASSERT_NE(sink, nullptr);
  // The sink is an input placed as the root's first child, ahead of the head.
  EXPECT_EQ(child(root(), 0), sink);
  EXPECT_EQ(tag(sink), "input");
  uint32_t bits = 0;
  api->SciterGetElementState(sink, &bits);
  EXPECT_TRUE(bits & STATE_FOCUS);
  ASSERT_TRUE(driver->click(handle(), "#b"));
  // The same handle comes back, and the head still at index 1 shows that no second sink was put in
  // front of it.
  EXPECT_EQ(get_focus_sink(), sink) << "one sink per page";
  EXPECT_EQ(tag(child(root(), 1)), "head");

  // A new page: the first click makes a sink in it.
  write("main.html", "<html><body><button id=b2>b</button></body></html>");
  // The folder is mounted again so that the reload reads the new text of main.html.
  mountFolder();
  ASSERT_TRUE(window->reload(false));
  // The old page's sink must be forgotten with its page, or the next click would use a handle from
  // a page that is gone.
  EXPECT_EQ(get_focus_sink(), nullptr);
  ASSERT_TRUE(driver->click(handle(), "#b2"));
  ASSERT_NE(get_focus_sink(), nullptr);
  EXPECT_EQ(child(root(), 0), get_focus_sink());
  EXPECT_EQ(tag(child(root(), 0)), "input");
  EXPECT_EQ(tag(child(root(), 1)), "head");
}
