// Change propagation: setting and triggering, dirty marking, lazy pulls,
// recomputation and the immediate/used flags that decide what runs at once.
#include <frp/frp.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsProfiler.h>

#include <algorithm>
#include <cstdio>

namespace sqfrp
{

void ObservablesGraph::assignValue(HSQOBJECT &slot, const HSQOBJECT &value, bool freeze)
{
  HSQOBJECT old = slot;
  slot = value;
  if (sq_is_ref_counted(slot.tag))
    sq_addref(vm, &slot);
  if (freeze)
    slot.flags |= SQOBJ_FLAG_IMMUTABLE;
  if (sq_is_ref_counted(old.tag))
    sq_release(vm, &old);
}

bool ObservablesGraph::setValue(NodeId id, const Sqglue::Object &value)
{
  if (!isLive(id))
  {
    errorReport("Stale NodeId");
    return false;
  }
  ObservableNode &n = nodes[id.index];
  n.timeChangeReq = nowMsec();
  if (sq_obj_is_equal(vm, &n.value, &value.GetObject()))
    return true;
  assignValue(n.value, value.GetObject(), allObservablesImmutable);
  n.timeChanged = n.timeChangeReq;
  n.changeCount++;
  markDependentsDirty(id);
  return triggerRoot(id);
}

void ObservablesGraph::markDependentsDirty(NodeId id)
{
  if (!isLive(id))
    return;
  // Depth first with a stack of our own: a chain of dependents may be far
  // deeper than the thread's stack allows recursion.
  std::vector<NodeId> pending(nodes[id.index].dependents.rbegin(), nodes[id.index].dependents.rend());
  while (!pending.empty())
  {
    NodeId d = pending.back();
    pending.pop_back();
    if (!isLive(d) || nodes[d.index].dirty != 0)
      continue;
    nodes[d.index].dirty = 1;
    const std::vector<NodeId> &deps = nodes[d.index].dependents;
    pending.insert(pending.end(), deps.rbegin(), deps.rend());
  }
}

bool ObservablesGraph::reportStaleId(const char *operation, NodeId id)
{
  char buf[96];
  snprintf(buf, sizeof(buf), "%s: stale NodeId (index=%u, gen=%u)", operation, id.index, id.gen);
  errorReport(buf);
  return false;
}

bool ObservablesGraph::trigger(NodeId id)
{
  if (!isLive(id))
    return reportStaleId("trigger", id);
  nodes[id.index].changeCount++;
  markDependentsDirty(id);
  return triggerRoot(id);
}

bool ObservablesGraph::triggerRoot(NodeId id)
{
  if (!isLive(id))
    return reportStaleId("triggerRoot", id);
  if (nodes[id.index].has(NODE_IN_TRIGGER))
  {
    errorReport("Trigger root: already in trigger - probably side effect in Computed");
    return false;
  }
  nodes[id.index].cause = notifyingNode;
  if (!recalcNode.isEmpty())
    logerr("%s triggered during recalc of %s", describe(id).c_str(), describe(recalcNode).c_str());
  int64_t start = ref_time_ticks();
  enterTrigger();
  nodes[id.index].set(NODE_IN_TRIGGER, true);

  NodeId notifiedRoot;
  std::vector<NodeId> changed;
  bool watchersOk = true;
  if (!nodes[id.index].has(NODE_IMMEDIATE))
    deferredSet.insert(id);
  else
  {
    static uint32_t pull_desc = 0;
    ProfileScope pull_event(pull_desc, "frp_trigger_pull");
    std::vector<NodeId> downstream, stack{id};
    while (!stack.empty())
    {
      NodeId cur = stack.back();
      stack.pop_back();
      if (!isLive(cur))
        continue;
      for (NodeId d : nodes[cur.index].dependents)
        if (isLive(d) && !nodes[d.index].has(NODE_QUEUED))
        {
          nodes[d.index].set(NODE_QUEUED, true);
          downstream.push_back(d);
          stack.push_back(d);
        }
    }
    for (NodeId d : downstream)
      if (isLive(d))
      {
        const ObservableNode &dn = nodes[d.index];
        if (dn.has(NODE_USED) && dn.has(NODE_IMMEDIATE) && dn.dirty != 0)
          pull(d, changed);
      }
    for (NodeId d : downstream)
      if (isLive(d))
        nodes[d.index].set(NODE_QUEUED, false);
    pull_event.addValue("downstream", int64_t(downstream.size()));
    watchersOk = notifyWatchers(id);
    for (NodeId c : changed)
      watchersOk = notifyWatchers(c) && watchersOk;
    if (isLive(id) && nodes[id.index].has(NODE_IMMEDIATE))
      notifiedRoot = id;
  }
  bool subscribersOk = callSubscribers(notifiedRoot, changed);
  if (isLive(id))
    nodes[id.index].set(NODE_IN_TRIGGER, false);
  leaveTrigger();
  usecTrigger += uint32_t(get_time_usec(start));
  return subscribersOk && watchersOk;
}

// A pull walks down a chain of computed sources as deep as the scripts
// made it (100 000 links and more), so it keeps its own stack of frames
// instead of recursing on the native one. Each frame is one node: first
// its sources are scanned in order (pulling each computed source before
// comparing its change count), then it is recalculated when a source
// changed. The order of visits and of `changed` is the depth-first order
// of a recursive walk.
namespace
{
struct PullFrame
{
  NodeId id;
  NodeId awaited; // the computed source whose pull is on the frames above
  size_t next = 0;
  bool scanning = false;
  bool awaiting = false;
};
} // namespace

bool ObservablesGraph::pull(NodeId root, std::vector<NodeId> &changed)
{
  std::vector<PullFrame> frames;
  // False: nothing to pull (clean, gone or already being pulled).
  auto begin = [&](NodeId id) {
    if (!isLive(id) || nodes[id.index].dirty == 0)
      return false;
    ObservableNode &n = nodes[id.index];
    if (n.has(NODE_PULLING))
    {
      logerr("[FRP] Circular dependency detected during pull: %s", describe(id).c_str());
      n.dirty = 0;
      return false;
    }
    n.set(NODE_PULLING, true);
    PullFrame f;
    f.id = id;
    f.scanning = n.dirty == 1;
    frames.push_back(f);
    return true;
  };
  // True when the source's change count differs from what the node saw:
  // it becomes the cause and the scan ends.
  auto source_changed = [&](NodeId id, size_t i, NodeId src) {
    ObservableNode &n = nodes[id.index];
    if (i >= n.sources.size() || nodes[src.index].changeCount == n.sources[i].seenChangeCount)
      return false;
    n.cause = src;
    n.dirty = 2;
    return true;
  };
  // Scans the top frame's sources on from where it stopped. True when a
  // computed source's pull was pushed above it.
  auto scan = [&](size_t top) {
    for (;;)
    {
      PullFrame &f = frames[top];
      const NodeId id = f.id;
      if (f.awaiting)
      {
        f.awaiting = false;
        if (isLive(f.awaited) && source_changed(id, f.next, f.awaited))
          return false;
        f.next++;
        continue;
      }
      const ObservableNode &n = nodes[id.index];
      if (f.next >= n.sources.size())
        return false;
      const NodeId src = n.sources[f.next].id;
      if (!isLive(src))
      {
        f.next++;
        continue;
      }
      if (nodes[src.index].has(NODE_COMPUTED))
      {
        f.awaiting = true;
        f.awaited = src;
        if (begin(src))
          return true;
        continue;
      }
      if (source_changed(id, f.next, src))
        return false;
      f.next++;
    }
  };

  if (!begin(root))
    return false;
  bool last = false;
  while (!frames.empty())
  {
    const size_t top = frames.size() - 1;
    const NodeId id = frames[top].id;
    if (!isLive(id))
    {
      frames.pop_back();
      last = false;
      continue;
    }
    if (frames[top].scanning)
    {
      if (scan(top))
        continue;
      frames[top].scanning = false;
      ObservableNode &n = nodes[id.index];
      // 0 here: a source loop came back to this node and cut the pull; the
      // old value stands.
      if (n.dirty != 2)
      {
        n.dirtySources = 0;
        n.dirty = 0;
        n.set(NODE_PULLING, false);
        frames.pop_back();
        last = false;
        continue;
      }
      unsigned count = 1;
      for (const SourceRef &s : n.sources)
      {
        if (count >= 255)
          break;
        if (s.id != n.cause && isLive(s.id) && nodes[s.id.index].changeCount != s.seenChangeCount)
          count++;
      }
      n.dirtySources = uint8_t(count);
    }
    frames.pop_back();
    bool ok = true;
    const bool valueChanged = recalculate(id, &ok);
    last = false;
    if (!isLive(id))
      continue;
    if (valueChanged)
      changed.push_back(id);
    nodes[id.index].set(NODE_PULLING, false);
    last = valueChanged;
  }
  return last;
}

bool ObservablesGraph::recalculate(NodeId id, bool *ok)
{
  if (!isLive(id))
    return false;
  static uint32_t recalc_desc = 0;
  ProfileScope recalc_event(recalc_desc, "computed_recalculate");
  NodeId outer = recalcNode;
  recalcNode = id;
  int64_t start = ref_time_ticks();
  Sqglue::Function fn(vm, HSQOBJECT{OT_NULL, 0, {0}}, nodes[id.index].function);
  Sqglue::Object result(vm);
  bool callOk;
  if (nodes[id.index].has(NODE_TAKES_PREV_VALUE))
    callOk = fn.Evaluate(Sqglue::Object(vm, nodes[id.index].value), result);
  else
    callOk = fn.Evaluate(result);
  recalcNode = outer;
  if (!isLive(id))
    return false;
  ObservableNode &n = nodes[id.index];
  n.dirty = 0;
  for (SourceRef &s : n.sources)
    if (isLive(s.id))
      s.seenChangeCount = nodes[s.id.index].changeCount;
  int usec = get_time_usec(start);
  (n.has(NODE_USED) ? usecUsedComputed : usecUnusedComputed) += uint32_t(usec);
  computedRecalcs++;
  if (usec > 5000)
    logwarn("slow Computed (%dus): %s", usec, describe(id).c_str());
  if (!callOk)
  {
    if (ok)
      *ok = false;
    return false;
  }
  ObservableNode &m = nodes[id.index];
  m.timeChangeReq = nowMsec();
  if (sq_obj_is_deep_equal(&result.GetObject(), &m.value, 1))
    return false;
  assignValue(m.value, result.GetObject(), true);
  m.timeChanged = m.timeChangeReq;
  m.changeCount++;
  return true;
}

void ObservablesGraph::pullOnRead(NodeId id)
{
  if (!isLive(id) || nodes[id.index].dirty == 0)
    return;
  std::vector<NodeId> changed;
  pull(id, changed);
  for (NodeId c : changed)
    deferredSet.insert(c);
}

Sqglue::Object ObservablesGraph::getValue(NodeId id)
{
  if (isLive(id) && nodes[id.index].has(NODE_COMPUTED))
    pullOnRead(id);
  if (!isLive(id))
    return Sqglue::Object();
  return Sqglue::Object(vm, nodes[id.index].value);
}

bool ObservablesGraph::notifyWatchers(NodeId id)
{
  if (!isLive(id))
    return true;
  nodes[id.index].set(NODE_NOTIFYING_WATCHERS, true);
  std::vector<IObservableWatcher *> watchers = nodes[id.index].watchers;
  bool ok = true;
  for (IObservableWatcher *w : watchers)
    if (!w->onSourceObservableChanged())
    {
      errorReport("Graph update failed (notifying watcher)");
      ok = false;
    }
  if (isLive(id))
    nodes[id.index].set(NODE_NOTIFYING_WATCHERS, false);
  return ok;
}

void ObservablesGraph::addDependent(NodeId id, NodeId dependent)
{
  if (!isLive(id))
    return;
  std::vector<NodeId> &deps = nodes[id.index].dependents;
  if (std::find(deps.begin(), deps.end(), dependent) == deps.end())
    deps.push_back(dependent);
}

void ObservablesGraph::removeDependent(NodeId id, NodeId dependent)
{
  if (!isLive(id))
    return;
  std::vector<NodeId> &deps = nodes[id.index].dependents;
  auto it = std::find(deps.begin(), deps.end(), dependent);
  if (it != deps.end())
    deps.erase(it);
}

void ObservablesGraph::addWatcher(NodeId id, IObservableWatcher *w)
{
  if (!isLive(id) || !w)
    return;
  std::vector<IObservableWatcher *> &ws = nodes[id.index].watchers;
  if (std::find(ws.begin(), ws.end(), w) != ws.end())
    return;
  ws.push_back(w);
  updateImmediateFlag(id);
  markUsed(id);
}

void ObservablesGraph::removeWatcher(NodeId id, IObservableWatcher *w)
{
  if (!isLive(id))
    return;
  std::vector<IObservableWatcher *> &ws = nodes[id.index].watchers;
  auto it = std::find(ws.begin(), ws.end(), w);
  if (it != ws.end())
    ws.erase(it);
  updateImmediateFlag(id);
  updateUsedFlag(id);
}

bool ObservablesGraph::flagWanted(const ObservableNode &n, uint16_t flag) const
{
  bool value = flag == NODE_USED ? !n.subscribers.empty() || !n.watchers.empty() : !n.has(NODE_DEFERRED);
  for (size_t i = 0; !value && i < n.dependents.size(); i++)
    value = isLive(n.dependents[i]) && nodes[n.dependents[i].index].has(flag);
  return value;
}

// A worklist in place of recursion (chains of computed values may be far
// deeper than the thread's stack), visiting in the same depth-first order.
void ObservablesGraph::spreadFlag(NodeId id, uint16_t flag, bool mark)
{
  std::vector<std::pair<NodeId, bool>> work{{id, mark}};
  while (!work.empty())
  {
    auto [at, marking] = work.back();
    work.pop_back();
    if (!isLive(at))
      continue;
    ObservableNode &n = nodes[at.index];
    // Only computed nodes are in use or not; any node may be immediate.
    if (flag == NODE_USED && !n.has(NODE_COMPUTED))
      continue;
    bool value = marking || flagWanted(n, flag);
    if (value == n.has(flag))
      continue;
    n.set(flag, value);
    if (!n.has(NODE_COMPUTED))
      continue;
    for (auto it = n.sources.rbegin(); it != n.sources.rend(); ++it)
      work.push_back({it->id, value});
  }
}

void ObservablesGraph::updateImmediateFlag(NodeId id) { spreadFlag(id, NODE_IMMEDIATE, false); }
void ObservablesGraph::markImmediate(NodeId id) { spreadFlag(id, NODE_IMMEDIATE, true); }
void ObservablesGraph::updateUsedFlag(NodeId id) { spreadFlag(id, NODE_USED, false); }
void ObservablesGraph::markUsed(NodeId id) { spreadFlag(id, NODE_USED, true); }

void ObservablesGraph::recalcAllComputed()
{
  usecUsedComputed = usecUnusedComputed = usecSubscribers = usecTrigger = usecUpdateDeferred = 0;
  for (ObservableNode &n : nodes)
    if (n.has(NODE_ALIVE) && n.has(NODE_COMPUTED))
      n.dirty = 2;
  enterTrigger();
  std::vector<NodeId> changed;
  // The slot count is read again: a recomputation may create nodes.
  for (size_t i = 0; i < nodes.size(); i++)
  {
    const ObservableNode &n = nodes[i];
    if (n.has(NODE_ALIVE) && n.has(NODE_COMPUTED) && n.has(NODE_USED) && n.dirty != 0)
      pull(NodeId{uint32_t(i), n.generation}, changed);
  }
  for (NodeId c : changed)
    notifyWatchers(c);
  callSubscribers(NodeId(), changed);
  leaveTrigger();
}

} // namespace sqfrp
