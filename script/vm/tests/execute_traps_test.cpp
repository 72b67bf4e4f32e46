// try blocks: typed catch clauses, unwinding across frames, the error
// handler's reports and the state a caught error leaves.
#include "executeTestSupport.h"

namespace
{
using ExecTraps = ExecTest;

// catcher(value, catchClass): throws value inside a try whose catch names
// catchClass, itself inside a catch-all. Answers [1, error] when the typed
// clause caught it, [2, error] when the catch-all did.
SQObjectPtr catcher(ExecTest &t)
{
  BytecodeAssembler a = t.fn(8, 3);
  // The outer trap is opened first so that the typed one lies on top and is asked first. Register
  // 4 takes the error for the catch-all, register 3 for the typed clause, whose class comes from
  // register 2.
  a.emitTo(_OP_PUSHTRAP, "outer", 4, 0, 0, 0);
  a.emitTo(_OP_PUSHTRAP, "inner", 3, 0, 2, 1);
  a.emit(_OP_THROW, 1);
  a.emit(_OP_POPTRAP, 2);
  a.emit(_OP_RETURN, 255);
  a.label("inner");
  // The typed clause runs with the outer trap still open, so it closes that one itself; the outer
  // handler has none left to close.
  a.emit(_OP_POPTRAP, 1);
  a.emit(_OP_LOADINT, 5, 1);
  a.emit(_OP_NEWOBJ, 6, 0, 0, SQ_NEWOBJ_ARRAY);
  a.emit(_OP_APPENDARRAY, 6, 5, SQ_APPEND_REGISTER);
  a.emit(_OP_APPENDARRAY, 6, 3, SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 6);
  a.label("outer");
  a.emit(_OP_LOADINT, 5, 2);
  a.emit(_OP_NEWOBJ, 6, 0, 0, SQ_NEWOBJ_ARRAY);
  a.emit(_OP_APPENDARRAY, 6, 5, SQ_APPEND_REGISTER);
  a.emit(_OP_APPENDARRAY, 6, 4, SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 6);
  return t.closureOf(a);
}

TEST_F(ExecTraps, TypedCatchClauses)
{
  SQObjectPtr base(SQClass::Create(ss, nullptr));
  SQObjectPtr derived(SQClass::Create(ss, base.val.pClass, v));
  SQObjectPtr unrelated(SQClass::Create(ss, nullptr));
  auto instance = [&](const SQObjectPtr &c) { return SQObjectPtr(c.val.pClass->CreateInstance(v)); };
  SQObjectPtr strings(ss->typeClasses[SQ_TC_STRING]), functions(ss->typeClasses[SQ_TC_FUNCTION]);
  struct Case
  {
    const char *what;
    SQObjectPtr thrown;
    SQObjectPtr catchClass;
    SQInteger by;
  };
  // A clause matches instances of its class and of classes derived from it; plain values are
  // matched through the class registered for their type. Closures and natives share one, so
  // Function catches both. Where the typed clause does not match, the outer trap must get the very
  // same value, null included.
  const Case cases[] = {
      {"base instance", instance(base), base, 1},
      {"derived instance", instance(derived), base, 1},
      {"unrelated instance", instance(unrelated), base, 2},
      {"string passes a script class", str("s"), base, 2},
      {"integer passes a script class", i(3), base, 2},
      {"String catches a string", str("s"), strings, 1},
      {"String lets an integer pass", i(3), strings, 2},
      {"Function catches a closure", catcher(*this), functions, 1},
      {"Function catches a native", native(nullptr), functions, 1},
      {"the catch-all catches a thrown null", SQObjectPtr(), base, 2},
  };
  // One closure serves the whole table, so a trap left open by one case would show in the count
  // below.
  SQObjectPtr cl = catcher(*this);
  for (const Case &c : cases)
  {
    SQObjectPtr r = result(cl, {c.thrown, c.catchClass});
    ASSERT_EQ(r.tag, OT_ARRAY) << c.what;
    EXPECT_EQ(r.val.pArray->values[0].val.nInteger, c.by) << c.what;
    EXPECT_TRUE(same(r.val.pArray->values[1], c.thrown)) << c.what;
    EXPECT_EQ(v->etraps.size(), 0u) << c.what;
  }
  // A catch type that is no class fails the instruction; the catch-all gets that.
  SQObjectPtr r = result(cl, {str("x"), i(3)});
  // The outer trap is open before the integer is rejected as a class, so it receives the new error
  // and not the thrown "x".
  EXPECT_EQ(r.val.pArray->values[0].val.nInteger, 2);
  EXPECT_EQ(std::string(r.val.pArray->values[1].val.pString->Chars()), "catch type must be a class, got integer");
}

// Global because a native function gets nothing but the VM; each case resets it before its call.
struct Reports
{
  int count = 0;
  SQObjectPtr last;
};
Reports g_reports;
SQInteger report_handler(SQVM *vm)
{
  g_reports.count++;
  g_reports.last = vm->stack[SQUnsignedInteger32(vm->stackBase + 1)];
  return 0;
}

// thrower(value, caught): throws value, inside a catch-all when caught is true.
SQObjectPtr thrower(ExecTest &t)
{
  BytecodeAssembler a = t.fn(5, 3);
  // A false caught jumps over the trap, so both paths run the same throw and differ only in
  // whether a trap is open.
  a.emitTo(_OP_JZ, "bare", 2, 0, 0);
  a.emitTo(_OP_PUSHTRAP, "catch", 3, 0, 0, 0);
  a.label("bare");
  a.emit(_OP_THROW, 1);
  a.label("catch");
  a.emit(_OP_RETURN, 1, 3);
  return t.closureOf(a);
}

TEST_F(ExecTraps, WhatTheErrorHandlerIsTold)
{
  v->errorHandler = native(report_handler);
  SQObjectPtr cl = thrower(*this);
  struct Case
  {
    const char *what;
    SQObjectPtr thrown;
    bool caught;
    bool raise;
    bool notifyAll;
    int reports;
  };
  // Raise decides for uncaught errors and notifyAll for caught ones, so the fourth case reports
  // once with raise off. An uncaught null stays silent with both on.
  const Case cases[] = {
      {"caught in its run, raise on", str("e"), true, true, false, 0},
      {"uncaught, raise on", str("e"), false, true, false, 1},
      {"uncaught, raise off", str("e"), false, false, false, 0},
      {"caught, notify all", str("e"), true, false, true, 1},
      {"null caught", SQObjectPtr(), true, true, false, 0},
      {"null uncaught is never reported", SQObjectPtr(), false, true, true, 0},
  };
  for (const Case &c : cases)
  {
    g_reports = {};
    ss->notifyAllExceptions = c.notifyAll;
    SQObjectPtr res;
    bool ok = call(cl, {c.thrown, SQObjectPtr(c.caught)}, res, c.raise);
    EXPECT_EQ(ok, c.caught) << c.what;
    EXPECT_EQ(g_reports.count, c.reports) << c.what;
    if (c.reports)
    {
      EXPECT_TRUE(same(g_reports.last, c.thrown)) << c.what;
    }
    if (ok)
    {
      EXPECT_TRUE(same(res, c.thrown)) << c.what;
    }
    EXPECT_TRUE(same(v->lastError, c.thrown)) << c.what << ": the last error keeps the thrown value";
  }
  ss->notifyAllExceptions = false;
  v->errorHandler.Null();
  // The global outlives the fixture, so it must not keep a reference to one of this VM's values.
  g_reports = {};
}

TEST_F(ExecTraps, UnwindingAcrossFramesLeavesACleanStack)
{
  // g(v): fills its registers, then throws v; f(v): try { g(v) } catch (e) { return e }.
  BytecodeAssembler g = fn(8, 2, "g");
  SQInt32 ks = g.literal(str("junk"));
  // The junk strings make registers that unwinding forgets to clear visible in the scan of the
  // stack below.
  for (unsigned r = 2; r < 8; r++)
    g.emit(_OP_LOAD, r, ks);
  g.emit(_OP_THROW, 1);
  SQObjectPtr gcl = closureOf(g);
  BytecodeAssembler f = fn(8, 2, "f");
  SQInt32 kg = f.literal(gcl);
  f.emitTo(_OP_PUSHTRAP, "catch", 2, 0, 0, 0);
  f.emit(_OP_LOAD, 3, kg);
  f.emit(_OP_LOADNULLS, 4, 1);
  f.emit(_OP_MOVE, 5, 1);
  // The call's arguments are registers 4 and 5, null as this and the value; g throws, so the two
  // instructions after it do not run.
  f.emit(_OP_CALL, 6, 3, 4, 2);
  f.emit(_OP_POPTRAP, 1);
  f.emit(_OP_RETURN, 255);
  f.label("catch");
  f.emit(_OP_RETURN, 1, 2);
  SQObjectPtr fcl = closureOf(f);
  SQObjectPtr thrown = table();
  SQObjectPtr r = result(fcl, {thrown});
  EXPECT_TRUE(same(r, thrown)) << "the catch register holds the thrown value";
  EXPECT_TRUE(same(v->lastError, thrown)) << "and so does the last error";
  // Two frames of 8 registers fit well inside the 64 slots, so leavings of both g and f would be
  // seen.
  for (SQInteger n = v->top; n < v->top + 64; n++)
    EXPECT_EQ(v->stack[SQUnsignedInteger32(n)].tag, OT_NULL) << "slot " << n;
  EXPECT_EQ(v->etraps.size(), 0u);
  EXPECT_EQ(v->callStackSize, 0);
  // thrown, r and lastError make three; a copy left in a dead register or a trap would raise the
  // count.
  EXPECT_EQ(thrown.val.pTable->refCount, 3u) << "held by the test, the result and the last error only";
}
} // namespace
