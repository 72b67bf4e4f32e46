// TaThread: engine threads with names, priorities and stack sizes, and the process-wide list of started threads.
// The list's lock guards only its links and the running-to-finished step; no platform call runs under it.
#include <osApiWrappers/tarsThread.h>
#include <osApiWrappers/tarsEvent.h>
#include <osApiWrappers/tarsSpinLock.h>
#include <osApiWrappers/tarsTime.h>
#include <osApiWrappers/tarsPlatformInfo.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogThread.h>
#include "platformError.h"

#include <climits>
#include <cstring>
#include <sched.h>

// The process-wide list of started threads. Its lock guards only the links
// and the running -> finished step; no platform call runs under it.
struct ThreadList
{
  static inline constinit SpinLock lock;
  static inline TaThread *head = nullptr;
  static inline TaThread *tail = nullptr;

  static bool containsLocked(const TaThread *t)
  {
    for (TaThread *p = head; p; p = p->nextThread)
      if (p == t)
        return true;
    return false;
  }
  static void add(TaThread *t)
  {
    SpinLockHolder g(lock);
    t->nextThread = nullptr;
    if (tail)
      tail->nextThread = t;
    else
      head = t;
    tail = t;
  }
  static bool remove(TaThread *t)
  {
    SpinLockHolder g(lock);
    TaThread *prev = nullptr;
    for (TaThread *p = head; p; prev = p, p = p->nextThread)
    {
      if (p != t)
        continue;
      (prev ? prev->nextThread : head) = p->nextThread;
      if (tail == p)
        tail = prev;
      p->nextThread = nullptr;
      return true;
    }
    return false;
  }
  static void finish(TaThread *t)
  {
    SpinLockHolder g(lock);
    int32_t running = TaThread::STATE_RUNNING;
    if (containsLocked(t))
      t->state.compare_exchange_strong(running, TaThread::STATE_FINISHED);
  }
};

void thread_list_add(TaThread *t) { ThreadList::add(t); }
bool thread_list_remove(TaThread *t) { return ThreadList::remove(t); }
bool TaThread::isListed(const TaThread *t)
{
  SpinLockHolder g(ThreadList::lock);
  return ThreadList::containsLocked(t);
}

namespace
{
// The TaThread whose execute() runs on this platform thread. Cleared when
// that object deletes itself, so the thread entry no longer touches it.
constinit thread_local TaThread *current_ta_thread = nullptr;
} // namespace

bool change_thread_priority(int delta, const char *name)
{
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
  {
    logerr("failed to set thread sched params <%s>", name);
    return false;
  }
  param.sched_priority += delta;
  if (pthread_setschedparam(pthread_self(), policy, &param) != 0)
    logwarn("failed to set thread sched params (%d:%d) <%s>", policy, param.sched_priority, name);
  return true;
}

void set_current_thread_name(const char *name) { debug_log_set_thread_name(name); }

TaThread::TaThread(const char *thread_name, size_t stack_size, int prio, uint64_t affinity_mask) :
  priority(prio), affinity(affinity_mask), stackSize(stack_size * 2)
{
  if (!thread_name)
    thread_name = "TaThread";
  size_t n = strnlen(thread_name, NAME_CAPACITY - 1);
  memcpy(name, thread_name, n);
  name[n] = 0;
}

TaThread::~TaThread()
{
  if (current_ta_thread == this)
  {
    // Deleting itself at the end of its run: nobody else can join it.
    ThreadList::remove(this);
    debug_log_set_thread_name(nullptr);
    if (hasThread)
      if (int err = pthread_detach(pthread_self()))
        logdbg("thread_detach(%s) failed with %d", name, err);
    current_ta_thread = nullptr;
    return;
  }
  if (isRunning())
    logdbg("thread <%s> still runs as its object goes away; waiting for it to end", name);
  terminate(true, -1, nullptr);
}

bool TaThread::start()
{
  int32_t idle = STATE_IDLE;
  if (!state.compare_exchange_strong(idle, STATE_RUNNING))
    return false;
  ThreadList::add(this);
  terminating.store(0);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize)
    pthread_attr_setstacksize(&attr, stackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stackSize);
  // Set before the thread exists: a thread that deletes itself may be gone
  // by the time pthread_create returns, so nothing here touches it after.
  hasThread = true;
  int err = pthread_create(&threadId, &attr, &TaThread::threadEntry, this);
  pthread_attr_destroy(&attr);
  if (err == 0)
    return true;

  hasThread = false;
  state.store(STATE_IDLE);
  ThreadList::remove(this);
  char buf[128];
  logerr("Failed to start thread <%s> stackSize/flexa=%d/%d KB with error %d: %s", name, int64_t(stackSize >> 10), -1,
    err, platform_error_text(err, buf, sizeof(buf)));
  return false;
}

void *TaThread::threadEntry(void *arg)
{
  TaThread *t = static_cast<TaThread *>(arg);
  current_ta_thread = t;
  // A stack overflow in this thread still reaches the crash handler.
  ThreadCrashSignalStack signal_stack;
  if (t->priority)
    change_thread_priority(t->priority, t->name);
  debug_log_set_thread_name(t->name);
  enable_float_flush_to_zero();
  t->execute();
  if (current_ta_thread == t)
  {
    debug_log_set_thread_name(nullptr);
    ThreadList::finish(t);
  }
  current_ta_thread = nullptr;
  return nullptr;
}

void TaThread::joinAndUnlist()
{
  if (hasThread)
  {
    if (int err = pthread_join(threadId, nullptr))
      logdbg("thread_join(%s) failed with %d", name, err);
    hasThread = false;
  }
  ThreadList::remove(this);
  state.store(STATE_IDLE);
}

void TaThread::terminate(bool wait, int timeout_ms, OsEvent *wake)
{
  if (state.load() == STATE_IDLE)
    return;
  terminating.store(1);
  if (wake)
    os_event_set(wake);
  if (current_ta_thread == this)
    return; // a thread cannot wait for itself; its owner joins it once it ended

  if (wait && timeout_ms < 0)
  {
    joinAndUnlist();
    return;
  }
  if (wait && timeout_ms > 0)
  {
    int t0 = get_time_msec();
    while (state.load() == STATE_RUNNING && get_time_msec() - t0 < timeout_ms)
      sleep_msec(0);
  }
  if (state.load() == STATE_RUNNING)
  {
    logdbg("thread <%s> still runs; it stays listed until it ends", name);
    return;
  }
  joinAndUnlist();
}

void TaThread::applyPriority()
{
  if (priority)
    change_thread_priority(priority, name);
}

void TaThread::markFinished()
{
  ThreadList::finish(this);
  debug_log_set_thread_name(nullptr);
}

void TaThread::terminateAll(bool wait, int timeout_ms)
{
  {
    SpinLockHolder g(ThreadList::lock);
    for (TaThread *p = ThreadList::head; p; p = p->nextThread)
      p->terminating.store(1);
  }
  if (!wait)
    return;
  auto any_running = [] {
    SpinLockHolder g(ThreadList::lock);
    for (TaThread *p = ThreadList::head; p; p = p->nextThread)
      if (p->state.load() == STATE_RUNNING)
        return true;
    return false;
  };
  int t0 = get_time_msec();
  while (any_running() && get_time_msec() - t0 < timeout_ms)
    sleep_msec(10);
}
