#pragma once
// Profiler hooks. No profiler is attached in this build: every call does
// nothing and returns a fixed value, and call sites skip begin/end and value
// calls through the flags word, so attaching one needs no change at the sites.
#include <cstdint>

namespace profiler
{
enum : uint32_t
{
  FLAG_EVENTS = 2, // begin/end events
  FLAG_VALUES = 8, // values attached to events
};
} // namespace profiler

extern uint32_t profiler_flags;

inline bool profile_events_enabled() { return (profiler_flags & profiler::FLAG_EVENTS) != 0; }
inline bool profile_values_enabled() { return (profiler_flags & profiler::FLAG_VALUES) != 0; }

uint32_t profile_create_event_desc(const void *ptr, int source_line, uint32_t flags, const char *name,
  uint32_t reserved);
uint32_t profile_create_event_desc_copy(const void *ptr, int source_line, uint32_t flags, const char *name,
  uint32_t reserved);
uint64_t profile_begin_event(uint32_t desc_id, void *event_record);
void profile_end_event(void *reserved, uint64_t token);
void profile_add_event_value(uint64_t token, const char *name, int64_t value);

// One event over a scope, when a profiler takes events; its description is
// made on first use into `desc` (a variable of the call site, 0 at first).
class ProfileScope
{
public:
  ProfileScope(uint32_t &desc, const char *name)
  {
    if (!profile_events_enabled())
      return;
    if (!desc)
      desc = profile_create_event_desc(nullptr, 0, 0, name, 0);
    token = profile_begin_event(desc, nullptr);
    active = true;
  }
  ~ProfileScope()
  {
    if (active)
      profile_end_event(nullptr, token);
  }
  ProfileScope(const ProfileScope &) = delete;
  ProfileScope &operator=(const ProfileScope &) = delete;
  void addValue(const char *name, int64_t value)
  {
    if (active && profile_values_enabled())
      profile_add_event_value(token, name, value);
  }

private:
  uint64_t token = 0;
  bool active = false;
};
double get_avg_cpu_only_cycle_time_usec();
void reset_summed_cpu_only_cycle_time();
// Used only by job-manager threads.
int profile_register_thread(const char *name);
bool profile_unregister_thread();
int profile_thread_priority_hint();
