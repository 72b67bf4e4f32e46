// Public API: calls from native code, tail calls, generator resumption and
// wake-up checks, native closures and their checks, free variables,
// environments, the call stack and documentation texts.
#include "apiTestSupport.h"

#include <nuvel/class.h>
#include <nuvel/outer.h>
#include <nuvel/weakRef.h>
#include <nuvel/table.h>

namespace
{
using ApiCallsTest = ApiTest;

// Drives the native API on a test VM as a host program would: push a function and its arguments,
// call, then check the return code, the last error and the stack height. Small native functions
// serve as callees. What can be seen only from inside a running call they write to g_frames and
// g_local, which a test resets before the call and reads after it. The checks depend on stack
// positions, where 1 is the bottom of the current frame and -1 its top, so an added push or pop
// shifts what later indexes mean.
SQInteger add_args(SQVM *v)
{
  SQInteger a = 0, b = 0;
  // Slot 1 holds this, so the arguments start at slot 2. A failed read leaves through
  // sq_throwerror, whose result makes the surrounding sq_call return -1.
  if (sq_getinteger(v, 2, &a) < 0 || sq_getinteger(v, 3, &b) < 0)
    return sq_throwerror(v, "numbers expected");
  sq_pushinteger(v, a + b);
  return 1;
}

TEST_F(ApiCallsTest, CallPopsTheParametersAndPushesTheResult)
{
  sq_newclosure(v, add_args, 0);
  sq_pushnull(v);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 40);
  // The count includes this: null, 2 and 40 make three. They are popped and 42 is pushed, which
  // takes the height from 4 to 2.
  ASSERT_EQ(sq_call(v, 3, true, true), 0);
  EXPECT_EQ(sq_gettop(v), 2) << "the function stays, the result is on top";
  EXPECT_EQ(at(-1).val.nInteger, 42);
  EXPECT_EQ(sq_gettype(v, 1), OT_NATIVECLOSURE);
  sq_poptop(v);

  sq_pushnull(v);
  sq_pushstring(v, "x", 1);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_call(v, 3, true, true), -1);
  EXPECT_EQ(lastError(), "numbers expected");
  EXPECT_EQ(sq_gettop(v), 1) << "the parameters are popped on failure too";

  sq_pushnull(v);
  // Only this is passed, so the read of slot 2 fails inside add_args. The single parameter is
  // still popped.
  ASSERT_EQ(sq_call(v, 1, false, true), -1);
  EXPECT_EQ(sq_gettop(v), 1);
}

TEST_F(ApiCallsTest, CallWithoutRoomForTheFunctionChangesNothing)
{
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_throwerror(v, "untouched");
  // Two parameters would use up both values and leave no slot below them for the function. The
  // call is refused before it touches the stack or the last error.
  EXPECT_EQ(sq_call(v, 2, true, true), -1);
  EXPECT_EQ(sq_call(v, -1, true, true), -1);
  EXPECT_EQ(lastError(), "untouched");
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(at(-1).val.nInteger, 2);
  // With one parameter the lower integer stands where the function should be. This failure does
  // pop the parameter, leaving one value.
  EXPECT_EQ(sq_call(v, 1, true, true), -1) << "an integer cannot be called";
  EXPECT_EQ(lastError(), "attempt to call 'integer'");
  EXPECT_EQ(sq_gettop(v), 1);
}

SQInteger tail_call_below(SQVM *v)
{
  // The callee sits in the frame's second slot, its this above it.
  sq_push(v, 2);
  sq_pushnull(v);
  // A refusal comes back as this function's own result, which is how the test's sq_call gets to
  // see -1 and the error text.
  return sq_tailcall(v, 1);
}

TEST_F(ApiCallsTest, TailCallRefusesGeneratorsAndNatives)
{
  struct Case
  {
    const char *what;
    SQObjectPtr callee;
    const char *error;
  };
  const Case cases[] = {
      {"generator", scriptClosure(0, true), "generators cannot be tail called"},
      {"native", SQObjectPtr(SQNativeClosure::Create(v->sharedState, add_args, 0)), "only closure can be tail called"},
      {"integer", SQObjectPtr(SQInteger(3)), "only closure can be tail called"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The previous case left its native closure on the stack; without the reset the expected
    // height of 1 would hold only for the first case.
    sq_settop(v, 0);
    sq_newclosure(v, tail_call_below, 0);
    sq_pushnull(v);
    sq_pushobject(v, c.callee);
    EXPECT_EQ(sq_call(v, 2, false, true), -1);
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(sq_gettop(v), 1);
  }
}

TEST_F(ApiCallsTest, ResumeAndWakeUpRefuseWhatCannotRun)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_resume(v, true, true), -1);
  EXPECT_EQ(lastError(), "only generators can be resumed");
  EXPECT_EQ(sq_gettop(v), 1);
  // The first flag asks to pass the top value into the resumed code. As the VM is refused, that
  // value must not be consumed.
  EXPECT_EQ(sq_wakeupvm(v, true, true, true, false), -1);
  EXPECT_EQ(lastError(), "cannot resume a vm that is not running any code");
  EXPECT_EQ(sq_gettop(v), 1) << "the value to pass stays";
  EXPECT_EQ(sq_suspendvm(v), -1) << "nothing runs to be suspended";
  EXPECT_EQ(lastError(), "cannot suspend through native calls/metamethods");
}

SQInteger return_this(SQVM *v)
{
  sq_push(v, 1);
  return 1;
}

TEST_F(ApiCallsTest, ParameterChecksOfNativeClosures)
{
  sq_newclosure(v, add_args, 0);
  // With this constant the count is taken from the mask itself: "tsi" describes three parameters,
  // so nParamsCheck becomes 3.
  EXPECT_EQ(sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, "tsi"), 0);
  SQNativeClosure *nc = at(-1).val.pNativeClosure;
  EXPECT_EQ(nc->nParamsCheck, 3);
  ASSERT_EQ(nc->typeCheck.size(), 3u);
  EXPECT_EQ(nc->typeCheck[1], SQInteger(_RT_STRING));
  // The mask breaks off after the bar and is rejected, yet the new count has already been stored
  // by then.
  EXPECT_EQ(sq_setparamscheck(v, -2, "t|"), -1);
  EXPECT_EQ(lastError(), "invalid typemask");
  EXPECT_EQ(nc->nParamsCheck, -2) << "the count stays as set";
  // Spaces separate nothing but are skipped, and a bar joins two types into one entry, so this
  // makes three entries. The dot becomes -1, which accepts any type.
  EXPECT_EQ(sq_setparamscheck(v, -2, "x|y n ."), 0);
  EXPECT_EQ(nc->typeCheck.size(), 3u);
  EXPECT_EQ(nc->typeCheck[2], -1);
  // Without a mask there is nothing to count, so the count falls to 0 and the old type entries are
  // dropped.
  EXPECT_EQ(sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, nullptr), 0);
  EXPECT_EQ(nc->nParamsCheck, 0);
  EXPECT_EQ(nc->typeCheck.size(), 0u);

  // The checks apply when the closure is called.
  ASSERT_EQ(sq_setparamscheck(v, 3, ".n n"), 0);
  sq_setnativeclosurename(v, -1, "add");
  sq_pushnull(v);
  sq_pushinteger(v, 1);
  sq_pushstring(v, "2", 1);
  EXPECT_EQ(sq_call(v, 3, true, true), -1);
  // The message numbers parameters from 0 at this, so the string, third on the stack, is parameter
  // 2. The count in the next error does include this.
  EXPECT_EQ(lastError(), "parameter 2 of 'add' has an invalid type 'string' ; expected: 'integer|float'");
  sq_pushnull(v);
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_call(v, 2, true, true), -1);
  EXPECT_EQ(lastError(), "wrong number of parameters passed to native closure 'add' (2 passed, 3 required)");

  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_setparamscheck(v, 1, nullptr), -1);
  EXPECT_EQ(lastError(), "native closure expected");
}

TEST_F(ApiCallsTest, NativeClosureInfoNamesAndFreeVariables)
{
  sq_pushinteger(v, 100); // free value 1
  sq_pushstring(v, "first", -1); // free value 0
  // The two values are popped from the top down, which makes the last one pushed free value 0;
  // hence the reverse order above.
  sq_newclosure(v, return_this, 2);
  EXPECT_EQ(sq_gettop(v), 1);
  SQInteger np = -1, nf = -1;
  ASSERT_EQ(sq_getclosureinfo(v, 1, &np, &nf), 0);
  EXPECT_EQ(np, 0);
  EXPECT_EQ(nf, 2);
  // Native free values have no names of their own, so a fixed text is returned for a valid index.
  // The value itself is pushed, and has to be popped later.
  EXPECT_STREQ(sq_getfreevariable(v, 1, 0), "@NATIVE");
  EXPECT_EQ(at(-1).tag, OT_STRING);
  EXPECT_STREQ(sq_getfreevariable(v, 1, 1), "@NATIVE");
  EXPECT_EQ(at(-1).val.nInteger, 100);
  sq_pop(v, 2);
  EXPECT_EQ(sq_getfreevariable(v, 1, 2), nullptr);
  EXPECT_EQ(sq_gettop(v), 1) << "nothing pushed out of range";
  sq_pushinteger(v, 5);
  ASSERT_EQ(sq_setfreevariable(v, 1, 1), 0);
  EXPECT_EQ(at(1).val.pNativeClosure->outerValues[1].val.nInteger, 5);
  sq_pushinteger(v, 5);
  EXPECT_EQ(sq_setfreevariable(v, 1, 2), -1);
  EXPECT_EQ(lastError(), "invalid free var index");
  // The refused 5 is still on top, so index -1 names an integer instead of the closure.
  EXPECT_EQ(sq_setfreevariable(v, -1, 0), -1);
  EXPECT_EQ(lastError(), "unexpected type integer");
  sq_poptop(v);

  ASSERT_EQ(sq_getclosurename(v, 1), 0);
  EXPECT_EQ(at(-1).tag, OT_NULL);
  sq_poptop(v);
  ASSERT_EQ(sq_setnativeclosurename(v, 1, "named"), 0);
  ASSERT_EQ(sq_getclosurename(v, 1), 0);
  EXPECT_STREQ(at(-1).val.pString->Chars(), "named");
  // The name pushed by the call above is now on top, so -1 names a string and all three checks
  // that follow fail on its type.
  EXPECT_EQ(sq_setnativeclosurename(v, -1, "x"), -1);
  EXPECT_EQ(lastError(), "the object is not a nativeclosure");
  EXPECT_EQ(sq_getclosurename(v, -1), -1);
  EXPECT_EQ(lastError(), "the target is not a closure");
  EXPECT_EQ(sq_getclosureinfo(v, -1, &np, &nf), -1);
  EXPECT_EQ(lastError(), "the object is not a closure");
}

TEST_F(ApiCallsTest, ScriptClosureFreeVariablesGoThroughTheirCells)
{
  SQObjectPtr c = scriptClosure(2);
  SQClosure *cl = c.val.pClosure;
  // One closed cell, one plain value.
  SQOuter *cell = SQOuter::Create(v->sharedState, nullptr);
  // Closes the cell: valptr leads to the cell's own storage instead of a stack slot, so reads and
  // writes through it reach value.
  cell->valptr = &cell->value;
  cell->value = SQObjectPtr(SQInteger(11));
  cl->outerValues[0] = cell;
  cl->outerValues[1] = SQObjectPtr(SQInteger(22));
  sq_pushobject(v, c);
  SQInteger np = -1, nf = -1;
  ASSERT_EQ(sq_getclosureinfo(v, 1, &np, &nf), 0);
  EXPECT_EQ(np, 1);
  EXPECT_EQ(nf, 2);
  EXPECT_STREQ(sq_getfreevariable(v, 1, 0), "o0");
  EXPECT_EQ(at(-1).val.nInteger, 11);
  EXPECT_STREQ(sq_getfreevariable(v, 1, 1), "o1");
  EXPECT_EQ(at(-1).val.nInteger, 22);
  sq_pop(v, 2);
  sq_pushinteger(v, 33);
  ASSERT_EQ(sq_setfreevariable(v, 1, 0), 0);
  // The write has to go through the cell. Replacing the closure's outer slot instead would leave
  // 11 here, and other holders of the cell would miss the change.
  EXPECT_EQ(cell->value.val.nInteger, 33) << "stored into the captured variable";
  EXPECT_EQ(sq_getfreevariable(v, 1, 2), nullptr);
  ASSERT_EQ(sq_getclosurename(v, 1), 0);
  EXPECT_STREQ(at(-1).val.pString->Chars(), "scripted");
}

TEST_F(ApiCallsTest, BindEnvMakesABoundCopy)
{
  sq_newclosure(v, return_this, 0); // 1
  sq_newtable(v);                  // 2: the environment
  sq_push(v, 2);
  // The environment is taken from the top, and the bound copy ends up in its place at slot 3.
  ASSERT_EQ(sq_bindenv(v, 1), 0); // 3: the bound copy
  EXPECT_NE(at(3).val.pNativeClosure, at(1).val.pNativeClosure);
  EXPECT_EQ(at(1).val.pNativeClosure->env, nullptr) << "the original is unchanged";
  sq_push(v, 3);
  sq_pushinteger(v, 5); // this is replaced by the environment
  ASSERT_EQ(sq_call(v, 1, true, true), 0);
  EXPECT_EQ(at(-1).val.pTable, at(2).val.pTable);
  sq_pop(v, 2);

  SQObjectPtr script = scriptClosure();
  SQClass *base = SQClass::Create(v->sharedState, nullptr);
  script.val.pClosure->SetBase(base);
  sq_pushobject(v, script);
  sq_push(v, 2);
  // Here -1 is the environment and -2 the script closure. The copy has to carry over the base
  // class as well as gain the environment.
  ASSERT_EQ(sq_bindenv(v, -2), 0);
  SQClosure *bound = at(-1).val.pClosure;
  EXPECT_EQ(bound->base, base);
  ASSERT_NE(bound->env, nullptr);
  EXPECT_EQ(bound->env->target.val.pTable, at(2).val.pTable);

  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_bindenv(v, 1), -1);
  EXPECT_EQ(lastError(), "invalid environment");
  // The integer is both target and environment here; the error shows that the target is checked
  // first.
  EXPECT_EQ(sq_bindenv(v, -1), -1);
  EXPECT_EQ(lastError(), "the target is not a closure");
}

// Carries results out of inspect_frames, which receives only the VM. The "x" defaults differ from
// the expected nullptr, so a lookup that never ran cannot pass for one that found nothing.
struct Frames
{
  SQInteger calleeRc = 0;
  SQObjectType callee = OT_NULL;
  const SQChar *localAtFrameCount = "x";
  const SQChar *localOfNative = "x";
  SQInteger topAfterLocals = -1;
};
Frames g_frames;

SQInteger inspect_frames(SQVM *v)
{
  g_frames.calleeRc = sq_getcallee(v);
  // The callee is pushed only on success, so the pop must stay inside this branch or it would
  // remove this.
  if (g_frames.calleeRc == 0)
  {
    g_frames.callee = sq_gettype(v, -1);
    sq_poptop(v);
  }
  // Levels count from 0 at the running frame, so callStackSize is one past the last frame and must
  // give nullptr.
  g_frames.localAtFrameCount = sq_getlocal(v, SQUnsignedInteger(v->callStackSize), 0);
  g_frames.localOfNative = sq_getlocal(v, 0, 0);
  g_frames.topAfterLocals = sq_gettop(v);
  return 0;
}

SQInteger call_inspector(SQVM *v)
{
  sq_newclosure(v, inspect_frames, 0);
  sq_pushnull(v);
  // No result is asked for, so success gives 0, which also tells the VM that this function returns
  // nothing; a failure passes on as -1.
  return sq_call(v, 1, false, true);
}

TEST_F(ApiCallsTest, CallStackInspection)
{
  g_frames = Frames();
  EXPECT_EQ(sq_getcallee(v), -1);
  EXPECT_EQ(lastError(), "no closure in the calls stack");
  EXPECT_EQ(sq_getlocal(v, 0, 0), nullptr);

  sq_newclosure(v, inspect_frames, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, false, true), 0);
  EXPECT_EQ(g_frames.calleeRc, -1) << "one frame has no caller";

  g_frames = Frames();
  sq_newclosure(v, call_inspector, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, false, true), 0);
  EXPECT_EQ(g_frames.calleeRc, 0);
  EXPECT_EQ(g_frames.callee, OT_NATIVECLOSURE);
  EXPECT_EQ(g_frames.localAtFrameCount, nullptr);
  EXPECT_EQ(g_frames.localOfNative, nullptr) << "a native frame has no locals";
  EXPECT_EQ(g_frames.topAfterLocals, 1);

  char buf[16];
  EXPECT_FALSE(sq_getvartrace(v, nullptr, nullptr, buf, sizeof(buf)));
  // The 16-byte buffer holds 15 characters and the terminator, so the message is cut there,
  // although the function returns false.
  EXPECT_STREQ(buf, "vartrace is dis");
}

struct LocalSeen
{
  std::string name = "<none>";
  SQInteger value = -1;
  bool beyondIsNull = false;
};
LocalSeen g_local;

SQInteger look_one_level_down(SQVM *v)
{
  // Level 1 is the script frame below this native one. Index 0 there is the captured variable, so
  // 1 is the first local, "a".
  if (const SQChar *name = sq_getlocal(v, 1, 1))
  {
    g_local.name = name;
    sq_getinteger(v, -1, &g_local.value);
    sq_poptop(v);
  }
  // Only the script frame and this native one exist, so level 2 is past the end.
  g_local.beyondIsNull = sq_getlocal(v, 2, 0) == nullptr;
  return 0;
}

TEST_F(ApiCallsTest, GetLocalWalksDownTheFrames)
{
  // f(a) with one captured variable; "a" lives from instruction 0, "late"
  // only at instruction 1.
  SQFunctionProto *f = SQFunctionProto::Create(v->sharedState, 0x14, 2, 1, 2, 0, 1, 1, true, 2, 0, 0);
  SQObjectPtr proto(f);
  f->stackSize = 4;
  f->SetName(str("f"));
  f->sourceName = str("test.nut");
  f->outerValues[0].name = str("captured");
  f->LocalVarInfos()[0].name = str("a");
  f->LocalVarInfos()[0].endOp = 1;
  f->LocalVarInfos()[0].pos = 1;
  f->LocalVarInfos()[1].name = str("late");
  f->LocalVarInfos()[1].startOp = 1;
  f->LocalVarInfos()[1].endOp = 1;
  f->LocalVarInfos()[1].pos = 2;
  SQObjectPtr cl(SQClosure::Create(v->sharedState, f));
  SQOuter *cell = SQOuter::Create(v->sharedState, nullptr);
  cell->valptr = &cell->value;
  cell->value = SQObjectPtr(SQInteger(9));
  cl.val.pClosure->outerValues[0] = cell;

  sq_pushobject(v, cl);
  sq_pushnull(v);
  sq_pushinteger(v, 5);
  // The script frame is set up as a call would, without running it.
  ASSERT_TRUE(v->StartCall(cl.val.pClosure, -1, 2, 1, false)) << lastError();
  SQInteger top = sq_gettop(v);
  // Captured variables are numbered before the locals: 0 is "captured", 1 is "a", and 2 is the
  // next local alive at the current instruction.
  EXPECT_STREQ(sq_getlocal(v, 0, 0), "captured");
  EXPECT_EQ(at(-1).val.nInteger, 9);
  EXPECT_STREQ(sq_getlocal(v, 0, 1), "a");
  EXPECT_EQ(at(-1).val.nInteger, 5);
  EXPECT_EQ(sq_getlocal(v, 0, 2), nullptr) << "late is not alive yet";
  // Moves from instruction 0 to 1 by hand. The range of "late" begins there, while "a" is still
  // alive, so "late" takes index 2.
  v->ci->ip++;
  EXPECT_STREQ(sq_getlocal(v, 0, 2), "late");
  // Each successful sq_getlocal pushed a value; the frame must be back at its former height before
  // the next call.
  sq_settop(v, top);

  g_local = LocalSeen();
  sq_newclosure(v, look_one_level_down, 0);
  sq_pushnull(v);
  ASSERT_EQ(sq_call(v, 1, false, true), 0);
  EXPECT_EQ(g_local.name, "a");
  EXPECT_EQ(g_local.value, 5);
  EXPECT_TRUE(g_local.beyondIsNull);
  // The frame was entered by StartCall without running, so no return instruction leaves it; the
  // test has to do it.
  v->LeaveFrame();
  EXPECT_EQ(v->callStackSize, 0);
}

TEST_F(ApiCallsTest, DocumentationTexts)
{
  SQTable *docs = v->sharedState->docObjects.val.pTable;
  sq_newclosure(v, add_args, 0);
  ASSERT_EQ(sq_setnativeclosuredocstring(v, -1, "adds"), 0);
  SQObjectPtr text;
  // The key is the address of the native function, not of the closure, so closures made from the
  // same function share one text.
  ASSERT_TRUE(docs->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(add_args)), text));
  EXPECT_STREQ(text.val.pString->Chars(), "adds");

  SQObjectPtr script = scriptClosure(), table(SQTable::Create(v->sharedState, 0));
  ASSERT_EQ(sq_setobjdocstring(v, &script, "scripted doc"), 0);
  // Script closures are likewise keyed by their function prototype, whereas the table below is
  // keyed by its own address, where a second text replaces the first.
  ASSERT_TRUE(docs->Get(SQObjectPtr(static_cast<SQUserPointer>(script.val.pClosure->function)), text));
  EXPECT_STREQ(text.val.pString->Chars(), "scripted doc");
  ASSERT_EQ(sq_setobjdocstring(v, &table, "first"), 0);
  ASSERT_EQ(sq_setobjdocstring(v, &table, "second"), 0);
  ASSERT_TRUE(docs->Get(SQObjectPtr(static_cast<SQUserPointer>(table.val.pTable)), text));
  EXPECT_STREQ(text.val.pString->Chars(), "second");

  SQObjectPtr n(SQInteger(1));
  EXPECT_EQ(sq_setobjdocstring(v, &n, "x"), -1);
  EXPECT_EQ(lastError(), "the object is not a table, class or function");
  sq_pushinteger(v, 1);
  EXPECT_EQ(sq_setnativeclosuredocstring(v, -1, "x"), -1);
  EXPECT_EQ(lastError(), "the object is not a nativeclosure");
}
} // namespace
