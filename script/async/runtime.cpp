// The runtime record: binding, the ready and incoming queues, the pump and
// the shutdown.
#include "asyncInternal.h"

#include <nuvel/sharedState.h>
#include <nuvel/vm.h>

namespace sqasync
{
Runtime::Runtime(SQVM *root)
    : vm(root), futureClass(null_handle()), ready(root->sharedState->allocCtx), incoming(nullptr),
      faultChecks(root->sharedState->allocCtx)
{
}

HSQOBJECT null_handle()
{
  HSQOBJECT o;
  o.tag = OT_NULL;
  o.flags = 0;
  o.val.raw = 0;
  return o;
}

// The slot is overwritten without a release, so it must hold no reference; each counted value held
// here needs one drop_ref.
void hold_ref(SQSharedState *ss, HSQOBJECT &slot, const SQObject &o)
{
  slot.tag = o.tag;
  slot.flags = sq_flag_byte(o.flags);
  slot.val.raw = o.val.raw;
  if (sq_is_ref_counted(o.tag))
    ss->refsTable.AddRef(slot);
}

// The slot is emptied before the release, so a release hook that comes back to it finds null, and
// a second drop does nothing.
void drop_ref(SQSharedState *ss, HSQOBJECT &slot)
{
  HSQOBJECT o = slot;
  slot = null_handle();
  if (sq_is_ref_counted(o.tag))
    ss->refsTable.Release(o);
}

Runtime *runtime_of(SQSharedState *ss) { return ss ? ss->asyncRuntime : nullptr; }
Runtime *runtime_of(SQVM *v) { return v ? runtime_of(v->sharedState) : nullptr; }

namespace
{
// The null handles let release_item treat both kinds of item alike. post_delivery starts from this
// record as well and then fills in its own fields.
WorkItem native_item(NativeCallback cb, void *user_data)
{
  WorkItem it;
  it.kind = WORK_NATIVE;
  it.outcome = OUTCOME_FULFILLED; // not read
  it.callback = cb;
  it.userData = user_data;
  it.target = it.value = it.trace = null_handle();
  return it;
}

void release_item(SQSharedState *ss, WorkItem &item)
{
  drop_ref(ss, item.target);
  drop_ref(ss, item.value);
  drop_ref(ss, item.trace);
}

// Moves the posts of other threads behind the ready items.
void take_incoming(Runtime *rt)
{
  // The caller must hold the mutex, as other threads append to this vector. Order of posting is
  // kept.
  for (const WorkItem &it : rt->incoming)
    rt->ready.push_back(it);
  rt->incoming.resize(0);
}

// Drops the items before readyHead: they ran.
void drop_ran_items(Runtime *rt)
{
  // With readyHead 3 and 5 items, items 3 and 4 move to 0 and 1 and the size becomes 2. The
  // handles of the items dropped were already taken by take_next.
  SQUnsignedInteger32 head = rt->readyHead, n = rt->ready.size();
  for (SQUnsignedInteger32 i = head; i < n; i++)
    rt->ready[i - head] = rt->ready[i];
  rt->ready.resize(n - head);
  rt->readyHead = 0;
}

// Takes the next item out of the queue: the copy owns its handles, so a
// queue that grows meanwhile keeps no pointer into freed storage.
WorkItem take_next(Runtime *rt)
{
  WorkItem &slot = rt->ready[rt->readyHead++];
  WorkItem it = slot;
  slot.target = slot.value = slot.trace = null_handle();
  return it;
}

void free_runtime(SQSharedState *ss, Runtime *rt)
{
  drop_ref(ss, rt->futureClass);
  SQAllocContext *ctx = ss->allocCtx;
  rt->~Runtime();
  sq_vm_free(ctx, rt, sizeof(Runtime));
}
} // namespace

void post_delivery(Runtime *rt, SQInt32 outcome, const SQObject &target, const SQObject &value,
                   const SQObject &trace)
{
  // Returns before any reference is taken, so a refused delivery leaves nothing to release.
  if (!rt || rt->shuttingDown)
    return;
  SQSharedState *ss = rt->vm->sharedState;
  WorkItem it = native_item(nullptr, nullptr);
  it.kind = WORK_DELIVERY;
  it.outcome = outcome;
  hold_ref(ss, it.target, target);
  hold_ref(ss, it.value, value);
  hold_ref(ss, it.trace, trace);
  rt->ready.push_back(it);
}

SQRESULT bind(SQVM *v)
{
  SQSharedState *ss = v->sharedState;
  if (ss->asyncRuntime)
    return sq_throwerror(v, "sqasync: runtime already bound");
  // Work runs on the root thread even when bind is called from another one; without a root, v
  // takes that part.
  SQVM *root = ss->RootThread() ? ss->RootThread() : v;
  void *block = sq_vm_malloc(ss->allocCtx, sizeof(Runtime));
  if (!block)
    return sq_throwerror(v, "sqasync: cannot allocate the runtime");
  Runtime *rt = new (block) Runtime(root);
  // Saved because a failed build can leave the class on the stack.
  SQInteger top = sq_gettop(v);
  if (!make_future_class(v))
  {
    sq_settop(v, top);
    free_runtime(ss, rt);
    return SQ_ERROR;
  }
  hold_ref(ss, rt->futureClass, v->Top());
  sq_settop(v, top);
  // Published last, after the class is complete, so a failed bind leaves the shared state
  // untouched.
  ss->asyncRuntime = rt;
  ss->asyncShutdown = &shutdown;
  ss->asyncLaunch = &launch_async_call;
  return SQ_OK;
}

SQRESULT post(SQVM *v, NativeCallback cb, void *user_data)
{
  Runtime *rt = runtime_of(v);
  if (!rt || rt->shuttingDown || !cb)
    return SQ_ERROR;
  rt->ready.push_back(native_item(cb, user_data));
  return SQ_OK;
}

SQRESULT post_from_any_thread(SQVM *v, NativeCallback cb, void *user_data)
{
  Runtime *rt = runtime_of(v);
  if (!rt || !cb)
    return SQ_ERROR;
  std::lock_guard<std::mutex> lock(rt->mutex);
  if (rt->shuttingDown)
    return SQ_ERROR;
  rt->incoming.push_back(native_item(cb, user_data));
  return SQ_OK;
}

bool has_pending(SQVM *v)
{
  Runtime *rt = runtime_of(v);
  if (!rt)
    return false;
  // Items before readyHead have run, so from inside a callback a queue of 5 with readyHead 5
  // counts as empty. Waiting fault checks count as work because a pump is what reports them.
  if (rt->ready.size() > rt->readyHead || !rt->faultChecks.empty())
    return true;
  std::lock_guard<std::mutex> lock(rt->mutex);
  return !rt->incoming.empty();
}

SQInteger pump(SQVM *v, SQInteger max_items)
{
  Runtime *rt = runtime_of(v);
  if (!rt || rt->shuttingDown)
    return 0;
  // Faults recorded during this pump are left for a later one. With 2 entries now and 3 added
  // while running, at most the first 2 are checked, which gives scripts another turn to await or
  // handle the new ones.
  SQUnsignedInteger32 checks = rt->faultChecks.size();
  {
    // Released before any callback runs: the mutex is not recursive, and a callback may call
    // post_from_any_thread.
    std::lock_guard<std::mutex> lock(rt->mutex);
    take_incoming(rt);
  }
  SQSharedState *ss = rt->vm->sharedState;
  SQInteger ran = 0;
  rt->pumpDepth++;
  // Items that callbacks add to ready run in this same pump until max_items is reached. A limit of
  // zero runs nothing, but incoming posts are still taken and faults checked.
  while (ran < max_items && rt->readyHead < rt->ready.size())
  {
    WorkItem it = take_next(rt);
    ran++;
    if (it.kind == WORK_NATIVE)
      it.callback(it.userData);
    else
      deliver(rt, it);
    // Handles the delivery has already released are null by now and are skipped.
    release_item(ss, it);
  }
  if (--rt->pumpDepth == 0)
    drop_ran_items(rt);
  // A pump run from a callback may have checked some of them already.
  check_faults(rt, checks < rt->faultChecks.size() ? checks : rt->faultChecks.size(), true);
  return ran;
}

void shutdown(SQSharedState *ss)
{
  Runtime *rt = runtime_of(ss);
  if (!rt)
    return;
  {
    // Flag and transfer share one lock, so a post from another thread either gets in before and is
    // run below, or is refused with an error.
    std::lock_guard<std::mutex> lock(rt->mutex);
    rt->shuttingDown = true;
    take_incoming(rt);
  }
  // Native callbacks still run; deliveries are dropped (deliver refuses
  // while shutting down), so no script code runs.
  while (rt->readyHead < rt->ready.size())
  {
    // The flag makes post and post_delivery refuse new work, so callbacks cannot lengthen this
    // loop.
    WorkItem it = take_next(rt);
    if (it.kind == WORK_NATIVE)
      it.callback(it.userData);
    release_item(ss, it);
  }
  rt->ready.resize(0);
  rt->readyHead = 0;
  // Takes every remaining entry and prints it, because the error handler could be script code.
  check_faults(rt, rt->faultChecks.size(), false);
  // Cleared before the runtime is freed, so a release hook set off by dropping the class finds no
  // runtime instead of a dead one.
  ss->asyncRuntime = nullptr;
  ss->asyncShutdown = nullptr;
  ss->asyncLaunch = nullptr;
  free_runtime(ss, rt);
}
} // namespace sqasync
