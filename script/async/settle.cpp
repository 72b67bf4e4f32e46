// Tasks and settlement: the launch of an async call, the delivery of an
// outcome to a waiting task, awaiting a value, and settling a future with
// the fast fault chain through tasks that cannot catch.
#include "asyncInternal.h"

#include <nuvel/array.h>
#include <nuvel/debugInfo.h>
#include <nuvel/funcProto.h>
#include <nuvel/generator.h>
#include <nuvel/string.h>

namespace sqasync
{
namespace
{
// One future of a settlement: the first one, or a task of the fault chain.
struct ChainEntry
{
  SQObjectPtr future;
  SQObjectPtr value;
  SQObjectPtr trace; // chain entries: the chain's trace, this task's own copy
  bool fault;
  bool chained;
};

// Gives null for anything but an array. Otherwise the frames go into a new array, so a frame
// appended for one task leaves the source and the other waiters' traces unchanged.
SQObjectPtr copy_trace(SQSharedState *ss, const SQObject &trace)
{
  if (trace.tag != OT_ARRAY)
    return SQObjectPtr();
  SQArray *a = SQArray::Create(ss, 0);
  SQObjectPtr out(a);
  a->Extend(trace.val.pArray);
  return out;
}

// A pending task suspended outside every try block: a fault reaching it
// would only unwind it, so it faults at once.
bool cannot_catch(const FutureState *ws)
{
  if (!ws || ws->state != FUTURE_PENDING || !ws->isTaskFuture || ws->generator.tag != OT_GENERATOR)
    return false;
  const SQGenerator *g = ws->generator.val.pGenerator;
  // An empty trap list means no try block is open at the await. A generator that is running or
  // dead fails the first test and gets the ordinary delivery.
  return g->state == SQGenerator::eSuspended && g->etraps.empty();
}

SQInt32 line_at(SQFunctionProto *f, const SQInstruction *ip)
{
  return f->nLineInfos > 0 ? SQInt32(f->GetLine(ip) & 0x7FFFFFFF) : 0;
}

// Settles one entry; waiters that cannot catch a fault join the chain.
void settle_one(SQVM *v, Runtime *rt, const ChainEntry &e, SQVector<ChainEntry> &chain)
{
  SQSharedState *ss = v->sharedState;
  FutureState *st = future_state(e.future);
  // Only the first settlement counts: a future already settled, even by an earlier entry of this
  // chain, is left as it is.
  if (!st || st->state != FUTURE_PENDING)
    return;
  bool fault = e.fault;
  SQObjectPtr settled(e.value);
  if (is_same_object(settled, e.future))
  {
    // Storing the future as its own value would make a reference cycle, for instance when a task
    // returns its own future. The outcome becomes a fault with a string instead.
    fault = true;
    settled = SQObjectPtr(ss, "future settled with itself", -1);
  }
  st->state = fault ? FUTURE_FAULTED : FUTURE_FULFILLED;
  drop_ref(ss, st->value);
  hold_ref(ss, st->value, settled);
  if (fault && rt)
  {
    HSQOBJECT check;
    hold_ref(ss, check, e.future);
    rt->faultChecks.push_back(check);
  }

  // The first entry uses the trace its caller left on the future; a chained task brings its own
  // copy.
  SQObjectPtr carried = e.chained ? e.trace : st->trace;
  if (e.chained && st->isTaskFuture && st->generator.tag == OT_GENERATOR)
  {
    if (carried.tag != OT_ARRAY)
      carried = SQArray::Create(ss, 0);
    SQGenerator *g = st->generator.val.pGenerator;
    // The frame must be recorded before Kill, while the generator still holds its suspended call
    // info. Kill then ends the task without resuming it.
    sq_append_awaited_frame(v, carried.val.pArray, g->ci, g);
    g->Kill();
  }
  if (fault && carried.tag != OT_NULL)
    st->trace = carried;
  drop_ref(ss, st->generator);
  free_join(ss, st);

  SQVector<HSQOBJECT> waiters(ss->allocCtx);
  // The raw handles move to a local list together with their references; drop_ref in the loop
  // below releases each one once.
  waiters.reserve(st->waiters.size());
  for (const HSQOBJECT &w : st->waiters)
    waiters.push_back(w);
  st->waiters.resize(0);
  if (!waiters.empty())
    st->awaited = 1;
  for (HSQOBJECT &w : waiters)
  {
    SQObjectPtr trace = fault ? copy_trace(ss, carried) : SQObjectPtr();
    if (fault && cannot_catch(future_state(w)))
      chain.push_back(ChainEntry{SQObjectPtr(w), settled, trace, true, true});
    else
      post_delivery(rt, fault ? OUTCOME_FAULTED : OUTCOME_FULFILLED, w, settled, trace);
    drop_ref(ss, w);
  }
}
} // namespace

void settle(SQVM *v, const SQObject &future, const SQObject &value, bool fault)
{
  SQSharedState *ss = v->sharedState;
  Runtime *rt = runtime_of(ss);
  // Worked off in order without recursion, however long the chain grows.
  SQVector<ChainEntry> chain(ss->allocCtx);
  chain.push_back(ChainEntry{SQObjectPtr(future), SQObjectPtr(value), SQObjectPtr(), fault, false});
  // The size is read again on each pass. If A awaits B and B awaits C, with no try block open, a
  // fault of C grows the list to C, B, A, and the loop ends after A.
  for (SQUnsignedInteger32 i = 0; i < chain.size(); i++)
  {
    ChainEntry e = chain[i]; // a copy: the list grows under settle_one
    settle_one(v, rt, e, chain);
  }
}

bool settle_from_script(SQVM *v, const SQObject &future, const SQObject &value, bool fault)
{
  FutureState *st = future_state(future);
  if (!st)
  {
    sq_throwerror(v, fault ? "Future.reject: invalid 'this'" : "Future: invalid 'this'");
    return false;
  }
  if (st->isTaskFuture)
  {
    sq_throwerror(v, fault ? "cannot reject the future returned by an async function"
                           : "cannot resolve the future returned by an async function");
    return false;
  }
  // A late settlement succeeds silently. This test precedes the self check, so a settled future
  // given itself raises no error either.
  if (st->state != FUTURE_PENDING)
    return true;
  if (is_same_object(value, future))
  {
    sq_throwerror(v, fault ? "cannot reject a future with itself" : "cannot resolve a future with itself");
    return false;
  }
  // Must come before settle, which hands this trace on to the waiters.
  if (fault)
    st->trace = sq_callstack_snapshot(v);
  settle(v, future, value, fault);
  return true;
}

void await_value(Runtime *rt, const SQObject &target, const SQObject &value)
{
  SQSharedState *ss = rt->vm->sharedState;
  FutureState *ys = future_state(value);
  // A plain value is queued as a delivery too, so the task resumes from the work queue and not
  // inside this call.
  if (!ys)
  {
    post_delivery(rt, OUTCOME_FULFILLED, target, value, SQObjectPtr());
    return;
  }
  // Set for a settled future as well: a fault awaited before its check runs then counts as taken
  // over.
  ys->awaited = 1;
  if (ys->state == FUTURE_PENDING)
  {
    HSQOBJECT w;
    hold_ref(ss, w, target);
    ys->waiters.push_back(w);
    return;
  }
  bool fault = ys->state == FUTURE_FAULTED;
  post_delivery(rt, fault ? OUTCOME_FAULTED : OUTCOME_FULFILLED, target, ys->value,
                fault ? copy_trace(ss, ys->trace) : SQObjectPtr());
}

void deliver(Runtime *rt, WorkItem &item)
{
  if (rt->shuttingDown)
    return;
  SQVM *v = rt->vm;
  SQObjectPtr target(item.target);
  FutureState *st = future_state(target);
  if (!st || st->state != FUTURE_PENDING)
    return;
  if (st->join)
  {
    deliver_join(rt, v, target, st, item.outcome, item.value);
    return;
  }
  if (st->generator.tag != OT_GENERATOR)
    return;
  SQObjectPtr gen(st->generator);
  bool fault = item.outcome == OUTCOME_FAULTED;
  // Puts the incoming trace on the VM for the resume; if a fault leaves the generator, whatever
  // stands there becomes the task's trace. Both ways out clear it, so it cannot reach the next
  // task.
  if (fault && item.trace.tag != OT_NULL)
    v->errorCallStack = item.trace;
  SQObjectPtr result;
  if (gen.val.pGenerator->ResumeWith(v, result, fault, item.value))
  {
    v->errorCallStack.Null();
    // A dead generator has returned and result is the task's value; otherwise it stopped at an
    // await and result is what it awaits. For 'return await y' the first resume ends with y, the
    // second with the return.
    if (gen.val.pGenerator->state == SQGenerator::eDead)
      settle(v, target, result, false);
    else
      await_value(rt, target, result);
    return;
  }
  SQObjectPtr error(std::move(v->lastError));
  v->lastError.Null();
  if (v->errorCallStack.tag != OT_NULL)
    st->trace = std::move(v->errorCallStack);
  v->errorCallStack.Null();
  settle(v, target, error, true);
}

// Runs none of the function's body: it makes the task future, ties the generator to it and queues
// the start, which deliver picks up later. The caller gets the future through out.
SQInteger launch_async_call(SQVM *v, SQGenerator *gen, SQObjectPtr &out)
{
  Runtime *rt = runtime_of(v);
  if (!rt)
    return sq_throwerror(v, "async function called but sqasync runtime is not bound");
  SQObjectPtr task;
  FutureState *st = rt->shuttingDown ? nullptr : new_future_instance(v, task);
  if (!st)
    return sq_throwerror(v, "sqasync: cannot create task-future (runtime missing or shutting down)");
  SQSharedState *ss = v->sharedState;
  st->isTaskFuture = 1;
  hold_ref(ss, st->generator, SQObjectPtr(gen));
  if (gen->closure.tag == OT_CLOSURE)
  {
    SQFunctionProto *f = gen->closure.val.pClosure->function;
    if (f->sourceName.tag == OT_STRING)
      st->taskSource = f->sourceName;
    if (f->Name().tag == OT_STRING)
      st->taskName = f->Name();
    st->taskLine = f->nLineInfos > 0 ? SQInt32(f->LineEntryAt(0).line & 0x7FFFFFFF) : 0;
  }
  if (v->ci && v->ci->closure.tag == OT_CLOSURE)
  {
    SQFunctionProto *f = v->ci->closure.val.pClosure->function;
    if (f->sourceName.tag == OT_STRING)
      st->launchSource = f->sourceName;
    if (f->Name().tag == OT_STRING)
      st->launchName = f->Name();
    // The saved position is past the call instruction.
    const SQInstruction *ip = v->ci->ip;
    // A null or initial position falls back to the first instruction.
    st->launchLine = line_at(f, ip && ip > f->Instructions() ? ip - 1 : f->Instructions());
  }
  post_delivery(rt, OUTCOME_START, task, SQObjectPtr(), SQObjectPtr());
  out = std::move(task);
  return 0;
}
} // namespace sqasync
