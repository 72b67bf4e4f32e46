// The script class Watched ("ScriptValueObservable"): a mutable observable
// value, one node of the VM's graph per instance.
#include <frp/frpModule.h>

#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueTable.h>

#include <debug/tarsLog.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace sqfrp
{
// Binds graph nodes to script instances: a WatchedHandle holds a graph pointer and a node id, and
// the native functions work on the node behind them. Most entry points go through resolve_this,
// and set, modify and mutate then ask mutation_allowed before writing. Set and modify finish in
// store_value, while mutate lets the callback edit the container in place and triggers the graph
// itself. Script callbacks can release the node, so it is looked up again after they return.
// Creating a node first releases the one the handle held before.
void WatchedHandle::createWatched(ObservablesGraph *g, const HSQOBJECT &value)
{
  releaseNode();
  graph = g;
  id = g->createWatched(value);
}

// Index 0xFFFFFFFF means the handle has no node, which resolve_this also relies on. Both fields
// are reset, so a repeated call finds no graph and does nothing.
void WatchedHandle::releaseNode()
{
  if (graph && id.index != 0xFFFFFFFFu)
    graph->releaseNode(id);
  graph = nullptr;
  id = NodeId();
}

// Still returns the value after reporting; the report depends on the deprecation setting, and
// scripts that use get() do not come through here.
Sqglue::Object WatchedHandle::value() const
{
  if (graph && warn_on_deprecated_methods())
    graph->errorReport(".value is deprecated, use get() instead");
  return getValue();
}

bool WatchedHandle::getDeferred() const
{
  const ObservableNode *n = liveNode();
  return n && n->has(NODE_DEFERRED);
}

void WatchedHandle::setDeferred(const Sqglue::Object &flag)
{
  ObservableNode *n = liveNode();
  if (!n)
    return;
  // Any script value is accepted and reduced to its truth value, with the VM stack left as it was.
  SQUnsignedInteger b = 0;
  sq_pushobject(graph->getVM(), flag.GetObject());
  sq_tobool(graph->getVM(), -1, &b);
  sq_poptop(graph->getVM());
  n->set(NODE_DEFERRED, b != 0);
  // Called after the bit is written, so that the graph works from the new setting.
  graph->updateImmediateFlag(id);
}

int WatchedHandle::timeChangeReq() const
{
  const ObservableNode *n = liveNode();
  return n ? n->timeChangeReq : 0;
}

int WatchedHandle::timeChanged() const
{
  const ObservableNode *n = liveNode();
  return n ? n->timeChanged : 0;
}

// A node without an entry may be changed by any caller; the first closure listed here turns the
// restriction on for that node.
void WatchedHandle::whiteListMutatorClosure(const Sqglue::Object &closure)
{
  if (!liveNode())
    return;
  auto &list = graph->mutatorWhitelist();
  auto it = std::lower_bound(list.begin(), list.end(), id.index,
                             [](const auto &entry, uint32_t index) { return entry.first < index; });
  // Inserting at the lower bound keeps the list sorted by node index, which the binary search in
  // mutation_allowed needs. With entries for 3 and 9, one for 5 goes between them.
  if (it == list.end() || it->first != id.index)
    it = list.insert(it, {id.index, {}});
  it->second.push_back(closure);
}

namespace
{
using WatchedType = Sqglue::ClassType<WatchedHandle>;

enum class Strictness
{
  Subscribe, // no graph: invalid; stale: stale
  Modify,    // also the VM of the graph
};

// Raises the instance check's error for anything else. A subclass
// instance whose constructor never ran the bound one has no handle, which
// the members report as "Invalid observable".
bool is_watched_instance(SQVM *vm)
{
  // The quiet tests come first because the last one raises an error; it is reached only when both
  // have failed.
  return WatchedType::IsInstanceQuiet(vm, 1) || detail::is_script_watched_subclass(vm, 1) ||
         WatchedType::IsInstance(vm, 1);
}

// The order matters: the graph pointer has to be known before its VM or the node's liveness can be
// asked for. Every null return leaves an error raised, so callers just return SQ_ERROR. The result
// holds until script code runs, which is why modify calls this a second time.
WatchedHandle *resolve_this(SQVM *vm, Strictness strictness)
{
  if (!is_watched_instance(vm))
    return nullptr;
  WatchedHandle *h = WatchedType::GetNativeObject(vm, 1);
  if (!h || !h->graph || h->id.index == 0xFFFFFFFFu)
  {
    sq_throwerror(vm, "Invalid observable");
    return nullptr;
  }
  if (strictness == Strictness::Modify && h->graph->getVM() != vm)
  {
    sq_throwerror(vm, "Invalid VM");
    return nullptr;
  }
  if (!h->graph->isLive(h->id))
  {
    sq_throwerror(vm, "Stale observable");
    return nullptr;
  }
  return h;
}

// Identity, not equality of contents. The tag is compared as well, because equal raw bits under
// different types are different values.
bool same_object(const HSQOBJECT &a, const HSQOBJECT &b) { return a.tag == b.tag && a.val.raw == b.val.raw; }

// Whether the caller may change the observable; false with the error raised.
bool mutation_allowed(SQVM *vm, WatchedHandle &h)
{
  auto &list = h.graph->mutatorWhitelist();
  auto it = std::lower_bound(list.begin(), list.end(), h.id.index,
                             [](const auto &entry, uint32_t index) { return entry.first < index; });
  if (it != list.end() && it->first == h.id.index)
  {
    if (SQ_FAILED(sq_getcallee(vm)))
      return false;
    HSQOBJECT caller;
    sq_getstackobj(vm, -1, &caller);
    sq_poptop(vm);
    // Only script closures are held to the list; a caller with any other tag passes.
    if (caller.tag == OT_CLOSURE &&
        std::none_of(it->second.begin(), it->second.end(),
                     [&](const Sqglue::Object &o) { return same_object(o.GetObject(), caller); }))
    {
      sq_throwerror(vm, "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to "
                        "fix this)");
      return false;
    }
  }
  // This reports the change but does not refuse it: the function still returns true and the write
  // goes ahead.
  if (h.graph->insideCheckedSubscriber)
    h.graph->errorReport("Trying to modify Watched from subscriber, use subscribe_with_nasty_disregard_of_frp_update() "
                         "for this");
  return true;
}

SQInteger constructor(SQVM *vm)
{
  // Slot 1 is the instance itself, so a top of 2 means one argument. With none, the observable
  // starts as null.
  if (sq_gettop(vm) > 2)
    return sq_throwerror(vm, "Too many arguments");
  HSQOBJECT initial{OT_NULL, 0, {0}};
  if (sq_gettop(vm) == 2)
    sq_getstackobj(vm, 2, &initial);
  ObservablesGraph *graph = ObservablesGraph::getFromVm(vm);
  if (!graph)
    return sq_throwerror(vm, "Internal error, no graph");
  auto *h = new WatchedHandle(NodeId(), nullptr);
  h->createWatched(graph, initial);
  WatchedType::SetInstance(vm, 1, h);
  return 0;
}

SQInteger subscribe_as(SQVM *vm, bool checked)
{
  WatchedHandle *h = resolve_this(vm, Strictness::Subscribe);
  if (!h)
    return SQ_ERROR;
  SQInteger nparams = 0, nfree = 0;
  sq_getclosureinfo(vm, 2, &nparams, &nfree);
  // The count includes the hidden this, so function(v) reports 2. Counts below -1 are let through
  // as well: -2 passes, -1 does not.
  if (nparams != 2 && nparams >= -1)
  {
    char msg[96];
    std::snprintf(msg, sizeof msg, "Subscriber function must accept 2 parameters (actual count is %d)", int(nparams));
    return sq_throwerror(vm, msg);
  }
  const ObservableNode *n = h->liveNode();
  HSQOBJECT fn;
  sq_getstackobj(vm, 2, &fn);
  bool listed = std::any_of(n->subscribers.begin(), n->subscribers.end(),
                            [&](const Sqglue::Function &s) { return same_object(s.GetClosure().GetObject(), fn); });
  // addSubscriber answers a full non-checked part only with false, so the script error is raised
  // here. A function already listed needs no new slot and is exempt from the limit.
  if (!listed && !checked && n->nonCheckedCount >= 255)
    return sq_throwerror(vm, "Non-checked subscriber count is 255 max. Limit exceeded.");
  h->graph->addSubscriber(h->id, Sqglue::Function(vm, 2), checked);
  // Returning the instance lets scripts chain calls.
  sq_push(vm, 1);
  return 1;
}

SQInteger subscribe(SQVM *vm) { return subscribe_as(vm, true); }
SQInteger subscribe_non_checked(SQVM *vm) { return subscribe_as(vm, false); }

SQInteger unsubscribe(SQVM *vm)
{
  WatchedHandle *h = resolve_this(vm, Strictness::Subscribe);
  if (!h)
    return SQ_ERROR;
  ObservableNode *n = h->liveNode();
  HSQOBJECT fn;
  sq_getstackobj(vm, 2, &fn);
  auto it = std::find_if(n->subscribers.begin(), n->subscribers.end(),
                         [&](const Sqglue::Function &s) { return same_object(s.GetClosure().GetObject(), fn); });
  if (it != n->subscribers.end())
  {
    // Removing from the front part must shrink its count, or the first checked subscriber would be
    // taken for a non-checked one. From [a, b, C] with a count of 2, dropping b leaves [a, C] and
    // a count of 1.
    if (size_t(it - n->subscribers.begin()) < n->nonCheckedCount)
      n->nonCheckedCount--;
    // The holder goes after the list is consistent: dropping the last
    // reference to the closure may run script code.
    Sqglue::Function dropped;
    dropped.Assign(*it);
    n->subscribers.erase(it);
    // The counterpart of markUsed in addSubscriber: once its last subscriber is gone, a computed
    // node may no longer be needed.
    if (n->subscribers.empty() && n->has(NODE_COMPUTED))
      h->graph->updateUsedFlag(h->id);
  }
  // Gives back the function that was passed, whether or not it was subscribed, unlike subscribe,
  // which returns the instance.
  sq_push(vm, 2);
  return 1;
}

SQInteger dbg_get_listeners(SQVM *vm)
{
  WatchedHandle *h = resolve_this(vm, Strictness::Subscribe);
  if (!h)
    return SQ_ERROR;
  const ObservableNode *n = h->liveNode();
  sq_newtable(vm);
  sq_pushstring(vm, "watchers", -1);
  sq_newarray(vm, 0);
  // Both lists are walked as copies, so changes to the node during the pushes cannot upset the
  // loop.
  for (IObservableWatcher *w : std::vector<IObservableWatcher *>(n->watchers))
  {
    w->getCurScriptInstance().Push();
    sq_arrayappend(vm, -2);
  }
  sq_newslot(vm, -3, SQBool(0));
  sq_pushstring(vm, "subscribers", -1);
  sq_newarray(vm, 0);
  // The node is looked up afresh; if it has gone, the subscribers array stays empty but the table
  // keeps both keys.
  n = h->liveNode();
  if (n)
    for (const Sqglue::Function &s : std::vector<Sqglue::Function>(n->subscribers))
    {
      s.GetClosure().Push();
      sq_arrayappend(vm, -2);
    }
  sq_newslot(vm, -3, SQBool(0));
  return 1;
}

SQInteger trigger(SQVM *vm)
{
  // Works on any handle that has a graph and does not consult the mutator whitelist, since no new
  // value is stored here.
  if (!is_watched_instance(vm))
    return SQ_ERROR;
  WatchedHandle *h = WatchedType::GetNativeObject(vm, 1);
  if (!h || !h->graph)
    return sq_throwerror(vm, "Invalid observable");
  h->graph->trigger(h->id);
  sq_push(vm, 1);
  return 1;
}

// The end of set and modify: the value at idx becomes the node's value.
SQInteger store_value(SQVM *vm, WatchedHandle &h, SQInteger idx)
{
  // Refused before anything is stored, so a script function passed to set, or returned by a modify
  // callback, leaves the old value in place.
  if (sq_gettype(vm, idx) == OT_CLOSURE)
    return sq_throwerror(vm, "Updating observable via callback is no longer supported, use mutate()");
  h.setValue(Sqglue::Object::FromStack(vm, idx));
  return 0;
}

SQInteger set(SQVM *vm)
{
  WatchedHandle *h = resolve_this(vm, Strictness::Modify);
  if (!h || !mutation_allowed(vm, *h))
    return SQ_ERROR;
  return store_value(vm, *h, 2);
}

SQInteger function_params(SQVM *vm, SQInteger idx)
{
  SQInteger nparams = 0, nfree = 0;
  sq_getclosureinfo(vm, idx, &nparams, &nfree);
  return nparams;
}

// The format must contain exactly one %d, because the count is passed as a single int.
SQInteger raise_count(SQVM *vm, const char *format, SQInteger count)
{
  char msg[128];
  std::snprintf(msg, sizeof msg, format, int(count));
  return sq_throwerror(vm, msg);
}

SQInteger modify(SQVM *vm)
{
  WatchedHandle *h = resolve_this(vm, Strictness::Modify);
  if (!h || !mutation_allowed(vm, *h))
    return SQ_ERROR;
  SQInteger nparams = function_params(vm, 2);
  // Two parameters are the hidden this and the previous value.
  if (nparams != 2)
    return raise_count(vm, "Callback must be a function with 1 argument (previous value), but arguments count is %d",
                       nparams);
  Sqglue::Function fn(vm, 2);
  Sqglue::Object result;
  // What the callback returns becomes the new value; the node is not touched until the checks
  // below have passed again.
  if (!fn.Evaluate(Sqglue::Object(vm, h->liveNode()->value), result))
    return sq_throwerror(vm, "Callback failure");
  // The function may have released the instance's node or changed the rules.
  h = resolve_this(vm, Strictness::Modify);
  if (!h || !mutation_allowed(vm, *h))
    return SQ_ERROR;
  // A result without a VM holds nothing, so null is pushed in its place and store_value finds a
  // value at -1 in either case.
  result.GetVM() ? result.Push() : sq_pushnull(vm);
  // The outcome is kept until the pushed result is popped, so a refusal by store_value still
  // reaches the script.
  SQInteger r = store_value(vm, *h, -1);
  sq_poptop(vm);
  return r;
}

SQInteger mutate(SQVM *vm)
{
  WatchedHandle *h = resolve_this(vm, Strictness::Modify);
  if (!h || !mutation_allowed(vm, *h))
    return SQ_ERROR;
  SQInteger nparams = function_params(vm, 2);
  if (nparams != 2)
    return raise_count(vm, "Callback must accept a value to mutate, but arguments count is %d", nparams);
  HSQOBJECT value = h->liveNode()->value;
  // The callback edits the object it is given and its return value is not used, so only types
  // shared by reference make sense. An edit to a number or string would be lost.
  switch (value.tag)
  {
    case OT_ARRAY:
    case OT_CLASS:
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: break;
    default:
    {
      char msg[128];
      std::snprintf(msg, sizeof msg, "Only containers can be mutated by callback, current value is of type '%s'",
                    sq_gettypename(value.tag));
      return sq_throwerror(vm, msg);
    }
  }
  // Graph and id are copied out because the callback may destroy the instance, and the handle with
  // it.
  ObservablesGraph *graph = h->graph;
  NodeId id = h->id;
  // This clears the flag on the local copy of the slot only: the callback gets a writable
  // reference while the node's own value keeps its flag. The assignment after the callback applies
  // the setting again.
  if (graph->allObservablesImmutable)
    value.flags &= ~SQOBJ_FLAG_IMMUTABLE;
  Sqglue::Object ref(vm, value);
  Sqglue::Function fn(vm, 2);
  if (!fn.Execute(ref))
    return sq_throwerror(vm, "Callback failure");
  // Fetched again by id, as the callback may have released the node or caused others to be
  // created.
  ObservableNode *n = graph->node(id);
  if (!n)
    return sq_throwerror(vm, "Observable destroyed during mutate");
  graph->assignValue(n->value, ref.GetObject(), graph->allObservablesImmutable);
  n->timeChangeReq = n->timeChanged = graph->nowMsec();
  // The container is the same object before and after, so there is nothing to compare and every
  // successful mutate counts as a change.
  n->changeCount++;
  // Dependents are marked before the trigger, so that they are already dirty when the change
  // spreads.
  graph->markDependentsDirty(id);
  graph->triggerRoot(id);
  return 0;
}

} // namespace

namespace detail
{
// The binding layer's instance check refuses instances of script classes
// derived from Watched (their class carries no tag), but scripts derive
// their own observables from it: its class is looked for along the bases.
bool is_script_watched_subclass(SQVM *vm, SQInteger idx)
{
  Sqglue::Object watched = WatchedType::GetClassObject(vm);
  if (sq_gettype(vm, idx) != OT_INSTANCE || watched.IsNull())
    return false;
  SQInteger top = sq_gettop(vm);
  bool found = false;
  sq_push(vm, idx);
  // Each step pushes the next base on top of the stack. For B derived from A derived from Watched,
  // the walk sees B, A and then Watched, where it succeeds. It stops at the first base that is not
  // a class, and the saved top discards everything pushed.
  if (SQ_SUCCEEDED(sq_getclass(vm, -1)))
    while (true)
    {
      HSQOBJECT cls;
      sq_getstackobj(vm, -1, &cls);
      if (cls.val.raw == watched.GetObject().val.raw)
      {
        found = true;
        break;
      }
      if (SQ_FAILED(sq_getbase(vm, -1)) || sq_gettype(vm, -1) != OT_CLASS)
        break;
    }
  sq_settop(vm, top);
  return found;
}

SQInteger watched_to_string(SQVM *vm)
{
  WatchedHandle *h = WatchedType::GetNativeObject(vm, 1);
  // Both quiet checks must hold for the computed wording; an instance of a script subclass fails
  // them and is shown as "Observable".
  const char *word = WatchedType::IsInstanceQuiet(vm, 1) && Sqglue::ClassType<ComputedHandle>::IsInstanceQuiet(vm, 1)
                         ? "ComputedValue"
                         : "Observable";
  const ObservableNode *n = h ? h->liveNode() : nullptr;
  std::string text;
  char buf[256];
  if (!n)
  {
    std::snprintf(buf, sizeof buf, "%s (stale)", word);
    text = buf;
  }
  else
  {
    const char *func = n->initInfo ? n->initInfo->funcName.c_str() : "<unknown>";
    // The function name is cut at 100 characters, which keeps the whole line within the buffer
    // however long the script's name is.
    std::snprintf(buf, sizeof buf, "%s (0x%llx) %.100s | %d watchers, %d subscribers", word,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)), func, int(n->watchers.size()),
                  int(n->subscribers.size()));
    text = buf;
    if (n->has(NODE_COMPUTED))
      text += ", " + std::to_string(n->sources.size()) + " sources";
    Sqglue::Object value(vm, n->value);
    value.Push();
    if (SQ_SUCCEEDED(sq_tostring(vm, -1)))
    {
      const SQChar *s = "";
      SQInteger len = 0;
      // Taken with its length, so a string with embedded zero characters is shown in full.
      sq_getstringandsize(vm, -1, &s, &len);
      text += ", value = ";
      text.append(s, size_t(len));
      sq_poptop(vm);
    }
    else
      sq_reseterror(vm);
    sq_poptop(vm);
  }
  sq_pushstring(vm, text.c_str(), SQInteger(text.size()));
  return 1;
}

Sqglue::Object register_watched_class(SQVM *vm)
{
  auto cls = WatchedType::Register(vm, "ScriptValueObservable");
  // Scripts see the names inside these strings, not the C++ ones: subscribe_non_checked is
  // subscribe_with_nasty_disregard_of_frp_update, which the error text in mutation_allowed also
  // quotes. The constructor checks its own argument count.
  cls.BindConstructor(&constructor, -1)
      .BindDeclared(&subscribe, "instance.subscribe(handler: function): instance")
      .BindDeclared(&subscribe_non_checked,
                    "instance.subscribe_with_nasty_disregard_of_frp_update(handler: function): instance")
      .BindDeclared(&unsubscribe, "instance.unsubscribe(handler: function): any")
      .BindDeclared(&dbg_get_listeners, "instance.dbgGetListeners(): table")
      .Getter("deferred", &WatchedHandle::getDeferred)
      .Setter("deferred", &WatchedHandle::setDeferred)
      .BindMethod("setDeferred", &WatchedHandle::setDeferred)
      .Getter("value", &WatchedHandle::value)
      .BindMethod("get", &WatchedHandle::get)
      .Getter("timeChangeReq", &WatchedHandle::timeChangeReq)
      .Getter("timeChanged", &WatchedHandle::timeChanged)
      .BindDeclared(&trigger, "instance.trigger(): instance")
      .BindMethod("trace", &WatchedHandle::trace)
      .BindMethod("whiteListMutatorClosure", &WatchedHandle::whiteListMutatorClosure)
      .BindDeclared(&set, "instance.set(value: any): null")
      .BindDeclared(&modify, "instance.modify(fn: function): null")
      .BindDeclared(&mutate, "instance.mutate(fn: function): null");
  Sqglue::Object cls_object = cls.GetClassObject();
  if (cls.IsValid())
    Sqglue::detail::set_class_native(vm, cls_object.GetObject(), "_tostring", &watched_to_string, 1);
  return cls_object;
}
} // namespace detail
} // namespace sqfrp
