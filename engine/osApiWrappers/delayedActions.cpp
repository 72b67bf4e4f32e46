// Delayed actions: work queued from any thread and run on the main thread by perform_delayed_actions.
// The queue's lock is let go before an action runs, so an action may queue another; a run stops at its time quota.
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsProfiler.h>
#include <debug/tarsLog.h>
#include "delayedActionClock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

// Work handed in from any thread waits in one locked queue, and perform_delayed_actions takes it
// out entry by entry and runs it with the lock released. Direct additions go to the normal list
// and can still run in the current pass; buffered ones are moved over as a pass ends, so they
// start in a later one. The two execute calls, unless they can run the action at once, queue a
// wrapper and wait for its signal. Regular callbacks share the lock but have their own list and
// stay registered after they run.
DelayedActionClock delayed_action_clock = {&ref_time_ticks, &profile_ref_ticks};
delayed_action_lag_callback_t delayed_action_lag_callback = &log_delayed_action_lag;

static constexpr int LAG_CHANNEL = make_log_channel('L', 'A', 'G', ' ');

namespace
{
// Holds either an action, which the queue owns and deletes, or a plain callback with its argument.
// The name is kept as a pointer, so its text must live until the entry has run.
struct Entry
{
  DelayedAction *action;
  delayed_callback cb;
  void *arg;
  const char *name;
};

struct RegularCallback
{
  delayed_callback cb;
  void *arg;
  bool flag;
};

struct DelayedActionQueue
{
  std::vector<Entry> normal;
  std::vector<Entry> buffered;
  std::vector<RegularCallback> regular;
  CriticalSection cs;
  int quotaUsec = 40000;

  DelayedActionQueue()
  {
    create_critical_section(&cs, "delayed actions");
    normal.reserve(8);
  }
  // Under the lock.
  void moveBufferedToNormal()
  {
    normal.insert(normal.end(), buffered.begin(), buffered.end());
    buffered.clear();
  }
  // Under the lock: takes the first ready entry at or after `pos` out of the
  // list. Entries before `pos` were found not ready in this call already.
  bool takeReady(size_t &pos, Entry &out)
  {
    for (size_t i = pos; i < normal.size(); i++)
    {
      // Callback entries have no precondition and are ready at once. Preconditions are asked under
      // the queue's lock, so a slow one holds up threads that add work.
      Entry &e = normal[i];
      if (e.action && !e.action->precondition())
        continue;
      out = e;
      normal.erase(normal.begin() + i);
      // The erase shifts later entries down, so the same index now names the next one. With A not
      // ready and B and C ready, B leaves from index 1 and the next search starts at 1, where C
      // now stands.
      pos = i;
      return true;
    }
    return false;
  }
};

// Never destroyed: objects of other files destroyed at exit (the HTTP
// client's shutdown) still remove callbacks and queue actions, and one built
// before the queue would otherwise outlive it.
DelayedActionQueue &queue()
{
  static DelayedActionQueue *const q = new DelayedActionQueue;
  return *q;
}

constinit std::atomic<main_loop_wake_t> main_loop_wake{nullptr};

void add_entry(bool buffered, const Entry &e)
{
  DelayedActionQueue &q = queue();
  {
    CriticalSectionLock g(q.cs);
    (buffered ? q.buffered : q.normal).push_back(e);
  }
  // Called after the lock is released: the entry is already visible to the woken loop, and the
  // wake function does not run under the queue's lock.
  wake_main_loop_for_work();
}

const char *name_or_default(const char *name) { return name ? name : "DelayedAction"; }

void run_entry(const Entry &e)
{
  static const uint32_t action_desc = profile_create_event_desc(nullptr, __LINE__, 0, "delayed_action", 0);
  uint64_t token = profile_events_enabled() ? profile_begin_event(action_desc, nullptr) : 0;
  uint64_t c0 = delayed_action_clock.cpuTicks();
  if (e.action)
    e.action->performAction();
  else
    e.cb(e.arg);

  uint64_t elapsed = delayed_action_clock.cpuTicks() - c0;
  // The hook hears of runs longer than a tenth of a second. At 3,000,000,000 ticks per second the
  // limit is 300,000,000 ticks, and a run of 600,000,000 is reported as 200 ms. The 128-bit
  // product keeps the multiplication by 1000 from overflowing.
  uint64_t freq = profile_ticks_frequency();
  // A profiler would also record the action's name here (for actions above
  // 0.1 ms); the profiler interface has no text values, so that step is left out.
  if (delayed_action_lag_callback_t hook = delayed_action_lag_callback; hook && elapsed > freq / 10)
  {
    uint64_t ms = uint64_t((unsigned __int128)elapsed * 1000 / freq);
    hook(e.name, float(ms));
  }
  if (token)
    profile_end_event(nullptr, token);
  delete e.action;
}
} // namespace

void add_delayed_action(DelayedAction *action, const char *name)
{
  if (action)
    add_entry(false, {action, nullptr, nullptr, name_or_default(name)});
}
void add_delayed_callback(delayed_callback cb, void *arg, const char *name)
{
  if (cb)
    add_entry(false, {nullptr, cb, arg, name_or_default(name)});
}
void add_delayed_action_buffered(DelayedAction *action, const char *name)
{
  if (action)
    add_entry(true, {action, nullptr, nullptr, name_or_default(name)});
}
void add_delayed_callback_buffered(delayed_callback cb, void *arg, const char *name)
{
  if (cb)
    add_entry(true, {nullptr, cb, arg, name_or_default(name)});
}

bool remove_delayed_action(DelayedAction *action)
{
  DelayedActionQueue &q = queue();
  {
    CriticalSectionLock g(q.cs);
    auto it = q.normal.begin();
    while (it != q.normal.end() && it->action != action)
      ++it;
    // Callback entries store a null action, so a null argument would match one of them; this test
    // keeps it from being erased.
    if (!action || it == q.normal.end())
      return false;
    q.normal.erase(it);
  }
  // Deleted outside the lock, so the action's destructor does not run while other threads wait for
  // the queue.
  delete action;
  return true;
}

main_loop_wake_t set_main_loop_wake(main_loop_wake_t wake) { return main_loop_wake.exchange(wake); }

void wake_main_loop_for_work()
{
  if (main_loop_wake_t wake = main_loop_wake.load())
    wake();
}

// Entries whose precondition still fails count as pending; one that is being run does not, as it
// has already left the list.
bool delayed_actions_pending()
{
  DelayedActionQueue &q = queue();
  CriticalSectionLock g(q.cs);
  return !q.normal.empty() || !q.buffered.empty();
}

void set_delayed_actions_quota_usec(int usec) { queue().quotaUsec = usec; }
int get_delayed_actions_quota_usec() { return queue().quotaUsec; }

void perform_delayed_actions()
{
  static const uint32_t perform_desc = profile_create_event_desc(nullptr, __LINE__, 0, "perform_delayed_actions", 0);
  DelayedActionQueue &q = queue();
  enter_critical_section(&q.cs);
  // With nothing in the normal list this pass only promotes the buffered entries; they run on the
  // next call at the earliest.
  if (q.normal.empty())
  {
    q.moveBufferedToNormal();
    leave_critical_section(&q.cs);
    return;
  }
  uint64_t token = profile_events_enabled() ? profile_begin_event(perform_desc, nullptr) : 0;

  size_t pos = 0;
  Entry e;
  if (q.takeReady(pos, e))
  {
    leave_critical_section(&q.cs);
    int64_t start = delayed_action_clock.refTicks();
    for (int performed = 1;; performed++)
    {
      run_entry(e);
      // The quota is checked after each action, so a pass with a ready entry runs at least one,
      // however long it takes. With the default quota, 45,000,000 reference ticks give 45,000
      // usec, above 40,000, and the pass stops.
      int64_t elapsed_usec = (delayed_action_clock.refTicks() - start) / 1000;
      if (elapsed_usec > q.quotaUsec)
      {
        enter_critical_section(&q.cs);
        // Counted before the move, which would otherwise report the buffered entries as normal
        // ones.
        int normal_left = int(q.normal.size()), buffered_left = int(q.buffered.size());
        q.moveBufferedToNormal();
        leave_critical_section(&q.cs);
        logwarn("stop perform_delayed_actions() after %d actions performed for %d usec; quota is %d usec; "
                "actions left in list: %d normal and %d buffered",
          performed, int(elapsed_usec), q.quotaUsec, normal_left, buffered_left);
        if (token)
          profile_end_event(nullptr, token);
        return;
      }
      enter_critical_section(&q.cs);
      // The break leaves with the lock held, just as when the first search finds nothing, so the
      // code after the loop can move the buffered entries and unlock once for both paths.
      if (!q.takeReady(pos, e))
        break;
      leave_critical_section(&q.cs);
    }
  }
  q.moveBufferedToNormal();
  leave_critical_section(&q.cs);
  if (token)
    profile_end_event(nullptr, token);
}

void execute_delayed_action_on_main_thread(DelayedAction *action, bool wait, int sleep_ms)
{
  if (!action)
    return;
  bool on_main = is_main_thread();
  if (on_main && !wait)
  {
    action->performAction();
    delete action;
    return;
  }

  struct SyncDoWaitAction final : DelayedAction
  {
    DelayedAction *inner;
    std::atomic<bool> *done;
    SyncDoWaitAction(DelayedAction *a, std::atomic<bool> *d) : inner(a), done(d) {}
    void performAction() override
    {
      // The inner action is finished and deleted before the flag is set, because the waiter may
      // return right after and take its locals with it. The release store pairs with the waiter's
      // acquire load, which makes the action's results visible there.
      inner->performAction();
      delete inner;
      inner = nullptr;
      done->store(true, std::memory_order_release);
    }
    // Frees the inner action if the wrapper is removed without having run; after a run the pointer
    // is null.
    ~SyncDoWaitAction() override { delete inner; }
  };
  // The flag lives in this stack frame and the wrapper points to it, so the function must not
  // return before it is set.
  std::atomic<bool> done{false};
  add_delayed_action(new SyncDoWaitAction(action, &done), "execute_delayed_action_on_main_thread");
  while (!done.load(std::memory_order_acquire))
  {
    // Nobody else would empty the queue while the main thread waits here, so it runs the passes
    // itself, including other entries that are ready.
    if (on_main)
      perform_delayed_actions();
    else
      sleep_msec(sleep_ms);
  }
}

bool execute_delayed_action_on_main_thread_within(DelayedAction *action, int start_timeout_ms, int sleep_ms)
{
  if (!action)
    return false;
  if (is_main_thread())
  {
    action->performAction();
    delete action;
    return true;
  }
  // Shared with the queued wrapper, which may outlive this call when the
  // waiter gives up.
  struct State
  {
    // The lock makes started and abandoned exclusive: whichever side gets it first decides whether
    // the action runs or is dropped.
    std::mutex lock;
    bool started = false, abandoned = false;
    std::atomic<bool> done{false};
  };
  struct StartOrDropAction final : DelayedAction
  {
    DelayedAction *inner;
    std::shared_ptr<State> state;
    StartOrDropAction(DelayedAction *a, std::shared_ptr<State> s) : inner(a), state(std::move(s)) {}
    void performAction() override
    {
      {
        std::lock_guard<std::mutex> g(state->lock);
        if (state->abandoned)
          return; // the waiter is gone; what the action refers to may be too
        state->started = true;
      }
      inner->performAction();
      delete inner;
      inner = nullptr;
      state->done.store(true, std::memory_order_release);
    }
    // Also deletes an action the waiter gave up on, when the queue disposes of the wrapper. That
    // can be after the call returned false, so the action's destructor must not rely on the
    // caller's locals.
    ~StartOrDropAction() override { delete inner; }
  };
  auto state = std::make_shared<State>();
  add_delayed_action(new StartOrDropAction(action, state), "execute_delayed_action_on_main_thread_within");
  // A whole-millisecond clock could end the wait up to a millisecond early.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
  while (!state->done.load(std::memory_order_acquire))
  {
    // The timeout limits the start, not the run: once started, the action is waited for to its
    // end. The deadline is tested between sleeps, so with a timeout of 50 and a sleep of 20 the
    // wait ends at about 60 ms.
    if (std::chrono::steady_clock::now() >= deadline)
    {
      std::lock_guard<std::mutex> g(state->lock);
      if (!state->started)
      {
        state->abandoned = true;
        return false;
      }
    }
    sleep_msec(sleep_ms);
  }
  return true;
}

void log_delayed_action_lag(const char *name, float msec)
{
  log_message(LAG_CHANNEL, "WARNING: %s lag %.1fms", name, double(msec));
}

void add_regular_callback(delayed_callback cb, void *arg, bool flag)
{
  DelayedActionQueue &q = queue();
  CriticalSectionLock g(q.cs);
  // A pair of callback and argument is kept once; adding it again changes nothing, not even the
  // flag.
  for (const RegularCallback &r : q.regular)
    if (r.cb == cb && r.arg == arg)
      return;
  q.regular.push_back({cb, arg, flag});
}

void remove_regular_callback(delayed_callback cb, void *arg)
{
  DelayedActionQueue &q = queue();
  CriticalSectionLock g(q.cs);
  for (auto it = q.regular.begin(); it != q.regular.end(); ++it)
    if (it->cb == cb && it->arg == arg)
    {
      q.regular.erase(it);
      return;
    }
}

void perform_regular_callbacks(bool only_flagged)
{
  DelayedActionQueue &q = queue();
  std::vector<RegularCallback> list;
  {
    CriticalSectionLock g(q.cs);
    // Taking the whole list out lets callbacks run without the lock and register others without
    // disturbing this loop.
    list.swap(q.regular);
  }
  for (const RegularCallback &r : list)
    if (!only_flagged || r.flag)
      r.cb(r.arg);
  CriticalSectionLock g(q.cs);
  // Callbacks registered during the run go after the others, unflagged.
  for (const RegularCallback &added : q.regular)
  {
    // A callback re-registered during the run finds the shared list empty and is accepted there,
    // so duplicates are weeded out here; the older record and its flag win.
    bool known = false;
    for (const RegularCallback &r : list)
      known = known || (r.cb == added.cb && r.arg == added.arg);
    if (!known)
      list.push_back({added.cb, added.arg, false});
  }
  q.regular.swap(list);
}

LagTimer::LagTimer(int threshold_ms, const char *timer_name) :
  thresholdMs(threshold_ms), startMs(get_time_msec()), name(timer_name)
{}

bool LagTimer::check() const
{
  // The start time is not reset, so each check from the threshold onwards logs again. With a
  // threshold of 100, 99 ms is quiet and 100 ms is reported.
  int elapsed = get_time_msec() - startMs;
  if (elapsed < thresholdMs)
    return false;
  log_message(LAG_CHANNEL, "WARNING: %s lag timeout %dms", name, elapsed);
  return true;
}
