#include <osApiWrappers/tarsCritSec.h>

#include <cstring>

void create_critical_section(CriticalSection *cs, const char *)
{
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void destroy_critical_section(CriticalSection *cs)
{
  if (!cs)
    return;
  pthread_mutex_destroy(&cs->mutex);
  memset(cs, 0, sizeof(*cs));
}

void enter_critical_section(CriticalSection *cs, int)
{
  // Sections are mostly held for a moment (a log line): a short spin on a
  // busy one spares both sides the sleep and the wake-up system calls.
  for (int i = 0; i < 100; i++)
  {
    if (pthread_mutex_trylock(&cs->mutex) == 0)
      return;
    __builtin_ia32_pause();
  }
  pthread_mutex_lock(&cs->mutex);
}
void leave_critical_section(CriticalSection *cs) { pthread_mutex_unlock(&cs->mutex); }
bool try_enter_critical_section(CriticalSection *cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }

int release_critical_section_fully(CriticalSection *cs)
{
  // Unlocking a recursive mutex the caller does not hold fails with EPERM.
  int count = 0;
  while (pthread_mutex_unlock(&cs->mutex) == 0)
    count++;
  return count;
}

void reenter_critical_section(CriticalSection *cs, int count)
{
  for (int i = 0; i < count; i++)
    pthread_mutex_lock(&cs->mutex);
}
