// Native closures from declaration texts: the one way nearly every native
// function of the system is registered.
#include <nuvel/baseLib.h>
#include <nuvel/closure.h>
#include <nuvel/compiler/typeNames.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstdint>

namespace
{
// The doc table's keys: the function's address for its doc text, the
// address's complement for its declaration.
SQObjectPtr doc_key(SQFUNCTION func, bool declaration)
{
  auto addr = reinterpret_cast<std::uintptr_t>(func);
  return SQObjectPtr(reinterpret_cast<SQUserPointer>(declaration ? ~addr : addr));
}
} // namespace

// Expects the target table on the stack with nfreevars values above it. The values are consumed,
// and the new closure is stored in the table under the name from the declaration.
SQRESULT sq_new_closure_slot_from_decl(SQVM *v, SQFUNCTION func, SQUnsignedInteger nfreevars, const SQChar *decl,
                                       const SQChar *doc)
{
  SQSharedState *ss = v->sharedState;
  SQNativeClosure *nc = SQNativeClosure::Create(ss, func, SQInteger(nfreevars));
  // Holds the closure from here on, so an early return releases it.
  SQObjectPtr hold(nc);
  for (SQUnsignedInteger i = 0; i < nfreevars; i++)
  {
    // The values come off the top, so the one pushed last becomes outer value 0.
    nc->outerValues[i] = v->Top();
    v->Pop();
  }
  SQFunctionDecl d(ss->allocCtx);
  SQInteger error_pos = 0;
  SQObjectPtr error_message;
  if (!parse_function_type_string(ss, decl, d, error_pos, error_message))
  {
    // The position and cause go to the error callback, if one is set; the thrown error is only a
    // short text.
    if (ss->errorFunc)
      ss->errorFunc(v, "%s at position %d of type '%s'\n",
                    error_message.tag == OT_STRING ? error_message.val.pString->Chars() : "?", int(error_pos), decl);
    return sq_throwerror(v, "invalid function type string");
  }
  v->Push(d.name);
  nc->name = d.name;
  nc->pure = d.isPure;
  nc->nodiscard = d.isNodiscard;
  nc->fastcall = d.isFastcall;
  SQInteger n = SQInteger(d.argumentTypeMasks.size());
  nc->typeCheck.resize(SQUnsignedInteger32(n + 1), 0);
  // Entry 0 is the mask of the environment, so argument i is checked by entry i + 1.
  nc->typeCheck[0] = SQInteger(SQUnsignedInteger(d.objectTypeMask));
  for (SQInteger i = 0; i < n; i++)
    nc->typeCheck[SQUnsignedInteger32(i + 1)] = SQInteger(SQUnsignedInteger(d.argumentTypeMasks[SQUnsignedInteger32(i)]));
  // The count is exact only if each argument is required and there are no varargs: three of three
  // give 4, two of three give -3.
  nc->nParamsCheck = d.requiredArgumentCount == n && d.varargsTypeMask == 0 ? n + 1 : -(d.requiredArgumentCount + 1);
  nc->resultTypeMask = d.resultTypeMask;
  SQTable *docs = ss->docObjects.val.pTable;
  if (doc)
    docs->NewSlot(doc_key(func, false), SQObjectPtr(ss, doc, -1));
  docs->NewSlot(doc_key(func, true), SQObjectPtr(ss, decl, -1));
  v->PushMove(hold);
  // The name and the closure lie on top, which puts the target table at -3.
  return sq_newslot(v, -3, false);
}
