#pragma once
// The call steps of the interpreter loop that are not a plain script call:
// native functions (with suspension and native tail calls), class
// construction, the _call metamethod, the null call and the frameless call
// of natives declared fastcall. Script closures are entered by the loop
// itself.
#include <nuvel/array.h>
#include <nuvel/nuvel.h>
#include <nuvel/vm.h>

enum SQCallResult
{
  SQ_CALL_FAILED,    // the last error is set
  SQ_CALL_DONE,      // the frame now current continues (its ip was stored before the call)
  SQ_CALL_SUSPENDED, // a native function suspended the thread; its value is in the temporary register
};

// Calls a native closure from a script frame with nargs arguments at slot
// newbase (this first); its result goes to register target of the caller
// (-1 none). A suspending native's value is left in the thread's temporary
// register.
SQCallResult sq_call_native(SQVM *v, SQNativeClosure *nc, SQInteger target, SQInteger nargs, SQInteger newbase);

// Calls callee, anything but a native closure, as sq_call_native does; a
// script closure is only reached here as a constructor. debug picks the
// frame set-up that reports to the debug hook.
SQCallResult sq_call_value(SQVM *v, const SQObjectPtr &callee, SQInteger target, SQInteger nargs, SQInteger newbase,
                           bool nullcall, bool debug);

// A native closure declared fastcall, called without a frame; false with the
// last error set.
bool sq_fast_call(SQVM *v, SQNativeClosure *nc, SQInteger target, SQInteger nargs, SQInteger newbase);

// Whether a native closure takes the frameless path.
inline bool sq_is_fast_native(const SQObject &o)
{
  return o.tag == OT_NATIVECLOSURE && o.val.pNativeClosure->fastcall;
}

// A call of a built-in marked inlined (see SQ_INLINE_*) done in place when
// the general native call could not tell the difference: the checks pass,
// no outer values or bound environment, and room for the frame it would
// have entered. array.append(x) of a writable array; len() of a string,
// array or table; tostring() of an integer, float or bool. Leaves the
// registers as that call leaves them (the result in the target, the frame's
// slots null, open cells from the callee slot up closed). False: take the
// general path, which also raises any error.
bool sq_inline_native(SQVM *v, SQObjectPtr *regs, const SQNativeClosure *nc, SQInteger first, SQInteger nargs,
                      SQInteger target);
