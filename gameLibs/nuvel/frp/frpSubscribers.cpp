// The subscriber queue (two swapped batches, length and call-count limits,
// the slow-subscriber report) and the per-tick deferred update with its
// cross-frame cycle watch.
#include <frp/frp.h>

#include <debug/tarsLog.h>
#include <nuvel/baseLib.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsProfiler.h>

#include <algorithm>
#include <cstdio>

namespace sqfrp
{

namespace
{
// Delivers observable changes to script subscribers. callSubscribers turns changed nodes into
// queued calls through enqueueSubscribers, and its outermost run drains them batch by batch, while
// calls made from inside a subscriber only add to the next batch. updateDeferred feeds it once per
// update: it takes the deferred roots, pulls the dirty computed nodes, notifies watchers and then
// passes the combined list on. The current node, the checked flag and the time allowance are kept
// in graph members while a subscriber runs, so other code can consult them.
std::string value_text(SQVM *vm, const HSQOBJECT &value)
{
  SQInteger top = sq_gettop(vm);
  std::string out;
  sq_pushobject(vm, value);
  const SQChar *s = nullptr;
  if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s)
    out = s;
  sq_settop(vm, top);
  return out;
}
} // namespace

// The list is kept in two parts: the first nonCheckedCount entries are non-checked, the rest
// checked. With [a, b, C] and a count of 2, adding non-checked c gives [a, b, c, C] and a count of
// 3. A function already listed returns true and stays in its part, whichever kind is asked for
// now.
bool ObservablesGraph::addSubscriber(NodeId id, const Sqglue::Function &fn, bool checked)
{
  if (!isLive(id))
    return false;
  ObservableNode &n = nodes[id.index];
  for (const Sqglue::Function &s : n.subscribers)
    if (s.GetClosure().GetType() == fn.GetClosure().GetType() &&
        s.GetClosure().GetObject().val.raw == fn.GetClosure().GetObject().val.raw)
      return true;
  if (checked)
    n.subscribers.push_back(fn);
  else if (n.nonCheckedCount < 255)
  {
    n.subscribers.insert(n.subscribers.begin() + n.nonCheckedCount, fn);
    n.nonCheckedCount++;
  }
  else
    return false;
  // updateDeferred pulls only computed nodes that carry NODE_USED, so a computed node has to be
  // marked once somebody listens to it.
  if (n.has(NODE_COMPUTED))
    markUsed(id);
  return true;
}

void ObservablesGraph::enqueueSubscribers(NodeId id, std::vector<QueuedSubscriberCall> &queue)
{
  if (!isLive(id) || nodes[id.index].subscribers.empty())
    return;
  const ObservableNode &n = nodes[id.index];
  // The value is taken at queuing time, so subscribers in this round receive it even if the node
  // changes before their turn comes.
  Sqglue::Object value(vm, n.value);
  size_t need = queue.size() + n.subscribers.size();
  if (need > queue.capacity())
  {
    size_t cap = queue.capacity();
    // Capacity doubles up to 50 and then grows by half, rounded up: 50 becomes 100, 51 becomes 77.
    // The larger of this and the real need is reserved, so the loop below never reallocates.
    cap = cap == 0 ? 1 : cap <= 50 ? cap * 2 : cap + (cap + 1) / 2;
    queue.reserve(std::max(cap, need));
  }
  for (size_t i = 0; i < n.subscribers.size(); i++)
    queue.push_back(QueuedSubscriberCall{n.subscribers[i], value, id, i >= n.nonCheckedCount});
}

// Gives text such as "onHit (ui.nut:42)"; the bracket opened before the source is closed by the
// line buffer. dumpSubscribersQueue compares against the exact "<unknown>" text, so the two must
// change together.
std::string ObservablesGraph::describeFunction(const HSQOBJECT &closure)
{
  SQFunctionInfoRecord fi{};
  if (SQ_FAILED(sq_ext_getfuncinfo(&closure, &fi)))
    return "<unknown>";
  char line[32];
  snprintf(line, sizeof(line), ":%d)", int(fi.line));
  return std::string(fi.name ? fi.name : "") + " (" + (fi.source ? fi.source : "") + line;
}

void ObservablesGraph::dumpSubscribersQueue(const std::vector<QueuedSubscriberCall> &queue)
{
  logdbg("[FRP] subscribers queue dump (%d functions):", int(queue.size()));
  for (const QueuedSubscriberCall &c : queue)
  {
    std::string value = value_text(vm, c.value.GetObject());
    std::string fn = describeFunction(c.subscriber.GetClosure().GetObject());
    if (fn == "<unknown>")
      logdbg("* <unknown>, value = %s", value.c_str());
    else
      logdbg("* %s, value = %s", fn.c_str(), value.c_str());
  }
}

void ObservablesGraph::reportSlowSubscriber(const QueuedSubscriberCall &call, int usec)
{
  std::string fn = describeFunction(call.subscriber.GetClosure().GetObject());
  std::string desc, chain;
  if (isLive(call.node))
  {
    desc = describe(call.node);
    char buf[48];
    // A node records a single cause, so with two or more dirty sources the recorded link may not
    // be the only reason for the change. Links after that point are marked "(?)".
    bool ambiguous = nodes[call.node.index].dirtySources >= 2;
    if (ambiguous)
    {
      snprintf(buf, sizeof(buf), " (%d dirty srcs)", int(nodes[call.node.index].dirtySources));
      chain += buf;
    }
    NodeId cause = nodes[call.node.index].cause;
    // Causes can form a loop, so the walk is cut at ten links instead of relying on reaching an
    // empty one.
    for (int links = 0; links < 10 && !cause.isEmpty() && isLive(cause); links++)
    {
      chain += std::string(" <- ") + (ambiguous ? "(?) " : "") + describe(cause);
      // Tested after the link is printed, so the doubt applies from the next link on: "<- B (2
      // dirty srcs) <- (?) C".
      if (!ambiguous && nodes[cause.index].dirtySources >= 2)
      {
        ambiguous = true;
        snprintf(buf, sizeof(buf), " (%d dirty srcs)", int(nodes[cause.index].dirtySources));
        chain += buf;
      }
      cause = nodes[cause.index].cause;
    }
  }
  // The function's name comes from the script: an argument, never the format.
  logerr("slow subscriber call (%dus>%dus): %s, subscriber of %s%s", usec, curSubscriberAllowance, fn.c_str(),
         desc.empty() ? "<unknown>" : desc.c_str(), chain.c_str());
}

bool ObservablesGraph::callSubscribers(NodeId root, std::vector<NodeId> &changed)
{
  if (!root.isEmpty())
    enqueueSubscribers(root, fillingQueue);
  for (NodeId c : changed)
    enqueueSubscribers(c, fillingQueue);
  changed.clear();
  // Checked before the nested-call return below, so that subscribers which keep triggering are
  // bounded too. Only the waiting calls are dropped; a batch already running goes on.
  if (fillingQueue.size() > MAX_QUEUE_LENGTH)
  {
    dumpSubscribersQueue(fillingQueue);
    char buf[128];
    snprintf(buf, sizeof(buf), "Max subscribers queue length exceeded (current size = %d), see log for details",
             int(fillingQueue.size()));
    errorReport(buf);
    fillingQueue.clear();
    return false;
  }
  // A non-empty running batch means an outer call is in the loop below and will pick up what was
  // just queued. True here says the calls are queued, not that they have run.
  if (!runningQueue.empty())
    return true;
  int64_t start = ref_time_ticks();
  bool result = true;
  while (!fillingQueue.empty())
  {
    std::swap(fillingQueue, runningQueue);
    // The whole batch is counted before its first call, so a batch that crosses the limit is
    // dropped entirely instead of being stopped halfway.
    subscriberCalls += uint32_t(runningQueue.size());
    if (triggerDepth > 0 && subscriberCalls > MAX_SUBSCRIBER_CALLS)
    {
      char buf[128];
      snprintf(buf, sizeof(buf), "Subscribers calls count exceeded (%d), see log for details", int(subscriberCalls));
      errorReport(buf);
      dumpSubscribersQueue(runningQueue);
      dumpSubscribersQueue(fillingQueue);
      runningQueue.clear();
      fillingQueue.clear();
      result = false;
      break;
    }
    // Entries are read by index: a subscriber's propagation only adds to
    // the filling queue, so the batch never moves under us.
    for (size_t i = 0; i < runningQueue.size(); i++)
    {
      const QueuedSubscriberCall &call = runningQueue[i];
      notifyingNode = call.node;
      // Read by mutation_allowed on the Watched side, which reports an error when a checked
      // subscriber changes an observable.
      insideCheckedSubscriber = call.checked ? subscriberValidation : false;
      // Set again before each call and read after it, so an adjustment made while one subscriber
      // runs does not carry over to the next.
      curSubscriberAllowance = slowSubscriberThresholdUsec;
      int64_t callStart = ref_time_ticks();
      if (!call.subscriber.GetVM())
      {
        result = false;
        continue;
      }
      if (!call.subscriber.Execute(call.value))
      {
        result = false;
        continue;
      }
      int usec = get_time_usec(callStart);
      if (usec > curSubscriberAllowance)
        reportSlowSubscriber(call, usec);
    }
    notifyingNode = NodeId();
    insideCheckedSubscriber = false;
    curSubscriberAllowance = -1;
    runningQueue.clear();
  }
  usecSubscribers += uint32_t(get_time_usec(start));
  return result;
}

bool ObservablesGraph::updateDeferred()
{
  static uint32_t update_desc = 0;
  ProfileScope update_event(update_desc, "frp_update_deferred");
  int64_t start = ref_time_ticks();
  enterTrigger();
  deferredUpdateNumber++;
  // The roots are copied first: describing a node may run a script
  // `_tostring`, whose changes must not touch the set being walked.
  std::vector<NodeId> roots(deferredSet.begin(), deferredSet.end());
  deferredSet.clear();
  for (NodeId id : roots)
  {
    if (!isLive(id))
      continue;
    ObservableNode &n = nodes[id.index];
    // The unsigned 16-bit difference survives wrap-around: from 65535 to 1 is 2. A gap of up to
    // two updates continues the streak, so 10 then 12 counts, while 10 then 13 restarts at 1.
    if (uint16_t(deferredUpdateNumber - n.lastDeferredUpdate) >= 3)
      n.consecutiveDeferred = 1;
    else
      n.consecutiveDeferred++;
    n.lastDeferredUpdate = deferredUpdateNumber;
    // Equality, not a lower bound, so a streak is examined when it reaches the count and not at
    // every update after it.
    if (n.consecutiveDeferred != CYCLE_REPORT_COUNT)
      continue;
    bool cycle = false;
    NodeId link = n.cause;
    // Only a chain that leads back to this node is a cycle. The bound ends walks caught in a loop
    // that does not include it.
    for (int followed = 0; followed <= 64 && !link.isEmpty() && isLive(link); followed++)
    {
      if (link == id)
      {
        cycle = true;
        break;
      }
      link = nodes[link.index].cause;
    }
    if (!cycle)
      continue;
    char buf[64];
    snprintf(buf, sizeof(buf), "%d", CYCLE_REPORT_COUNT);
    std::string text = std::string("[FRP] Observable triggered in ") + buf +
                       " consecutive deferred updates - cross-frame cycle: " + describe(id);
    if (!nodes[id.index].cause.isEmpty())
      text += " | caused by: " + describe(nodes[id.index].cause);
    logerr("%s", text.c_str());
  }

  std::vector<NodeId> notify;
  computationDepth++;
  computedRecalcs = 0;
  std::vector<NodeId> dirty;
  // The ids are collected before anything is pulled, because one pull may recalculate or release
  // other nodes. That is why liveness and dirtiness are tested again below.
  for (uint32_t i = 0; i < nodes.size(); i++)
    if (nodes[i].has(NODE_ALIVE) && nodes[i].has(NODE_COMPUTED) && nodes[i].dirty != 0)
      dirty.push_back(NodeId{i, nodes[i].generation});
  for (NodeId id : dirty)
    if (isLive(id) && nodes[id.index].dirty != 0 && nodes[id.index].has(NODE_USED))
      pull(id, notify);
  if (computationDepth > 0)
    computationDepth--;

  // NODE_QUEUED serves as a membership mark: with A already in notify and roots A and B, only B is
  // appended. The mark is taken off again as watchers are notified.
  for (NodeId id : notify)
    if (isLive(id))
      nodes[id.index].set(NODE_QUEUED, true);
  for (NodeId id : roots)
    if (isLive(id) && !nodes[id.index].has(NODE_QUEUED))
      notify.push_back(id);
  bool watchersOk = true;
  for (NodeId id : notify)
  {
    if (isLive(id))
      nodes[id.index].set(NODE_QUEUED, false);
    // The call stands on the left of && so that the remaining watchers are still notified after
    // one has failed.
    watchersOk = notifyWatchers(id) && watchersOk;
  }
  bool subscribersOk = callSubscribers(NodeId(), notify);
  leaveTrigger();
  usecUpdateDeferred += uint32_t(get_time_usec(start));
  return subscribersOk && watchersOk;
}

} // namespace sqfrp
