// The thread object: lifecycle, stack and frame discipline, open outer cells.
#include <nuvel/class.h>
#include <nuvel/sharedState.h>
#include <nuvel/table.h>
#include <nuvel/vm.h>
#include <util/tarsAssert.h>

#include <algorithm>

SQVM::SQVM(SQSharedState *ss) : SQCollectable(ss), stack(ss->allocCtx), callInfos(nullptr), etraps(ss->allocCtx) {}

SQVM *SQVM::Create(SQSharedState *ss) { return sq_new_object<SQVM>(ss->allocCtx, ss); }

SQObjectPtr::SQObjectPtr(SQVM *v, const SQChar *text, SQInteger len) : SQObjectPtr(v->sharedState, text, len) {}

bool SQVM::Init(SQVM *friendvm, SQInteger stacksize)
{
  stack.resize(SQUnsignedInteger32(stacksize + SQ_STACK_MARGIN));
  callInfos.resize(4);
  callStack = callInfos.data();
  callStackCapacity = callInfos.size();
  callStackSize = 0;
  ci = nullptr;
  top = 0;
  stackBase = 0;
  if (!friendvm)
  {
    // The base library registers its functions into this table when it
    // opens the system.
    rootTable = SQTable::Create(sharedState, 0);
  }
  else
  {
    rootTable = friendvm->rootTable;
    errorHandler = friendvm->errorHandler;
    debugHookOn = friendvm->debugHookOn;
    debugHookNative = friendvm->debugHookNative;
    debugHookClosure = friendvm->debugHookClosure;
    userPointerA = friendvm->userPointerA;
    userPointerB = friendvm->userPointerB;
    watchdogHook = friendvm->watchdogHook;
  }
  return true;
}

void SQVM::Finalize()
{
  if (debugHookOn)
    CallDebugHook('x');
  if (SQReleaseHook hook = releaseHook)
  {
    releaseHook = nullptr;
    hook(this, foreignPtr, 0);
  }
  if (stack.size())
    CloseOuters(stack.data());
  rootTable.Null();
  lastError.Null();
  errorCallStack.Null();
  errorHandler.Null();
  debugHookOn = false;
  debugHookNative = nullptr;
  debugHookClosure.Null();
  userPointerA = nullptr;
  userPointerB = nullptr;
  watchdogHook = nullptr;
  tempReg.Null();
  for (SQInteger i = 0; i < callStackSize; i++)
    callStack[i].DropClosure();
  callInfos.resize(0);
  callStack = callInfos.data();
  callStackCapacity = 0;
  callStackSize = 0;
  ci = nullptr;
  // A catch class may hold the thread in a cycle.
  for (SQExceptionTrap &t : etraps)
    t.catchClass.Null();
  for (SQObjectPtr &s : stack)
    s.Null();
}

SQVM::~SQVM()
{
  Finalize();
  UnlinkFromChain();
  // The vectors release their records and free their storage as members.
}

void SQVM::Release()
{
  sq_release_bounded(this, [this] { sq_delete_object(sharedState->allocCtx, this); });
}

void SQVM::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  SQSharedState::MarkObject(lastError, chain);
  SQSharedState::MarkObject(errorCallStack, chain);
  SQSharedState::MarkObject(errorHandler, chain);
  SQSharedState::MarkObject(debugHookClosure, chain);
  SQSharedState::MarkObject(rootTable, chain);
  SQSharedState::MarkObject(tempReg, chain);
  for (const SQObjectPtr &s : stack)
    SQSharedState::MarkObject(s, chain);
  for (SQInteger i = 0; i < callStackSize; i++)
    SQSharedState::MarkObject(callStack[i].closure, chain);
  for (const SQExceptionTrap &t : etraps)
    SQSharedState::MarkObject(t.catchClass, chain);
  EndMark(chain);
}

void SQVM::PushMove(SQObjectPtr &o)
{
  SQObjectPtr &slot = stack[SQUnsignedInteger32(top++)];
  if (&slot != &o)
    slot = std::move(o);
}

void SQVM::Remove(SQInteger n)
{
  SQInteger at = n >= 0 ? stackBase + n - 1 : top + n;
  for (SQInteger i = at; i < top - 1; i++)
    stack[SQUnsignedInteger32(i)] = std::move(stack[SQUnsignedInteger32(i + 1)]);
  stack[SQUnsignedInteger32(top - 1)].Null();
  top--;
}

bool SQVM::GrowCallStack()
{
  SQUnsignedInteger32 n = SQUnsignedInteger32(std::max<SQInteger>(4, callStackCapacity * 2));
  callInfos.resize(n);
  callStack = callInfos.data();
  callStackCapacity = n;
  return true;
}

bool SQVM::EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall)
{
  // A frame lies at or above its caller's base, its top at or above its
  // base; a tail call replaces a frame that exists.
  TARS_ASSERT(newbase >= stackBase && newbase <= newtop && (!tailcall || ci));
  SQInteger oldbase = stackBase, oldtop = top;
  if (tailcall)
  {
    // The caller replaces the closure.
    ci->AdoptClosure();
    ci->ncalls++;
    ci->plainReturn = 0;
  }
  else
    PushFrameRecord(newbase);
  stackBase = newbase;
  top = newtop;
  SQInteger size = stack.size();
  if (newtop + SQ_STACK_MARGIN > size)
  {
    bool failed = false;
    if (metaMethodCalls > 0)
    {
      // The stack must not move while a metamethod runs: callers hold
      // pointers into it.
      if (newtop + SQ_METAMETHOD_STACK_NEED > size)
      {
        Raise_Error("stack overflow, cannot resize stack while in a metamethod, stack.size = %d, required = %d",
                    int(size), int(newtop + SQ_METAMETHOD_STACK_NEED));
        failed = true;
      }
    }
    else if (newtop >= SQ_MAX_STACK_SLOTS - SQ_STACK_GROWTH + 1)
    {
      Raise_Error("stack overflow, cannot resize stack");
      failed = true;
    }
    else
    {
      stack.resize(SQUnsignedInteger32(newtop + SQ_STACK_GROWTH));
      RelocateOuters();
    }
    if (failed)
    {
      // Undo the entry so no caller has to pop it; slots written for the
      // frame above the restored top go back to null.
      for (SQInteger i = oldtop; i < std::min(newtop, size); i++)
        stack[SQUnsignedInteger32(i)].Null();
      stackBase = oldbase;
      top = oldtop;
      if (tailcall)
        ci->ncalls--;
      else
      {
        callStackSize--;
        ci->closure.Null();
        ci = callStackSize ? &callStack[callStackSize - 1] : nullptr;
      }
      return false;
    }
  }
  // The margin every frame may use without a check (inside a metamethod,
  // where the stack cannot move, only what that frame needs).
  TARS_ASSERT(top + (metaMethodCalls > 0 ? SQ_METAMETHOD_STACK_NEED : SQ_STACK_MARGIN) <= SQInteger(stack.size()));
  return true;
}

void SQVM::FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex)
{
  SQInteger idx = stackindex - stack.data();
  SQOuter **pp = &openOuters;
  while (*pp && (*pp)->idx >= idx)
  {
    if ((*pp)->idx == idx)
    {
      target = *pp;
      return;
    }
    pp = &(*pp)->next;
  }
  SQOuter *o = SQOuter::Create(sharedState, stackindex);
  o->idx = idx;
  o->next = *pp;
  ++o->refCount; // the list's reference
  *pp = o;
  target = o;
}

void SQVM::CloseOuters(SQObjectPtr *stackindex)
{
  SQInteger idx = stackindex - stack.data();
  while (openOuters && openOuters->idx >= idx)
  {
    SQOuter *o = openOuters;
    o->value = *o->valptr;
    o->valptr = &o->value;
    openOuters = o->next;
    o->next = nullptr;
    sq_release_ref(OT_OUTER, o);
  }
}

void SQVM::RelocateOuters()
{
  for (SQOuter *o = openOuters; o; o = o->next)
    o->valptr = stack.data() + o->idx;
}

bool SQVM::MakeClosure(SQObjectPtr &target, SQFunctionProto *func)
{
  SQClosure *nc = SQClosure::Create(sharedState, func);
  SQObjectPtr hold(nc);
  SQClosure *running = ci && ci->closure.tag == OT_CLOSURE ? ci->closure.val.pClosure : nullptr;
  for (SQInt32 i = 0; i < func->nOuterValues; i++)
  {
    const SQOuterVar &ov = func->outerValues[i];
    SQInteger src = ov.src;
    if (ov.type == 0)
      FindOuter(nc->outerValues[i], stack.data() + stackBase + src);
    else if (ov.type == 1 && running && src >= 0 && src < running->function->nOuterValues)
      nc->outerValues[i] = running->outerValues[src];
  }
  for (SQInt32 i = 0; i < func->nDefaultParams; i++)
    nc->defaultParams[i] = stack[SQUnsignedInteger32(stackBase + func->DefaultParams()[i])];
  target = std::move(hold);
  return true;
}
