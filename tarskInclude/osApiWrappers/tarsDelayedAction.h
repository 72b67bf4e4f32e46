#pragma once
// Work handed to the main thread. Any thread queues actions (or plain
// callbacks); the main loop runs the ready ones in queue order through
// perform_delayed_actions, within a time quota per call.
#include <type_traits>
#include <utility>

class DelayedAction
{
public:
  // True when the action may run now; asked under the queue's lock, so it
  // must be quick and must not wait for other threads.
  virtual bool precondition() { return true; }
  virtual ~DelayedAction() = default;
  virtual void performAction() = 0;
};

// Wraps a callable (moved in) into an always-ready action that calls it once.
template <typename F>
DelayedAction *make_delayed_action(F &&f)
{
  struct GenDelayedAction final : DelayedAction
  {
    std::decay_t<F> fn;
    explicit GenDelayedAction(F &&f) : fn(std::forward<F>(f)) {}
    void performAction() override { fn(); }
  };
  return new GenDelayedAction(std::forward<F>(f));
}

using delayed_callback = void (*)(void *arg);

// The queue owns an added action and deletes it after running it. The name
// (null: "DelayedAction") is kept as a pointer and must outlive the entry.
// Null actions and callbacks are ignored.
void add_delayed_action(DelayedAction *action, const char *name = nullptr);
void add_delayed_callback(delayed_callback cb, void *arg, const char *name = nullptr);
// Buffered entries join the queue only at the end of the next
// perform_delayed_actions call, so they never run in the call that added them.
void add_delayed_action_buffered(DelayedAction *action, const char *name = nullptr);
void add_delayed_callback_buffered(delayed_callback cb, void *arg, const char *name = nullptr);
// Removes and deletes the first queued (not buffered) entry of this action;
// false when there is none.
bool remove_delayed_action(DelayedAction *action);

// Main thread only.
void perform_delayed_actions();
// Whether anything is queued or buffered (an entry whose precondition does
// not hold yet included): a main loop that finds nothing may wait without a
// time-out, since every add wakes it (below).
bool delayed_actions_pending();

// The main loop's wake. Whatever queues work for the main loop from another
// thread (every add here, the HTTP client's requests, the launcher's
// queues) calls wake_main_loop_for_work, so a loop waiting without a
// time-out runs the work at once. Any thread; null (the default) wakes
// nothing. Returns the hook it replaces.
using main_loop_wake_t = void (*)();
main_loop_wake_t set_main_loop_wake(main_loop_wake_t wake);
void wake_main_loop_for_work();
void set_delayed_actions_quota_usec(int usec);
int get_delayed_actions_quota_usec();

// Runs the action on the main thread and returns once it has run. Off the
// main thread the caller sleeps `sleep_ms` between looks; on it, `wait`
// drains the queue up to the action, otherwise the action runs at once.
void execute_delayed_action_on_main_thread(DelayedAction *action, bool wait = true, int sleep_ms = 1);
// Off the main thread: the same, but a main loop that has not started the
// action within `start_timeout_ms` (one that stopped never will) makes it
// give up: the action will never run, and false comes back. An action
// that started is waited for to its end, however long it takes (a question
// to the user). On the main thread the action runs at once.
bool execute_delayed_action_on_main_thread_within(DelayedAction *action, int start_timeout_ms, int sleep_ms = 1);

// Called for an action that ran longer than 100 ms; null switches it off.
using delayed_action_lag_callback_t = void (*)(const char *name, float msec);
extern delayed_action_lag_callback_t delayed_action_lag_callback;
// The default hook: "WARNING: <name> lag <ms>ms" on the "LAG " channel.
void log_delayed_action_lag(const char *name, float msec);

// Callbacks other subsystems register for regular calls.
void add_regular_callback(delayed_callback cb, void *arg, bool flag = false);
void remove_regular_callback(delayed_callback cb, void *arg);
void perform_regular_callbacks(bool only_flagged);

// Logs on the "LAG " channel when a span took at least the threshold.
class LagTimer
{
public:
  LagTimer(int threshold_ms, const char *name);
  // True (and logged) when at least the threshold has passed since construction.
  bool check() const;

private:
  int thresholdMs;
  int startMs;
  const char *name;
};
