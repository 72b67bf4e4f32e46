// Faults nobody handled: when they are reported, the report texts, what
// suppresses a report, and the script error handler taking them instead.
#include "asyncTestSupport.h"

#include <nuvel/debugInfo.h>

namespace
{
using ReportTest = AsyncTest;

// f(x), first line 3: throw x
SQObjectPtr thrower(AsyncTest &t)
{
  BytecodeAssembler a = t.fn("f", 3, 2);
  a.line(3);
  a.emit(_OP_THROW, 1);
  return t.closure(a, true);
}

// h(y): try { return await y } catch (e) { return e }
SQObjectPtr catcher(AsyncTest &t)
{
  BytecodeAssembler a = t.fn("h", 4, 2);
  a.line(8);
  // The open trap makes cannot_catch false for this task, so a fault of y resumes it and lands at
  // the catch label.
  a.emitTo(_OP_PUSHTRAP, "catch", 2, 0, 0, 0);
  a.emit(_OP_YIELD, 1, 1, 4);
  a.emit(_OP_POPTRAP, 1);
  a.emit(_OP_RETURN, 1, 1);
  a.label("catch");
  a.emit(_OP_RETURN, 1, 2);
  return t.closure(a, true);
}

TEST_F(ReportTest, AsyncFaultReasons)
{
  std::string longText(200, 'x');
  // Strings are cut at 96 characters: 200 give the first 96 and three dots, exactly 96 stay whole.
  const std::pair<SQObjectPtr, std::string> cases[] = {
      {str("short"), "string \"short\""},
      {str(longText.c_str()), "string \"" + std::string(96, 'x') + "...\""},
      {str(std::string(96, 'y').c_str()), "string \"" + std::string(96, 'y') + "\""},
      {SQObjectPtr(5), "integer 5"},
      {SQObjectPtr(1.5f), "float 1.5"},
      {SQObjectPtr(), "null"},
      {SQObjectPtr(SQTable::Create(ss(), 0)), "<table>"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.second);
    captured_errors().clear();
    SQObjectPtr task = result(thrower(*this), {c.first});
    // Starts the task, which throws. The fault comes up during this pump, so its report waits for
    // the next.
    pump();
    EXPECT_EQ(state(task), "faulted");
    EXPECT_EQ(captured_errors(), "") << "reported by the first pump begun after the fault";
    pump();
    EXPECT_EQ(captured_errors(), "[sqasync] unhandled error in async f (t.nut:3); reason: " + c.second +
                                     "\n\nERROR TRACE\n    at f (t.nut:3)\n    task root: f (t.nut:3)\n");
  }
}

TEST_F(ReportTest, BareFutureReportedOnceAfterThePumpThatFollows)
{
  Handle y(this);
  // Settled from native code, so there is no trace and the report has no ERROR TRACE part.
  ASSERT_EQ(fail(y, str(std::string(200, 'z').c_str())), 0);
  EXPECT_EQ(captured_errors(), "");
  pump();
  EXPECT_EQ(captured_errors(), "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"" +
                                   std::string(96, 'z') + "...\"\n");
  captured_errors().clear();
  pump();
  // Releasing a faulted future that was already reported must print nothing more.
  y.drop();
  pump();
  EXPECT_EQ(captured_errors(), "") << "once, not again at the next pump or at release";
}

TEST_F(ReportTest, ScriptRejectCarriesItsCallStack)
{
  // giveUp(f, reject), line 12: reject.call(f, "why")
  BytecodeAssembler a = fn("giveUp", 6, 3);
  SQInt32 why = a.literal(str("why"));
  a.line(12);
  a.emit(_OP_MOVE, 4, 1);
  a.emit(_OP_LOAD, 5, why);
  a.emit(_OP_CALL, 255, 2, 4, 2);
  a.emit(_OP_RETURN, 255);
  SQObjectPtr giveUp = closure(a, false);
  SQObjectPtr f = newFuture();
  // The snapshot is taken inside the native reject call, so it starts with that frame and giveUp
  // comes second.
  result(giveUp, {f, member(f, "reject")});
  EXPECT_EQ(state(f), "faulted");
  // The trace array is reached only through the future's mark hook.
  sq_collectgarbage(v);
  pump();
  EXPECT_EQ(captured_errors(), "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string "
                               "\"why\"\n\nERROR TRACE\n    at reject (NATIVE:-1)\n    at giveUp (t.nut:12)\n");
}

void reject_y(void *p)
{
  // The pair lives on the test's stack, so it must outlast the pump that runs the callback.
  auto *t = static_cast<std::pair<AsyncTest *, AsyncTest::Handle *> *>(p);
  EXPECT_EQ(t->first->fail(*t->second, t->first->str("late")), 0);
}

TEST_F(ReportTest, AwaitedLaterInTheSamePumpIsNotReported)
{
  // The pump first rejects y from a callback, then starts h, which awaits it.
  Handle y(this);
  std::pair<AsyncTest *, Handle *> ctx{this, &y};
  ASSERT_EQ(sqasync::post(v, reject_y, &ctx), 0);
  SQObjectPtr h = result(catcher(*this), {y.obj()});
  // The callback faults y. Starting h marks y as awaited and queues the fault as a third item,
  // handled in the same pump; by the next check y counts as taken over.
  EXPECT_EQ(pump(), 3) << "the callback, h's start and h's delivery";
  EXPECT_EQ(state(h), "fulfilled");
  EXPECT_EQ(value(h), "late");
  pump();
  EXPECT_EQ(captured_errors(), "");
}

TEST_F(ReportTest, WhatSuppressesAReport)
{
  struct Case
  {
    const char *name;
    // The mark stays on the pending future, so a later fault finds it set.
    bool markBefore;
    bool markAfter;
    bool readValue;
    bool reported;
  };
  const Case cases[] = {
      {"markHandled before the fault", true, false, false, false},
      {"markHandled after, before the pump", false, true, false, false},
      {"getValue reads without acknowledging", false, false, true, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    captured_errors().clear();
    Handle y(this);
    if (c.markBefore)
      run(y.obj(), "markHandled");
    fail(y, SQObjectPtr(1));
    if (c.markAfter)
      run(y.obj(), "markHandled");
    if (c.readValue)
    {
      EXPECT_EQ(value(y.obj()), "1");
    }
    // The fault happens outside a pump, so this single pump is enough to report it.
    pump();
    EXPECT_EQ(!captured_errors().empty(), c.reported);
  }
}

TEST_F(ReportTest, PumpOfZeroChecksFaultsOnly)
{
  // Static because the lambda, passed as a plain function pointer, cannot capture; reset below for
  // a repeated run.
  static int ran = 0;
  ran = 0;
  ASSERT_EQ(sqasync::post(v, [](void *) { ran++; }, nullptr), 0);
  Handle y(this);
  fail(y, SQObjectPtr(2));
  EXPECT_EQ(pump(0), 0);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(captured_errors(),
            "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: integer 2\n");
  // The callback was still queued and runs now.
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(ran, 1);
}

std::vector<std::string> &handled_errors()
{
  static std::vector<std::string> seen;
  return seen;
}

SQInteger record_handler(SQVM *v)
{
  // Slot 0 of the call is 'this'; the error and the trace follow.
  SQObjectPtr error(v->GetAt(v->stackBase + 1));
  SQObjectPtr trace(v->GetAt(v->stackBase + 2));
  SQVector<SQChar> text(v->sharedState->allocCtx);
  std::string entry = AsyncTest::render(error) + " |";
  if (sqasync_format_task_trace(v, trace, text))
    entry += std::string(text.data(), text.size());
  handled_errors().push_back(entry);
  return 0;
}

TEST_F(ReportTest, ScriptErrorHandlerTakesTheFault)
{
  // The list is static and would otherwise keep entries of an earlier run.
  handled_errors().clear();
  // The handler takes three arguments counting 'this': this, the error and the trace.
  v->errorHandler = native(record_handler, 3, "handler");
  SQObjectPtr task = result(thrower(*this), {str("boom")});
  pump();
  // The first pump runs the task into its fault, the second passes it to the handler.
  pump();
  EXPECT_EQ(captured_errors(), "") << "nothing printed";
  ASSERT_EQ(handled_errors().size(), 1u);
  EXPECT_EQ(handled_errors()[0], "boom |    at f (t.nut:3)\n    task root: f (t.nut:3)\n");
  pump();
  EXPECT_EQ(handled_errors().size(), 1u) << "handed over once";
}
} // namespace
