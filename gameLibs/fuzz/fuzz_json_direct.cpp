// JSON text through parse_json_direct: one value on success, nothing left
// on failure; what was read converts into a document and back.
#include <json/nuvelRapidJson.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  SQInteger top = sq_gettop(v);
  std::optional<std::string> error = parse_json_direct(v, reinterpret_cast<const char *>(data), size);
  if (sq_gettop(v) != top + (error ? 0 : 1))
    abort();
  if (!error)
  {
    rapidjson::Document doc;
    nuvel_to_rapidjson(doc, Sqglue::Object::FromStack(v, -1));
    sq_settop(v, top);
    Sqglue::Object back;
    rapidjson_to_nuvel(back, v, doc);
  }
  return 0;
}
