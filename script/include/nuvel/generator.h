#pragma once
// A script frame that can be suspended and resumed: calling a generator (or
// async) function saves its new frame here instead of running it.
#include <nuvel/vm.h>

struct SQGenerator final : SQCollectable
{
  enum State : SQUnsignedInteger32
  {
    eRunning = 0,
    eSuspended = 1,
    eDead = 2
  };

  SQObjectPtr closure;
  SQObjectPtrVec stack;            // the frame's slots while suspended; slot 0 is this (weak when ref-counted)
  CallInfo ci;                     // the frame record; its generator field stays null while saved
  SQVector<SQExceptionTrap> etraps; // innermost first, base and top relative to the frame
  SQUnsignedInteger32 state = eRunning;
  SQInteger resumeTarget = 255; // frame slot that receives a value sent by ResumeWith; 255 none

  SQGenerator(SQSharedState *ss, SQClosure *closure);
  ~SQGenerator() override;
  static SQGenerator *Create(SQSharedState *ss, SQClosure *closure);

  // Saves the thread's current frame (keep slots of it) and suspends.
  bool Yield(SQVM *v, SQInteger target, SQInteger keep);
  // Puts the saved frame back on top of the thread's stack; dest is the
  // stack slot that receives what the generator yields or returns.
  bool Resume(SQVM *v, SQObjectPtr &dest);
  // From native code: deliver value (or raise it as an error with throwerror)
  // at the suspension point and run until the next yield or the end.
  bool ResumeWith(SQVM *v, SQObjectPtr &outres, bool throwerror, const SQObject &value);
  void Kill();

  static const SQChar *StateName(SQUnsignedInteger32 state);

  void Release() override;
  SQObjectType GetType() override { return OT_GENERATOR; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;
};
