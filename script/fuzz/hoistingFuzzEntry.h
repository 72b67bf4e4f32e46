#pragma once
// One input compiled with closure hoisting off and then on: both compiles
// must agree, both succeed or both fail. Moved functions are generated
// earlier, so of several errors in one text another one may come first:
// the messages are compared only when asked. Shared by the libFuzzer target
// and the test that replays the seed corpora.
#include "codeGenEntry.h"

#include <nuvel/string.h>
#include <nuvel/vm.h>

#include <string>

inline std::string fuzz_last_error(SQVM *v)
{
  return v->lastError.tag == OT_STRING ? std::string(v->lastError.val.pString->Chars()) : std::string();
}

// Whether the two compiles agreed; `detail` tells how they differed.
inline bool fuzz_compile_hoisting_both_ways(SQVM *v, const char *text, size_t size, bool same_message,
                                            std::string *detail = nullptr)
{
  SQBool saved = sq_checkcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING);
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, false);
  bool plain = fuzz_compile(v, text, size);
  std::string plainError = plain ? std::string() : fuzz_last_error(v);
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, true);
  bool hoisted = fuzz_compile(v, text, size);
  std::string hoistedError = hoisted ? std::string() : fuzz_last_error(v);
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, saved);
  if (plain == hoisted && (!same_message || plainError == hoistedError))
    return true;
  if (detail)
    *detail = "without hoisting: " + (plain ? std::string("compiled") : plainError) +
              "\nwith hoisting: " + (hoisted ? std::string("compiled") : hoistedError);
  return false;
}
