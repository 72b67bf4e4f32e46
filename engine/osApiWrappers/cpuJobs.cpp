// Job managers. Every manager thread is joined before its record goes away:
// release_done_jobs and term free a slot only after joining its ended thread,
// and term keeps the records of threads that are still running.
#include <osApiWrappers/tarsCpuJobs.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsEvent.h>
#include <osApiWrappers/tarsPlatformInfo.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsProfiler.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogThread.h>
#include "platformError.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace cpujobs
{
namespace
{
// Runs jobs on a table of manager threads, each with its own queue, done list, wake event and
// lock. add_job links a job in, starts the thread if there is none and sets the event;
// manager_main then runs the queue from its head and moves jobs marked keep to the done list,
// where they wait for release_done_jobs or a cancel call. The global lock covers setting up and
// freeing slots, a manager's own lock covers its lists, and where both are held the global one is
// taken first. Managers can be used only between init and term.
enum : int32_t
{
  // The order of the values counts: stop_job_manager takes anything above MGR_FREE as active,
  // is_job_manager_stopping anything above MGR_RUNNING as stopping.
  MGR_ENDED = -1, // thread ended, record not yet freed
  MGR_FREE = 0,
  MGR_CREATED = 1, // no thread; the next job starts one
  MGR_RUNNING = 2,
  MGR_FINISH_QUEUE = 3,
  MGR_STOP = 4, // stop after the current job
};

// A job stays at the head of the queue while it runs and is unlinked only after run() returns, so
// other threads may change the queue only behind the head.
struct Manager
{
  IJob *queueHead = nullptr, *queueTail = nullptr;
  IJob *doneHead = nullptr, *doneTail = nullptr;
  std::atomic<int32_t> state{MGR_FREE};
  int idleTimeoutMs = 0;
  int priority = 0;
  int64_t affinity = 0; // kept; not applied on this platform
  OsEvent wake;
  pthread_t thread{};
  bool hasThread = false; // a thread that is running or ended but not joined
  CriticalSection lock;
  char name[16] = {};
  size_t stackSize = 0;
};

int core_count = 0;
// create_job_manager searches from here up. With 8 cores and per-core slots reserved, slots 0 to 7
// are left to start_job_manager.
int first_named_slot = 0;
int slot_count = 0;
// Last slot the table scans visit. Freeing a slot does not lower it, so the scans also meet
// MGR_FREE records.
int highest_used = -1;
// Not freed at exit: manager threads may still use it then.
Manager *slots = nullptr;
std::atomic<bool> inited{false};
constinit thread_local bool on_manager_thread = false;

// Created on first use and never destroyed, so it outlives every caller.
CriticalSection &global_lock()
{
  static struct Holder
  {
    CriticalSection cs;
    Holder() { create_critical_section(&cs, "cpujobs"); }
  } holder;
  return holder.cs;
}

Manager *manager_at(int index)
{
  if (!inited.load() || index < 0 || index >= slot_count)
    return nullptr;
  return &slots[index];
}

void apply_priority(Manager &m)
{
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
  {
    logerr("failed to set thread sched params for jobMgr <%s>", m.name);
    return;
  }
  param.sched_priority += m.priority;
  if (pthread_setschedparam(pthread_self(), policy, &param) != 0)
    logerr("failed to set thread sched params (%d:%d) for jobMgr M%s>", policy, param.sched_priority, m.name);
}

void append(IJob *&head, IJob *&tail, IJob *job)
{
  job->next = nullptr;
  if (tail)
    tail->next = job;
  else
    head = job;
  tail = job;
}

// Releases a chain of jobs; called outside every lock.
void release_chain(IJob *job)
{
  while (job)
  {
    IJob *next = job->next;
    job->next = nullptr;
    job->release();
    job = next;
  }
}

void *manager_main(void *arg)
{
  Manager &m = *static_cast<Manager *>(arg);
  // A stack overflow on a worker still reaches the crash handler.
  ThreadCrashSignalStack signal_stack;
  on_manager_thread = true;
  debug_log_set_thread_name(m.name);
  profile_register_thread(m.name);
  enable_float_flush_to_zero();
  if (m.priority)
    apply_priority(m);

  for (;;)
  {
    unsigned timeout = m.idleTimeoutMs > 0 ? unsigned(m.idleTimeoutMs) : OS_EVENT_WAIT_INFINITE;
    if (os_event_wait(&m.wake, timeout) == ETIMEDOUT)
    {
      // add_job queues under this same lock: either its job is seen here and the thread stays, or
      // the state is already MGR_CREATED and add_job starts a new thread. If a stop was requested,
      // the exchange fails and the thread goes back to wait for the event that comes with it.
      CriticalSectionLock g(m.lock);
      int32_t running = MGR_RUNNING;
      // Idle for too long: end; the next job starts a new thread, which
      // joins this one first.
      if (!m.queueHead && m.state.compare_exchange_strong(running, MGR_CREATED))
        break;
      continue;
    }

    for (;;)
    {
      // The lock covers only this look, so run() itself may add other jobs here. On MGR_STOP the
      // remaining queue stays linked, and free_slot later releases it without running it.
      enter_critical_section(&m.lock);
      IJob *job = m.queueHead;
      bool stop = m.state.load() == MGR_STOP;
      leave_critical_section(&m.lock);
      if (!job || stop)
        break;

      if (!job->profilerDesc)
      {
        bool copy = false;
        const char *job_name = job->getProfilerName(copy);
        job->profilerDesc = copy ? profile_create_event_desc_copy(nullptr, 0, 0, job_name, 0)
                                 : profile_create_event_desc(nullptr, 0, 0, job_name, 0);
      }
      uint64_t token = profile_events_enabled() ? profile_begin_event(job->profilerDesc, nullptr) : 0;
      job->run();
      if (token)
        profile_end_event(nullptr, token);

      CriticalSectionLock g(m.lock);
      // next is read after run(), under the lock, because jobs may have been put in or cancelled
      // behind the head meanwhile.
      m.queueHead = job->next;
      if (!m.queueHead)
        m.queueTail = nullptr;
      // Once this lock is let go, a job without keep is not touched again and its owner may reuse
      // it; is_job_queued takes the same lock, so it cannot report that too early.
      job->next = nullptr;
      if (job->keep)
        append(m.doneHead, m.doneTail, job);
    }

    CriticalSectionLock g(m.lock);
    int32_t st = m.state.load();
    if (st == MGR_STOP || (st == MGR_FINISH_QUEUE && !m.queueHead))
    {
      // After leaving this lock the thread must not take it again, since free_slot holds it while
      // joining.
      m.state.store(MGR_ENDED);
      break;
    }
  }

  debug_log_set_thread_name(nullptr);
  profile_unregister_thread();
  on_manager_thread = false;
  return nullptr;
}

// Under the manager's lock. A thread that ended on its idle timeout is joined
// before the new one starts.
int start_thread(Manager &m)
{
  if (m.hasThread)
  {
    // Joining under the lock does not deadlock: the old thread let go of the lock as it left its
    // loop and does not take it again.
    pthread_join(m.thread, nullptr);
    m.hasThread = false;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Zero keeps the system's default. Smaller sizes are raised, because pthread_attr_setstacksize
  // refuses anything below PTHREAD_STACK_MIN.
  if (m.stackSize)
    pthread_attr_setstacksize(&attr, m.stackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : m.stackSize);
  int err = pthread_create(&m.thread, &attr, &manager_main, &m);
  pthread_attr_destroy(&attr);
  m.hasThread = err == 0;
  return err;
}

// Under the global lock.
void setup_slot(Manager &m, int index, const char *name, size_t stack_size, int priority, int64_t affinity,
  int idle_ms)
{
  create_critical_section(&m.lock, "jobcrit");
  m.queueHead = m.queueTail = m.doneHead = m.doneTail = nullptr;
  if (name && *name)
  {
    size_t n = strnlen(name, sizeof(m.name) - 1);
    memcpy(m.name, name, n);
    m.name[n] = 0;
  }
  else
  {
    // Slot 12 becomes JobMgr#12. to_chars writes no terminating zero, so one byte is held back for
    // it.
    static const char prefix[] = "JobMgr#";
    memcpy(m.name, prefix, sizeof(prefix) - 1);
    char *end = std::to_chars(m.name + sizeof(prefix) - 1, m.name + sizeof(m.name) - 1, index).ptr;
    *end = 0;
  }
  os_event_create(&m.wake, m.name);
  // The doubled size is stored, so 64 KB asked for is 128 KB here; start_job_manager doubles
  // before comparing as well.
  m.stackSize = stack_size * 2;
  m.priority = priority;
  m.affinity = affinity;
  m.idleTimeoutMs = idle_ms;
  m.hasThread = false;
  m.state.store(MGR_CREATED);
  if (index > highest_used)
    highest_used = index;
}

// Frees the record of a manager without a running thread (joined first) and
// gives back the jobs it still held.
void free_slot(Manager &m)
{
  IJob *left = nullptr;
  {
    CriticalSectionLock g(m.lock);
    if (m.hasThread)
      pthread_join(m.thread, nullptr);
    m.hasThread = false;
    left = m.queueHead;
    if (m.doneTail)
    {
      m.doneTail->next = left;
      left = m.doneHead;
    }
    m.queueHead = m.queueTail = m.doneHead = m.doneTail = nullptr;
  }
  release_chain(left);
  os_event_destroy(&m.wake);
  destroy_critical_section(&m.lock);
  m.name[0] = 0;
  m.state.store(MGR_FREE);
}

// Moves queued jobs after the head (which may be running) that match to the
// done list; under the manager's lock.
template <typename Pred>
int move_queued_to_done(Manager &m, Pred match)
{
  if (!m.queueHead)
    return 0;
  int moved = 0;
  // The head is left alone even when it matches. With A, B and C queued and all matching, B and C
  // go to the done list in order and the tail falls back to A.
  IJob *prev = m.queueHead;
  for (IJob *job = prev->next; job;)
  {
    IJob *next = job->next;
    if (match(job))
    {
      prev->next = next;
      if (m.queueTail == job)
        m.queueTail = prev;
      append(m.doneHead, m.doneTail, job);
      moved++;
    }
    else
      prev = job;
    job = next;
  }
  return moved;
}

void release_done_of(Manager &m)
{
  IJob *done;
  {
    // Only the detaching is locked; release() runs after it, without the manager's lock.
    CriticalSectionLock g(m.lock);
    done = m.doneHead;
    m.doneHead = m.doneTail = nullptr;
  }
  release_chain(done);
}

bool any_thread_running()
{
  for (int i = 0; i <= highest_used; i++)
  {
    int32_t st = slots[i].state.load();
    if (st == MGR_RUNNING || st == MGR_FINISH_QUEUE || st == MGR_STOP)
      return true;
  }
  return false;
}
} // namespace

bool init(int cores, bool reserve_per_core_slots)
{
  CriticalSectionLock g(global_lock());
  if (inited.load())
    return false;
  if (cores <= 0)
  {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    cores = online > 0 ? int(online) : 1;
  }
  core_count = cores;
  first_named_slot = reserve_per_core_slots ? cores : 0;
  slot_count = int(uint16_t(cores + 88));
  highest_used = -1;
  slots = new Manager[size_t(slot_count)];
  // Set last, because manager_at reads slots and slot_count without the global lock once it sees
  // true.
  inited.store(true);
  return true;
}

// Asks the managers to stop and polls for up to wait_rounds sleeps of one millisecond. Without
// cancel_queued the queues are worked off first, as far as that time allows.
void term(bool cancel_queued, int wait_rounds)
{
  CriticalSectionLock g(global_lock());
  if (!inited.load())
    return;
  for (int i = 0; i <= highest_used; i++)
  {
    Manager &m = slots[i];
    if (m.state.load() == MGR_FREE)
      continue;
    {
      CriticalSectionLock mg(m.lock);
      int32_t st = m.state.load();
      if (st == MGR_RUNNING || st == MGR_FINISH_QUEUE)
        m.state.store(cancel_queued ? MGR_STOP : MGR_FINISH_QUEUE);
      else if (st == MGR_CREATED)
        m.state.store(MGR_ENDED); // no thread running: nothing to wait for
    }
    os_event_set(&m.wake);
  }
  for (int round = 0; round < wait_rounds && any_thread_running(); round++)
  {
    // release_done_jobs takes the global lock held here once more, so that lock must allow nested
    // entry by one thread. Each round frees the managers that have ended by then.
    release_done_jobs();
    sleep_msec(1);
  }
  release_done_jobs();

  int still_running = 0;
  for (int i = 0; i <= highest_used; i++)
    if (slots[i].state.load() != MGR_FREE)
    {
      logerr("job manager <%s> still runs at term; its record is kept", slots[i].name);
      still_running++;
    }
  // Threads still running use their records, so those are kept for good.
  if (!still_running)
    delete[] slots;
  slots = nullptr;
  core_count = first_named_slot = slot_count = 0;
  highest_used = -1;
  inited.store(false);
}

bool is_inited() { return inited.load(); }
int get_core_count() { return core_count; }
int get_slot_count() { return slot_count; }

bool start_job_manager(int index, size_t stack_size, const char *name, int priority)
{
  CriticalSectionLock g(global_lock());
  Manager *m = manager_at(index);
  if (!m)
    return false;
  if (m->state.load() != MGR_FREE)
    return m->stackSize >= stack_size * 2;
  setup_slot(*m, index, name, stack_size, priority, int64_t(1) << (index & 63), 0);
  CriticalSectionLock mg(m->lock);
  m->state.store(MGR_RUNNING);
  if (int err = start_thread(*m))
  {
    m->state.store(MGR_CREATED);
    logerr("Failed to start thread for jobMgr <%s> stackSize=%dK with error %d", m->name, int64_t(m->stackSize >> 10),
      err);
    return false;
  }
  return true;
}

// Only sets up the record; the first add_job starts the thread. -1 means no init or no free slot.
int create_job_manager(size_t stack_size, int64_t affinity, const char *name, int priority, int idle_sec)
{
  CriticalSectionLock g(global_lock());
  if (!inited.load())
    return -1;
  for (int i = first_named_slot; i < slot_count; i++)
    if (slots[i].state.load() == MGR_FREE)
    {
      setup_slot(slots[i], i, name, stack_size, priority, affinity, idle_sec > 0 ? idle_sec * 1000 : 0);
      return i;
    }
  return -1;
}

bool add_job(int index, IJob *job, bool prepend, bool keep)
{
  // Runs on the calling thread and releases the job whatever keep says; no manager is involved, so
  // this works without init.
  if (index == COREID_IMMEDIATE)
  {
    job->run();
    job->release();
    return true;
  }
  Manager *m = manager_at(index);
  if (!m || !job)
    return false;
  int32_t st = m->state.load();
  if (st != MGR_CREATED && st != MGR_RUNNING)
    return false;
  // A job has a single next link and cannot be queued twice, so this waits until its earlier run
  // has left the queue. A job must not add itself to its own manager this way from run(): it is
  // still the head then and the wait would not end.
  if (!keep)
    while (is_job_queued(index, job))
      sleep_msec(0);

  CriticalSectionLock g(m->lock);
  job->keep = keep ? 1 : 0;
  // A prepended job goes second, as the head may be running: C prepended to A, B gives A, C, B.
  if (prepend && m->queueHead)
  {
    job->next = m->queueHead->next;
    m->queueHead->next = job;
    if (m->queueTail == m->queueHead)
      m->queueTail = job;
  }
  else
    append(m->queueHead, m->queueTail, job);

  if (m->state.load() == MGR_CREATED)
  {
    m->state.store(MGR_RUNNING);
    if (int err = start_thread(*m))
    {
      m->state.store(MGR_CREATED);
      // Leave the job with its caller rather than queued on a manager that
      // does not run.
      IJob *prev = nullptr;
      for (IJob *p = m->queueHead; p; prev = p, p = p->next)
        if (p == job)
        {
          (prev ? prev->next : m->queueHead) = job->next;
          if (m->queueTail == job)
            m->queueTail = prev;
          job->next = nullptr;
          break;
        }
      char buf[128];
      const char *text = platform_error_text(err, buf, sizeof(buf));
      logerr("Failed to start thread for jobMgr <%s> stackSize/flexa=%d/%d KB with error %d: %s", m->name,
        int64_t(m->stackSize >> 10), -1, err, text);
      return false;
    }
  }
  // Needed after a fresh start too, since a new thread begins by waiting for this event.
  os_event_set(&m->wake);
  return true;
}

bool stop_job_manager(int index, bool finish_queue)
{
  Manager *m = manager_at(index);
  if (!m)
    return false;
  bool active;
  {
    CriticalSectionLock g(m->lock);
    int32_t st = m->state.load();
    active = st > MGR_FREE;
    if (st == MGR_RUNNING || st == MGR_FINISH_QUEUE)
      m->state.store(finish_queue ? MGR_FINISH_QUEUE : MGR_STOP);
  }
  if (active)
    os_event_set(&m->wake);
  return active;
}

void cancel_queued_jobs(int index, bool release_done)
{
  Manager *m = manager_at(index);
  if (!m || m->state.load() == MGR_FREE)
    return;
  {
    CriticalSectionLock g(m->lock);
    move_queued_to_done(*m, [](IJob *) { return true; });
  }
  if (release_done)
    release_done_of(*m);
}

// Returns the number moved. The head is not tested, so a matching job there is not counted and
// stays queued.
int cancel_jobs_by_tag(int index, int tag, bool release_done)
{
  Manager *m = manager_at(index);
  if (!m || m->state.load() == MGR_FREE)
    return 0;
  int moved;
  {
    CriticalSectionLock g(m->lock);
    moved = move_queued_to_done(*m, [tag](IJob *j) { return j->getTag() == tag; });
  }
  if (release_done)
    release_done_of(*m);
  return moved;
}

void release_done_jobs()
{
  if (!inited.load())
    return;
  CriticalSectionLock g(global_lock());
  for (int i = 0; i <= highest_used; i++)
  {
    Manager &m = slots[i];
    // Read before the done list is emptied; a manager that ends in between is freed by a later
    // call.
    int32_t st = m.state.load();
    if (st == MGR_FREE)
      continue;
    release_done_of(m);
    if (st == MGR_ENDED)
      free_slot(m);
  }
}

bool has_queued_jobs(int index)
{
  Manager *m = manager_at(index);
  if (!m || m->state.load() == MGR_FREE)
    return false;
  CriticalSectionLock g(m->lock);
  return m->queueHead != nullptr;
}

// head is passed by reference so that it is read only after the lock is taken.
static bool chain_holds(CriticalSection &lock, IJob *const &head, const IJob *job)
{
  CriticalSectionLock g(lock);
  for (IJob *p = head; p; p = p->next)
    if (p == job)
      return true;
  return false;
}

bool is_job_queued(int index, const IJob *job)
{
  Manager *m = manager_at(index);
  return m && m->state.load() != MGR_FREE && chain_holds(m->lock, m->queueHead, job);
}

bool is_job_done(int index, const IJob *job)
{
  Manager *m = manager_at(index);
  return m && m->state.load() != MGR_FREE && chain_holds(m->lock, m->doneHead, job);
}

uintptr_t get_job_manager_thread_id(int index)
{
  Manager *m = manager_at(index);
  if (!m || m->state.load() == MGR_FREE)
    return 0;
  CriticalSectionLock g(m->lock);
  return m->hasThread ? uintptr_t(m->thread) : 0;
}

bool is_job_manager_thread() { return on_manager_thread; }

// Also true for an ended thread whose record is not yet freed.
bool is_job_manager_stopping(int index)
{
  Manager *m = manager_at(index);
  if (!m)
    return false;
  int32_t st = m->state.load();
  return st == MGR_ENDED || st > MGR_RUNNING;
}
} // namespace cpujobs
