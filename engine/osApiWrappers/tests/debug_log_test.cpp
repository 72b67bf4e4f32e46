/*
 * Drives the debug log through its calls and compares the text that reaches the log file, so
 * filtering, prefixes, line joining and ordering are checked on real output. Filters, hooks and
 * the interceptor are global settings, so the tests that install them hold a FilterReset. The
 * atomics at the top carry counts from the hook functions to the tests, which zero a counter
 * before reading it. Times such as 2.34 come from a fixed clock that a test moves through
 * FixedLogClock::msec.
 */
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <debug/tarsLogThread.h>
#include "logFileFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
// Four characters packed into one int, so a channel can be passed wherever a LOGLEVEL_ value is.
constexpr int LAG = make_log_channel('L', 'A', 'G', ' ');

std::atomic<int> intercepted{0};
// The interceptor's verdict: 1 has the message written, 0 drops it. FilterReset does not restore
// it, so a test sets it before installing the interceptor.
std::atomic<int> intercept_answer{1};
std::atomic<int> monitored{0};

int counting_interceptor(int, const char *, const SafeArg *, int, const char *, int)
{
  intercepted++;
  return intercept_answer.load();
}
void counting_monitor(int, const char *, const SafeArg *, int) { monitored++; }

// Filters, hooks and the interceptor back to none when a test ends.
struct FilterReset
{
  // Being a destructor, this also runs when a test returns early.
  ~FilterReset()
  {
    debug_log_set_channel_filters(nullptr, nullptr, nullptr);
    debug_log_set_monitor(nullptr);
    set_debug_log_interceptor(nullptr);
  }
};

// A va_list can only be made inside a variadic function, hence this wrapper around
// debug_log_vmessage. After that call args may only be passed to va_end.
void log_fatal_v(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  debug_log_vmessage(LOGLEVEL_FATAL, format, args);
  va_end(args);
}
} // namespace

using DebugLog = LogFileTest;

// The interceptor would answer 1 here, so a LOGLEVEL_NONE message that got as far as asking it
// would be both counted and written.
TEST_F(DebugLog, LevelMinusOneNeverReachesTheInterceptor)
{
  FilterReset reset;
  startLog();
  intercepted = 0;
  intercept_answer = 1;
  set_debug_log_interceptor(&counting_interceptor);
  log_message(LOGLEVEL_NONE, "dropped");
  EXPECT_EQ(intercepted.load(), 0);
  logerr("kept");
  EXPECT_EQ(intercepted.load(), 1);
  EXPECT_EQ(lines(), "  2.34 [E]  kept\n");
}

// One log grows through three filter setups. Each check compares the whole text so far, so a
// message wrongly let through shows up as an extra line.
TEST_F(DebugLog, AllowAndDenyListsDecideUnlessTheInterceptorDoes)
{
  FilterReset reset;
  startLog();
  const int lag_only[] = {LAG};
  tars::Span<const int> allow(lag_only);
  debug_log_set_channel_filters(&allow, nullptr, nullptr);
  logerr("error dropped");
  log_message(LAG, "lag kept");
  EXPECT_EQ(lines(), "  2.34 LAG  lag kept\n");

  // An empty allow list: the deny list applies.
  const int warnings[] = {LOGLEVEL_WARN};
  tars::Span<const int> deny(warnings);
  debug_log_set_channel_filters(nullptr, &deny, nullptr);
  logwarn("warning dropped");
  logerr("error kept");
  EXPECT_EQ(lines(), "  2.34 LAG  lag kept\n  2.34 [E]  error kept\n");

  // The interceptor has the final word both ways.
  intercept_answer = 1;
  set_debug_log_interceptor(&counting_interceptor);
  // Warnings are still on the deny list, so this line passes only because of the interceptor's 1.
  // The fatal message below is on no list and is dropped only because of its 0.
  logwarn("warning let through");
  intercept_answer = 0;
  log_message(LOGLEVEL_FATAL, "fatal suppressed");
  EXPECT_EQ(lines(), "  2.34 LAG  lag kept\n  2.34 [E]  error kept\n  2.34 [W]  warning let through\n");
  // A suppressed fatal message must not create the separate fatal file either.
  EXPECT_FALSE(path_exists(logPath + ".fatal"));
}

TEST_F(DebugLog, MonitorHookSeesOnlyListedMessagesThatPassed)
{
  FilterReset reset;
  startLog();
  monitored = 0;
  debug_log_set_monitor(&counting_monitor);
  const int errors[] = {LOGLEVEL_ERR};
  tars::Span<const int> monitor(errors);
  debug_log_set_channel_filters(nullptr, &monitor, &monitor); // errors denied and monitored
  logerr("denied");
  // Passes the filters but is not on the monitor list, while the error before it was listed but
  // denied. Each lacks one of the two conditions, so the count stays 0.
  logwarn("not monitored");
  EXPECT_EQ(monitored.load(), 0);
  debug_log_set_channel_filters(nullptr, nullptr, &monitor);
  logerr("passes");
  EXPECT_EQ(monitored.load(), 1);
}

TEST_F(DebugLog, LinePrefixes)
{
  startLog();
  logerr("text");
  log_message(LAG, "lag");
  // The two zero bytes are padded out: the tag still fills four columns and a space, so the text
  // starts in the same column as after LAG or [E].
  log_message(make_log_channel('A', 'B', 0, 0), "short channel");
  log_message(make_log_channel('D', '3', 'D', 'E'), "device");
  // 123456 ms is printed as 123.45: the last digit is cut, not rounded to 123.46. The number fills
  // six columns, as "  2.34" does.
  FixedLogClock::msec = 123456;
  logdbg("later");
  EXPECT_EQ(lines(), "  2.34 [E]  text\n"
                     "  2.34 LAG  lag\n"
                     "  2.34 AB   short channel\n"
                     "  2.34 D3DE [E]  device\n"
                     "123.45 [D]  later\n");
}

TEST_F(DebugLog, WithoutTimePrefixOnlyNonDebugLinesCarryTheirTag)
{
  startLog(false);
  logwarn("text");
  logdbg("plain");
  logerr("error");
  EXPECT_EQ(lines(), "[W]  text\nplain\n[E]  error\n");
}

TEST_F(DebugLog, ContextShowsOnTheThreadsNextWrittenLineOnly)
{
  FilterReset reset;
  startLog();
  debug_log_set_context("../../../../src/x.cpp", 12, LOGLEVEL_ERR, true);
  // The context belongs to the thread that set it, so this line must come out without it. Joining
  // at once fixes its place as the first line of the file.
  std::thread([] { logerr("other thread"); }).join();
  // A message the filter drops leaves the context for the next one.
  intercept_answer = 0;
  set_debug_log_interceptor(&counting_interceptor);
  logerr("dropped");
  set_debug_log_interceptor(nullptr);
  logerr("first");
  logerr("second");
  EXPECT_EQ(lines(), "  2.34 [E]  other thread\n"
                     "  2.34 [E]  . src/x.cpp,12: first\n"
                     "  2.34 [E]  second\n");
}

TEST_F(DebugLog, AMessageWithoutLineEndIsContinuedWithoutPrefix)
{
  startLog();
  debug_log_printf_nonl("abc %d", 1);
  // The clock moves while the line is still open. "def" joins it without a prefix, so 9.00 first
  // shows on the line after.
  FixedLogClock::msec = 9000;
  debug_log_printf("def");
  // The last argument false leaves the next message's line open. The debug message that closes it
  // adds only its text, so the line keeps its single [E] tag.
  debug_log_set_context(nullptr, 0, LOGLEVEL_ERR, false);
  logerr("open");
  logdbg(" closed");
  logerr("next");
  EXPECT_EQ(lines(), "  2.34 [D]  abc 1def\n"
                     "  9.00 [E]  open closed\n"
                     "  9.00 [E]  next\n");
}

TEST_F(DebugLog, VaListMessagesFormatForEverySink)
{
  startLog();
  log_fatal_v("value %d and %s", 42, "text");
  EXPECT_EQ(lines(), "  2.34 [F]  value 42 and text\n");
  // The same arguments must show in both files. A va_list that has been read once cannot be read
  // again without va_copy.
  EXPECT_EQ(contents(logPath + ".fatal"), "  2.34 [F]  value 42 and text\n");
}

TEST_F(DebugLog, LongLinesAreWrittenWholeUpToOneMebibyte)
{
  startLog(false);
  std::string long_text(20000, 'x');
  logerr("%s", long_text.c_str());
  EXPECT_EQ(lines(), "[E]  " + long_text + "\n");

  close_debug_logs();
  startLog(false);
  std::string huge(2 << 20, 'y');
  logerr("%s", huge.c_str());
  std::string line = lines();
  // The limit counts the whole line: 1048575 bytes are 5 of prefix, 1048569 letters and the line
  // end, which must survive the cut.
  EXPECT_EQ(line.size(), (size_t(1) << 20) - 1);
  EXPECT_EQ(line.rfind("[E]  yyy", 0), 0u);
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(DebugLog, EightThreadsNeverTearALine)
{
  startLog();
  constexpr int THREADS = 8, LINES = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([t] {
      // Length and letter both depend on the thread, for example 230 times 'd' for thread 3, so
      // text mixed in from another thread cannot match.
      std::string payload(200 + t * 10, char('a' + t));
      for (int i = 0; i < LINES; i++)
        logerr("T%d %d %s", t, i, payload.c_str());
    });
  for (std::thread &th : threads)
    th.join();

  std::istringstream in(lines());
  std::regex pattern(R"(  2\.34 \[E\]  T([0-7]) (\d+) ([a-h]+))");
  std::vector<int> next(THREADS, 0);
  int total = 0;
  for (std::string line; std::getline(in, line); total++)
  {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[3].str(), std::string(200 + t * 10, char('a' + t)));
    EXPECT_EQ(std::stoi(m[2]), next[t]++); // each thread's lines stay in order
  }
  // The order check alone would miss lines lost at the end of a thread's run; 8 times 400 makes
  // 3200.
  EXPECT_EQ(total, THREADS * LINES);
}

TEST_F(DebugLog, ShortAndOverlongLinesOfManyThreadsKeepEachThreadsOrderAndNoneIsLeftWaiting)
{
  startLog(false);
  // Lines past the ring's limit go straight to the writer: they must still
  // come after the thread's earlier lines. Short bursts then end with no
  // thread holding the lock, which is when a line could be left behind.
  constexpr int THREADS = 4, ROUNDS = 40, LINES = 30;
  const std::string overlong(20000, 'L');
  std::vector<int> next(THREADS, 0);
  for (int round = 0; round < ROUNDS; round++)
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
      threads.emplace_back([&, t, round] {
        for (int i = 0; i < LINES; i++)
          logerr("T%d %d %s", t, round * LINES + i, i % 10 == 9 ? overlong.c_str() : "s");
      });
    for (std::thread &th : threads)
      th.join();
    // Checked after the joins, when no writer is left that could still pick up a waiting line.
    ASSERT_FALSE(log_lines_waiting()) << "round " << round;
  }
  // "[E]  T<thread> <number> <text>", read without a regex: a 20000-letter
  // match would recurse too deep for a sanitizer build's stack.
  std::istringstream in(lines());
  for (std::string line; std::getline(in, line);)
  {
    ASSERT_EQ(line.rfind("[E]  T", 0), 0u) << line.substr(0, 80);
    // Skips the six characters of "[E]  T", so the thread number is read first.
    std::istringstream fields(line.substr(6));
    int t = -1, i = -1;
    std::string text;
    fields >> t >> i >> text;
    ASSERT_TRUE(t >= 0 && t < THREADS) << line.substr(0, 80);
    ASSERT_EQ(i, next[t]++) << "thread " << t;
    EXPECT_EQ(text, i % LINES % 10 == 9 ? overlong : "s");
  }
  for (int t = 0; t < THREADS; t++)
    EXPECT_EQ(next[t], ROUNDS * LINES);
}

TEST_F(DebugLog, ForcedFlushWritesEachLineAtOnce)
{
  startLog();
  debug_log_force_flush(true);
  logerr("visible");
  // Reads the file right after the call, with the log still open. EXPECT rather than ASSERT lets
  // the switch below be turned off even on failure.
  EXPECT_NE(read_file(logPath).find("visible"), std::string::npos);
  debug_log_force_flush(false);
}

TEST_F(DebugLog, ThreadHeadersNameEachNewThreadOnce)
{
  startLog();
  debug_log_set_thread_headers(true);
  std::thread([] {
    debug_log_set_thread_name("worker");
    logerr("one");
    logerr("two");
    debug_log_set_thread_name(nullptr);
  }).join();
  logerr("main");
  debug_log_set_thread_headers(false);
  // \1 demands the number from the header on both worker lines, and the header may appear only
  // once. The main thread's line carries no number.
  std::regex pattern(R"(---\$([0-9A-F]{2}) worker ---\n  2\.34 \[E\]  \$\1 one\n  2\.34 \[E\]  \$\1 two\n  2\.34 \[E\]  main\n)");
  EXPECT_TRUE(std::regex_match(lines(), pattern)) << lines();
}

TEST_F(DebugLog, CheckpointLogsFileAndLine)
{
  startLog();
  debug_log_checkpoint("./src/y.cpp", 7);
  EXPECT_EQ(lines(), "  2.34 [D]  cp: src/y.cpp,7\n");
}

TEST(DebugLogDeathTest, BeforeALogIsStartedLinesGoToStandardError)
{
  // The threadsafe style runs the child as a new process, so no log opened by an earlier test is
  // in use there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _exit skips the flushing of stdio buffers, so the line must have reached standard error by the
  // time logerr returns.
  EXPECT_EXIT(
    {
      logerr("early %d", 5);
      _exit(0);
    },
    testing::ExitedWithCode(0), "\\[E\\]  early 5");
}
