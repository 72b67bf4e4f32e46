// The module "eventbus": subscriptions with source filters, sends to every
// joined VM or to the others only, and listener tests. Script payloads for
// another VM are deep-copied into it at send time.
#include "eventBusInternal.h"

#include <bindNuvelEx/sqCrossVm.h>
#include <json/nuvelRapidJson.h>

#include <debug/tarsLog.h>
#include <nuvel/baseLib.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqstdErrors.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsMemString.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace sqeventbus
{
namespace
{
// Script natives over the shared bus registry, which they read under its read lock. Subscribing
// and unsubscribing edit the calling VM's listener list, with that record's write guard taken as
// well. A send walks the joined VMs, collects the matching callbacks of each, builds a payload
// that VM can own and queues both, so listeners run later, when the VM drains its queue. The flag
// below picks how a payload reaches another VM: copied straight onto its stack, or carried as a
// JSON document. register_eventbus_module ties these natives to their script names.
std::atomic<uint8_t> mtsafe_mode{0};

const char *string_at(SQVM *v, SQInteger idx)
{
  // If the slot holds no string, this initial value is returned. Otherwise the pointer is the VM's
  // own text, usable only while that string is alive.
  const SQChar *s = "";
  sq_getstring(v, idx, &s);
  return s;
}

void add_source(Listener &listener, const char *name)
{
  HashedName source(name);
  // Keeps the filter sorted and free of duplicates: adding "ui", "native", "ui" leaves two
  // entries.
  auto at = std::lower_bound(listener.sourceFilter.begin(), listener.sourceFilter.end(), source);
  if (at == listener.sourceFilter.end() || *at != source)
    listener.sourceFilter.insert(at, std::move(source));
}

bool same_callback(SQVM *v, const Sqglue::Function &a, const Sqglue::Function &b)
{
  // Only the closures count, not the environment bound to them. A lambda written out again is a
  // new closure, so unsubscribing needs the very function that was subscribed.
  const HSQOBJECT &x = a.GetClosure().GetObject(), &y = b.GetClosure().GetObject();
  return (x.tag == OT_NULL && y.tag == OT_NULL) || sq_obj_is_equal(v, &x, &y);
}

// The filter argument at 4; raises for an empty array or an element that
// is not a string, keeping what was added before.
SQInteger apply_filter(SQVM *v, Listener &listener)
{
  SQObjectType type = sq_gettype(v, 4);
  if (type == OT_STRING)
  {
    const char *name = string_at(v, 4);
    // "*" adds nothing, and a listener with an empty filter hears every source.
    if (strcmp(name, "*") != 0)
      add_source(listener, name);
    return 0;
  }
  if (type != OT_ARRAY)
    return 0;
  Sqglue::Object filters = Sqglue::Object::FromStack(v, 4);
  SQInteger n = sq_getsize(v, 4);
  if (n <= 0)
    return sq_throwerror(v, "Empty filters array");
  for (SQInteger i = 0; i < n; ++i)
  {
    Sqglue::Object item = filters.GetSlotByIndex(i);
    if (item.GetType() != OT_STRING)
      return sq_throwerror(v, "Source name must be a string");
    add_source(listener, std::string(item.ToStringArg().View()).c_str());
  }
  return 0;
}

SQInteger subscribe_from_script(SQVM *v, bool one_hit)
{
  // The callback is bound to a hand-made null environment, so just the closure from the script
  // matters.
  HSQOBJECT closure, null;
  sq_getstackobj(v, 3, &closure);
  null.tag = OT_NULL;
  null.flags = 0;
  null.val.raw = 0;
  Sqglue::Function callback(v, null, closure);
  const char *event = string_at(v, 2);
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  VmRecord *record = r.find(v);
  // Returning no value gives the script null, which differs from the false of a duplicate. It
  // happens when the module table outlives the VM's place on the bus.
  if (!record)
    return 0;
  ListenersWriteGuard guard(*record);
  std::vector<Listener> &listeners = record->listeners;
  HashedName name(event);
  // The run covers the listeners with this hash. Different names can share a hash, so the loop
  // compares the name too.
  auto [first, last] = listener_run(listeners, name.hash);
  for (size_t i = first; i < last; ++i)
    if (listeners[i].event.name == name.name && same_callback(v, listeners[i].callback, callback))
    {
      // The filter and the one-hit flag are not compared: subscribing f again with the filter
      // "other" answers false and leaves the first subscription unchanged.
      sq_pushbool(v, SQBool(0));
      return 1;
    }
  // Before every older listener of the event: newest first.
  auto inserted = listeners.insert(listeners.begin() + ptrdiff_t(first),
                                   Listener{std::move(name), std::move(callback), one_hit, {}});
  // The listener is already in the list here, and an error does not take it out. With ["ui", 5,
  // "native"] the script gets the error, yet the listener stays and hears "ui" only.
  if (sq_gettop(v) >= 4 && apply_filter(v, *inserted) < 0)
    return SQ_ERROR;
  sq_pushbool(v, SQBool(1));
  return 1;
}

SQInteger unsubscribe_from_script(SQVM *v)
{
  Sqglue::Function callback(v, 3);
  const char *event = string_at(v, 2);
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  VmRecord *record = r.find(v);
  bool removed = false;
  if (record)
  {
    // Declared outside the guard's scope, so the removed callback is released only after the guard
    // is gone.
    Listener gone;
    {
      ListenersWriteGuard guard(*record);
      std::vector<Listener> &listeners = record->listeners;
      auto [first, last] = listener_run(listeners, event_hash(event));
      // Stopping at the first match is enough, since subscribing refuses duplicates. It also ends
      // the loop before the erase makes last stale.
      for (size_t i = first; i < last && !removed; ++i)
        if (listeners[i].event.name == event && same_callback(v, listeners[i].callback, callback))
        {
          gone = std::move(listeners[i]);
          listeners.erase(listeners.begin() + ptrdiff_t(i));
          removed = true;
        }
    }
  }
  sq_pushbool(v, SQBool(removed));
  return 1;
}

SQInteger throw_cross_push_error(SQVM *v, SQVM *target, const char *why)
{
  char text[512];
  snprintf(text, sizeof text, "Cross-push failed, target VM = %p: %s", static_cast<const void *>(target), why);
  sq_newtable(v);
  sq_pushstring(v, "errMsg", -1);
  sq_pushstring(v, text, -1);
  sq_rawset(v, -3);
  sq_pushstring(v, "payload", -1);
  // The original payload, still at index 3, goes into the thrown table so that the catching script
  // can inspect it.
  sq_push(v, 3);
  sq_rawset(v, -3);
  return sq_throwobject(v);
}

SQInteger send_from_script(SQVM *v, bool foreign)
{
  const char *event = string_at(v, 2);
  const SQInteger top = sq_gettop(v);
  const char *source = string_at(v, top); // the bound bus name
  // The bound bus name lies above the arguments. Stack for send("e"): this, "e", name, so top is
  // 3; with a payload at index 3 the name moves to 4.
  const bool hasPayload = top >= 4;
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  // -1 means not asked yet; once known, the answer serves the remaining VMs.
  MainThreadAnswer mainThread = -1;
  std::unique_ptr<rapidjson::Document> document;
  CallbackList callbacks;
  for (int i = 0; i < r.count; ++i)
  {
    VmRecord &record = *r.records[size_t(i)];
    if (foreign && record.vm == v)
      continue;
    // Tested before any payload is made, so a VM without a matching listener costs no copy.
    if (!find_listeners(record, mainThread, event, source, callbacks))
      continue;
    Payload payload;
    if (!hasPayload)
      payload = Payload(Sqglue::Object(record.vm));
    else if (record.vm == v)
      payload = Payload(Sqglue::Object::FromStack(v, 3));
    else if (!(mtsafe_mode.load(std::memory_order_relaxed) & 1))
    {
      if (mainThread < 0)
        mainThread = is_main_thread() ? 1 : 0;
      // The direct copy works on the target VM's stack, hence the thread question. A send from
      // another thread is logged, not refused.
      if (!mainThread)
      {
        sqstd_printcallstack(v);
        logerr("Attempt to send script event <%s> in !mtsafe mode. Was `set_mtsafe_mode(true)` call missed somewhere?",
               event);
      }
      SQInteger targetTop = sq_gettop(record.vm);
      MemString error;
      bool copied = copy_value_between_vms(v, 3, record.vm, &error);
      if (copied)
        payload = Payload(Sqglue::Object::FromStack(record.vm, -1));
      // Restores the target's stack on success and failure alike; the payload has taken its object
      // from the top by then.
      sq_settop(record.vm, targetTop);
      // Ends the whole send: entries queued for earlier VMs stay, later VMs get nothing.
      if (!copied)
        return throw_cross_push_error(v, record.vm, error.str());
    }
    else
    {
      // Converted once, for the first VM that needs it. Unlike the direct copy, a closure inside
      // does not raise but arrives as the text "<closure>".
      if (!document)
      {
        document = std::make_unique<rapidjson::Document>();
        nuvel_to_rapidjson(*document, Sqglue::Object::FromStack(v, 3));
      }
      rapidjson::Document copy;
      // The copy allocates from its own allocator, so it can be moved into the queue while the
      // document stays for the next VM.
      copy.CopyFrom(*document, copy.GetAllocator());
      payload = Payload(std::move(copy));
    }
    enqueue_event(event, source, record, callbacks, payload, true);
  }
  return 0;
}

SQInteger has_listeners_from_script(SQVM *v, const char *event, bool foreign, const char *source)
{
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  bool found = false;
  for (int i = 0; i < r.count && !found; ++i)
  {
    VmRecord &record = *r.records[size_t(i)];
    if (!(foreign && record.vm == v))
      found = has_listener_in_vm(record, event, source);
  }
  sq_pushbool(v, SQBool(found));
  return 1;
}

SQInteger subscribe(SQVM *v) { return subscribe_from_script(v, false); }
SQInteger subscribe_onehit(SQVM *v) { return subscribe_from_script(v, true); }
SQInteger unsubscribe(SQVM *v) { return unsubscribe_from_script(v); }
SQInteger send(SQVM *v) { return send_from_script(v, false); }
SQInteger send_foreign(SQVM *v) { return send_from_script(v, true); }
SQInteger has_listeners(SQVM *v) { return has_listeners_from_script(v, string_at(v, 2), false, string_at(v, 3)); }
SQInteger has_foreign_listeners(SQVM *v)
{
  return has_listeners_from_script(v, string_at(v, 2), true, string_at(v, 3));
}

struct ModuleFunction
{
  SQFUNCTION func;
  // Must be true for natives that read the bus name from the stack; without it a send would take
  // its last argument as the source.
  bool bindsBusName;
  const char *decl;
  const char *aliasDecl;
};
const ModuleFunction kFunctions[] = {
  {subscribe, false, "subscribe(event: string, callback: function, [filter: array|string]): bool",
   "eventbus_subscribe(event: string, callback: function, [filter: array|string]): bool"},
  {subscribe_onehit, false, "subscribe_onehit(event: string, callback: function, [filter: array|string]): bool",
   "eventbus_subscribe_onehit(event: string, callback: function, [filter: array|string]): bool"},
  {unsubscribe, false, "unsubscribe(event: string, callback: function): bool",
   "eventbus_unsubscribe(event: string, callback: function): bool"},
  {send, true, "send(event: string, [payload: any]): null", "eventbus_send(event: string, [payload: any]): null"},
  {send_foreign, true, "send_foreign(event: string, [payload: any]): null",
   "eventbus_send_foreign(event: string, [payload: any]): null"},
  {has_listeners, true, "has_listeners(event: string): bool", "eventbus_has_listeners(event: string): bool"},
  {has_foreign_listeners, true, "has_foreign_listeners(event: string): bool",
   "eventbus_has_foreign_listeners(event: string): bool"},
};
} // namespace

void register_eventbus_module(SqModules *modules, const char *bus_name)
{
  SQVM *v = modules->getVM();
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  for (const ModuleFunction &f : kFunctions)
    for (const char *decl : {f.decl, f.aliasDecl})
    {
      if (f.bindsBusName)
        sq_pushstring(v, bus_name, -1);
      if (SQ_FAILED(sq_new_closure_slot_from_decl(v, f.func, f.bindsBusName ? 1 : 0, decl, nullptr)))
      {
        logerr("eventbus: cannot register %s", decl);
        // Drops whatever the failed attempt left and keeps just the module table, so the next
        // declaration starts from the same stack.
        sq_settop(v, top + 1);
      }
    }
  modules->addNativeModule("eventbus", Sqglue::Object::FromStack(v, -1));
  sq_settop(v, top);
}

void set_mtsafe_mode(bool on) { mtsafe_mode.store(on ? 1 : 0, std::memory_order_relaxed); }
} // namespace sqeventbus
