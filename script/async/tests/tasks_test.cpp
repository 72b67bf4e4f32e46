// Async functions as tasks: start at the next pump, awaiting futures and
// plain values, faults caught at an await, the fault chain through tasks
// that cannot catch, and tasks surviving a collection while they wait.
#include "asyncTestSupport.h"

#include <nuvel/generator.h>

namespace
{
using TaskTest = AsyncTest;

// f(x), first line 3: note(); return x
SQObjectPtr noting_plain(AsyncTest &t)
{
  BytecodeAssembler a = t.fn("f", 4, 2);
  SQInt32 note = a.literal(t.native(note_call));
  a.line(3);
  a.emit(_OP_LOAD, 2, note);
  a.emit(_OP_LOADNULLS, 3, 1);
  a.emit(_OP_CALL, 255, 2, 3, 1);
  a.emit(_OP_RETURN, 1, 1);
  return t.closure(a, true);
}

// g(y), first line 5: return await y
SQObjectPtr awaiting(AsyncTest &t)
{
  BytecodeAssembler a = t.fn("g", 4, 2);
  a.line(5);
  a.emit(_OP_YIELD, 1, 1, 4);
  a.emit(_OP_RETURN, 1, 1);
  return t.closure(a, true);
}

// h(y): try { return await y } catch (e) { await 7; return e }
SQObjectPtr guarded(AsyncTest &t)
{
  BytecodeAssembler a = t.fn("h", 5, 2);
  a.line(8);
  a.emitTo(_OP_PUSHTRAP, "catch", 2, 0, 0, 0);
  a.emit(_OP_YIELD, 1, 1, 5);
  a.emit(_OP_POPTRAP, 1);
  a.emit(_OP_RETURN, 1, 1);
  a.label("catch");
  a.emit(_OP_LOADINT, 3, 7);
  a.emit(_OP_YIELD, 1, 3, 5);
  a.emit(_OP_RETURN, 1, 2);
  return t.closure(a, true);
}

TEST_F(TaskTest, BodyRunsFromTheNextPump)
{
  SQObjectPtr task = result(noting_plain(*this), {SQObjectPtr(3)});
  ASSERT_EQ(task.tag, OT_INSTANCE) << "an async call answers its task future";
  EXPECT_EQ(note_calls(), 0);
  EXPECT_EQ(state(task), "pending");
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(note_calls(), 1);
  EXPECT_EQ(state(task), "fulfilled");
  EXPECT_EQ(value(task), "3");
  EXPECT_EQ(run(task, "resolve", {SQObjectPtr(1)}), "error: cannot resolve the future returned by an async function");
  EXPECT_EQ(run(task, "reject", {SQObjectPtr(1)}), "error: cannot reject the future returned by an async function");
}

TEST_F(TaskTest, AwaitGivesTheSettledValue)
{
  struct Case
  {
    const char *name;
    SQObjectPtr (*fn)(AsyncTest &);
    enum Input
    {
      Plain,
      Fulfilled,
      Faulted,
      PendingThenFulfilled,
      PendingThenFaulted,
    } input;
    const char *state;
    const char *value;
  };
  const Case cases[] = {
      {"plain value", awaiting, Case::Plain, "fulfilled", "5"},
      {"fulfilled future", awaiting, Case::Fulfilled, "fulfilled", "ok"},
      {"pending, then fulfilled", awaiting, Case::PendingThenFulfilled, "fulfilled", "ok"},
      {"faulted future, no try", awaiting, Case::Faulted, "faulted", "bad"},
      {"pending, then faulted, no try", awaiting, Case::PendingThenFaulted, "faulted", "bad"},
      {"faulted future in try", guarded, Case::Faulted, "fulfilled", "bad"},
      {"pending, then faulted in try", guarded, Case::PendingThenFaulted, "fulfilled", "bad"},
      {"fulfilled future in try", guarded, Case::Fulfilled, "fulfilled", "ok"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Handle y(this);
    if (c.input == Case::Fulfilled)
      resolve(y, str("ok"));
    if (c.input == Case::Faulted)
      fail(y, str("bad"));
    SQObjectPtr arg = c.input == Case::Plain ? SQObjectPtr(5) : y.obj();
    SQObjectPtr task = result(c.fn(*this), {arg});
    // Its own fault is acknowledged ahead: only the input could be reported.
    run(task, "markHandled");
    pump();
    if (c.input == Case::PendingThenFulfilled || c.input == Case::PendingThenFaulted)
    {
      EXPECT_EQ(state(task), "pending");
      if (c.input == Case::PendingThenFulfilled)
        resolve(y, str("ok"));
      else
        fail(y, str("bad"));
      pump();
    }
    EXPECT_EQ(state(task), c.state);
    EXPECT_EQ(value(task), c.value);
    pump(0);
    EXPECT_EQ(captured_errors(), "") << "the awaited input is not reported";
  }
}

TEST_F(TaskTest, ReturningItsOwnFutureFaultsTheTask)
{
  Handle y(this);
  SQObjectPtr task = result(awaiting(*this), {y.obj()});
  pump();
  ASSERT_EQ(resolve(y, task), 0);
  pump();
  EXPECT_EQ(state(task), "faulted");
  EXPECT_EQ(value(task), "future settled with itself");
}

TEST_F(TaskTest, WaitingTaskSurvivesACollection)
{
  Handle y(this);
  // Only this test's counted pointer holds the task: a collection finds it
  // through the future it waits for.
  SQObjectPtr task = result(awaiting(*this), {y.obj()});
  v->tempReg.Null(); // the call left the future there too
  pump();
  sq_collectgarbage(v);
  EXPECT_EQ(state(task), "pending");
  ASSERT_EQ(resolve(y, SQObjectPtr(9)), 0);
  pump();
  EXPECT_EQ(state(task), "fulfilled");
  EXPECT_EQ(value(task), "9");
}

// The chain a() -> b() -> c() with no try anywhere; c throws on its first
// run. main() launches a from line 41.
struct Chain
{
  SQObjectPtr a, b, c, main;
};

SQObjectPtr calls_and_awaits(AsyncTest &t, const char *name, SQInteger line, const SQObjectPtr &callee,
                             bool async = true)
{
  BytecodeAssembler a = t.fn(name, 6);
  SQInt32 k = a.literal(callee);
  a.line(line);
  a.emit(_OP_LOAD, 1, k);
  a.emit(_OP_LOADNULLS, 2, 1);
  a.line(line + 1);
  a.emit(_OP_CALL, 3, 1, 2, 1);
  if (async)
  {
    a.line(line + 2);
    a.emit(_OP_YIELD, 1, 3, 6);
  }
  a.emit(_OP_RETURN, 1, 3);
  return t.closure(a, async);
}

Chain chain(AsyncTest &t)
{
  Chain ch;
  BytecodeAssembler c = t.fn("c", 3);
  SQInt32 msg = c.literal(t.str("deep"));
  c.line(10);
  c.emit(_OP_LOAD, 1, msg);
  c.emit(_OP_THROW, 1);
  ch.c = t.closure(c, true);
  ch.b = calls_and_awaits(t, "b", 20, ch.c);
  ch.a = calls_and_awaits(t, "a", 30, ch.b);
  ch.main = calls_and_awaits(t, "main", 40, ch.a, false);
  return ch;
}

TEST_F(TaskTest, FaultPassesThroughEveryTaskThatCannotCatch)
{
  Chain ch = chain(*this);
  SQObjectPtr a = result(ch.main);
  ASSERT_EQ(pump(1), 1); // a starts and calls b
  ASSERT_EQ(pump(1), 1); // b starts and calls c
  EXPECT_EQ(state(a), "pending");
  ASSERT_EQ(pump(1), 1); // c throws: one delivery faults all three
  EXPECT_EQ(state(a), "faulted");
  EXPECT_EQ(value(a), "deep");
  EXPECT_EQ(captured_errors(), "") << "reported by the next pump";
  EXPECT_EQ(pump(), 0) << "nothing left to deliver";
  EXPECT_EQ(captured_errors(), "[sqasync] unhandled error in async a (t.nut:30); reason: string \"deep\"\n"
                               "\nERROR TRACE\n"
                               "    at c (t.nut:10)\n"
                               "    awaited at b (t.nut:22)\n"
                               "    awaited at a (t.nut:32)\n"
                               "    task root: a (t.nut:30)\n"
                               "    launched at t.nut:41 main\n")
      << "b and c were awaited; only a is reported";
}

TEST_F(TaskTest, ChainStopsAtATaskThatCanCatch)
{
  // h awaits y inside try; g awaits h. A fault of y reaches h as an
  // exception; h recovers, so g is fulfilled.
  Handle y(this);
  SQObjectPtr h = result(guarded(*this), {y.obj()});
  SQObjectPtr g = result(awaiting(*this), {h});
  pump();
  ASSERT_EQ(fail(y, str("oops")), 0);
  EXPECT_EQ(state(h), "pending") << "the catching task gets a delivery";
  pump();
  EXPECT_EQ(state(h), "fulfilled");
  EXPECT_EQ(state(g), "fulfilled");
  EXPECT_EQ(value(g), "oops");
  pump(0);
  EXPECT_EQ(captured_errors(), "");
}

TEST_F(TaskTest, NativeFaultChainsWithoutAPump)
{
  // g1 awaits y, g2 awaits g1: a native fault of y faults both at once.
  Handle y(this);
  SQObjectPtr g1 = result(awaiting(*this), {y.obj()});
  SQObjectPtr g2 = result(awaiting(*this), {g1});
  pump();
  ASSERT_EQ(fail(y, str("x")), 0);
  EXPECT_EQ(state(g1), "faulted");
  EXPECT_EQ(state(g2), "faulted");
  EXPECT_EQ(value(g2), "x");
  pump(0);
  EXPECT_EQ(captured_errors(), "[sqasync] unhandled error in async g (t.nut:5); reason: string \"x\"\n"
                               "\nERROR TRACE\n"
                               "    awaited at g (t.nut:5)\n"
                               "    awaited at g (t.nut:5)\n"
                               "    task root: g (t.nut:5)\n");
}
} // namespace
