// CriticalSection over a recursive pthread mutex.
// Recursive on purpose: engine callbacks may re-enter code that holds it.
#include <osApiWrappers/tarsCritSec.h>

#include <cstring>

void create_critical_section(CriticalSection *cs, const char *)
{
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->owner.store(pthread_t{}, std::memory_order_relaxed);
  cs->depth = 0;
}

namespace
{
void entered(CriticalSection *cs)
{
  if (cs->depth++ == 0)
    cs->owner.store(pthread_self(), std::memory_order_relaxed);
}
} // namespace

void destroy_critical_section(CriticalSection *cs)
{
  if (!cs)
    return;
  pthread_mutex_destroy(&cs->mutex);
  memset(&cs->mutex, 0, sizeof(cs->mutex));
  cs->owner.store(pthread_t{}, std::memory_order_relaxed);
  cs->depth = 0;
}

void enter_critical_section(CriticalSection *cs, int)
{
  // Sections are mostly held for a moment (a log line): a short spin on a
  // busy one spares both sides the sleep and the wake-up system calls.
  for (int i = 0; i < 100; i++)
  {
    if (pthread_mutex_trylock(&cs->mutex) == 0)
    {
      entered(cs);
      return;
    }
    __builtin_ia32_pause();
  }
  pthread_mutex_lock(&cs->mutex);
  entered(cs);
}

void leave_critical_section(CriticalSection *cs)
{
  if (cs->depth > 0 && pthread_equal(cs->owner.load(std::memory_order_relaxed), pthread_self()) && --cs->depth == 0)
    cs->owner.store(pthread_t{}, std::memory_order_relaxed);
  pthread_mutex_unlock(&cs->mutex);
}

bool try_enter_critical_section(CriticalSection *cs)
{
  if (pthread_mutex_trylock(&cs->mutex) != 0)
    return false;
  entered(cs);
  return true;
}

int release_critical_section_fully(CriticalSection *cs)
{
  // Only the holder's own record counts: another thread's levels are not ours.
  if (!pthread_equal(cs->owner.load(std::memory_order_relaxed), pthread_self()))
    return 0;
  const int count = cs->depth;
  for (int i = 0; i < count; i++)
    leave_critical_section(cs);
  return count;
}

void reenter_critical_section(CriticalSection *cs, int count)
{
  for (int i = 0; i < count; i++)
    enter_critical_section(cs);
}
