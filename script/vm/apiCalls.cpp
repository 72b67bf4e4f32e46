// The sq_ entries for calls, generator resumption, suspension and wake-up,
// native closures, free variables, environments, the call stack and
// documentation texts.
#include "apiInternal.h"

#include <nuvel/class.h>
#include <nuvel/debugInfo.h>
#include <nuvel/funcProto.h>
#include <nuvel/outer.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

namespace
{
// Implements the API entries that call, resume and wake up code, and those that create, bind and
// inspect closures, with operands and results passed on the VM stack. sq_resume and sq_wakeupvm
// enter the interpreter through run_interpreter, which picks the debug or the plain loop by the
// hook state at entry, whereas sq_call goes through the VM's own Call. Operands are copied into
// local objects before code runs or the stack is popped, because either can invalidate a reference
// to a slot. Documentation texts go into a table of the shared state, keyed by address.
bool run_interpreter(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                     bool raiseerror, SQInteger kind)
{
  return v->debugHookOn ? v->ExecuteDebug(first, nargs, stackbase, outres, raiseerror, kind)
                        : v->Execute(first, nargs, stackbase, outres, raiseerror, kind);
}

// The value a captured variable holds now (open or closed cell).
SQObjectPtr &outer_value(SQObjectPtr &cell) { return cell.tag == OT_OUTER ? *cell.val.pOuter->valptr : cell; }

// The characters belong to the string object, so the pointer is good only while something keeps
// that string alive.
const SQChar *text_of(const SQObject &o) { return o.tag == OT_STRING ? o.val.pString->Chars() : nullptr; }

void set_doc(SQVM *v, SQUserPointer key, const SQChar *doc)
{
  // The key is a bare address and holds no reference to the documented object. The length -1 has
  // the text measured up to its terminator.
  v->sharedState->docObjects.val.pTable->NewSlot(SQObjectPtr(key), SQObjectPtr(v, doc, -1));
}

// The key depends only on the C function, so all closures made from one function share one
// documentation text.
SQUserPointer function_key(SQFUNCTION f) { return reinterpret_cast<SQUserPointer>(f); }
} // namespace

SQRESULT sq_call(SQVM *v, SQInteger params, SQBool retval, SQBool raiseerror)
{
  // The function lies directly below its arguments, so the frame needs params + 1 values: two
  // arguments require at least three.
  if (params < 0 || params >= sq_api_frame_size(v))
    return SQ_ERROR;
  // Copied because the call may move the stack; the copy also keeps the function alive while it
  // runs.
  SQObjectPtr fn(v->GetUp(-(params + 1))), res;
  if (!v->Call(fn, params, v->top - params, res, raiseerror))
  {
    // Only the arguments go. The function stays on the stack after failure and success alike, and
    // the caller has to pop it.
    v->Pop(params);
    return SQ_ERROR;
  }
  // A suspended call resumes later on these very slots.
  if (!v->suspended)
    v->Pop(params);
  if (retval)
    v->PushMove(res);
  return SQ_OK;
}

// Hands the call over to a script closure, replacing the current one. Native closures and
// generators are refused; on success the special flag is returned in place of SQ_OK, so that the
// caller can tell a prepared tail call from a finished one.
SQRESULT sq_tailcall(SQVM *v, SQInteger nparams)
{
  SQObjectPtr fn(v->GetUp(-(nparams + 1)));
  if (fn.tag != OT_CLOSURE)
    return sq_throwerror(v, "only closure can be tail called");
  if (fn.val.pClosure->function->isGenerator)
    return sq_throwerror(v, "generators cannot be tail called");
  // The first argument is given as an offset from the frame base: with top 20, base 10 and 3
  // arguments it is 7.
  if (!v->TailCall(fn.val.pClosure, v->top - nparams - v->stackBase, nparams))
    return SQ_ERROR;
  return SQ_TAILCALL_FLAG;
}

// The generator stays on the stack in every case; with retval set, the value it yielded is left
// above it.
SQRESULT sq_resume(SQVM *v, SQBool retval, SQBool raiseerror)
{
  if (v->Top().tag != OT_GENERATOR)
    return sq_throwerror(v, "only generators can be resumed");
  SQObjectPtr gen(v->Top()), res;
  // Reserves the result's slot before the generator runs above it.
  v->PushNull();
  // Kept as an index, which still holds when the stack is moved; a pointer or reference would not.
  SQInteger slot = v->top - 1;
  // The stack may move while the generator runs: the result goes to its slot after.
  if (!run_interpreter(v, gen, 0, v->top, res, raiseerror, SQ_EXEC_RESUME_GENERATOR))
  {
    v->Raise_Error(SQObjectPtr(v->lastError));
    // Removes the reserved slot, so a failed resume leaves the height as it was.
    v->Pop();
    return SQ_ERROR;
  }
  v->stack[SQUnsignedInteger32(slot)] = std::move(res);
  if (!retval)
    v->Pop();
  return SQ_OK;
}

SQInteger sq_suspendvm(SQVM *v) { return v->Suspend(); }

SQRESULT sq_wakeupvm(SQVM *v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror)
{
  if (!v->suspended)
    return sq_throwerror(v, "cannot resume a vm that is not running any code");
  // The register that waits for the suspended call's result, counted from the frame base; -1 means
  // that no register wants it. With base 10 and target 3 the value goes to stack slot 13.
  SQInteger target = v->suspendedTarget;
  if (wakeupret)
  {
    if (target != -1)
      v->GetAt(v->stackBase + target) = v->Top();
    // The wake-up value is popped even when no register takes it, so the height does not depend on
    // the target.
    v->Pop();
  }
  else if (target != -1)
    v->GetAt(v->stackBase + target).Null();
  // first stays null: waking up continues the suspended frames and has no new function to start.
  SQObjectPtr first, res;
  SQInteger kind = throwerror ? SQ_EXEC_WAKEUP_THROW : SQ_EXEC_WAKEUP;
  if (!run_interpreter(v, first, 0, v->stackBase, res, raiseerror, kind))
    return SQ_ERROR;
  if (retval)
    v->PushMove(res);
  return SQ_OK;
}

// Expects nfreevars values on top of the stack and replaces them with the new closure.
void sq_newclosure(SQVM *v, SQFUNCTION func, SQUnsignedInteger nfreevars)
{
  SQNativeClosure *nc = SQNativeClosure::Create(v->sharedState, func, SQInteger(nfreevars));
  // Holds a reference during the loop, because popping values can release objects while the
  // closure is not yet on the stack.
  SQObjectPtr hold(nc);
  for (SQUnsignedInteger i = 0; i < nfreevars; i++)
  {
    // Taken from the top down, so the order is reversed: after pushing 1 and then 2, free value 0
    // is 2 and free value 1 is 1.
    nc->outerValues[i] = v->Top();
    v->Pop();
  }
  v->PushMove(hold);
}

SQRESULT sq_setparamscheck(SQVM *v, SQInteger nparamscheck, const SQChar *typemask)
{
  SQObjectPtr &o = v->Top();
  if (o.tag != OT_NATIVECLOSURE)
    return sq_throwerror(v, "native closure expected");
  SQNativeClosure *nc = o.val.pNativeClosure;
  nc->nParamsCheck = nparamscheck;
  if (typemask)
  {
    // Compiled into a separate list first, so an invalid text leaves the closure's existing masks
    // alone.
    SQVector<SQInteger> masks(v->sharedState->allocCtx);
    if (!sq_compile_typemask(masks, typemask))
      return sq_throwerror(v, "invalid typemask");
    nc->typeCheck.copy(masks);
  }
  else
    nc->typeCheck.clear();
  // The count then follows from the masks and so has to be set after them: three masks mean
  // exactly three arguments, this included.
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
    nc->nParamsCheck = nc->typeCheck.size();
  return SQ_OK;
}

SQRESULT sq_setnativeclosurename(SQVM *v, SQInteger idx, const SQChar *name)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_NATIVECLOSURE)
    return sq_throwerror(v, "the object is not a nativeclosure");
  // The name belongs to this one closure object, unlike a documentation text, which is shared
  // through the function's address.
  o.val.pNativeClosure->name = SQObjectPtr(v, name, -1);
  return SQ_OK;
}

// For a native closure nparams is the raw check value, so it can be negative: -2 means at least
// two arguments. A script closure reports its parameter count. On error neither output is written.
SQRESULT sq_getclosureinfo(SQVM *v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag == OT_CLOSURE)
  {
    SQFunctionProto *f = o.val.pClosure->function;
    *nparams = f->nParameters;
    *nfreevars = f->nOuterValues;
    return SQ_OK;
  }
  if (o.tag == OT_NATIVECLOSURE)
  {
    *nparams = o.val.pNativeClosure->nParamsCheck;
    *nfreevars = o.val.pNativeClosure->nOuterValues;
    return SQ_OK;
  }
  return sq_throwerror(v, "the object is not a closure");
}

SQRESULT sq_getclosurename(SQVM *v, SQInteger idx)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag == OT_CLOSURE)
    v->Push(SQObjectPtr(o.val.pClosure->function->Name()));
  else if (o.tag == OT_NATIVECLOSURE)
    v->Push(SQObjectPtr(o.val.pNativeClosure->name));
  else
    return sq_throwerror(v, "the target is not a closure");
  return SQ_OK;
}

// Takes the environment from the top of the stack and leaves a bound copy of the closure in its
// place, so the height stays the same. The closure at idx is not changed.
SQRESULT sq_bindenv(SQVM *v, SQInteger idx)
{
  SQObjectPtr fn(sq_api_slot(v, idx)), env(v->Top());
  if (fn.tag != OT_CLOSURE && fn.tag != OT_NATIVECLOSURE)
    return sq_throwerror(v, "the target is not a closure");
  if (env.tag != OT_ARRAY && env.tag != OT_CLASS && env.tag != OT_TABLE && env.tag != OT_INSTANCE)
    return sq_throwerror(v, "invalid environment");
  // The binding is weak: the bound closure does not keep its environment alive, so the host or
  // script has to hold it elsewhere.
  SQWeakRef *w = env.val.pRefCounted->GetWeakRef(v->sharedState->allocCtx, env.tag, env.flags);
  SQObjectPtr bound;
  if (fn.tag == OT_CLOSURE)
  {
    SQClosure *c = fn.val.pClosure->Clone();
    // Takes a reference to the clone at once, before it is worked on further.
    bound = c;
    c->SetEnv(w);
    c->SetBase(fn.val.pClosure->base);
  }
  else
  {
    SQNativeClosure *c = fn.val.pNativeClosure->Clone();
    bound = c;
    c->SetEnv(w);
  }
  v->Pop();
  v->PushMove(bound);
  return SQ_OK;
}

// Pushes the value of a free variable and returns its name; an index past the end gives nullptr
// and pushes nothing. Native free values have no names, so they all report "@NATIVE".
const SQChar *sq_getfreevariable(SQVM *v, SQInteger idx, SQUnsignedInteger nval)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = o.val.pNativeClosure;
    if (nval >= nc->nOuterValues)
      return nullptr;
    v->Push(nc->outerValues[nval]);
    return "@NATIVE";
  }
  if (o.tag == OT_CLOSURE)
  {
    SQClosure *c = o.val.pClosure;
    if (nval >= SQUnsignedInteger(c->function->nOuterValues))
      return nullptr;
    // Goes through the cell to the value the variable holds now, which for an open cell still lies
    // in a stack slot.
    v->Push(outer_value(c->outerValues[nval]));
    return text_of(c->function->outerValues[nval].name);
  }
  return nullptr;
}

SQRESULT sq_setfreevariable(SQVM *v, SQInteger idx, SQUnsignedInteger nval)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  switch (o.tag)
  {
    case OT_NATIVECLOSURE:
    {
      SQNativeClosure *nc = o.val.pNativeClosure;
      if (nval >= nc->nOuterValues)
        return sq_throwerror(v, "invalid free var index");
      nc->outerValues[nval] = v->Top();
      break;
    }
    case OT_CLOSURE:
    {
      SQClosure *c = o.val.pClosure;
      if (nval >= SQUnsignedInteger(c->function->nOuterValues))
        return sq_throwerror(v, "invalid free var index");
      // Writes through the cell, so other closures that captured the same variable see the new
      // value too.
      outer_value(c->outerValues[nval]) = v->Top();
      break;
    }
    default: return sq_throwinvalidtype(v, o.tag);
  }
  // The new value is popped only on success; after an error it is still on the stack.
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getcallee(SQVM *v)
{
  if (v->callStackSize <= 1)
    return sq_throwerror(v, "no closure in the calls stack");
  // The last frame is the native function that asks, so its caller is the one before it, and at
  // least two frames are needed.
  v->Push(v->callStack[v->callStackSize - 2].closure);
  return SQ_OK;
}

// Level 0 is the running frame. Indexes count the captured variables first and then the locals:
// with 2 captured variables, nseq 3 is local 1. A level that is too deep or a native frame gives
// nullptr.
const SQChar *sq_getlocal(SQVM *v, SQUnsignedInteger level, SQUnsignedInteger nseq)
{
  SQUnsignedInteger frames = SQUnsignedInteger(v->callStackSize);
  if (level >= frames)
    return nullptr;
  SQInteger stackbase = v->stackBase;
  // Each frame stores the distance to the previous frame's base, so the wanted base is found by
  // walking back: from 30, a distance of 12 leads to 18.
  for (SQUnsignedInteger i = 0; i < level; i++)
    stackbase -= v->callStack[frames - 1 - i].prevStkbase;
  CallInfo &ci = v->callStack[frames - level - 1];
  if (ci.closure.tag != OT_CLOSURE)
    return nullptr;
  SQClosure *c = ci.closure.val.pClosure;
  SQFunctionProto *func = c->function;
  SQUnsignedInteger nouters = SQUnsignedInteger(func->nOuterValues);
  if (nseq < nouters)
  {
    v->Push(outer_value(c->outerValues[nseq]));
    return text_of(func->outerValues[nseq].name);
  }
  // The instruction offset tells which locals are in scope at this point; a frame without an
  // instruction pointer counts as being at its start.
  SQInteger nop = ci.ip ? ci.ip - func->Instructions() : 0;
  return sq_proto_local_name(func, v, stackbase, SQInteger(nseq - nouters), nop);
}

SQBool sq_getvartrace(SQVM *, const HSQOBJECT *, const HSQOBJECT *, SQChar *buf, SQInteger size)
{
  return SQVM::GetVarTrace(buf, size);
}

SQRESULT sq_setnativeclosuredocstring(SQVM *v, SQInteger idx, const SQChar *doc)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  if (o.tag != OT_NATIVECLOSURE)
    return sq_throwerror(v, "the object is not a nativeclosure");
  // Stored for the C function behind the closure, so other closures of that function get the same
  // text.
  set_doc(v, function_key(o.val.pNativeClosure->function), doc);
  return SQ_OK;
}

SQRESULT sq_setobjdocstring(SQVM *v, const HSQOBJECT *obj, const SQChar *doc)
{
  switch (obj->tag)
  {
    // Script closures use their function prototype as key, so closures created from the same
    // function share the text.
    case OT_CLOSURE: set_doc(v, obj->val.pClosure->function, doc); return SQ_OK;
    case OT_NATIVECLOSURE: set_doc(v, function_key(obj->val.pNativeClosure->function), doc); return SQ_OK;
    case OT_TABLE:
    // Tables and classes are keyed by their own address, so the text belongs to that one object
    // and a clone does not inherit it.
    case OT_CLASS: set_doc(v, obj->val.pRefCounted, doc); return SQ_OK;
    default: return sq_throwerror(v, "the object is not a table, class or function");
  }
}
