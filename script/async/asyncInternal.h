#pragma once
// What the files of the async runtime share: the runtime record, the work
// item, the native state of a Future and the operations between them.
#include <nuvel/sqasync.h>

#include <mutex>

struct SQInstance;

namespace sqasync
{
enum FutureStateCode : SQInt32
{
  FUTURE_PENDING = 0,
  FUTURE_FULFILLED = 1,
  FUTURE_FAULTED = 2
};

// Outcome of a delivery: a task's start, or the settlement it receives.
enum Outcome : SQInt32
{
  OUTCOME_START = 0,
  OUTCOME_FULFILLED = 1,
  OUTCOME_FAULTED = 2
};

enum WorkKind : SQInt32
{
  WORK_NATIVE = 0,
  WORK_DELIVERY = 1
};

// A plain record, copied by value. The handles of a delivery are native
// references (reference table), so a collection never empties them.
struct WorkItem
{
  SQInt32 kind;
  SQInt32 outcome;
  NativeCallback callback;
  void *userData;
  HSQOBJECT target;
  HSQOBJECT value;
  HSQOBJECT trace;
};

struct Runtime
{
  SQVM *vm;                 // the root thread: queued work runs here
  HSQOBJECT futureClass;    // native reference
  SQVector<WorkItem> ready; // script thread only
  // Items before readyHead have run in the pump under way; a pump started
  // from a callback goes on from there, and the outermost one drops them.
  SQUnsignedInteger32 readyHead = 0;
  SQInt32 pumpDepth = 0;
  std::mutex mutex; // guards incoming and shuttingDown against other threads
  // Grown by other threads while the script thread uses the allocation
  // context, whose block cache has no lock: this vector has no context, so
  // its blocks come straight from the thread-safe script allocator.
  SQVector<WorkItem> incoming;
  bool shuttingDown = false;
  SQVector<HSQOBJECT> faultChecks; // native references of futures that faulted

  explicit Runtime(SQVM *root);
};

// The per-element step of Future.all and Future.race: a helper task whose
// body awaits one input and then joins its outcome into the result future.
enum JoinKind : SQInt32
{
  JOIN_ALL = 1,
  JOIN_RACE = 2
};
struct JoinLink
{
  SQInt32 kind;
  SQInteger index;
  HSQOBJECT result;  // the combinator's future
  HSQOBJECT values;  // Future.all: the results array
  HSQOBJECT counter; // Future.all: a one-element array with the inputs still open
  HSQOBJECT input;   // the awaited element
};

// Native state of a Future instance (its user pointer).
struct FutureState
{
  SQInt32 state = FUTURE_PENDING;
  unsigned char isTaskFuture = 0;
  unsigned char awaited = 0;
  unsigned char reported = 0;
  unsigned char handled = 0;
  HSQOBJECT value;     // native reference
  HSQOBJECT generator; // native reference; null once settled
  SQObjectPtr trace;   // marked through the class's mark hook
  SQVector<HSQOBJECT> waiters; // native references of waiting task futures
  SQAllocContext *allocCtx;
  SQSharedState *sharedState;
  SQObjectPtr taskSource, taskName, launchSource, launchName;
  SQInt32 taskLine = 0;
  SQInt32 launchLine = 0;
  JoinLink *join = nullptr; // helper tasks of the combinators only

  explicit FutureState(SQSharedState *ss);
};

// Native references: registered in the reference table, which the
// collector treats as a root. Values that are not counted are just copied.
void hold_ref(SQSharedState *ss, HSQOBJECT &slot, const SQObject &o);
void drop_ref(SQSharedState *ss, HSQOBJECT &slot);
HSQOBJECT null_handle();

Runtime *runtime_of(SQVM *v);
Runtime *runtime_of(SQSharedState *ss);

// The state of a Future instance (its class or a base bears the tag), or
// null for anything else and for an instance without state.
FutureState *future_state(const SQObject &o);
bool is_same_object(const SQObject &a, const SQObject &b);
// A new pending Future without running its constructor; null on failure.
FutureState *new_future_instance(SQVM *v, SQObjectPtr &out);
// Builds the Future class (methods and combinators) on top of the stack.
bool make_future_class(SQVM *v);
// Adds Future.all and Future.race to the class at the top.
bool add_combinators(SQVM *v);

// Appends a delivery; nothing without a runtime or while shutting down.
void post_delivery(Runtime *rt, SQInt32 outcome, const SQObject &target, const SQObject &value,
                   const SQObject &trace);
// Runs one delivery and releases its handles.
void deliver(Runtime *rt, WorkItem &item);
// Settles a pending future (the fault chain through waiting tasks included).
void settle(SQVM *v, const SQObject &future, const SQObject &value, bool fault);
// The checks of the script methods resolve and reject, then the settlement;
// false with the thread's error set.
bool settle_from_script(SQVM *v, const SQObject &future, const SQObject &value, bool fault);
// A task (or helper) yielded value: wait for it when it is a pending Future,
// else deliver its outcome at the next turn.
void await_value(Runtime *rt, const SQObject &target, const SQObject &value);

// Delivery to a combinator's helper task.
void deliver_join(Runtime *rt, SQVM *v, const SQObject &target, FutureState *st, SQInt32 outcome,
                  const SQObject &value);
void free_join(SQSharedState *ss, FutureState *st);

// The future's trace plus its "taskroot" and "launched" records.
SQObjectPtr build_error_trace(SQVM *v, const FutureState *st);
// The unhandled-fault report through the error print function.
void report_unhandled(SQVM *v, const FutureState *st);
// Reports (or hands to the script error handler) the faulted futures among
// the first count entries of the fault checks, and removes those entries.
void check_faults(Runtime *rt, SQUnsignedInteger32 count, bool use_error_handler);
} // namespace sqasync
