// KavThreadPool: started KavBetterThreads kept until they end, optionally with a fixed number of slots.
// The pool owns what it is given; a thread still running at stopAll's bound is logged and kept in its slot.
#include <kav/kavThread.h>
#include <kav/kavLog.h>

#include <algorithm>
#include <chrono>
#include <mutex>

KavThreadPool::KavThreadPool(int32_t limit) : limited(limit > 0)
{
  if (limited)
    slots.assign(size_t(limit), nullptr);
}

KavThreadPool::~KavThreadPool() { stopAll(); }

bool KavThreadPool::add(KavBetterThread *thread)
{
  if (!thread)
    return false;
  std::vector<KavBetterThread *> finished;
  {
    std::lock_guard<KavMutex> guard(lock);
    if (stopping)
    {
      // A pool thread adding work while the pool stops (a fallback attempt
      // started from a callback, say): never started, deleted by stopAll.
      pending.push_back(thread);
      return false;
    }
    for (KavBetterThread *&slot : slots)
    {
      if (slot && slot->isDone())
      {
        finished.push_back(slot);
        slot = nullptr;
      }
      if (!slot && !pending.empty())
      {
        slot = pending.front();
        pending.pop_front();
        slot->start();
      }
    }
    auto free_slot = std::find(slots.begin(), slots.end(), nullptr);
    if (free_slot != slots.end())
    {
      *free_slot = thread;
      thread->start();
    }
    else if (limited)
      pending.push_back(thread);
    else
    {
      slots.push_back(thread);
      thread->start();
    }
  }
  // Deleted outside the lock: a destructor may itself use the pool.
  for (KavBetterThread *t : finished)
    delete t;
  return true;
}

bool KavThreadPool::contains(const KavBetterThread *thread)
{
  if (!thread)
    return false;
  std::lock_guard<KavMutex> guard(lock);
  return std::find(slots.begin(), slots.end(), thread) != slots.end() ||
         std::find(pending.begin(), pending.end(), thread) != pending.end();
}

bool KavThreadPool::withThread(const KavBetterThread *thread, const std::function<void(KavBetterThread &)> &fn)
{
  if (!thread)
    return false;
  std::lock_guard<KavMutex> guard(lock);
  for (KavBetterThread *t : slots)
    if (t == thread)
    {
      fn(*t);
      return true;
    }
  for (KavBetterThread *t : pending)
    if (t == thread)
    {
      fn(*t);
      return true;
    }
  return false;
}

void KavThreadPool::stopAll(int32_t timeout_ms)
{
  std::lock_guard<KavMutex> stop_guard(stopLock);
  std::vector<KavBetterThread *> running;
  {
    std::lock_guard<KavMutex> guard(lock);
    stopping = true;
    for (KavBetterThread *t : slots)
      if (t)
      {
        t->stopEvent.set();
        running.push_back(t);
      }
  }

  // Waited for without the pool lock; while `stopping` is set nothing else
  // removes or deletes slot entries, so these pointers stay valid.
  // A whole-millisecond clock could end the wait up to a millisecond early.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;)
  {
    bool any_running = false;
    for (KavBetterThread *t : running)
      if (!t->isDone())
      {
        kav_log_printf("Thread \"%s\" is still running", t->getName().c_str());
        any_running = true;
      }
    if (!any_running || (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline))
      break;
    kav_sleep_ms(50);
  }

  std::vector<KavBetterThread *> doomed;
  {
    std::lock_guard<KavMutex> guard(lock);
    for (KavBetterThread *&slot : slots)
    {
      if (!slot)
        continue;
      if (slot->isDone())
      {
        doomed.push_back(slot);
        slot = nullptr;
      }
      else
        kav_log_printf("Thread \"%s\" did not stop in time, left running", slot->getName().c_str());
    }
    if (!limited)
      slots.erase(std::remove(slots.begin(), slots.end(), nullptr), slots.end());
    doomed.insert(doomed.end(), pending.begin(), pending.end());
    pending.clear();
    stopping = false;
  }
  for (KavBetterThread *t : doomed)
    delete t;
}
