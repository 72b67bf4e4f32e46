// Event bus payloads: a JSON value, a JSON document or a script object, and their conversion into a VM.
// Copying a payload copies its document: no two payloads share one.
#include <eventbus/sqEventBus.h>

#include <json/nuvelJsoncpp.h>
#include <json/nuvelRapidJson.h>

namespace sqeventbus
{
namespace
{
std::unique_ptr<rapidjson::Document> copy_document(const rapidjson::Document &from)
{
  auto doc = std::make_unique<rapidjson::Document>();
  doc->CopyFrom(from, doc->GetAllocator());
  return doc;
}
} // namespace

Payload::Payload(rapidjson::Document &&document)
    : storage(std::make_unique<rapidjson::Document>(std::move(document)))
{
}

Payload::Payload(const Payload &other)
{
  *this = other;
}

Payload &Payload::operator=(const Payload &other)
{
  if (this == &other)
    return *this;
  if (const rapidjson::Document *doc = other.document())
    storage = copy_document(*doc);
  else if (other.kind() == Kind::JsonValue)
    storage = *other.jsonValue();
  else if (other.kind() == Kind::ScriptObject)
    storage = *other.scriptObject();
  else
    storage = std::monostate();
  return *this;
}

const rapidjson::Document *Payload::document() const
{
  const auto *doc = std::get_if<std::unique_ptr<rapidjson::Document>>(&storage);
  return doc ? doc->get() : nullptr;
}

Sqglue::Object Payload::toScript(SQVM *vm) const
{
  switch (kind())
  {
    case Kind::JsonValue: return jsoncpp_to_nuvel(vm, *jsonValue());
    case Kind::JsonDocument:
    {
      Sqglue::Object out;
      rapidjson_to_nuvel(out, vm, *document());
      return out;
    }
    case Kind::ScriptObject: return *scriptObject();
    case Kind::None: break;
  }
  return Sqglue::Object(vm);
}
} // namespace sqeventbus
