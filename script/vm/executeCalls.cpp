// Calls from the interpreter loop of everything but a plain script closure.
#include "executeCalls.h"
#include "metaLookup.h"
#include "nativeCall.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <algorithm>

namespace
{
SQObjectPtr &reg(SQVM *v, SQInteger r) { return v->stack[SQUnsignedInteger32(v->stackBase + r)]; }

// Stores a result into the caller's register; the stack may have moved.
void store(SQVM *v, SQInteger target, const SQObject &value)
{
  if (target != -1)
    reg(v, target) = value;
}

// A call without a frame of its own leaves no argument in the caller's
// registers (the frame of a call clears them when it is left); the target
// register keeps its result.
[[gnu::always_inline]] inline void clear_slots(SQObjectPtr *args, SQInteger nargs, const SQObjectPtr *keep)
{
  for (SQInteger i = 0; i < nargs; i++)
    if (args + i != keep)
      args[i].Null();
}

void clear_arguments(SQVM *v, SQInteger newbase, SQInteger nargs, SQInteger target)
{
  clear_slots(&v->stack[SQUnsignedInteger32(newbase)], nargs, target == -1 ? nullptr : &reg(v, target));
}

// A native constructor: its suspend and tail-call requests are ignored.
bool call_constructor_native(SQVM *v, SQNativeClosure *nc, SQInteger nargs, SQInteger newbase, SQObjectPtr &res)
{
  bool suspend = false, tailcall = false;
  return v->CallNative(nc, nargs, newbase, res, -1, suspend, tailcall);
}

SQCallResult construct(SQVM *v, SQClass *cls, SQInteger target, SQInteger nargs, SQInteger newbase, bool debug)
{
  SQObjectPtr hold(cls);
  if (cls->isBuiltinType)
  {
    SQObjectPtr constr;
    if (cls->constructorIdx >= 0 && cls->constructorIdx < SQInteger(cls->methods.size()))
      constr = cls->methods[SQUnsignedInteger32(cls->constructorIdx)];
    if (constr.tag == OT_NULL)
    {
      v->Raise_Error("built-in type '%s' has no constructor", IdType2Name(cls->builtinType));
      return SQ_CALL_FAILED;
    }
    if (constr.tag != OT_NATIVECLOSURE)
    {
      v->Raise_Error("invalid constructor type %s", GetTypeName(constr));
      return SQ_CALL_FAILED;
    }
    v->stack[SQUnsignedInteger32(newbase)].Null();
    SQObjectPtr res;
    if (!call_constructor_native(v, constr.val.pNativeClosure, nargs, newbase, res))
      return SQ_CALL_FAILED;
    store(v, target, res);
    return SQ_CALL_DONE;
  }
  SQObjectPtr inst, constr;
  // Locking the class may run script code (its _lock), which may move the stack.
  if (!v->CreateInstance(cls, inst, constr))
    return SQ_CALL_FAILED;
  store(v, target, inst);
  switch (constr.tag)
  {
    case OT_NULL:
      if (nargs > 1)
      {
        v->Raise_Error("cannot call default constructor with arguments");
        return SQ_CALL_FAILED;
      }
      return SQ_CALL_DONE;
    case OT_NATIVECLOSURE:
    {
      v->stack[SQUnsignedInteger32(newbase)] = inst;
      SQObjectPtr discarded;
      if (!call_constructor_native(v, constr.val.pNativeClosure, nargs, newbase, discarded))
        return SQ_CALL_FAILED;
      // Leaving the constructor's frame clears its slots, and the target is
      // one of them when the class came from a register below the call's
      // (a local or a parameter): the instance goes there again.
      store(v, target, inst);
      return SQ_CALL_DONE;
    }
    case OT_CLOSURE:
    {
      v->stack[SQUnsignedInteger32(newbase)] = inst;
      SQClosure *c = constr.val.pClosure;
      SQInteger callerBase = v->stackBase, frames = v->callStackSize;
      bool ok = debug ? v->StartCallDebug(c, -1, nargs, newbase, false) : v->StartCall(c, -1, nargs, newbase, false);
      if (!ok)
        return SQ_CALL_FAILED;
      // The instance is the call's result: where the result register is
      // the constructor's `this`, leaving the frame must not clear it.
      if (v->callStackSize > frames && target != -1 && callerBase + target == newbase)
        v->ci->keepsThis = 1;
      return SQ_CALL_DONE;
    }
    default: v->Raise_Error("invalid constructor type %s", GetTypeName(constr)); return SQ_CALL_FAILED;
  }
}
} // namespace

SQCallResult sq_call_native(SQVM *v, SQNativeClosure *nc, SQInteger target, SQInteger nargs, SQInteger newbase)
{
  SQInteger ret = 0;
  if (!sq_run_native(v, nc, nargs, newbase, SQInt32(target), ret))
    return SQ_CALL_FAILED;
  if (ret >= 0) [[likely]]
  {
    // The result goes straight from the native's top slot to the register:
    // no count changes, and the register's old value goes last, after the
    // frame's slots, as when the result was stored after the call.
    SQObject result = sq_take_native_result(v, ret);
    v->LeaveFrame<true>();
    if (target == -1)
    {
      sq_release_ref(result);
      return SQ_CALL_DONE;
    }
    SQObject &dst = reg(v, target);
    SQObject old = dst;
    // In halves, as the loop reads registers when it copies them on.
    copy_halves(dst, result);
    sq_release_ref(old);
    return SQ_CALL_DONE;
  }
  // After a tail call the script frame that replaced the native one
  // delivers the result itself.
  if (ret == SQ_TAILCALL_FLAG)
    return SQ_CALL_DONE;
  if (ret == SQ_SUSPEND_FLAG)
  {
    SQObjectPtr res;
    static_cast<SQObject &>(res) = sq_take_native_result(v, 1);
    v->LeaveFrame<true>();
    v->tempReg = std::move(res);
    return SQ_CALL_SUSPENDED;
  }
  v->LeaveFrame<true>();
  // The error stays as the native function set it.
  return SQ_CALL_FAILED;
}

SQCallResult sq_call_value(SQVM *v, const SQObjectPtr &callee, SQInteger target, SQInteger nargs, SQInteger newbase,
                           bool nullcall, bool debug)
{
  switch (callee.tag)
  {
    case OT_CLASS: return construct(v, callee.val.pClass, target, nargs, newbase, debug);
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      SQObjectPtr mm;
      if (!sq_provides_metamethod(v, callee, MT_CALL, mm))
        break;
      v->Push(callee);
      for (SQInteger i = 0; i < nargs; i++)
        v->Push(SQObjectPtr(v->stack[SQUnsignedInteger32(newbase + i)]));
      SQObjectPtr res;
      if (!v->CallMetamethod(mm, nargs + 1, res))
        return SQ_CALL_FAILED;
      store(v, target, res);
      clear_arguments(v, newbase, nargs, target);
      return SQ_CALL_DONE;
    }
    default: break;
  }
  if (nullcall && callee.tag == OT_NULL)
  {
    if (target != -1)
      reg(v, target).Null();
    return SQ_CALL_DONE;
  }
  v->Raise_Error("attempt to call '%s'", GetTypeName(callee));
  return SQ_CALL_FAILED;
}

bool sq_fast_call(SQVM *v, SQNativeClosure *nc, SQInteger target, SQInteger nargs, SQInteger newbase)
{
  SQObjectPtr hold(nc);
  SQInteger nmasks = std::min<SQInteger>(nargs, nc->typeCheck.size());
  for (SQInteger i = 0; i < nmasks; i++)
  {
    SQInteger mask = nc->typeCheck[SQUnsignedInteger32(i)];
    const SQObjectPtr &arg = v->stack[SQUnsignedInteger32(newbase + i)];
    if (!sq_type_mask_accepts(mask, arg))
    {
      v->Raise_ParamTypeError(i, mask, arg.tag, nc->name.tag == OT_STRING ? nc->name.val.pString->Chars() : nullptr);
      return false;
    }
  }
  SQInteger savedBase = v->stackBase, savedTop = v->top;
  v->stackBase = newbase;
  v->top = newbase + nargs;
  SQInteger rc = nc->function(v);
  SQInteger end = v->top;
  v->stackBase = savedBase;
  v->top = savedTop;
  SQInteger first = newbase + nargs;
  if (rc < 0)
  {
    v->FastcallFailed(nc, first, end, rc);
    return false;
  }
  // The native may have called script code that moved the stack: the
  // target is addressed by index only now.
  if (target != -1)
  {
    if (rc == 0)
      reg(v, target).Null();
    else if (end > 0)
    {
      SQObject &a = reg(v, target), &b = v->stack[SQUnsignedInteger32(end - 1)];
      SQObject t = a;
      a = b;
      b = t;
    }
  }
  for (SQInteger i = first; i < end; i++)
    v->stack[SQUnsignedInteger32(i)].Null();
  clear_arguments(v, newbase, nargs, target);
  return true;
}

unsigned char sq_inline_kind(SQFUNCTION f)
{
  if (f == sq_array_append_method)
    return SQ_INLINE_APPEND;
  if (f == sq_string_len_method || f == sq_array_len_method || f == sq_table_len_method)
    return SQ_INLINE_LEN;
  if (f == sq_base_tostring)
    return SQ_INLINE_TOSTRING;
  return SQ_INLINE_NONE;
}

namespace
{
// What the general call would check before it enters the native's frame:
// the count and masks, nothing bound, the depth, and the room for the
// frame with its pushed result (the slot above the arguments may be the
// frame's top when the call's operands are its last registers).
[[gnu::always_inline]] inline bool inline_call_allowed(const SQVM *v, const SQObjectPtr *regs,
                                                       const SQNativeClosure *nc, SQInteger first, SQInteger nargs)
{
  SQInteger check = nc->nParamsCheck;
  if ((check > 0 && check != nargs) || check < -nargs || nc->nOuterValues != 0 || nc->env)
    return false;
  if (!sq_native_args_accepted(nc, regs + first, nargs))
    return false;
  SQInteger newbase = (regs - v->stack.data()) + first;
  return v->nativeCalls < SQ_MAX_NATIVE_CALLS && newbase + nargs <= v->top &&
         newbase + nargs + SQ_STACK_MARGIN <= SQInteger(v->stack.size());
}

// The slots as the call leaves them: open cells from the callee slot up
// closed, the arguments and the pushed result null but for the target,
// which gets the result last.
template <typename Result>
[[gnu::always_inline]] inline void inline_call_done(SQVM *v, SQObjectPtr *regs, SQInteger first, SQInteger nargs,
                                                    SQInteger target, Result &&result)
{
  if (v->openOuters)
    v->CloseOuters(regs + first);
  regs[first + nargs].Null();
  clear_slots(regs + first, nargs, target == -1 ? nullptr : regs + target);
  if (target != -1)
    regs[target] = std::forward<Result>(result);
}

// The length a len native answers for its own type, -1 for another.
SQInteger inline_len(const SQNativeClosure *nc, const SQObject &self)
{
  switch (self.tag)
  {
    case OT_STRING: return nc->function == sq_string_len_method ? self.val.pString->len : -1;
    case OT_ARRAY: return nc->function == sq_array_len_method ? self.val.pArray->Size() : -1;
    case OT_TABLE: return nc->function == sq_table_len_method ? self.val.pTable->CountUsed() : -1;
    default: return -1;
  }
}
} // namespace

bool sq_inline_native(SQVM *v, SQObjectPtr *regs, const SQNativeClosure *nc, SQInteger first, SQInteger nargs,
                      SQInteger target)
{
  SQObjectPtr &self = regs[first];
  switch (nc->inlined)
  {
    case SQ_INLINE_LEN:
    {
      SQInteger n = nargs == 1 ? inline_len(nc, self) : -1;
      if (n < 0 || !inline_call_allowed(v, regs, nc, first, 1))
        return false;
      inline_call_done(v, regs, first, 1, target, n);
      return true;
    }
    case SQ_INLINE_TOSTRING:
    {
      if (nargs != 1 || (self.tag != OT_INTEGER && self.tag != OT_FLOAT && self.tag != OT_BOOL) ||
          !inline_call_allowed(v, regs, nc, first, 1))
        return false;
      // The text of a number or bool: no metamethod, no script code.
      SQObjectPtr text;
      if (!v->ToString(self, text))
        return false;
      inline_call_done(v, regs, first, 1, target, std::move(text));
      return true;
    }
    case SQ_INLINE_APPEND:
    {
      if (nargs != 2 || self.tag != OT_ARRAY || sq_is_immutable(self) || !inline_call_allowed(v, regs, nc, first, 2))
        return false;
      self.val.pArray->Append(regs[first + 1]);
      SQObjectPtr result(self);
      inline_call_done(v, regs, first, 2, target, std::move(result));
      return true;
    }
    default: return false;
  }
}
