/*
 * Checks the clock and sleep functions, local time, the profile timer's tick rate and a few facts
 * about the platform. Timing checks use firm lower bounds and generous upper ones, so a busy
 * machine does not fail them. The profile timer tests swap the CPUID reader for one that answers
 * from a table, which makes the rate predictable; the fixture puts the hardware reader back after
 * each test. The last tests cover console model names, the host architecture and the
 * floating-point mode.
 */
#include <osApiWrappers/tarsTime.h>
#include <osApiWrappers/tarsPlatformInfo.h>
#include "../cpuidProbe.h"
#include <testing/logCapture.h>
#include "testWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pthread.h>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// Runs in a fresh process so no earlier test has set the time base yet.
TEST(TimeBaseDeathTest, StartsAtZeroAndIsSetOnlyOnce)
{
  // The threadsafe style runs the test binary anew for the child, whereas a plain fork would
  // inherit a time base already set. If the second init_time_base reset the clock, `later` would
  // fall back near 0 instead of reaching 30.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      init_time_base();
      int first = get_time_msec();
      sleep_msec(30);
      init_time_base();
      int later = get_time_msec();
      bool ok = first == 0 && later >= 30;
      fprintf(stderr, "first=%d later=%d\n", first, later);
      std::_Exit(ok ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}

TEST(Time, ConversionsFollowTheMonotonicClock)
{
  int64_t ref = ref_time_ticks();
  sleep_msec(5);
  EXPECT_GE(get_time_usec(ref), 5000);
  EXPECT_GE(get_time_nsec(ref), 5000000);
  // A tick is one nanosecond: 7 microseconds add 7000, and 12345 ticks convert to 12 with the rest
  // cut off.
  EXPECT_EQ(rel_ref_time_ticks(ref, 7), ref + 7000);
  EXPECT_EQ(ref_time_delta_to_usec(12345), 12);
}

TEST(Time, NonPositiveSleepsOnlyYield)
{
  // A negative time must not turn into a huge unsigned wait; half a second is ample for a mere
  // yield.
  for (int ms : {0, -5})
  {
    int64_t t0 = ref_time_ticks();
    sleep_msec(ms);
    EXPECT_LT(elapsed_msec(t0), 500) << ms;
  }
  int64_t t0 = ref_time_ticks();
  sleep_usec(0);
  sleep_usec(-1);
  EXPECT_LT(elapsed_msec(t0), 500);
}

namespace
{
std::atomic<int> signals_seen{0};
void count_signal(int) { signals_seen++; }
} // namespace

TEST(Time, SleepRunsItsFullTimeThroughSignals)
{
  struct sigaction sa
  {};
  sa.sa_handler = &count_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: nanosleep is cut short with EINTR
  struct sigaction old
  {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  // Signals are aimed at this thread, because one delivered to another thread would not interrupt
  // its sleep.
  pthread_t sleeper = pthread_self();
  std::atomic<bool> stop{false};
  std::thread pinger([&] {
    while (!stop)
    {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int64_t t0 = ref_time_ticks();
  sleep_msec(120);
  int slept = elapsed_msec(t0);
  stop = true;
  // The pinger has to end before the old handler returns, since the default action of SIGUSR1
  // would kill the process.
  pinger.join();
  sigaction(SIGUSR1, &old, nullptr);
  // Without at least one signal the sleep was not interrupted and the length check below would
  // prove nothing.
  EXPECT_GT(signals_seen.load(), 0);
  EXPECT_GE(slept, 120);
}

TEST(Time, LocalTime)
{
  EXPECT_EQ(get_local_time(nullptr), -1);
  TarsDateTime t{};
  ASSERT_EQ(get_local_time(&t), 0);
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_EQ(t.microsecond, 0u);
}

// --- profile timer -----------------------------------------------------------

namespace
{
// A processor with chosen CPUID leaves; missing leaves read as zeros.
struct FakeCpu
{
  std::map<uint32_t, CpuidRegs> leaves;
};
// Global because the CPUID reader is a plain function pointer and cannot carry the table. It must
// be set before fake_cpuid runs, which reads through it unchecked.
FakeCpu *fake_cpu = nullptr;

bool fake_cpuid(uint32_t leaf, CpuidRegs &out)
{
  auto it = fake_cpu->leaves.find(leaf);
  out = it == fake_cpu->leaves.end() ? CpuidRegs{} : it->second;
  return true;
}

// Leaf 0 and leaf 0x80000000 state the highest basic and extended leaf available. Bit 8 of the
// last register of leaf 0x80000007 says that the counter runs at a constant rate.
FakeCpu make_cpu(uint32_t max_leaf, CpuidRegs leaf15, uint32_t leaf16_mhz, bool invariant_tsc)
{
  FakeCpu cpu;
  cpu.leaves[0] = {max_leaf, 0, 0, 0};
  cpu.leaves[0x15] = leaf15;
  cpu.leaves[0x16] = {leaf16_mhz, 0, 0, 0};
  cpu.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
  cpu.leaves[0x80000007u] = {0, 0, 0, invariant_tsc ? 1u << 8 : 0};
  return cpu;
}

class ProfileTimer : public testing::Test
{
protected:
  void TearDown() override
  {
    // The hardware reader returns before the table pointer is cleared, so fake_cpuid is not left
    // installed with a null table. The reset then drops the rate taken from the fake processor.
    cpuid_read = &cpuid_read_hardware;
    fake_cpu = nullptr;
    reset_profile_timer();
  }
  void measureWith(FakeCpu cpu)
  {
    // Kept in a member because `fake_cpu` points at it after this call returns. The reset is
    // needed since only the first measurement after it takes effect.
    cpu_ = std::move(cpu);
    fake_cpu = &cpu_;
    cpuid_read = &fake_cpuid;
    reset_profile_timer();
    measure_profile_timer();
  }
  FakeCpu cpu_;
};

const char *const NO_CONSTANT_TSC = "CPU doesn't support constant tsc, profiling is unreliable";
} // namespace

// The rate is crystal frequency * ebx / eax of leaf 0x15: 24000000 * 200 / 2 gives 2400000000 Hz,
// or 2400 ticks per microsecond.
TEST_F(ProfileTimer, RateFromTheCrystalLeaf)
{
  struct Case
  {
    uint32_t max_leaf;
    CpuidRegs leaf15;
    uint32_t leaf16_mhz;
    uint64_t frequency;
    uint32_t per_usec;
  } cases[] = {
    {0x16, {2, 200, 24000000, 0}, 0, 2400000000ull, 2400},
    // Above the 32-bit range in Hz; the kHz value still fits.
    {0x16, {1, 200, 25000000, 0}, 0, 5000000000ull, 5000},
    // No crystal frequency stated: the base frequency of leaf 0x16.
    {0x16, {2, 200, 0, 0}, 3100, 3100000000ull, 3100},
    {0x15, {3, 250, 19200000, 0}, 0, 1600000000ull, 1600},
  };
  for (const Case &c : cases)
  {
    ErrorLogCapture log;
    measureWith(make_cpu(c.max_leaf, c.leaf15, c.leaf16_mhz, true));
    EXPECT_EQ(profile_ticks_frequency(), c.frequency) << c.leaf15.ecx;
    EXPECT_EQ(profile_ticks_per_usec(), c.per_usec) << c.leaf15.ecx;
    EXPECT_TRUE(log.messages().empty()) << c.leaf15.ecx;
  }
}

TEST_F(ProfileTimer, MeasuredWhenTheProcessorStatesNoRate)
{
  // Each processor lacks something: the first stops below leaf 0x15 although the table holds one,
  // the second states no crystal frequency and has no leaf 0x16, the third has a zero divisor. The
  // rate is then measured on the real machine, so only a lower bound can be checked.
  for (FakeCpu cpu : {make_cpu(0x0d, {2, 200, 24000000, 0}, 0, true), make_cpu(0x15, {2, 200, 0, 0}, 0, true),
         make_cpu(0x16, {0, 200, 24000000, 0}, 2000, true)})
  {
    ErrorLogCapture log;
    measureWith(cpu);
    EXPECT_GE(profile_ticks_frequency(), 1u);
    EXPECT_GE(profile_ticks_per_usec(), 1u);
    EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "measure_profile_timer: freq "));
    EXPECT_FALSE(log.has(LOGLEVEL_WARN, NO_CONSTANT_TSC));
  }
}

TEST_F(ProfileTimer, WarnsWithoutInvariantCounter)
{
  ErrorLogCapture log;
  measureWith(make_cpu(0x16, {2, 200, 24000000, 0}, 0, false));
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, NO_CONSTANT_TSC));
  EXPECT_EQ(profile_ticks_frequency(), 2400000000ull);

  // Extended leaves that stop short of 0x80000007 say the same.
  FakeCpu cpu = make_cpu(0x16, {2, 200, 24000000, 0}, 0, true);
  // The constant-rate bit is still set in leaf 0x80000007, but that leaf now lies above the stated
  // maximum and must not count.
  cpu.leaves[0x80000000u].eax = 0x80000001u;
  // Cleared so that the first warning cannot satisfy the second check.
  log.clear();
  measureWith(cpu);
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, NO_CONSTANT_TSC));
}

TEST_F(ProfileTimer, OnlyTheFirstCallMeasures)
{
  measureWith(make_cpu(0x16, {2, 200, 24000000, 0}, 0, true));
  // Changes the table in place under `fake_cpu`. A second measurement would give 5000000000 and
  // log a warning, so the old rate and an empty log show that there was none.
  cpu_ = make_cpu(0x16, {1, 200, 25000000, 0}, 0, false);
  ErrorLogCapture log;
  measure_profile_timer();
  EXPECT_EQ(profile_ticks_frequency(), 2400000000ull);
  EXPECT_TRUE(log.messages().empty());
}

// --- platform -----------------------------------------------------------------

TEST(PlatformInfo, ConsoleModelRevisions)
{
  // The index is the model number; a number without a revision, or outside the range, gives an
  // empty string rather than null.
  const char *expected[] = {"", "", "PRO", "", "S", "X", "LOCKHART", "ANACONDA", "", "PRO", ""};
  for (int model = 0; model <= 10; model++)
    EXPECT_STREQ(get_console_model_revision(model), expected[model]) << model;
  EXPECT_STREQ(get_console_model_revision(-1), "");
  EXPECT_EQ(get_console_model(), 0);
}

TEST(PlatformInfo, HostArchitecture)
{
  EXPECT_STREQ(host_arch_from_machine("aarch64"), "arm64");
  EXPECT_STREQ(host_arch_from_machine("arm64"), "arm64");
  EXPECT_STREQ(host_arch_from_machine("x86_64"), "x86_64");
  EXPECT_STREQ(host_arch_from_machine(""), "?");
  EXPECT_STREQ(host_arch_from_machine(nullptr), "?");
  std::string arch = get_host_arch();
  EXPECT_TRUE(arch == "arm64" || arch == "x86_64") << arch;
}

TEST(PlatformInfo, FloatModeFlushesDenormalsAndRoundsToNearest)
{
#if defined(__x86_64__) || defined(__i386__)
  unsigned saved = _mm_getcsr();
  // Starts from a rounding mode other than the wanted one, so the check cannot pass merely because
  // the default was already right.
  _mm_setcsr((saved & ~0x6000u) | 0x4000u); // round up
  enable_float_flush_to_zero();
  unsigned csr = _mm_getcsr();
  EXPECT_EQ(csr & 0x6000u, 0u);          // to nearest
  EXPECT_EQ(csr & 0x8040u, 0x8040u);     // flush to zero, denormals are zero
  EXPECT_EQ(csr & 0x1F80u, saved & 0x1F80u); // exception masks untouched
#else
  enable_float_flush_to_zero();
#endif
  // The volatile variables force the division to happen at run time, under the mode just set. Half
  // of FLT_MIN is 2^-127, below the smallest normal 2^-126, so it has to be flushed to zero.
  volatile float smallest_normal = FLT_MIN;
  volatile float half = smallest_normal / 2.0f; // a denormal result
  EXPECT_EQ(half, 0.0f);
}
