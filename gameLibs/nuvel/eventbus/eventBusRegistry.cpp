// The registry of bus records, listener matching, the queues and delivery.
#include "eventBusInternal.h"

#include "smallQueueBuffer.h"

#include <debug/tarsLog.h>
#include <nuvel/baseLib.h>
#include <nuvel/sqModules.h>
#include <nuvel/vmAlloc.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsAssert.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace sqeventbus
{
// 32-bit FNV-1a over the bytes up to the terminator. They are read as unsigned, so names with
// bytes above 127 hash alike whether or not char is signed. Different names can share a hash, so
// callers compare the name as well.
uint32_t event_hash(const char *name)
{
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    h = (h ^ *p) * 0x01000193u;
  return h;
}

// The binary search relies on the filter being sorted by hash and then name.
bool Listener::accepts(const HashedName &source) const
{
  return sourceFilter.empty() || std::binary_search(sourceFilter.begin(), sourceFilter.end(), source);
}

Registry::~Registry()
{
  // What no owner unbound goes with the process, last record first.
  for (int i = count; i-- > 0;)
    records[size_t(i)].reset();
  count = 0;
}

// The caller must hold the registry lock for as long as it uses the result, since unbinding
// destroys the record.
VmRecord *Registry::find(SQVM *vm) const
{
  for (int i = 0; i < count; ++i)
    if (records[size_t(i)]->vm == vm)
      return records[size_t(i)].get();
  return nullptr;
}

Registry &registry()
{
  static Registry r;
  return r;
}

// Returns a half-open index range, empty when the hash is absent. With hashes 3, 5, 5, 9, looking
// for 5 gives {1, 3}. The range may mix names whose hashes collide.
std::pair<size_t, size_t> listener_run(const std::vector<Listener> &listeners, uint32_t hash)
{
  auto first = std::lower_bound(listeners.begin(), listeners.end(), hash,
                                [](const Listener &l, uint32_t h) { return l.event.hash < h; });
  auto last = std::upper_bound(first, listeners.end(), hash,
                               [](uint32_t h, const Listener &l) { return h < l.event.hash; });
  return {size_t(first - listeners.begin()), size_t(last - listeners.begin())};
}

bool find_listeners(VmRecord &record, MainThreadAnswer &main_thread, const char *event, const char *source,
                    CallbackList &callbacks)
{
  // The write lock is needed even for a plain match, because one-hit listeners are erased during
  // the walk.
  ListenersWriteGuard guard(record);
  std::vector<Listener> &listeners = record.listeners;
  auto [first, last] = listener_run(listeners, event_hash(event));
  if (first == last)
    return false;
  const HashedName from(source ? source : kNativeSourceName);
  // The index does not advance in the loop header: after an erase the next listener already stands
  // at i.
  for (size_t i = first; i < last;)
  {
    Listener &l = listeners[i];
    if (l.event.name != event || !l.accepts(from))
    {
      ++i;
      continue;
    }
    // Asked only once a listener matches, and kept by the caller for the other VMs of the same
    // send.
    if (main_thread < 0)
      main_thread = is_main_thread() ? 1 : 0;
    // The list stays empty and one-hit listeners stay registered; delivery searches again, so
    // whoever is subscribed by then gets the event.
    if (!main_thread)
      return true;
    if (l.oneHit)
    {
      // The callback is moved out before its listener is erased, and the end of the run shrinks
      // with the list. With the run {1, 4} and a one-hit at 1, the run becomes {1, 3} and index 1
      // is examined again.
      callbacks.push_back(std::move(l.callback));
      listeners.erase(listeners.begin() + ptrdiff_t(i));
      --last;
    }
    else
    {
      callbacks.push_back(l.callback);
      ++i;
    }
  }
  return !callbacks.empty();
}

bool has_listener_in_vm(VmRecord &record, const char *event, const char *source)
{
  // Built before locking, so that the string allocation stays outside the spin lock.
  const HashedName from(source ? source : kNativeSourceName);
  record.listenersLock.lockRead();
  auto [first, last] = listener_run(record.listeners, event_hash(event));
  bool found = false;
  for (size_t i = first; i < last && !found; ++i)
    found = record.listeners[i].event.name == event && record.listeners[i].accepts(from);
  record.listenersLock.unlockRead();
  return found;
}

void enqueue_event(const char *event, const char *source, VmRecord &record, CallbackList &callbacks,
                   Payload &payload, bool move, int32_t huge_alloc_threshold)
{
  // Entries are made (and payloads copied) before the lock is taken, so
  // the spin lock covers only the append.
  std::vector<QueuedEvent> entries(std::max<size_t>(callbacks.size(), 1));
  for (size_t i = 0; i < entries.size(); ++i)
  {
    QueuedEvent &e = entries[i];
    e.hugeAllocThreshold = huge_alloc_threshold;
    if (callbacks.empty())
      e.key = source ? std::string(event) + "|" + source : std::string(event);
    else
      e.callback = std::move(callbacks[i]);
    // With three callbacks and `move`, the first two entries get copies and the third takes the
    // payload, so it is not moved from while still needed.
    if (move && i + 1 == entries.size())
      e.payload = std::move(payload);
    else
      e.payload = payload;
  }
  // Callers reuse the list for the next VM and count on finding it empty.
  callbacks.clear();
  {
    SpinLockHolder guard(record.queueLock);
    for (QueuedEvent &e : entries)
      record.queue.push_back(std::move(e));
  }
  // Queued from any thread: a main loop waiting without a time-out delivers it.
  wake_main_loop_for_work();
}

namespace
{
void call_listener(const Sqglue::Function &callback, const HSQOBJECT &payload)
{
  // A callback without a VM skips the call and ends in the error log below.
  SQVM *vm = callback.GetVM();
  bool ok = false;
  // The closure, `this` and the payload; pushes never grow the stack.
  if (vm && SQ_SUCCEEDED(sq_reservestack(vm, 3)))
  {
    SQInteger top = sq_gettop(vm);
    callback.GetClosure().Push();
    callback.GetEnv().Push();
    sq_pushobject(vm, payload);
    // The 2 counts `this` and the payload. No return value is left on the stack, and script errors
    // are raised to the VM's error handler.
    ok = SQ_SUCCEEDED(sq_call(vm, 2, SQBool(0), SQBool(1)));
    if (!ok)
      callback.ReportCallError();
    // Restores the stack after success and failure alike, dropping the closure that the call
    // leaves behind.
    sq_settop(vm, top);
  }
  // A failed listener is logged and no more, so the remaining listeners and events still get their
  // turn.
  if (!ok)
  {
    SQFunctionInfoRecord info{};
    const char *name = SQ_SUCCEEDED(sq_ext_getfuncinfo(&callback.GetClosure().GetObject(), &info)) && info.name
                           ? info.name
                           : "unknown";
    logerr("Subscriber %s call failed, target VM = %p", name, static_cast<const void *>(vm));
  }
}

// A deferred entry's listeners, chosen now: the key splits at its first
// "|" into the event name and the source.
bool resolve_deferred(VmRecord &record, QueuedEvent &entry, CallbackList &callbacks)
{
  callbacks.clear();
  std::string &key = entry.key;
  size_t bar = key.find('|');
  const char *source = nullptr;
  if (bar != std::string::npos)
  {
    // Splits the key in place: "hit|ui" becomes "hit" and "ui" in the same buffer. `source` points
    // into the key, which must stay unchanged during the search.
    key[bar] = 0;
    source = key.c_str() + bar + 1;
  }
  // Delivery runs on the main thread, so the answer is given as yes; otherwise find_listeners
  // could report a match without collecting callbacks.
  MainThreadAnswer resolved = 1;
  return find_listeners(record, resolved, key.c_str(), source, callbacks);
}

void deliver(VmRecord &record, QueuedEvent &entry, CallbackList &callbacks)
{
  // A null callback marks a deferred entry. If nobody listens to it any more, it is dropped before
  // its payload is converted.
  const bool deferred = entry.callback.IsNull();
  if (deferred && !resolve_deferred(record, entry, callbacks))
    return;
  SQInt32 previousThreshold = 0;
  // The threshold covers the conversion only and is put back before any listener runs.
  if (entry.hugeAllocThreshold > 0)
    previousThreshold = sq_set_huge_alloc_threshold(entry.hugeAllocThreshold);
  Sqglue::Object value = entry.payload.toScript(record.vm);
  if (entry.hugeAllocThreshold > 0)
    sq_set_huge_alloc_threshold(previousThreshold);
  // `value` holds the object until the calls return, while the flag is set on the copied handle.
  // All listeners of a deferred entry get this one object, so without freezing a change made by
  // one is seen by the next.
  HSQOBJECT handle = value.GetObject();
  if (record.freezeDeliveredPayloads)
    handle.flags |= SQOBJ_FLAG_IMMUTABLE;
  if (!deferred)
    call_listener(entry.callback, handle);
  else
    for (const Sqglue::Function &cb : callbacks)
      call_listener(cb, handle);
}

void assert_not_reading(Registry &r)
{
  // Binding changes the records that a reader up the stack walks.
  (void)r;
  assert(r.lock.readDepth() == 0 && "bind_eventbus/unbind_eventbus while the bus is held for reading");
}
} // namespace

// Must run on the main thread. The registry stays locked for reading while listeners run, so a
// listener must not bind or unbind a VM.
void process_events(SQVM *vm)
{
  TARS_ASSERT(on_main_thread_if_known());
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  VmRecord *record = r.find(vm);
  if (!record)
    return;
  // The queue is emptied into this buffer first, so scripts run without the queue lock and can
  // send events. What they send waits for the next call, which keeps a listener that resends its
  // own event from looping here forever.
  SmallQueueBuffer<QueuedEvent, 16> pending;
  {
    SpinLockHolder guard(record->queueLock);
    for (QueuedEvent &e : record->queue)
      pending.push_back(std::move(e));
    record->queue.clear();
  }
  CallbackList callbacks;
  pending.forEach([&](QueuedEvent &e) { deliver(*record, e, callbacks); });
}

void process_all_events()
{
  Registry &r = registry();
  // process_events takes the same read lock again inside the loop, which works because the lock is
  // reentrant.
  ScopedReentrantReadLock reading(r.lock);
  for (int i = 0; i < r.count; ++i)
    process_events(r.records[size_t(i)]->vm);
}

// A VM that has not joined has nothing pending.
bool has_pending_events(SQVM *vm)
{
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  VmRecord *record = r.find(vm);
  if (!record)
    return false;
  SpinLockHolder guard(record->queueLock);
  return !record->queue.empty();
}

void clear_vm_listeners(SQVM *vm)
{
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  VmRecord *record = r.find(vm);
  if (!record)
    return;
  // Declared outside the guard's scope so that the callbacks are released after the spin lock is.
  // The queue is left alone: entries resolved at send time hold their own callback and are still
  // delivered, while deferred ones will find no listener.
  std::vector<Listener> gone;
  {
    ListenersWriteGuard guard(*record);
    gone.swap(record->listeners);
  }
}

void bind_eventbus(SqModules *modules, const char *bus_name, bool freeze_filled_payloads,
                   bool freeze_delivered_payloads)
{
  Registry &r = registry();
  // Checked before the write lock is requested, while a reader further up the stack can still be
  // reported.
  assert_not_reading(r);
  SQVM *vm = modules->getVM();
  ScopedReentrantWriteLock writing(r.lock);
  if (r.find(vm))
  {
    logerr("Event bus: VM %p has joined already", static_cast<const void *>(vm));
    return;
  }
  // Both refusals return before the module is registered, so a refused VM gets no "eventbus"
  // module from this call.
  if (r.count == kMaxVmRecords)
  {
    logerr("Event bus: cannot bind VM %p as '%s': %d VMs have joined already", static_cast<const void *>(vm),
           bus_name, kMaxVmRecords);
    return;
  }
  // The old count is the index of the new slot. The record is in place before the module that
  // works with it is registered.
  r.records[size_t(r.count++)] = std::make_unique<VmRecord>(vm, freeze_filled_payloads, freeze_delivered_payloads);
  register_eventbus_module(modules, bus_name);
}

void unbind_eventbus(SQVM *vm)
{
  Registry &r = registry();
  assert_not_reading(r);
  std::unique_ptr<VmRecord> gone;
  {
    ScopedReentrantWriteLock writing(r.lock);
    for (int i = 0; i < r.count; ++i)
      if (r.records[size_t(i)]->vm == vm)
      {
        gone = std::move(r.records[size_t(i)]);
        // Closes the gap and keeps the order of the others: removing index 1 of 3 moves record 2
        // to 1 and leaves a count of 2. The used slots must stay contiguous, as all loops run from
        // 0 to count.
        for (int k = i + 1; k < r.count; ++k)
          r.records[size_t(k - 1)] = std::move(r.records[size_t(k)]);
        --r.count;
        break;
      }
  }
  // Listeners and queued payloads are released here, outside the registry
  // lock: a release may run script release hooks.
}
} // namespace sqeventbus
