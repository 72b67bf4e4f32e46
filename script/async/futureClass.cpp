// The Future class: native state with its release and mark hooks, the
// script methods and the native interface that creates and settles futures.
#include "asyncInternal.h"

#include <nuvel/baseLib.h>
#include <nuvel/class.h>
#include <nuvel/string.h>

namespace sqasync
{
namespace
{
// The class's type tag: only its address matters.
const char kFutureTypeTag = 0;
// The cast only fits the API's non-const pointer type; nothing is written through it.
SQUserPointer future_tag() { return const_cast<char *>(&kFutureTypeTag); }

// The handles are plain records without a destructor, so each must be dropped by hand or its
// object would stay in the reference table. The context is read before the destructor ends the
// state's life, as the block is returned to it afterwards.
void free_state(FutureState *st)
{
  SQSharedState *ss = st->sharedState;
  drop_ref(ss, st->value);
  drop_ref(ss, st->generator);
  for (HSQOBJECT &w : st->waiters)
    drop_ref(ss, w);
  st->waiters.resize(0);
  free_join(ss, st);
  SQAllocContext *ctx = st->allocCtx;
  st->~FutureState();
  sq_vm_free(ctx, st, sizeof(FutureState));
}

FutureState *alloc_state(SQSharedState *ss)
{
  void *block = sq_vm_malloc(ss->allocCtx, sizeof(FutureState));
  return block ? new (block) FutureState(ss) : nullptr;
}

// Release hook of the instance, and the last chance to report a fault nobody took. Without a root
// thread the report is skipped and the state is just freed. The report comes before free_state
// because it reads the value and trace.
void release_future(SQVM *root_vm, SQUserPointer p, SQInteger)
{
  FutureState *st = static_cast<FutureState *>(p);
  if (!st)
    return;
  if (root_vm && st->state == FUTURE_FAULTED && !st->awaited && !st->reported && !st->handled)
  {
    st->reported = 1;
    report_unhandled(root_vm, st);
  }
  free_state(st);
}

// value, generator and waiters are native references (roots already).
void mark_future(SQUserPointer p, SQCollectable **chain)
{
  // The collector cannot see into the native block, so every SQObjectPtr field of FutureState
  // needs a line here; one added without it could be collected while still in use.
  const FutureState *st = static_cast<const FutureState *>(p);
  SQSharedState::MarkObject(st->trace, chain);
  SQSharedState::MarkObject(st->taskSource, chain);
  SQSharedState::MarkObject(st->taskName, chain);
  SQSharedState::MarkObject(st->launchSource, chain);
  SQSharedState::MarkObject(st->launchName, chain);
}

// From here on the instance owns the state: its release runs the hook, which frees it.
void attach_state(SQInstance *inst, FutureState *st)
{
  inst->up = st;
  inst->hook = &release_future;
}

// `this` of a method: a Future with state, else the method's error.
FutureState *self_state(SQVM *v, const SQChar *invalid_this)
{
  FutureState *st = future_state(v->GetAt(v->stackBase));
  if (!st)
    sq_throwerror(v, invalid_this);
  return st;
}

// The optional argument of resolve and reject.
SQObjectPtr optional_arg(SQVM *v)
{
  return sq_gettop(v) >= 2 ? SQObjectPtr(v->GetAt(v->stackBase + 1)) : SQObjectPtr();
}

// Accepts an instance of Future or a derived class whose user pointer is still null. A second call
// is refused, since a new state would replace the first and leak it together with its references.
// Futures made by new_future_instance have their state already, so the constructor refuses them
// too.
SQInteger future_constructor(SQVM *v)
{
  const SQObjectPtr &self = v->GetAt(v->stackBase);
  SQUserPointer up = nullptr;
  if (sq_obj_getinstanceup(&self, &up, future_tag()) != SQ_OK)
    return sq_throwerror(v, "Future: invalid 'this'");
  if (up)
    return sq_throwerror(v, "Future: constructor called more than once");
  FutureState *st = alloc_state(v->sharedState);
  if (!st)
    return sq_throwerror(v, "cannot create Future");
  attach_state(self.val.pInstance, st);
  return 0;
}

SQInteger future_get_state(SQVM *v)
{
  FutureState *st = self_state(v, "Future.getState: invalid 'this'");
  if (!st)
    return SQ_ERROR;
  // Indexed by FutureStateCode, so the order must follow the enum: state 2 gives "faulted".
  static const SQChar *const names[] = {"pending", "fulfilled", "faulted"};
  sq_pushstring(v, names[st->state], -1);
  return 1;
}

SQInteger future_resolve_method(SQVM *v)
{
  if (!self_state(v, "Future: invalid 'this'"))
    return SQ_ERROR;
  // A counted copy of `this`, so the settlement depends neither on the stack slot nor on the
  // caller's reference.
  SQObjectPtr self(v->GetAt(v->stackBase));
  return settle_from_script(v, self, optional_arg(v), false) ? 0 : SQ_ERROR;
}

SQInteger future_reject_method(SQVM *v)
{
  if (!self_state(v, "Future.reject: invalid 'this'"))
    return SQ_ERROR;
  SQObjectPtr self(v->GetAt(v->stackBase));
  return settle_from_script(v, self, optional_arg(v), true) ? 0 : SQ_ERROR;
}

SQInteger future_get_value(SQVM *v)
{
  FutureState *st = self_state(v, "Future.getValue: invalid 'this'");
  if (!st)
    return SQ_ERROR;
  // A pending future still holds its initial null, which a caller could not tell from a real null
  // result; hence the error.
  if (st->state == FUTURE_PENDING)
    return sq_throwerror(v, "Future.getValue: future is still pending");
  sq_pushobject(v, st->value);
  return 1;
}

// The state is not checked, so a future can be marked while pending. Both report paths,
// check_faults and release_future, skip futures with this flag.
SQInteger future_mark_handled(SQVM *v)
{
  FutureState *st = self_state(v, "Future.markHandled: invalid 'this'");
  if (!st)
    return SQ_ERROR;
  st->handled = 1;
  return 0;
}

struct MethodDecl
{
  SQFUNCTION func;
  const SQChar *decl;
  const SQChar *doc;
};

// Brackets in a declaration mark an optional argument; resolve and reject read theirs with
// optional_arg, which gives null when it is absent.
const MethodDecl kMethods[] = {
    {future_constructor, "instance.constructor()", "Constructs a pending Future"},
    {future_get_state, "instance.getState(): string",
     "Returns the lifecycle state: 'pending', 'fulfilled' or 'faulted'"},
    {future_resolve_method, "instance.resolve([value])",
     "Settles a pending Future with value (default null); ignored if already settled"},
    {future_reject_method, "instance.reject([value])",
     "Faults a pending Future with value (default null); ignored if already settled"},
    {future_get_value, "instance.getValue(): any",
     "Returns the settled value (fulfilled or fault value); throws while pending. A pure peek: reading a fault "
     "does not acknowledge it (see markHandled)"},
    {future_mark_handled, "instance.markHandled()",
     "Acknowledges a faulted Future so it is not reported as unhandled; does not consume the value (getValue "
     "still reads it)"},
};

// Null without a runtime, and also while bind is still building the class, when futureClass is a
// null handle.
SQClass *runtime_class(Runtime *rt)
{
  return rt && rt->futureClass.tag == OT_CLASS ? rt->futureClass.val.pClass : nullptr;
}

// The checks shared by future_resolve and future_throw; true when the
// future is to be settled.
bool native_settle_allowed(SQVM *v, const HSQOBJECT &future, const HSQOBJECT &value, bool fault, SQRESULT &rc)
{
  // The result has three forms: false with SQ_ERROR and the thread's error set, false with SQ_OK
  // when the future is already settled and the call is quietly ignored, and true with SQ_OK when
  // the caller must settle it.
  FutureState *st = future_state(future);
  rc = SQ_ERROR;
  if (!st)
  {
    sq_throwerror(v, fault ? "sqasync::future_throw: handle is not a Future instance"
                           : "sqasync::future_resolve: handle is not a Future instance");
    return false;
  }
  // A task's future gets its outcome from the task itself. The helpers of the combinators carry
  // the flag too, so they are refused here as well.
  if (st->isTaskFuture)
  {
    sq_throwerror(v, fault ? "cannot reject the future returned by an async function"
                           : "cannot resolve the future returned by an async function");
    return false;
  }
  rc = SQ_OK;
  // Tested before the self check, so resolving a settled future with itself returns SQ_OK and not
  // an error.
  if (st->state != FUTURE_PENDING)
    return false;
  // The value is kept as a native reference, which the collector treats as a root, so a future
  // holding itself would never be freed.
  if (is_same_object(value, future))
  {
    rc = sq_throwerror(v, fault ? "cannot reject a future with itself" : "cannot resolve a future with itself");
    return false;
  }
  return true;
}
} // namespace

// The context and shared state are stored because the release hook may get a null thread and could
// not reach them otherwise.
FutureState::FutureState(SQSharedState *ss)
    : value(null_handle()), generator(null_handle()), waiters(ss->allocCtx), allocCtx(ss->allocCtx),
      sharedState(ss)
{
}

// Identity, not script equality: the integer 1 and the float 1.0 differ by tag and are not the
// same.
bool is_same_object(const SQObject &a, const SQObject &b) { return a.tag == b.tag && a.val.raw == b.val.raw; }

// An instance whose constructor has not run, such as one of a derived class that skips the base
// constructor, passes the tag check but has a null pointer, so callers must test the result for
// this case too.
FutureState *future_state(const SQObject &o)
{
  SQUserPointer up = nullptr;
  if (sq_obj_getinstanceup(&o, &up, future_tag()) != SQ_OK)
    return nullptr;
  return static_cast<FutureState *>(up);
}

FutureState *new_future_instance(SQVM *v, SQObjectPtr &out)
{
  SQClass *cls = runtime_class(runtime_of(v));
  if (!cls)
    return nullptr;
  SQInstance *inst = cls->CreateInstance(v);
  if (!inst)
    return nullptr;
  // Takes a reference before the state is allocated, so a failure there releases the instance. The
  // caller's out is written on success alone.
  SQObjectPtr hold(inst);
  FutureState *st = alloc_state(v->sharedState);
  if (!st)
    return nullptr;
  attach_state(inst, st);
  out = std::move(hold);
  return st;
}

// On success the class is left on the stack. On failure it may be left there half built, and the
// caller restores the stack, as bind does.
bool make_future_class(SQVM *v)
{
  if (SQ_FAILED(sq_newclass(v, false)))
    return false;
  SQClass *cls = v->Top().val.pClass;
  // The tag is what lets future_state recognise instances; without it every method would refuse
  // its `this`.
  cls->typeTag = future_tag();
  cls->markHook = &mark_future;
  for (const MethodDecl &m : kMethods)
    if (SQ_FAILED(sq_new_closure_slot_from_decl(v, m.func, 0, m.decl, m.doc)))
      return false;
  return add_combinators(v);
}

// On success the caller owns the native reference in out; on failure out is a null handle.
SQRESULT future_create(SQVM *v, HSQOBJECT *out)
{
  *out = null_handle();
  Runtime *rt = runtime_of(v);
  if (!rt || rt->shuttingDown)
    return sq_throwerror(v, "sqasync::future_create: runtime not bound");
  SQObjectPtr f;
  if (!new_future_instance(v, f))
    return sq_throwerror(v, "sqasync::future_create: cannot create Future");
  hold_ref(v->sharedState, *out, f);
  return SQ_OK;
}

SQRESULT future_resolve(SQVM *v, const HSQOBJECT &future, const HSQOBJECT &value)
{
  SQRESULT rc;
  // When settling is not allowed, rc already tells an error from a call that is ignored.
  if (native_settle_allowed(v, future, value, false, rc))
    settle(v, future, value, false);
  return rc;
}

SQRESULT future_throw(SQVM *v, const HSQOBJECT &future, const HSQOBJECT &value)
{
  SQRESULT rc;
  if (native_settle_allowed(v, future, value, true, rc))
    settle(v, future, value, true);
  return rc;
}

SQRESULT future_push_class(SQVM *v)
{
  SQClass *cls = runtime_class(runtime_of(v));
  if (!cls)
    return sq_throwerror(v, "sqasync: bind() must be called before future_push_class()");
  v->Push(SQObjectPtr(cls));
  return SQ_OK;
}

// Expects the target table on top of the stack. Name and class are pushed above it, which puts the
// table at -3 for the new slot; if there is no class, the name is popped again.
SQRESULT register_future_class(SQVM *v)
{
  sq_pushstring(v, "Future", -1);
  if (SQ_FAILED(future_push_class(v)))
  {
    sq_pop(v, 1);
    return SQ_ERROR;
  }
  return sq_newslot(v, -3, false);
}
} // namespace sqasync
