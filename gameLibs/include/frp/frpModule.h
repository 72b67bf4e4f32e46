#pragma once
// The script module "frp": the classes Watched ("ScriptValueObservable")
// and Computed ("ComputedValue") over the VM's observable graph, the
// registry-only class "NativeWatched", the graph's settings and statistics,
// stub observable classes and the marker FRP_INITIAL.
#include <frp/frp.h>

class SqModules;

namespace sqfrp
{
// The native object of a Watched instance: its node in the graph, which it
// releases when the instance is freed. Index -1: no node.
class WatchedHandle
{
public:
  WatchedHandle(NodeId id_, ObservablesGraph *graph_) : id(id_), graph(graph_) {}
  WatchedHandle(const WatchedHandle &) = delete;
  WatchedHandle &operator=(const WatchedHandle &) = delete;
  virtual ~WatchedHandle() { releaseNode(); }

  // A new watched node holding the value; a node held before is released.
  void createWatched(ObservablesGraph *g, const HSQOBJECT &value);
  void releaseNode();
  bool setValue(const Sqglue::Object &value) { return graph && graph->setValue(id, value); }
  Sqglue::Object getValue() const { return graph ? graph->getValue(id) : Sqglue::Object(); }
  // The live node, or null (no graph, no node, stale).
  ObservableNode *liveNode() const { return graph ? graph->node(id) : nullptr; }

  // The bound members and properties: neutral answers without a live node.
  Sqglue::Object get() const { return getValue(); }
  Sqglue::Object value() const;
  bool getDeferred() const;
  void setDeferred(const Sqglue::Object &flag);
  int timeChangeReq() const;
  int timeChanged() const;
  void trace() const {}
  void whiteListMutatorClosure(const Sqglue::Object &closure);

  NodeId id;
  ObservablesGraph *graph = nullptr;
};

class ComputedHandle : public WatchedHandle
{
public:
  using WatchedHandle::WatchedHandle;
  bool used() const;
};

// Never created by this system; registered so that native code may show
// its own observables to scripts.
class NativeWatchedHandle : public WatchedHandle
{
public:
  using WatchedHandle::WatchedHandle;
};

// Registers "frp" in the manager (the graph itself is the caller's).
void bind_frp(SqModules *modules);

// The process-wide switch of the `value` deprecation warning.
void set_warn_on_deprecated_methods(bool on);
bool warn_on_deprecated_methods();

// The marker a two-parameter compute function gets on its first call.
SQUserPointer frp_initial_marker();

// The counts of the graph's statistics table.
struct GraphNodeStats
{
  uint32_t watchedTotal = 0, watchedUnused = 0, watchedUnsubscribed = 0;
  uint32_t computedTotal = 0, computedUnused = 0, computedUnsubscribed = 0;
  uint32_t totalSubscribers = 0, totalWatchers = 0;
};
GraphNodeStats gather_node_stats(ObservablesGraph &graph);

namespace detail
{
// Registration of the classes (frpWatched.cpp, frpComputed.cpp).
Sqglue::Object register_watched_class(SQVM *vm);
Sqglue::Object register_computed_class(SQVM *vm);
void register_native_watched_class(SQVM *vm);
// `_tostring` of Watched and Computed instances.
SQInteger watched_to_string(SQVM *vm);
// Whether the value at `idx` is an instance of a script class derived from
// Watched (which the binding layer's tag check does not see).
bool is_script_watched_subclass(SQVM *vm, SQInteger idx);
} // namespace detail
} // namespace sqfrp
