#pragma once
// Monotonic time, sleeping, the processor's time-stamp counter rate and the
// local calendar time. Reference ticks are nanoseconds of the monotonic clock.
#include <cstdint>

// The first call sets the time base to now; later calls do nothing.
void init_time_base();
int64_t ref_time_ticks();
// Whole microseconds since `ref` (reference ticks).
int get_time_usec(int64_t ref);
// Whole milliseconds since the time base.
int get_time_msec();

constexpr int64_t REF_TIME_TICKS_PER_SEC = 1000000000;
inline int64_t rel_ref_time_ticks(int64_t ref, int64_t usec) { return ref + usec * 1000; }
inline int64_t ref_time_delta_to_usec(int64_t delta) { return delta / 1000; }
int64_t get_time_nsec(int64_t ref);

// A value <= 0 yields the processor; a signal does not cut the sleep short.
void sleep_usec(int64_t usec);
void sleep_msec(int ms);

// Time-stamp counter. Until measure_profile_timer has run the rate is the
// assumed 1 GHz (1000 ticks per microsecond).
uint64_t profile_ref_ticks();
void measure_profile_timer();
uint64_t profile_ticks_frequency();
uint32_t profile_ticks_per_usec();

struct TarsDateTime
{
  uint16_t year;
  uint16_t month; // 1..12
  uint16_t day, hour, minute, second;
  uint32_t microsecond; // always 0
};
// 0, or the errno of the failing call (-1 when that is 0); -1 for null.
int get_local_time(TarsDateTime *out);
