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

#include <cstring>

// The installed interpreter (sq_set_interpreter), run directly by prepared
// calls; null while a test has taken it out.
extern SQInterpreterEntry sq_plain_interpreter;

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
  // How many argument slots, `this` first.
  SQInteger ArgCount() const { return nargs_; }
  // Empties the argument slots above the current top, from the last down
  // (the constructor does so at its top; a caller that has moved the top
  // since calls it before filling them).
  void EmptyArgs();
  // Stores an argument into its slot of Args(), which is null (the
  // constructor empties the slots and Call leaves them so): there is no old
  // value to let go. `this` may stay as it is for a null `this`. Timed
  // (a sort's every comparison), so like the interpreter's fast paths it
  // carries no assertion.
  [[gnu::always_inline]] static void FillArg(SQObjectPtr &slot, const SQObject &value)
  {
    copy_halves(slot, value);
    sq_add_ref(slot.tag, slot.val.pRefCounted);
  }
  // Calls with the arguments in Args(); afterwards they are null and the
  // top is where it was. False with the thread's last error set. Inline:
  // the caller's loop runs the interpreter with no call in between.
  bool Call(SQObjectPtr &out, bool raiseerror)
  {
    SQVM *v = v_;
    SQInteger base = v->top;
    SQInterpreterEntry run = sq_plain_interpreter;
    if (frameSlots_ == 0 || !run || v->debugHookOn || v->callStackSize == v->callStackCapacity ||
        v->nativeCalls >= SQ_MAX_NATIVE_CALLS || base + frameSlots_ + SQ_STACK_MARGIN > SQInteger(v->stack.size()))
      [[unlikely]] return CallGeneral(out, raiseerror);
    // The frame as the interpreter's plain entry makes it, from the copy:
    // entered from native code, the result to `out`; leaving it clears
    // every slot from the arguments up and puts the top back at base.
    CallInfo *c = v->callStack + v->callStackSize++;
    memcpy(static_cast<void *>(c), &frame_, sizeof *c);
    c->prevStkbase = c->prevTop = SQInt32(base - v->stackBase);
    v->ci = c;
    v->stackBase = base;
    v->top = base + frameSlots_;
    // The kind runs the frame as it stands: the first two values are unused.
    return run(v, fn_, 0, base, out, raiseerror, SQ_EXEC_CURRENT_FRAME);
  }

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
