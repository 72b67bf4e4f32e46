// The locale's country code, the display sizes and the window calls on the
// UI library's headless window.
#include <launcher/appPlatform.h>
#include <launcher/mainThreadCalls.h>
#include <launcher/messageBox.h>

#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>

#include <ui/sciterLoader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One setting of the four variables that the country lookup is tested against. A null member
// stands for a variable that has no value, so a case can leave out any of them.
struct LocaleEnv
{
  const char *language, *lc_all, *lc_messages, *lang;
};

std::string country_with(const LocaleEnv &e)
{
  // The scopes are locals of this function, so all four variables are in place together while the
  // lookup runs.
  EnvScope a("LANGUAGE", e.language), b("LC_ALL", e.lc_all), c("LC_MESSAGES", e.lc_messages), d("LANG", e.lang);
  // No case expects "stale", so a lookup that left the string as it got it would fail instead of
  // passing by luck.
  std::string code = "stale";
  return mac_get_locale_country_code(code);
}

// The UI library as the launcher binds it, with one headless window.
class HeadlessWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Binding takes the folder that holds the library, not the library's own path, and comes
    // before the first use of the platform table and of the window calls.
    api = bind_sciter_library(std::filesystem::path(KELVARN_UI_LIBRARY).parent_path().string());
    ASSERT_NE(get_ui_platform_api(), nullptr);
    const SciterRect frame{0, 0, 640, 480};
    window = api->SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override
  {
    // The platform layer lets go of the window first, so it never holds a handle to a destroyed
    // one.
    set_platform_window(nullptr);
    get_ui_platform_api()->destroyWindow(window);
  }
  // As a member this is set when the fixture is constructed, before SetUp binds the library and
  // creates the window, and it lasts until after TearDown.
  EnvScope headless{"KELVARN_HEADLESS", "1"};
  const SciterApiTable *api = nullptr;
  HWINDOW window = nullptr;
};
} // namespace

// The order of precedence is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and a value without a usable
// territory passes the choice on: POSIX in LC_ALL leaves it to it_IT in LC_MESSAGES, giving "it".
// A territory counts only as two letters, so "xx_A" and "es_419" fall through to the default "en".
// Encoding and modifier are cut off, and the answer is in lower case.
TEST(LocaleCountry, TheTerritoryOfTheFirstLocaleThatNamesOne)
{
  struct Case
  {
    LocaleEnv env;
    const char *code;
  } cases[] = {
    {{nullptr, nullptr, nullptr, "de_AT.UTF-8"}, "at"},
    {{nullptr, nullptr, nullptr, "C"}, "en"},
    {{nullptr, nullptr, nullptr, "C.UTF-8"}, "en"},
    {{nullptr, nullptr, nullptr, nullptr}, "en"},
    {{nullptr, nullptr, nullptr, "pt_BR"}, "br"},
    {{nullptr, nullptr, nullptr, "sr_RS@latin"}, "rs"},
    {{nullptr, nullptr, nullptr, "de"}, "en"},
    {{nullptr, nullptr, nullptr, "xx_A"}, "en"},
    {{nullptr, nullptr, nullptr, "es_419.UTF-8"}, "en"},
    {{"fr_CA:fr", "de_DE.UTF-8", nullptr, "en_US.UTF-8"}, "ca"},
    // A language list without territories leaves the choice to the locale.
    {{"de:en", nullptr, nullptr, "de_CH.UTF-8"}, "ch"},
    {{nullptr, "POSIX", "it_IT.UTF-8", "en_GB.UTF-8"}, "it"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(country_with(c.env), c.code) << (c.env.lang ? c.env.lang : "(no LANG)");
}

TEST(DisplayResolutions, WithoutADisplayTheHeadlessScreenOnly)
{
  EnvScope headless("KELVARN_HEADLESS", "1");
  // The list starts with two sizes that no screen here has, which shows that the call replaces the
  // contents and does not append to them.
  DisplayResolutions sizes{{1, 1}, {3000, 2000}};
  mac_get_display_resolutions(sizes);
  EXPECT_EQ(sizes, (DisplayResolutions{{1920, 1080}}));
}

TEST(WindowCalls, WithoutAWindowTheyActOnNone)
{
  EnvScope headless("KELVARN_HEADLESS", "1");
  set_platform_window(nullptr);
  // Starting at -1 proves that the call writes zeros itself when there is no window.
  int32_t w = -1, h = -1;
  mac_get_client_size(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(mac_get_title_bar_height(), 0);
  // These two have no result to compare; the test needs them to return normally, and the frame
  // asked for here must not be remembered, as the next check shows.
  mac_set_window_frame(1, 2, 3, 4);
  mac_set_window_title("nobody");
  PlatformWindowFrame frame;
  EXPECT_FALSE(mac_get_requested_window_frame(frame));
  // The screen size does not depend on a window, so it is answered even here.
  mac_get_screen_size(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
}

TEST_F(HeadlessWindow, FrameTitleAndSizesReachTheWindowAndReadBack)
{
  set_platform_window(window);
  int32_t w = 0, h = 0;
  mac_get_client_size(w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  const int32_t title_bar = mac_get_title_bar_height();
  // The height belongs to the library, so the test asks only that there is one and uses the value
  // it got in the sums below.
  EXPECT_GT(title_bar, 0);

  PlatformWindowFrame frame;
  EXPECT_FALSE(mac_get_requested_window_frame(frame));
  // The frame's height includes the title bar while the client size leaves it out: asking for 600
  // + title_bar gives a client height of 600. The negative x has to come back as it was given, not
  // moved to the screen's edge.
  mac_set_window_frame(-40, 25, 800, 600 + title_bar);
  ASSERT_TRUE(mac_get_requested_window_frame(frame));
  EXPECT_EQ(frame.x, -40);
  EXPECT_EQ(frame.y, 25);
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.height, 600 + title_bar);
  mac_get_client_size(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);

  // The two escaped bytes are one accented letter in UTF-8, so the title must pass through byte
  // for byte.
  mac_set_window_title("Kelvarn \xc3\xa9 1.2");
  EXPECT_STREQ(get_ui_platform_api()->getWindowTitle(window), "Kelvarn \xc3\xa9 1.2");
  mac_get_screen_size(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);

  // A window set again starts without a requested frame.
  set_platform_window(window);
  EXPECT_FALSE(mac_get_requested_window_frame(frame));
}

// A tag runs from its "<" to the next ">", whatever lies between, quotes included. So "<<b>>"
// loses "<<b>" and keeps the last ">", and the quoted ">" in the href ends that tag early, leaving
// "'>y". Entities are not decoded and blanks are not merged.
TEST(StripHtmlTags, EachTagBecomesOneSpaceAndALoneLessThanStays)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"<b>Name</b> 1.2", " Name  1.2"},
    {"a<br>b", "a b"},
    {"a < b", "a < b"},
    {"a > b < c", "a > b < c"},
    {"<<b>>", " >"},
    {"x<a href='>'>y", "x '>y"},
    {"&amp; <i>\n</i>", "&amp;  \n "},
    {"", ""},
    {nullptr, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(strip_html_tags(c.in), c.out) << (c.in ? c.in : "(null)");
}

// Unlike strip_html_tags, inline tags vanish without a blank, while br and div leave one between
// words. Runs of white space shrink to one blank and the ends are trimmed. Entities are decoded,
// by number too (75 is K, hex 44 is D), and those that cannot be read stay as written.
TEST(CaptionText, TheWordsAPageShowsOfTheCaption)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"Kelvarn<b>DL</b> demo world", "KelvarnDL demo world"},
    {"<b>Kelvarn</b> 1.2", "Kelvarn 1.2"},
    {"one<br>two", "one two"},
    {"<div>one</div><div>two</div>", "one two"},
    {"  a \n\t b  ", "a b"},
    {"a < b", "a < b"},
    {"Tom &amp; Jerry &lt;3&gt; &#75;&#x44;", "Tom & Jerry <3> KD"},
    {"&bogus; &#xZZ; &", "&bogus; &#xZZ; &"},
    {"<span title='>'>x</span>", "'>x"},
    {"", ""},
    {nullptr, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(caption_text(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST_F(HeadlessWindow, CaptionSetsTheTitleAsTextAndAnEmptyOneChangesNothing)
{
  set_platform_window(window);
  set_window_caption("Kelvarn<b>DL</b> demo world");
  EXPECT_STREQ(get_ui_platform_api()->getWindowTitle(window), "KelvarnDL demo world");
  EXPECT_EQ(mac_get_window_title(), "KelvarnDL demo world");
  set_window_caption("");
  set_window_caption(nullptr);
  EXPECT_STREQ(get_ui_platform_api()->getWindowTitle(window), "KelvarnDL demo world");
  set_window_caption("a < b");
  EXPECT_STREQ(get_ui_platform_api()->getWindowTitle(window), "a < b");
}

namespace
{
// Kept at namespace scope because the presenter is a plain function with nowhere else to put what
// it saw.
std::vector<std::string> box_titles;
int title_recorder(const MessageBoxRequest &request)
{
  box_titles.push_back(request.title);
  return 1;
}
} // namespace

// Every box has a title: the launcher window's, or the program's name while
// there is no window or it has no title.
TEST_F(HeadlessWindow, BoxesTakeTheWindowsTitle)
{
  init_main_thread_id();
  box_titles.clear();
  // The earlier presenter is kept and put back before the comparison, so that a failed check
  // cannot leave the recorder installed.
  const message_box_presenter_t previous = set_message_box_presenter(title_recorder);
  mac_yes_no_box("Without a window?");
  set_platform_window(window);
  mac_error_box("A window without a title");
  set_window_caption("Kelvarn<b>DL</b> demo");
  mac_yes_no_box("Go on?");
  // The caption given here is not the title: the fourth entry expected is still the window's.
  show_message_box("text", "caption", 2);
  set_message_box_presenter(previous);
  EXPECT_EQ(box_titles, (std::vector<std::string>{"KelvarnDL", "KelvarnDL", "KelvarnDL demo", "KelvarnDL demo"}));
}

namespace
{
std::atomic<int> terminations{0};
std::atomic<bool> terminated_on_main{false};
} // namespace

// Once per process: the first request is the one that counts.
TEST(TerminateApp, TheLoopsHandlerRunsOnceOnTheMainThreadWithoutTheCallerWaiting)
{
  init_main_thread_id();
  // Empties the queue of leftovers, so that the count of 1 below can only be the termination.
  run_main_thread_calls();
  set_terminate_handler([] {
    terminations++;
    terminated_on_main = is_main_thread();
  });
  EXPECT_FALSE(mac_terminate_requested());
  std::thread worker([] {
    mac_terminate_app();
    mac_terminate_app();
  });
  // The worker can end although nothing has drained the queue yet, which proves that asking does
  // not wait for the handler.
  worker.join();
  mac_terminate_app();
  EXPECT_TRUE(mac_terminate_requested());
  EXPECT_EQ(terminations.load(), 0);
  // Three requests were made, two by the worker and one here, but only one call was queued.
  EXPECT_EQ(run_main_thread_calls(), 1u);
  EXPECT_EQ(terminations.load(), 1);
  EXPECT_TRUE(terminated_on_main.load());
  set_terminate_handler(nullptr);
}
