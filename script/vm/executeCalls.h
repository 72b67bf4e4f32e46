#pragma once
// The call steps of the interpreter loop that are not a plain script call:
// native functions (with suspension and native tail calls), class
// construction, the _call metamethod, the null call and the frameless call
// of natives declared fastcall. Script closures are entered by the loop
// itself.
#include <nuvel/vm.h>

enum SQCallResult
{
  SQ_CALL_FAILED,    // the last error is set
  SQ_CALL_DONE,      // the frame now current continues (its ip was stored before the call)
  SQ_CALL_SUSPENDED, // a native function suspended the thread; result holds its value
};

// Calls callee with nargs arguments at slot newbase (this first); the result
// goes to register target of the caller (-1 none). A script closure is only
// reached here as a constructor. debug picks the frame set-up that reports
// to the debug hook.
SQCallResult sq_call_value(SQVM *v, const SQObjectPtr &callee, SQInteger target, SQInteger nargs, SQInteger newbase,
                           bool nullcall, bool debug, SQObjectPtr &suspendResult);

// A native closure declared fastcall, called without a frame; false with the
// last error set.
bool sq_fast_call(SQVM *v, SQNativeClosure *nc, SQInteger target, SQInteger nargs, SQInteger newbase);

// Whether a native closure takes the frameless path.
inline bool sq_is_fast_native(const SQObject &o)
{
  return o.tag == OT_NATIVECLOSURE && o.val.pNativeClosure->fastcall;
}

// array.append(x) of a writable array, done in place when the general native
// call could not tell the difference: the checks pass, no outer values or
// bound environment, and room for the frame it would have entered. Leaves
// the registers as that call leaves them (the result slot above the argument
// holds the array, open cells from the callee slot up are closed). False:
// take the general path, which also raises any error.
bool sq_inline_append(SQVM *v, SQObjectPtr *regs, const SQNativeClosure *nc, SQInteger first, SQInteger nargs,
                      SQInteger target);
