// The script class Computed ("ComputedValue"): a value computed by a script
// function from the observables it captures, recomputed by the graph.
#include <frp/frpModule.h>

#include <bindNuvelEx/sqglueClass.h>

// The captured constants and the hoisted mark are read off the prototype:
// the VM's API offers the captured variables only.
#include <nuvel/closure.h>
#include <nuvel/funcProto.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sqfrp
{
// Turns a script closure into a computed observable. The constructor has scan_function and
// classify search the closure's captured variables and literals for source observables, creates
// the node, evaluates it once and only then links it to its sources; later recomputation is the
// graph's work. SourceSearch carries the sources found and the closures already visited through
// the mutual recursion. The script class derives from the watched one and replaces its mutating
// methods with functions that raise an error.
bool ComputedHandle::used() const
{
  const ObservableNode *n = liveNode();
  return n && n->has(NODE_USED);
}

namespace
{
using WatchedType = Sqglue::ClassType<WatchedHandle>;
using ComputedType = Sqglue::ClassType<ComputedHandle>;

struct SourceSearch
{
  SQVM *vm;
  ObservablesGraph &graph;
  std::vector<SourceRef> sources;
  // Addresses of closures already visited, which end the recursion when closures capture each
  // other.
  std::vector<const void *> scanned;
};

bool scan_function(SourceSearch &s, const HSQOBJECT &fn);

// One captured variable or constant; true when it counts as found.
bool classify(SourceSearch &s, const HSQOBJECT &value, const char *name)
{
  if (value.tag == OT_CLOSURE)
  {
    // A captured closure is searched only if the graph's setting asks for it or the function is
    // hoisted.
    bool scan = s.graph.recursiveSources || value.val.pClosure->function->hoisted;
    return scan && scan_function(s, value);
  }
  if (value.tag != OT_INSTANCE)
    return false;
  SQInteger top = sq_gettop(s.vm);
  sq_pushobject(s.vm, value);
  bool found = false;
  // A script subclass of Watched is a source as Watched is.
  if (WatchedType::IsInstanceQuiet(s.vm, -1) || detail::is_script_watched_subclass(s.vm, -1))
  {
    WatchedHandle *h = WatchedType::GetNativeObject(s.vm, -1);
    // Handles of another graph are passed over, as a NodeId has meaning only within its own graph.
    if (h && h->graph == &s.graph && h->id.index != 0xFFFFFFFFu)
    {
      bool listed = std::any_of(s.sources.begin(), s.sources.end(), [&](const SourceRef &r) { return r.id == h->id; });
      if (!listed)
        s.sources.push_back(SourceRef{h->id, 0, name});
      // A repeat counts as not found, which does no harm: the first sighting already made the
      // result true. The source keeps the name it was first found under.
      found = !listed;
    }
  }
  else if (SQ_SUCCEEDED(sq_getclass(s.vm, -1)))
  {
    HSQOBJECT cls;
    sq_getstackobj(s.vm, -1, &cls);
    // An instance of a stub class counts as found but adds no source, so a Computed that captures
    // only stubs is accepted with an empty source list.
    found = std::any_of(s.graph.stubClasses.begin(), s.graph.stubClasses.end(), [&](const Sqglue::Object &c) {
      return c.GetObject().tag == cls.tag && c.GetObject().val.raw == cls.val.raw;
    });
  }
  sq_settop(s.vm, top);
  return found;
}

bool scan_function(SourceSearch &s, const HSQOBJECT &fn)
{
  const void *key = reinterpret_cast<const void *>(fn.val.raw);
  if (std::find(s.scanned.begin(), s.scanned.end(), key) != s.scanned.end())
    return false;
  s.scanned.push_back(key);
  bool found = false;
  SQInteger top = sq_gettop(s.vm);
  sq_pushobject(s.vm, fn);
  for (SQUnsignedInteger i = 0;; i++)
  {
    const SQChar *name = sq_getfreevariable(s.vm, top + 1, i);
    if (!name)
      break;
    HSQOBJECT value;
    sq_getstackobj(s.vm, -1, &value);
    // Uses |= rather than ||, so that classify runs for every variable and no source is missed
    // after the first hit.
    found |= classify(s, value, name);
    sq_poptop(s.vm);
  }
  sq_settop(s.vm, top);
  if (fn.tag == OT_CLOSURE)
  {
    // The closure keeps its prototype (and so the literals) alive meanwhile.
    const SQFunctionProto *proto = fn.val.pClosure->function;
    for (SQInt32 i = 0; i < proto->nLiterals; i++)
      found |= classify(s, proto->literals[i], "#constant");
  }
  return found;
}

// Expects the new instance at stack index 1 and the closure at 2.
SQInteger constructor(SQVM *vm)
{
  if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != OT_CLOSURE)
    return sq_throwerror(vm, "Computed object requires closure as argument");
  SQInteger nparams = 0, nfree = 0;
  sq_getclosureinfo(vm, 2, &nparams, &nfree);
  // The count includes the hidden `this`: function() has 1, and function(prev) has 2 and receives
  // the previous value.
  if (nparams != 1 && nparams != 2)
  {
    char msg[96];
    std::snprintf(msg, sizeof msg, "Computed function must accept 1 or 2 arguments, but has %d", int(nparams));
    return sq_throwerror(vm, msg);
  }
  ObservablesGraph *graph = ObservablesGraph::getFromVm(vm);
  if (!graph)
    return sq_throwerror(vm, "Internal error, no graph");
  HSQOBJECT fn;
  sq_getstackobj(vm, 2, &fn);
  SourceSearch search{vm, *graph, {}, {}};
  if (!scan_function(search, fn))
    return sq_throwerror(vm, "Computed must have at least one source observable");
  search.sources.shrink_to_fit();
  std::vector<SourceRef> sources = std::move(search.sources);
  NodeId id = graph->createComputed(fn, sources, nparams == 2);
  // The instance gets its handle before the function runs, so the node stays tied to the instance
  // on the error paths below too.
  ComputedType::SetInstance(vm, 1, new ComputedHandle(id, graph));

  Sqglue::Function compute(vm, 2);
  Sqglue::Object result;
  // While the function runs, this node is the one being recalculated, so graph errors can name it.
  // The outer node is put back before `ok` is tested, which keeps nested creation right after a
  // failure as well.
  NodeId outer = graph->exchangeRecalcNode(id);
  // There is no previous value yet, so a two-parameter function gets the marker that scripts know
  // as FRP_INITIAL.
  bool ok = nparams == 2 ? compute.Evaluate(Sqglue::Object(vm, [] {
                             HSQOBJECT marker{OT_USERPOINTER, 0, {0}};
                             marker.val.pUserPointer = frp_initial_marker();
                             return marker;
                           }()),
                                            result)
                         : compute.Evaluate(result);
  graph->exchangeRecalcNode(outer);
  if (!ok)
    return sq_throwerror(vm, "Failed to calculate initial computed value - error in function");
  // Fetched only now, because the function may have created nodes and moved the array, or released
  // this one.
  ObservableNode *n = graph->node(id);
  if (!n)
    return sq_throwerror(vm, "Node lost during setup");
  graph->assignValue(n->value, result.GetObject(), true);
  std::vector<NodeId> source_ids;
  for (SourceRef &src : n->sources)
    if (const ObservableNode *sn = graph->node(src.id))
    {
      // Recorded after the evaluation, so the first pull sees no change: a source at count 7 is
      // stored as 7 and causes a recomputation only from 8 on.
      src.seenChangeCount = sn->changeCount;
      source_ids.push_back(src.id);
    }
  for (NodeId s : source_ids)
    graph->addDependent(s, id);
  n = graph->node(id);
  // triggerRoot pulls at once only from immediate roots, so an immediate node needs its sources
  // immediate too.
  if (n && n->has(NODE_IMMEDIATE))
    for (NodeId s : source_ids)
      graph->markImmediate(s);
  return 0;
}

SQInteger refuse_change(SQVM *vm) { return sq_throwerror(vm, "Can't modify computed observable"); }
SQInteger refuse_trigger(SQVM *vm) { return sq_throwerror(vm, "Triggering computed observable is not allowed"); }

// Returns a table from source name to stored value. It does not pull, so a dirty computed source
// shows its last result, and sources sharing a name share one slot.
SQInteger get_sources(SQVM *vm)
{
  if (!ComputedType::IsInstance(vm, 1))
    return SQ_ERROR;
  ComputedHandle *h = ComputedType::GetNativeObject(vm, 1);
  if (!h || !h->graph)
    return sq_throwerror(vm, "Invalid computed");
  const ObservableNode *n = h->liveNode();
  if (!n)
    return sq_throwerror(vm, "Stale computed");
  sq_newtable(vm);
  for (const SourceRef &src : std::vector<SourceRef>(n->sources))
    if (const ObservableNode *sn = h->graph->node(src.id))
    {
      sq_pushstring(vm, src.name.c_str(), SQInteger(src.name.size()));
      sq_pushobject(vm, sn->value);
      sq_newslot(vm, -3, SQBool(0));
    }
  return 1;
}
} // namespace

namespace detail
{
// The watched class must be registered first, as this one derives from it; bind_frp keeps that
// order.
Sqglue::Object register_computed_class(SQVM *vm)
{
  auto cls = ComputedType::RegisterDerived<WatchedHandle>(vm, "ComputedValue");
  cls.BindConstructor(&constructor, -1)
      .BindDeclared(&refuse_change, "instance.mutate(...): null")
      .BindDeclared(&refuse_change, "instance.set(...): null")
      .BindDeclared(&refuse_change, "instance.modify(...): null")
      .BindDeclared(&refuse_trigger, "instance.trigger(...): instance")
      .Getter("used", &ComputedHandle::used)
      .BindDeclared(&get_sources, "instance.getSources(): table");
  Sqglue::Object cls_object = cls.GetClassObject();
  // Set only on a class that registered properly, and shared with the watched class.
  if (cls.IsValid())
    Sqglue::detail::set_class_native(vm, cls_object.GetObject(), "_tostring", &watched_to_string, 1);
  return cls_object;
}

void register_native_watched_class(SQVM *vm)
{
  Sqglue::ClassType<NativeWatchedHandle>::RegisterDerived<WatchedHandle>(vm, "NativeWatched");
}
} // namespace detail
} // namespace sqfrp
