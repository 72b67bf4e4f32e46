// The members of functions and threads, and the function information table.
#include "baseTestSupport.h"
#include "bytecodeAssembler.h"

#include <nuvel/closure.h>

namespace
{
SQInteger plain_native(SQVM *) { return 0; }

class FunctionMethodsTest : public BaseLibTest
{
public:
  SQObjectPtr assembled(BytecodeAssembler &a)
  {
    std::string error;
    SQFunctionProto *f = a.build(&error);
    EXPECT_NE(f, nullptr) << error;
    // Holds the prototype while the closure is created; afterwards the closure's own reference
    // keeps it alive.
    SQObjectPtr p(f);
    return SQObjectPtr(SQClosure::Create(v->sharedState, f));
  }
  // f(a): return a + 1
  SQObjectPtr plusOne()
  {
    BytecodeAssembler a(v->sharedState);
    a.stackSize(4).name("plusOne").param("this").param("a");
    // Register 0 is this and 1 is a. The operands of _OP_ADDI are target, constant and source, so
    // this puts register 1 plus 1 into register 2, which is then returned.
    a.emit(_OP_ADDI, 2, 1, 1);
    a.emit(_OP_RETURN, 1, 2);
    return assembled(a);
  }
  // f(s): return s(1) + 100 -- s is the global suspend when run in a thread.
  SQObjectPtr suspending()
  {
    BytecodeAssembler a(v->sharedState);
    a.stackSize(6).name("suspending").param("this").param("s");
    // Registers 3 and 4 become the call's this (null) and its argument 1. The call runs register 1
    // with those two values and puts the result in register 2. If the call suspends, the value
    // given to wakeup arrives there instead, and 100 is added to it.
    a.emit(_OP_LOADNULLS, 3, 1);
    a.emit(_OP_LOADINT, 4, 1);
    a.emit(_OP_CALL, 2, 1, 3, 2);
    a.emit(_OP_ADDI, 2, 100, 2);
    a.emit(_OP_RETURN, 1, 2);
    return assembled(a);
  }
  SQObjectPtr newThread(const SQObjectPtr &fn)
  {
    SQObjectPtr t;
    EXPECT_TRUE(call(global("newthread"), {SQObjectPtr(), fn}, t)) << lastError();
    return t;
  }
  SQObjectPtr slot(const SQObjectPtr &t, const char *k)
  {
    SQObjectPtr out;
    t.val.pTable->Get(str(k), out);
    return out;
  }
};
} // namespace

TEST_F(FunctionMethodsTest, CallFormsOfAScriptFunction)
{
  SQObjectPtr f = plusOne(), env = table({});
  // The first value is the this for the call and the second is a, so 5 + 1 = 6. The two forms
  // starting with "a" or "pa" take the same values in one array.
  EXPECT_EQ(run(f, "call", {env, I(5)}), "6");
  EXPECT_EQ(run(f, "pcall", {env, I(5)}), "6");
  EXPECT_EQ(run(f, "acall", {array({env, I(5)})}), "6");
  EXPECT_EQ(run(f, "pacall", {array({env, I(5)})}), "6");
  // Just the start of the message is compared, since more text may follow it.
  EXPECT_NE(run(f, "acall", {array({})}).find("error: wrong number of parameters"), std::string::npos)
      << "an empty array calls with no values, not even this";
  // plusOne captures no variables, so even index 0 is out of range.
  EXPECT_EQ(run(f, "getfreevar", {I(0)}), "error: Invalid free variable index");
  SQObjectPtr bound;
  ASSERT_TRUE(method(f, "bindenv", {env}, bound)) << lastError();
  EXPECT_EQ(bound.tag, OT_CLOSURE);
}

TEST_F(FunctionMethodsTest, FunctionInformation)
{
  SQObjectPtr infos;
  // The check -2 means this and at least one more value. The table therefore shows two required
  // parameters, makes up the name arg1 and reports varargs as true.
  SQObjectPtr n = native(plain_native, -2);
  ASSERT_TRUE(method(n, "getfuncinfos", {}, infos)) << lastError();
  EXPECT_EQ(render(slot(infos, "native")), "true");
  EXPECT_EQ(render(slot(infos, "parameters")), "[\"this\", \"arg1\"]");
  EXPECT_EQ(render(slot(infos, "varargs")), "true");
  EXPECT_EQ(render(slot(infos, "varargs_type_mask")), "-1");
  EXPECT_EQ(render(slot(infos, "paramscheck")), "-2");
  EXPECT_EQ(render(slot(infos, "required_params")), "2");
  EXPECT_EQ(render(slot(infos, "defparams")), "[]");

  // A declared native reads its names back from the declaration.
  sq_newtable(v);
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, plain_native, 0, "pure f(a: int, [b: string = \"x\"])", "Doc"),
            SQ_OK);
  // Takes its own reference to the closure before the table is popped.
  SQObjectPtr declared = slot(v->Top(), "f");
  sq_pop(v, 1);
  ASSERT_TRUE(method(declared, "getfuncinfos", {}, infos));
  EXPECT_EQ(render(slot(infos, "parameters")), "[\"this\", \"a\", \"b\"]");
  EXPECT_EQ(render(slot(infos, "pure")), "true");
  EXPECT_EQ(render(slot(infos, "doc")), "\"Doc\"");
  EXPECT_EQ(render(slot(infos, "varargs")), "false");
  // b is the one optional parameter, so there is a single default.
  EXPECT_EQ(slot(infos, "defparams").val.pArray->Size(), 1);

  ASSERT_TRUE(method(plusOne(), "getfuncinfos", {}, infos));
  EXPECT_EQ(render(slot(infos, "native")), "false");
  EXPECT_EQ(render(slot(infos, "parameters")), "[\"this\", \"a\"]");
  // this is counted among the required parameters.
  EXPECT_EQ(render(slot(infos, "required_params")), "2");
  EXPECT_EQ(render(slot(infos, "name")), "\"plusOne\"");

  SQFunctionInfoRecord rec{};
  SQObjectPtr unnamed = native(plain_native);
  ASSERT_EQ(sq_ext_getfuncinfo(&unnamed, &rec), SQ_OK);
  EXPECT_STREQ(rec.name, "unknown");
  EXPECT_STREQ(rec.source, "native");
  EXPECT_EQ(rec.line, -1);
  EXPECT_EQ(sq_ext_getfuncinfo(&unnamed, nullptr), SQ_ERROR);
  SQObjectPtr i = I(1);
  EXPECT_EQ(sq_ext_getfuncinfo(&i, &rec), SQ_ERROR);
}

TEST_F(FunctionMethodsTest, ThreadsCallWakeAndThrow)
{
  SQObjectPtr suspend = global("suspend");
  SQObjectPtr t = newThread(suspending());
  EXPECT_EQ(run(t, "getstatus"), "\"idle\"");
  EXPECT_EQ(run(t, "wakeup"), "error: cannot wakeup a idle thread");
  // The thread runs until suspend(1), and that 1 becomes the result of call while the function
  // waits in the middle.
  EXPECT_EQ(run(t, "call", {suspend}), "1") << "the value it suspended with";
  EXPECT_EQ(run(t, "getstatus"), "\"suspended\"");
  SQObjectPtr infos;
  // Remembered because looking at the locals works on the suspended thread's own stack, which must
  // be unchanged when it goes on.
  SQInteger thread_top = t.val.pThread->top;
  ASSERT_TRUE(method(t, "getstackinfos", {I(0)}, infos)) << lastError();
  ASSERT_EQ(infos.tag, OT_TABLE);
  EXPECT_EQ(render(slot(infos, "func")), "\"suspending\"");
  EXPECT_EQ(slot(infos, "locals").tag, OT_TABLE);
  EXPECT_EQ(t.val.pThread->top, thread_top) << "the thread's top is restored";
  // The 2 lands in the register of the suspended call, and the function ends with 2 + 100 = 102.
  EXPECT_EQ(run(t, "wakeup", {I(2)}), "102") << "wakeup's value is the result of suspend";
  EXPECT_EQ(run(t, "getstatus"), "\"idle\"");
  EXPECT_EQ(t.val.pThread->top, 1) << "only the function stays";

  // A finished thread is idle and keeps its function, so it can be called again from the start.
  EXPECT_EQ(run(t, "call", {suspend}), "1");
  // The error is raised inside the thread, where no handler catches it, so the function ends. With
  // false as second argument the caller gets null; without it, as below, the error reaches the
  // caller too. The thread is idle afterwards in both cases.
  EXPECT_EQ(run(t, "wakeupthrow", {str("stop"), B(false)}), "null");
  EXPECT_EQ(run(t, "getstatus"), "\"idle\"");
  EXPECT_EQ(t.val.pThread->top, 1);

  EXPECT_EQ(run(t, "call", {suspend}), "1");
  EXPECT_EQ(run(t, "wakeupthrow", {str("stop")}), "error: stop");
  EXPECT_EQ(run(t, "getstatus"), "\"idle\"");

  // There is no call at level 5, which gives null and not an error.
  EXPECT_EQ(run(t, "getstackinfos", {I(5)}), "null");
}

TEST_F(FunctionMethodsTest, ResetStaticMemosReopensAClosuresMemos)
{
  // f(log): static(log.append(1), {}) -- the static part runs once.
  BytecodeAssembler a(v->sharedState);
  a.stackSize(5).name("memo").param("this").param("log");
  a.label("load");
  a.memoLoad(3, 0, "save");
  // The append sits inside the memoized part, so the length of log counts how often that part has
  // run.
  a.emit(_OP_APPENDARRAY, 1, 1, SQ_APPEND_INT);
  a.emit(_OP_NEWOBJ, 4, 0, 0, SQ_NEWOBJ_TABLE);
  a.label("save");
  a.memoSave(4, 0, "load");
  a.emit(_OP_RETURN, 1, 3);
  SQObjectPtr cl = assembled(a), log = array({}), res;
  ASSERT_TRUE(call(cl, {SQObjectPtr(), log}, res)) << lastError();
  ASSERT_TRUE(call(cl, {SQObjectPtr(), log}, res));
  // Two calls but one append: the second call used the stored value.
  EXPECT_EQ(log.val.pArray->Size(), 1);
  sq_resetstaticmemos(v, SQObjectPtr(I(3))); // other values are ignored
  sq_resetstaticmemos(v, cl);
  ASSERT_TRUE(call(cl, {SQObjectPtr(), log}, res));
  EXPECT_EQ(log.val.pArray->Size(), 2) << "the static expression ran again";
  // The memos belong to the prototype, so resetting through it has the same effect as through the
  // closure.
  sq_resetstaticmemos(v, SQObjectPtr(cl.val.pClosure->function));
  ASSERT_TRUE(call(cl, {SQObjectPtr(), log}, res));
  EXPECT_EQ(log.val.pArray->Size(), 3) << "a prototype is accepted too";
  sq_resetstaticmemos(v, cl); // drop the memo's native reference before closing
}

TEST_F(FunctionMethodsTest, CalleeFromAScriptFunctionIsThatFunction)
{
  // f(c): return c()
  BytecodeAssembler a(v->sharedState);
  a.stackSize(4).name("caller").param("this").param("c");
  a.emit(_OP_LOADNULLS, 3, 1);
  // Calls c with register 3, a null this, as its single value. callee is native, so the function
  // it reports is the script function that called it.
  a.emit(_OP_CALL, 2, 1, 3, 1);
  a.emit(_OP_RETURN, 1, 2);
  SQObjectPtr f = assembled(a), res;
  ASSERT_TRUE(call(f, {SQObjectPtr(), global("callee")}, res)) << lastError();
  ASSERT_EQ(res.tag, OT_CLOSURE);
  EXPECT_EQ(res.val.pClosure, f.val.pClosure);
}

TEST_F(FunctionMethodsTest, FunctionInformationOfAScriptFunctionWithADefault)
{
  // f(a, b = 9): two parameters after this, one default.
  SQFunctionProto *f = SQFunctionProto::Create(v->sharedState, 0x14, 1, 0, 3, 0, 0, 0, true, 0, 1, 0);
  // Owns the prototype while its fields are filled in by hand.
  SQObjectPtr hold(f);
  f->SetName(str("withDefault"));
  f->sourceName = str("src.nut");
  const char *names[] = {"this", "a", "b"};
  for (int i = 0; i < 3; i++)
  {
    f->parameters[i] = str(names[i]);
    // With each bit set, the mask accepts values of whatever type.
    f->ParamTypeMasks()[i] = 0xFFFFFFFFu;
  }
  // The prototype records which parameter has the default, index 2 for b, while the value 9 is
  // kept in the closure. Three parameters less one default leave two required.
  f->DefaultParams()[0] = 2;
  SQObjectPtr cl(SQClosure::Create(v->sharedState, f));
  cl.val.pClosure->defaultParams[0] = I(9);
  SQObjectPtr infos;
  ASSERT_TRUE(method(cl, "getfuncinfos", {}, infos)) << lastError();
  EXPECT_EQ(render(slot(infos, "parameters")), "[\"this\", \"a\", \"b\"]");
  EXPECT_EQ(render(slot(infos, "required_params")), "2");
  EXPECT_EQ(render(slot(infos, "defparams")), "[9]");
  EXPECT_EQ(render(slot(infos, "src")), "\"src.nut\"");
  EXPECT_EQ(render(slot(infos, "varargs")), "false");
  EXPECT_EQ(slot(infos, "typecheck").val.pArray->Size(), 3);
}

TEST_F(FunctionMethodsTest, GeneratorStatusEndsDead)
{
  BytecodeAssembler a(v->sharedState);
  a.stackSize(3).name("gen").param("this");
  // The 255 stands in the place where the other functions have 1, and no register is given: this
  // returns no value.
  a.emit(_OP_RETURN, 255);
  SQObjectPtr g = assembled(a), gen;
  // Must be set before the call, which then creates a generator and does not run the body.
  g.val.pClosure->function->isGenerator = 1;
  ASSERT_TRUE(call(g, {SQObjectPtr()}, gen)) << lastError();
  ASSERT_EQ(gen.tag, OT_GENERATOR);
  // A generator that has not started yet already counts as suspended.
  EXPECT_EQ(run(gen, "getstatus"), "\"suspended\"");
  v->Push(gen);
  // The body has no yield, so one resume runs it to its end. No result is asked for, so the
  // generator is the single value left to pop.
  ASSERT_EQ(sq_resume(v, false, true), SQ_OK) << lastError();
  sq_pop(v, 1);
  EXPECT_EQ(run(gen, "getstatus"), "\"dead\"");
}
