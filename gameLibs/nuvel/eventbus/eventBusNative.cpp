// The native send API: JSON values, fillers, documents and listener tests.
#include "eventBusInternal.h"

#include <json/nuvelJsoncpp.h>
#include <json/nuvelRapidJson.h>

#include <atomic>

namespace sqeventbus
{
namespace
{
// Plain settings of start-up; atomics so that a late change is no data race.
std::atomic<NativeHandler> native_handler{nullptr};

// Every listening VM but the last gets a copy of the payload; the last
// takes it (moved when `movable` is given).
void send_json(const char *event, const Json::Value &value, Json::Value *movable, const char *source)
{
  // Runs before the registry is locked and whether or not a VM listens. It gets its own copy, so
  // `movable` is still whole for the queues.
  if (NativeHandler handler = native_handler.load(std::memory_order_relaxed))
    handler(event, Payload(Json::Value(value)), source);
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  MainThreadAnswer mainThread = -1;
  // The latest listening VM is held back, since it is known not to be the last only when another
  // one turns up. If the first and third of three VMs listen, the first is queued with a copy on
  // reaching the third, which takes the original after the loop. The read lock keeps this pointer
  // valid.
  VmRecord *kept = nullptr;
  CallbackList keptCallbacks, callbacks;
  for (int i = 0; i < r.count; ++i)
  {
    VmRecord &record = *r.records[size_t(i)];
    if (!find_listeners(record, mainThread, event, source, callbacks))
      continue;
    if (kept)
    {
      Payload copy{Json::Value(value)};
      enqueue_event(event, source, *kept, keptCallbacks, copy, true);
    }
    kept = &record;
    keptCallbacks.swap(callbacks);
    // find_listeners appends to the list, so anything left here would go to the next VM as well.
    callbacks.clear();
  }
  // With no listener the caller's value has not been moved from.
  if (!kept)
    return;
  Payload last{movable ? std::move(*movable) : Json::Value(value)};
  enqueue_event(event, source, *kept, keptCallbacks, last, true);
}

// Applies a threshold for the length of a scope and puts the previous one back. Zero or a negative
// value means no change, in which case nothing is restored either.
class ScopedHugeAllocThreshold
{
public:
  explicit ScopedHugeAllocThreshold(int32_t threshold) : active(threshold > 0)
  {
    if (active)
      previous = sq_set_huge_alloc_threshold(threshold);
  }
  ~ScopedHugeAllocThreshold()
  {
    if (active)
      sq_set_huge_alloc_threshold(previous);
  }

private:
  bool active;
  SQInt32 previous = 0;
};
} // namespace

// With `move` set, the payload is consumed if some VM listens, so the caller must not rely on its
// contents afterwards.
void send_event_core(const char *event, Json::Value &payload, const char *source, bool move)
{
  send_json(event, payload, move ? &payload : nullptr, source);
}

void send_event(const char *event, const Json::Value &payload, const char *source)
{
  send_json(event, payload, nullptr, source);
}

void send_event_moved(const char *event, Json::Value &payload, const char *source)
{
  send_event_core(event, payload, source, true);
}

void send_event_without_payload(const char *event, const char *source)
{
  Json::Value none;
  send_event_core(event, none, source, true);
}

// The filler runs once for each listening VM, because a script object belongs to one VM. It runs
// under the registry's read lock and so must not bind or unbind a VM.
void send_event_generated(const char *event, const Filler &filler, const char *source)
{
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  // The filler makes script values, so this runs on the main thread and
  // resolves its listeners now.
  MainThreadAnswer mainThread = 1;
  // The native handler hears of the event once, with the first listening VM's value as JSON.
  // Unlike in send_json, it is not called when no VM listens.
  bool handlerCalled = false;
  CallbackList callbacks;
  for (int i = 0; i < r.count; ++i)
  {
    VmRecord &record = *r.records[size_t(i)];
    if (!find_listeners(record, mainThread, event, source, callbacks))
      continue;
    Value value(record.vm);
    filler(value);
    // The flag goes on this copy of the handle, which the payload is built from. The value is
    // released only after that.
    HSQOBJECT handle = value.GetObject();
    if (record.freezeFilledPayloads)
      handle.flags |= SQOBJ_FLAG_IMMUTABLE;
    Payload payload{Sqglue::Object(record.vm, handle)};
    value.Release();
    NativeHandler handler = native_handler.load(std::memory_order_relaxed);
    if (handler && !handlerCalled)
    {
      // The JSON must be made before enqueue_event, which moves the payload away.
      handlerCalled = true;
      handler(event, Payload(nuvel_to_jsoncpp(*payload.scriptObject())), source);
    }
    enqueue_event(event, source, record, callbacks, payload, true);
  }
}

// On the main thread the document is converted for each listening VM at once and stays intact. On
// other threads it is queued as a document and converted at delivery, and the last listening VM
// takes the caller's document itself. One send never mixes the two, as the thread answer is shared
// by all VMs.
void send_document(const char *event, rapidjson::Document &document, const SendOptions &options)
{
  if (NativeHandler handler = native_handler.load(std::memory_order_relaxed))
  {
    rapidjson::Document copy;
    copy.CopyFrom(document, copy.GetAllocator());
    handler(event, Payload(std::move(copy)), options.source);
  }
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  MainThreadAnswer mainThread = -1;
  VmRecord *keptDeferred = nullptr;
  // `none` stays empty, which makes enqueue_event build a deferred entry.
  CallbackList none, callbacks;
  for (int i = 0; i < r.count; ++i)
  {
    VmRecord &record = *r.records[size_t(i)];
    if (!find_listeners(record, mainThread, event, options.source, callbacks))
      continue;
    // A match with an empty list means that this is not the main thread.
    if (!callbacks.empty())
    {
      Sqglue::Object value;
      {
        ScopedHugeAllocThreshold threshold(options.hugeAllocThreshold);
        rapidjson_to_nuvel(value, record.vm, document);
      }
      Payload payload{std::move(value)};
      enqueue_event(event, options.source, record, callbacks, payload, true, options.hugeAllocThreshold);
      continue;
    }
    if (keptDeferred)
    {
      rapidjson::Document copy;
      copy.CopyFrom(document, copy.GetAllocator());
      Payload payload{std::move(copy)};
      enqueue_event(event, options.source, *keptDeferred, none, payload, true, options.hugeAllocThreshold);
    }
    keptDeferred = &record;
  }
  if (keptDeferred)
  {
    Payload payload{std::move(document)};
    enqueue_event(event, options.source, *keptDeferred, none, payload, true, options.hugeAllocThreshold);
  }
}

// Takes nothing, so one-hit listeners stay in place. The answer may be out of date once the locks
// are released.
bool has_listeners_in_any_vm(const char *event, const char *source)
{
  Registry &r = registry();
  ScopedReentrantReadLock reading(r.lock);
  for (int i = 0; i < r.count; ++i)
    if (has_listener_in_vm(*r.records[size_t(i)], event, source))
      return true;
  return false;
}

void set_native_handler(NativeHandler handler) { native_handler.store(handler, std::memory_order_relaxed); }
} // namespace sqeventbus
