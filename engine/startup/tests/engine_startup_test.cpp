/*
 * Checks processor detection, random seeding and draws, and core start-up. Detection reads the
 * processor through the replaceable cpuid_read pointer, so a fake can supply chosen registers and
 * the description can be compared exactly. The random state is shared by the process, so the draw
 * test measures from the state it finds. Core start-up runs in a child process.
 */
#include <startup/tarsStartup.h>
#include <osApiWrappers/tarsProcess.h>
#include "../../osApiWrappers/cpuidProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
struct FakeCpu
{
  static inline uint32_t ecx1 = 0;
  static inline bool has_brand = true;

  // Leaf 0x80000000 reports the highest extended leaf: 0x80000008 covers the brand leaves,
  // 0x80000001 ends before them and so gives an empty brand.
  static bool read(uint32_t leaf, CpuidRegs &out)
  {
    out = {};
    // Three leaves of 16 bytes plus a terminator; the unused tail is zero.
    static const char brand[49] = "Test CPU @ 3.00GHz";
    if (leaf == 1)
      out.ecx = ecx1;
    else if (leaf == 0x80000000u)
      out.eax = has_brand ? 0x80000008u : 0x80000001u;
    else if (leaf >= 0x80000002u && leaf <= 0x80000004u)
    {
      const char *p = brand + (leaf - 0x80000002u) * 16;
      memcpy(&out.eax, p, 4);
      memcpy(&out.ebx, p + 4, 4);
      memcpy(&out.ecx, p + 8, 4);
      memcpy(&out.edx, p + 12, 4);
    }
    return true;
  }
};

struct UseFakeCpu
{
  UseFakeCpu() { cpuid_read = &FakeCpu::read; }
  ~UseFakeCpu() { cpuid_read = saved; }
  // The initialiser runs before the constructor body, so this holds the real reader and not the
  // fake.
  cpuid_read_fn saved = cpuid_read;
};
} // namespace

TEST(EngineStartup, ProcessorDescriptionNamesBrandAndBestSseLevel)
{
  UseFakeCpu fake;
  struct Case
  {
    uint32_t ecx;
    bool brand;
    const char *text;
  } cases[] = {
    {(1u << 20) | (1u << 19) | (1u << 23), true, "<Test CPU @ 3.00GHz> SSE42 popcnt"},
    {(1u << 19) | (1u << 9), true, "<Test CPU @ 3.00GHz> SSE41"},
    {1u << 9, false, "<> SSE3"},
    {0, true, "<Test CPU @ 3.00GHz> SSE2"},
  };
  for (const Case &c : cases)
  {
    FakeCpu::ecx1 = c.ecx;
    FakeCpu::has_brand = c.brand;
    detect_cpu_features();
    EXPECT_STREQ(get_processor_description(), c.text);
  }
}

TEST(EngineStartup, RandomSeedMixesTheClockSum)
{
  EXPECT_EQ(random_seed_from_clock_sum(0), 0xB042BB5Cu);
  EXPECT_NE(random_seed_from_clock_sum(1), random_seed_from_clock_sum(2));
  init_random_seed();
  EXPECT_NE(get_random_seed(), 1234567u);
}

TEST(EngineStartup, RandomDrawStepsTheStateAndGivesSpreadThirtyOneBitValues)
{
  const uint32_t before = get_random_seed();
  EXPECT_LT(engine_random_next(), 0x80000000u);
  EXPECT_EQ(get_random_seed(), before + 0x9E3779B9u);
  // Consecutive states differ by a constant; the hash must still spread the
  // draws over the range and keep odd and even values both frequent.
  int high = 0, odd = 0;
  for (int i = 0; i < 1000; i++)
  {
    const uint32_t v = engine_random_next();
    // 0x40000000 is the middle of the 31-bit range, so about 500 of the 1000 draws should count as
    // high.
    high += v >= 0x40000000u;
    odd += v & 1;
  }
  EXPECT_GT(high, 400);
  EXPECT_LT(high, 600);
  EXPECT_GT(odd, 400);
  EXPECT_LT(odd, 600);
}

TEST(EngineStartupDeathTest, CoreInitialisationRecordsTheMainThread)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag starts as true, so the check passes only if the second thread really ran and got
  // false.
  EXPECT_EXIT(
    {
      init_engine_core();
      bool other = true;
      std::thread([&] { other = is_main_thread(); }).join();
      _exit(is_main_thread() && !other && strcmp(get_processor_description(), "n/a") != 0 ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}
