// Calls inside the interpreter: script frames without native recursion,
// tail calls, native functions, class construction, _call, the null call,
// the frameless fast call, the native depth limit and suspension.
#include "executeTestSupport.h"

#include <nuvel/weakRef.h>

namespace
{
using ExecCalls = ExecTest;

struct Probe
{
  SQInteger nativeCalls = -1;
  SQInteger frames = -1;
  SQInteger folded = -1;
  int hits = 0;
};
Probe g_probe;
SQInteger probe(SQVM *vm)
{
  g_probe.nativeCalls = vm->nativeCalls;
  g_probe.frames = vm->callStackSize;
  g_probe.folded = vm->callStackSize >= 2 ? vm->callStack[vm->callStackSize - 2].ncalls : -1;
  g_probe.hits++;
  return 0;
}

// down(n): n == 0 ? probe() and 0 : down(n - 1) + 1; with tail, the
// recursive call is a tail call and the result is 0.
SQObjectPtr countdown(ExecTest &t, bool tail)
{
  BytecodeAssembler a = t.fn(8, 2, tail ? "tdown" : "down");
  SQInt32 kp = a.literal(t.native(probe));
  a.emitTo(_OP_JCMPI, "base", 0, 0, 1, SQ_CMP_LE | SQ_CMP_JUMP_IF_TRUE);
  a.emit(_OP_LOADCALLEE, 2);
  a.emit(_OP_LOADNULLS, 3, 1);
  a.emit(_OP_ADDI, 4, -1, 1);
  a.emit(tail ? _OP_TAILCALL : _OP_CALL, 5, 2, 3, 2);
  a.emit(_OP_ADDI, 5, 1, 5);
  a.emit(_OP_RETURN, 1, 5);
  a.label("base");
  a.emit(_OP_LOAD, 6, kp);
  a.emit(_OP_LOADNULLS, 7, 1);
  a.emit(_OP_CALL, 255, 6, 7, 1);
  a.emit(_OP_RETURN, 1, 1);
  return t.closureOf(a);
}

TEST_F(ExecCalls, DeepScriptRecursionStaysInOneRun)
{
  g_probe = {};
  SQObjectPtr down = countdown(*this, false);
  EXPECT_EQ(result(down, {i(1000)}).val.nInteger, 1000);
  EXPECT_EQ(g_probe.nativeCalls, 2) << "one run of the loop plus the probe";
  EXPECT_EQ(g_probe.frames, 1002) << "1001 script frames and the probe's";
  EXPECT_EQ(v->callStackSize, 0);
}

TEST_F(ExecCalls, TailCallsReplaceTheFrame)
{
  g_probe = {};
  SQObjectPtr down = countdown(*this, true);
  EXPECT_EQ(result(down, {i(5000)}).val.nInteger, 0);
  EXPECT_EQ(g_probe.frames, 2) << "the folded frame and the probe's";
  EXPECT_EQ(g_probe.folded, 5001) << "every tail call folded into one frame";
}

SQObjectPtr g_chain;
int g_chain_natives = 0;
SQInteger chain_native(SQVM *vm)
{
  g_chain_natives++;
  SQInteger base = vm->top;
  vm->PushNull();
  SQObjectPtr res, callee(g_chain);
  bool ok = vm->Call(callee, 1, base, res, false);
  vm->Pop();
  if (!ok)
    return -1;
  vm->Push(res);
  return 1;
}

TEST_F(ExecCalls, TheFiftyFirstNestedRunOverflows)
{
  BytecodeAssembler a = fn(4);
  SQInt32 kn = a.literal(native(chain_native));
  a.emit(_OP_LOAD, 1, kn);
  a.emit(_OP_LOADNULLS, 2, 1);
  a.emit(_OP_CALL, 3, 1, 2, 1);
  a.emit(_OP_RETURN, 1, 3);
  g_chain = closureOf(a);
  g_chain_natives = 0;
  SQObjectPtr res;
  EXPECT_FALSE(call(g_chain, {}, res));
  EXPECT_EQ(lastError(), "Native stack overflow");
  EXPECT_EQ(g_chain_natives, 50) << "50 runs and 50 natives, the 51st run refused";
  EXPECT_EQ(v->nativeCalls, 0);
  EXPECT_EQ(v->callStackSize, 0);
  g_chain.Null();
}

SQInteger native_ctor_this = 0;
SQInteger native_ctor(SQVM *vm)
{
  native_ctor_this = vm->stack[SQUnsignedInteger32(vm->stackBase)].tag;
  vm->Push(SQObjectPtr(SQInteger(99)));
  return 1;
}
SQInteger call_mm(SQVM *vm)
{
  // (the table, this, the argument): answers the argument count and the argument.
  SQInteger n = vm->top - vm->stackBase;
  SQArray *arr = SQArray::Create(vm->sharedState, 0);
  SQObjectPtr hold(arr);
  arr->Append(SQObjectPtr(n));
  arr->Append(vm->stack[SQUnsignedInteger32(vm->stackBase + n - 1)]);
  vm->Push(hold);
  return 1;
}

TEST_F(ExecCalls, CallingValuesOtherThanClosures)
{
  // call(callee, arg, nargs): R(3) = callee(null[, arg]).
  auto caller = [&](SQOpcode op, unsigned nargs) {
    BytecodeAssembler a = fn(8, 3);
    a.emit(_OP_LOADNULLS, 4, 2);
    a.emit(_OP_MOVE, 5, 2);
    a.emit(_OP_LOADINT, 3, -1);
    a.emit(op, 3, 1, 4, nargs);
    a.emit(_OP_RETURN, 1, 3);
    return closureOf(a);
  };
  SQObjectPtr call1 = caller(_OP_CALL, 1), call2 = caller(_OP_CALL, 2), nullcall = caller(_OP_NULLCALL, 1);

  SQObjectPtr plain = SQObjectPtr(SQClass::Create(ss, nullptr));
  SQObjectPtr withScriptCtor = SQObjectPtr(SQClass::Create(ss, nullptr));
  {
    withScriptCtor.val.pClass->NewSlot(ss, str("x"), i(0), false);
    BytecodeAssembler c = fn(3, 2, "constructor");
    SQInt32 kx = c.literal(str("x"));
    c.emit(_OP_SETK, 255, kx, 0, 1);
    c.emit(_OP_LOADINT, 2, 1234);
    c.emit(_OP_RETURN, 1, 2);
    withScriptCtor.val.pClass->NewSlot(ss, str("constructor"), closureOf(c), false);
  }
  SQObjectPtr withNativeCtor = SQObjectPtr(SQClass::Create(ss, nullptr));
  withNativeCtor.val.pClass->NewSlot(ss, str("constructor"), native(native_ctor), false);
  SQObjectPtr badCtor = SQObjectPtr(SQClass::Create(ss, nullptr));
  badCtor.val.pClass->NewSlot(ss, str("constructor"), i(5), true);
  SQObjectPtr callable = table(), delegate = table();
  delegate.val.pTable->NewSlot(str("_call"), native(call_mm));
  callable.val.pTable->SetDelegate(delegate.val.pTable);

  SQObjectPtr res;
  // Classes.
  res = result(call1, {plain, SQObjectPtr()});
  ASSERT_EQ(res.tag, OT_INSTANCE);
  EXPECT_EQ(res.val.pInstance->cls, plain.val.pClass);
  EXPECT_FALSE(call(call2, {plain, i(1)}, res));
  EXPECT_EQ(lastError(), "cannot call default constructor with arguments");
  res = result(call2, {withScriptCtor, i(31)});
  ASSERT_EQ(res.tag, OT_INSTANCE) << "the constructor's own result is discarded";
  EXPECT_EQ(res.val.pInstance->Values()[0].val.nInteger, 31);
  native_ctor_this = 0;
  res = result(call1, {withNativeCtor, SQObjectPtr()});
  ASSERT_EQ(res.tag, OT_INSTANCE);
  EXPECT_EQ(native_ctor_this, SQInteger(OT_INSTANCE));
  EXPECT_FALSE(call(call1, {badCtor, SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "invalid constructor type integer");
  EXPECT_FALSE(call(call1, {ss->typeClasses[SQ_TC_THREAD], SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "built-in type 'thread' has no constructor");
  // _call gets the callee first, then this and the arguments.
  res = result(call2, {callable, i(8)});
  ASSERT_EQ(res.tag, OT_ARRAY);
  EXPECT_EQ(res.val.pArray->values[0].val.nInteger, 3);
  EXPECT_EQ(res.val.pArray->values[1].val.nInteger, 8);
  EXPECT_FALSE(call(call1, {table(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "attempt to call 'table'");
  // Null calls.
  EXPECT_EQ(result(nullcall, {SQObjectPtr(), SQObjectPtr()}).tag, OT_NULL);
  EXPECT_FALSE(call(nullcall, {i(3), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "attempt to call 'integer'");
  EXPECT_FALSE(call(call1, {SQObjectPtr(), SQObjectPtr()}, res));
  EXPECT_EQ(lastError(), "attempt to call 'null'");
  // A native result and a wrong argument count of a script callee.
  EXPECT_EQ(result(call1, {native(native_ctor), SQObjectPtr()}).val.nInteger, 99);
  EXPECT_FALSE(call(call1, {countdown(*this, false), SQObjectPtr()}, res));
  EXPECT_EQ(lastError().rfind("wrong number of parameters passed to 'down'", 0), 0u) << lastError();
}

// Fast natives: answer argument 1 plus one, or what g_fast_rc says.
SQInteger g_fast_rc = 1;
SQObjectPtr g_reenter;
SQUnsignedInteger32 g_stack_before = 0;
SQUnsignedInteger32 g_stack_after = 0;
SQInteger fast_native(SQVM *vm)
{
  if (g_fast_rc <= 0)
  {
    vm->Push(SQObjectPtr(SQInteger(5)));
    if (g_fast_rc == -1)
      vm->Raise_Error("fast failure");
    return g_fast_rc;
  }
  SQObjectPtr arg = vm->stack[SQUnsignedInteger32(vm->stackBase + 1)];
  if (g_reenter.tag == OT_CLOSURE)
  {
    // Calls script code that grows the stack.
    g_stack_before = vm->stack.size();
    SQInteger base = vm->top;
    vm->PushNull();
    vm->Push(SQObjectPtr(SQInteger(1000)));
    SQObjectPtr res, callee(g_reenter);
    bool ok = vm->Call(callee, 2, base, res, false);
    vm->Pop(2);
    g_stack_after = vm->stack.size();
    if (!ok)
      return -1;
    arg = SQObjectPtr(arg.val.nInteger + res.val.nInteger);
  }
  vm->Push(SQObjectPtr(SQInteger(0)));
  vm->Push(SQObjectPtr(arg.val.nInteger + 1));
  return 1;
}

TEST_F(ExecCalls, FramelessFastCalls)
{
  SQObjectPtr nc = native(fast_native, 0, "fast");
  nc.val.pNativeClosure->fastcall = 1;
  nc.val.pNativeClosure->typeCheck.push_back(-1);
  nc.val.pNativeClosure->typeCheck.push_back(_RT_INTEGER);
  // R1 = 11, R2 = "keep", R3 = fast(null, arg); answers [R1, R2, R3, slot above].
  BytecodeAssembler a = fn(8, 2);
  SQInt32 kf = a.literal(nc), ks = a.literal(str("keep"));
  a.emit(_OP_MOVE, 5, 1);
  a.emit(_OP_LOADINT, 1, 11);
  a.emit(_OP_LOAD, 2, ks);
  a.emit(_OP_LOAD, 3, kf);
  a.emit(_OP_LOADNULLS, 4, 1);
  a.emit(_OP_FASTCALL, 3, 3, 4, 2);
  a.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_ARRAY);
  for (unsigned r : {1u, 2u, 3u, 6u, 7u})
    a.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 0);
  SQObjectPtr cl = closureOf(a);
  auto check = [&](SQInteger expected, const char *what, bool frameless = true) {
    SQObjectPtr r = result(cl, {i(41)});
    ASSERT_EQ(r.tag, OT_ARRAY) << what;
    SQObjectPtrVec &vals = r.val.pArray->values;
    EXPECT_EQ(vals[0].val.nInteger, 11) << what;
    EXPECT_EQ(vals[1].val.pString, str("keep").val.pString) << what;
    if (expected < 0)
      EXPECT_EQ(vals[2].tag, OT_NULL) << what;
    else
      EXPECT_EQ(vals[2].val.nInteger, expected) << what;
    if (frameless)
    {
      EXPECT_EQ(vals[3].tag, OT_NULL) << what << ": pushed slots are cleared";
      EXPECT_EQ(vals[4].tag, OT_NULL) << what;
    }
  };
  g_fast_rc = 1;
  SQInteger depth = v->nativeCalls;
  check(42, "result");
  EXPECT_EQ(v->nativeCalls, depth);
  g_fast_rc = 0;
  check(-1, "rc 0 gives null");
  SQObjectPtr res;
  g_fast_rc = SQ_SUSPEND_FLAG;
  EXPECT_FALSE(call(cl, {i(1)}, res));
  EXPECT_EQ(lastError(), "fastcall function 'fast' must not suspend or tailcall");
  g_fast_rc = -1;
  EXPECT_FALSE(call(cl, {i(1)}, res));
  EXPECT_EQ(lastError(), "fast failure");
  g_fast_rc = 1;
  EXPECT_FALSE(call(cl, {str("no")}, res));
  EXPECT_EQ(lastError().rfind("parameter 1 of 'fast' has an invalid type 'string'", 0), 0u) << lastError();

  // Re-entry: the native runs a 1000-deep recursion that moves the stack.
  g_reenter = countdown(*this, false);
  check(1042, "re-entry");
  EXPECT_GT(g_stack_after, g_stack_before) << "the stack grew (and moved, unless realloc extended it in place)";
  g_reenter.Null();

  // A callee that is not a fast native is called normally.
  nc.val.pNativeClosure->fastcall = 0;
  check(42, "plain native through _OP_FASTCALL", false);
}

// Whether the closure behind g_callee_weak is alive, seen from inside its call.
SQObjectPtr g_callee_weak;
bool g_callee_alive_in_call = false;
SQInteger callee_alive(SQVM *)
{
  g_callee_alive_in_call = g_callee_weak.val.pWeakRef->target.tag != OT_NULL;
  return 0;
}

TEST_F(ExecCalls, ACalleeRegisterInsideTheNewFrameKeepsItsClosureCounted)
{
  // g(x): x = null; alive(); return 7. The caller's callee register is the
  // new frame's slot 1 (callee r3, arguments from r2, g passed as x), and it
  // is g's only holder: the frame must count its closure, for g nulls that
  // slot itself. Were the frame to borrow it, g would go at the null store
  // while it still runs.
  BytecodeAssembler ga = fn(5, 2, "g");
  SQInt32 kn = ga.literal(native(callee_alive));
  ga.emit(_OP_LOADNULLS, 1, 1);
  ga.emit(_OP_LOAD, 2, kn);
  ga.emit(_OP_MOVE, 3, 0);
  ga.emit(_OP_CALL, 255, 2, 3, 1);
  ga.emit(_OP_LOADINT, 2, 7);
  ga.emit(_OP_RETURN, 1, 2);
  // The prototype stays whatever happens to the closure, so a fault shows
  // as a failed expectation and not only to the address sanitizer.
  SQObjectPtr gProto = proto(ga);
  ASSERT_EQ(gProto.tag, OT_FUNCPROTO);
  SQObjectPtr g(SQClosure::Create(ss, gProto.val.pFunctionProto));
  g_callee_weak = SQObjectPtr(g.val.pRefCounted->GetWeakRef(ss->allocCtx, OT_CLOSURE, 0));

  BytecodeAssembler ca = fn(5, 2, "caller");
  ca.emit(_OP_MOVE, 2, 0);
  ca.emit(_OP_MOVE, 3, 1);
  ca.emit(_OP_LOADNULLS, 1, 1);
  ca.emit(_OP_CALL, 1, 3, 2, 2);
  ca.emit(_OP_RETURN, 1, 1);
  SQObjectPtr caller = closureOf(ca);

  SQInteger base = v->top;
  v->PushNull();
  v->Push(g);
  g.Null(); // the stack holds the only reference from here
  g_callee_alive_in_call = false;
  SQObjectPtr res;
  ASSERT_TRUE(v->Call(caller, 2, base, res, false)) << lastError();
  v->Pop(v->top - base);
  EXPECT_TRUE(g_callee_alive_in_call) << "the closure went while its frame ran";
  EXPECT_EQ(res.tag, OT_INTEGER);
  EXPECT_EQ(res.val.nInteger, 7);
  EXPECT_EQ(g_callee_weak.val.pWeakRef->target.tag, OT_NULL) << "the closure is gone once its call returned";
  g_callee_weak.Null();
}

// A frame left by its return releases every one of its slots, whatever the
// frame's size (small frames are cleared unrolled, big ones partly in a
// loop): g(a) copies a into each of its registers and returns; after the
// call only the test's reference is left. Called from native code (the root
// return) and from a script function whose own frame ends below g's upper
// registers (the plain return).
TEST_F(ExecCalls, EverySlotOfALeftFrameIsReleased)
{
  for (unsigned size = 3; size <= 20; size++)
  {
    BytecodeAssembler ga = fn(size, 2, "g");
    for (unsigned r = 2; r < size; r++)
      ga.emit(_OP_MOVE, r, 1);
    ga.emit(_OP_RETURN, 255);
    SQObjectPtr g = closureOf(ga);

    BytecodeAssembler ca = fn(5, 2, "caller");
    SQInt32 kg = ca.literal(g);
    ca.emit(_OP_LOAD, 2, kg);
    ca.emit(_OP_MOVE, 3, 0);
    ca.emit(_OP_MOVE, 4, 1);
    ca.emit(_OP_CALL, 255, 2, 3, 2);
    ca.emit(_OP_RETURN, 255);
    SQObjectPtr caller = closureOf(ca);

    for (const SQObjectPtr *cl : {&g, &caller})
    {
      SQObjectPtr t = table();
      SQObjectPtr res;
      ASSERT_TRUE(call(*cl, {t}, res)) << lastError();
      EXPECT_EQ(t.val.pTable->refCount, 1u)
          << "frame size " << size << (cl == &g ? ", called from native code" : ", called from script");
    }
  }
}

SQInteger suspender(SQVM *vm)
{
  vm->Push(SQObjectPtr(SQInteger(7)));
  return vm->Suspend();
}

TEST_F(ExecCalls, SuspendAndWakeUp)
{
  // R2 = suspend(); return R2 + 100.
  BytecodeAssembler a = fn(4, 2);
  a.emit(_OP_LOADNULLS, 3, 1);
  a.emit(_OP_CALL, 2, 1, 3, 1);
  a.emit(_OP_ADDI, 2, 100, 2);
  a.emit(_OP_RETURN, 1, 2);
  SQObjectPtr cl = closureOf(a);
  for (bool throwing : {false, true})
  {
    SQInteger base = v->top;
    v->PushNull();
    v->Push(native(suspender));
    SQObjectPtr res, c(cl);
    ASSERT_TRUE(v->Call(c, 2, base, res, false)) << lastError();
    EXPECT_EQ(res.val.nInteger, 7) << "the native's result";
    ASSERT_TRUE(v->suspended);
    ASSERT_NE(v->ci, nullptr) << "the thread stays in the frame";
    EXPECT_EQ(v->suspendedTarget, 2);
    v->stack[SQUnsignedInteger32(v->stackBase + v->suspendedTarget)] = i(5);
    SQObjectPtr none, out;
    if (!throwing)
    {
      ASSERT_TRUE(v->Execute(none, 0, 0, out, false, SQ_EXEC_WAKEUP)) << lastError();
      EXPECT_EQ(out.val.nInteger, 105) << "continues after the call";
    }
    else
    {
      v->lastError = str("woken with an error");
      EXPECT_FALSE(v->Execute(none, 0, 0, out, false, SQ_EXEC_WAKEUP_THROW));
      EXPECT_EQ(lastError(), "woken with an error");
    }
    EXPECT_FALSE(v->suspended);
    EXPECT_EQ(v->ci, nullptr);
    v->Pop(2);
    EXPECT_EQ(v->top, base);
  }
}
} // namespace

namespace
{
SQObjectPtr g_tail_target;
SQInteger tail_caller(SQVM *vm)
{
  SQObjectPtr target(g_tail_target);
  if (!vm->TailCall(target.val.pClosure, 0, 2))
    return -1;
  return SQ_TAILCALL_FLAG;
}

TEST_F(ExecCalls, NativeTailCallsRunTheScriptThatReplacedThem)
{
  // The native replaces itself by down(n), from native code and from script.
  g_tail_target = countdown(*this, false);
  SQObjectPtr nc = native(tail_caller, 0, "tail");
  SQInteger base = v->top;
  v->PushNull();
  v->Push(i(12));
  SQObjectPtr res;
  ASSERT_TRUE(v->Call(nc, 2, base, res, false)) << lastError();
  EXPECT_EQ(res.val.nInteger, 12);
  EXPECT_EQ(v->callStackSize, 0);
  v->Pop(2);
  EXPECT_EQ(v->top, base);

  BytecodeAssembler a = fn(6, 3);
  a.emit(_OP_LOADNULLS, 4, 1);
  a.emit(_OP_MOVE, 5, 2);
  a.emit(_OP_CALL, 3, 1, 4, 2);
  a.emit(_OP_ADDI, 3, 100, 3);
  a.emit(_OP_RETURN, 1, 3);
  EXPECT_EQ(result(closureOf(a), {nc, i(7)}).val.nInteger, 107);
  g_tail_target.Null();
}
} // namespace
