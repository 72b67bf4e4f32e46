#pragma once
// The two blocking forms of an operation whose result is a text, on top of
// the session's shared result forms (kavSessionResults.h): a new
// IKavrel2String through an out pointer (2 for a null one), or the text
// copied into the caller's string (changed only on 0 with a result). A
// result not handed out is released.
#include "kavSessionResults.h"

#include <string>

// On 0 the out pointer is always written, with null when the answer carried
// no text, so a caller never keeps a pointer from before the call.
template <class A, class Build> uint32_t kav_string_call(KavSession &s, int32_t kind, IKavrel2String **out, Build &&build)
{
  if (!out)
    return KavSession::statusBadArgument;
  IKavrel2String *text = nullptr;
  const uint32_t code = kav_call_for_object<IKavrel2String, A>(s, kind, &text, build);
  if (code == KavSession::statusOk)
    *out = text;
  return code;
}

template <class A, class Build> uint32_t kav_string_call(KavSession &s, int32_t kind, std::string &out, Build &&build)
{
  return kav_call_for_text<A>(s, kind, out, build);
}
