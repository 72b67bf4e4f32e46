// The Future class as scripts use it and the native interface that creates
// and settles futures.
#include "asyncTestSupport.h"

namespace
{
using FutureTest = AsyncTest;

// One call of a Future method; the argument may be the future itself.
struct Step
{
  const char *method;
  enum Arg
  {
    None,
    One,
    Two,
    Self
  } arg = None;
  // Text as run() renders it: the result, or 'error: ' and the last error.
  const char *expect;
};

// The steps run in order on one future, so each sees the state the earlier ones left.
struct MethodCase
{
  const char *name;
  std::vector<Step> steps;
};

// Settlement happens once: after resolve(1), reject(2) returns null without an error and getValue
// still gives 1. Settling with itself is an error that leaves the future pending.
TEST_F(FutureTest, MethodsSettleOnceAndReadBack)
{
  const MethodCase cases[] = {
      {"new is pending", {{"getState", Step::None, "pending"}}},
      {"resolve(1)",
       {{"resolve", Step::One, "null"},
        {"getState", Step::None, "fulfilled"},
        {"getValue", Step::None, "1"},
        {"reject", Step::Two, "null"},
        {"getState", Step::None, "fulfilled"},
        {"getValue", Step::None, "1"}}},
      {"resolve() fulfils with null", {{"resolve", Step::None, "null"}, {"getState", Step::None, "fulfilled"},
                                       {"getValue", Step::None, "null"}}},
      {"reject(2) then resolve ignored",
       {{"reject", Step::Two, "null"},
        {"markHandled", Step::None, "null"},
        {"resolve", Step::One, "null"},
        {"getState", Step::None, "faulted"},
        {"getValue", Step::None, "2"}}},
      {"reject() faults with null",
       {{"reject", Step::None, "null"}, {"markHandled", Step::None, "null"}, {"getValue", Step::None, "null"}}},
      {"resolve with itself",
       {{"resolve", Step::Self, "error: cannot resolve a future with itself"}, {"getState", Step::None, "pending"}}},
      {"reject with itself",
       {{"reject", Step::Self, "error: cannot reject a future with itself"}, {"getState", Step::None, "pending"}}},
      {"getValue while pending", {{"getValue", Step::None, "error: Future.getValue: future is still pending"}}},
      {"markHandled while pending", {{"markHandled", Step::None, "null"}, {"getState", Step::None, "pending"}}},
      {"constructor twice", {{"constructor", Step::None, "error: Future: constructor called more than once"}}},
  };
  for (const MethodCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new future for each case keeps one case's settlement from reaching the next.
    SQObjectPtr f = newFuture();
    ASSERT_EQ(f.tag, OT_INSTANCE);
    for (const Step &s : c.steps)
    {
      Args args;
      if (s.arg == Step::One)
        args.push_back(SQObjectPtr(1));
      else if (s.arg == Step::Two)
        args.push_back(SQObjectPtr(2));
      else if (s.arg == Step::Self)
        args.push_back(f);
      EXPECT_EQ(run(f, s.method, args), s.expect) << s.method;
    }
  }
  // The rejected futures were marked handled in their steps, so the checks this runs must print
  // nothing.
  pump(0);
  EXPECT_EQ(captured_errors(), "") << "handled faults are not reported";
}

TEST_F(FutureTest, MethodsRefuseAnotherThis)
{
  // An instance of an unrelated class, and a Future instance made without
  // its constructor, have no future state.
  ASSERT_EQ(sq_newclass(v, false), 0);
  SQObjectPtr otherClass(v->Top());
  v->Pop();
  // Calling the class gives an instance with no tie to Future; run() still looks the method up on
  // Future and passes this instance as 'this'.
  SQObjectPtr other = result(otherClass);
  ASSERT_EQ(sqasync::future_push_class(v), 0);
  // Makes the instance without calling the constructor, which is what sets up the future state.
  ASSERT_EQ(sq_createinstance(v, -1), 0);
  SQObjectPtr bare(v->Top());
  // Takes off the instance and the class below it.
  v->Pop(2);
  const std::pair<const char *, const char *> methods[] = {
      {"getState", "Future.getState: invalid 'this'"},   {"resolve", "Future: invalid 'this'"},
      {"reject", "Future.reject: invalid 'this'"},       {"getValue", "Future.getValue: invalid 'this'"},
      {"markHandled", "Future.markHandled: invalid 'this'"},
  };
  for (const SQObjectPtr &self : {other, bare})
    for (const auto &m : methods)
      EXPECT_EQ(run(self, m.first), std::string("error: ") + m.second) << m.first;
  // The bare instance is left out here because its constructor call succeeds.
  EXPECT_EQ(run(other, "constructor"), "error: Future: invalid 'this'");
  // The bare instance can still be constructed once.
  EXPECT_EQ(run(bare, "constructor"), "null");
  EXPECT_EQ(state(bare), "pending");
}

TEST_F(FutureTest, DerivedClassesAreFutures)
{
  ASSERT_EQ(sqasync::future_push_class(v), 0);
  // Takes the base class from the stack and leaves the derived one in its place, so one pop
  // balances it.
  ASSERT_EQ(sq_newclass(v, true), 0);
  SQObjectPtr derived(v->Top());
  v->Pop();
  // Runs the constructor inherited from Future, which sets up the state.
  SQObjectPtr f = result(derived);
  EXPECT_EQ(state(f), "pending");
  EXPECT_EQ(sqasync::future_resolve(v, f, SQObjectPtr(4)), 0);
  EXPECT_EQ(value(f), "4");
}

// A task future for the native interface: an async function never pumped.
SQObjectPtr task_future(AsyncTest &t)
{
  // Calling an async function only queues its start. Without a pump the body does not run and the
  // future stays pending.
  BytecodeAssembler a = t.fn("task", 2);
  a.emit(_OP_RETURN, 255);
  return t.result(t.closure(a, true));
}

TEST_F(FutureTest, NativeSettlementChecksItsHandle)
{
  SQObjectPtr task = task_future(*this);
  ASSERT_EQ(state(task), "pending");
  SQObjectPtr settled = newFuture();
  ASSERT_EQ(run(settled, "resolve", {SQObjectPtr(1)}), "null");
  SQObjectPtr pending = newFuture();
  struct Case
  {
    const char *name;
    SQObjectPtr future;
    // The case passes its own future as the value instead of 9.
    bool valueIsSelf;
    SQRESULT rc;
    const char *resolveError;
    const char *throwError;
  };
  const Case cases[] = {
      {"integer", SQObjectPtr(3), false, -1, "sqasync::future_resolve: handle is not a Future instance",
       "sqasync::future_throw: handle is not a Future instance"},
      {"table", SQObjectPtr(SQTable::Create(ss(), 0)), false, -1,
       "sqasync::future_resolve: handle is not a Future instance",
       "sqasync::future_throw: handle is not a Future instance"},
      {"task future", task, false, -1, "cannot resolve the future returned by an async function",
       "cannot reject the future returned by an async function"},
      {"settled", settled, false, 0, nullptr, nullptr},
      {"itself", pending, true, -1, "cannot resolve a future with itself", "cannot reject a future with itself"},
  };
  for (const Case &c : cases)
    for (bool fault : {false, true})
    {
      SCOPED_TRACE(std::string(c.name) + (fault ? " throw" : " resolve"));
      // Clears the error of the previous round, so a call that fails without raising its own
      // cannot pass.
      v->lastError.Null();
      SQObjectPtr value = c.valueIsSelf ? c.future : SQObjectPtr(9);
      SQRESULT rc = fault ? sqasync::future_throw(v, c.future, value) : sqasync::future_resolve(v, c.future, value);
      EXPECT_EQ(rc, c.rc);
      // A settled future returns 0 and raises nothing, so there is no text to compare.
      if (c.rc != 0)
      {
        EXPECT_EQ(lastError(), fault ? c.throwError : c.resolveError);
      }
    }
  // The 9 from both calls was ignored, and the refused calls left their futures pending.
  EXPECT_EQ(value(settled), "1");
  EXPECT_EQ(state(pending), "pending");
  EXPECT_EQ(state(task), "pending");
}

TEST_F(FutureTest, NativeHandlesSettleAndRelease)
{
  Handle a(this), b(this);
  // A count of one means the runtime keeps no reference of its own on a pending future.
  EXPECT_EQ(sq_getrefcount(v, &a.h), 1u) << "the caller's reference";
  EXPECT_EQ(state(a.obj()), "pending");
  EXPECT_EQ(resolve(a, str("done")), 0);
  EXPECT_EQ(value(a.obj()), "done");
  EXPECT_EQ(fail(b, SQObjectPtr(5)), 0);
  EXPECT_EQ(state(b.obj()), "faulted");
  EXPECT_EQ(run(b.obj(), "markHandled"), "null");
  // A Future given as a value is kept as it is, never adopted.
  Handle c(this);
  EXPECT_EQ(resolve(c, a.obj()), 0);
  SQObjectPtr inner;
  // Called directly, as value() would render the instance as a type name and lose its identity.
  ASSERT_TRUE(callWith(member(c.obj(), "getValue"), c.obj(), {}, inner));
  EXPECT_EQ(inner.val.pInstance, a.obj().val.pInstance);
}

TEST_F(FutureTest, ClassRegistersAsModuleSlot)
{
  sq_newtable(v);
  ASSERT_EQ(sqasync::register_future_class(v), 0);
  SQObjectPtr table(v->Top());
  v->Pop();
  SQObjectPtr slot;
  ASSERT_TRUE(table.val.pTable->Get(str("Future"), slot));
  // Compares the pointers: the slot must hold the very class that future_push_class gives, not a
  // second one.
  EXPECT_EQ(slot.val.pClass, futureClass().val.pClass);
}
} // namespace
