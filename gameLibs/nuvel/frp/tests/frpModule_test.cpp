// The module "frp" as scripts see it: Watched, Computed, the graph's
// settings and statistics, on the graph fixture's VM with a module manager.
#include "frpTestSupport.h"

#include <frp/frpModule.h>

#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>
#include <testing/smallStack.h>

namespace
{
// Puts a module manager and the bound `frp` module on top of the graph fixture. Scripts run one at
// a time, so whatever has to outlive a single run() is kept in the table `st`, which C++ reads
// through handleOf().
class FrpModuleTest : public FrpTest
{
protected:
  // The base comes first because it opens the VM `v` and creates the graph that the bound
  // functions work on. The binding needs the manager, and `frp` can be exposed only after
  // bind_frp() has registered it, since the result of findNativeModule() is dereferenced at once.
  void SetUp() override
  {
    FrpTest::SetUp();
    modules = new SqModules(v, &files);
    sqfrp::bind_frp(modules);
    expose("frp", *modules->findNativeModule("frp"));
    st = eval("return {}");
    expose("st", st);
  }
  void TearDown() override
  {
    // This switch is shared by all VMs of the process, as the last test shows, so a test that
    // leaves it on would make later ones log warnings.
    sqfrp::set_warn_on_deprecated_methods(false);
    fakeMsec = 1000; // the graph tests start from it
    st.Release();
    if (graph)
      graph->shutdown(true);
    // The bindings and the manager belong to the VM, and the base TearDown closes it and then
    // expects no live block, so both have to go before that call. The graph is shut down first,
    // while the script objects can still be released normally.
    bindings.Release();
    delete modules;
    modules = nullptr;
    FrpTest::TearDown();
  }
  // Steps the graph as the launcher does each tick.
  void tick() { graph->updateDeferred(); }
  // The pointer belongs to the script instance and is good only while `st` still holds it. The
  // value is pushed because GetNativeObject() reads from the stack, and the pop restores the stack
  // height.
  sqfrp::WatchedHandle *handleOf(const char *slot)
  {
    st.RawGetSlot(slot).Push();
    sqfrp::WatchedHandle *h = Sqglue::ClassType<sqfrp::WatchedHandle>::GetNativeObject(v, -1);
    sq_poptop(v);
    return h;
  }

  // The manager is given the address of this object, so it must outlive `modules`. The second
  // manager in the deprecation test uses it too.
  SqModulesNativeOnlyAccess files;
  SqModules *modules = nullptr;
  Sqglue::Object st;
  // Captures for the whole test, unlike the local captures in the graph tests. The name hides
  // FrpTest::log(), so tests of this class read `out.log` through scripts if they need it.
  ErrorLogCapture log;
};

TEST_F(FrpModuleTest, WatchedValuesAndTheirErrors)
{
  // Each pair is a script and the text of its result, with "error: " in front of a thrown message.
  // Parameter counts include the hidden `this`: `@() 1` is reported as 1 and `@(a, b) 1` as 3.
  // set() refuses a script closure but stores a native function as a plain value. modify() stores
  // what the callback returns, so a function without a return leaves null. "false1" is the
  // deferred flag followed by the value 1, which also shows that trigger() returns the observable.
  expectResults({
    {"return frp.Watched().get()", "null"},
    {"return frp.Watched(5).get()", "5"},
    {"return frp.Watched(1, 2)", "error: Too many arguments"},
    {"return typeof frp.Watched(1)", "ScriptValueObservable"},
    {"return clone frp.Watched(1)", "error: Cloning of ScriptValueObservable is not allowed"},
    {"return frp.Watched(1).set(@() 2)", "error: Updating observable via callback is no longer supported, use mutate()"},
    {"let w = frp.Watched(1); w.set(frp.update_deferred); return w.get() == frp.update_deferred", "true"},
    {"return frp.Watched(1).mutate(@(v) v)",
     "error: Only containers can be mutated by callback, current value is of type 'integer'"},
    {"let w = frp.Watched(1); w.modify(@(v) v + 1); return w.get()", "2"},
    {"let w = frp.Watched(1); w.modify(function(v) {}); return w.get()", "null"},
    {"return frp.Watched(1).modify(@() 1)",
     "error: Callback must be a function with 1 argument (previous value), but arguments count is 1"},
    {"return frp.Watched({}).mutate(@(a, b) 1)",
     "error: Callback must accept a value to mutate, but arguments count is 3"},
    {"return frp.Watched({}).mutate(function(v) { throw \"x\" })", "error: Callback failure"},
    {"return frp.Watched(1).subscribe(function() {})",
     "error: Subscriber function must accept 2 parameters (actual count is 1)"},
    {"let w = frp.Watched(1); w.deferred = false; return w.deferred.tostring() + w.trigger().get()", "false1"},
    {"return \"NativeWatched\" in frp", "false"},
    {"return frp.FRP_INITIAL == frp.FRP_INITIAL && typeof frp.FRP_INITIAL == \"userdata\"", "true"},
  });
  // The address differs from run to run, so only the text around it is compared. The search for
  // "0x0x" catches a prefix written in front of a pointer format that already adds one.
  std::string text = run("return frp.Watched(7).tostring()");
  EXPECT_EQ(text.rfind("Observable (0x", 0), 0u) << text;
  EXPECT_EQ(text.find("0x0x"), std::string::npos) << text;
  EXPECT_NE(text.find(" | 0 watchers, 0 subscribers, value = 7"), std::string::npos) << text;
}

// Nodes made by scripts are deferred, so subscribers run in tick() and `out.n` is read after it.
TEST_F(FrpModuleTest, SetNotifiesOnlyRealChanges)
{
  run("out.n = 0; st.w <- frp.Watched(3); st.w.subscribe(@(v) out.n++)");
  // The node was created at 1000. Setting an equal value at 2000 moves timeChangeReq to 2000 and
  // leaves timeChanged at 1000.
  fakeMsec = 2000;
  run("st.w.set(3)");
  EXPECT_EQ(run("return st.w.timeChangeReq + \" \" + st.w.timeChanged"), "2000 1000");
  // The float 3.0 equals the integer 3 for the graph, so this is no change and the counter stays
  // at 0.
  run("st.w.set(3.0)");
  tick();
  EXPECT_EQ(run("return out.n"), "0");
  run("st.w.set(4)");
  tick();
  // The first real change, 3 to 4, gives one call and takes the clock value of the set, 2000.
  EXPECT_EQ(run("return out.n + \" \" + st.w.timeChanged"), "1 2000");
  // mutate always notifies, even when the function changed nothing.
  run("st.t <- frp.Watched({}); st.t.subscribe(@(v) out.n++); st.t.mutate(@(v) null)");
  tick();
  EXPECT_EQ(run("return out.n"), "2");
}

TEST_F(FrpModuleTest, Subscribers)
{
  // Subscribing the same function twice keeps one entry. In the second script `g` comes first and
  // `f` is added in both ways, yet the list gives "1,2": `f` appears once and unchecked
  // subscribers stand before checked ones. unsubscribe() returns its argument even if it was not
  // subscribed. The limit of 255 counts unchecked subscribers alone: removing one leaves 254,
  // adding one makes 255 again, and 300 checked ones bring the list to 255 + 300 = 555.
  expectResults({
    {"let w = frp.Watched(1); let f = @(v) null; w.subscribe(f); w.subscribe(f);"
     "return w.dbgGetListeners().subscribers.len()",
     "1"},
    {"let w = frp.Watched(1); let f = @(v) 1; let g = @(v) 2;"
     "w.subscribe(g); w.subscribe_with_nasty_disregard_of_frp_update(f); w.subscribe(f);"
     "return w.dbgGetListeners().subscribers.map(@(s) s(0)).reduce(@(a, b) a + \",\" + b)",
     "1,2"},
    {"let w = frp.Watched(1); let f = @(v) 1; return w.unsubscribe(f) == f", "true"},
    {"let w = frp.Watched(1); for (local i = 0; i < 255; i++) w.subscribe_with_nasty_disregard_of_frp_update(@(v) i);"
     "try { w.subscribe_with_nasty_disregard_of_frp_update(@(v) 0) } catch (e) { return e }",
     "Non-checked subscriber count is 255 max. Limit exceeded."},
    {"let w = frp.Watched(1); let fs = []; for (local i = 0; i < 255; i++) { fs.append(@(v) i);"
     "w.subscribe_with_nasty_disregard_of_frp_update(fs.top()) }"
     "w.unsubscribe(fs[0]); w.subscribe_with_nasty_disregard_of_frp_update(@(v) 0);"
     "for (local i = 0; i < 300; i++) w.subscribe(@(v) i); return w.dbgGetListeners().subscribers.len()",
     "555"},
  });
}

TEST_F(FrpModuleTest, MutatorWhitelist)
{
  // Once a whitelist exists, the closure that calls set() decides. `f` is listed and stores 2,
  // while `g` is not and its set throws, so the returned text starts with the 2 that `f` left.
  expectResults({
    {"let w = frp.Watched(1); function f() { w.set(2) } function g() { w.set(3) }"
     "w.whiteListMutatorClosure(f); f(); let r = w.get(); try { g() } catch (e) { return r + \" \" + e }",
     "2 Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)"},
  });
  // The slot of a released node is reused without its whitelist.
  run("st.w <- frp.Watched(1); st.w.whiteListMutatorClosure(@() null)");
  // The index has to be read now, because the handle goes away with the script object deleted
  // below.
  uint32_t index = handleOf("w")->id.index;
  EXPECT_EQ(run("return st.w.set(2)"),
            "error: Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)");
  // Deleting the slot drops the last reference to the observable, which frees its node, and the
  // next Watched takes the freed slot.
  EXPECT_EQ(run("st.rawdelete(\"w\"); st.w2 <- frp.Watched(0); return 1"), "1");
  ASSERT_NE(handleOf("w2"), nullptr);
  // Without an equal index the next check would prove nothing, since a fresh slot has no whitelist
  // to inherit.
  EXPECT_EQ(handleOf("w2")->id.index, index);
  EXPECT_EQ(run("st.w2.set(5); return st.w2.get()"), "5");
}

TEST_F(FrpModuleTest, AllImmutableProtectsGetButNotMutate)
{
  // With the setting on, the table that get() hands out refuses writes, while mutate() gives its
  // callback a writable one. The write of 2 is caught and the mutation stores 3, hence "true 3".
  EXPECT_EQ(run("frp.make_all_observables_immutable(true); let w = frp.Watched(null); w.set({a = 1});"
                "local refused = false; try { w.get().a = 2 } catch (e) { refused = true }"
                "w.mutate(@(v) v.a = 3); return refused + \" \" + w.get().a"),
            "true 3");
  // Switching the setting off makes values from get() writable again, so the direct write of 4 is
  // seen by the next get().
  EXPECT_EQ(run("frp.make_all_observables_immutable(false); let w = frp.Watched({a = 1}); w.get().a = 4; "
                "return w.get().a"),
            "4");
}

// A script can hold a handle whose node has gone. Reads then give null, false or 0 and setters of
// options do nothing, but set() and subscribe() throw, because ignoring them would lose data or
// calls unnoticed.
TEST_F(FrpModuleTest, AStaleObservableAnswersNeutrally)
{
  run("st.w <- frp.Watched(1)");
  sqfrp::WatchedHandle *h = handleOf("w");
  ASSERT_NE(h, nullptr);
  // The node is released behind the script's back: the handle in `st.w` stays, but its id no
  // longer matches a live node.
  graph->releaseNode(h->id);
  expectResults({
    {"return st.w.get()", "null"},
    {"return st.w.value", "null"},
    {"return st.w.deferred", "false"},
    {"return st.w.timeChanged + st.w.timeChangeReq", "0"},
    {"return st.w.subscribe(@(v) null)", "error: Stale observable"},
    {"return st.w.set(1)", "error: Stale observable"},
    {"st.w.setDeferred(true); st.w.trace(); st.w.whiteListMutatorClosure(null); return 1", "1"},
    {"return st.w.tostring()", "Observable (stale)"},
  });
  // A script subclass that never ran the bound constructor has no node.
  EXPECT_EQ(run("let B = frp.Watched; class W(B) { constructor() {} } return W().set(1)"), "error: Invalid observable");
  // Calling the base constructor gives the subclass instance its node, and the inherited set() and
  // get() then work as on a plain Watched.
  EXPECT_EQ(run("let B = frp.Watched; class W(B) { constructor() { base.constructor(4) } } let w = W(); w.set(6);"
                "return w.get()"),
            "6");
}

TEST_F(FrpModuleTest, ComputedValuesAndTheirErrors)
{
  // Sources are the observables that the function captures, so `@() 1` has none and is refused. On
  // the first run `prev` is FRP_INITIAL. Two names for one observable are merged under the first:
  // `a` and `b` both hold `w`, giving length 1 with the key "a". Results are frozen, so writing to
  // the returned table throws. In the last script the unreachable `return w` is there to capture
  // `w`; without it the source check would fail before the function could throw.
  expectResults({
    {"return frp.Computed(@() 1)", "error: Computed must have at least one source observable"},
    {"return frp.Computed(@(a, b) 1)", "error: Computed function must accept 1 or 2 arguments, but has 3"},
    {"return frp.Computed(frp.update_deferred)", "error: Computed object requires closure as argument"},
    {"return frp.Computed()", "error: Computed object requires closure as argument"},
    {"let w = frp.Watched(1); return frp.Computed(@() w.get() + 1).get()", "2"},
    {"let w = frp.Watched(1); return frp.Computed(@(prev) prev == frp.FRP_INITIAL ? \"initial\" : w.get()).get()",
     "initial"},
    {"let w = frp.Watched(1); return typeof frp.Computed(@() w.get())", "ComputedValue"},
    {"let w = frp.Watched(1); let a = w; let b = w; let s = frp.Computed(@() a.get() + b.get()).getSources();"
     "return s.len() + \" \" + (\"a\" in s) + \" \" + s.a",
     "1 true 1"},
    {"let w = frp.Watched(1); let c = frp.Computed(@() {x = w.get()});"
     "try { c.get().x = 2; return \"changed\" } catch (e) { return \"immutable\" }",
     "immutable"},
    {"let w = frp.Watched(1); let c = frp.Computed(@() w.get()); w.set(5); return c.get()", "5"},
    {"let w = frp.Watched(1); let c = frp.Computed(@() w.get()); return clone c",
     "error: Cloning of ComputedValue is not allowed"},
    {"let w = frp.Watched(1); return frp.Computed(@() w.get()).tostring().slice(0, 17)", "ComputedValue (0x"},
    {"let w = frp.Watched(1); return frp.Computed(@() w.get()).getSources.call(frp.Watched(1))",
     "error: Wrong argument type, expected 'ComputedValue', got 'ScriptValueObservable'"},
    {"let w = frp.Watched(1); return frp.Computed(function() { throw \"bad\" ; return w })",
     "error: Failed to calculate initial computed value - error in function"},
  });
  // "set()" and "mutate(1, 2)" have wrong argument counts and still get this message, so the
  // refusal comes before any check of the arguments.
  for (const char *call : {"set(1)", "set()", "modify(@(v) v)", "mutate(1, 2)"})
    EXPECT_EQ(run(std::string("let w = frp.Watched(1); return frp.Computed(@() w.get()).") + call),
              "error: Can't modify computed observable")
        << call;
  EXPECT_EQ(run("let w = frp.Watched(1); return frp.Computed(@() w.get()).trigger(5)"),
            "error: Triggering computed observable is not allowed");
  // `used` is copied into `u` before subscribing because the subscription itself turns it on.
  EXPECT_EQ(run("let w = frp.Watched(1); let c = frp.Computed(@() w.get()); let u = c.used;"
                "c.subscribe(@(v) null); return u + \" \" + c.used"),
            "false true");
}

// Far deeper than native recursion over the dependents could go.
TEST_F(FrpModuleTest, ALongChainOfComputedValues)
{
  // Marking, flag spreading and the pull all walk the chain; on a 1 MiB
  // stack any of them recursing once per link would crash.
  // Subscribed, the change is pushed link by link; unsubscribed, reading
  // the last link pulls the whole chain below it.
  const char *chain = "let w = frp.Watched(0); local prev = w; for (local i = 0; i < 100000; i++) { let p = prev;"
                      "prev = frp.Computed(@() p.get() + 1) }";
  // Both results are filled inside the small stack run and compared after it.
  std::string pushed, pulled;
  run_on_small_stack(1024 * 1024, [&] {
    // Every link adds 1, so 100000 links over a source of 5 give 100005. Each function captures
    // its own `p`; capturing `prev`, which the loop reassigns, would tie the links to the same
    // variable.
    pushed = run(std::string(chain) + "prev.subscribe(@(v) null); w.set(5); frp.update_deferred(); return prev.get()");
    // Nobody subscribes here, so set() only marks the chain and the final get() does the work: 7 +
    // 100000 = 100007.
    pulled = run(std::string(chain) + "prev.get(); w.set(7); return prev.get()");
  });
  EXPECT_EQ(pushed, "100005");
  EXPECT_EQ(pulled, "100007");
}

TEST_F(FrpModuleTest, StubClassesCountAsSources)
{
  // An instance of a registered class satisfies the source check although it is no observable. The
  // match is on the exact class: `D`, derived from the stub, does not count. The class is kept in
  // `st` because the second script cannot see the first one's local names.
  expectResults({
    {"class Stub {} frp.register_stub_observable_class(Stub); frp.register_stub_observable_class(Stub);"
     "st.Stub <- Stub; let s = Stub(); return typeof frp.Computed(@() s)",
     "ComputedValue"},
    {"let S = st.Stub; class D(S) {} let d = D(); return frp.Computed(@() d)",
     "error: Computed must have at least one source observable"},
  });
  // The class was registered twice above and is stored once.
  EXPECT_EQ(graph->stubClasses.size(), 1u);
}

// A script class derived from Watched is a source of Computed, as Watched's
// own members take it.
TEST_F(FrpModuleTest, AScriptSubclassOfWatchedIsASourceOfComputed)
{
  // Unlike stub classes, classes derived from Watched count at any depth tried here: `W` directly,
  // and `V` through `W` without a constructor of its own. The first result is 3 * 10 = 30 with one
  // source.
  expectResults({
    {"let B = frp.Watched; class W(B) { constructor(v) { base.constructor(v) } } let w = W(2);"
     "let c = frp.Computed(@() w.get() * 10); w.set(3); return c.get() + \" \" + c.getSources().len()",
     "30 1"},
    {"let B = frp.Watched; class W(B) { constructor(v) { base.constructor(v) } } class V(W) {} let v = V(1);"
     "return frp.Computed(@() v.get()).get()",
     "1"},
  });
}

TEST_F(FrpModuleTest, ConstantSourcesShareOneSlot)
{
  run("st.a <- frp.Watched(1); st.b <- frp.Watched(2)");
  // Exposed names are compiled into the function as constants instead of being captured, so these
  // sources have no variable name to be listed under.
  expose("ca", st.RawGetSlot("a"));
  expose("cb", st.RawGetSlot("b"));
  // Both sources go under the key "#constant", where the later one replaces the earlier: the
  // length is 1 and the value is that of `cb`, 2.
  EXPECT_EQ(run("let s = frp.Computed(@() ca.get() + cb.get()).getSources(); return s.len() + \" \" + s[\"#constant\"]"),
            "1 2");
}

TEST_F(FrpModuleTest, SourcesBehindAnInnerFunction)
{
  // The computed function captures `h`, which is a closure and no observable; `w` is one level
  // further down, captured by `h`.
  const char *src = "let w = frp.Watched(1);"
                    "function mk() { let h = @() w.get(); return frp.Computed(@() h()) }"
                    "return mk().getSources().len()";
  // Hoisting changes what the functions capture, so it is fixed before each compilation whose
  // result depends on it. With it off, the source is found only when recursive search is on.
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, SQBool(0));
  EXPECT_EQ(run(src), "error: Computed must have at least one source observable");
  EXPECT_EQ(run(std::string("frp.set_recursive_sources(true);") + src), "1");
  run("frp.set_recursive_sources(false)");
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, SQBool(1));
  // With hoisting on, the same script finds its source without the recursive search.
  EXPECT_EQ(run(src), "1");
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, SQBool(0));
}

TEST_F(FrpModuleTest, SettingsAndStatistics)
{
  // The subscriber threshold is cut to 32 bits: 0x100000005 comes back as 5. The statistics
  // scripts build on each other through `st`: `w` alone counts as unused and unsubscribed, a
  // subscriber brings both counts to 0, and adding `c` makes two allocated slots, one per node.
  expectResults({
    {"return frp.get_slow_update_threshold_usec() + \" \" + frp.get_slow_subscriber_threshold_usec()", "1500 10000"},
    {"frp.set_slow_update_threshold_usec(7); frp.set_slow_subscriber_threshold_usec(0x100000005);"
     "return frp.get_slow_update_threshold_usec() + \" \" + frp.get_slow_subscriber_threshold_usec()",
     "7 5"},
    {"let s = frp.gather_graph_stats(); let keys = []; foreach (k, _ in s) keys.append(k); return keys.len()", "17"},
    {"st.w <- frp.Watched(1); let s = frp.gather_graph_stats();"
     "return s.watchedTotal + \"/\" + s.watchedUnused + \"/\" + s.watchedUnsubscribed",
     "1/1/1"},
    {"st.w.subscribe(@(v) null); let s = frp.gather_graph_stats();"
     "return s.watchedTotal + \"/\" + s.watchedUnused + \"/\" + s.watchedUnsubscribed + \"/\" + s.totalSubscribers",
     "1/0/0/1"},
    {"let w = st.w; st.c <- frp.Computed(@() w.get()); let s = frp.gather_graph_stats();"
     "return s.computedTotal + \"/\" + s.computedUnused + \"/\" + s.computedUnsubscribed + \"/\" + s.slotsAllocated",
     "1/1/1/2"},
  });
  // Far above what the recalculation itself can add (it only counts the
  // time it takes).
  graph->usecUsedComputed = graph->usecUnusedComputed = graph->usecSubscribers = graph->usecTrigger =
      graph->usecUpdateDeferred = 100000000;
  // The run counter gets a value of its own to show that it is treated differently from the
  // timers.
  graph->computedRecalcs = 7;
  run("frp.recalc_all_computed_values()");
  // Counts the timers that still hold a large value. One million lies far below the 100000000 set
  // above and far above what the recalculation adds, so 0 means that all five were reset.
  EXPECT_EQ(run("let s = frp.gather_graph_stats(); return [s.usecUsedComputed, s.usecUnusedComputed,"
                "s.usecSubscribers, s.usecTrigger, s.usecUpdateDeferred].filter(@(u) u >= 1000000).len()"),
            "0");
  // The recalculation may add runs, so the check is for at least 7: the counter was not reset.
  EXPECT_GE(graph->computedRecalcs, 7u);
}

TEST_F(FrpModuleTest, AllowanceOutsideASubscriberLogsOnce)
{
  // The second call adds no second message, and the value is stored even though no subscriber is
  // running.
  run("frp.this_subscriber_call_may_take_up_to_usec(5000); frp.this_subscriber_call_may_take_up_to_usec(5000)");
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "called outside of any subscriber"), 1);
  EXPECT_EQ(graph->curSubscriberAllowance, 5000);
}

TEST_F(FrpModuleTest, DeprecationWarningsReachEveryVm)
{
  // With the switch off, reading `.value` works and logs nothing.
  EXPECT_EQ(run("return frp.Watched(1).value"), "1");
  EXPECT_EQ(log.count(".value is deprecated"), 0);
  // A second VM with its own graph turns the switch on.
  SQVM *second = sq_open(1024);
  {
    // The inner block destroys the second manager and the second graph before sq_close() below
    // closes their VM.
    sqfrp::ObservablesGraph g2(second, "second");
    SqModules m2(second, &files);
    sqfrp::bind_frp(&m2);
    // run() and expose() work on the members `v` and `bindings`, so both are swapped to the second
    // VM for a while. The copy in `first_bindings` keeps the first table alive in the meantime.
    SQVM *first = v;
    Sqglue::Table first_bindings = bindings;
    v = second;
    bindings = Sqglue::Table(second);
    expose("frp", *m2.findNativeModule("frp"));
    EXPECT_EQ(run("frp.warn_on_deprecated_methods(true); return frp.Watched(2).value"), "2");
    // This table belongs to the second VM and must be released before that VM is closed; then the
    // members go back to the first VM, which TearDown expects.
    bindings.Release();
    v = first;
    bindings = first_bindings;
    g2.shutdown(true);
  }
  sq_close(second);
  EXPECT_EQ(log.count(LOGLEVEL_ERR, ".value is deprecated, use get() instead"), 1);
  EXPECT_EQ(run("return frp.Watched(3).value"), "3");
  // The count goes from 1 to 2 because the first VM now warns as well, although the switch was
  // turned on from the second.
  EXPECT_EQ(log.count(LOGLEVEL_ERR, ".value is deprecated, use get() instead"), 2);
}
} // namespace
