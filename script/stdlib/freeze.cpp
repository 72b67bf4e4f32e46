// Freezing values and marking functions pure: the immutable flag lives on
// the reference, so a frozen copy leaves other references changeable.
#include "../vm/apiInternal.h"

#include <nuvel/baseLib.h>
#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/staticMemos.h>

namespace
{
// Puts the immutable flag on references to arrays, tables, classes, userdata and instances, and
// handles the pure mark of functions. Both freezing calls pass the same type test and raise the
// same error for anything else; they differ in whether a new reference or the stack slot itself
// gets the flag.
bool freezable(const SQObject &o)
{
  switch (o.tag)
  {
  case OT_ARRAY:
  case OT_CLASS:
  case OT_TABLE:
  case OT_USERDATA:
  case OT_INSTANCE:
    return true;
  default:
    return false;
  }
}

SQRESULT cannot_freeze(SQVM *v, const SQObject &o)
{
  v->Raise_Error("Cannot freeze %s", IdType2Name(o.tag));
  return SQ_ERROR;
}
} // namespace

SQRESULT sq_freeze(SQVM *v, SQInteger idx)
{
  // The flag goes on this local copy, so the slot at idx stays as it was and the frozen reference
  // is pushed.
  SQObjectPtr o(sq_api_slot(v, idx));
  if (!freezable(o))
    return cannot_freeze(v, o);
  o.setFlags(o.flags | SQOBJ_FLAG_IMMUTABLE);
  v->PushMove(o);
  return SQ_OK;
}

SQRESULT sq_freezeinplace(SQVM *v, SQInteger idx)
{
  // Bound by reference, so the flag lands in the stack slot itself and nothing is pushed.
  SQObjectPtr &o = sq_api_slot(v, idx);
  if (!freezable(o))
    return cannot_freeze(v, o);
  o.setFlags(o.flags | SQOBJ_FLAG_IMMUTABLE);
  return SQ_OK;
}

SQRESULT sq_markpure(SQVM *v, SQInteger idx)
{
  SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag == OT_NATIVECLOSURE)
    o.val.pNativeClosure->pure = 1;
  else if (o.tag == OT_CLOSURE)
    o.val.pClosure->function->pure = 1;
  else
  {
    v->Raise_Error("Type '%s' cannot be marked as a pure function", IdType2Name(o.tag));
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQBool sq_isfunctionpure(const HSQOBJECT *o)
{
  if (!o)
    return false;
  if (o->tag == OT_NATIVECLOSURE)
    return o->val.pNativeClosure->pure != 0;
  if (o->tag == OT_CLOSURE)
    return o->val.pClosure->function->pure != 0;
  if (o->tag == OT_FUNCPROTO)
    return o->val.pFunctionProto->pure != 0;
  return false;
}

void sq_resetstaticmemos(SQVM *v, HSQOBJECT func)
{
  // Values of other types are passed over without an error.
  if (func.tag == OT_CLOSURE)
    SQCompilation::resetStaticMemos(func.val.pClosure->function, v->sharedState);
  else if (func.tag == OT_FUNCPROTO)
    SQCompilation::resetStaticMemos(func.val.pFunctionProto, v->sharedState);
}
