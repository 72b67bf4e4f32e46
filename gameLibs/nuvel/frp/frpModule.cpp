// The module "frp": the observable classes, the graph's settings and
// statistics, stub classes, FRP_INITIAL and the deprecation switch.
#include <frp/frpModule.h>

#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <debug/tarsLog.h>
#include <nuvel/sqModules.h>

namespace sqfrp
{
namespace
{
// Offers the graph to scripts as the module "frp". Functions that need a graph go through
// with_graph, which finds the one belonging to the calling VM or raises a script error, then runs
// a lambda that reads the argument and sets or returns something. Settings thus belong to one VM's
// graph, while the deprecation switch is a single variable for the whole process. bind_frp
// registers the classes, fills one table with them and the functions, and publishes it.
bool deprecation_warnings = false;
// Its address is the marker; the value is never read.
const char frp_initial_tag = 0;

// The VM's graph, or null with "Internal error, no graph" raised.
ObservablesGraph *graph_of(SQVM *vm)
{
  ObservablesGraph *g = ObservablesGraph::getFromVm(vm);
  if (!g)
    sq_throwerror(vm, "Internal error, no graph");
  return g;
}

// Reads stack index 2, since 1 holds `this`. If the read fails, the preset 0 gives false.
bool bool_arg(SQVM *vm)
{
  SQUnsignedInteger b = 0;
  sq_getbool(vm, 2, &b);
  return b != 0;
}

int int_arg(SQVM *vm)
{
  SQInteger i = 0;
  sq_getinteger(vm, 2, &i);
  // Keeps the low 32 bits, so 4294967297 becomes 1 and 2147483648 becomes -2147483648.
  return int(int32_t(uint32_t(uint64_t(i))));
}

// `f` returns how many results it pushed, 0 or 1, and that goes straight back to the VM.
template <class F>
SQInteger with_graph(SQVM *vm, F &&f)
{
  ObservablesGraph *g = graph_of(vm);
  if (!g)
    return SQ_ERROR;
  return f(*g);
}

SQInteger set_subscriber_validation(SQVM *vm)
{
  // The comma expression stores the setting and then yields 0, meaning no result; the other
  // setters do the same.
  return with_graph(vm, [&](ObservablesGraph &g) { return g.subscriberValidation = bool_arg(vm), 0; });
}
SQInteger make_all_observables_immutable(SQVM *vm)
{
  // Applies to values stored from now on; those already in nodes keep their state.
  return with_graph(vm, [&](ObservablesGraph &g) { return g.allObservablesImmutable = bool_arg(vm), 0; });
}
SQInteger set_recursive_sources(SQVM *vm)
{
  // Sources are searched for only when a Computed is constructed, so existing ones are unaffected.
  return with_graph(vm, [&](ObservablesGraph &g) { return g.recursiveSources = bool_arg(vm), 0; });
}
SQInteger set_slow_update_threshold(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) { return g.slowUpdateThresholdUsec = int_arg(vm), 0; });
}
SQInteger get_slow_update_threshold(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) { return sq_pushinteger(vm, g.slowUpdateThresholdUsec), 1; });
}
SQInteger set_slow_subscriber_threshold(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) { return g.slowSubscriberThresholdUsec = int_arg(vm), 0; });
}
SQInteger get_slow_subscriber_threshold(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) { return sq_pushinteger(vm, g.slowSubscriberThresholdUsec), 1; });
}
SQInteger subscriber_allowance(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) {
    // An allowance of -1 means that no subscriber is running. The call is logged as misuse, but
    // the value is still passed on.
    if (g.curSubscriberAllowance == -1)
      logerr("[FRP] `this_subscriber_call_may_take_up_to_usec()` called outside of any subscriber");
    g.setSubscriberAllowance(int_arg(vm));
    return 0;
  });
}
SQInteger recalc_all_computed_values(SQVM *vm)
{
  // Also zeroes the usec counters, so gather_graph_stats then shows times since this call;
  // computedRecalcs keeps counting.
  return with_graph(vm, [](ObservablesGraph &g) { return g.recalcAllComputed(), 0; });
}
SQInteger update_deferred(SQVM *vm)
{
  return with_graph(vm, [](ObservablesGraph &g) { return g.updateDeferred(), 0; });
}
SQInteger register_stub_class(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) {
    HSQOBJECT cls;
    sq_getstackobj(vm, 2, &cls);
    // Registering a class again changes nothing.
    for (const Sqglue::Object &c : g.stubClasses)
      if (c.GetObject().val.raw == cls.val.raw)
        return 0;
    // The graph holds a reference to the class until shutdown clears the list.
    g.stubClasses.emplace_back(vm, cls);
    return 0;
  });
}

SQInteger gather_graph_stats(SQVM *vm)
{
  return with_graph(vm, [&](ObservablesGraph &g) {
    GraphNodeStats st = gather_node_stats(g);
    Sqglue::Table t(vm);
    // Counters go out as signed 32-bit numbers: 4294967295 would arrive as -1.
    auto put = [&](const char *key, uint32_t v) { t.SetValueInt(key, int32_t(v)); };
    put("watchedTotal", st.watchedTotal);
    put("watchedUnused", st.watchedUnused);
    put("watchedUnsubscribed", st.watchedUnsubscribed);
    put("computedTotal", st.computedTotal);
    put("computedUnused", st.computedUnused);
    put("computedUnsubscribed", st.computedUnsubscribed);
    put("totalSubscribers", st.totalSubscribers);
    put("totalWatchers", st.totalWatchers);
    // Counts every slot, free ones included, so the live nodes are slotsAllocated minus slotsFree.
    put("slotsAllocated", uint32_t(g.nodeCount()));
    put("slotsFree", uint32_t(g.freeSlotCount()));
    put("computedRecalcs", g.computedRecalcs);
    put("deferredQueueSize", uint32_t(g.deferredCount()));
    put("usecUsedComputed", g.usecUsedComputed);
    put("usecUnusedComputed", g.usecUnusedComputed);
    put("usecSubscribers", g.usecSubscribers);
    put("usecTrigger", g.usecTrigger);
    put("usecUpdateDeferred", g.usecUpdateDeferred);
    t.Push();
    return 1;
  });
}

SQInteger warn_on_deprecated(SQVM *vm)
{
  SQUnsignedInteger b = 0;
  // Converts by truth value, so the argument need not be a bool as it must for bool_arg.
  sq_tobool(vm, 2, &b);
  deprecation_warnings = b != 0;
  return 0;
}
} // namespace

void set_warn_on_deprecated_methods(bool on) { deprecation_warnings = on; }
bool warn_on_deprecated_methods() { return deprecation_warnings; }

// The same pointer throughout the process, so scripts can compare a previous value with
// FRP_INITIAL.
SQUserPointer frp_initial_marker() { return SQUserPointer(&frp_initial_tag); }

// Walks all slots, skips those not live, and changes nothing in the graph.
GraphNodeStats gather_node_stats(ObservablesGraph &graph)
{
  GraphNodeStats st;
  for (size_t i = 0; i < graph.nodeCount(); i++)
  {
    const ObservableNode *n = graph.liveNodeAt(i);
    if (!n)
      continue;
    bool subscribed = !n->subscribers.empty();
    if (n->has(NODE_COMPUTED))
    {
      st.computedTotal++;
      // Relies on the used flag, which also spreads up from used dependents, so a Computed without
      // subscribers of its own may still count as used.
      st.computedUnused += !n->has(NODE_USED);
      st.computedUnsubscribed += !subscribed;
    }
    else
    {
      st.watchedTotal++;
      // Looks at direct users only. A watched node with one watcher and no subscriber is
      // unsubscribed but not unused; one read only by a Computed counts as both.
      st.watchedUnused += !subscribed && n->watchers.empty();
      st.watchedUnsubscribed += !subscribed;
    }
    st.totalSubscribers += uint32_t(n->subscribers.size());
    st.totalWatchers += uint32_t(n->watchers.size());
  }
  return st;
}

void bind_frp(SqModules *modules)
{
  SQVM *vm = modules->getVM();
  // Must come first, because the two classes registered next derive from it.
  Sqglue::Object watched = detail::register_watched_class(vm);
  Sqglue::Object computed = detail::register_computed_class(vm);
  detail::register_native_watched_class(vm);

  static const SQDeclaredFunction kDeclared[] = {
    {set_subscriber_validation, "set_subscriber_validation(val: bool): null", nullptr},
    {make_all_observables_immutable, "make_all_observables_immutable(val: bool): null", nullptr},
    {set_recursive_sources, "set_recursive_sources(val: bool): null", nullptr},
    {set_slow_update_threshold, "set_slow_update_threshold_usec(val: int): null", nullptr},
    {get_slow_update_threshold, "get_slow_update_threshold_usec(): int", nullptr},
    {set_slow_subscriber_threshold, "set_slow_subscriber_threshold_usec(val: int): null", nullptr},
    {get_slow_subscriber_threshold, "get_slow_subscriber_threshold_usec(): int", nullptr},
    {subscriber_allowance, "this_subscriber_call_may_take_up_to_usec(val: int): null", nullptr},
    {recalc_all_computed_values, "recalc_all_computed_values(): null", nullptr},
    {gather_graph_stats, "gather_graph_stats(): table", nullptr},
    {update_deferred, "update_deferred(): null", nullptr},
    {register_stub_class, "register_stub_observable_class(cls: class): null", nullptr},
  };
  static const bindnuvel::NativeFunction kNative[] = {
    {"warn_on_deprecated_methods", warn_on_deprecated, 2},
  };
  Sqglue::Table table(vm);
  table.SetValueObject("Watched", watched).SetValueObject("Computed", computed);
  bindnuvel::add_declared_functions(table, "frp", kDeclared);
  bindnuvel::add_native_functions(table, kNative);
  // The marker is a user pointer, so it is added through the stack: below the key and value the
  // table sits at -3, and the final pop removes it.
  table.Push();
  sq_pushstring(vm, "FRP_INITIAL", -1);
  sq_pushuserpointer(vm, frp_initial_marker());
  sq_newslot(vm, -3, SQBool(0));
  sq_poptop(vm);
  modules->addNativeModule("frp", table);
}
} // namespace sqfrp
