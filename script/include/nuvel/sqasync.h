#pragma once
// The async runtime: async functions run as tasks whose futures settle from
// script or native code, and native code on any thread hands work to the
// script thread. One runtime per script system, bound explicitly with
// sqasync::bind; a system that never binds refuses async calls and posts.
#include <nuvel/nuvel.h>

namespace sqasync
{
// Native work run on the script thread by a pump (or by the shutdown).
using NativeCallback = void (*)(void *user_data);

// Creates the system's runtime with its Future class; -1 when the system
// already has one (the first stays).
SQRESULT bind(SQVM *v);

// Script thread only: queues the callback for the next pump. -1 without a
// runtime or once its shutdown began.
SQRESULT post(SQVM *v, NativeCallback cb, void *user_data);
// Any thread: the same through the runtime's lock. The user data must stay
// valid until the callback has run (at a pump or at the shutdown). The
// system must outlive the call.
SQRESULT post_from_any_thread(SQVM *v, NativeCallback cb, void *user_data);
// Work queued, posted or faults waiting for their check; false without a runtime.
bool has_pending(SQVM *v);
// Script thread only: runs at most max_items queued items (posts from other
// threads first joined in order), then reports the faults that nobody
// handled among those recorded before the pump began. Answers the number
// of items run; 0 without a runtime or while shutting down.
SQInteger pump(SQVM *v, SQInteger max_items);
// The system's teardown: runs the queued native work, drops pending task
// deliveries without running script code, reports the last unhandled
// faults and frees the runtime.
void shutdown(SQSharedState *ss);

// A new pending Future in out with a native reference (sq_release it).
// out is cleared first; -1 without a runtime.
SQRESULT future_create(SQVM *v, HSQOBJECT *out);
// Settle a Future that is not a task's: an already settled one is left
// alone (0); -1 for anything that is not a Future, a task future, or the
// future itself as the value.
SQRESULT future_resolve(SQVM *v, const HSQOBJECT &future, const HSQOBJECT &value);
SQRESULT future_throw(SQVM *v, const HSQOBJECT &future, const HSQOBJECT &value);
// Pushes the Future class; -1 without a runtime.
SQRESULT future_push_class(SQVM *v);
// Adds the slot "Future" holding the class to the table at the top.
SQRESULT register_future_class(SQVM *v);

// The VM's call of an async function: the generator holds the call's frame;
// out receives the task's future. -1 with the last error set.
SQInteger launch_async_call(SQVM *v, SQGenerator *gen, SQObjectPtr &out);
} // namespace sqasync
