// Calls on a thread: native functions, script frame set-up, returns, tail
// calls, metamethods, the error handler, the debug hook and suspension.
#include "nativeCall.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/generator.h>
#include <nuvel/interpreter.h>
#include <nuvel/repeatedCall.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/weakRef.h>

#include <algorithm>

// The interpreter runs script code unless a test takes it out.
SQInterpreterEntry sq_plain_interpreter = sq_interpret;

namespace
{
// Counterpart of sq_plain_interpreter for threads with the hook on; it may be null, in which case
// ExecuteDebug runs the plain one.
SQInterpreterEntry sq_debug_interpreter = sq_interpret_debug;

// The returned pointer belongs to o's string, so it is valid only while that string lives.
const SQChar *text_or(const SQObject &o, const SQChar *fallback)
{
  return o.tag == OT_STRING ? o.val.pString->Chars() : fallback;
}

SQInteger proto_first_line(SQFunctionProto *f) { return f->nLineInfos > 0 ? f->BaseLine() : 0; }

// Calls the metamethod with the class as its single argument. Without a thread the root thread is
// used, and without that the call fails. The result is dropped.
bool lock_by_call(SQVM *v, SQClass *cls, const SQObjectPtr &lock_mm)
{
  if (!v)
    v = cls->sharedState->RootThread();
  if (!v)
    return false;
  SQInteger oldtop = v->top;
  v->Push(SQObjectPtr(cls));
  SQObjectPtr mm(lock_mm), res;
  bool ok = v->Call(mm, 1, v->top - 1, res, true);
  // Restores the height found on entry, after a failed call as well.
  while (v->top > oldtop)
    v->Pop();
  return ok;
}
} // namespace

bool sq_vm_lock_metamethod_call(SQVM *v, SQClass *cls, const SQObjectPtr &lock_mm)
{
  return lock_by_call(v, cls, lock_mm);
}

// Both pointers are shared by all threads, so the change applies to each of them at its next call.
// A null plain entry makes Execute raise an error.
void sq_set_interpreter(SQInterpreterEntry plain, SQInterpreterEntry debug)
{
  sq_plain_interpreter = plain;
  sq_debug_interpreter = debug;
}

bool SQVM::Execute(SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
                   SQInteger kind)
{
  if (!sq_plain_interpreter)
  {
    Raise_Error("no interpreter is installed to run script code");
    return false;
  }
  return sq_plain_interpreter(this, first, nargs, stackbase, outres, raiseerror, kind);
}

bool SQVM::ExecuteDebug(SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                        bool raiseerror, SQInteger kind)
{
  if (!sq_debug_interpreter)
    return Execute(first, nargs, stackbase, outres, raiseerror, kind);
  return sq_debug_interpreter(this, first, nargs, stackbase, outres, raiseerror, kind);
}

bool SQVM::Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror)
{
  // A script closure's frame holds it from its entry on. This path stays
  // apart from the others, so it sets up no frame of its own (callbacks
  // and compare functions come here for every element).
  if (closure.tag == OT_CLOSURE)
    return debugHookOn ? ExecuteDebug(closure, nparams, stackbase, outres, raiseerror, SQ_EXEC_CALL)
                       : Execute(closure, nparams, stackbase, outres, raiseerror, SQ_EXEC_CALL);
  return CallOther(closure, nparams, stackbase, outres, raiseerror);
}

bool SQVM::CallOther(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres,
                     bool raiseerror)
{
  // Anything else may live in a slot the call overwrites.
  SQObjectPtr callee(closure);
  switch (callee.tag)
  {
    case OT_CLASS:
    {
      SQClass *cls = callee.val.pClass;
      if (!cls->isBuiltinType)
      {
        SQObjectPtr constr, inst;
        if (!CreateInstance(cls, inst, constr))
          return false;
        // The result is the instance, set before the constructor runs; what the constructor
        // returns is discarded. A class without a callable constructor yields the instance and
        // leaves the arguments unused.
        outres = inst;
        if (constr.tag == OT_CLOSURE || constr.tag == OT_NATIVECLOSURE)
        {
          // The first argument slot is the callee's 'this', so the new instance takes that place.
          stack[SQUnsignedInteger32(stackbase)] = inst;
          SQObjectPtr discarded;
          return Call(constr, nparams, stackbase, discarded, raiseerror);
        }
        return true;
      }
      // A built-in type creates no instance here: its constructor gets null as 'this' and its
      // return value is the result. If there is none, constr stays null and falls through to the
      // error.
      SQObjectPtr constr;
      if (cls->constructorIdx >= 0 && cls->constructorIdx < SQInteger(cls->methods.size()))
        constr = cls->methods[SQUnsignedInteger32(cls->constructorIdx)];
      if (constr.tag == OT_NATIVECLOSURE)
      {
        stack[SQUnsignedInteger32(stackbase)].Null();
        bool suspend = false, tailcall = false;
        return CallNative(constr.val.pNativeClosure, nparams, stackbase, outres, -1, suspend, tailcall);
      }
      if (constr.tag == OT_CLOSURE)
      {
        stack[SQUnsignedInteger32(stackbase)].Null();
        return Call(constr, nparams, stackbase, outres, raiseerror);
      }
      Raise_Error("built-in type '%s' has no constructor", IdType2Name(cls->builtinType));
      return false;
    }
    case OT_NATIVECLOSURE:
    {
      bool suspend = false, tailcall = false;
      if (!CallNative(callee.val.pNativeClosure, nparams, stackbase, outres, -1, suspend, tailcall))
        return false;
      if (!tailcall)
        return true;
      // The native frame became a script frame: run it here, as its caller.
      ci->root = 1;
      // The frame already holds its closure and arguments, so none are passed, and the base is the
      // frame's own. Marking it root makes ReturnImpl deliver to outres instead of a slot of the
      // frame below.
      SQObjectPtr none;
      return debugHookOn ? ExecuteDebug(none, 0, stackBase, outres, raiseerror, SQ_EXEC_CURRENT_FRAME)
                         : Execute(none, 0, stackBase, outres, raiseerror, SQ_EXEC_CURRENT_FRAME);
    }
    default: Raise_Error("attempt to call '%s'", GetTypeName(callee)); return false;
  }
}

// Tests in order the nesting depth, the argument count and the argument types, and raises an error
// for the first that fails. The result is false on every path, so it tells the caller nothing
// about which test failed.
bool sq_refuse_native_call(SQVM *v, const SQNativeClosure *nc, SQInteger nargs, SQInteger newbase)
{
  // Each nested native call also uses the C++ stack, so the depth is bounded before anything else
  // is looked at.
  if (v->nativeCalls >= SQ_MAX_NATIVE_CALLS)
  {
    v->Raise_Error("Native stack overflow");
    return false;
  }
  // A positive count must match exactly, a negative one is a minimum, and 0 accepts any number.
  // With -2, one argument is refused and two or more pass. The slot for 'this' is counted.
  SQInteger check = nc->nParamsCheck;
  const SQChar *name = text_or(nc->name, nullptr);
  if (check > 0 && nargs != check)
  {
    v->Raise_Error("wrong number of parameters passed to native closure '%s' (%d passed, %d required)",
                   name ? name : "unknown", int(nargs), int(check));
    return false;
  }
  if (check < 0 && nargs < -check)
  {
    v->Raise_Error("wrong number of parameters passed to native closure '%s' (%d passed, at least %d required)",
                   name ? name : "unknown", int(nargs), int(-check));
    return false;
  }
  // Arguments beyond the mask list are not checked, and masks for arguments that were not passed
  // are ignored.
  SQInteger nmasks = std::min<SQInteger>(nargs, nc->typeCheck.size());
  for (SQInteger i = 0; i < nmasks; i++)
  {
    SQInteger mask = nc->typeCheck[SQUnsignedInteger32(i)];
    const SQObjectPtr &arg = v->stack[SQUnsignedInteger32(newbase + i)];
    if (!sq_type_mask_accepts(mask, arg))
    {
      v->Raise_ParamTypeError(i, mask, arg.tag, name);
      return false;
    }
  }
  return false;
}

// Runs the function and sorts its return code: a tail call, an error, a suspension or a result.
// Both out flags are cleared first, so they can be read after a failure too.
bool SQVM::CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval,
                      SQInt32 target, bool &suspend, bool &tailcall)
{
  suspend = false;
  tailcall = false;
  SQInteger ret = 0;
  if (!sq_run_native(this, nclosure, nargs, newbase, target, ret))
    return false;
  // The frame is not left here: it now belongs to the script function, which leaves it when it
  // returns.
  if (ret == SQ_TAILCALL_FLAG)
  {
    tailcall = true;
    return true;
  }
  if (ret < 0 && ret != SQ_SUSPEND_FLAG)
  {
    LeaveFrame();
    // The error stays as the native function set it.
    return false;
  }
  suspend = ret == SQ_SUSPEND_FLAG;
  // A suspending native's top value is its result so far.
  SQObjectPtr res;
  // Taken before LeaveFrame, while the native's values are still on the stack. Assigning through
  // the plain SQObject adds no reference, so res becomes the owner of the one handed over.
  static_cast<SQObject &>(res) = sq_take_native_result(this, suspend ? 1 : ret);
  LeaveFrame();
  retval = std::move(res);
  return true;
}

bool SQVM::StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall)
{
  return StartCallImpl<false>(closure, target, nargs, stackbase, tailcall);
}

bool SQVM::StartCallDebug(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall)
{
  return StartCallImpl<true>(closure, target, nargs, stackbase, tailcall);
}

// Checks the arguments, enters the frame, fills the parameter slots, then sets up the call record.
// A failed check leaves the caller's stack as it was. The Debug version differs only in its hook
// calls, which the plain version compiles out.
template <bool Debug>
bool SQVM::StartCallImpl(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall)
{
  // The closure may be referenced only from a stack slot that is overwritten further down, so it
  // is held until the call record has its own reference.
  SQObjectPtr hold(closure);
  SQFunctionProto *func = closure->function;
  SQInteger nparams = func->nParameters;
  SQInteger ndefaults = func->nDefaultParams;
  const SQChar *fname = text_or(func->Name(), nullptr);
  const SQChar *srcname = text_or(func->sourceName, "unknown");
  // Going through SQInt32 extends the sign: a 32-bit mask with its top bit set arrives as a
  // negative SQInteger.
  auto mask_of = [func](SQInteger i) { return SQInteger(SQInt32(func->ParamTypeMasks()[i])); };
  auto check = [&](SQInteger param, SQInteger mask, const SQObject &value) {
    if (sq_type_mask_accepts(mask, value))
      return true;
    Raise_ParamTypeError(param, mask, value.tag, fname);
    return false;
  };
  // Everything is checked before anything is written, and the frame is
  // entered (growing the stack) before the missing slots are filled.
  SQInteger fixed = func->varParams ? nparams - 1 : nparams;
  SQInteger nvargs = 0, ndefaults_used = 0;
  if (func->varParams)
  {
    if (nargs < fixed)
    {
      Raise_Error("wrong number of parameters passed to '%s' %s:%d (%d passed, at least %d required)",
                  fname ? fname : "unknown", srcname, int(proto_first_line(func)), int(nargs), int(fixed));
      return false;
    }
    nvargs = nargs - fixed;
    // Each extra is checked against the mask of the array parameter but reported under its own
    // position.
    for (SQInteger i = 0; i < nvargs; i++)
      if (!check(fixed + i, mask_of(nparams - 1), stack[SQUnsignedInteger32(stackbase + fixed + i)]))
        return false;
  }
  else if (nargs != nparams)
  {
    if (ndefaults == 0 || nargs > nparams || nparams - nargs > ndefaults)
    {
      Raise_Error("wrong number of parameters passed to '%s' %s:%d (%d passed, %d required)",
                  fname ? fname : "unknown", srcname, int(proto_first_line(func)), int(nargs), int(nparams));
      return false;
    }
    // Defaults belong to the last parameters, so the ones used are the last of the list. With four
    // parameters, two defaults and three arguments, one is used and slot 3 reads defaultParams[2 -
    // 1 + 0], the second default.
    ndefaults_used = nparams - nargs;
  }
  auto value_of = [&](SQInteger i) -> const SQObject & {
    if (i >= nargs)
      return closure->defaultParams[ndefaults - ndefaults_used + (i - nargs)];
    return stack[SQUnsignedInteger32(stackbase + i)];
  };
  SQInteger checked = func->varParams ? nparams - 1 : nparams;
  // Starts at 1 because slot 0 holds 'this', which has no check here. Defaults are checked like
  // passed arguments.
  for (SQInteger i = 1; i < checked; i++)
    if (!check(i, mask_of(i), value_of(i)))
      return false;

  // Covers the parameters even if the function asks for a smaller stack.
  SQInteger newtop = stackbase + std::max<SQInteger>(func->stackSize, nparams);
  if (!EnterFrame(stackbase, newtop, tailcall))
    return false;
  if (func->varParams)
  {
    SQArray *arr = SQArray::Create(sharedState, 0);
    // Owns the array from here on, so an early exit or the later move into the slot cannot lose
    // it.
    SQObjectPtr arrp(arr);
    arr->Reserve(nvargs);
    for (SQInteger i = 0; i < nvargs; i++)
    {
      SQObjectPtr &slot = stack[SQUnsignedInteger32(stackbase + fixed + i)];
      arr->Append(slot);
      slot.Null();
    }
    // The array takes the place of the first extra. With no extras it is empty and fills a slot
    // the caller never pushed, which is why the frame has to be entered first.
    stack[SQUnsignedInteger32(stackbase + fixed)] = std::move(arrp);
  }
  for (SQInteger i = nargs; i < nargs + ndefaults_used; i++)
    stack[SQUnsignedInteger32(stackbase + i)] = closure->defaultParams[ndefaults - ndefaults_used + (i - nargs)];
  // A bound environment replaces the 'this' passed by the caller.
  if (closure->env)
    stack[SQUnsignedInteger32(stackbase)] = closure->env->target;
  // CallDebugHook reads the closure and the instruction pointer from the call record, so both are
  // set before the 'c' event.
  ci->closure = hold;
  ci->literals = func->literals;
  ci->ip = func->Instructions();
  ci->target = SQInt32(target);
  if (Debug && debugHookOn)
    CallDebugHook('c');

  // The body does not run yet. The fresh frame is put into a generator with mode 255, and the
  // generator, or for an async function what asyncLaunch leaves in produced, becomes the result of
  // the call.
  if (func->isGenerator || func->isAsync)
  {
    SQGenerator *gen = SQGenerator::Create(sharedState, closure);
    SQObjectPtr genp(gen);
    if (!gen->Yield(this, 255, func->stackSize))
    {
      LeaveFrame();
      return false;
    }
    if (Debug && debugHookOn)
      for (SQInt32 i = 0; i < ci->ncalls; i++)
        CallDebugHook('r');
    LeaveFrame();
    SQObjectPtr produced = genp;
    if (func->isAsync)
    {
      if (!sharedState->asyncRuntime || !sharedState->asyncLaunch)
      {
        Raise_Error("async function called but sqasync runtime is not bound");
        return false;
      }
      if (sharedState->asyncLaunch(this, gen, produced) != 0)
        return false;
    }
    // After LeaveFrame stackBase is the caller's again, so target indexes the caller's slots. A
    // target of -1 means no slot is wanted; tempReg gets the value either way.
    if (target != -1)
      stack[SQUnsignedInteger32(stackBase + target)] = produced;
    tempReg = std::move(produced);
  }
  return true;
}

bool SQVM::Return(SQInteger mode, SQInteger reg, SQObjectPtr &retval) { return ReturnImpl<false>(mode, reg, retval); }

bool SQVM::ReturnDebug(SQInteger mode, SQInteger reg, SQObjectPtr &retval)
{
  return ReturnImpl<true>(mode, reg, retval);
}

// Returns true when the frame was a root, which tells the interpreter to stop and hand retval to
// its caller. Mode 255 means no value: the destination becomes null and reg is not read.
template <bool Debug> bool SQVM::ReturnImpl(SQInteger mode, SQInteger reg, SQObjectPtr &retval)
{
  if (Debug && debugHookOn)
    for (SQInt32 i = 0; i < ci->ncalls; i++)
      CallDebugHook('r');
  bool root = ci->root != 0;
  // prevStkbase is a distance, not an index: with stackBase 40, prevStkbase 12 and target 3 the
  // result goes to slot 31.
  SQInteger callerbase = stackBase - ci->prevStkbase;
  SQObjectPtr *dest = nullptr;
  if (root)
    dest = &retval;
  else if (ci->target != -1)
    dest = &stack[SQUnsignedInteger32(callerbase + ci->target)];
  if (dest)
  {
    if (mode == 255)
      dest->Null();
    else
      *dest = stack[SQUnsignedInteger32(stackBase + reg)];
  }
  // Comes after the copy, since the value is read from a slot of this frame.
  LeaveFrame();
  return root;
}

// Reuses the running frame for the next function and keeps its target, so the result goes straight
// to the original caller. A root frame is refused because C++ code is waiting for it.
bool SQVM::TailCall(SQClosure *closure, SQInteger first, SQInteger nargs)
{
  if (ci->root)
  {
    Raise_Error("root calls cannot invoke tailcalls");
    return false;
  }
  // Moves the arguments down to the frame's base in rising order, so no source is overwritten
  // before it has been moved. With first 4 and two arguments, slots 4 and 5 go to 0 and 1.
  for (SQInteger i = 0; i < nargs; i++)
  {
    SQObjectPtr &dst = stack[SQUnsignedInteger32(stackBase + i)];
    SQObjectPtr &src = stack[SQUnsignedInteger32(stackBase + first + i)];
    if (&dst != &src)
      dst = std::move(src);
  }
  SQInteger oldtop = top;
  // The debug version serves both cases, since it tests debugHookOn before each event.
  if (!StartCallDebug(closure, ci->target, nargs, stackBase, true))
    return false;
  top = std::max(top, oldtop);
  return true;
}

// The arguments must already be on the stack. They are popped on success and on failure, so
// callers must not pop them. With top at 20 and two arguments the call's base is 18.
bool SQVM::CallMetamethod(SQObjectPtr &mm, SQInteger nargs, SQObjectPtr &outres)
{
  metaMethodCalls++;
  bool ok = Call(mm, nargs, top - nargs, outres, false);
  metaMethodCalls--;
  Pop(nargs);
  return ok;
}

void SQVM::CallErrorHandler(SQObjectPtr &error, const SQObject &extra)
{
  // Report the failing instruction, not the one after it.
  bool moved_ip = ci && ci->closure.tag == OT_CLOSURE && ci->ip > ci->closure.val.pClosure->function->Instructions();
  if (moved_ip)
    ci->ip--;
  if (debugHookNative)
  {
    SQObjectPtr msg = error.tag == OT_STRING ? error : PrintObjVal(error);
    const SQChar *text = text_or(msg, "");
    if (!ci || ci->closure.tag != OT_CLOSURE)
      debugHookNative(this, 'e', "", 0, text);
    else
    {
      SQFunctionProto *f = ci->closure.val.pClosure->function;
      SQInteger line = f->nLineInfos > 0 ? f->GetLine(ci->ip) : 0;
      debugHookNative(this, 'e', text_or(f->sourceName, ""), line, text);
    }
  }
  if (errorHandler.tag == OT_CLOSURE || errorHandler.tag == OT_NATIVECLOSURE)
  {
    // A handler gets 'this' and the error, plus extra if its signature has room for a third
    // argument, so handlers written for two keep working.
    SQInteger n = 2;
    if (errorHandler.tag == OT_NATIVECLOSURE)
    {
      SQInteger c = errorHandler.val.pNativeClosure->nParamsCheck;
      if (c != -1 && c != 0 && c != 1 && c != 2)
        n = 3;
    }
    else
    {
      SQFunctionProto *f = errorHandler.val.pClosure->function;
      if (f->varParams || f->nParameters >= 3)
        n = 3;
    }
    // The copy keeps the handler alive if it installs another one while it runs.
    SQObjectPtr handler(errorHandler), ignored;
    PushNull();
    Push(error);
    if (n == 3)
      Push(extra);
    Call(handler, n, top - n, ignored, false);
    Pop(n);
  }
  // Undoes the step back, so the record is as it was before the report.
  if (moved_ip)
    ci->ip++;
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline)
{
  // Off while the hook runs, so calls made by the hook use the plain interpreter and do not
  // trigger it again.
  debugHookOn = false;
  SQObjectPtr hook(debugHookClosure);
  if (ci && ci->closure.tag == OT_CLOSURE)
  {
    SQFunctionProto *f = ci->closure.val.pClosure->function;
    // A forcedline of 0 means the line is looked up from the instruction pointer; without line
    // information it is 0.
    SQInteger line = forcedline ? forcedline : (f->nLineInfos > 0 ? f->GetLine(ci->ip) : 0);
    if (debugHookNative)
      debugHookNative(this, type, text_or(f->sourceName, nullptr), line, text_or(f->Name(), nullptr));
    if (hook.tag == OT_CLOSURE || hook.tag == OT_NATIVECLOSURE)
    {
      SQObjectPtr src(f->sourceName), name(f->Name()), ignored;
      PushNull();
      Push(SQObjectPtr(type));
      Push(src);
      Push(SQObjectPtr(line));
      Push(name);
      Call(hook, 5, top - 5, ignored, false);
      Pop(5);
    }
  }
  else
  {
    if (debugHookNative)
      debugHookNative(this, type, "", -1, "");
    if (hook.tag == OT_CLOSURE || hook.tag == OT_NATIVECLOSURE)
    {
      SQObjectPtr empty(this, "", 0), ignored;
      PushNull();
      Push(SQObjectPtr(type));
      Push(empty);
      // Outside script code there is no line or name, so the hook gets -1 and empty text but the
      // same five arguments.
      Push(SQObjectPtr(SQInteger(-1)));
      Push(empty);
      Call(hook, 5, top - 5, ignored, false);
      Pop(5);
    }
  }
  debugHookOn = true;
}

// Only checks and returns the flag; nothing stops here. The native function has to return the flag
// itself, and CallNative then reports the suspension to its caller.
SQInteger SQVM::Suspend()
{
  if (suspended)
  {
    Raise_Error("cannot suspend an already suspended vm");
    return SQ_ERROR;
  }
  if (nativeCalls != 2)
  {
    Raise_Error("cannot suspend through native calls/metamethods");
    return SQ_ERROR;
  }
  return SQ_SUSPEND_FLAG;
}

bool SQVM::CreateInstance(SQClass *cls, SQObjectPtr &inst, SQObjectPtr &constructor)
{
  SQInstance *i = cls->CreateInstance(this);
  if (!i)
    return false;
  inst = i;
  if (cls->constructorIdx >= 0 && cls->constructorIdx < SQInteger(cls->methods.size()))
    constructor = cls->methods[SQUnsignedInteger32(cls->constructorIdx)];
  else
    constructor.Null();
  return true;
}

// Clears the argument slots from first up to but not including end. For codes other than the two
// flags it raises nothing, so an error already set stays.
void SQVM::FastcallFailed(SQNativeClosure *nclosure, SQInteger first, SQInteger end, SQInteger rc)
{
  for (SQInteger i = first; i < end; i++)
    stack[SQUnsignedInteger32(i)].Null();
  if (rc == SQ_SUSPEND_FLAG || rc == SQ_TAILCALL_FLAG)
    Raise_Error("fastcall function '%s' must not suspend or tailcall", text_or(nclosure->name, "<unknown>"));
}
