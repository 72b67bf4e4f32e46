// Repeated calls of one function from native code (nuvel/repeatedCall.h).
#include <nuvel/funcProto.h>
#include <nuvel/repeatedCall.h>

#include <algorithm>

SQRepeatedCall::SQRepeatedCall(SQVM *v, const SQObject &fn, SQInteger nargs) : v_(v), fn_(fn), nargs_(nargs)
{
  // Above a native frame's top lie registers of the script frame that
  // called it, dead at this call but not always empty: the argument slots
  // start empty (`this` stays null), and every call leaves them so.
  EmptyArgs();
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
  frame_.plainReturn = SQ_RETURN_TO_NATIVE;
}

void SQRepeatedCall::EmptyArgs()
{
  SQObjectPtr *args = Args();
  for (SQInteger k = nargs_ - 1; k >= 0; k--)
    sq_clear_slot(args[k]);
}

SQRepeatedCall::~SQRepeatedCall()
{
  // The record borrowed its closure from fn_.
  static_cast<SQObject &>(frame_.closure) = SQObject{};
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
