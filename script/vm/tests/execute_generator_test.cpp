// Generators in the interpreter: yield and resume, foreach over
// containers and generators (with the generator's own try blocks), native
// resumption, and the debug hook's events.
#include "executeTestSupport.h"

#include <nuvel/generator.h>

#include <vector>

namespace
{
using ExecGen = ExecTest;

// gen(n): yields 1 .. n. With throwAt > 0 it throws that value after its
// last yield, inside its own try when ownTry is set.
SQObjectPtr counter(ExecTest &t, bool ownTry = false, bool throwAfter = false)
{
  // R1 holds n and R2 the last number yielded. The counter starts at 0 and is raised before each
  // yield, so n = 3 gives 1, 2, 3 and the comparison R2 >= R1 then leaves the loop; n = 0 yields
  // nothing.
  BytecodeAssembler a = t.fn(6, 2, "gen");
  if (ownTry)
    a.emitTo(_OP_PUSHTRAP, "catch", 3, 0, 0, 0);
  a.emit(_OP_LOADINT, 2, 0);
  a.label("loop");
  a.emitTo(_OP_JCMP, "done", 1, 0, 2, SQ_CMP_GE | SQ_CMP_JUMP_IF_TRUE);
  a.emit(_OP_ADDI, 2, 1, 2);
  a.emit(_OP_YIELD, 1, 2, 6);
  a.emitTo(_OP_JMP, "loop");
  a.label("done");
  // The thrown value is the counter itself, which equals n after a full run: n = 2 throws 2. With
  // ownTry the throw lands on the catch label and skips the POPTRAP below, which serves only the
  // path without an error.
  if (throwAfter)
    a.emit(_OP_THROW, 2);
  if (ownTry)
    a.emit(_OP_POPTRAP, 1);
  a.label("catch");
  a.emit(_OP_RETURN, 255);
  SQObjectPtr cl = t.closureOf(a);
  // The flag is set on the finished prototype. From then on a call of the closure answers a
  // generator object and the body waits for the first resume.
  cl.val.pClosure->function->isGenerator = 1;
  return cl;
}

// Starts at -1 so that a body that never ran differs from one that ran with no traps; each pass
// overwrites it, so the last pass decides.
SQInteger g_traps_in_body = -1;
SQInteger record_traps(SQVM *vm)
{
  g_traps_in_body = vm->etraps.size();
  return 0;
}

// sum(container): foreach (v in container) { record(); sum += v }; with
// guarded, the loop sits in a try whose catch answers -1 - the error.
SQObjectPtr summer(ExecTest &t, bool guarded = false)
{
  // R1 is the container, R3 the current element, R5 the sum and R6 the caught error; R7 and R8
  // hold the native and its null this. The loop's own registers start at R2, so the body must keep
  // its scratch values above them.
  BytecodeAssembler a = t.fn(9, 2, "sum");
  SQInt32 kr = a.literal(t.native(record_traps));
  if (guarded)
    a.emitTo(_OP_PUSHTRAP, "catch", 6, 0, 0, 0);
  // The sum is zeroed before the loop is entered, since an empty container jumps straight to the
  // end label and returns R5 as it stands.
  a.emit(_OP_LOADINT, 5, 0);
  a.emitTo(_OP_PREFOREACH, "end", 1, 0, 2);
  a.emitTo(_OP_POSTFOREACH, "end", 1, 0);
  a.label("body");
  a.emit(_OP_LOAD, 7, kr);
  a.emit(_OP_LOADNULLS, 8, 1);
  a.emit(_OP_CALL, 255, 7, 8, 1);
  a.emit(_OP_ADD, 5, 3, 5);
  a.emitTo(_OP_FOREACH, "body", 1, 0, 2);
  a.label("end");
  if (guarded)
    a.emit(_OP_POPTRAP, 1);
  a.emit(_OP_RETURN, 1, 5);
  if (guarded)
  {
    // The normal path has returned by now, so only an error arrives here. The partial sum in R5 is
    // overwritten: a caught 2 gives -1 - 2 = -3, a negative answer that the positive sums of these
    // tests cannot produce.
    a.label("catch");
    a.emit(_OP_LOADINT, 5, -1);
    a.emit(_OP_SUB, 5, 6, 5);
    a.emit(_OP_RETURN, 1, 5);
  }
  return t.closureOf(a);
}

TEST_F(ExecGen, ForeachOverContainersAndGenerators)
{
  SQObjectPtr sum = summer(*this);
  SQObjectPtr arr(SQArray::Create(ss, 0));
  for (int n : {1, 2, 3, 4})
    arr.val.pArray->Append(i(n));
  EXPECT_EQ(result(sum, {arr}).val.nInteger, 10);
  SQObjectPtr t = table();
  t.val.pTable->NewSlot(str("a"), i(5));
  t.val.pTable->NewSlot(str("b"), i(7));
  EXPECT_EQ(result(sum, {t}).val.nInteger, 12);
  EXPECT_EQ(result(sum, {table()}).val.nInteger, 0);
  // The loop drives the generator through all four yields and then to its return, so one pass both
  // sums 1 + 2 + 3 + 4 and finishes it.
  SQObjectPtr g = result(counter(*this), {i(4)});
  ASSERT_EQ(g.tag, OT_GENERATOR) << "calling a generator function runs nothing";
  EXPECT_EQ(result(sum, {g}).val.nInteger, 10);
  EXPECT_EQ(g.val.pGenerator->state, SQGenerator::eDead);
  EXPECT_EQ(result(sum, {g}).val.nInteger, 0) << "a dead generator gives nothing";
  SQObjectPtr res;
  EXPECT_FALSE(call(sum, {i(3)}, res));
  EXPECT_EQ(lastError(), "cannot iterate integer");
}

SQInteger g_reports = 0;
SQInteger count_reports(SQVM *)
{
  g_reports++;
  return 0;
}

TEST_F(ExecGen, ForeachCountsTheGeneratorsTrapsInAndOut)
{
  v->errorHandler = native(count_reports);
  // The generator catches its own error: nothing is reported even with
  // raise on, which needs its trap counted while it runs.
  g_reports = 0;
  // Reset here because the body's native is the only writer; the later check for 0 then proves
  // that the body ran.
  g_traps_in_body = -1;
  SQObjectPtr g = result(counter(*this, true, true), {i(3)});
  SQObjectPtr res;
  ASSERT_TRUE(call(summer(*this), {g}, res, true)) << lastError();
  EXPECT_EQ(res.val.nInteger, 6);
  EXPECT_EQ(g_reports, 0);
  EXPECT_EQ(g_traps_in_body, 0) << "a suspended generator's trap is not on the thread";
  EXPECT_EQ(v->etraps.size(), 0u);
  // Without its own try the error unwinds the generator into the loop's try.
  g = result(counter(*this, false, true), {i(2)});
  // The loop has already added 1 and 2 when the generator throws 2 on its third resume, yet the
  // catch discards that 3.
  ASSERT_TRUE(call(summer(*this, true), {g}, res, true)) << lastError();
  EXPECT_EQ(res.val.nInteger, -3) << "-1 - the thrown 2";
  EXPECT_EQ(g_reports, 0);
  EXPECT_EQ(g.val.pGenerator->state, SQGenerator::eDead);
  EXPECT_EQ(v->etraps.size(), 0u);
  // Not caught at all: reported once.
  g = result(counter(*this, false, true), {i(2)});
  EXPECT_FALSE(call(summer(*this), {g}, res, true));
  EXPECT_EQ(g_reports, 1);
  EXPECT_EQ(v->callStackSize, 0);
  v->errorHandler.Null();
}

TEST_F(ExecGen, ResumeAndYieldInstructions)
{
  // Two resumes of a counter up to 5 take 1 and 2 and leave three values to come, which is why the
  // generator must still be suspended afterwards.
  BytecodeAssembler a = fn(5, 2);
  a.emit(_OP_RESUME, 2, 1);
  a.emit(_OP_RESUME, 3, 1);
  a.emit(_OP_NEWOBJ, 4, 0, 0, SQ_NEWOBJ_ARRAY);
  a.emit(_OP_APPENDARRAY, 4, 2, SQ_APPEND_REGISTER);
  a.emit(_OP_APPENDARRAY, 4, 3, SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 4);
  SQObjectPtr twice = closureOf(a);
  SQObjectPtr g = result(counter(*this), {i(5)});
  SQObjectPtr r = result(twice, {g});
  ASSERT_EQ(r.tag, OT_ARRAY);
  EXPECT_EQ(r.val.pArray->values[0].val.nInteger, 1);
  EXPECT_EQ(r.val.pArray->values[1].val.nInteger, 2);
  EXPECT_EQ(g.val.pGenerator->state, SQGenerator::eSuspended);
  SQObjectPtr res;
  EXPECT_FALSE(call(twice, {i(1)}, res));
  EXPECT_EQ(lastError(), "trying to resume a 'integer', only genenerator can be resumed");

  // This closure never gets the isGenerator mark, so the yield is reached in an ordinary call and
  // has to fail at run time.
  BytecodeAssembler y = fn(3);
  y.emit(_OP_YIELD, 1, 1, 3);
  EXPECT_FALSE(call(closureOf(y), {}, res));
  EXPECT_EQ(lastError(), "trying to yield a 'function', only generator can be yielded");
}

TEST_F(ExecGen, NativeResumption)
{
  SQObjectPtr g = result(counter(*this), {i(2)});
  SQGenerator *gen = g.val.pGenerator;
  SQObjectPtr out;
  SQInteger top = v->top;
  // The first resume only starts the body, so it sends null. The second puts 0 into R2, the
  // counter, and the following add makes it 1 where an undisturbed run would give 2. The third
  // raises "boom" at the yield, and with no try in the body that ends the generator.
  ASSERT_TRUE(gen->ResumeWith(v, out, false, SQObjectPtr())) << lastError();
  EXPECT_EQ(out.val.nInteger, 1);
  ASSERT_TRUE(gen->ResumeWith(v, out, false, i(0))) << "the sent value lands in the resume target";
  EXPECT_EQ(out.val.nInteger, 1) << "the counter was reset to 0 by the sent value";
  EXPECT_EQ(v->top, top);
  EXPECT_FALSE(gen->ResumeWith(v, out, true, str("boom")));
  EXPECT_EQ(lastError(), "boom");
  EXPECT_EQ(gen->state, SQGenerator::eDead);
  EXPECT_EQ(v->callStackSize, 0);
  EXPECT_EQ(v->top, top);
}

struct Event
{
  char type;
  SQInteger line;
};
std::vector<Event> g_events;
void record_hook(SQVM *, SQInteger type, const SQChar *, SQInteger line, const SQChar *)
{
  g_events.push_back({char(type), line});
}
// Each event becomes its type letter, its line and a space, such as "l10 "; the default 0 keeps
// every type, another letter filters on it.
std::string events_text(char only = 0)
{
  std::string s;
  for (const Event &e : g_events)
    if (!only || e.type == only)
      s += std::string(1, e.type) + std::to_string(e.line) + " ";
  return s;
}

TEST_F(ExecGen, LineEventsOncePerLineAtDebugSteps)
{
  BytecodeAssembler a = fn(4);
  a.line(10, true);
  a.emit(_OP_LOADINT, 1, 1);
  a.emit(_OP_LOADINT, 2, 2);
  a.line(11, false);
  a.emit(_OP_LOADINT, 3, 3);
  a.line(12, true);
  a.emit(_OP_LOADINT, 1, 4);
  a.line(11, false);
  a.emit(_OP_LOADINT, 1, 4);
  a.line(12, true);
  a.emit(_OP_LOADINT, 2, 5);
  a.emit(_OP_RETURN, 255);
  SQObjectPtr cl = closureOf(a);
  g_events.clear();
  v->debugHookNative = record_hook;
  v->debugHookOn = true;
  result(cl);
  EXPECT_EQ(events_text(), "c10 l10 l12 l12 r12 ");
  // Without the hook flag the plain loop runs and nothing is sent.
  v->debugHookOn = false;
  g_events.clear();
  result(cl);
  EXPECT_EQ(events_text(), "");
  v->debugHookNative = nullptr;
}

TEST_F(ExecGen, UnwindingSendsAReturnEventPerFoldedCall)
{
  // h throws; g calls h (or tail-calls it); f calls g. No try anywhere.
  BytecodeAssembler h = fn(2, 1, "h");
  // Throws its own this, which the callers pass as null. The RETURN instructions of g and f are
  // never reached, so every return event below comes from unwinding.
  h.emit(_OP_THROW, 0);
  SQObjectPtr hcl = closureOf(h);
  // With the tail call h takes over g's frame, leaving two frames for three calls; that frame must
  // send two return events for the count to match the plain case.
  for (bool tail : {false, true})
  {
    BytecodeAssembler g = fn(4, 1, "g");
    SQInt32 kh = g.literal(hcl);
    g.emit(_OP_LOAD, 1, kh);
    g.emit(_OP_LOADNULLS, 2, 1);
    g.emit(tail ? _OP_TAILCALL : _OP_CALL, 3, 1, 2, 1);
    g.emit(_OP_RETURN, 1, 3);
    SQObjectPtr gcl = closureOf(g);
    BytecodeAssembler f = fn(4, 1, "f");
    SQInt32 kg = f.literal(gcl);
    f.emit(_OP_LOAD, 1, kg);
    f.emit(_OP_LOADNULLS, 2, 1);
    f.emit(_OP_CALL, 3, 1, 2, 1);
    f.emit(_OP_RETURN, 1, 3);
    SQObjectPtr fcl = closureOf(f);
    g_events.clear();
    v->debugHookNative = record_hook;
    v->debugHookOn = true;
    SQObjectPtr res;
    EXPECT_FALSE(call(fcl, {}, res));
    v->debugHookOn = false;
    v->debugHookNative = nullptr;
    std::string returns = events_text('r');
    EXPECT_EQ(returns, "r0 r0 r0 ") << (tail ? "two frames, one with a folded tail call" : "three frames");
    // No line was set in these functions, so a call event reads "c0 ", three characters, and nine
    // characters mean three calls.
    EXPECT_EQ(events_text('c').size(), 9u) << events_text();
  }
}
} // namespace
