#pragma once
// The blocking call forms that hand out a result object: through the
// caller's out pointer, or (for text results) copied into the caller's
// string. Both leave the caller's side untouched unless the status is 0
// and there is a result, and release any result they do not hand over, so
// nothing leaks on failure.
#include "kavSessionCalls.h"

#include <kav/kavLog.h>
#include <kav/kavSessionString.h>

#include <string>

// Ends a result object of any of the session's result interfaces.
template <class R> void kav_release_result(R *result)
{
  if (result)
    result->release();
}

// out required (2 when null); *out written only on 0 with a result.
template <class R, class A, class Build>
uint32_t kav_call_for_object(KavSession &s, int32_t kind, R **out, Build &&build)
{
  if (!out)
    return KavSession::statusBadArgument;
  R *object = nullptr;
  const uint32_t code = s.callBlocking<A>(kind, build, &object);
  if (code == KavSession::statusOk && object)
    *out = object;
  else
    kav_release_result(object);
  return code;
}

// The text of an IKavrel2String result copied into `out` on 0.
template <class A, class Build> uint32_t kav_call_for_text(KavSession &s, int32_t kind, std::string &out, Build &&build)
{
  IKavrel2String *text = nullptr;
  const uint32_t code = s.callBlocking<A>(kind, build, &text);
  if (code == KavSession::statusOk && text)
    out.assign(text->getText(), text->getLength());
  kav_release_result(text);
  return code;
}

// A builder whose address is not configured (an empty URL option or
// deployment value): nothing is sent, `done` is set and false returned, so
// the call answers 0xFFFF without a callback.
inline bool kav_refuse_without_url(KavSession::AsyncAction &action, const std::string &url)
{
  if (!url.empty())
    return false;
  kav_log_printf("Action %d has no URL", action.kind);
  action.done.set();
  return true;
}
