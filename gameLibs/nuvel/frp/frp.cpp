// The graph's node array, creation sites, release and shutdown. Propagation
// lives in frpPropagation.cpp, the subscriber queue in frpSubscribers.cpp.
#include <frp/frp.h>

#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <nuvel/debugInfo.h>
#include <nuvel/baseLib.h>
#include <nuvel/sqstdErrors.h>
#include <osApiWrappers/tarsSpinLock.h>
#include <osApiWrappers/tarsTime.h>

#include <algorithm>

namespace sqfrp
{

namespace
{
// Only its address matters: the graph's key in the VM's registry.
const int32_t graph_registry_key = 0;

// Holds the nodes of one graph in reusable slots, addressed by index plus generation, so an id
// kept after its node was freed no longer matches the slot. A graph enters itself in its VM's
// registry table and in a process-wide list kept under a spin lock. Freed nodes move their script
// references to releaseList, which is drained only once the node is fully detached, because
// dropping a reference may run code that comes back into the graph. After shutdown(true) the
// destructor leaves the VM alone.
struct GraphList
{
  SpinLock lock;
  // Pointers only, without ownership. The order is not kept, since removal moves the last entry
  // into the gap.
  std::vector<ObservablesGraph *> graphs;
};
// Built on first use, so a graph constructed during static initialisation finds the list ready.
GraphList &graph_list()
{
  static GraphList list;
  return list;
}

// Leaves two values on the stack, the table below the key. The table is at -2 for a lookup or
// delete and at -3 once a value is pushed; the caller restores the top.
void push_registry_key(SQVM *vm)
{
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, const_cast<int32_t *>(&graph_registry_key));
}

std::string text_or_empty(const SQChar *s) { return s ? std::string(s) : std::string(); }
} // namespace

// Needs a non-null VM, as its stack is used at once.
ObservablesGraph::ObservablesGraph(SQVM *vm_, const char *name_) : vm(vm_)
{
  deferredSet.max_load_factor(1.0f);
  setName(name_);
  SQInteger top = sq_gettop(vm);
  push_registry_key(vm);
  // Success is the failure case here: the key exists only if another graph of this VM stored it.
  if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
  {
    sq_settop(vm, top);
    TARS_FATAL("Only one FRP graph per VM is allowed");
  }
  sq_settop(vm, top);
  push_registry_key(vm);
  // The registry holds a bare pointer, so the destructor has to remove the slot while the VM still
  // runs.
  sq_pushuserpointer(vm, this);
  sq_rawset(vm, -3);
  sq_settop(vm, top);
  GraphList &list = graph_list();
  SpinLockHolder hold(list.lock);
  list.graphs.push_back(this);
}

ObservablesGraph::~ObservablesGraph()
{
  if (vm && !closing)
  {
    SQInteger top = sq_gettop(vm);
    push_registry_key(vm);
    sq_rawdeleteslot(vm, -2, SQBool(0));
    sq_settop(vm, top);
  }
  {
    // The inner block gives the lock back before the clears below, since releasing script
    // references can run code that must not execute under a spin lock.
    GraphList &list = graph_list();
    SpinLockHolder hold(list.lock);
    auto it = std::find(list.graphs.begin(), list.graphs.end(), this);
    if (it != list.graphs.end())
    {
      *it = list.graphs.back();
      list.graphs.pop_back();
    }
  }
  if (closing)
  {
    // The VM may be gone: forget the references without dropping them
    // (after shutdown(true) nothing is left here unless scripts ran since).
    auto forget = [](Sqglue::Object &o) { new (&o) Sqglue::Object(); };
    // Placement new lays an empty object over the old one without running its destructor, so the
    // clears below destroy empties and never call into the VM.
    for (Sqglue::Object &o : stubClasses)
      forget(o);
    auto forgetCall = [&](QueuedSubscriberCall &c) {
      new (&c.subscriber) Sqglue::Function();
      forget(c.value);
    };
    for (QueuedSubscriberCall &c : fillingQueue)
      forgetCall(c);
    for (QueuedSubscriberCall &c : runningQueue)
      forgetCall(c);
    for (ObservableNode &n : nodes)
      for (Sqglue::Function &f : n.subscribers)
        new (&f) Sqglue::Function();
  }
  // With the VM alive, these clears are what really drops the references.
  stubClasses.clear();
  fillingQueue.clear();
  runningQueue.clear();
  for (ObservableNode &n : nodes)
  {
    delete n.initInfo;
    n.initInfo = nullptr;
    n.subscribers.clear();
  }
  // Whitelist and release-list references are the owner's to drop through shutdown.
  for (auto &entry : whitelist)
    for (Sqglue::Object &o : entry.second)
      new (&o) Sqglue::Object();
}

// Gives null when no graph is registered for the VM, and restores the stack on both paths.
ObservablesGraph *ObservablesGraph::getFromVm(SQVM *vm)
{
  SQInteger top = sq_gettop(vm);
  ObservablesGraph *graph = nullptr;
  push_registry_key(vm);
  if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
  {
    SQUserPointer p = nullptr;
    if (SQ_SUCCEEDED(sq_getuserpointer(vm, -1, &p)))
      graph = static_cast<ObservablesGraph *>(p);
  }
  sq_settop(vm, top);
  return graph;
}

// The lock covers the copying only; the caller must know that the graphs live as long as it uses
// the pointers.
std::vector<ObservablesGraph *> ObservablesGraph::getAllGraphs()
{
  GraphList &list = graph_list();
  SpinLockHolder hold(list.lock);
  return list.graphs;
}

void ObservablesGraph::setName(const char *name_) { name = name_ ? name_ : ""; }

int ObservablesGraph::nowMsec() const { return msecClock ? msecClock() : get_time_msec(); }

// The call counter spans a whole nest of triggers: going from depth 2 to 1 keeps it, from 1 to 0
// clears it.
void ObservablesGraph::leaveTrigger()
{
  if (triggerDepth > 0)
    triggerDepth--;
  if (triggerDepth == 0)
    subscriberCalls = 0;
}

// Writes to the log only and raises no script error, so the calling operation carries on or
// returns its own failure.
void ObservablesGraph::errorReport(const char *msg)
{
  if (vm && SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)))
  {
    const SQChar *stack = "";
    sq_getstring(vm, -1, &stack);
    logerr("[frp:error] %s\n%s", msg, stack);
    // Popped after logging, because `stack` points into the string held on the VM's stack.
    sq_pop(vm, 1);
  }
  else
    logerr("[frp:error] %s (no stack)", msg);
}

// Reuses the slot freed last before it grows the array. Growth moves the nodes, so no
// ObservableNode reference may be held across this call.
NodeId ObservablesGraph::allocNode()
{
  uint32_t index;
  if (!freeSlots.empty())
  {
    index = freeSlots.back();
    freeSlots.pop_back();
  }
  else
  {
    if (nodes.size() == nodes.capacity())
    {
      size_t cap = nodes.capacity();
      // Doubles up to 32 and then adds half, rounded up: 1, 2, 4, 8, 16, 32, 48, 72.
      nodes.reserve(cap == 0 ? 1 : cap <= 25 ? cap * 2 : cap + (cap + 1) / 2);
    }
    index = uint32_t(nodes.size());
    nodes.emplace_back();
  }
  ObservableNode &n = nodes[index];
  // The generation survives the reset. If slot 5 was freed at generation 0, its next id is {5, 1}
  // and an old {5, 0} stays stale.
  uint32_t gen = n.generation;
  delete n.initInfo;
  n = ObservableNode();
  n.generation = gen;
  n.flags = NODE_ALIVE;
  return NodeId{index, gen};
}

void ObservablesGraph::fillInitInfoFromStack(InitInfo &info)
{
  if (!vm)
  {
    info.funcName = info.sourceName = "<no VM>";
    info.line = -1;
    return;
  }
  SQStackInfos si{};
  bool found = false;
  // Takes level 2 if it has a line number and falls back to level 3.
  for (SQInteger level : {2, 3})
    if (sq_stackinfos(vm, level, &si) >= 0 && si.line >= 0)
    {
      found = true;
      break;
    }
  if (!found)
  {
    info.funcName = info.sourceName = "<no stack>";
    info.line = -1;
    return;
  }
  info.funcName = text_or_empty(si.funcname);
  info.sourceName = text_or_empty(si.source);
  info.line = int(si.line);
}

// The node starts deferred and not immediate. Creating one inside a computation is reported by
// graphChangedCheck but still succeeds.
NodeId ObservablesGraph::createWatched(const HSQOBJECT &value)
{
  NodeId id = allocNode();
  ObservableNode &n = nodes[id.index];
  assignValue(n.value, value, allObservablesImmutable);
  n.set(NODE_DEFERRED, true);
  n.set(NODE_IMMEDIATE, false);
  n.initInfo = new InitInfo();
  fillInitInfoFromStack(*n.initInfo);
  n.timeChanged = n.timeChangeReq = nowMsec();
  graphChangedCheck();
  return id;
}

// Swaps `sources` into the node, leaving the caller's vector with the node's empty one. It neither
// evaluates the function nor adds the node to its sources' dependents; the script constructor does
// both afterwards.
NodeId ObservablesGraph::createComputed(const HSQOBJECT &function, std::vector<SourceRef> &sources,
                                        bool takesPrevValue)
{
  NodeId id = allocNode();
  ObservableNode &n = nodes[id.index];
  n.set(NODE_COMPUTED | NODE_DEFERRED, true);
  n.set(NODE_IMMEDIATE, false);
  n.set(NODE_TAKES_PREV_VALUE, takesPrevValue);
  assignValue(n.function, function, false);
  std::swap(n.sources, sources);
  n.initInfo = new InitInfo();
  SQFunctionInfoRecord fi{};
  // The place where the function was defined is preferred to the place of the call, which serves
  // when the VM has no record for the function.
  if (SQ_SUCCEEDED(sq_ext_getfuncinfo(&n.function, &fi)))
  {
    n.initInfo->funcName = text_or_empty(fi.name);
    n.initInfo->sourceName = text_or_empty(fi.source);
    n.initInfo->line = int(fi.line);
  }
  else
    fillInitInfoFromStack(*n.initInfo);
  n.timeChanged = n.timeChangeReq = nowMsec();
  graphChangedCheck();
  return id;
}

// Only reports: the change has already been made when this is called, and it is not undone.
void ObservablesGraph::graphChangedCheck()
{
  if (computationDepth <= 0)
    return;
  char buf[1024];
  if (!recalcNode.isEmpty())
    snprintf(buf, sizeof(buf), "FRP graph %p changed during recalc of %s\nMove side-effects to subscriber",
             (void *)this, describe(recalcNode).c_str());
  else
    snprintf(buf, sizeof(buf), "FRP graph %p changed during graph computation\nMove side-effects to subscriber",
             (void *)this);
  errorReport(buf);
}

// Hands the slot's own reference to the list without touching the count, and nulls the slot so
// that it can't be dropped twice.
void ObservablesGraph::toRelease(HSQOBJECT &o)
{
  releaseList.push_back(o);
  o = HSQOBJECT{OT_NULL, 0, {0}};
}

void ObservablesGraph::removeWhitelist(uint32_t index)
{
  // The whitelist is sorted by node index; the erase below keeps that order.
  auto it = std::lower_bound(whitelist.begin(), whitelist.end(), index,
                             [](const auto &e, uint32_t i) { return e.first < i; });
  if (it == whitelist.end() || it->first != index)
    return;
  for (Sqglue::Object &o : it->second)
  {
    HSQOBJECT h = o.GetObject();
    // The list needs a reference of its own, as erasing the entry drops the wrapper's. A count of
    // 1 goes to 2 and back to 1, so nothing dies here.
    if (sq_is_ref_counted(h.tag))
      sq_addref(vm, &h);
    releaseList.push_back(h);
  }
  whitelist.erase(it);
}

// Does not unlink the node from its sources or drain releaseList: releaseNode does both around
// this call, and shutdown clears the surviving nodes' links itself.
void ObservablesGraph::freeNode(NodeId id)
{
  ObservableNode &n = nodes[id.index];
  n.set(NODE_ALIVE, false);
  n.generation++;
  // Searches afresh after each erase, so no iterator is used once it may be invalid.
  for (auto it = deferredSet.find(id); it != deferredSet.end(); it = deferredSet.find(id))
    deferredSet.erase(it);
  toRelease(n.value);
  toRelease(n.function);
  n.sources.clear();
  n.dependents.clear();
  n.watchers.clear();
  std::vector<Sqglue::Function> subs;
  subs.swap(n.subscribers);
  n.nonCheckedCount = 0;
  delete n.initInfo;
  n.initInfo = nullptr;
  removeWhitelist(id.index);
  freeSlots.push_back(id.index);
  // Subscriber closures go with the release list's drain, not here: their
  // last reference may free objects that release nodes.
  for (Sqglue::Function &f : subs)
  {
    for (const Sqglue::Object *o : {&f.GetEnv(), &f.GetClosure()})
    {
      HSQOBJECT h = o->GetObject();
      if (sq_is_ref_counted(h.tag))
      {
        sq_addref(vm, &h);
        releaseList.push_back(h);
      }
    }
  }
  // `subs` drops its own references now; the list still holds one each.
}

// Each entry is popped before its release, because the release may free an object that releases
// another node, which pushes to and drains this same list. The loop therefore tests for empty
// every time.
void ObservablesGraph::dropReleaseList()
{
  while (!releaseList.empty())
  {
    HSQOBJECT h = releaseList.back();
    releaseList.pop_back();
    if (sq_is_ref_counted(h.tag))
      sq_release(vm, &h);
  }
}

void ObservablesGraph::releaseNode(NodeId id)
{
  if (!isLive(id))
    return;
  {
    nodes[id.index].set(NODE_NOTIFYING_WATCHERS, true);
    // A copy, since a watcher may remove itself from the node's list during the callback.
    std::vector<IObservableWatcher *> watchers = nodes[id.index].watchers;
    for (IObservableWatcher *w : watchers)
      w->onObservableRelease(id);
    if (isLive(id))
      nodes[id.index].set(NODE_NOTIFYING_WATCHERS, false);
  }
  // A callback may have released the node already, and its slot must not be freed twice.
  if (!isLive(id))
    return;
  // Otherwise triggerRoot would record a dead node as the cause of later triggers.
  if (notifyingNode == id)
    notifyingNode = NodeId();
  ObservableNode &n = nodes[id.index];
  if (n.has(NODE_COMPUTED))
  {
    bool wasImmediate = n.has(NODE_IMMEDIATE), wasUsed = n.has(NODE_USED);
    std::vector<NodeId> srcs;
    for (const SourceRef &s : n.sources)
      srcs.push_back(s.id);
    // The links go first because flagWanted reads the dependents lists: this node is still live
    // and would keep its sources flagged.
    for (NodeId s : srcs)
      removeDependent(s, id);
    for (NodeId s : srcs)
    {
      if (wasImmediate)
        updateImmediateFlag(s);
      if (wasUsed)
        updateUsedFlag(s);
    }
  }
  freeNode(id);
  graphChangedCheck();
  // Comes last, when the graph is consistent again, because script objects dying here may call
  // back into it.
  dropReleaseList();
}

// Appends text such as "update, panel.nut:12, value = 5". The stored value is shown without a
// pull, so a dirty node shows its old one.
void ObservablesGraph::describeNode(NodeId id, std::string &out)
{
  if (!isLive(id))
  {
    out += "<stale node>";
    return;
  }
  const ObservableNode &n = nodes[id.index];
  if (!n.initInfo)
  {
    out += "<no init info>";
    return;
  }
  char buf[64];
  snprintf(buf, sizeof(buf), ":%d", n.initInfo->line);
  out += n.initInfo->funcName + ", " + n.initInfo->sourceName + buf;
  if (!vm)
    return;
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, n.value);
  const SQChar *s = nullptr;
  if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s)
    out += std::string(", value = ") + s;
  sq_settop(vm, top);
}

// Adds a "source" slot holding file, line and func to `table`; null info gives "", -1 and "".
void ObservablesGraph::initInfoToTable(const InitInfo *info, const HSQOBJECT &table)
{
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, table);
  sq_pushstring(vm, "source", -1);
  sq_newtable(vm);
  auto text = [&](const char *key, const std::string *value) {
    sq_pushstring(vm, key, -1);
    sq_pushstring(vm, value ? value->c_str() : "", -1);
    sq_newslot(vm, -3, SQBool(0));
  };
  text("file", info ? &info->sourceName : nullptr);
  sq_pushstring(vm, "line", -1);
  sq_pushinteger(vm, info ? info->line : -1);
  sq_newslot(vm, -3, SQBool(0));
  text("func", info ? &info->funcName : nullptr);
  sq_newslot(vm, -3, SQBool(0));
  sq_settop(vm, top);
}

// With false, watched nodes survive with their values but lose subscribers, watchers and
// dependents, and computed nodes are freed. With true every live node goes. The first pass strips
// the subscribers, the second frees nodes.
void ObservablesGraph::shutdown(bool is_closing_vm)
{
  int start = nowMsec();
  TARS_LOG_CONTEXT();
  logdbg("[FRP] '%s' graph shutdown (is_closing_vm = %d): %d nodes total", getName(), int(is_closing_vm),
         int(liveNodeCount()));
  if (is_closing_vm)
    closing = true;
  stubClasses.clear();
  std::vector<Sqglue::Object> closures;
  for (size_t i = 0; i < nodes.size(); i++)
  {
    ObservableNode &n = nodes[i];
    if (!n.has(NODE_ALIVE))
      continue;
    for (const Sqglue::Function &f : n.subscribers)
      closures.push_back(f.GetClosure());
    std::vector<Sqglue::Function> subs;
    subs.swap(n.subscribers); // the closures list keeps them alive
    n.nonCheckedCount = 0;
    subs.clear();
    removeWhitelist(uint32_t(i));
    if (is_closing_vm)
    {
      // Looked up again by index, because dropping subscriber environments above may have run code
      // that grew the array.
      toRelease(nodes[i].function);
      toRelease(nodes[i].value);
    }
  }
  // Closures dying here may release nodes, so the next pass tests NODE_ALIVE again.
  closures.clear();
  for (size_t i = 0; i < nodes.size(); i++)
  {
    ObservableNode &n = nodes[i];
    if (!n.has(NODE_ALIVE))
      continue;
    if (is_closing_vm || n.has(NODE_COMPUTED))
      freeNode(NodeId{uint32_t(i), n.generation});
    else
    {
      n.dependents.clear();
      n.watchers.clear();
      // With no dependents left, this is exactly what flagWanted would give for the immediate
      // flag.
      n.set(NODE_IMMEDIATE, !n.has(NODE_DEFERRED));
    }
  }
  deferredSet.clear();
  dropReleaseList();
  // Reference counting alone can't free cycles; the collector does, and the count logged below
  // comes after it.
  if (vm)
    sq_collectgarbage(vm);
  TARS_LOG_CONTEXT();
  logdbg("[FRP] '%s' shutdown(closing=%d) finished in %d ms, %d nodes remaining", getName(), int(is_closing_vm),
         nowMsec() - start, int(liveNodeCount()));
}

} // namespace sqfrp
