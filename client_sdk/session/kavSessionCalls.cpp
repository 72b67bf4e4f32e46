// The non-template steps of the call contract, the reaper and the stop of
// one kind.
#include "kavSessionCalls.h"

#include <kav/kavLog.h>
#include <kav/kavSync.h>

#include <cassert>
#include <mutex>
#include <thread>

namespace
{
constexpr uint32_t callStopPollMs = 100;
// What is left of an answered action is its callback's return and its
// request's clean-up.
constexpr uint32_t answeredEndLimitMs = 2000;
} // namespace

void KavSession::awaitAnsweredEnd(int32_t kind)
{
  AsyncAction *action = nullptr;
  {
    std::lock_guard<KavMutex> guard(mutex);
    action = actions[kind];
    if (!action || !(action->answered || action->stopAsked) || action->done.isSet() ||
        action->answeringThread.load() == std::this_thread::get_id())
      return;
    action->endWaiters++;
  }
  action->done.wait(int32_t(answeredEndLimitMs));
  std::lock_guard<KavMutex> guard(mutex);
  if (--action->endWaiters == 0)
    unpinned.notify_all();
}

void KavSession::awaitUnpinned(AsyncAction *action, std::unique_lock<KavMutex> &lock)
{
  assert(lock.owns_lock());
  unpinned.wait(lock, [action] { return action->endWaiters == 0; });
}

void KavSession::reapFinishedActions()
{
  std::lock_guard<KavMutex> guard(mutex);
  for (int32_t kind = 0; kind < kindCount; ++kind)
  {
    AsyncAction *action = actions[kind];
    // `active` keeps a freshly made action (whose `done` is still set from
    // construction) alive; `callerHolds` one whose caller still uses it.
    if (action && action->active && !action->callerHolds && !action->endWaiters && action->done.isSet())
    {
      actions[kind] = nullptr;
      delete action;
    }
  }
}

void KavSession::stopActionAndWait(int32_t kind)
{
  if (kind < 0 || kind >= kindCount)
    return;
  {
    std::lock_guard<KavMutex> guard(mutex);
    AsyncAction *action = actions[kind];
    if (!action || action->done.isSet())
      return;
    kav_log_printf("Action %d is active, stop it and wait", kind);
    action->stop();
  }
  // Not under the mutex: the ending answer may store a login under it.
  // Bounded like stopAll: an action whose callback never returns stays
  // registered and running.
  const uint32_t start = kav_monotonic_ms();
  const int64_t limit = deployment.stopAllLimitMs < 0 ? 0 : deployment.stopAllLimitMs;
  for (;;)
  {
    {
      std::lock_guard<KavMutex> guard(mutex);
      if (!actions[kind] || actions[kind]->done.isSet())
        return;
    }
    if (int64_t(kav_monotonic_ms() - start) >= limit)
    {
      kav_log_printf("Action %d did not stop in %d ms, left running", kind, deployment.stopAllLimitMs);
      return;
    }
    kav_sleep_ms(callStopPollMs);
  }
}

bool KavSession::stopAction(const void *action)
{
  std::lock_guard<KavMutex> guard(mutex);
  for (AsyncAction *registered : actions)
  {
    if (!registered || static_cast<const void *>(registered) != action)
      continue;
    if (registered->done.isSet())
      return false;
    kav_log_printf("Action %d stopped by its caller", registered->kind);
    registered->stopAsked = true;
    registered->stop();
    return true;
  }
  return false;
}

bool KavSession::hasAction(int32_t kind) const
{
  if (kind < 0 || kind >= kindCount)
    return false;
  std::lock_guard<KavMutex> guard(mutex);
  return actions[kind] != nullptr;
}

uint32_t KavSession::dropAction(AsyncAction *action)
{
  {
    std::unique_lock<KavMutex> lock(mutex);
    if (actions[action->kind] == action)
      actions[action->kind] = nullptr;
    awaitUnpinned(action, lock);
  }
  // Nothing of it runs: a builder that started a request returns true.
  delete action;
  return statusError;
}

uint32_t KavSession::collectAction(AsyncAction *action, void **result, void (*release)(void *))
{
  if (!action->done.wait(deployment.blockingCallLimitMs < 0 ? 0 : deployment.blockingCallLimitMs))
  {
    // Left to the reaper or stopAll, which destroy it, and the result it
    // ends with, once it has ended.
    kav_log_printf("Blocking call of action %d gave up after %d ms, left running", action->kind,
                   deployment.blockingCallLimitMs);
    {
      std::lock_guard<KavMutex> guard(mutex);
      action->releaseUncollected = release;
      action->callerHolds = false;
    }
    if (result)
      *result = nullptr;
    return statusError;
  }
  {
    std::unique_lock<KavMutex> lock(mutex);
    if (actions[action->kind] == action)
      actions[action->kind] = nullptr;
    awaitUnpinned(action, lock);
  }
  const uint32_t code = action->status;
  if (result)
    *result = action->result;
  delete action;
  return code;
}

void KavSession::handOver(AsyncAction *action)
{
  std::lock_guard<KavMutex> guard(mutex);
  action->callerHolds = false;
}
