// Calls: native functions and their checks, script frame set-up, generator
// and async calls, classes, the error handler and suspension.
#include "threadTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/generator.h>

namespace
{
using CallTest = ThreadTest;

// Leaves two values behind while reporting none, so the caller has to give null and clear the
// stack itself.
SQInteger push_two_return_zero(SQVM *vm)
{
  vm->Push(SQObjectPtr(SQInteger(5)));
  vm->Push(SQObjectPtr(SQInteger(6)));
  return 0;
}
// Reports one result with two values pushed; the topmost, 6, is the one that counts.
SQInteger push_two_return_one(SQVM *vm)
{
  vm->Push(SQObjectPtr(SQInteger(5)));
  vm->Push(SQObjectPtr(SQInteger(6)));
  return 1;
}
// The first slot of a native frame is its this, so this answers the first argument passed.
SQInteger return_this(SQVM *vm)
{
  vm->Push(vm->stack[SQUnsignedInteger32(vm->stackBase)]);
  return 1;
}

TEST_F(CallTest, NativeCallsAsACaseTable)
{
  struct Case
  {
    const char *what;
    SQFUNCTION f;
    // 0 accepts any count, a positive number that exact count, and a negative one at least that
    // many: -2 means two or more, this included.
    SQInteger check;
    // One type mask per argument, starting with this; -1 accepts any type.
    std::vector<SQInteger> masks;
    std::vector<SQObjectPtr> args; // this first
    bool ok;
    SQObjectPtr result;
    std::string error;
  };
  SQObjectPtr s = str("text");
  const Case cases[] = {
      {"0 gives null", push_two_return_zero, 0, {}, {SQObjectPtr()}, true, SQObjectPtr(), ""},
      {"1 gives the top", push_two_return_one, 0, {}, {SQObjectPtr()}, true, SQObjectPtr(SQInteger(6)), ""},
      {"exact count", return_this, 2, {}, {SQObjectPtr(SQInteger(1))}, false, SQObjectPtr(),
       "wrong number of parameters passed to native closure 'nat' (1 passed, 2 required)"},
      {"at least 2, given 1", return_this, -2, {}, {SQObjectPtr(SQInteger(1))}, false, SQObjectPtr(),
       "wrong number of parameters passed to native closure 'nat' (1 passed, at least 2 required)"},
      {"at least 2, given 3", return_this, -2, {}, {SQObjectPtr(SQInteger(1)), s, s}, true, SQObjectPtr(SQInteger(1)),
       ""},
      {"mask -1 skips the check", return_this, 0, {-1}, {s}, true, s, ""},
      {"null matches bit 1", return_this, 0, {_RT_NULL}, {SQObjectPtr()}, true, SQObjectPtr(), ""},
      {"wrong type", return_this, 0, {-1, _RT_INTEGER | _RT_FLOAT}, {SQObjectPtr(), s}, false, SQObjectPtr(),
       "parameter 1 of 'nat' has an invalid type 'string' ; expected: 'integer|float'"},
      {"masks beyond the arguments are not used", return_this, 0, {-1, _RT_INTEGER}, {s}, true, s, ""},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr nc = native(c.f, c.check);
    for (SQInteger m : c.masks)
      nc.val.pNativeClosure->typeCheck.push_back(m);
    SQInteger base = v->top;
    for (const SQObjectPtr &a : c.args)
      v->Push(a);
    // A value that no row expects, so a call that forgets to write its result is noticed.
    SQObjectPtr res(SQInteger(-99));
    // Both flags start out true, so the call must clear them itself, on its failing paths too.
    bool suspend = true, tail = true;
    bool ok = v->CallNative(nc.val.pNativeClosure, SQInteger(c.args.size()), base, res, -1, suspend, tail);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_FALSE(suspend) << c.what;
    EXPECT_FALSE(tail) << c.what;
    if (ok)
    {
      EXPECT_EQ(res.tag, c.result.tag) << c.what;
      // Comparing the raw payload as well as the tag shows that a string result is the same
      // object, not just another string.
      EXPECT_EQ(res.val.raw, c.result.val.raw) << c.what;
    }
    else
      EXPECT_EQ(lastError(), c.error) << c.what;
    EXPECT_EQ(v->callStackSize, 0) << c.what;
    // The arguments still belong to the caller after the call, whether it worked or not; only what
    // the native pushed is gone. That is why the test pops them itself.
    EXPECT_EQ(v->top, base + SQInteger(c.args.size())) << c.what;
    v->Pop(SQInteger(c.args.size()));
  }
}

// Shared by all levels of the recursion through a global, because a native function receives
// nothing but the VM.
struct Nesting
{
  int depth = 0;
  int deepest = 0;
  // Set by the first failure, which happens at the deepest level; the levels above it leave the
  // stored error alone.
  bool failed = false;
  std::string error;
};
Nesting g_nest;
SQObjectPtr *g_self = nullptr;

// Calls itself through g_self until a call is refused. It returns 0 even then, so the failure is
// only recorded and the outer calls all succeed.
SQInteger nest_deeper(SQVM *vm)
{
  g_nest.depth++;
  g_nest.deepest = std::max(g_nest.deepest, g_nest.depth);
  // Pushes a null this for the next level; its position, top - 1, is that call's stack base.
  vm->Push(SQObjectPtr());
  SQObjectPtr res;
  bool s, t;
  // The call must come first in the condition: testing the flag first would skip later calls once
  // a failure is recorded.
  if (!vm->CallNative(g_self->val.pNativeClosure, 1, vm->top - 1, res, -1, s, t) && !g_nest.failed)
  {
    g_nest.failed = true;
    g_nest.error = vm->lastError.tag == OT_STRING ? vm->lastError.val.pString->Chars() : "";
  }
  vm->Pop();
  g_nest.depth--;
  return 0;
}

TEST_F(CallTest, HundredNestedNativeCallsRunTheNextFails)
{
  g_nest = {};
  SQObjectPtr nc = native(nest_deeper);
  // Points at a local of the test, so it may be used only while this test runs.
  g_self = &nc;
  SQObjectPtr res;
  v->Push(SQObjectPtr());
  bool s, t;
  EXPECT_TRUE(v->CallNative(nc.val.pNativeClosure, 1, v->top - 1, res, -1, s, t));
  v->Pop();
  // The 101st call is refused before its function is entered, so the counter stops at 100.
  EXPECT_EQ(g_nest.deepest, 100);
  EXPECT_TRUE(g_nest.failed);
  EXPECT_EQ(g_nest.error, "Native stack overflow");
  // The refused call must give back its count as well, otherwise later calls would reach the limit
  // too early.
  EXPECT_EQ(v->nativeCalls, 0);
  EXPECT_EQ(v->callStackSize, 0);
}

TEST_F(CallTest, ScriptFrameSetUpAsACaseTable)
{
  SQObjectPtr x = str("x"), y = str("y"), z = str("z");
  struct Case
  {
    const char *what;
    ProtoSpec spec;
    std::vector<SQObjectPtr> args;
    bool ok;
    std::vector<SQObjectPtr> slots; // the frame's first slots afterwards
    std::string error;
  };
  // Four parameters with this counted, the last two having defaults, so two to four arguments are
  // accepted.
  ProtoSpec abc;
  abc.nparams = 4;
  abc.ndefaults = 2;
  // The last of the three parameters receives the array of extra arguments, so this and one more
  // value are required.
  ProtoSpec vargs;
  vargs.nparams = 3;
  vargs.varparams = true;
  // Given only x, the third parameter gets the integer default 1, which its string mask refuses.
  ProtoSpec masked = abc;
  masked.masks = {0xFFFFFFFF, _RT_STRING, _RT_STRING, _RT_INTEGER};
  // Here the last parameter is the one left to its default, 2, so the check has to reach the final
  // slot.
  ProtoSpec masked_default = abc;
  masked_default.masks = {0xFFFFFFFF, _RT_STRING, _RT_STRING, _RT_STRING};
  // The last mask applies to each extra argument: y passes as a string, then the integer after it
  // is refused as parameter 3.
  ProtoSpec typed_vargs = vargs;
  typed_vargs.masks = {0xFFFFFFFF, 0xFFFFFFFF, _RT_STRING};
  const SQObjectPtr one(SQInteger(1)), two(SQInteger(2)), null;
  const Case cases[] = {
      {"b and c from defaults", abc, {null, x}, true, {null, x, one, two}, ""},
      {"c from its default", abc, {null, x, y}, true, {null, x, y, two}, ""},
      {"all given", abc, {null, x, y, z}, true, {null, x, y, z}, ""},
      {"too many", abc, {null, x, y, z, z}, false, {},
       "wrong number of parameters passed to 'f' test.nut:7 (5 passed, 4 required)"},
      {"too few for the defaults", abc, {null}, false, {},
       "wrong number of parameters passed to 'f' test.nut:7 (1 passed, 4 required)"},
      {"variable arguments", vargs, {null, x, y, z}, true, {null, x}, ""},
      {"variable arguments, too few", vargs, {null}, false, {},
       "wrong number of parameters passed to 'f' test.nut:7 (1 passed, at least 2 required)"},
      {"defaults are type-checked too", masked, {null, x}, false, {},
       "parameter 2 of 'f' has an invalid type 'integer' ; expected: 'string'"},
      {"the last mask is checked", masked_default, {null, x, y}, false, {},
       "parameter 3 of 'f' has an invalid type 'integer' ; expected: 'string'"},
      {"extra arguments take the last mask", typed_vargs, {null, x, y, one}, false, {},
       "parameter 3 of 'f' has an invalid type 'integer' ; expected: 'string'"},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr cl = closure(c.spec);
    // Defaults live in the closure, not in the prototype, so they have to be filled in before the
    // call.
    if (c.spec.ndefaults > 0)
      cl.val.pClosure->defaultParams[0] = one;
    if (c.spec.ndefaults > 1)
      cl.val.pClosure->defaultParams[1] = two;
    SQInteger base = v->top;
    for (const SQObjectPtr &a : c.args)
      v->Push(a);
    bool ok = v->StartCall(cl.val.pClosure, -1, SQInteger(c.args.size()), base, false);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok)
    {
      // A refused call enters no frame and leaves the arguments in place for the caller to pop.
      EXPECT_EQ(lastError(), c.error) << c.what;
      EXPECT_EQ(v->callStackSize, 0) << c.what;
      v->Pop(SQInteger(c.args.size()));
      continue;
    }
    ASSERT_EQ(v->callStackSize, 1) << c.what;
    EXPECT_EQ(v->ci->closure.val.pClosure, cl.val.pClosure) << c.what;
    EXPECT_EQ(v->ci->ip, cl.val.pClosure->function->Instructions()) << c.what;
    // The top covers the whole frame, not just the arguments, so that all its registers lie below
    // it.
    EXPECT_EQ(v->top, base + c.spec.stacksize) << c.what;
    for (size_t i = 0; i < c.slots.size(); i++)
    {
      EXPECT_EQ(v->stack[SQUnsignedInteger32(base + i)].tag, c.slots[i].tag) << c.what << " slot " << i;
      EXPECT_EQ(v->stack[SQUnsignedInteger32(base + i)].val.raw, c.slots[i].val.raw) << c.what << " slot " << i;
    }
    // With this, x, y and z passed, y and z are gathered into an array in slot 2. Slot 3, where z
    // was, must be null so that it does not keep a second reference.
    if (c.spec.varparams)
    {
      const SQObjectPtr &arr = v->stack[SQUnsignedInteger32(base + 2)];
      ASSERT_EQ(arr.tag, OT_ARRAY) << c.what;
      ASSERT_EQ(arr.val.pArray->Size(), 2);
      EXPECT_EQ(arr.val.pArray->values[0].val.pString, y.val.pString);
      EXPECT_EQ(arr.val.pArray->values[1].val.pString, z.val.pString);
      EXPECT_EQ(v->stack[SQUnsignedInteger32(base + 3)].tag, OT_NULL) << "moved into the array";
    }
    SQObjectPtr res;
    // 255 names no register, so the frame is left without a return value being read.
    v->Return(255, 0, res);
    EXPECT_EQ(v->callStackSize, 0);
    EXPECT_EQ(v->top, base + SQInteger(c.args.size())) << "back to the caller's top";
    v->Pop(SQInteger(c.args.size()));
  }
}

// The caller's frame covers slots 0 to 5 and this is pushed at 6, which becomes the callee's base.
// The call asks for its result in the caller's slot 2.
TEST_F(CallTest, ReturnStoresIntoTheCallersTarget)
{
  SQObjectPtr cl = closure(ProtoSpec{});
  ASSERT_TRUE(v->EnterFrame(0, 6, false));
  v->Push(SQObjectPtr());
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, 2, 1, 6, false));
  // Register 3 of the callee is absolute slot 9, since its base is 6.
  v->stack[SQUnsignedInteger32(v->stackBase + 3)] = SQObjectPtr(SQInteger(42));
  SQObjectPtr ignored;
  // False tells the interpreter to go on in the caller; the value goes to the target slot, not to
  // the out parameter.
  EXPECT_FALSE(v->Return(0, 3, ignored)) << "not a root frame";
  EXPECT_EQ(v->stack[2].val.nInteger, 42);
  EXPECT_EQ(v->top, 7) << "the caller's top with the pushed this";
  v->LeaveFrame();
}

TEST_F(CallTest, GeneratorCallReturnsAGeneratorWithoutRunning)
{
  ProtoSpec spec;
  spec.generator = true;
  spec.nparams = 2;
  SQObjectPtr cl = closure(spec);
  ASSERT_TRUE(v->EnterFrame(0, 6, false));
  SQInteger base = pushArgs({SQObjectPtr(), SQObjectPtr(SQInteger(9))});
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, 1, 2, base, false));
  // The one remaining frame is the test's own; the generator's frame was entered, saved and left
  // again.
  EXPECT_EQ(v->callStackSize, 1) << "no frame stays entered";
  const SQObjectPtr &g = v->stack[1];
  ASSERT_EQ(g.tag, OT_GENERATOR);
  SQGenerator *gen = g.val.pGenerator;
  EXPECT_EQ(gen->state, SQGenerator::eSuspended);
  EXPECT_EQ(gen->ci.ip, cl.val.pClosure->function->Instructions()) << "at its first instruction";
  // The whole frame is saved, not just the two arguments, so a resume finds all its registers.
  ASSERT_EQ(gen->stack.size(), 8u);
  EXPECT_EQ(gen->stack[1].val.nInteger, 9) << "holds its arguments";
  // The generator is left in tempReg as well as in the target slot.
  EXPECT_EQ(v->tempReg.val.pGenerator, gen);
  v->LeaveFrame();
}

TEST_F(CallTest, AsyncCallWithoutRuntimeFails)
{
  ProtoSpec spec;
  spec.async = true;
  SQObjectPtr cl = closure(spec);
  SQInteger base = pushArgs({SQObjectPtr()});
  // The call is refused with an error rather than handing back an unlaunched generator, and no
  // frame may remain behind.
  EXPECT_FALSE(v->StartCall(cl.val.pClosure, -1, 1, base, false));
  EXPECT_EQ(lastError(), "async function called but sqasync runtime is not bound");
  EXPECT_EQ(v->callStackSize, 0);
  v->Pop();
}

SQInteger g_launches = 0;
// Answers the generator's state in place of a future, which lets the test see what state the
// generator was in when it was launched.
SQInteger fake_launch(SQVM *, SQGenerator *gen, SQObjectPtr &out)
{
  g_launches++;
  out = SQObjectPtr(SQInteger(gen->state));
  return 0;
}

TEST_F(CallTest, AsyncCallGivesTheRuntimesFuture)
{
  g_launches = 0;
  // Merely a non-null pointer that marks the runtime as bound; there is no real runtime behind it,
  // so nothing on this path may use it.
  ss->asyncRuntime = reinterpret_cast<sqasync::Runtime *>(this);
  ss->asyncLaunch = fake_launch;
  ProtoSpec spec;
  spec.async = true;
  SQObjectPtr cl = closure(spec);
  SQInteger base = pushArgs({SQObjectPtr()});
  EXPECT_TRUE(v->StartCall(cl.val.pClosure, -1, 1, base, false));
  EXPECT_EQ(g_launches, 1);
  // The call has no target slot, as -1 shows, so the launcher's answer is looked for in tempReg.
  EXPECT_EQ(v->tempReg.tag, OT_INTEGER);
  EXPECT_EQ(v->tempReg.val.nInteger, SQGenerator::eSuspended) << "launched after the frame was saved";
  v->Pop();
  // Both are cleared again so that no pointer to this finished test stays in the shared state.
  ss->asyncRuntime = nullptr;
  ss->asyncLaunch = nullptr;
}

SQInteger g_ctor_calls = 0;
// The instance must already exist when the constructor runs. Returning 0 gives no value, yet the
// class call still has to answer the instance.
SQInteger counting_ctor(SQVM *vm)
{
  g_ctor_calls++;
  EXPECT_EQ(vm->stack[SQUnsignedInteger32(vm->stackBase)].tag, OT_INSTANCE);
  return 0;
}

TEST_F(CallTest, CallingClasses)
{
  g_ctor_calls = 0;
  struct Case
  {
    const char *what;
    SQObjectPtr cls;
    bool ok;
    SQObjectType result;
    int ctor_calls;
    std::string error;
  };
  SQObjectPtr plain(SQClass::Create(ss, nullptr, v));
  SQObjectPtr with_ctor(SQClass::Create(ss, nullptr, v));
  // The constructor is an ordinary slot under the shared constructor name.
  ASSERT_TRUE(with_ctor.val.pClass->NewSlot(ss, ss->constructorName, native(counting_ctor), false));
  const Case cases[] = {
      {"no constructor", plain, true, OT_INSTANCE, 0, ""},
      {"native constructor", with_ctor, true, OT_INSTANCE, 1, ""},
      {"built-in type class", ss->typeClasses[SQ_TC_GENERATOR], false, OT_NULL, 0,
       "built-in type 'generator' has no constructor"},
      {"not callable", SQObjectPtr(SQInteger(3)), false, OT_NULL, 0, "attempt to call 'integer'"},
  };
  for (const Case &c : cases)
  {
    g_ctor_calls = 0;
    SQInteger base = pushArgs({SQObjectPtr()});
    SQObjectPtr callee = c.cls, res;
    EXPECT_EQ(v->Call(callee, 1, base, res, false), c.ok) << c.what;
    // A failed call must leave the result null, so the tag is compared for the failing rows as
    // well.
    EXPECT_EQ(res.tag, c.result) << c.what;
    EXPECT_EQ(g_ctor_calls, c.ctor_calls) << c.what;
    if (!c.ok)
    {
      EXPECT_EQ(lastError(), c.error) << c.what;
    }
    v->Pop();
  }
}

struct HandlerLog
{
  SQInteger nargs = 0;
  SQObjectPtr args[4];
};
HandlerLog g_handler;
SQInteger record_handler(SQVM *vm)
{
  // A native frame holds just its arguments on entry, so the distance from base to top is their
  // count.
  g_handler.nargs = vm->top - vm->stackBase;
  for (SQInteger i = 0; i < g_handler.nargs && i < 4; i++)
    g_handler.args[i] = vm->stack[SQUnsignedInteger32(vm->stackBase + i)];
  return 0;
}

// Stands in for the interpreter: records what a script call was given.
bool record_interpreter(SQVM *vm, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &, bool,
                        SQInteger kind)
{
  // Only script closures may arrive here; native handlers are called directly.
  EXPECT_EQ(first.tag, OT_CLOSURE);
  EXPECT_EQ(kind, SQ_EXEC_CALL);
  g_handler.nargs = nargs;
  // No frame has been entered at this point, so the arguments are read from the given stackbase
  // and not from the VM's own. The limit of 4 is the size of the log.
  for (SQInteger i = 0; i < nargs && i < 4; i++)
    g_handler.args[i] = vm->stack[SQUnsignedInteger32(stackbase + i)];
  return true;
}

// The handler is given this and the error, plus the extra value when it can take a third argument.
// Natives are judged by their count check, scripts by their parameters.
TEST_F(CallTest, ErrorHandlerGetsTwoOrThreeArguments)
{
  // Script handlers now end up in record_interpreter, so they are logged without any bytecode
  // being run.
  InterpreterSwap recording(record_interpreter, nullptr);
  ProtoSpec two;
  two.nparams = 2;
  ProtoSpec three;
  three.nparams = 3;
  ProtoSpec vargs;
  vargs.nparams = 2;
  vargs.varparams = true;
  struct Case
  {
    const char *what;
    SQObjectPtr handler;
    SQInteger nargs;
  };
  // A native that would accept either count gets two arguments, while a script with variable
  // arguments gets three.
  const Case cases[] = {
      {"native, any count", native(record_handler, 0), 2},
      {"native, exactly 2", native(record_handler, 2), 2},
      {"native, at least 1", native(record_handler, -1), 2},
      {"native, exactly 3", native(record_handler, 3), 3},
      {"script, 2 parameters", closure(two), 2},
      {"script, 3 parameters", closure(three), 3},
      {"script, variable arguments", closure(vargs), 3},
  };
  SQObjectPtr err = str("boom"), extra(SQInteger(11));
  for (const Case &c : cases)
  {
    g_handler = {};
    v->errorHandler = c.handler;
    SQInteger top = v->top;
    v->CallErrorHandler(err, extra);
    EXPECT_EQ(v->top, top) << c.what;
    // Stops the test on a mismatch, as the comparisons below rely on the logged arguments being
    // there.
    ASSERT_EQ(g_handler.nargs, c.nargs) << c.what;
    EXPECT_EQ(g_handler.args[0].tag, OT_NULL) << c.what;
    EXPECT_EQ(g_handler.args[1].val.pString, err.val.pString) << c.what;
    if (c.nargs == 3)
    {
      EXPECT_EQ(g_handler.args[2].val.nInteger, 11) << c.what;
    }
  }
  v->errorHandler.Null();
  // The log is a global that holds object references, so it is emptied before the VM it recorded
  // from goes away.
  g_handler = {};
}

TEST_F(CallTest, ScriptCallWithoutInterpreterFailsCleanly)
{
  // With no interpreter in place, a script call must fail with an error and not jump through a
  // null function pointer.
  InterpreterSwap none(nullptr, nullptr);
  SQObjectPtr cl = closure(ProtoSpec{}), res;
  SQInteger base = pushArgs({SQObjectPtr()});
  EXPECT_FALSE(v->Call(cl, 1, base, res, false));
  EXPECT_EQ(lastError(), "no interpreter is installed to run script code");
  v->Pop();
}

SQInteger g_suspend_result = 0;
int g_suspend_levels = 0;
SQObjectPtr *g_suspender = nullptr;
// Counts down one level per call and suspends at the last one. With 2 levels the first call makes
// a nested native call and the second asks for the suspension.
SQInteger suspend_at_depth(SQVM *vm)
{
  if (--g_suspend_levels > 0)
  {
    vm->Push(SQObjectPtr());
    SQObjectPtr res;
    bool s, t;
    vm->CallNative(g_suspender->val.pNativeClosure, 1, vm->top - 1, res, -1, s, t);
    vm->Pop();
    return 0;
  }
  // The answer is kept in a global and 0 returned instead, so CallNative sees a plain return and
  // the test can look at what Suspend said.
  g_suspend_result = vm->Suspend();
  return 0;
}

TEST_F(CallTest, SuspendOnlyDirectlyUnderTheInterpreter)
{
  struct Case
  {
    int natives;
    SQInteger suspended;
    SQInteger result;
    std::string error;
  };
  // The test stands for the interpreter run that would call the native.
  const Case cases[] = {
      {1, 0, SQ_SUSPEND_FLAG, ""},
      {2, 0, SQ_ERROR, "cannot suspend through native calls/metamethods"},
      {1, 1, SQ_ERROR, "cannot suspend an already suspended vm"},
  };
  SQObjectPtr nc = native(suspend_at_depth);
  g_suspender = &nc;
  for (const Case &c : cases)
  {
    // Clears the error of the previous row, which could otherwise satisfy the comparison for this
    // one.
    v->lastError.Null();
    v->suspended = c.suspended;
    g_suspend_levels = c.natives;
    // Makes it look as if one interpreter run were active below the native. One native above it
    // may suspend; a second one in between is refused.
    v->nativeCalls = 1;
    v->Push(SQObjectPtr());
    SQObjectPtr res;
    bool s, t;
    v->CallNative(nc.val.pNativeClosure, 1, v->top - 1, res, -1, s, t);
    v->Pop();
    v->nativeCalls = 0;
    EXPECT_EQ(g_suspend_result, c.result) << c.natives;
    if (!c.error.empty())
    {
      EXPECT_EQ(lastError(), c.error) << c.natives;
    }
  }
  v->suspended = 0;
}

// Returns the suspend flag directly, without calling Suspend, to test only how CallNative treats
// that return code.
SQInteger ask_suspend(SQVM *vm)
{
  vm->Push(SQObjectPtr(SQInteger(31)));
  return SQ_SUSPEND_FLAG;
}

TEST_F(CallTest, NativeSuspendHandsBackTheTop)
{
  SQObjectPtr nc = native(ask_suspend), res;
  SQInteger base = pushArgs({SQObjectPtr()});
  bool s = false, t = false;
  // A suspension counts as success: the flag is set, the value on top becomes the result, and the
  // native's frame is left.
  EXPECT_TRUE(v->CallNative(nc.val.pNativeClosure, 1, base, res, -1, s, t));
  EXPECT_TRUE(s);
  EXPECT_EQ(res.val.nInteger, 31);
  EXPECT_EQ(v->callStackSize, 0);
  v->Pop();
}

TEST_F(CallTest, TailCallReplacesTheFrame)
{
  ProtoSpec spec;
  spec.nparams = 2;
  SQObjectPtr cl = closure(spec), nc = native(return_this);
  ASSERT_TRUE(v->EnterFrame(0, 8, false));
  // Gives the frame a callee other than cl, so the later comparison proves that the tail call
  // replaced it.
  v->ci->closure = nc;
  v->stack[4] = SQObjectPtr(SQInteger(1));
  v->stack[5] = SQObjectPtr(SQInteger(2));
  // The two arguments in slots 4 and 5 move down to 0 and 1, the base of the frame that is reused.
  ASSERT_TRUE(v->TailCall(cl.val.pClosure, 4, 2));
  EXPECT_EQ(v->callStackSize, 1);
  // The one frame now stands for two calls; a debug return uses this count to send one event for
  // each.
  EXPECT_EQ(v->ci->ncalls, 2);
  EXPECT_EQ(v->ci->closure.val.pClosure, cl.val.pClosure);
  EXPECT_EQ(v->stack[0].val.nInteger, 1);
  EXPECT_EQ(v->stack[1].val.nInteger, 2);
  v->LeaveFrame();

  ASSERT_TRUE(v->EnterFrame(0, 8, false));
  // A root frame returns to native code and not to another script frame, so it must not be
  // replaced.
  v->ci->root = 1;
  EXPECT_FALSE(v->TailCall(cl.val.pClosure, 4, 2));
  EXPECT_EQ(lastError(), "root calls cannot invoke tailcalls");
  v->LeaveFrame();
}

// Unlike CallNative, which leaves the arguments to its caller, this call removes both of them, so
// the stack is empty again afterwards.
TEST_F(CallTest, MetamethodCallPopsItsArguments)
{
  SQObjectPtr mm = native(push_two_return_one), res;
  v->Push(SQObjectPtr());
  v->Push(SQObjectPtr(SQInteger(4)));
  EXPECT_TRUE(v->CallMetamethod(mm, 2, res));
  EXPECT_EQ(res.val.nInteger, 6);
  EXPECT_EQ(v->top, 0);
  EXPECT_EQ(v->metaMethodCalls, 0);
}

TEST_F(CallTest, FastcallFailureNullsWhatWasPushed)
{
  SQObjectPtr nc = native(return_this, 0, "fast");
  struct Case
  {
    SQInteger rc;
    std::string error;
  };
  const Case cases[] = {
      {SQ_SUSPEND_FLAG, "fastcall function 'fast' must not suspend or tailcall"},
      {SQ_TAILCALL_FLAG, "fastcall function 'fast' must not suspend or tailcall"},
      {SQ_ERROR, "kept"},
  };
  for (const Case &c : cases)
  {
    // Set beforehand to tell the rows apart: a plain error must keep the message the native left,
    // while the two forbidden flags replace it.
    v->lastError = str("kept");
    v->stack[3] = SQObjectPtr(SQInteger(1));
    v->stack[4] = SQObjectPtr(SQInteger(1));
    // Clears slots 3 and 4; the end, 5, is not included.
    v->FastcallFailed(nc.val.pNativeClosure, 3, 5, c.rc);
    EXPECT_EQ(v->stack[3].tag, OT_NULL);
    EXPECT_EQ(v->stack[4].tag, OT_NULL);
    EXPECT_EQ(lastError(), c.error);
  }
}
} // namespace

namespace
{
std::string g_events;
std::string g_event_sources;
// Logs each event type as one character and its place as source:line:name, with "-" for a null
// pointer so that null and empty text stay distinguishable.
void record_event(SQVM *vm, SQInteger type, const SQChar *source, SQInteger line, const SQChar *name)
{
  // The VM has to switch the hook off around this call, or calls made by a hook would trigger
  // further events.
  EXPECT_FALSE(vm->debugHookOn) << "the hook does not re-enter itself";
  g_events += char(type);
  g_event_sources += std::string(source ? source : "-") + ":" + std::to_string(line) + ":" + (name ? name : "-") + " ";
}

// The debug call sends one 'c' and the tail call a second, folding both into one frame. The debug
// return then sends 'r' twice, once per folded call, and the direct hook call adds 'l', which
// makes "ccrrl".
TEST_F(CallTest, DebugVariantsSendCallAndReturnEvents)
{
  g_events.clear();
  g_event_sources.clear();
  v->debugHookNative = record_event;
  v->debugHookOn = true;
  SQObjectPtr cl = closure(ProtoSpec{});
  ASSERT_TRUE(v->EnterFrame(0, 8, false));
  v->ci->closure = native(return_this);
  SQInteger base = pushArgs({SQObjectPtr()});
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, -1, 1, base, false)) << "the plain variant sends nothing";
  // Leaves only the callee's frame; the argument stays at base and is used again by the debug
  // call.
  v->LeaveFrame();
  ASSERT_TRUE(v->StartCallDebug(cl.val.pClosure, -1, 1, base, false));
  // Argument position 0 is relative to the current frame, so the function tail-calls itself with
  // its own this.
  ASSERT_TRUE(v->TailCall(cl.val.pClosure, 0, 1)) << "sends 'c' again and folds the call";
  SQObjectPtr res;
  v->ReturnDebug(255, 0, res);
  v->LeaveFrame();
  // No frame is left by now, so the event carries an empty source and name, and -1 as its line.
  v->CallDebugHook('l', 0);
  v->debugHookOn = false;
  v->debugHookNative = nullptr;
  EXPECT_EQ(g_events, "ccrrl");
  EXPECT_EQ(g_event_sources, "test.nut:7:f test.nut:7:f test.nut:7:f test.nut:7:f :-1: ");
}
} // namespace
