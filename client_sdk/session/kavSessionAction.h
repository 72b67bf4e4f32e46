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

class KavSession::AsyncAction
{
public:
  AsyncAction(KavSession *owner, int32_t kindIndex, int32_t id, IKavrel2Cb *cb);
  virtual ~AsyncAction() = default;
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
  void *result = nullptr;
  IKavrel2Cb *const callback;
  uint32_t status = KavSession::statusError;
};
