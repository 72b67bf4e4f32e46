#pragma once
// One function called many times from native code with the same number of
// arguments: the compare function of `sort`, the callbacks of `map`,
// `filter`, `reduce`, `each` and their kin. The arguments go straight into
// the slots above the thread's top. A script closure that the interpreter
// can enter plainly (as many arguments as parameters, none with a declared
// type, no bound environment, not a generator or async function) gets its
// frame record prepared once: each call copies it, borrowing the closure
// from this object, which holds it, and runs the interpreter on it.
// Anything else, and every call while the debug hook is on, goes through
// SQVM::Call as before, so errors, traces and hooks are the same either way.
#include <nuvel/vm.h>

class SQRepeatedCall
{
public:
  // fn gets nargs arguments, `this` first (nargs >= 1).
  SQRepeatedCall(SQVM *v, const SQObject &fn, SQInteger nargs);
  ~SQRepeatedCall();
  SQRepeatedCall(const SQRepeatedCall &) = delete;
  SQRepeatedCall &operator=(const SQRepeatedCall &) = delete;

  // The argument slots, `this` first, just above the top: the caller fills
  // all of them before each Call. The pointer is good until the stack next
  // changes (any call may move it).
  SQObjectPtr *Args() const { return v_->stack.data() + v_->top; }
  // Calls with the arguments in Args(); afterwards they are null and the
  // top is where it was. False with the thread's last error set.
  bool Call(SQObjectPtr &out, bool raiseerror);

private:
  bool CallGeneral(SQObjectPtr &out, bool raiseerror);

  SQVM *v_;
  SQObjectPtr fn_;
  SQInteger nargs_;
  // The prepared frame record (its closure borrowed from fn_), and the
  // slots the frame takes; 0 slots when fn_ goes through SQVM::Call.
  CallInfo frame_;
  SQInteger frameSlots_ = 0;
};
