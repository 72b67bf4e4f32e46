#pragma once
// The steps of a native function's call that every caller shares: the
// checks, the frame, the run and taking the result out of the frame.
// Inline: the interpreter's call of a native goes through them once per
// built-in method call, and a call between them costs as much as the
// native's own work for the short ones (`s.len()`, `a.top()`).
#include <nuvel/closure.h>
#include <nuvel/vm.h>
#include <nuvel/weakRef.h>

#include <algorithm>
#include <cstring>

// Whether each argument from args on passes its mask (masks beyond the
// arguments are not asked).
[[gnu::always_inline]] inline bool sq_native_args_accepted(const SQNativeClosure *nc, const SQObjectPtr *args,
                                                           SQInteger nargs)
{
  SQInteger nmasks = std::min<SQInteger>(nargs, nc->typeCheck.size());
  for (SQInteger i = 0; i < nmasks; i++)
    if (!sq_type_mask_accepts(nc->typeCheck[SQUnsignedInteger32(i)], args[i]))
      return false;
  return true;
}

// Whether the call may start: the depth limit, the parameter count and the
// argument types; the refusal with its error is made apart, where time does
// not matter (calls.cpp).
[[gnu::always_inline]] inline bool sq_native_call_allowed(const SQVM *v, const SQNativeClosure *nc, SQInteger nargs,
                                                          SQInteger newbase)
{
  SQInteger check = nc->nParamsCheck;
  return v->nativeCalls < SQ_MAX_NATIVE_CALLS && (check == 0 || (check > 0 ? nargs == check : nargs >= -check)) &&
         sq_native_args_accepted(nc, v->stack.data() + newbase, nargs);
}
// Raises the error of the first check that refuses the call; false.
[[gnu::cold]] bool sq_refuse_native_call(SQVM *v, const SQNativeClosure *nc, SQInteger nargs, SQInteger newbase);

// Keeps the native call depth right whatever leaves the native function.
struct SQNativeDepth
{
  explicit SQNativeDepth(SQInteger &d) : depth(d) { ++depth; }
  ~SQNativeDepth() { --depth; }
  SQInteger &depth;
};

// Enters the native's frame (see SQVM::EnterFrame) and runs the function;
// ret is its answer and the frame is still current. False: a check or the
// frame entry failed, nothing entered, the error set. The frame holds the
// closure while the function runs (its callee register may be
// overwritten); a record beyond the call stack's size has a null closure.
[[gnu::always_inline]] inline bool sq_run_native(SQVM *v, SQNativeClosure *nc, SQInteger nargs, SQInteger newbase,
                                                 SQInt32 target, SQInteger &ret)
{
  if (!sq_native_call_allowed(v, nc, nargs, newbase)) [[unlikely]]
    return sq_refuse_native_call(v, nc, nargs, newbase);
  SQInteger nouters = nc->nOuterValues, newtop = newbase + nargs + nouters;
  // Most calls find room in the stack: the frame is entered here as
  // EnterFrame enters it; growing the stack, and its errors, stay there.
  if (newtop + SQ_STACK_MARGIN > SQInteger(v->stack.size())) [[unlikely]]
  {
    if (!v->EnterFrame(newbase, newtop, false))
      return false;
  }
  else
  {
    v->PushFrameRecord(newbase);
    v->stackBase = newbase;
    v->top = newtop;
  }
  CallInfo *c = v->ci;
  ++nc->refCount;
  static_cast<SQObject &>(c->closure) = SQObject{OT_NATIVECLOSURE, 0, {.pNativeClosure = nc}};
  c->target = target;
  for (SQInteger i = 0; i < nouters; i++)
    v->stack[SQUnsignedInteger32(newbase + nargs + i)] = nc->outerValues[i];
  if (nc->env)
    v->stack[SQUnsignedInteger32(newbase)] = nc->env->target;
  SQNativeDepth depth(v->nativeCalls);
  ret = nc->function(v);
  return true;
}

// The value a native answered (ret > 0: the top of its frame; 0 or an
// empty frame: null), moved out of its slot, so no count changes hands.
// The slot is left null and below the frame's top, so leaving the frame
// does not look at it again. Read as the two 8-byte halves every push
// stores (SQObjectPtr's copy): the native has just stored them, and a load
// that does not match a store still on its way to the cache, one wide load
// over both or a narrow one inside a half (the tag test of a slot clear),
// waits for the store to complete.
[[gnu::always_inline]] inline SQObject sq_take_native_result(SQVM *v, SQInteger ret)
{
  SQObject r{OT_NULL, 0, {}};
  if (ret > 0 && v->top > v->stackBase)
  {
    SQObject &slot = v->stack[SQUnsignedInteger32(v->top - 1)];
    copy_halves(r, slot);
    uint64_t zero = 0;
    memcpy(&slot, &zero, sizeof zero);
    memcpy(&slot.val, &zero, sizeof zero);
    --v->top;
  }
  return r;
}
