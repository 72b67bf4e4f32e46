// Rate of the processor's time-stamp counter, used to turn counter
// differences (delayed-action lag checks, profiling) into time.
#include <osApiWrappers/tarsTime.h>
#include <debug/tarsLog.h>
#include "cpuidProbe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace
{
// Finds how fast the counter behind profile_ref_ticks runs and keeps its rate per second and per
// microsecond. measure_profile_timer takes the rate from CPUID if the processor states one, and
// otherwise times the counter against the reference clock across a short sleep. Until it has run,
// or after reset_profile_timer, the rates are those of one tick per nanosecond.
constexpr uint64_t LOAD_FREQUENCY = 1000000000;
constexpr uint32_t LOAD_TICKS_PER_USEC = 1000;

uint64_t ticks_frequency = LOAD_FREQUENCY;
uint32_t ticks_per_usec = LOAD_TICKS_PER_USEC;
bool timer_measured = false;

uint32_t leaf_eax(uint32_t leaf)
{
  CpuidRegs r{};
  return cpuid_read(leaf, r) ? r.eax : 0;
}

bool has_invariant_tsc()
{
  // An extended leaf may be asked for only if leaf 0x80000000 reports one at least that high.
  if (leaf_eax(0x80000000u) < 0x80000007u)
    return false;
  CpuidRegs r{};
  return cpuid_read(0x80000007u, r) && (r.edx & (1u << 8));
}

// The counter rate in kHz as the processor states it; 0 when it does not.
uint32_t stated_frequency_khz()
{
  uint32_t max_leaf = leaf_eax(0);
  if (max_leaf < 0x15)
    return 0;
  CpuidRegs r{};
  if (!cpuid_read(0x15, r))
    return 0;
  uint32_t denominator = r.eax, numerator = r.ebx, crystal_hz = r.ecx;
  if (!denominator || !numerator)
    return 0;
  // Dividing the crystal rate first keeps the product small: 24,000,000 Hz with the ratio 250/2
  // gives 250 * 24000 / 2 = 3,000,000 kHz. If 0x15 is the last leaf and the crystal rate is 0, the
  // result is 0 and the caller measures instead.
  if (max_leaf == 0x15 || crystal_hz >= 1000)
    return numerator * (crystal_hz / 1000) / denominator;
  return leaf_eax(0x16) * 1000; // base frequency in MHz
}
} // namespace

bool cpuid_read_hardware(uint32_t leaf, CpuidRegs &out)
{
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
  return true;
#else
  (void)leaf;
  out = {};
  return false;
#endif
}

cpuid_read_fn cpuid_read = &cpuid_read_hardware;

void reset_profile_timer()
{
  ticks_frequency = LOAD_FREQUENCY;
  ticks_per_usec = LOAD_TICKS_PER_USEC;
  timer_measured = false;
}

uint64_t profile_ref_ticks()
{
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#elif defined(__aarch64__)
  uint64_t v;
  asm volatile("mrs %0, cntvct_el0" : "=r"(v));
  return v;
#else
  return uint64_t(ref_time_ticks());
#endif
}

uint64_t profile_ticks_frequency() { return ticks_frequency; }
uint32_t profile_ticks_per_usec() { return ticks_per_usec; }

void measure_profile_timer()
{
  if (timer_measured)
    return;
  timer_measured = true;

  if (!has_invariant_tsc())
    logwarn("CPU doesn't support constant tsc, profiling is unreliable");

  if (uint32_t khz = stated_frequency_khz())
  {
    ticks_per_usec = khz / 1000;
    ticks_frequency = uint64_t(khz) * 1000;
    return;
  }

  init_time_base();
  int64_t t0 = ref_time_ticks();
  uint64_t c0 = profile_ref_ticks();
  sleep_msec(10);
  int64_t t1 = ref_time_ticks();
  uint64_t c1 = profile_ref_ticks();
  // The time that really passed is used, so a sleep that overruns does no harm: 36,000,000 ticks
  // in 12,000,000 ns give 3,000,000,000 per second.
  uint64_t freq = t1 > t0 ? uint64_t(double(c1 - c0) * 1e9 / double(t1 - t0)) : 0;
  uint64_t per_usec = freq / 1000000;
  // Kept at 1 or more, so a division by it cannot fail for a slow counter.
  ticks_per_usec = per_usec < 2 ? 1 : uint32_t(per_usec);
  ticks_frequency = freq ? freq : 1;
  logdbg("measure_profile_timer: freq %llu ticks_to_us %lu", ticks_frequency, ticks_per_usec);
}
