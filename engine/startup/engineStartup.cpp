// The engine's start-up steps: core initialisation, the processor probe and
// the random seed.
#include <startup/tarsStartup.h>
#include <debug/tarsFatal.h>
#include <math/tarsIntHash.h>
#include <math/tarsNoise.h>
#include <osApiWrappers/tarsPlatformInfo.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsStrCase.h>
#include "../osApiWrappers/cpuidProbe.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
char processor_description[128] = "n/a";
// Both the seed and the running state: each draw of engine_random_next moves it on.
uint32_t random_seed = 1234567;

// Three leaves of 16 bytes fill 48 characters and the last byte ends the text. It stays empty when
// the processor doesn't report leaf 0x80000004.
void read_brand(char (&brand)[49])
{
  brand[0] = 0;
  CpuidRegs r{};
  if (!cpuid_read(0x80000000u, r) || r.eax < 0x80000004u)
    return;
  for (uint32_t i = 0; i < 3; i++)
  {
    CpuidRegs leaf{};
    cpuid_read(0x80000002u + i, leaf);
    memcpy(brand + i * 16 + 0, &leaf.eax, 4);
    memcpy(brand + i * 16 + 4, &leaf.ebx, 4);
    memcpy(brand + i * 16 + 8, &leaf.ecx, 4);
    memcpy(brand + i * 16 + 12, &leaf.edx, 4);
  }
  brand[48] = 0;
}
} // namespace

void detect_cpu_features()
{
  char brand[49];
  read_brand(brand);
  CpuidRegs leaf1{};
  uint32_t ecx = cpuid_read(1, leaf1) ? leaf1.ecx : 0;
  // Tested from the newest down, so bits 19 and 9 together give SSE41. A failed probe left 0,
  // which gives SSE2.
  const char *sse = ecx & (1u << 20) ? "SSE42" : ecx & (1u << 19) ? "SSE41" : ecx & (1u << 9) ? "SSE3" : "SSE2";
  snprintf(processor_description, sizeof(processor_description), "<%.64s> %s%s", brand, sse,
    ecx & (1u << 23) ? " popcnt" : "");
}

const char *get_processor_description() { return processor_description; }

void init_engine_core()
{
  measure_profile_timer();
  init_quit_critical_section();
  detect_cpu_features();
  init_case_tables();
  init_main_thread_id();
}

uint32_t random_seed_from_clock_sum(uint32_t x) { return uint32_hash(x); }

void init_random_seed()
{
  // The unsigned sum may wrap; only its bits matter to the hash.
  uint32_t sum = uint32_t(time(nullptr)) + uint32_t(ref_time_ticks());
  random_seed = random_seed_from_clock_sum(sum);
  // Noise tables and the floating-point mode, before any script runs.
  math_startup_init();
}

uint32_t get_random_seed() { return random_seed; }

uint32_t engine_random_next()
{
  // Drawn from several threads (samplers of worker threads), so the step is atomic.
  const uint32_t state = std::atomic_ref<uint32_t>(random_seed).fetch_add(RANDOM_STATE_STEP) + RANDOM_STATE_STEP;
  // fetch_add returns the old state, so the step is added again to get this draw's own. The shift
  // drops the lowest bit and leaves 31, so the result fits a non-negative int.
  return random_draw_of_state(state) >> 1;
}
