// The runtime itself: binding, a system without it, posts and the pump,
// has_pending, posts from other threads and the shutdown.
#include "asyncTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using RuntimeTest = AsyncTest;

// async f(), first line 3: note(); return null
SQObjectPtr noting(AsyncTest &t)
{
  // Register 1 takes the native callee and register 2 the null it gets as its this. The async flag
  // passed to closure() makes a call answer a task future, so the note is counted only when a pump
  // runs the body.
  BytecodeAssembler a = t.fn("f", 3);
  SQInt32 note = a.literal(t.native(note_call));
  a.line(3);
  a.emit(_OP_LOAD, 1, note);
  a.emit(_OP_LOADNULLS, 2, 1);
  a.emit(_OP_CALL, 255, 1, 2, 1);
  a.emit(_OP_RETURN, 255);
  return t.closure(a, true);
}

// The posted pointer must be an int that outlives the pump, since the callback writes through it
// unchecked.
void count_call(void *p) { ++*static_cast<int *>(p); }

TEST_F(RuntimeTest, SecondBindKeepsTheFirstRuntime)
{
  // Holding the class here keeps it alive, so equal pointers below mean the same class and not a
  // new one at a reused address.
  SQObjectPtr cls = futureClass();
  EXPECT_EQ(sqasync::bind(v), -1);
  EXPECT_EQ(futureClass().val.pClass, cls.val.pClass);
  EXPECT_EQ(state(newFuture()), "pending");
}

// Built on ApiTest because the test below needs a VM on which bind() has not been called.
class UnboundTest : public ApiTest
{
};

TEST_F(UnboundTest, EverythingRefusesWithoutARuntime)
{
  // Staying at 0 after the pump shows that the refused posts were not queued anyway.
  int calls = 0;
  EXPECT_EQ(sqasync::post(v, count_call, &calls), -1);
  EXPECT_EQ(sqasync::post_from_any_thread(v, count_call, &calls), -1);
  EXPECT_FALSE(sqasync::has_pending(v));
  EXPECT_EQ(sqasync::pump(v, 10), 0);
  EXPECT_EQ(calls, 0);

  HSQOBJECT h;
  // A tag other than null, so that the check below proves the failing call wrote to the handle.
  h.tag = OT_INTEGER;
  EXPECT_EQ(sqasync::future_create(v, &h), -1);
  EXPECT_EQ(h.tag, OT_NULL) << "the handle is cleared";
  EXPECT_EQ(lastError(), "sqasync::future_create: runtime not bound");

  // Taken before the table is pushed. After the table is popped again, any name or class that a
  // failed call left on the stack would show as a difference.
  SQInteger top = sq_gettop(v);
  EXPECT_EQ(sqasync::future_push_class(v), -1);
  EXPECT_EQ(lastError(), "sqasync: bind() must be called before future_push_class()");
  sq_newtable(v);
  EXPECT_EQ(sqasync::register_future_class(v), -1);
  EXPECT_EQ(lastError(), "sqasync: bind() must be called before future_push_class()");
  sq_pop(v, 1);
  EXPECT_EQ(sq_gettop(v), top) << "the name is popped again";

  // An async call (from the VM and straight through the launch entry).
  BytecodeAssembler a(v->sharedState);
  a.stackSize(2).name("f").param("this");
  a.emit(_OP_RETURN, 255);
  std::string error;
  SQFunctionProto *f = a.build(&error);
  ASSERT_NE(f, nullptr) << error;
  // Takes a counted reference, so the prototype stays alive while its flags are set and the
  // closure is made.
  SQObjectPtr proto(f);
  f->isAsync = f->isGenerator = 1;
  SQObjectPtr cl(SQClosure::Create(v->sharedState, f));
  SQObjectPtr res;
  // The null is the call's single argument, its this. It is popped by hand after the failed call.
  v->PushNull();
  EXPECT_FALSE(v->Call(cl, 1, v->top - 1, res, false));
  v->Pop();
  EXPECT_EQ(lastError(), "async function called but sqasync runtime is not bound");
  SQObjectPtr out;
  // The closure is null on purpose: the unbound runtime has to be reported before a closure is
  // needed.
  EXPECT_EQ(sqasync::launch_async_call(v, nullptr, out), -1);
  EXPECT_EQ(lastError(), "async function called but sqasync runtime is not bound");
}

TEST_F(RuntimeTest, PostsRunAtThePumpInOrderAndWithinItsLimit)
{
  std::vector<int> order;
  struct Entry
  {
    std::vector<int> *order;
    int id;
  };
  Entry entries[5];
  for (int i = 0; i < 5; i++)
  {
    entries[i] = {&order, i};
    auto cb = [](void *p) {
      auto *e = static_cast<Entry *>(p);
      e->order->push_back(e->id);
    };
    // Odd ids go through post() and even ids through post_from_any_thread(), so the two queues
    // hold 1, 3 and 0, 2, 4.
    ASSERT_EQ(i % 2 ? sqasync::post(v, cb, &entries[i]) : sqasync::post_from_any_thread(v, cb, &entries[i]), 0);
  }
  EXPECT_TRUE(order.empty()) << "nothing runs before a pump";
  EXPECT_EQ(pump(2), 2);
  // Posts of this thread come first: other threads' posts join at the pump.
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_EQ(pump(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2, 4}));
  EXPECT_EQ(pump(), 0);
}

// Posts itself again until runs reaches 3, so one post from outside gives three runs when the
// count starts at 0.
struct Reposter
{
  SQVM *v;
  int runs = 0;
  static void run(void *p)
  {
    auto *r = static_cast<Reposter *>(p);
    if (++r->runs < 3)
      sqasync::post(r->v, run, p);
  }
};

TEST_F(RuntimeTest, WorkQueuedWhileRunningJoinsTheSamePump)
{
  Reposter r{v};
  ASSERT_EQ(sqasync::post(v, Reposter::run, &r), 0);
  EXPECT_EQ(pump(), 3);
  EXPECT_EQ(r.runs, 3);
  ASSERT_EQ(sqasync::post(v, Reposter::run, &r), 0);
  // The count is still 3 from the first round, and without this reset the callback would run once
  // and not post again. From 0, the pump limited to 2 runs it twice and leaves the third run
  // queued.
  r.runs = 0;
  EXPECT_EQ(pump(2), 2) << "the limit counts the items queued meanwhile";
  EXPECT_EQ(pump(), 1);
}

struct NestedPump
{
  SQVM *v;
  int outer = 0, inner = 0;
  // Starts at -1 to tell a nested pump that never happened from one that ran nothing.
  SQInteger innerRan = -1;
};

TEST_F(RuntimeTest, PumpFromACallbackRunsEachItemOnce)
{
  NestedPump n{v};
  ASSERT_EQ(sqasync::post(v,
                          [](void *p) {
                            auto *np = static_cast<NestedPump *>(p);
                            np->outer++;
                            // The running item must already be off the queue here, or the nested
                            // pump would run it again and outer would pass 1. The item run here
                            // counts in this pump's result and not in the outer one's.
                            np->innerRan = sqasync::pump(np->v, 10);
                          },
                          &n),
            0);
  ASSERT_EQ(sqasync::post(v, [](void *p) { static_cast<NestedPump *>(p)->inner++; }, &n), 0);
  EXPECT_EQ(pump(), 1) << "the second item ran in the nested pump";
  EXPECT_EQ(n.innerRan, 1);
  EXPECT_EQ(n.outer, 1);
  EXPECT_EQ(n.inner, 1);
  EXPECT_EQ(pump(), 0);
}

TEST_F(RuntimeTest, HasPendingTellsQueuedWorkAndFaultChecks)
{
  int calls = 0;
  EXPECT_FALSE(sqasync::has_pending(v));
  sqasync::post(v, count_call, &calls);
  EXPECT_TRUE(sqasync::has_pending(v));
  pump();
  EXPECT_FALSE(sqasync::has_pending(v));
  sqasync::post_from_any_thread(v, count_call, &calls);
  EXPECT_TRUE(sqasync::has_pending(v)) << "posted from another thread";
  pump();
  EXPECT_FALSE(sqasync::has_pending(v));
  {
    Handle y(this);
    // Acknowledged before it fails, so the fault prints no report, yet its check still has to be
    // queued.
    run(y.obj(), "markHandled");
    fail(y, SQObjectPtr(1));
  }
  EXPECT_TRUE(sqasync::has_pending(v)) << "a fault waits for its check";
  pump();
  EXPECT_FALSE(sqasync::has_pending(v));
  EXPECT_EQ(calls, 2);
}

// Posts from the worker threads, each counted by the script thread.
struct ThreadPosts
{
  static constexpr int kThreads = 8;
  static constexpr int kPerThread = 10000;
  // One counter per post: in a plain total, a lost post and a doubled one would cancel out. Plain
  // ints suffice because the callbacks are expected on the script thread alone.
  std::vector<int> runs = std::vector<int>(kThreads * kPerThread, 0);
  // Taken at construction, so the object must be made on the thread that pumps.
  std::thread::id scriptThread = std::this_thread::get_id();
  int offThread = 0;
  struct Slot
  {
    ThreadPosts *owner;
    int index;
  };
  std::vector<Slot> slots;
  static void run(void *p)
  {
    Slot *s = static_cast<Slot *>(p);
    s->owner->runs[size_t(s->index)]++;
    if (std::this_thread::get_id() != s->owner->scriptThread)
      s->owner->offThread++;
  }
};

// Not on the counting allocator of the other tests, which is not made for
// several threads: the real script allocator serves the posts.
TEST(AsyncThreads, PostsFromManyThreadsRunOnceOnTheScriptThread)
{
  SQVM *v = sq_open(0);
  ASSERT_EQ(sqasync::bind(v), 0);
  ThreadPosts posts;
  // Sized once before the workers start, because they post pointers into this vector and a later
  // growth would move the slots.
  posts.slots.resize(posts.runs.size());
  for (int i = 0; i < int(posts.runs.size()); i++)
    posts.slots[size_t(i)] = {&posts, i};
  std::atomic<int> failures{0}, finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < ThreadPosts::kThreads; t++)
    workers.emplace_back([&, t] {
      // Each worker posts its own range of slots: worker 2 at i = 5 posts slot 2 * 10000 + 5 =
      // 20005.
      for (int i = 0; i < ThreadPosts::kPerThread; i++)
        if (sqasync::post_from_any_thread(v, ThreadPosts::run, &posts.slots[size_t(t * ThreadPosts::kPerThread + i)]) != 0)
          failures++;
      // Raised after the worker's last post, so a count of 8 means that no more posts can come.
      finished++;
    });
  SQInteger total = 0;
  for (;;)
  {
    // Read before has_pending(): once all workers are done, an empty queue is final. In the other
    // order, a post made between the two checks could be missed.
    bool done = finished.load() == ThreadPosts::kThreads;
    SQInteger ran = sqasync::pump(v, 1024);
    EXPECT_LE(ran, 1024);
    total += ran;
    if (done && !sqasync::has_pending(v))
      break;
  }
  // A finished worker may still be leaving its lambda, and destroying a joinable std::thread
  // terminates the program.
  for (std::thread &w : workers)
    w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(total, SQInteger(posts.runs.size()));
  EXPECT_EQ(posts.offThread, 0);
  int wrong = 0;
  for (int n : posts.runs)
    wrong += n != 1;
  EXPECT_EQ(wrong, 0) << "every post runs exactly once";
  sq_close(v);
}

struct ShutdownProbe
{
  SQVM *v;
  int runs = 0;
  // Both start at 0, the success code, so the -1 expected later must come from the refused posts.
  SQRESULT post = 0, postAny = 0;
  static void run(void *p)
  {
    auto *s = static_cast<ShutdownProbe *>(p);
    s->runs++;
    // Both posts would count into runs, so one that was accepted and run would push it past 1.
    s->post = sqasync::post(s->v, count_call, &s->runs);
    s->postAny = sqasync::post_from_any_thread(s->v, count_call, &s->runs);
  }
};

TEST_F(RuntimeTest, ShutdownRunsCallbacksButNoScript)
{
  // Lives on the test's stack, so it is still readable after Close() has run the callback.
  ShutdownProbe probe{v};
  ASSERT_EQ(sqasync::post_from_any_thread(v, ShutdownProbe::run, &probe), 0);
  SQObjectPtr task = result(noting(*this));
  // The task was never pumped, and the test gives up its reference before the VM closes.
  task.Null();
  // A script error handler never takes a report at shutdown.
  v->errorHandler = native([](SQVM *) -> SQInteger { return 0; }, 3, "handler");
  Handle y(this);
  fail(y, str("left over"));
  // Dropped before Close(), as the handle's own scope ends only after the VM is gone.
  y.drop();
  Close(v);
  EXPECT_EQ(probe.runs, 1) << "the posted callback ran, the posts it made were refused";
  EXPECT_EQ(probe.post, -1);
  EXPECT_EQ(probe.postAny, -1);
  EXPECT_EQ(note_calls(), 0) << "the task's body never ran";
  EXPECT_EQ(captured_errors(),
            "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: string \"left over\"\n");
}

TEST_F(RuntimeTest, AsyncCallsRefusedOnceShutdownBegan)
{
  struct Probe
  {
    AsyncTest *t;
    SQObjectPtr fn;
    std::string error;
    SQRESULT create = 0;
  } probe{this, noting(*this), "", 0};
  ASSERT_EQ(sqasync::post(v,
                          [](void *p) {
                            auto *pr = static_cast<Probe *>(p);
                            SQObjectPtr res;
                            // The error is copied into the probe at once, because the VM that
                            // holds it is gone when the test compares it.
                            if (!pr->t->call(pr->fn, {}, res))
                              pr->error = pr->t->lastError();
                            pr->fn.Null(); // the system goes away after this
                            HSQOBJECT h;
                            pr->create = sqasync::future_create(pr->t->v, &h);
                          },
                          &probe),
            0);
  Close(v);
  EXPECT_EQ(probe.error, "sqasync: cannot create task-future (runtime missing or shutting down)");
  EXPECT_EQ(probe.create, -1);
}
} // namespace
