#pragma once
// One input through the whole compiler (parser, code generator, optimiser,
// prototype) with the base library's globals as bindings; the result is
// never run. Shared by the libFuzzer target and the test that replays the
// seed corpora.
#include <nuvel/baseLib.h>
#include <nuvel/nuvel.h>
#include <nuvel/table.h>

#include <cstddef>

// Whether the input compiled; the VM's stack is left as it was.
inline bool fuzz_compile(SQVM *v, const char *text, size_t size)
{
  SQUnsignedInteger saved_default = v->sharedState->defaultLangFeatures;
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  sq_registerbaselib(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, text, SQInteger(size), "fuzz.nut", false, &bindings));
  sq_settop(v, top);
  // A "#default:" directive or a global constant changes what later inputs
  // see; keep every input independent.
  v->sharedState->defaultLangFeatures = saved_default;
  sq_pushconsttable(v);
  sq_clear(v, -1, false);
  sq_pop(v, 1);
  return ok;
}
