#pragma once
// The call contract every web-API operation of the session follows, once:
//
//   blocking:     check arguments (2) -> factory (1 busy, 4 login needed)
//                 -> begin -> build (false: 0xFFFF, entry free again)
//                 -> wait for `done` -> clear the entry -> status and result
//                 -> destroy the action -> the status
//   asynchronous: the same up to build, then the action goes into the
//                 caller's handle and 0 is returned; the action reports
//                 through the handle's callback on the worker thread, sets
//                 `done`, and a later factory call (of any kind) reaps it.
//
// An operation checks its own arguments with the helpers below, copies the
// strings it needs into the build closure, and calls callBlocking or
// callAsync with its action class and kind. An operation whose table says
// it does not test the handle calls callBlocking for a null handle.
//
// Whoever holds the action (the factory's caller until it hands the
// action over or collects it) keeps the reaper and stopAll away from it;
// see AsyncAction::callerHolds.
#include "kavSessionFactory.h"

#include <string>

// A required text: non-null and non-empty.
inline bool kav_session_text_given(const char *text) { return text && *text; }
// An optional text: null is the empty text.
inline std::string kav_session_text(const char *text) { return text ? std::string(text) : std::string(); }

// How a blocking call that gave up frees the result it never collects: an
// object of the session's result interfaces through its release(); results
// the caller does not own (flags, addresses in the session) not at all.
template <class R> void kav_release_uncollected(void *result) { static_cast<R *>(result)->release(); }
template <class R> constexpr void (*kav_uncollected_release())(void *)
{
  if constexpr (requires(R *r) { r->release(); })
    return &kav_release_uncollected<R>;
  else
    return nullptr;
}

template <class A, class Build, class R> uint32_t KavSession::callBlocking(int32_t kind, Build &&build, R **result)
{
  A *action = nullptr;
  const uint32_t code = createAction<A>(kind, nullptr, &action);
  if (code != statusOk)
    return code;
  action->begin();
  if (!build(*action))
    return dropAction(action);
  void *collected = nullptr;
  const uint32_t status = collectAction(action, &collected, kav_uncollected_release<R>());
  if (result)
    *result = static_cast<R *>(collected);
  return status;
}

template <class A, class Build> uint32_t KavSession::callAsync(int32_t kind, KavAsyncHandle *handle, Build &&build)
{
  if (!handle)
    return statusBadArgument;
  A *action = nullptr;
  const uint32_t code = createAction<A>(kind, handle, &action);
  if (code != statusOk)
    return code;
  action->begin();
  if (!build(*action))
    return dropAction(action);
  handle->action = static_cast<AsyncAction *>(action);
  handOver(action);
  return statusOk;
}
