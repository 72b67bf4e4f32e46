// The profiler hooks with no profiler attached: every call is a no-op that returns a fixed value.
// An attached profiler replaces these bodies; the call sites need no change.
#include <util/tarsProfiler.h>

uint32_t profiler_flags = 1;

uint32_t profile_create_event_desc(const void *, int, uint32_t, const char *, uint32_t) { return 0; }
uint32_t profile_create_event_desc_copy(const void *, int, uint32_t, const char *, uint32_t) { return 0; }
uint64_t profile_begin_event(uint32_t, void *) { return 0; }
void profile_end_event(void *, uint64_t) {}
void profile_add_event_value(uint64_t, const char *, int64_t) {}
double get_avg_cpu_only_cycle_time_usec() { return 0.0; }
void reset_summed_cpu_only_cycle_time() {}
int profile_register_thread(const char *) { return 0; }
bool profile_unregister_thread() { return true; }
int profile_thread_priority_hint() { return 2; }
