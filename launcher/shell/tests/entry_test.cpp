// The entry's pure steps: base paths, the working folder, the fatal box.
#include <launcher/launcherEntry.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>

#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

namespace
{
// Reads the slots from 0 until get_base_path() gives null. The empty path is a real entry and not
// the end, so it shows up in the result as "".
std::vector<std::string> base_paths()
{
  std::vector<std::string> out;
  for (int i = 0; get_base_path(i); i++)
    out.emplace_back(get_base_path(i));
  return out;
}

// What is handed to add_launcher_base_paths(), and the whole list that must stand afterwards, in
// slot order.
struct BasePathCase
{
  std::vector<std::string> values;
  std::vector<std::string> expected;
};
} // namespace

TEST(LauncherBasePaths, AddpathValuesInOrderThenTheEmptyPath)
{
  // With the start folder "/start/", "c/d/../e" becomes "/start/c/e/": a relative value is joined
  // to the start folder, ".." is folded and a closing slash is added. An empty value adds no entry
  // of its own, so {""} and {} give the same list.
  const BasePathCase cases[] = {
    {{}, {""}},
    {{"res"}, {"/start/res/", ""}},
    {{"/abs/data"}, {"/abs/data/", ""}},
    {{"/abs/data/"}, {"/abs/data/", ""}},
    {{""}, {""}},
    {{"a", "", "/b", "c/d/../e"}, {"/start/a/", "/b/", "/start/c/e/", ""}},
    // The option repeats; a path listed twice is listed once.
    {{"a", "b", "a"}, {"/start/a/", "/start/b/", ""}},
    {{"./x//y"}, {"/start/x/y/", ""}},
  };
  for (const BasePathCase &c : cases)
  {
    // The list is shared by the whole process; without the reset a case would also see the paths
    // of the case before it.
    reset_base_paths();
    add_launcher_base_paths("/start/", c.values);
    EXPECT_EQ(base_paths(), c.expected) << testing::PrintToString(c.values);
  }
  reset_base_paths();
}

TEST(LauncherWorkFolder, RootdirElseTheExecutablesFolderOrItsBundlesGameFolder)
{
  struct Case
  {
    // A null rootdir stands for an option that was not given; a given one wins and comes back
    // unchanged, without a slash added.
    const char *rootdir, *argv0, *cwd, *expected;
  } cases[] = {
    {"given/as/is", "/x/X.app/Contents/MacOS/KelvarnDL", "/w/", "given/as/is"},
    {nullptr, "/x/X.app/Contents/MacOS/KelvarnDL", "/w/", "/x/X.app/Contents/Resources/game/"},
    {nullptr, "X.app/Contents/MacOS/KelvarnDL", "/w/", "/w/X.app/Contents/Resources/game/"},
    {nullptr, "/opt/kelvarn/KelvarnDL", "/w/", "/opt/kelvarn/"},
    {nullptr, "bin/KelvarnDL", "/w/", "/w/bin/"},
    {nullptr, "KelvarnDL", "/w/", "/w/"},
    // Only a bundle's own MacOS folder leads into its resources.
    {nullptr, "/x/Contents/MacOS/KelvarnDL", "/w/", "/x/Contents/MacOS/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(launcher_work_folder(c.rootdir, c.argv0, c.cwd), c.expected) << c.argv0;
}

namespace
{
// Filled by record_box(), which is a plain function and has no other place to keep what it was
// given. SetUp() empties it for each test.
std::vector<MessageBoxRequest> shown;
// Stands in for the real box and answers at once with button 1; buttons are counted from 1, so
// that is the first one.
int record_box(const MessageBoxRequest &request)
{
  shown.push_back(request);
  return 1;
}

struct FatalBoxTest : testing::Test
{
  EnvScope headless{"KELVARN_HEADLESS", "1"};
  void SetUp() override
  {
    init_main_thread_id();
    shown.clear();
    set_message_box_presenter(&record_box);
  }
  void TearDown() override
  {
    // The presenter and the launcher state outlive the fixture, so what a test changed is put back
    // here, or the next test would start quiet or with a box already marked as shown.
    set_message_box_presenter(nullptr);
    launcher_state().quiet = false;
    launcher_state().messageBoxShown = false;
  }
};
} // namespace

TEST_F(FatalBoxTest, QuietOnlyLogs)
{
  launcher_state().quiet = true;
  ErrorLogCapture log;
  messagebox_win_report_fatal_error("FATAL ERROR", "it broke", "frame 1");
  EXPECT_TRUE(log.hasText("messagebox_win_report_fatal_error, title=FATAL ERROR, msg=it broke, call_stack=frame 1"));
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(launcher_state().messageBoxShown);
}

TEST_F(FatalBoxTest, OtherwiseOneOkBox)
{
  ErrorLogCapture log;
  messagebox_win_report_fatal_error("FATAL ERROR", "it broke", "frame 1");
  EXPECT_TRUE(log.hasText("messagebox_win_report_fatal_error, title=FATAL ERROR, msg=it broke, call_stack=frame 1"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "FATAL ERROR");
  EXPECT_EQ(shown[0].text, "it broke");
  ASSERT_EQ(shown[0].buttons.size(), 1u);
  EXPECT_STREQ(shown[0].buttons[0], "OK");
  EXPECT_TRUE(launcher_state().messageBoxShown);
  EXPECT_TRUE(log.hasText("messagebox_win_report_fatal_error, releaseGPU=0"));
}

TEST_F(FatalBoxTest, HeadlessBoxIsLogged)
{
  // Takes away the recorder set in SetUp(), so the request reaches the path for a launcher without
  // a display, which answers with the box's only button.
  set_message_box_presenter(nullptr);
  ErrorLogCapture log;
  messagebox_win_report_fatal_error("FATAL ERROR", "headless text", "");
  EXPECT_TRUE(log.hasText("Message box without a display, caption=FATAL ERROR, text=headless text, answered OK"));
}
