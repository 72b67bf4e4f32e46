/*
 * Gives every graph test a fresh VM with one graph on it, short helpers to build nodes, and a
 * record of what ran. Script functions reach the graph through static native functions, which find
 * it in `current`; so a compute function built by computed() reads its sources with the same
 * getValue() that C++ uses. Subscribers and compute functions leave their traces in the shared
 * table `out`, which tests read back after a set or a tick. At the end the graph is shut down,
 * script objects are released, the VM is closed and the graph destroyed, in that order, and then
 * nothing may remain allocated.
 */
#pragma once
// The graph on the binding tests' VM fixture: script subscribers that write
// "tag=value " into `out.log`, compute functions that read nodes through the
// native `get(index, gen)` and count their runs in `out.n`, small native watchers and a fake millisecond clock.
#include "bindingTestSupport.h"

#include <frp/frp.h>
#include <testing/logCapture.h>

#include <osApiWrappers/tarsTime.h>

#include <memory>
#include <string>

// A derived fixture has to release its own script objects before calling this TearDown, which
// closes the VM and counts the blocks left.
class FrpTest : public BindingTest
{
protected:
  // Native functions are plain function pointers and cannot capture the fixture, so they go
  // through this pointer. It serves one fixture graph at a time.
  static inline sqfrp::ObservablesGraph *current = nullptr;
  // Being static, the clock keeps its value from one test to the next, so a test that moves it
  // sets it back to 1000.
  static inline int fakeMsec = 1000;

  void SetUp() override
  {
    BindingTest::SetUp();
    graph = std::make_unique<sqfrp::ObservablesGraph>(v, "test");
    graph->msecClock = [] { return fakeMsec; };
    current = graph.get();
    out = eval("return {log = \"\", n = 0}");
    expose("out", out);
    exposeNative("get", &nativeGet);
    exposeNative("set", &nativeSet);
    exposeNative("sleep_msec", &nativeSleep);
    exposeNative("allow_usec", &nativeAllow);
    exposeNative("watched", &nativeWatched);
  }
  void TearDown() override
  {
    if (graph)
    {
      graph->shutdown(true);
      out.Release();
      bindings.Release();
      // Closing the VM can still free user data made by nodeOwner(), whose hook calls the graph
      // through `current`. That is why the graph is destroyed after this line and `current` is
      // cleared last.
      sq_close(v);
      v = nullptr;
      graph.reset();
      // The count means something only here, after the graph, the script objects and the VM have
      // all gone.
      EXPECT_EQ(alloc.counter.liveBlocks(), 0u) << "blocks not given back";
    }
    current = nullptr;
    BindingTest::TearDown();
  }

  // The object handed to expose() holds its own reference, so the closure can be popped and the
  // stack stays level.
  void exposeNative(const char *name, SQFUNCTION fn)
  {
    sq_newclosure(v, fn, 0);
    expose(name, Sqglue::Object::FromStack(v, -1));
    sq_pop(v, 1);
  }

  static SQInteger nativeGet(SQVM *vm)
  {
    // Position 1 holds the script's `this`, so arguments start at 2. A stale id gives an object
    // without a VM, which the script sees as null.
    SQInteger index = 0, gen = 0;
    sq_getinteger(vm, 2, &index);
    sq_getinteger(vm, 3, &gen);
    Sqglue::Object value = current->getValue(sqfrp::NodeId{uint32_t(index), uint32_t(gen)});
    if (value.GetVM())
      value.Push();
    else
      sq_pushnull(vm);
    return 1;
  }

  // set(index, gen, value): setValue, answers its result.
  static SQInteger nativeSet(SQVM *vm)
  {
    SQInteger index = 0, gen = 0;
    sq_getinteger(vm, 2, &index);
    sq_getinteger(vm, 3, &gen);
    bool ok = current->setValue(sqfrp::NodeId{uint32_t(index), uint32_t(gen)}, Sqglue::Object::FromStack(vm, 4));
    sq_pushbool(vm, SQBool(ok));
    return 1;
  }
  static SQInteger nativeSleep(SQVM *vm)
  {
    SQInteger ms = 0;
    sq_getinteger(vm, 2, &ms);
    // This really waits, for tests of measured run time; `fakeMsec` does not move.
    sleep_msec(int(ms));
    return 0;
  }
  static SQInteger nativeAllow(SQVM *vm)
  {
    SQInteger usec = 0;
    sq_getinteger(vm, 2, &usec);
    current->setSubscriberAllowance(int(usec));
    return 0;
  }
  // A user data that owns a watched node and releases it when it dies.
  Sqglue::Object nodeOwner(sqfrp::NodeId owned)
  {
    // The id is stored inside the user data itself, so the hook needs no other object to know
    // which node to release. The hook may run in the middle of another node's release, or late,
    // when `current` is already null and it does nothing.
    auto *slot = static_cast<sqfrp::NodeId *>(sq_newuserdata(v, sizeof(sqfrp::NodeId)));
    *slot = owned;
    sq_setreleasehook(v, -1, [](SQVM *, SQUserPointer p, SQInteger) {
      if (current)
        current->releaseNode(*static_cast<sqfrp::NodeId *>(p));
    });
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_pop(v, 1);
    return o;
  }
  // watched(value): a new watched node, answers its index.
  static SQInteger nativeWatched(SQVM *vm)
  {
    HSQOBJECT o;
    sq_getstackobj(vm, 2, &o);
    // Only the index is returned, so a script that needs the generation has to get it elsewhere.
    sq_pushinteger(vm, SQInteger(current->createWatched(o).index));
    return 1;
  }
  // `value` is script text, evaluated where the call runs: for index 3 and generation 1,
  // setCall(id, "v") gives "set(3, 1, v)".
  static std::string setCall(sqfrp::NodeId id, const std::string &value)
  {
    return "set(" + std::to_string(id.index) + ", " + std::to_string(id.gen) + ", " + value + ")";
  }

  Sqglue::Object num(SQInteger n)
  {
    sq_pushinteger(v, n);
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_pop(v, 1);
    return o;
  }
  std::string getText(sqfrp::NodeId id) { return std::string(graph->getValue(id).ToStringArg().View()); }
  std::string log() { return std::string(out.RawGetSlot("log").ToStringArg().View()); }
  void clearLog() { run("out.log = \"\""); }

  sqfrp::NodeId watched(SQInteger n) { return graph->createWatched(num(n).GetObject()); }
  // A compute function: `body` (statements) reads the first sources as
  // `a`, `b`, `c` through get().
  sqfrp::NodeId computed(const std::string &body, const std::vector<sqfrp::NodeId> &srcs, bool deferred = true)
  {
    // For one source with index 0 and generation 0, the body "return a + 1" becomes "return
    // function() { let a = get(0, 0); return a + 1 }". Sources after the third are linked but get
    // no name.
    std::string src = "return function() {";
    char buf[64];
    const char *names[] = {"a", "b", "c"};
    for (size_t i = 0; i < srcs.size() && i < 3; i++)
    {
      snprintf(buf, sizeof(buf), " let %s = get(%u, %u);", names[i], srcs[i].index, srcs[i].gen);
      src += buf;
    }
    src += " " + body + " }";
    Sqglue::Object fn = eval(src);
    std::vector<sqfrp::SourceRef> refs;
    // Each reference records the source's change count as it is now, against which a later change
    // shows. The sources must be live, since node() is dereferenced.
    for (sqfrp::NodeId s : srcs)
      refs.push_back(sqfrp::SourceRef{s, graph->node(s)->changeCount, "s"});
    sqfrp::NodeId id = graph->createComputed(fn.GetObject(), refs, false);
    // The first value, as the script constructor stores it.
    Sqglue::Function call(v, HSQOBJECT{OT_NULL, 0, {0}}, fn.GetObject());
    Sqglue::Object value(v);
    call.Evaluate(value);
    graph->assignValue(graph->node(id)->value, value.GetObject(), true);
    run("out.n = 0"); // the first computation counts for no test
    for (sqfrp::NodeId s : srcs)
      graph->addDependent(s, id);
    if (!deferred)
      setDeferred(id, false);
    return id;
  }
  // The node's own flag comes first, because updateImmediateFlag() works from it and carries the
  // result on to the sources.
  void setDeferred(sqfrp::NodeId id, bool on)
  {
    graph->node(id)->set(sqfrp::NODE_DEFERRED, on);
    graph->updateImmediateFlag(id);
  }
  // `src` is a chunk that returns a function; the result is called with null as `this`.
  Sqglue::Function fn(const std::string &src)
  {
    return Sqglue::Function(v, HSQOBJECT{OT_NULL, 0, {0}}, eval(src).GetObject());
  }
  // A subscriber that logs "tag=value " and then runs `then`.
  void subscribe(sqfrp::NodeId id, const std::string &tag, const std::string &then = "", bool checked = true)
  {
    graph->addSubscriber(
      id, fn("return function(v) { out.log = out.log + \"" + tag + "=\" + v + \" \"; " + then + " }"), checked);
  }

  std::unique_ptr<sqfrp::ObservablesGraph> graph;
  Sqglue::Object out;
};

// Counts the calls it gets and returns `answer` to the graph. Tests keep it on the stack, so it
// must be removed, or its node released, before it goes out of scope.
struct CountingWatcher final : sqfrp::IObservableWatcher
{
  int changes = 0, releases = 0;
  bool answer = true;
  bool onSourceObservableChanged() override
  {
    changes++;
    return answer;
  }
  void onObservableRelease(sqfrp::NodeId) override { releases++; }
  Sqglue::Object getCurScriptInstance() override { return Sqglue::Object(); }
};
