// Future.all and Future.race. Each input gets a helper task that awaits it
// like an async function would (a plain value is its own result) inside a
// catch-all, then joins its outcome into the result future; the helpers
// start at the next pump.
#include "asyncInternal.h"

#include <nuvel/array.h>
#include <nuvel/baseLib.h>
#include <nuvel/string.h>

namespace sqasync
{
namespace
{
const SQChar kCombinatorSource[] = "sqasync_combinators";

// Slot stackBase holds `this`, so the first script argument sits one above it and needs a stack of
// two. A missing argument becomes null, which the callers' array check then refuses.
SQObjectPtr argument(SQVM *v)
{
  return sq_gettop(v) >= 2 ? SQObjectPtr(v->GetAt(v->stackBase + 1)) : SQObjectPtr();
}

// Returns false when the future or its link cannot be allocated. A missing runtime ends there too,
// since new_future_instance finds no class, so rt is not null once the helper exists.
bool start_helper(SQVM *v, Runtime *rt, SQInt32 kind, SQInteger index, const SQObject &result,
                  const SQObject &values, const SQObject &counter, const SQObject &input)
{
  SQSharedState *ss = v->sharedState;
  SQObjectPtr helper;
  FutureState *hs = new_future_instance(v, helper);
  void *block = hs ? sq_vm_malloc(ss->allocCtx, sizeof(JoinLink)) : nullptr;
  if (!block)
    return false;
  // The link starts with null handles because hold_ref overwrites its slot without releasing what
  // was there. The references taken next belong to the link until free_join drops them.
  JoinLink *j = new (block) JoinLink{kind, index, null_handle(), null_handle(), null_handle(), null_handle()};
  hold_ref(ss, j->result, result);
  hold_ref(ss, j->values, values);
  hold_ref(ss, j->counter, counter);
  hold_ref(ss, j->input, input);
  hs->join = j;
  // Marks the helper as a task, so native code cannot settle it through future_resolve or
  // future_throw.
  hs->isTaskFuture = 1;
  hs->taskSource = SQObjectPtr(ss, kCombinatorSource, -1);
  // The queued item takes its own reference to the helper, which keeps it alive after the local
  // one goes out of scope.
  post_delivery(rt, OUTCOME_START, helper, SQObjectPtr(), SQObjectPtr());
  return true;
}

// With [f, 7] the counter starts at 2. The outcome of 7 fills values[1] and leaves 1; when f is
// fulfilled, values[0] is filled, the counter reaches 0 and the result settles. Values are thus
// placed by input index, not by order of settlement.
SQInteger future_all(SQVM *v)
{
  SQObjectPtr inputs = argument(v);
  if (inputs.tag != OT_ARRAY)
    return sq_throwerror(v, "Future.all: expected an array");
  SQSharedState *ss = v->sharedState;
  SQInteger n = inputs.val.pArray->Size();
  SQObjectPtr values(SQArray::Create(ss, n));
  SQObjectPtr result;
  if (!new_future_instance(v, result))
    return sq_throwerror(v, "cannot create Future");
  // Without inputs no helper would ever bring the counter to zero, so the result is fulfilled at
  // once with the empty array.
  if (n == 0)
    settle(v, result, values, false);
  else
  {
    SQObjectPtr counter(SQArray::Create(ss, 1));
    counter.val.pArray->Set(0, SQObjectPtr(n));
    Runtime *rt = runtime_of(v);
    for (SQInteger i = 0; i < n; i++)
      if (!start_helper(v, rt, JOIN_ALL, i, result, values, counter, inputs.val.pArray->values[SQUnsignedInteger32(i)]))
        return sq_throwerror(v, "cannot create Future");
  }
  v->Push(result);
  return 1;
}

SQInteger future_race(SQVM *v)
{
  SQObjectPtr inputs = argument(v);
  if (inputs.tag != OT_ARRAY)
    return sq_throwerror(v, "Future.race: expected an array");
  SQInteger n = inputs.val.pArray->Size();
  // An empty race is an error because no input could settle its future, which would stay pending
  // for good.
  if (n == 0)
    return sq_throwerror(v, "Future.race: empty array");
  SQObjectPtr result;
  if (!new_future_instance(v, result))
    return sq_throwerror(v, "cannot create Future");
  Runtime *rt = runtime_of(v);
  SQObjectPtr none;
  for (SQInteger i = 0; i < n; i++)
    if (!start_helper(v, rt, JOIN_RACE, i, result, none, none, inputs.val.pArray->values[SQUnsignedInteger32(i)]))
      return sq_throwerror(v, "cannot create Future");
  v->Push(result);
  return 1;
}

// The helper's body after its await: false with the thread's error set
// when joining failed (the helper then faults with it).
bool join_outcome(SQVM *v, const JoinLink &j, SQInt32 outcome, const SQObject &value)
{
  // Counted for the length of the call, so the result future outlives the settlement whatever
  // happens to the link.
  SQObjectPtr result(j.result);
  if (outcome == OUTCOME_FAULTED)
  {
    // A future cannot be faulted with itself, so a fault value that is the result future is
    // replaced by a message.
    SQObjectPtr error(value);
    if (is_same_object(value, result))
      error = SQObjectPtr(v, j.kind == JOIN_ALL ? "Future.all: input faulted with the result future"
                                                : "Future.race: input faulted with the result future", -1);
    return settle_from_script(v, result, error, true);
  }
  if (j.kind == JOIN_RACE)
    return settle_from_script(v, result, value, false);
  // Reached by fulfilled inputs alone. A faulted one leaves the counter as it is, so with one
  // fault among three inputs it stops at 1 and the array is not delivered as a result.
  j.values.val.pArray->Set(j.index, value);
  SQArray *counter = j.counter.val.pArray;
  SQInteger left = counter->values[0].val.nInteger - 1;
  counter->Set(0, SQObjectPtr(left));
  return left != 0 || settle_from_script(v, result, j.values, false);
}
} // namespace

// Runs twice in a helper's life: the start makes it wait for its input, and the outcome of that
// wait comes back here to be joined.
void deliver_join(Runtime *rt, SQVM *v, const SQObject &target, FutureState *st, SQInt32 outcome,
                  const SQObject &value)
{
  if (outcome == OUTCOME_START)
  {
    SQObjectPtr input(st->join->input);
    await_value(rt, target, input);
    return;
  }
  if (join_outcome(v, *st->join, outcome, value))
  {
    // The input's value has gone to the result future, so the helper itself ends with null.
    settle(v, target, SQObjectPtr(), false);
    return;
  }
  // The error is moved out of the thread and cleared there, so it lives on in the helper's future
  // and does not show up as the error of later, unrelated work.
  SQObjectPtr error(std::move(v->lastError));
  v->lastError.Null();
  settle(v, target, error, true);
}

// Clearing st->join first makes a repeated call, or one for a future that is no helper, return
// without effect.
void free_join(SQSharedState *ss, FutureState *st)
{
  JoinLink *j = st->join;
  if (!j)
    return;
  st->join = nullptr;
  drop_ref(ss, j->result);
  drop_ref(ss, j->values);
  drop_ref(ss, j->counter);
  drop_ref(ss, j->input);
  j->~JoinLink();
  sq_vm_free(ss->allocCtx, j, sizeof(JoinLink));
}

bool add_combinators(SQVM *v)
{
  return SQ_SUCCEEDED(sq_new_closure_slot_from_decl(
             v, future_all, 0, "all([arr])",
             "Returns a Future fulfilled with the values of every input by index once all are fulfilled, or faulted "
             "with the first fault; inputs that are not Futures count as fulfilled")) &&
         SQ_SUCCEEDED(sq_new_closure_slot_from_decl(
             v, future_race, 0, "race([arr])",
             "Returns a Future settled like the first input to settle; inputs that are not Futures count as "
             "fulfilled"));
}
} // namespace sqasync
