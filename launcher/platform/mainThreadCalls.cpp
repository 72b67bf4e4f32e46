// The main loop's queue of work from other threads. A task's completion is
// kept in a record shared by the queue and its caller, so a caller that gives
// up (stop or time-out) leaves nothing behind that points into its stack.
#include <launcher/mainThreadCalls.h>

#include <osApiWrappers/tarsProcess.h>
#include <util/tarsAssert.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace
{
struct Call
{
  std::function<void()> task;
  bool done = false;
};

struct Queue
{
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Call>> calls;
  bool stopped = false;
};

Queue &queue()
{
  static Queue q;
  return q;
}

constinit std::atomic<main_thread_wake_t> wake_hook{nullptr};

// Null once stopped.
std::shared_ptr<Call> enqueue(std::function<void()> task)
{
  Queue &q = queue();
  auto call = std::make_shared<Call>();
  call->task = std::move(task);
  {
    std::lock_guard g(q.lock);
    if (q.stopped)
      return nullptr;
    q.calls.push_back(call);
  }
  if (main_thread_wake_t wake = wake_hook.load())
    wake();
  return call;
}
} // namespace

bool post_to_main_thread(std::function<void()> task) { return enqueue(std::move(task)) != nullptr; }

bool call_on_main_thread(std::function<void()> task, int32_t timeout_ms)
{
  if (is_main_thread())
  {
    if (main_thread_calls_stopped())
      return false;
    task();
    return true;
  }
  std::shared_ptr<Call> call = enqueue(std::move(task));
  if (!call)
    return false;
  Queue &q = queue();
  std::unique_lock g(q.lock);
  auto finished = [&] { return call->done || q.stopped; };
  if (timeout_ms < 0)
    q.changed.wait(g, finished);
  else
    q.changed.wait_for(g, std::chrono::milliseconds(timeout_ms), finished);
  if (call->done)
    return true;
  // Given up: a task still queued is dropped; a running one finishes alone.
  for (auto it = q.calls.begin(); it != q.calls.end(); ++it)
    if (*it == call)
    {
      q.calls.erase(it);
      break;
    }
  return false;
}

uint32_t run_main_thread_calls()
{
  TARS_ASSERT(on_main_thread_if_known());
  Queue &q = queue();
  uint32_t ran = 0;
  for (;;)
  {
    std::shared_ptr<Call> call;
    {
      std::lock_guard g(q.lock);
      if (q.calls.empty())
        return ran;
      call = std::move(q.calls.front());
      q.calls.pop_front();
    }
    call->task();
    ++ran;
    {
      std::lock_guard g(q.lock);
      call->done = true;
      // The task's captures go now, on the main thread, not with the
      // caller's last reference.
      call->task = nullptr;
    }
    q.changed.notify_all();
  }
}

void stop_main_thread_calls()
{
  Queue &q = queue();
  std::deque<std::shared_ptr<Call>> dropped;
  {
    std::lock_guard g(q.lock);
    q.stopped = true;
    dropped.swap(q.calls);
  }
  q.changed.notify_all();
}

bool main_thread_calls_stopped()
{
  Queue &q = queue();
  std::lock_guard g(q.lock);
  return q.stopped;
}

void restart_main_thread_calls()
{
  Queue &q = queue();
  std::lock_guard g(q.lock);
  q.stopped = false;
}

main_thread_wake_t set_main_thread_wake(main_thread_wake_t wake) { return wake_hook.exchange(wake); }
