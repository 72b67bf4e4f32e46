#pragma once
// The observable graph of one script VM: watched and computed nodes, lazy
// recomputation, immediate and deferred change propagation and the batched
// subscriber queue. Script thread only (the process-wide graph list aside).
#include <nuvel/nuvel.h>
#include <nuvel/sqglueFunction.h>
#include <nuvel/sqglueObject.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sqfrp
{

struct NodeId
{
  uint32_t index = 0xFFFFFFFFu;
  uint32_t gen = 0;

  uint64_t raw() const { return uint64_t(index) | (uint64_t(gen) << 32); }
  bool isEmpty() const { return index == 0xFFFFFFFFu && gen == 0; }
  bool operator==(const NodeId &o) const { return index == o.index && gen == o.gen; }
  bool operator!=(const NodeId &o) const { return !(*this == o); }
};

struct NodeIdHash
{
  size_t operator()(const NodeId &id) const { return size_t(uint64_t(id.index) * 2654435761ull); }
};

struct SourceRef
{
  NodeId id;
  uint32_t seenChangeCount = 0;
  std::string name;
};

class IObservableWatcher
{
public:
  virtual bool onSourceObservableChanged() = 0;
  virtual void onObservableRelease(NodeId id) = 0;
  virtual Sqglue::Object getCurScriptInstance() = 0;

protected:
  ~IObservableWatcher() = default;
};

struct InitInfo
{
  std::string funcName; // empty: unknown
  std::string sourceName;
  int line = -1;
};

enum NodeFlags : uint16_t
{
  NODE_ALIVE = 0x001,
  NODE_COMPUTED = 0x002,
  NODE_DEFERRED = 0x004,
  NODE_IMMEDIATE = 0x008,
  NODE_USED = 0x010,
  NODE_IN_TRIGGER = 0x020,
  NODE_NOTIFYING_WATCHERS = 0x040,
  NODE_PULLING = 0x080,
  NODE_QUEUED = 0x100,
  NODE_TAKES_PREV_VALUE = 0x200,
};

struct ObservableNode
{
  HSQOBJECT value{OT_NULL, 0, {0}};
  HSQOBJECT function{OT_NULL, 0, {0}};
  std::vector<SourceRef> sources;
  std::vector<NodeId> dependents;
  std::vector<IObservableWatcher *> watchers;
  std::vector<Sqglue::Function> subscribers; // the first nonCheckedCount are non-checked
  uint8_t nonCheckedCount = 0;
  uint32_t changeCount = 0;
  uint32_t generation = 0;
  uint8_t dirty = 0; // 0 up to date, 1 a source may have changed, 2 recompute
  uint16_t flags = 0;
  InitInfo *initInfo = nullptr;
  NodeId cause;
  uint8_t dirtySources = 0;
  uint8_t consecutiveDeferred = 0;
  uint16_t lastDeferredUpdate = 0;
  int32_t timeChangeReq = 0;
  int32_t timeChanged = 0;

  bool has(uint16_t f) const { return (flags & f) != 0; }
  void set(uint16_t f, bool on) { flags = on ? uint16_t(flags | f) : uint16_t(flags & ~f); }
};

struct QueuedSubscriberCall
{
  Sqglue::Function subscriber;
  Sqglue::Object value;
  NodeId node;
  bool checked = false;
};

class ObservablesGraph
{
public:
  static constexpr size_t MAX_QUEUE_LENGTH = 200;
  static constexpr uint32_t MAX_SUBSCRIBER_CALLS = 2000;
  static constexpr int CYCLE_REPORT_COUNT = 10;

  ObservablesGraph(SQVM *vm, const char *name);
  ~ObservablesGraph();
  ObservablesGraph(const ObservablesGraph &) = delete;
  ObservablesGraph &operator=(const ObservablesGraph &) = delete;

  static ObservablesGraph *getFromVm(SQVM *vm);
  static std::vector<ObservablesGraph *> getAllGraphs();
  void setName(const char *name);
  const char *getName() const { return name.empty() ? "" : name.c_str(); }
  SQVM *getVM() const { return vm; }

  // Nodes.
  NodeId allocNode();
  NodeId createWatched(const HSQOBJECT &value);
  NodeId createComputed(const HSQOBJECT &function, std::vector<SourceRef> &sources, bool takesPrevValue);
  void releaseNode(NodeId id);
  void describeNode(NodeId id, std::string &out);
  // Stores {file, line, func} of the creation site under "source" in `table`.
  void initInfoToTable(const InitInfo *info, const HSQOBJECT &table);
  std::string describe(NodeId id)
  {
    std::string s;
    describeNode(id, s);
    return s;
  }
  bool isLive(NodeId id) const
  {
    return id.index < nodes.size() && nodes[id.index].has(NODE_ALIVE) && nodes[id.index].generation == id.gen;
  }
  // Valid until the next call that may run script code or create nodes.
  ObservableNode *node(NodeId id) { return isLive(id) ? &nodes[id.index] : nullptr; }
  size_t nodeCount() const { return nodes.size(); }
  // The node in the slot when it is live.
  const ObservableNode *liveNodeAt(size_t index) const
  {
    return index < nodes.size() && nodes[index].has(NODE_ALIVE) ? &nodes[index] : nullptr;
  }
  size_t liveNodeCount() const { return nodes.size() - freeSlots.size(); }
  bool isDeferredPending(NodeId id) const { return deferredSet.count(id) != 0; }

  // Propagation.
  bool setValue(NodeId id, const Sqglue::Object &value);
  void assignValue(HSQOBJECT &slot, const HSQOBJECT &value, bool freeze);
  void markDependentsDirty(NodeId id);
  bool trigger(NodeId id);
  bool triggerRoot(NodeId id);
  bool pull(NodeId id, std::vector<NodeId> &changed);
  bool recalculate(NodeId id, bool *ok);
  void pullOnRead(NodeId id);
  Sqglue::Object getValue(NodeId id);
  bool notifyWatchers(NodeId id);
  void addDependent(NodeId id, NodeId dependent);
  void removeDependent(NodeId id, NodeId dependent);
  void addWatcher(NodeId id, IObservableWatcher *w);
  void removeWatcher(NodeId id, IObservableWatcher *w);
  void updateImmediateFlag(NodeId id);
  void markImmediate(NodeId id);
  void updateUsedFlag(NodeId id);
  void markUsed(NodeId id);

  // Subscribers and the per-tick update.
  // Appends a checked subscriber, or inserts a non-checked one after the
  // others; a closure already listed stays as it is. False: stale id, or
  // the 255 non-checked subscribers are full.
  bool addSubscriber(NodeId id, const Sqglue::Function &fn, bool checked);
  bool callSubscribers(NodeId root, std::vector<NodeId> &changed);
  bool updateDeferred();
  void setSubscriberAllowance(int usec) { curSubscriberAllowance = usec; }
  // Zeroes the microsecond counters, marks every computed node for
  // recomputation and recomputes the used ones, notifying what changed.
  void recalcAllComputed();
  size_t deferredCount() const { return deferredSet.size(); }
  size_t freeSlotCount() const { return freeSlots.size(); }
  // The node whose first value is being computed; answers the previous one.
  NodeId exchangeRecalcNode(NodeId id)
  {
    std::swap(recalcNode, id);
    return id;
  }

  void shutdown(bool is_closing_vm);

  void errorReport(const char *msg);

  // Settings (written by the script module).
  int slowUpdateThresholdUsec = 1500;
  int slowSubscriberThresholdUsec = 10000;
  int curSubscriberAllowance = -1;
  bool allObservablesImmutable = false;
  bool recursiveSources = false;
  bool subscriberValidation = false;
  bool insideCheckedSubscriber = false;

  // Statistics (microseconds).
  uint32_t usecUsedComputed = 0, usecUnusedComputed = 0, usecSubscribers = 0, usecTrigger = 0,
           usecUpdateDeferred = 0, computedRecalcs = 0;

  // The millisecond clock of the change times; tests put a fake one here.
  int (*msecClock)() = nullptr;

  // The millisecond time of the change times (msecClock when set).
  int nowMsec() const;

private:
  void enterTrigger() { triggerDepth++; }
  void leaveTrigger();
  void graphChangedCheck();
  bool reportStaleId(const char *operation, NodeId id); // always false
  void freeNode(NodeId id);
  bool flagWanted(const ObservableNode &n, uint16_t flag) const;
  // Marks (sets) or works out again the used or immediate flag of a node
  // and, where it changes, of its sources up the graph.
  void spreadFlag(NodeId id, uint16_t flag, bool mark);
  void dropReleaseList();
  void toRelease(HSQOBJECT &o);
  void removeWhitelist(uint32_t index);
  void fillInitInfoFromStack(InitInfo &info);
  void enqueueSubscribers(NodeId id, std::vector<QueuedSubscriberCall> &queue);
  void dumpSubscribersQueue(const std::vector<QueuedSubscriberCall> &queue);
  void reportSlowSubscriber(const QueuedSubscriberCall &call, int usec);
  std::string describeFunction(const HSQOBJECT &closure);

  SQVM *vm = nullptr;
  std::string name;
  std::vector<ObservableNode> nodes;
  std::vector<uint32_t> freeSlots;
  std::vector<HSQOBJECT> releaseList;
  std::vector<std::pair<uint32_t, std::vector<Sqglue::Object>>> whitelist;
  std::unordered_set<NodeId, NodeIdHash> deferredSet;
  std::vector<QueuedSubscriberCall> fillingQueue, runningQueue;

public:
  std::vector<Sqglue::Object> stubClasses;
  std::vector<std::pair<uint32_t, std::vector<Sqglue::Object>>> &mutatorWhitelist() { return whitelist; }

private:
  NodeId recalcNode;
  NodeId notifyingNode;
  uint16_t deferredUpdateNumber = 0;
  int triggerDepth = 0;
  int computationDepth = 0;
  uint32_t subscriberCalls = 0;
  bool closing = false;
};

} // namespace sqfrp
