#pragma once
// The bus's registry and records, shared by the delivery, the script module
// and the native sends. Lock order: the registry (read for everything but
// binding and unbinding) first, then one record lock at a time; no record
// lock is held while script code runs or a payload is converted.
#include <eventbus/sqEventBus.h>

#include <osApiWrappers/tarsReentrantRWLock.h>
#include <osApiWrappers/tarsSpinLock.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace sqeventbus
{
inline constexpr const char *kNativeSourceName = "native";
inline constexpr int kMaxVmRecords = 4;

// A name and its hash; filters and listeners sort by (hash, name).
struct HashedName
{
  uint32_t hash = 0;
  std::string name;

  HashedName() = default;
  explicit HashedName(const char *text) : hash(event_hash(text)), name(text) {}
  auto operator<=>(const HashedName &) const = default;
};

struct Listener
{
  HashedName event;
  Sqglue::Function callback;
  bool oneHit = false;
  // Sorted, no duplicates; empty accepts every source.
  std::vector<HashedName> sourceFilter;

  bool accepts(const HashedName &source) const;
};

struct QueuedEvent
{
  // Set for an entry resolved at send time; null for a deferred one.
  Sqglue::Function callback;
  // Deferred: the event name, and "|" and the source name when one was given.
  std::string key;
  Payload payload;
  int32_t hugeAllocThreshold = 0;
};

using CallbackList = std::vector<Sqglue::Function>;

struct VmRecord
{
  explicit VmRecord(SQVM *v, bool filled, bool delivered)
      : vm(v), freezeFilledPayloads(filled), freezeDeliveredPayloads(delivered)
  {
  }
  SQVM *vm;
  bool freezeFilledPayloads;
  bool freezeDeliveredPayloads;
  std::vector<Listener> listeners; // by event hash; newest first within one
  std::vector<QueuedEvent> queue;  // in send order
  SpinRWLock listenersLock;
  SpinLock queueLock;
};

struct Registry
{
  ReentrantRWLock lock;
  int count = 0;
  std::array<std::unique_ptr<VmRecord>, kMaxVmRecords> records;

  ~Registry();
  VmRecord *find(SQVM *vm) const;
};
Registry &registry();

// The answer of is_main_thread, asked at most once per send: -1 not asked.
using MainThreadAnswer = int8_t;

// Collects the callbacks of the listeners that accept the event from the
// source (null: "native"); one-hit listeners are removed as they are
// taken. Off the main thread nothing is collected: true means "some
// listener matches", to be resolved at delivery.
bool find_listeners(VmRecord &record, MainThreadAnswer &main_thread, const char *event, const char *source,
                    CallbackList &callbacks);
bool has_listener_in_vm(VmRecord &record, const char *event, const char *source);
// One resolved entry per callback (the last takes the payload when `move`),
// or one deferred entry when the list is empty.
void enqueue_event(const char *event, const char *source, VmRecord &record, CallbackList &callbacks,
                   Payload &payload, bool move, int32_t huge_alloc_threshold = 0);

// The module "eventbus" of the manager's VM, with the bus name bound into
// its send and listener-test functions.
void register_eventbus_module(SqModules *modules, const char *bus_name);

// Spin-lock guards of the record locks.
class ListenersWriteGuard
{
public:
  explicit ListenersWriteGuard(VmRecord &r) : record(r) { record.listenersLock.lockWrite(); }
  ~ListenersWriteGuard() { record.listenersLock.unlockWrite(); }
  ListenersWriteGuard(const ListenersWriteGuard &) = delete;
  ListenersWriteGuard &operator=(const ListenersWriteGuard &) = delete;

private:
  VmRecord &record;
};

// The run of listeners with the event's hash.
std::pair<size_t, size_t> listener_run(const std::vector<Listener> &listeners, uint32_t hash);
} // namespace sqeventbus
