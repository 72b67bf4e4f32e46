#pragma once
// The root of the session's actions: one object per web-API request (or
// per operation that answers without one), registered in the session under
// its kind until it is collected.
//
// `done` is the hand-over between the two threads that touch an action:
// it is set at construction, reset by begin(), and set again once the
// action has ended. The ending thread writes `status` and `result` (and
// runs the callback) before it sets `done`; the collecting thread reads
// them only after. The session destroys an action only once `done` is set.
#include "kavApiAnswer.h"
#include "kavSession.h"

#include <kav/kavSync.h>

#include <atomic>
#include <cstdint>

#include <optional>
#include <thread>

// What a factory hands every action's constructor: the owner, the row of
// the factory table (kind and actionId), the caller's callback, and for the
// fallback forms which group's host list and which group's fallback
// address the requests use (none when the row names none, or when the
// group's switch was off at creation).
struct KavSession::ActionInit
{
  KavSession *session = nullptr;
  int32_t kind = 0;
  int32_t actionId = 0;
  IKavrel2Cb *callback = nullptr;
  std::optional<KavSession::HostGroup> fallbackHosts;
  std::optional<KavSession::HostGroup> fallbackAddress;
};

class KavSession::AsyncAction
{
public:
  explicit AsyncAction(const ActionInit &init);
  AsyncAction(KavSession *owner, int32_t kindIndex, int32_t id, IKavrel2Cb *cb);
  // Frees a result no caller collected (see releaseUncollected).
  virtual ~AsyncAction();
  AsyncAction(const AsyncAction &) = delete;
  AsyncAction &operator=(const AsyncAction &) = delete;

  // Asks a running action to end soon; it still ends through its usual
  // path, so `done` is set in the end. Any thread, any state.
  virtual void stop() = 0;

  // Marks the action as started: `done` reset, `active` 1.
  void begin();
  // Stores the outcome and, with a callback, reports it on this thread.
  // Sets no event and releases nothing.
  void finish(uint32_t code, void *outcome);

  KavSession *const session;
  const int32_t kind;     // registry index, printed by the session's lines
  const int32_t actionId; // what the callback receives
  KavEvent done;
  KavApiAnswer answer;
  std::atomic<uint8_t> active{0};
  // Set by finish, with the thread it runs on, just before a callback hears
  // the outcome: from then on the action only ends (see
  // KavSession::awaitAnsweredEnd).
  std::atomic<std::thread::id> answeringThread{};
  std::atomic<bool> answered{false};
  // Set by KavSession::stopAction: its caller gave the action up, so it only
  // ends too (see KavSession::awaitAnsweredEnd).
  std::atomic<bool> stopAsked{false};
  // Callers of KavSession::awaitAnsweredEnd waiting on `done`; while not
  // 0 the action is not destroyed. Read and written under the session mutex.
  int endWaiters = 0;
  void *result = nullptr;
  IKavrel2Cb *const callback;
  uint32_t status = KavSession::statusError;
  // Set by the factory: the calling thread still uses the action (an
  // asynchronous call until it has handed the action over, a blocking call
  // until it has collected it), so the reaper and stopAll leave it alone.
  // Read and written under the session mutex.
  bool callerHolds = false;
  // Set, under the session mutex, by a blocking call that gave up waiting:
  // how to free the result it will never collect. Whoever destroys the
  // ended action (the reaper or stopAll) frees the result with it.
  void (*releaseUncollected)(void *) = nullptr;
};
