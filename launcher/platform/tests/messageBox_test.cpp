// Button sets, the hand-over of boxes from other threads, the display-less
// answer, the watchdog pause and the name list text.
#include <launcher/mainThreadCalls.h>
#include <launcher/messageBox.h>

#include <kav/kavStringList.h>
#include <kav/kavSync.h>
#include <kav/kavWatchdog.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
using Labels = std::vector<std::string>;

// The last box a test presenter saw, and the position it answers.
struct Seen
{
  // A copy, so that a test can look at the request after the call that showed the box has
  // returned.
  MessageBoxRequest request;
  bool onMainThread = false;
  int calls = 0;
};
// Not atomic, because the presenter runs on the main thread, which is also the one that reads it.
Seen seen;
std::atomic<int> answer{1};

int recording_presenter(const MessageBoxRequest &r)
{
  seen.request = r;
  seen.onMainThread = is_main_thread();
  seen.calls++;
  return answer.load();
}

// Turns the pointers into strings, so that labels are compared by their text and not by their
// address.
Labels labels(const std::vector<const char *> &buttons) { return Labels(buttons.begin(), buttons.end()); }

class MessageBoxTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    seen = Seen();
    answer = 1;
    set_message_box_presenter(recording_presenter);
  }
  void TearDown() override
  {
    set_message_box_presenter(nullptr);
    // Some tests stop the queue; without the restart every later call from a worker would be
    // refused.
    restart_main_thread_calls();
  }
  EnvScope headless{"KELVARN_HEADLESS", "1"};
};

// Runs `call` on a worker while this (main) thread drains its queue.
template <typename F> auto on_worker(F call)
{
  std::atomic<bool> done{false};
  // Needs a result type that can be default-constructed, so F cannot return void.
  decltype(call()) result{};
  std::thread worker([&] {
    // The result is written before the atomic flag is set, so the main thread sees it complete
    // once its loop has ended.
    result = call();
    done = true;
  });
  // The worker's call waits for this thread, so joining without draining would block both for
  // good.
  while (!done)
  {
    run_main_thread_calls();
    kav_sleep_ms(1);
  }
  worker.join();
  return result;
}
} // namespace

TEST_F(MessageBoxTest, FlagsChooseTheButtonSetAndPositionsMapToResults)
{
  const Labels ok{"OK"};
  // Indexed by the low four bits of the flags. Only 0 to 6 have a set of their own; 7 to 15 fall
  // back to the single OK.
  const Labels by_set[16] = {ok, {"OK", "Cancel"}, {"Yes", "No"}, {"Retry", "Cancel"}, {"Abort", "Retry", "Ignore"},
    {"Yes", "No", "Cancel"}, {"Cancel", "Try", "Continue"}, ok, ok, ok, ok, ok, ok, ok, ok, ok};
  for (int flags = 0; flags < 16; ++flags)
  {
    EXPECT_EQ(labels(message_box_buttons(flags)), by_set[flags]) << flags;
    // All of these have the low four bits clear, so adding them must not change the buttons: 4 |
    // 0x7FF0 still gives Abort, Retry, Ignore.
    for (int bits : {0, 0x100, 0x7FF0})
    {
      answer = 1;
      EXPECT_EQ(show_message_box("text", "caption", flags | bits), 1);
      EXPECT_EQ(labels(seen.request.buttons), by_set[flags]) << (flags | bits);
    }
  }
  // The fatal hook's flags.
  EXPECT_EQ(labels(message_box_buttons(256)), ok);
  // These look at the last box of the loop above, since asking for the buttons alone shows none.
  EXPECT_EQ(seen.request.caption, "caption");
  EXPECT_EQ(seen.request.text, "text");
  EXPECT_EQ(seen.request.style, MessageBoxStyle::Critical);

  // Three buttons are shown. Positions 1 to 3 are the result as they are; 0, for no choice, and a
  // position that does not exist, such as 7, both become 3.
  struct Case
  {
    int chosen, result;
  } results[] = {{1, 1}, {2, 2}, {3, 3}, {0, 3}, {7, 3}};
  for (const Case &c : results)
  {
    answer = c.chosen;
    EXPECT_EQ(show_message_box("t", "c", 4), c.result) << c.chosen;
  }
}

TEST_F(MessageBoxTest, MissingTextOrCaptionAnswersMinusOneWithoutABox)
{
  struct Case
  {
    const char *text, *caption;
  } cases[] = {{nullptr, "c"}, {"t", nullptr}, {nullptr, nullptr}};
  for (const Case &c : cases)
  {
    ErrorLogCapture log;
    EXPECT_EQ(show_message_box(c.text, c.caption, 0), -1);
    // The name in the message is the one the log uses, not that of the function called here.
    EXPECT_EQ(log.texts("%s no text or caption"), Labels{"mac_message_box_internal no text or caption"});
  }
  // An empty text is a text.
  EXPECT_EQ(show_message_box("", "", 0), 1);
  // One call in all, for the box with empty texts, proves that the three refused ones never
  // reached the presenter.
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(MessageBoxTest, AWorkerThreadGetsTheMainThreadsAnswer)
{
  for (int chosen : {1, 2, 0})
  {
    answer = chosen;
    ErrorLogCapture log;
    // The worker blocks in here until on_worker's loop has run the box on the main thread and
    // passed the answer back.
    const int result = on_worker([] { return show_message_box("from a worker", "Worker", 5); });
    EXPECT_EQ(result, chosen == 0 ? 3 : chosen);
    EXPECT_TRUE(seen.onMainThread);
    EXPECT_EQ(seen.request.text, "from a worker");
    EXPECT_EQ(log.countFormat("trying to show messahe box on main thread"), 1);
  }
  answer = 1;
  EXPECT_TRUE(on_worker([] { return mac_yes_no_box("worker question"); }));
  EXPECT_TRUE(seen.onMainThread);
}

TEST_F(MessageBoxTest, AWaitingWorkerEndsWhenTheLauncherStops)
{
  ErrorLogCapture log;
  std::atomic<int> result{0};
  std::thread worker([&] { result = show_message_box("never shown", "Stopping", 2); });
  // The worker's box is queued; the launcher stops before the loop drains it.
  while (log.countFormat("trying to show messahe box on main thread") == 0)
    kav_sleep_ms(1);
  // Nothing drains the queue in this test, so the stop is the only thing that can release the
  // worker.
  stop_main_thread_calls();
  worker.join();
  // 3 is also the result of a box closed without a choice, so callers need no separate case for a
  // stopping launcher.
  EXPECT_EQ(result.load(), 3);
  EXPECT_EQ(log.countFormat("message box '%s' not shown: the launcher is stopping", LOGLEVEL_ERR), 1);
  // The abandoned box must be gone from the queue and not turn up at a later drain.
  EXPECT_EQ(run_main_thread_calls(), 0u);
  EXPECT_EQ(seen.calls, 0);
  // Once stopped, a worker's box answers at once.
  std::thread late([&] { result = show_message_box("late", "Stopped", 1); });
  late.join();
  // This worker was joined without any drain, so it cannot have waited for the main thread.
  EXPECT_EQ(result.load(), 3);
}

TEST_F(MessageBoxTest, PlainBoxesShowTheTextAloneWithTheirStyleAndButtons)
{
  struct Case
  {
    // Plain function pointers are enough, since the lambdas capture nothing.
    void (*show)();
    MessageBoxStyle style;
    Labels buttons;
  } cases[] = {
    {[] { mac_info_box("info text"); }, MessageBoxStyle::Information, {"OK"}},
    {[] { mac_error_box("info text"); }, MessageBoxStyle::Critical, {"OK"}},
    {[] { (void)mac_yes_no_box("info text"); }, MessageBoxStyle::Warning, {"Yes", "No"}},
    {[] { show_info_alert("info text", "not shown"); }, MessageBoxStyle::Information, {"OK"}},
    {[] { show_error_alert("info text", "not shown"); }, MessageBoxStyle::Critical, {"OK"}},
    {[] { (void)ask_yes_no_alert("info text"); }, MessageBoxStyle::Warning, {"Yes", "No"}},
  };
  for (const Case &c : cases)
  {
    // Cleared for each case, so that the count of 1 belongs to this box alone.
    seen = Seen();
    c.show();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.request.style, c.style);
    // For the two alerts with a second argument, this and the empty caption show that it is left
    // out of the box.
    EXPECT_EQ(seen.request.text, "info text");
    EXPECT_EQ(seen.request.caption, "");
    EXPECT_EQ(labels(seen.request.buttons), c.buttons);
  }
  for (int chosen : {1, 2, 0})
  {
    answer = chosen;
    // Only position 1 is a yes. A box that ends without a choice answers 0, which counts as no.
    EXPECT_EQ(mac_yes_no_box("q"), chosen == 1) << chosen;
    EXPECT_EQ(ask_yes_no_alert("q"), chosen == 1) << chosen;
  }
}

// Without a display a box answers as a person pressing Return would: its
// Return button, which is the first of the button sets and "No" of the
// launcher's questions.
TEST(MessageBoxHeadless, AnswersTheReturnButtonAndLogsCaptionAndText)
{
  init_main_thread_id();
  EnvScope headless("KELVARN_HEADLESS", "1");
  // With no presenter set, the box takes its own path, which is the one that answers without a
  // display.
  set_message_box_presenter(nullptr);
  ErrorLogCapture log;
  EXPECT_EQ(show_message_box("the text", "The caption", 4), 1);
  EXPECT_TRUE(mac_yes_no_box("a question"));
  struct Case
  {
    std::vector<const char *> buttons;
    // Positions count from 1. A value of 0, or one past the last button such as 3 of 2, chooses
    // nothing: the answer is 0 and the label in the log is empty.
    int returnButton, answer;
    const char *label;
  } cases[] = {
    {{"Yes", "No"}, 2, 2, "No"},
    {{"Yes", "No", "Delete"}, 2, 2, "No"},
    {{"Yes", "No", "Delete"}, 3, 3, "Delete"},
    // No Return button: nothing is chosen.
    {{"Yes", "No"}, 0, 0, ""},
    {{"Yes", "No"}, 3, 0, ""},
    {{}, 1, 0, ""},
  };
  Labels expected{"Message box without a display, caption=The caption, text=the text, answered Abort",
    "Message box without a display, caption=, text=a question, answered Yes"};
  for (const Case &c : cases)
  {
    MessageBoxRequest r;
    r.caption = "Q";
    r.text = "t";
    r.buttons = c.buttons;
    r.returnButton = c.returnButton;
    EXPECT_EQ(run_message_box(r), c.answer) << c.returnButton << " of " << c.buttons.size();
    expected.push_back(std::string("Message box without a display, caption=Q, text=t, answered ") + c.label);
  }
  // Compares every such line in order, so a box that logged twice or not at all would fail too.
  EXPECT_EQ(log.texts("Message box without a display, caption=%s, text=%s, answered %s"), expected);
}

// A box held open past the watchdog's time-out: the process lives on, and the
// time-out counts again from the moment the box closes. In a child process,
// since the watchdog ends the one it fires in.
namespace
{
// The box is held for three time-outs, so a watchdog that kept counting would fire well before it
// closes.
constexpr uint32_t watchdog_ms = 400, held_ms = 1200;
// The times go through a file because the child's memory is not visible to the test that reads
// them.
std::string times_file;

void note(const char *what)
{
  // Opened and closed for each line, so that what was noted is already in the file when the
  // watchdog ends the process.
  if (FILE *f = fopen(times_file.c_str(), "a"))
  {
    fprintf(f, "%s %u\n", what, kav_monotonic_ms());
    fclose(f);
  }
}

int held_presenter(const MessageBoxRequest &)
{
  note("opened");
  kav_sleep_ms(held_ms);
  note("closed");
  return 1;
}

[[noreturn]] void box_under_watchdog(void (*box)())
{
  init_main_thread_id();
  KavWatchdog watchdog(1);
  // The time-out and the handler are set before start(), and the watchdog is made known to the
  // boxes before one opens.
  watchdog.timeoutMs = watchdog_ms;
  watchdog.terminateHandler = [] { note("fired"); };
  set_box_watchdog(&watchdog);
  set_message_box_presenter(held_presenter);
  watchdog.start();
  box();
  // No pings any more: the watchdog must end the process.
  kav_sleep_ms(10000);
  // Reached only if the watchdog did not fire within ten seconds; the exit code is then not the
  // expected one and the test fails.
  _exit(0);
}

// Finds the name and reads the number after the blank: "closed 5200" gives 5200. A missing name
// gives 0, which the test takes as "never happened".
uint32_t time_of(const std::string &text, const std::string &what)
{
  const size_t at = text.find(what + " ");
  return at == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(at + what.size() + 1)));
}
} // namespace

struct HeldBox
{
  const char *name;
  void (*box)();
};
// GoogleTest finds this by the type of its argument and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const HeldBox &box, std::ostream *os) { *os << box.name; }
class MessageBoxWatchdog : public ::testing::TestWithParam<HeldBox>
{
};

TEST_P(MessageBoxWatchdog, ABoxOpenPastTheTimeOutPausesItAndItCountsAgainFromTheClose)
{
  // In this style the child runs the test again from the start up to the exit statement, so
  // times_file is set in it as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedTestDir dir("watchdog_box");
  times_file = dir.file("times.txt");
  EXPECT_EXIT(box_under_watchdog(GetParam().box), ::testing::ExitedWithCode(KavWatchdog::TERMINATE_EXIT_CODE), "");
  const std::string times = read_file(times_file);
  const uint32_t opened = time_of(times, "opened"), closed = time_of(times, "closed"), fired = time_of(times, "fired");
  // If the watchdog fired during the box, "closed" was never written. This check comes first
  // because the differences below would mean nothing without that time.
  ASSERT_NE(closed, 0u) << "ended while the box was open:\n" << times;
  ASSERT_NE(fired, 0u) << times;
  EXPECT_GE(closed - opened, held_ms);
  // Counted from the close, not from the opening: with a box closed at 5200 the watchdog may fire
  // at 5600 at the earliest.
  EXPECT_GE(fired - closed, watchdog_ms) << times;
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(EveryBox, MessageBoxWatchdog,
  ::testing::Values(HeldBox{"info", [] { mac_info_box("held"); }}, HeldBox{"error", [] { mac_error_box("held"); }},
    HeldBox{"yesNo", [] { (void)mac_yes_no_box("held"); }},
    HeldBox{"messageBox", [] { (void)show_message_box("held", "Held", 0); }}),
  [](const ::testing::TestParamInfo<HeldBox> &info) { return std::string(info.param.name); });

// The count is what remains after five: 7 names leave 2. Exactly five names need no such line, and
// without a format it is left out although names are missing.
TEST(SummarizeStringList, FiveNamesThenTheCountLeftOut)
{
  struct Case
  {
    std::vector<std::string> names;
    const char *format;
    const char *text;
  } cases[] = {
    {{"a", "b", "c", "d", "e", "f", "g"}, "and %u more", "a\nb\nc\nd\ne\nand 2 more\n"},
    {{"a", "b", "c", "d", "e", "f", "g"}, nullptr, "a\nb\nc\nd\ne\n"},
    {{"a", "b", "c", "d", "e"}, "and %u more", "a\nb\nc\nd\ne\n"},
    {{"one"}, "and %u more", "one\n"},
    {{}, "and %u more", ""},
    {{"a", "b", "c", "d", "e", "f"}, "%u", "a\nb\nc\nd\ne\n1\n"},
    // A translated format cannot read what it was not given.
    {{"a", "b", "c", "d", "e", "f"}, "%s more", "a\nb\nc\nd\ne\n1 more\n"},
  };
  for (const Case &c : cases)
  {
    // The list is reference-counted, so it is made with new and given up with release(), not
    // delete. The summary does not take over the caller's reference.
    auto *list = new KavStringVector(c.names);
    EXPECT_STREQ(summarize_string_list(list, c.format).str(), c.text) << (c.format ? c.format : "(no format)");
    list->release();
  }
  // No list at all reads like an empty one.
  EXPECT_STREQ(summarize_string_list(nullptr, "and %u more").str(), "");
}
