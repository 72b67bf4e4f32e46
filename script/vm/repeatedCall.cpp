// Repeated calls of one function from native code (nuvel/repeatedCall.h).
#include "interpreterEntry.h"

#include <nuvel/funcProto.h>
#include <nuvel/repeatedCall.h>

#include <algorithm>
#include <cstring>

SQRepeatedCall::SQRepeatedCall(SQVM *v, const SQObject &fn, SQInteger nargs) : v_(v), fn_(fn), nargs_(nargs)
{
  if (fn_.tag != OT_CLOSURE)
    return;
  SQClosure *cl = fn_.val.pClosure;
  SQFunctionProto *f = cl->function;
  // Argument types would need checking on every call: those calls take the
  // general path, as do the kinds the plain entry never takes.
  if (sq_proto_entry_kind(f) != SQ_ENTRY_ANY_TYPES || f->nParameters != nargs || cl->env)
    return;
  frameSlots_ = std::max<SQInteger>(f->stackSize, nargs);
  frame_.ip = f->Instructions();
  frame_.literals = f->literals;
  copy_halves(frame_.closure, fn_);
  frame_.borrowed = 1;
  frame_.target = -1;
  frame_.ncalls = 1;
  frame_.root = 1;
}

SQRepeatedCall::~SQRepeatedCall()
{
  // The record borrowed its closure from fn_.
  static_cast<SQObject &>(frame_.closure) = SQObject{};
}

bool SQRepeatedCall::Call(SQObjectPtr &out, bool raiseerror)
{
  SQVM *v = v_;
  SQInteger base = v->top;
  SQInterpreterEntry run = sq_plain_interpreter;
  if (frameSlots_ == 0 || !run || v->debugHookOn || v->callStackSize == v->callStackCapacity ||
      v->nativeCalls >= SQ_MAX_NATIVE_CALLS || base + frameSlots_ + SQ_STACK_MARGIN > SQInteger(v->stack.size()))
    return CallGeneral(out, raiseerror);
  // The frame as the interpreter's plain entry makes it, from the copy:
  // entered from native code, the result to `out`, leaving it clears every
  // slot from the arguments up and puts the top back at base.
  CallInfo *c = v->callStack + v->callStackSize++;
  memcpy(static_cast<void *>(c), &frame_, sizeof *c);
  c->prevStkbase = c->prevTop = SQInt32(base - v->stackBase);
  v->ci = c;
  v->stackBase = base;
  v->top = base + frameSlots_;
  // The kind runs the frame as it stands: the first two values are unused.
  return run(v, fn_, 0, base, out, raiseerror, SQ_EXEC_CURRENT_FRAME);
}

bool SQRepeatedCall::CallGeneral(SQObjectPtr &out, bool raiseerror)
{
  SQVM *v = v_;
  SQInteger base = v->top;
  v->top = base + nargs_;
  bool ok = v->Call(fn_, nargs_, base, out, raiseerror);
  // A script frame has cleared them already; the stack may have moved.
  SQObjectPtr *args = v->stack.data() + base;
  for (SQInteger k = nargs_ - 1; k >= 0; k--)
    sq_clear_slot(args[k]);
  v->top = base;
  return ok;
}
