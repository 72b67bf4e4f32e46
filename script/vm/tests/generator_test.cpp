// Generators: saving and restoring frames, their this, their traps, their
// failures and their end.
#include "threadTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/generator.h>
#include <nuvel/table.h>

namespace
{
using GeneratorTest = ThreadTest;

// Calls a generator function with this and one argument from a frame of
// its own; answers the generator.
SQObjectPtr call_generator(GeneratorTest &t, const SQObjectPtr &self)
{
  ProtoSpec spec;
  spec.generator = true;
  spec.nparams = 2;
  SQObjectPtr cl = t.closure(spec);
  SQInteger base = t.pushArgs({self, SQObjectPtr(SQInteger(9))});
  // Calling a generator function does not run its body: it stores this and the argument in a new
  // generator and leaves that in tempReg. The pushed originals can then be popped.
  EXPECT_TRUE(t.v->StartCall(cl.val.pClosure, -1, 2, base, false));
  t.v->Pop(2);
  return t.v->tempReg;
}

TEST_F(GeneratorTest, ResumeFailuresLeaveTheStateAlone)
{
  SQObjectPtr g = call_generator(*this, SQObjectPtr());
  SQGenerator *gen = g.val.pGenerator;
  v->PushNull();
  SQInteger dest = v->top - 1;
  struct Case
  {
    SQUnsignedInteger32 state;
    const char *error;
  };
  const Case cases[] = {{SQGenerator::eRunning, "resuming active generator"},
                        {SQGenerator::eDead, "resuming dead generator"}};
  for (const Case &c : cases)
  {
    SQUnsignedInteger32 saved = gen->state;
    // The state is forced by hand, as no body runs here, and put back so that the next case starts
    // from the suspended generator.
    gen->state = c.state;
    SQInteger frames = v->callStackSize;
    EXPECT_FALSE(gen->Resume(v, v->stack[SQUnsignedInteger32(dest)]));
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(gen->state, c.state);
    EXPECT_EQ(v->callStackSize, frames);
    gen->state = saved;
  }
  // And yielding a generator that is not running.
  ASSERT_TRUE(v->EnterFrame(v->top, v->top + 2, false));
  // The generator is still suspended here, which Yield refuses; after Kill the dead state gives a
  // different message.
  EXPECT_FALSE(gen->Yield(v, 255, 2));
  EXPECT_EQ(lastError(), "internal vm error, yielding suspended generator");
  gen->Kill();
  EXPECT_FALSE(gen->Yield(v, 255, 2));
  EXPECT_EQ(lastError(), "internal vm error, yielding a dead generator");
  v->LeaveFrame();
  v->Pop();
}

TEST_F(GeneratorTest, ResumePutsTheFrameBackAndThisIsWeak)
{
  struct Case
  {
    const char *what;
    bool release_this;
  };
  const Case cases[] = {{"this alive", false}, {"this released", true}};
  for (const Case &c : cases)
  {
    SQObjectPtr self(SQTable::Create(ss, 0));
    SQTable *self_table = self.val.pTable;
    SQObjectPtr g = call_generator(*this, self);
    v->tempReg.Null();
    SQGenerator *gen = g.val.pGenerator;
    // The saved this is a weak reference, so a suspended generator does not keep its this alive;
    // the argument in slot 1 is held strongly.
    EXPECT_EQ(gen->stack[0].tag, OT_WEAKREF) << c.what;
    // self is the last strong reference once the pushed arguments are gone, so clearing it frees
    // the table.
    if (c.release_this)
      self.Null();
    v->PushNull();
    SQInteger dest = v->top - 1;
    ASSERT_TRUE(gen->Resume(v, v->stack[SQUnsignedInteger32(dest)])) << c.what;
    EXPECT_EQ(gen->state, SQGenerator::eRunning);
    EXPECT_EQ(v->ci->generator, gen);
    // The resumer's base is 0 here, so the relative target and the absolute slot are the same
    // number.
    EXPECT_EQ(v->ci->target, dest - 0) << "relative to the resumer's base";
    const SQObjectPtr &this_slot = v->stack[SQUnsignedInteger32(v->stackBase)];
    // Resume turns the weak reference back into the table, or into null when the table has died.
    if (c.release_this)
    {
      EXPECT_EQ(this_slot.tag, OT_NULL) << c.what;
    }
    else
      EXPECT_EQ(this_slot.val.pTable, self_table) << c.what;
    EXPECT_EQ(v->stack[SQUnsignedInteger32(v->stackBase + 1)].val.nInteger, 9) << c.what;
    EXPECT_EQ(gen->stack[1].tag, OT_NULL) << "handed over";
    v->LeaveFrame();
    v->Pop();
  }
}

TEST_F(GeneratorTest, TrapsComeBackAtAnotherDepth)
{
  SQObjectPtr g = call_generator(*this, SQObjectPtr());
  SQGenerator *gen = g.val.pGenerator;
  SQObjectPtr catch_class(SQClass::Create(ss, nullptr, v));
  // Only a base for made-up trap addresses, which are compared and not executed.
  SQInstruction *code = gen->ci.ip;
  // First run at a shallow depth: open two traps, then yield.
  v->PushNull();
  ASSERT_TRUE(gen->Resume(v, v->Top()));
  SQInteger base1 = v->stackBase;
  // The traps are placed by hand, 3 and 5 slots above the base with the outer one first, and the
  // frame's trap count is set to match so that Yield takes both along.
  v->etraps.push_back(SQExceptionTrap{base1, base1 + 3, code + 1, 2, SQObjectPtr()});
  v->etraps.push_back(SQExceptionTrap{base1, base1 + 5, code + 2, 4, catch_class});
  v->ci->traps = 2;
  ASSERT_TRUE(gen->Yield(v, 3, 8));
  EXPECT_EQ(v->etraps.size(), 0u);
  ASSERT_EQ(gen->etraps.size(), 2u);
  EXPECT_EQ(gen->etraps[0].top, 5) << "innermost first, relative";
  v->LeaveFrame();
  v->Pop();

  // Resume 40 slots deeper.
  ASSERT_TRUE(v->EnterFrame(0, 40, false));
  v->PushNull();
  ASSERT_TRUE(gen->Resume(v, v->Top()));
  SQInteger base2 = v->stackBase;
  // A different base proves that the positions below were rebuilt: the relative 3 and 5 become
  // base2 + 3 and base2 + 5, and the outer trap is back at index 0.
  EXPECT_NE(base1, base2);
  EXPECT_EQ(v->ci->traps, 2);
  ASSERT_EQ(v->etraps.size(), 2u);
  EXPECT_EQ(v->etraps[0].stackbase, base2);
  EXPECT_EQ(v->etraps[0].top, base2 + 3);
  EXPECT_EQ(v->etraps[0].ip, code + 1);
  EXPECT_EQ(v->etraps[0].catchClass.tag, OT_NULL);
  EXPECT_EQ(v->etraps[1].top, base2 + 5);
  EXPECT_EQ(v->etraps[1].target, 4);
  EXPECT_EQ(v->etraps[1].catchClass.val.pClass, catch_class.val.pClass);
  EXPECT_EQ(gen->etraps.size(), 0u);
  v->etraps.clear();
  v->LeaveFrame();
  v->Pop();
  v->LeaveFrame();
}

TEST_F(GeneratorTest, FinalizeEmptiesANeverResumedGenerator)
{
  SQObjectPtr arg(SQTable::Create(ss, 0));
  ProtoSpec spec;
  spec.generator = true;
  spec.nparams = 2;
  SQObjectPtr cl = closure(spec);
  SQInteger base = pushArgs({SQObjectPtr(), arg});
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, -1, 2, base, false));
  v->Pop(2);
  SQObjectPtr g = v->tempReg;
  v->tempReg.Null();
  // One count is arg itself, the other the generator's copy; the stack's copy went with Pop.
  EXPECT_EQ(arg.val.pTable->refCount, 2u) << "the generator holds its argument";
  // g still holds the generator, so Finalize must let go of the stack and the closure while the
  // object itself lives on.
  g.val.pGenerator->Finalize();
  EXPECT_EQ(arg.val.pTable->refCount, 1u);
  EXPECT_EQ(g.val.pGenerator->stack.size(), 0u);
  EXPECT_EQ(g.val.pGenerator->closure.tag, OT_NULL);
}

TEST_F(GeneratorTest, ResumeWithDeliversToTheResumeTarget)
{
  // Takes the interpreter away for this test, so ResumeWith gets no further than the delivery.
  InterpreterSwap none(nullptr, nullptr);
  SQObjectPtr g = call_generator(*this, SQObjectPtr());
  SQGenerator *gen = g.val.pGenerator;
  // Register 1 held the argument 9; the delivered 55 replaces it, which shows that delivery goes
  // to resumeTarget.
  gen->resumeTarget = 1;
  SQObjectPtr res;
  // Without an interpreter the run fails, but the value has been delivered
  // and the thread's stack is as it was.
  SQInteger top = v->top;
  EXPECT_FALSE(gen->ResumeWith(v, res, false, SQObjectPtr(SQInteger(55))));
  EXPECT_EQ(gen->stack[1].val.nInteger, 55);
  EXPECT_EQ(v->top, top);
  // The missing interpreter is still the error reported, not the string handed in.
  EXPECT_FALSE(gen->ResumeWith(v, res, true, str("thrown")));
  EXPECT_EQ(lastError(), "no interpreter is installed to run script code");
}
} // namespace
