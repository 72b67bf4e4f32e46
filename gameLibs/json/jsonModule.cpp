// The native module "json" and the native entries that serialise or parse
// a held script value; a thin layer over the reader and the writers.
#include <json/nuvelJson.h>

#include <bindNuvelEx/sqglueModule.h>
#include <debug/tarsLog.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqstdBlob.h>
#include <nuvel/sqstdErrors.h>

#include <string>

namespace
{
// The reader leaves the parsed value on top of the stack, so returning 1 hands it to the script.
// On failure the log gets the message and the first 1000 bytes of the text, while the script error
// carries just the message.
SQInteger parse_json(SQVM *v)
{
  const SQChar *text = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(v, 2, &text, &len);
  std::string error;
  if (parse_json_text(v, text, text + len, error))
    return 1;
  logwarn("Failed to parse json: %s\n%.1000s", error.c_str(), std::string(text, size_t(len)).c_str());
  return sqstd_throwerrorf(v, "Failed to parse json: %.1000s", error.c_str());
}

SQInteger parse_json_from_zstd_stream(SQVM *v)
{
  SQUserPointer data = nullptr;
  // The declared signature only asks for an instance, so whether it is a blob is tested here,
  // before its size is read.
  if (SQ_FAILED(sqstd_getblob(v, 2, &data)))
    return sqstd_throwerrorf(v, "Expected Blob");
  SQInteger size = sqstd_getblobsize(v, 2);
  if (size < 1)
    return sqstd_throwerrorf(v, "Blob is empty");
  std::string error;
  if (parse_json_zstd(v, data, size_t(size), error))
    return 1;
  logwarn("Failed to parse json from zstd stream: %s", error.c_str());
  return sqstd_throwerrorf(v, "Failed to parse json from zstd stream: %s", error.c_str());
}

SQInteger object_to_json_string(SQVM *v)
{
  // Stays 0, which means compact output, when the script passes no second argument.
  SQUnsignedInteger pretty = 0;
  if (sq_gettop(v) >= 3)
    sq_getbool(v, 3, &pretty);
  std::string text = write_json_to_string(v, 2, pretty != 0);
  sq_pushstring(v, text.data(), SQInteger(text.size()));
  return 1;
}

void blob_write_callback(const void *data, size_t size, void *user)
{
  // The void pointer must have started out as an SQStream pointer, as it does in
  // object_to_zstd_json.
  static_cast<SQStream *>(user)->Write(data, SQInteger(size));
}

SQInteger object_to_zstd_json(SQVM *v)
{
  if (!sqstd_createblob(v, 0))
    return sqstd_throwerrorf(v, "Failed to create blob");
  SQUserPointer blob = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, -1, &blob, nullptr)) || !blob)
    return sqstd_throwerrorf(v, "Failed to get blob instance");
  // Slot 2 is counted from the bottom, so the blob pushed above does not shift the argument. The
  // blob stays on the stack while chunks are written, which keeps it alive, and is then the return
  // value.
  write_json_to_zstd(v, 2, blob_write_callback, static_cast<SQStream *>(blob));
  return 1;
}

const SQDeclaredFunction kJsonFunctions[] = {
  {parse_json, "parse_json(string: string): any", nullptr},
  {parse_json_from_zstd_stream, "parse_json_from_zstd_stream(blob: instance): any", nullptr},
  {object_to_json_string, "object_to_json_string(object: any, [pretty: bool]): string", nullptr},
  {object_to_zstd_json, "object_to_zstd_json(object: any): instance", nullptr},
};
} // namespace

namespace bindnuvel
{
void bind_json(SqModules *modules)
{
  add_declared_module(modules, "json", kJsonFunctions);
}
} // namespace bindnuvel

std::string nuvel_to_json_string(const Sqglue::Object &value, bool pretty)
{
  SQVM *v = value.GetVM();
  value.Push();
  std::string text = write_json_to_string(v, -1, pretty);
  sq_pop(v, 1);
  return text;
}

Sqglue::Object parse_json_to_object(SQVM *v, const char *text, size_t len, std::string *error)
{
  // A failed parse may leave a partial value or nothing at all, so the old top is restored instead
  // of popping a fixed count.
  SQInteger top = sq_gettop(v);
  std::string why;
  bool ok = parse_json_text(v, text, text + len, why);
  Sqglue::Object result(v);
  if (ok)
    result = Sqglue::Object::FromStack(v, -1);
  else if (error)
    *error = why;
  // The result holds its own reference by now, so clearing the stack does not free the value.
  sq_settop(v, top);
  return result;
}
