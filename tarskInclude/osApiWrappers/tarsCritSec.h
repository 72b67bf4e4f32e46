#pragma once
// Recursive critical section: the same thread may enter again and the section
// is free once it has been left as often as entered.
#include <pthread.h>

#include <atomic>

struct CriticalSection
{
  pthread_mutex_t mutex;
  // The holder and how deep it entered, kept by the holder itself, so a full
  // release knows its levels instead of unlocking until an error.
  std::atomic<pthread_t> owner;
  int depth;
};

// The name is only for the reader of the code.
void create_critical_section(CriticalSection *cs, const char *name = nullptr);
// Null is ignored; the section is zero-filled afterwards.
void destroy_critical_section(CriticalSection *cs);
// Blocks until owned; the timeout is accepted for callers that pass one.
void enter_critical_section(CriticalSection *cs, int timeout_ms = -1);
void leave_critical_section(CriticalSection *cs);
bool try_enter_critical_section(CriticalSection *cs);
// Leaves until the calling thread no longer holds the section; the count
// given back re-enters it as deep as before.
int release_critical_section_fully(CriticalSection *cs);
void reenter_critical_section(CriticalSection *cs, int count);

// Scoped holder; a holder whose pointer was cleared leaves nothing.
class CriticalSectionLock
{
public:
  explicit CriticalSectionLock(CriticalSection &cs) : section(&cs) { enter_critical_section(section); }
  ~CriticalSectionLock()
  {
    if (section)
      leave_critical_section(section);
  }
  // Leaves now instead of at scope end.
  void unlock()
  {
    if (section)
      leave_critical_section(section);
    section = nullptr;
  }
  CriticalSectionLock(const CriticalSectionLock &) = delete;
  CriticalSectionLock &operator=(const CriticalSectionLock &) = delete;

private:
  CriticalSection *section;
};
