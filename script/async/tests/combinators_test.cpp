// Future.all and Future.race over futures and plain values.
#include "asyncTestSupport.h"

namespace
{
class CombinatorTest : public AsyncTest
{
public:
  // Future.<name>(args...), called on the class as scripts do.
  bool combine(const char *name, const Args &args, SQObjectPtr &res)
  {
    SQObjectPtr cls = futureClass();
    // The class serves both as the object the method is looked up on and as its 'this'.
    return callWith(member(cls, name), cls, args, res);
  }
  std::string combineError(const char *name, const Args &args)
  {
    SQObjectPtr res;
    return combine(name, args, res) ? "no error" : lastError();
  }
  SQObjectPtr array(const Args &items)
  {
    SQObjectPtr a(SQArray::Create(ss(), 0));
    for (const SQObjectPtr &o : items)
      a.val.pArray->Append(o);
    return a;
  }
};

TEST_F(CombinatorTest, ArgumentChecks)
{
  EXPECT_EQ(combineError("all", {SQObjectPtr(1)}), "Future.all: expected an array");
  EXPECT_EQ(combineError("all", {}), "Future.all: expected an array") << "the argument defaults to null";
  EXPECT_EQ(combineError("race", {SQObjectPtr(1)}), "Future.race: expected an array");
  // An empty race has no input that could settle it, so it is an error, whereas all of nothing
  // gives an empty array.
  EXPECT_EQ(combineError("race", {array({})}), "Future.race: empty array");
}

TEST_F(CombinatorTest, AllOfNothingIsFulfilledAtOnce)
{
  SQObjectPtr r;
  ASSERT_TRUE(combine("all", {array({})}, r)) << lastError();
  EXPECT_EQ(state(r), "fulfilled");
  EXPECT_EQ(value(r), "[]");
}

TEST_F(CombinatorTest, AllGivesValuesByIndex)
{
  // Settled in reverse order, one input a plain value.
  Handle y0(this), y1(this), y2(this);
  SQObjectPtr r;
  ASSERT_TRUE(combine("all", {array({y0.obj(), y1.obj(), SQObjectPtr(7), y2.obj()})}, r)) << lastError();
  pump();
  // Only the plain 7 at index 2 has a value so far; the three futures are still open.
  EXPECT_EQ(state(r), "pending");
  resolve(y2, str("c"));
  pump();
  resolve(y1, str("b"));
  pump();
  // Indices 1, 2 and 3 have their values by now and index 0 is still missing.
  EXPECT_EQ(state(r), "pending");
  resolve(y0, str("a"));
  pump();
  EXPECT_EQ(state(r), "fulfilled");
  EXPECT_EQ(value(r), "[a, b, 7, c]");
}

TEST_F(CombinatorTest, FaultsRejectTheResult)
{
  struct Case
  {
    const char *name;
    const char *combinator;
    // Faulting with r would make r hold itself as its value, so a message naming the combinator is
    // expected in its place.
    bool faultWithResult; // the input faults with the result future itself
    const char *value;
  };
  const Case cases[] = {
      {"all: one input faults", "all", false, "bad"},
      {"race: first to settle faults", "race", false, "bad"},
      {"all: faulted with the result", "all", true, "Future.all: input faulted with the result future"},
      {"race: faulted with the result", "race", true, "Future.race: input faulted with the result future"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Handle y0(this), y1(this);
    SQObjectPtr r;
    ASSERT_TRUE(combine(c.combinator, {array({y0.obj(), y1.obj()})}, r)) << lastError();
    // Without this the fault of r itself would be reported and the check for empty output would
    // fail.
    run(r, "markHandled");
    pump();
    fail(y1, c.faultWithResult ? r : str("bad"));
    pump();
    EXPECT_EQ(state(r), "faulted");
    EXPECT_EQ(value(r), c.value);
    resolve(y0, SQObjectPtr(1));
    pump();
    EXPECT_EQ(state(r), "faulted") << "settled once";
    // Runs the fault checks without any work items, so a report still due would show up now.
    pump(0);
    EXPECT_EQ(captured_errors(), "") << "awaited inputs and the handled result are not reported";
  }
}

TEST_F(CombinatorTest, FirstSettlementWinsTheRace)
{
  Handle y0(this), y1(this);
  SQObjectPtr r;
  ASSERT_TRUE(combine("race", {array({y0.obj(), y1.obj()})}, r)) << lastError();
  pump();
  resolve(y1, str("one"));
  // Both inputs are settled before the pump, so the order of the settlements decides: y1 comes
  // first and y0's fault is ignored.
  fail(y0, str("late"));
  pump();
  EXPECT_EQ(state(r), "fulfilled");
  EXPECT_EQ(value(r), "one");
  // A plain value is settled from the start.
  Handle y2(this);
  ASSERT_TRUE(combine("race", {array({y2.obj(), SQObjectPtr(3)})}, r)) << lastError();
  pump();
  EXPECT_EQ(value(r), "3");
}

TEST_F(CombinatorTest, CombinedFutureCanBeAwaited)
{
  // g(y): return await y, over Future.all of two inputs.
  BytecodeAssembler a = fn("g", 4, 2);
  a.line(5);
  // The yield hands r to the runtime as the awaited value; its outcome is what the function
  // returns.
  a.emit(_OP_YIELD, 1, 1, 4);
  a.emit(_OP_RETURN, 1, 1);
  Handle y(this);
  SQObjectPtr r;
  ASSERT_TRUE(combine("all", {array({y.obj(), str("x")})}, r)) << lastError();
  // r is still waiting for y here, so the task waits on r: settling y later passes through two
  // futures within one pump.
  SQObjectPtr task = result(closure(a, true), {r});
  pump();
  resolve(y, SQObjectPtr(1));
  pump();
  EXPECT_EQ(value(task), "[1, x]");
}
} // namespace
