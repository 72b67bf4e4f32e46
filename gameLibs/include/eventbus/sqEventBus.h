#pragma once
// The process-wide event bus: named events with payloads from native code
// and scripts to listener closures in every VM that joined it (at most 4).
// A send only queues; each VM's owner delivers its queue once per tick on
// the main thread with process_events, converting each payload into that
// VM. Native sends may come from any thread: off the main thread they
// queue one deferred entry per listening VM, resolved at delivery.
#include <bindNuvelEx/sqglueTable.h>
#include <nuvel/sqglueFunction.h>

#include <json/value.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

class SqModules;

namespace sqeventbus
{
// 32-bit FNV-1a of the name's bytes up to its zero. Events and sources are
// looked up by it, then matched by name, so colliding names stay apart.
uint32_t event_hash(const char *name);

// The payload of one queued event: nothing, a jsoncpp value or a RapidJSON
// document (both converted in the target VM at delivery), or a script value
// that already lives in the target VM. A copy of a document is a deep copy
// into a document of its own.
class Payload
{
public:
  enum class Kind
  {
    None,
    JsonValue,
    JsonDocument,
    ScriptObject
  };

  Payload() = default;
  explicit Payload(Json::Value value) : storage(std::move(value)) {}
  explicit Payload(rapidjson::Document &&document);
  explicit Payload(Sqglue::Object value) : storage(std::move(value)) {}
  Payload(const Payload &other);
  Payload &operator=(const Payload &other);
  Payload(Payload &&) noexcept = default;
  Payload &operator=(Payload &&) noexcept = default;

  Kind kind() const { return Kind(storage.index()); }
  const Json::Value *jsonValue() const { return std::get_if<Json::Value>(&storage); }
  const rapidjson::Document *document() const;
  const Sqglue::Object *scriptObject() const { return std::get_if<Sqglue::Object>(&storage); }

  // The payload as a value of the VM, held (null for none).
  Sqglue::Object toScript(SQVM *vm) const;

private:
  std::variant<std::monostate, Json::Value, std::unique_ptr<rapidjson::Document>, Sqglue::Object> storage;
};

// Joins the manager's VM to the bus under the bus name (the source name of
// its scripts' sends) and registers the module "eventbus" there. A fifth VM
// is refused with an error line, as is a VM that joined already.
void bind_eventbus(SqModules *modules, const char *bus_name, bool freeze_filled_payloads,
                   bool freeze_delivered_payloads);
// Leaves the bus: listeners released, queued events dropped with their
// payloads. Nothing for a VM that did not join.
void unbind_eventbus(SQVM *vm);
// Delivers the VM's queue (main thread). Events sent meanwhile, by the
// listeners or other threads, wait for the next call.
void process_events(SQVM *vm);
void process_all_events();
bool has_pending_events(SQVM *vm);
void clear_vm_listeners(SQVM *vm);

// The object a filler fills: a new empty table of one listening VM.
class Value : public Sqglue::Table
{
public:
  explicit Value(SQVM *vm) : Sqglue::Table(vm) {}
};
using Filler = std::function<void(Value &)>;

struct SendOptions
{
  const char *source = nullptr;
  int32_t hugeAllocThreshold = 0;
};

// A null source is the source "native". The JSON payload is copied for
// every listening VM but the last, and converted at delivery per entry.
void send_event(const char *event, const Json::Value &payload, const char *source = nullptr);
// The same, the payload moved into the last listening VM's entries (left
// null in the caller's value when some VM listens).
void send_event_moved(const char *event, Json::Value &payload, const char *source = nullptr);
void send_event_without_payload(const char *event, const char *source = nullptr);
void send_event_core(const char *event, Json::Value &payload, const char *source, bool move);
// Main thread: the filler runs once per listening VM, whose listeners all
// get that one table.
void send_event_generated(const char *event, const Filler &filler, const char *source = nullptr);
// On the main thread converted at once for each listening VM; from another
// thread queued as document copies (the last VM takes the document itself).
void send_document(const char *event, rapidjson::Document &document, const SendOptions &options);
bool has_listeners_in_any_vm(const char *event, const char *source = nullptr);

// Sees every native send before the VMs do, on the sending thread; cannot
// change delivery. Null by default.
using NativeHandler = void (*)(const char *event, const Payload &payload, const char *source);
void set_native_handler(NativeHandler handler);
// On: script payloads cross into other VMs as RapidJSON documents instead
// of direct copies. Off by default.
void set_mtsafe_mode(bool on);
} // namespace sqeventbus
