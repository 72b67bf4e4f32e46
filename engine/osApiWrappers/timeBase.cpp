// Monotonic time base, sleeps and calendar time.
#include <osApiWrappers/tarsTime.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

static int64_t monotonic_nsec()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Adding tv_nsec directly requires a tick to be one nanosecond.
  return int64_t(ts.tv_sec) * REF_TIME_TICKS_PER_SEC + ts.tv_nsec;
}

// Sampled at program load so times are sensible before start-up sets it;
// a static initialiser that asks for the time before that one ran samples it
// itself.
static constinit std::atomic<int64_t> time_base{0};
static bool time_base_locked = false;

static int64_t load_time_base()
{
  int64_t base = time_base.load(std::memory_order_relaxed);
  // Zero means that no base has been sampled yet.
  if (base == 0)
  {
    int64_t now = monotonic_nsec();
    // When another thread wins the exchange, base receives that thread's value, so both use the
    // same base.
    base = time_base.compare_exchange_strong(base, now) ? now : base;
  }
  return base;
}
static const int64_t time_base_at_load = load_time_base();

void init_time_base()
{
  if (time_base_locked)
    return;
  // Replaces the load-time sample, so get_time_msec restarts near zero; later calls leave it
  // alone.
  time_base.store(monotonic_nsec());
  time_base_locked = true;
}

int64_t ref_time_ticks() { return monotonic_nsec(); }
// The int result covers about 35 minutes from ref.
int get_time_usec(int64_t ref) { return int((monotonic_nsec() - ref) / 1000); }
int get_time_msec() { return int((monotonic_nsec() - load_time_base()) / 1000000); }
int64_t get_time_nsec(int64_t ref) { return monotonic_nsec() - ref; }

static void sleep_nsec(int64_t nsec)
{
  // nanosleep needs the nanosecond part below one second: 1500000000 becomes 1 s and 500000000 ns.
  timespec req{time_t(nsec / REF_TIME_TICKS_PER_SEC), long(nsec % REF_TIME_TICKS_PER_SEC)};
  timespec rem{};
  // A signal cuts the sleep short, so it goes on with the time left.
  while (nanosleep(&req, &rem) != 0 && errno == EINTR)
    req = rem;
}

void sleep_usec(int64_t usec)
{
  if (usec <= 0)
    sched_yield();
  else
    sleep_nsec(usec * 1000);
}

void sleep_msec(int ms)
{
  if (ms <= 0)
    sched_yield();
  else
    sleep_nsec(int64_t(ms) * 1000000);
}

int get_local_time(TarsDateTime *out)
{
  if (!out)
    return -1;
  auto fail = [] { return errno ? errno : -1; };
  // Cleared so that fail cannot return a stale error.
  errno = 0;
  time_t now = time(nullptr);
  if (now == time_t(-1))
    return fail();
  tm lt;
  if (!localtime_r(&now, &lt))
    return fail();
  // tm counts years from 1900 and months from 0.
  out->year = uint16_t(lt.tm_year + 1900);
  out->month = uint16_t(lt.tm_mon + 1);
  out->day = uint16_t(lt.tm_mday);
  out->hour = uint16_t(lt.tm_hour);
  out->minute = uint16_t(lt.tm_min);
  out->second = uint16_t(lt.tm_sec);
  out->microsecond = 0;
  return 0;
}
