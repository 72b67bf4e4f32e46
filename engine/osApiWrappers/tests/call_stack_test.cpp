// Call stacks: capture, symbol text cut to its buffer, and the dump of every
// thread's stack (each thread answers from its own signal handler).
#include <debug/tarsCallStack.h>
#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <util/tarsMemString.h>
#include "../callStackCapture.h"
#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <regex>
#include <thread>
#include <vector>

namespace stack_probe
{
// Exported (the test program is linked with its symbols), so frames in it
// have a name.
__attribute__((noinline)) int marker(int x)
{
  asm volatile("" ::: "memory");
  return x * 3 + 1;
}

__attribute__((noinline)) int capture_here(void **frames, int max)
{
  int n = get_call_stack(frames, max, 0);
  // Keeps work after the call, so the compiler cannot turn it into a tail call and drop this
  // function's frame from the stack being captured.
  asm volatile("" ::: "memory");
  return n;
}
} // namespace stack_probe

namespace
{
// Made-up addresses that differ by index. They are only compared, so nothing has to exist there.
void *fake_frame(int i) { return reinterpret_cast<void *>(uintptr_t(0x1000 + i)); }

int five_frames(void **frames, int max)
{
  // Respects max as a real unwinder would, so tests can see how many frames get_call_stack asks
  // for.
  int n = max < 5 ? max : 5;
  for (int i = 0; i < n; i++)
    frames[i] = fake_frame(i);
  return n;
}

// Replaces the unwinder for one scope, which gives get_call_stack a known depth of five.
struct FakeBacktrace
{
  FakeBacktrace() { call_stack_backtrace = &five_frames; }
  ~FakeBacktrace() { call_stack_backtrace = saved; }
  // Initialized before the constructor body runs, so it holds the previous function and not
  // five_frames.
  call_stack_backtrace_fn saved = call_stack_backtrace;
};

// An address inside marker rather than at its start, as a return address would be. The offset has
// to stay within the function's code for the symbol lookup to find it.
const void *marker_address(int offset) { return reinterpret_cast<const char *>(&stack_probe::marker) + offset; }
} // namespace

TEST(CallStack, SkippedFramesAndTheEndMark)
{
  FakeBacktrace fake;
  void *frames[10];
  std::fill(std::begin(frames), std::end(frames), nullptr);
  // Five frames less two skipped leaves three, at indices 0 to 2, with the mark right behind them.
  EXPECT_EQ(get_call_stack(frames, 8, 2), 3);
  EXPECT_EQ(frames[0], fake_frame(2));
  EXPECT_EQ(frames[2], fake_frame(4));
  EXPECT_EQ(frames[3], call_stack_end_mark());

  std::fill(std::begin(frames), std::end(frames), nullptr);
  EXPECT_EQ(get_call_stack(frames, 8), 5);
  EXPECT_EQ(frames[5], call_stack_end_mark());

  // A full array gets no mark; skipping everything leaves only the mark.
  std::fill(std::begin(frames), std::end(frames), nullptr);
  // Skipped frames do not use up the caller's room: frames 1 to 3 fill all three entries. Entry 3
  // lies beyond the given size and must stay null.
  EXPECT_EQ(get_call_stack(frames, 3, 1), 3);
  EXPECT_EQ(frames[0], fake_frame(1));
  EXPECT_EQ(frames[3], nullptr);
  EXPECT_EQ(get_call_stack(frames, 4, 6), 0);
  EXPECT_EQ(frames[0], call_stack_end_mark());

  EXPECT_EQ(get_thread_call_stack(frames, 4), 0);
  EXPECT_EQ(frames[0], call_stack_end_mark());
}

TEST(CallStack, TextCountsFramesUpToTheEndMarkAndIsCutToItsBuffer)
{
  // The mark at index 2 ends the stack, so the fourth entry is ignored although the count passed
  // is 4.
  const void *frames[] = {marker_address(1), marker_address(2), call_stack_end_mark(), marker_address(3)};
  char text[1024];
  call_stack_to_text(text, sizeof(text), frames, 4);
  std::string s = text;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind("Call stack (2 frames):\n", 0), 0u) << s;
  // One line end for the heading and one for each of the two frames.
  EXPECT_EQ(count_of(s, "\n"), 3);
  EXPECT_EQ(count_of(s, " stack_probe::marker(int) +0x"), 2) << s;

  // Ten bytes hold nine characters and the zero.
  char small[10];
  EXPECT_STREQ(call_stack_to_text(small, sizeof(small), frames, 4), "Call stac");
  EXPECT_STREQ(call_stack_to_text(text, sizeof(text), nullptr, 4), "n/a");
  EXPECT_STREQ(call_stack_to_text(text, sizeof(text), frames, 0), "Call stack (0 frames):\n");
}

TEST(CallStack, AFrameNamesTheImageItsOffsetTheSymbolAndTheOffsetIntoIt)
{
  char text[512];
  TextBuffer tb{text, sizeof(text)};
  // Appends at tb.position without ending the text, so the zero is written by hand before it is
  // read as a string.
  format_stack_frame(tb, marker_address(4), true);
  *tb.position = 0;
  std::regex pattern("0x[0-9a-f]+ " + self_exe_name() + "!0x[0-9a-f]+ stack_probe::marker\\(int\\) \\+0x4");
  EXPECT_TRUE(std::regex_match(std::string(text), pattern)) << text;

  std::regex without_address(self_exe_name() + "!0x[0-9a-f]+ stack_probe::marker\\(int\\) \\+0x4");
  EXPECT_TRUE(std::regex_match(std::string(get_address_text(text, sizeof(text), marker_address(4))), without_address))
    << text;
  // Address 16 belongs to no loaded image, so there is neither a module nor a symbol to print.
  EXPECT_STREQ(get_address_text(text, sizeof(text), reinterpret_cast<const void *>(uintptr_t(16))), "?");
  // With a size of 0 not even the terminating zero may be written, and this byte would show it.
  text[0] = 'x';
  get_address_text(text, 0, marker_address(4));
  EXPECT_EQ(text[0], 'x');
}

TEST(CallStack, ACapturedStackHoldsItsCaller)
{
  void *frames[16];
  int n = stack_probe::capture_here(frames, 16);
  ASSERT_GT(n, 2);
  char text[8192];
  call_stack_to_text(text, sizeof(text), frames, n);
  // Searches the whole text because frames of the capture code itself may come before this one.
  EXPECT_NE(std::string(text).find("stack_probe::capture_here(void**, int)"), std::string::npos) << text;
}

TEST(CallStack, SymbolNames)
{
  int line = -1;
  char file[64] = "x", name[128];
  EXPECT_TRUE(get_symbol_name(marker_address(4), line, file, sizeof(file), name, sizeof(name)));
  EXPECT_STREQ(name, "stack_probe::marker(int)");
  EXPECT_EQ(line, 0);
  EXPECT_STREQ(file, "");
  char cut[8];
  EXPECT_TRUE(get_symbol_name(marker_address(4), line, file, sizeof(file), cut, sizeof(cut)));
  EXPECT_STREQ(cut, "stack_p");
  // A failed lookup must clear the name too, which still holds the symbol from the first call.
  EXPECT_FALSE(get_symbol_name(reinterpret_cast<const void *>(uintptr_t(16)), line, file, sizeof(file), name,
    sizeof(name)));
  EXPECT_STREQ(name, "");
}

namespace
{
int extra_text(char *out, int room, void *context, int value)
{
  int n = snprintf(out, size_t(room), "%s%d", static_cast<const char *>(context), value);
  // snprintf returns the length it wanted, not what it wrote. "script:5" wants 8, so with a room
  // of 5 it stores 4 characters and this returns 4.
  return n < room ? n : room - 1;
}
// Claims more bytes than it had room for.
int boastful_text(char *out, int room, void *, int)
{
  if (room > 0)
    out[0] = '!';
  // A callback's count cannot be relied on: a caller that advanced by this value would put the
  // terminator outside its buffer.
  return room + 100;
}
} // namespace

TEST(CallStack, BufferTextAddsTheExtraTextAndStaysTerminated)
{
  const void *frames[] = {marker_address(4), call_stack_end_mark()};
  char plain[1024], text[1024];
  call_stack_to_text(plain, sizeof(plain), frames, 2);
  CallStackExtraText extra{&extra_text, const_cast<char *>("script:"), 5};
  call_stack_to_buffer(text, sizeof(text), frames, 2, extra);
  EXPECT_EQ(std::string(text), std::string(plain) + "script:5");

  char small[40];
  // Filled with non-zero bytes so that a missing terminator cannot pass unnoticed.
  memset(small, 'z', sizeof(small));
  call_stack_to_buffer(small, sizeof(small), frames, 2, {&boastful_text, nullptr, 0});
  EXPECT_EQ(small[sizeof(small) - 1], 0);
  // The heading takes 23 characters and the symbol with its offset 30 more, so the text is cut and
  // fills all 39 places.
  EXPECT_EQ(strlen(small), sizeof(small) - 1);

  MemString s(frames, 2);
  EXPECT_STREQ(s.str(), plain);
  EXPECT_EQ(s.length(), strlen(plain));
  MemString with_extra(frames, 2, extra);
  EXPECT_EQ(std::string(with_extra.str()), std::string(plain) + "script:5");
}

TEST(CallStack, OnlyTheCallersOwnStackCanBeDumped)
{
  ErrorLogCapture log;
  // An id other than the caller's own gets the refusal message and no stack. The count of 1
  // further down confirms that, as only the second call, with 0 for the current thread, logs one.
  dump_current_thread_callstack(current_kernel_thread_id() + 100000);
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "Can dump only current thread's stack!"));
  dump_current_thread_callstack(0);
  EXPECT_EQ(log.count(LOGLEVEL_DEBUG, "======> thread 0x"), 1);
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "callstack: Call stack ("));
}

TEST(CallStackDeathTest, EveryThreadDumpsItsOwnStack)
{
  // This style runs the program afresh for the child process, so threads from earlier tests cannot
  // disturb the expected total of 3: two parked threads and the dumping one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      ErrorLogCapture log;
      std::mutex m;
      std::condition_variable cv;
      bool stop = false;
      std::vector<std::thread> threads;
      for (int i = 0; i < 2; i++)
        threads.emplace_back([&] {
          // The wait below finds the threads by this name, so the two texts must match.
          pthread_setname_np(pthread_self(), "parked");
          std::unique_lock<std::mutex> g(m);
          // The predicate sends the thread back to waiting if it wakes early, so it stays parked
          // until stop is set.
          cv.wait(g, [&] { return stop; });
        });
      // Both parked in their waits, so each answers from a known place.
      wait_until([] { return blocked_threads_named("parked") == 2; }, 5000);
      int n = dump_all_threads_callstacks();
      {
        std::lock_guard<std::mutex> g(m);
        stop = true;
      }
      cv.notify_all();
      for (std::thread &t : threads)
        t.join();
      int lines = log.count(LOGLEVEL_DEBUG, "======> thread 0x");
      fprintf(stderr, "reported %d, lines %d\n", n, lines);
      _exit(n == 3 && lines == 3 ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}

// The handlers only unwind into memory made beforehand; a thread
// interrupted inside the allocator (holding its lock) must still answer.
TEST(CallStack, DumpingAllThreadsWhileOthersAllocateNeverHangs)
{
  ErrorLogCapture log;
  constexpr int ALLOCATORS = 4;
  std::atomic<bool> stop{false};
  // One counter per thread, so that a single stuck thread cannot hide behind the progress of the
  // others.
  std::atomic<int64_t> rounds[ALLOCATORS] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < ALLOCATORS; i++)
    threads.emplace_back([&, i] {
      // Relaxed is enough, since the flag guards no other data and the join orders the rest.
      while (!stop.load(std::memory_order_relaxed))
      {
        // Sizes run from 16 to 16 + 63 * 48 = 3040 bytes and then repeat, which spreads the calls
        // over many block sizes.
        void *p = tars_malloc(size_t(16 + (rounds[i] % 64) * 48));
        // A hundred characters do not fit inside the string object, so each round allocates both
        // the object and its text.
        std::string *s = new std::string(100, 'x');
        delete s;
        tars_free(p);
        rounds[i].fetch_add(1, std::memory_order_relaxed);
      }
    });
  // "Never hangs" is the dumping thread's bound: each dump ends within its
  // wait for the threads (plus time to log), whether or not every thread
  // was scheduled in time to answer. A loaded machine may leave a thread
  // unscheduled for a dump, which then ends short, not late.
  constexpr auto bound = std::chrono::milliseconds(THREAD_DUMP_WAIT_MSEC) + std::chrono::seconds(5);
  std::chrono::steady_clock::duration longest{};
  int64_t reported = 0;
  int whole_dumps = 0;
  for (int d = 0; d < 1000; d++)
  {
    const auto start = std::chrono::steady_clock::now();
    const int n = dump_all_threads_callstacks();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    reported += n;
    // Whole means the four allocating threads and the caller, five in all. The test asks for just
    // one such dump, because a busy machine may cut others short.
    whole_dumps += n >= ALLOCATORS + 1;
  }
  // Taken after the last dump, so any further round proves that the thread came back from its
  // handler.
  int64_t before[ALLOCATORS];
  for (int i = 0; i < ALLOCATORS; i++)
    before[i] = rounds[i].load();
  // A thread stuck in its handler (a lock taken inside it) stops for good.
  for (int i = 0; i < ALLOCATORS; i++)
    EXPECT_TRUE(wait_until([&] { return rounds[i].load() > before[i]; }))
      << "allocating thread " << i << " stopped: stuck in its handler";
  stop = true;
  for (std::thread &t : threads)
    t.join();
  EXPECT_LE(longest, bound) << "a dump outlived its wait bound";
  EXPECT_GT(whole_dumps, 0) << "no dump reached every thread";
  // Every thread that answered logged its stack.
  EXPECT_GE(log.count(LOGLEVEL_DEBUG, "======> thread 0x"), reported);
}
