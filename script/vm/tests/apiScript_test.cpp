// Public API calls into script code: closures run by sq_call, suspension
// and wake-up, generators resumed from native code, and tail calls from a
// native function into a script closure.
#include "apiTestSupport.h"
#include "bytecodeAssembler.h"

namespace
{
// The tests here assemble small bytecode functions, wrap them as closures and enter them from
// native code through sq_call, sq_wakeupvm and sq_resume. The fixture's fn starts an assembler
// with named parameters, the test emits the instructions, and assembled builds the prototype and
// creates the closure. Register 0 is "this" and the parameters follow from register 1. Native
// functions in the file do the suspending and the tail call from inside such a script call.
class ApiScriptTest : public ApiTest
{
public:
  // A closure from assembled code, "this" and nparams - 1 parameters.
  SQObjectPtr assembled(BytecodeAssembler &a)
  {
    std::string error;
    SQFunctionProto *f = a.build(&error);
    EXPECT_NE(f, nullptr) << error;
    // Holds a reference to the new prototype while the closure is being created.
    SQObjectPtr p(f);
    return SQObjectPtr(SQClosure::Create(v->sharedState, f));
  }
  BytecodeAssembler fn(unsigned stack, unsigned nparams, const char *name = "f")
  {
    BytecodeAssembler a(v->sharedState);
    a.stackSize(stack).name(name);
    // Four names, so nparams must not exceed 4.
    static const char *names[] = {"this", "a", "b", "c"};
    for (unsigned n = 0; n < nparams; n++)
      a.param(names[n]);
    return a;
  }
  // f(a): return a + 1
  SQObjectPtr plusOne()
  {
    BytecodeAssembler a = fn(4, 2, "plusOne");
    // The operands are target register, immediate and source register: R2 = 1 + R1.
    a.emit(_OP_ADDI, 2, 1, 1);
    a.emit(_OP_RETURN, 1, 2);
    return assembled(a);
  }
};

TEST_F(ApiScriptTest, CallRunsAScriptClosure)
{
  sq_pushobject(v, plusOne());
  sq_pushnull(v);
  sq_pushinteger(v, 41);
  ASSERT_EQ(sq_call(v, 2, true, true), 0) << lastError();
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(at(-1).val.nInteger, 42);
}

SQInteger suspend_with_seven(SQVM *v)
{
  sq_pushinteger(v, 7);
  // The result of sq_suspendvm has to be the native function's own return value, since that is how
  // the interpreter learns of the suspension.
  return sq_suspendvm(v);
}

TEST_F(ApiScriptTest, SuspendWakeUpWithAValueAndReturn)
{
  // f(s): R2 = s(); return R2 + 100
  BytecodeAssembler a = fn(4, 2, "suspending");
  a.emit(_OP_LOADNULLS, 3, 1);
  // Stores into R2 the result of calling R1 with one argument, the null "this" in R3. The
  // suspension happens inside this call, so R2 is filled only at wake-up.
  a.emit(_OP_CALL, 2, 1, 3, 1);
  a.emit(_OP_ADDI, 2, 100, 2);
  a.emit(_OP_RETURN, 1, 2);
  sq_pushobject(v, assembled(a));
  sq_pushnull(v);
  sq_newclosure(v, suspend_with_seven, 0);
  ASSERT_EQ(sq_call(v, 2, false, true), 0) << lastError();
  EXPECT_EQ(sq_getvmstate(v), 2);
  // The thread stays in the suspended frame, which the parameters begin.
  EXPECT_EQ(v->GetAt(1).tag, OT_NULL);
  EXPECT_EQ(v->GetAt(2).tag, OT_NATIVECLOSURE) << "the parameters stay for the wake-up";

  sq_pushinteger(v, 5);
  // The 5 on top of the stack becomes the result of the suspended call, and the function then
  // returns 5 + 100.
  ASSERT_EQ(sq_wakeupvm(v, true, true, true, false), 0) << lastError();
  EXPECT_EQ(at(-1).val.nInteger, 105) << "the passed value reached the call's register";
  EXPECT_EQ(sq_getvmstate(v), 0);
  EXPECT_EQ(sq_wakeupvm(v, false, false, false, false), -1);
  EXPECT_EQ(lastError(), "cannot resume a vm that is not running any code");
}

TEST_F(ApiScriptTest, ResumeAGeneratorFromNativeCode)
{
  // gen(n): yields 1 .. n
  BytecodeAssembler a = fn(6, 2, "gen");
  a.emit(_OP_LOADINT, 2, 0);
  a.label("loop");
  // Leaves the loop once the counter in R2 reaches n. For n = 2 it yields 1 and 2, and the third
  // resume finds 2 >= 2 and returns.
  a.emitTo(_OP_JCMP, "done", 1, 0, 2, SQ_CMP_GE | SQ_CMP_JUMP_IF_TRUE);
  a.emit(_OP_ADDI, 2, 1, 2);
  a.emit(_OP_YIELD, 1, 2, 6);
  a.emitTo(_OP_JMP, "loop");
  a.label("done");
  a.emit(_OP_RETURN, 255);
  SQObjectPtr gen = assembled(a);
  // With this flag set, calling the closure yields a generator object instead of running the body.
  gen.val.pClosure->function->isGenerator = 1;

  sq_pushobject(v, gen);
  sq_pushnull(v);
  sq_pushinteger(v, 2);
  ASSERT_EQ(sq_call(v, 2, true, true), 0) << lastError();
  ASSERT_EQ(sq_gettype(v, -1), OT_GENERATOR);
  for (SQInteger expected : {1, 2})
  {
    ASSERT_EQ(sq_resume(v, true, true), 0) << lastError();
    EXPECT_EQ(at(-1).val.nInteger, expected);
    // sq_resume expects the generator on top, so the yielded value must go before the next round.
    sq_poptop(v);
  }
  ASSERT_EQ(sq_resume(v, false, true), 0) << "the return ends it";
  EXPECT_EQ(sq_gettype(v, -1), OT_GENERATOR);
  EXPECT_EQ(sq_resume(v, true, true), -1) << "a dead generator cannot be resumed";
}

// Lays out closure, "this" and argument as for sq_call; the count of 2 leaves out the closure. The
// result of sq_tailcall must be returned as it is.
SQInteger tail_call_with_41(SQVM *v)
{
  sq_push(v, 2); // the closure passed in
  sq_pushnull(v);
  sq_pushinteger(v, 41);
  return sq_tailcall(v, 2);
}

TEST_F(ApiScriptTest, NativeTailCallsIntoAScriptClosure)
{
  // outer(f): return tc(f)
  BytecodeAssembler a = fn(6, 2, "outer");
  SQInt32 k = a.literal(SQObjectPtr(SQNativeClosure::Create(v->sharedState, tail_call_with_41, 0)));
  a.emit(_OP_LOAD, 2, k);
  a.emit(_OP_LOADNULLS, 3, 1);
  a.emit(_OP_MOVE, 4, 1);
  // Calls the native closure in R2 with two arguments, the null in R3 and f in R4. The 42 that
  // plusOne makes from 41 arrives in R5 as if the native function had returned it.
  a.emit(_OP_CALL, 5, 2, 3, 2);
  a.emit(_OP_RETURN, 1, 5);
  sq_pushobject(v, assembled(a));
  sq_pushnull(v);
  sq_pushobject(v, plusOne());
  ASSERT_EQ(sq_call(v, 2, true, true), 0) << lastError();
  EXPECT_EQ(at(-1).val.nInteger, 42);
}
} // namespace
