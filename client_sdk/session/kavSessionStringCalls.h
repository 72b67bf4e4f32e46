#pragma once
// The two blocking forms of an operation whose result is a text: a new
// IKavrel2String through an out pointer (2 for a null one), or the text
// copied into the caller's string. Either is written only on 0 with a
// result; a result not handed out is released.
#include "kavSessionCalls.h"

#include <kav/kavSessionString.h>

#include <string>

// The caller's string receives the text only on success.
inline uint32_t kav_copy_string_result(uint32_t code, void *result, std::string &out)
{
  if (code == KavSession::statusOk && result)
  {
    auto *text = static_cast<IKavrel2String *>(result);
    out.assign(text->getText(), text->getLength());
  }
  KavSessionString::release(static_cast<IKavrel2String *>(result));
  return code;
}

template <class A, class Build> uint32_t kav_string_call(KavSession &s, int32_t kind, IKavrel2String **out, Build &&build)
{
  if (!out)
    return KavSession::statusBadArgument;
  void *result = nullptr;
  const uint32_t code = s.callBlocking<A>(kind, build, &result);
  if (code == KavSession::statusOk)
    *out = static_cast<IKavrel2String *>(result);
  else
    KavSessionString::release(static_cast<IKavrel2String *>(result));
  return code;
}

template <class A, class Build> uint32_t kav_string_call(KavSession &s, int32_t kind, std::string &out, Build &&build)
{
  void *result = nullptr;
  const uint32_t code = s.callBlocking<A>(kind, build, &result);
  return kav_copy_string_result(code, result, out);
}
