// app.window and launcher.sciter on the real UI library, headless.
#include "../../window/tests/windowTestSupport.h"
#include "scriptHostTestSupport.h"

#include <launcher/domHelpers.h>
#include <launcher/launcherServices.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>

namespace
{
// The page in the window's own mounts, the scripts in the launcher's.
class WindowModulesTest : public WindowTest
{
protected:
  // The base fixture comes first, then the launcher's mounts are emptied so that scriptDir is the
  // one folder mounted at the root. The script is on disk and its folder mounted before the VM
  // starts. A failed assertion here makes the test framework skip the test body, but TearDown
  // still runs.
  void SetUp() override
  {
    WindowTest::SetUp();
    init_main_thread_id();
    scriptDir = make_temp_dir();
    get_resource_mounts().clear();
    get_resource_mounts().setPrompt(&prompt);
    write_file(scriptDir + "/script.nut", "::x <- 1");
    ASSERT_TRUE(get_resource_mounts().mountFolder("", KavPath(scriptDir)));
    ASSERT_TRUE(scripthost::start_script_vm());
  }
  // Undoes SetUp in reverse: the host stops while its script folder still exists, and the window
  // fixture goes last.
  void TearDown() override
  {
    stop_test_host();
    std::filesystem::remove_all(scriptDir);
    WindowTest::TearDown();
  }
  // The snippet's result comes back as text, so a call that returns nothing compares equal to
  // "null" and a script error is found by the word "error" in it.
  std::string run(const std::string &body) { return run_host_snippet(scriptDir, body); }
  std::string sciter(const std::string &expression)
  {
    return run("let s = require(\"launcher.sciter\")\nreturn " + expression);
  }

  std::string scriptDir;
  HostTestPrompt prompt;
};

// The answer the next box gets, 1 for Yes and 2 for No. It outlives a test, as does the list
// below, so a test sets both before use.
int chosen_button = 1;
std::vector<MessageBoxRequest> shown_boxes;
// Records the request and answers at once, so no box waits for a user.
int answer_box(const MessageBoxRequest &request)
{
  shown_boxes.push_back(request);
  return chosen_button;
}

// The title is the caption as the text a page shows of it.
TEST_F(WindowModulesTest, CaptionBecomesTheTitleAsText)
{
  ASSERT_TRUE(open("<html><body></body></html>"));
  struct Case
  {
    const char *caption;
    const char *title;
  };
  // A known title shows that the empty caption changes nothing. That case has to stay first, since
  // the later ones replace the title.
  platform->setWindowTitle(handle(), "before");
  // A complete tag vanishes, "<br>" leaves a space, and the lone "<" of "a<b" stays because no tag
  // is formed.
  for (const Case &c : {Case{"", "before"}, Case{"A<x>B", "AB"}, Case{"a<b", "a<b"}, Case{"x <i>y</i> z", "x y z"},
         Case{"Kelvarn<b>DL</b> demo world", "KelvarnDL demo world"}, Case{"one<br>two", "one two"}})
  {
    EXPECT_EQ(run(std::string("return require(\"app.window\").setCaption(\"") + c.caption + "\")"), "null");
    EXPECT_STREQ(platform->getWindowTitle(handle()), c.title) << c.caption;
  }
}

TEST_F(WindowModulesTest, ExitTakesTheCodeAsTheScriptGaveIt)
{
  struct Case
  {
    const char *argument;
    int32_t code;
  };
  // The argument is pasted as script source, so "" calls exit() with no argument and gives 0.
  // Fractions are cut towards zero (-2.7 gives -2), and 0x100000005 keeps its low 32 bits, 5.
  for (const Case &c : {Case{"3.9", 3}, Case{"", 0}, Case{"-2", -2}, Case{"-2.7", -2}, Case{"0x100000005", 5}})
  {
    // A value no case expects, so a call that stores nothing is noticed.
    launcher_state().exitCode = 12345;
    EXPECT_EQ(run(std::string("return require(\"app.window\").exit(") + c.argument + ")"), "null") << c.argument;
    EXPECT_EQ(launcher_state().exitCode, c.code) << c.argument;
  }
  // A string is refused even when it spells a number.
  EXPECT_NE(run("return require(\"app.window\").exit(\"3\")").find("error"), std::string::npos);
  launcher_state().exitCode = 0;
}

TEST_F(WindowModulesTest, AlertsAndQuestionsGoThroughTheBoxes)
{
  const message_box_presenter_t previous = set_message_box_presenter(answer_box);
  shown_boxes.clear();
  chosen_button = 1;
  EXPECT_EQ(run("return require(\"app.window\").questMessage(\"Go on?\", \"hidden caption\")"), "true");
  chosen_button = 2;
  EXPECT_EQ(run("return require(\"app.window\").questMessage(\"Go on?\", \"hidden caption\")"), "false");
  EXPECT_EQ(run("return require(\"app.window\").infoMessage(\"Done\", \"hidden caption\")"), "null");
  EXPECT_EQ(run("return require(\"app.window\").errorMessage(\"Broken\", \"hidden caption\")"), "null");
  // Restored before the first ASSERT: a failing one leaves the test at once and would keep
  // answer_box installed for later tests.
  set_message_box_presenter(previous);
  ASSERT_EQ(shown_boxes.size(), 4u);
  EXPECT_EQ(shown_boxes[0].style, MessageBoxStyle::Warning);
  EXPECT_EQ(std::vector<std::string>(shown_boxes[0].buttons.begin(), shown_boxes[0].buttons.end()),
    (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(shown_boxes[2].style, MessageBoxStyle::Information);
  EXPECT_EQ(shown_boxes[3].style, MessageBoxStyle::Critical);
  // The scripts' second argument is accepted but reaches neither the caption nor the text.
  for (const MessageBoxRequest &r : shown_boxes)
  {
    EXPECT_EQ(r.caption.find("hidden caption"), std::string::npos);
    EXPECT_EQ(r.text.find("hidden caption"), std::string::npos);
  }
}

// With the host installed, "tarsk.system" titles the launcher's window and
// ends the launcher with the script's code, logging no missing hook.
TEST_F(WindowModulesTest, SystemModuleTitlesTheWindowAndExits)
{
  scripthost::install_script_host();
  ASSERT_TRUE(open("<html><body></body></html>"));
  platform->setWindowTitle(handle(), "before");
  ErrorLogCapture log;
  launcher_state().exitCode = 12345;
  EXPECT_EQ(run(R"(let s = require("tarsk.system")
return $"{s.set_app_window_title("Kelvarn title")} {s.exit(7)}")"),
    "null null");
  EXPECT_STREQ(platform->getWindowTitle(handle()), "Kelvarn title");
  EXPECT_EQ(launcher_state().exitCode, 7);
  EXPECT_EQ(log.count("tarsk.system.exit(7) called but sq_exit_function_ptr not set"), 0);
  launcher_state().exitCode = 0;
  // The installed host is process-wide, so it is taken out again for the tests that follow.
  set_launcher_services(nullptr);
  set_page_scripts(nullptr);
}

TEST_F(WindowModulesTest, TrayNativesDoNothing)
{
  EXPECT_EQ(run(R"(let w = require("app.window")
return $"{w.minimize()} {w.minimizeToTray()} {w.setTrayIconTooltip("t")} {w.displayTrayBalloon("a", "b")}")"),
    "null null null null");
}

TEST_F(WindowModulesTest, AnIdTextIsAnIdAnythingElseASelector)
{
  ASSERT_TRUE(open("<html><body><div id=a-1_x class=x></div><div class=x id=b></div><p id=c></p></body></html>"));
  ErrorLogCapture log;
  EXPECT_EQ(sciter("s.disable(\"a-1_x\")"), "null");
  // Bit 0x80 is STATE_DISABLED (128). "#b" shares the class but not the id, so it must still be
  // enabled here.
  EXPECT_NE(state("#b") & 0x80, 0x80u);
  EXPECT_EQ(state("[id='a-1_x']") & 0x80, 0x80u);
  // The dot makes this a selector, which reaches both divs and leaves the paragraph "#c" alone.
  EXPECT_EQ(sciter("s.disable(\"div.x\")"), "null");
  EXPECT_EQ(state("#b") & 0x80, 0x80u);
  EXPECT_EQ(state("#c") & 0x80, 0u);
  // Neither name matches; the differing log lines show which way each was read.
  sciter("s.disable(\"nothing\")");
  sciter("s.disable(\"p.nothing\")");
  EXPECT_EQ(log.count(LOGLEVEL_DEBUG, "DOM element nothing not found"), 1);
  EXPECT_EQ(log.count(LOGLEVEL_DEBUG, "No DOM elements matching selector p.nothing"), 1);
  EXPECT_EQ(sciter("$\"{s.isEnabled(\"b\")} {s.isEnabled(\"c\")} {s.STATE_DISABLED} {s.STATE_POPUP} {s.STATE_PRESSED}\""),
    "false true 128 134217728 67108864");
  EXPECT_EQ(sciter("s.setControlState(\"c\", s.STATE_CHECKED, 0) ?? s.getControlState(\"c\") & s.STATE_CHECKED"), "64");
}

TEST_F(WindowModulesTest, MissingElementsGiveTheirAbsentAnswers)
{
  ASSERT_TRUE(open("<html><body><div id=here></div></body></html>"));
  // A missing element counts as visible and enabled, and getValue hands back the caller's default,
  // 7. "here" proves that the page itself is loaded.
  EXPECT_EQ(sciter("$\"{s.isVisible(\"gone\")} {s.isEnabled(\"gone\")} {s.getControlState(\"gone\")} "
                   "{s.exists(\"gone\")} {s.exists(\"here\")} {s.isChecked(\"gone\")} {s.getValue(\"gone\", 7)}\""),
    "true true 0 false true false 7");
}

TEST_F(WindowModulesTest, ValuesKeepTheirTypeByTheControl)
{
  ASSERT_TRUE(open("<html><body><input type=checkbox id=cb><input type=text id=ed><div id=d></div></body></html>"));
  // The same text in both controls: the checkbox gives it back as a bool, the text field as a
  // string.
  set_element_value_text("cb", "true");
  set_element_value_text("ed", "true");
  EXPECT_EQ(sciter("$\"{type(s.getValue(\"cb\"))} {s.getValue(\"cb\")} {type(s.getValue(\"ed\"))} {s.getValue(\"ed\")}\""),
    "bool true string true");
  EXPECT_EQ(sciter("s.setValue(\"ed\", 12) ?? type(s.getValue(\"ed\"))"), "integer");
  EXPECT_EQ(sciter("s.setValue(\"ed\", 1.5) ?? s.getValue(\"ed\")"), "1.5");
  // A table is no value for a control: the call raises no error and the earlier text stays.
  EXPECT_EQ(sciter("s.setValue(\"ed\", \"kept\") ?? s.setValue(\"ed\", {a = 1}) ?? s.getValue(\"ed\")"), "kept");
}

TEST_F(WindowModulesTest, DisplayShowHideAndOverflow)
{
  // i2 spans 80 to 101, one pixel past the row's width of 100, so hidePartialOverflow hides it; i1
  // ends at 40 and stays.
  ASSERT_TRUE(open("<html><body style='margin:0'>"
                   "<div id=row style='position:absolute;left:0;top:0;width:100px;height:20px'>"
                   "<div id=i1 style='position:absolute;left:0;top:0;width:40px;height:20px'></div>"
                   "<div id=i2 style='position:absolute;left:80px;top:0;width:21px;height:20px'></div>"
                   "</div><div id=d></div></body></html>"));
  EXPECT_EQ(sciter("s.display(\"d\", 0)"), "null");
  EXPECT_EQ(get_element_style("d", "display"), "none");
  EXPECT_EQ(sciter("s.display(\"d\", 2) ?? s.isVisible(\"d\")"), "true");
  EXPECT_EQ(get_element_style("d", "display"), "block");
  EXPECT_EQ(sciter("s.hide(\"d\") ?? s.isVisible(\"d\")"), "false");
  EXPECT_EQ(sciter("s.hidePartialOverflow(\"row\") ?? $\"{s.isVisible(\"i1\")} {s.isVisible(\"i2\")}\""), "true false");
  EXPECT_EQ(sciter("s.setText(\"d\", \"hi\") ?? s.setAttribute(\"d\", \"data-k\", \"v\")"), "null");
  EXPECT_EQ(get_element_text("d"), "hi");
  EXPECT_EQ(get_element_attribute("d", "data-k"), "v");
  EXPECT_EQ(sciter("s.setHtml(\"d\", \"<b id=bold>x</b>\") ?? s.exists(\"bold\")"), "true");
  EXPECT_NE(sciter("s.enable(5)").find("error"), std::string::npos);
}
} // namespace
