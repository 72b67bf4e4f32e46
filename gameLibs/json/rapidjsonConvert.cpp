// Script values and RapidJSON documents. Every RapidJSON accessor used
// here is guarded by its type test: the library asserts on a wrong type,
// and payloads come from other threads and native code.
#include <json/nuvelRapidJson.h>

#include "jsonConvertCommon.h"

#include <bindNuvelEx/sqglueBlob.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using Allocator = rapidjson::Document::AllocatorType;

// Two recursive walks, one for each direction. to_rapidjson fills a node and hands arrays, tables,
// classes and instances to container_to_rapidjson, which calls it back for each child it keeps;
// hence this early declaration. push_rapidjson builds the script value on the VM stack, one new
// value per call, and rapidjson_to_nuvel takes it from there. Copied text and member lists live in
// the allocator passed down, which must belong to the document that will own the node and must
// outlive it.
void to_rapidjson(rapidjson::Value &out, SQVM *vm, const HSQOBJECT &o, Allocator &alloc, int depth);

void blob_to_rapidjson(rapidjson::Value &out, const Sqglue::BlobView &blob, Allocator &alloc)
{
  out.SetObject();
  // StringRef stores only the pointer, which suits a constant key; the bytes below are copied, so
  // the node does not depend on the script blob staying alive.
  out.AddMember(rapidjson::StringRef(kJsonBlobSizeKey), rapidjson::Value(uint64_t(blob.size)), alloc);
  // The whole content goes into one string with an explicit length, zero bytes included, unlike
  // the list of runs in the jsoncpp form.
  rapidjson::Value data(reinterpret_cast<const char *>(blob.data), rapidjson::SizeType(blob.size), alloc);
  out.AddMember(rapidjson::StringRef(kJsonBlobDataKey), data, alloc);
}

void container_to_rapidjson(rapidjson::Value &out, SQVM *vm, const HSQOBJECT &o, Allocator &alloc, int depth)
{
  if (o.tag == OT_ARRAY)
    out.SetArray();
  else
    out.SetObject();
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, o);
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    HSQOBJECT key, val;
    sq_getstackobj(vm, -2, &key);
    sq_getstackobj(vm, -1, &val);
    // An array's keys are its indices and are not needed. In the other containers an entry whose
    // key is not a string is skipped without a report.
    if (o.tag == OT_ARRAY || key.tag == OT_STRING)
    {
      // Made anew each round, because PushBack and AddMember move the value out and leave it null.
      rapidjson::Value item;
      to_rapidjson(item, vm, val, alloc, depth + 1);
      if (o.tag == OT_ARRAY)
        out.PushBack(item, alloc);
      else
      {
        const char *name = sq_objtostring(&key);
        // The name is copied into the allocator, as the key string may be freed with its
        // container. strlen ends it at the first zero byte, while string values keep theirs.
        out.AddMember(rapidjson::Value(name, rapidjson::SizeType(strlen(name)), alloc), item, alloc);
      }
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
}

void to_rapidjson(rapidjson::Value &out, SQVM *vm, const HSQOBJECT &o, Allocator &alloc, int depth)
{
  switch (o.tag)
  {
    case OT_NULL: out.SetNull(); return;
    case OT_BOOL: out.SetBool(sq_objtobool(&o) != 0); return;
    case OT_INTEGER: out.SetInt64(sq_objtointeger(&o)); return;
    case OT_FLOAT: out.SetDouble(double(sq_objtofloat(&o))); return;
    case OT_STRING:
      // The length is passed along, so zero bytes inside the string survive.
      out.SetString(sq_objtostring(&o), rapidjson::SizeType(sq_obj_getsize(&o)), alloc);
      return;
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default: out.SetString(rapidjson::StringRef(json_placeholder_for(o.tag))); return;
  }
  Sqglue::BlobView blob;
  // Comes before the depth test, so a blob at the deepest level is still written as a blob.
  if (Sqglue::GetBlobView(o, blob))
    return blob_to_rapidjson(out, blob, alloc);
  if (depth >= kJsonWriteDepthLimit || SQ_FAILED(sq_reservestack(vm, kJsonSlotsPerLevel)))
    out.SetString(rapidjson::StringRef(kJsonTooDeepText));
  else
    container_to_rapidjson(out, vm, o, alloc, depth);
}

// The declared size as a signed 32-bit number; other number forms give
// their low 32 bits, a double is truncated into the range.
int64_t declared_blob_size(const rapidjson::Value &v)
{
  if (v.IsInt())
    return v.GetInt();
  // Takes the non-negative numbers too large for int; the low 32 bits are then read as signed.
  // 4294967301 gives 5 and 4294967295 gives -1, which push_blob turns into null.
  if (v.IsUint64())
    return int32_t(uint32_t(v.GetUint64()));
  if (v.IsInt64())
    return int32_t(uint32_t(uint64_t(v.GetInt64())));
  if (v.IsDouble())
  {
    double d = v.GetDouble();
    // NaN is handled apart because clamp would let it through to an undefined conversion.
    // 3000000000.0 is held at 2147483647, and 2.9 gives 2.
    return std::isnan(d) ? 0 : int64_t(std::clamp(d, -2147483648.0, 2147483647.0));
  }
  return 0;
}

void push_blob(SQVM *vm, const rapidjson::Value &object, const rapidjson::Value &declared)
{
  int64_t size = declared_blob_size(declared);
  if (size < 0)
    return sq_pushnull(vm);
  uint64_t made = 0;
  uint8_t *bytes = push_declared_blob(vm, uint64_t(size), made);
  auto data = object.FindMember(kJsonBlobDataKey);
  if (!bytes || data == object.MemberEnd() || !data->value.IsString())
    return;
  // Copies the shorter of the two lengths: text "abcdef" for a blob of 4 bytes gives "abcd", and a
  // shorter text leaves the rest of the blob untouched.
  memcpy(bytes, data->value.GetString(), std::min<uint64_t>(data->value.GetStringLength(), made));
}

void push_rapidjson(SQVM *vm, const rapidjson::Value &v, int depth)
{
  if (v.IsNull())
    return sq_pushnull(vm);
  if (v.IsBool())
    return sq_pushbool(vm, v.GetBool());
  if (v.IsInt())
    return sq_pushinteger(vm, v.GetInt());
  if (v.IsInt64())
    return sq_pushinteger(vm, v.GetInt64());
  if (v.IsUint())
    return sq_pushinteger(vm, SQInteger(v.GetUint()));
  // Only numbers above 9223372036854775807 are left for this test. With a 64-bit SQInteger they
  // keep their bits and turn negative: 18446744073709551615 arrives as -1.
  if (v.IsUint64())
    return sq_pushinteger(vm, SQInteger(v.GetUint64()));
  if (v.IsNumber())
    return sq_pushfloat(vm, json_narrow_to_float(v.GetDouble()));
  if (v.IsString())
    return sq_pushstring(vm, v.GetString(), SQInteger(v.GetStringLength()));
  if (v.IsObject())
  {
    auto declared = v.FindMember(kJsonBlobSizeKey);
    // Any object with the size key counts as a blob, and its members other than size and data are
    // dropped.
    if (declared != v.MemberEnd())
      return push_blob(vm, v, declared->value);
  }
  // Checked only for arrays and objects; plain values use the slot their parent reserved.
  if (depth >= kJsonWriteDepthLimit || SQ_FAILED(sq_reservestack(vm, kJsonSlotsPerLevel)))
    return sq_pushstring(vm, kJsonTooDeepText, -1);
  if (v.IsArray())
  {
    sq_newarray(vm, 0);
    for (const rapidjson::Value &e : v.GetArray())
    {
      push_rapidjson(vm, e, depth + 1);
      sq_arrayappend(vm, -2);
    }
    return;
  }
  sq_newtable(vm);
  for (const auto &m : v.GetObject())
  {
    if (m.name.IsString())
      sq_pushstring(vm, m.name.GetString(), SQInteger(m.name.GetStringLength()));
    else
      sq_pushstring(vm, "", 0);
    push_rapidjson(vm, m.value, depth + 1);
    // Takes key and value off and leaves the table on top. RapidJSON keeps repeated names, so for
    // {"a":1,"a":2} the later write wins and a is 2.
    sq_rawset(vm, -3);
  }
}
} // namespace

void nuvel_to_rapidjson_value(rapidjson::Value &out, const Sqglue::Object &value, Allocator &allocator)
{
  to_rapidjson(out, value.GetVM(), value.GetObject(), allocator, 0);
}

void nuvel_to_rapidjson(rapidjson::Document &out, const Sqglue::Object &value)
{
  // A fresh document: its allocator holds this payload alone.
  rapidjson::Document fresh;
  // Swaps the old content and its allocator into fresh, which frees both on return. Nodes or
  // string pointers taken earlier from out are invalid after this call.
  fresh.Swap(out);
  nuvel_to_rapidjson_value(out, value, out.GetAllocator());
}

void rapidjson_to_nuvel(Sqglue::Object &out, SQVM *v, const rapidjson::Value &value)
{
  if (SQ_FAILED(sq_reservestack(v, 1)))
  {
    out = Sqglue::Object(v);
    return;
  }
  push_rapidjson(v, value, 0);
  // The object takes its reference before the pop, which may drop the only other one.
  out = Sqglue::Object::FromStack(v, -1);
  sq_poptop(v);
}

// Builds the same two members that blob_to_rapidjson writes, from raw memory. object must already
// be a RapidJSON object and use this allocator; name and bytes are copied, so the caller may free
// them afterwards.
void add_rapidjson_blob_member(rapidjson::Value &object, const char *name, const void *bytes, int32_t size,
                               Allocator &allocator)
{
  rapidjson::Value blob(rapidjson::kObjectType);
  blob.AddMember(rapidjson::StringRef(kJsonBlobSizeKey), rapidjson::Value(size), allocator);
  // A negative size gives empty data here but is stored as it is, so reading the member back gives
  // null instead of an empty blob.
  rapidjson::Value data(static_cast<const char *>(bytes), rapidjson::SizeType(std::max(size, 0)), allocator);
  blob.AddMember(rapidjson::StringRef(kJsonBlobDataKey), data, allocator);
  object.AddMember(rapidjson::Value(name, allocator), blob, allocator);
}
