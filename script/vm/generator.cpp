// Generators: saving a frame at a yield and putting it back on resume.
#include <nuvel/generator.h>
#include <nuvel/sharedState.h>
#include <nuvel/weakRef.h>

#include <algorithm>

// Holds one script frame off the VM stack between runs. Yield takes the current frame's slots,
// call record and exception traps into the generator; Resume enters a fresh frame at the VM's top
// and puts them back. ResumeWith hands in a value or an error and starts the interpreter on the
// generator. The state field orders the calls: Yield accepts a running generator, Resume a
// suspended one, and after Kill both refuse with an error.
SQGenerator::SQGenerator(SQSharedState *ss, SQClosure *c)
    : SQCollectable(ss), closure(c), stack(ss->allocCtx), etraps(ss->allocCtx)
{
}

SQGenerator *SQGenerator::Create(SQSharedState *ss, SQClosure *c)
{
  return sq_new_object<SQGenerator>(ss->allocCtx, ss, c);
}

SQGenerator::~SQGenerator() { UnlinkFromChain(); }

void SQGenerator::Release()
{
  sq_release_bounded(this, [this] { sq_delete_object(sharedState->allocCtx, this); });
}

const SQChar *SQGenerator::StateName(SQUnsignedInteger32 s)
{
  switch (s)
  {
    case eSuspended: return "suspended";
    case eDead: return "dead";
    default: return "running";
  }
}

bool SQGenerator::Yield(SQVM *v, SQInteger target, SQInteger keep)
{
  if (state == eDead)
  {
    v->Raise_Error("internal vm error, yielding a dead generator");
    return false;
  }
  if (state == eSuspended)
  {
    v->Raise_Error("internal vm error, yielding suspended generator");
    return false;
  }
  // With size 10 and keep 4, slots 0 to 3 are saved, yet stack still gets 10 entries, because
  // Resume sizes the new frame from it.
  SQInteger size = v->top - v->stackBase;
  keep = std::min(keep, size);
  stack.resize(SQUnsignedInteger32(size));
  SQObjectPtr &self = v->stack[SQUnsignedInteger32(v->stackBase)];
  if (size > 0)
  {
    // A suspended generator must not keep its this alive.
    if (sq_is_ref_counted(self.tag))
      stack[0] = self.val.pRefCounted->GetWeakRef(sharedState->allocCtx, self.tag, self.flags);
    else
      stack[0] = self;
  }
  for (SQInteger n = 1; n < keep; n++)
    stack[SQUnsignedInteger32(n)] = v->stack[SQUnsignedInteger32(v->stackBase + n)];
  for (SQInteger n = 0; n < size; n++)
    v->stack[SQUnsignedInteger32(v->stackBase + n)].Null();
  ci = *v->ci;
  ci.borrowed = 0; // the copy counts its closure
  ci.generator = nullptr;
  resumeTarget = target;
  // Traps come off the top, so etraps holds them reversed and Resume's second reversal restores
  // the order: A, B is saved as B, A and put back as A, B. Positions are kept relative to the
  // frame: 40 and 52 at base 40 become 0 and 12, then 65 and 77 when resumed at 65.
  for (SQInt32 i = 0; i < ci.traps; i++)
  {
    SQExceptionTrap t = v->etraps.top();
    v->etraps.pop_back();
    t.stackbase -= v->stackBase;
    t.top -= v->stackBase;
    etraps.push_back(std::move(t));
  }
  state = eSuspended;
  return true;
}

bool SQGenerator::Resume(SQVM *v, SQObjectPtr &dest)
{
  if (state == eRunning)
  {
    v->Raise_Error("resuming active generator");
    return false;
  }
  if (state == eDead)
  {
    v->Raise_Error("resuming dead generator");
    return false;
  }
  // The slot index survives a stack move; the reference would not.
  SQInteger target = &dest - v->stack.data() - v->stackBase;
  SQInteger size = stack.size();
  SQInteger newbase = v->top;
  // A failed entry returns before anything was moved, so the generator stays suspended with its
  // frame whole.
  if (!v->EnterFrame(newbase, newbase + size, false))
    return false;
  CallInfo *nci = v->ci;
  nci->generator = this;
  // Measured against the caller's base before EnterFrame replaced it: with base 40, a dest in slot
  // 43 gives 3.
  nci->target = SQInt32(target);
  nci->closure = ci.closure;
  nci->ip = ci.ip;
  nci->literals = ci.literals;
  nci->ncalls = ci.ncalls;
  nci->traps = ci.traps;
  nci->root = ci.root;
  while (!etraps.empty())
  {
    SQExceptionTrap t = etraps.top();
    etraps.pop_back();
    t.stackbase += newbase;
    t.top += newbase;
    v->etraps.push_back(std::move(t));
  }
  if (size > 0)
    v->stack[SQUnsignedInteger32(newbase)] = sq_real_value(stack[0]);
  for (SQInteger n = 1; n < size; n++)
  {
    v->stack[SQUnsignedInteger32(newbase + n)] = std::move(stack[SQUnsignedInteger32(n)]);
    stack[SQUnsignedInteger32(n)].Null();
  }
  state = eRunning;
  if (v->debugHookOn)
    v->CallDebugHook('c');
  return true;
}

bool SQGenerator::ResumeWith(SQVM *v, SQObjectPtr &outres, bool throwerror, const SQObject &value)
{
  SQInteger kind = SQ_EXEC_RESUME_GENERATOR;
  // An error travels in lastError. A plain value goes into the saved slot resumeTarget, so Resume
  // carries it into the frame with the others; 255 or an index outside the saved slots drops it.
  if (throwerror)
  {
    v->lastError = value;
    kind = SQ_EXEC_RESUME_GENERATOR_THROW;
  }
  else if (resumeTarget != 255 && resumeTarget >= 0 && resumeTarget < SQInteger(stack.size()))
    stack[SQUnsignedInteger32(resumeTarget)] = value;
  v->Push(SQObjectPtr(this));
  v->PushNull();
  SQInteger dest = v->top - 1;
  // The interpreter takes the generator from its own copy: the stack may move.
  SQObjectPtr self(this);
  bool ok = v->debugHookOn ? v->ExecuteDebug(self, 0, v->top, v->stack[SQUnsignedInteger32(dest)], false, kind)
                           : v->Execute(self, 0, v->top, v->stack[SQUnsignedInteger32(dest)], false, kind);
  if (ok)
    outres = v->stack[SQUnsignedInteger32(dest)];
  v->Pop(2);
  return ok;
}

void SQGenerator::Kill()
{
  state = eDead;
  stack.resize(0);
  closure.Null();
}

// Covers the same references that Finalize clears; a new counted field of the saved frame belongs
// in both.
void SQGenerator::Mark(SQCollectable **chain)
{
  if (!BeginMark())
    return;
  for (const SQObjectPtr &s : stack)
    SQSharedState::MarkObject(s, chain);
  SQSharedState::MarkObject(closure, chain);
  SQSharedState::MarkObject(ci.closure, chain);
  for (const SQExceptionTrap &t : etraps)
    SQSharedState::MarkObject(t.catchClass, chain);
  EndMark(chain);
}

void SQGenerator::Finalize()
{
  stack.resize(0);
  closure.Null();
  // The saved frame's closure and the catch classes can close a cycle too.
  ci.closure.Null();
  for (SQExceptionTrap &t : etraps)
    t.catchClass.Null();
}
