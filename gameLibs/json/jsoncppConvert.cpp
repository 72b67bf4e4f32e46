// Script values and jsoncpp values. The walk over script containers uses
// the VM's own iteration (sq_next), so classes and instances give their
// members, methods included.
#include <json/nuvelJsoncpp.h>

#include "jsonConvertCommon.h"

#include <bindNuvelEx/sqglueBlob.h>

#include <debug/tarsLog.h>
#include <nuvel/sqstdErrors.h>
#include <util/tarsCLocale.h>

#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// Converts in both directions by recursion. ToJsoncpp::value handles plain values and passes
// containers to container, which walks them on the VM stack and calls value for the contents;
// push_jsoncpp goes the other way and leaves one new value on top of the stack for
// jsoncpp_to_nuvel to take. Blobs travel as an object with a size and a list of data runs, made by
// blob_object and read by push_blob. Both directions reserve stack slots per level and put a fixed
// text in place of anything nested too deeply.
class ToJsoncpp
{
public:
  explicit ToJsoncpp(SQVM *v) : vm(v) {}

  Json::Value value(const HSQOBJECT &o, int depth)
  {
    switch (o.tag)
    {
      case OT_NULL: return Json::Value();
      case OT_BOOL: return Json::Value(bool(sq_objtobool(&o)));
      case OT_INTEGER: return Json::Value(Json::Int64(sq_objtointeger(&o)));
      case OT_FLOAT: return Json::Value(double(sq_objtofloat(&o)));
      // Built from a bare pointer, so the text ends at its first zero byte.
      case OT_STRING: return Json::Value(sq_objtostring(&o));
      case OT_ARRAY:
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE: return container(o, depth);
      default: return Json::Value(json_placeholder_for(o.tag));
    }
  }

  Json::Value container(const HSQOBJECT &o, int depth)
  {
    Sqglue::BlobView blob;
    // Tested ahead of the tags and the depth limit: a blob is an instance too and would otherwise
    // be walked member by member.
    if (Sqglue::GetBlobView(o, blob))
      return blob_object(blob);
    // Reached when nuvel_to_jsoncpp starts here with a plain value. value sends only the four tags
    // named here back to container, so the two cannot call each other forever.
    if (o.tag != OT_ARRAY && o.tag != OT_TABLE && o.tag != OT_CLASS && o.tag != OT_INSTANCE)
      return value(o, depth);
    if (depth >= kJsonWriteDepthLimit || SQ_FAILED(sq_reservestack(vm, kJsonSlotsPerLevel)))
      return Json::Value(kJsonTooDeepText);
    Json::Value out(o.tag == OT_ARRAY ? Json::arrayValue : Json::objectValue);
    // Restoring this top at the end drops the container and the iterator together.
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, o);
    // The null is the iterator's starting state. sq_next updates it in place and pushes a key and
    // a value above it, so popping two slots each round brings the iterator back to the top.
    sq_pushnull(vm);
    bool keyReported = false;
    while (SQ_SUCCEEDED(sq_next(vm, -2)))
    {
      HSQOBJECT key, val;
      sq_getstackobj(vm, -2, &key);
      sq_getstackobj(vm, -1, &val);
      if (o.tag == OT_ARRAY)
        out.append(value(val, depth + 1));
      else if (key.tag == OT_STRING)
        out[sq_objtostring(&key)] = value(val, depth + 1);
      else
      {
        // jsoncpp names must be strings, so the key is converted like a value and then turned into
        // text: integer 5 gives "5". If that text is already a member, the later value replaces
        // it.
        std::string text = key_text(value(key, depth + 1));
        if (!keyReported)
          report_key(key.tag, text);
        // One report per container is enough; a large table with integer keys would otherwise log
        // a call stack for each key.
        keyReported = true;
        out[text] = value(val, depth + 1);
      }
      sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    return out;
  }

private:
  SQVM *vm;

  static Json::Value blob_object(const Sqglue::BlobView &blob)
  {
    Json::Value out(Json::objectValue);
    out[kJsonBlobSizeKey] = Json::UInt(uint64_t(blob.size) & 0xFFFFFFFFu);
    Json::Value &data = out[kJsonBlobDataKey];
    const char *bytes = reinterpret_cast<const char *>(blob.data);
    // Only runs of non-zero bytes are stored, each as an offset followed by its text. The bytes a
    // b 0 0 c give size 5 and data [0, "ab", 4, "c"]. A blob of zeros alone leaves data null, as
    // nothing is appended.
    for (SQInteger i = 0; i < blob.size;)
    {
      if (!bytes[i])
      {
        ++i;
        continue;
      }
      SQInteger end = i;
      while (end < blob.size && bytes[end])
        ++end;
      data.append(Json::UInt(uint32_t(i)));
      data.append(Json::Value(bytes + i, bytes + end));
      i = end;
    }
    return out;
  }

  static std::string key_text(const Json::Value &key)
  {
    switch (key.type())
    {
      case Json::nullValue: return "null";
      case Json::intValue: return Json::valueToString(key.asLargestInt());
      case Json::uintValue: return Json::valueToString(key.asLargestUInt());
      case Json::booleanValue: return key.asBool() ? "true" : "false";
      case Json::stringValue: return key.asString();
      case Json::realValue:
      {
        // snprintf takes its decimal mark from the locale, hence the scope around it. The # flag
        // keeps trailing zeros, so 1.5 becomes "1.500000000000000"; the longest result has 23
        // characters and fits the buffer.
        CLocaleScope c;
        char buf[40];
        snprintf(buf, sizeof buf, "%#.16g", key.asDouble());
        return buf;
      }
      default: return "";
    }
  }

  void report_key(SQObjectType type, const std::string &text)
  {
    std::string stack = "[no nuvel stack]";
    SQInteger top = sq_gettop(vm);
    const SQChar *s = nullptr;
    // Each step runs only if the one before succeeded; otherwise the default text stays.
    if (SQ_SUCCEEDED(sq_reservestack(vm, 1)) && SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s && *s)
      stack = s;
    // Must follow the copy into stack, since s points into a string that the VM stack may alone
    // keep alive.
    sq_settop(vm, top);
    logerr("non-string (%s '%s') key in nuvel_to_jsoncpp()\n%s", sq_gettypename(type), text, stack);
  }
};

// The declared size or offset of a blob object: integers as their 64-bit
// pattern, a real truncated into the unsigned 32-bit range.
uint64_t blob_number(const Json::Value &v)
{
  switch (v.type())
  {
    // A negative number wraps to a huge one. As an offset, -1 becomes 18446744073709551615, which
    // push_blob's range test leaves out.
    case Json::intValue: return uint64_t(v.asInt64());
    case Json::uintValue: return v.asUInt64();
    case Json::booleanValue: return v.asBool() ? 1 : 0;
    case Json::realValue:
    {
      double d = v.asDouble();
      // Written as a negated test so that NaN gives 0 as well as zero and negatives. The upper
      // bound is then checked before the cast, because converting an out-of-range double is
      // undefined.
      if (!(d > 0))
        return 0;
      return d >= 4294967295.0 ? 4294967295u : uint64_t(uint32_t(d));
    }
    default: return 0;
  }
}

// The text up to its first zero byte (jsoncpp keeps zero bytes).
std::string_view cut_at_zero(const char *begin, const char *end)
{
  const void *zero = memchr(begin, 0, size_t(end - begin));
  return std::string_view(begin, zero ? static_cast<const char *>(zero) - begin : end - begin);
}

// The view points into v's own storage and is valid only while v is unchanged. Anything but a
// string gives an empty view.
std::string_view string_of(const Json::Value &v)
{
  const char *begin = nullptr, *end = nullptr;
  if (!v.isString() || !v.getString(&begin, &end) || !begin)
    return {};
  return cut_at_zero(begin, end);
}

void push_blob(SQVM *vm, const Json::Value &object)
{
  uint64_t size = 0;
  // The size member must exist, as the result of find is used unchecked; push_jsoncpp tests for it
  // first. The 6 and the 4 below are the key lengths and must change with the keys.
  uint8_t *bytes = push_declared_blob(vm, blob_number(*object.find(kJsonBlobSizeKey, kJsonBlobSizeKey + 6)), size);
  const Json::Value *data = object.find(kJsonBlobDataKey, kJsonBlobDataKey + 4);
  if (!bytes || !data || !data->isArray())
    return;
  // Steps over offset and text pairs; a last element without a partner is ignored.
  for (Json::ArrayIndex i = 0; i + 1 < data->size(); i += 2)
  {
    // Testing the offset against the size first keeps size - offset from wrapping. With size 5 and
    // offset 4, "c" fits but "cd" is left out whole.
    uint64_t offset = blob_number((*data)[i]);
    std::string_view text = string_of((*data)[i + 1]);
    // A run outside the declared size is a broken payload: left out.
    if (!text.empty() && offset <= size && text.size() <= size - offset)
      memcpy(bytes + offset, text.data(), text.size());
  }
}

void push_jsoncpp(SQVM *vm, const Json::Value &v, int depth)
{
  switch (v.type())
  {
    case Json::nullValue: sq_pushnull(vm); return;
    case Json::intValue: sq_pushinteger(vm, SQInteger(v.asInt64())); return;
    case Json::uintValue: sq_pushinteger(vm, SQInteger(v.asUInt64())); return;
    case Json::realValue: sq_pushfloat(vm, json_narrow_to_float(v.asDouble())); return;
    case Json::booleanValue: sq_pushbool(vm, v.asBool()); return;
    case Json::stringValue:
    {
      std::string_view s = string_of(v);
      sq_pushstring(vm, s.empty() ? "" : s.data(), SQInteger(s.size()));
      return;
    }
    case Json::arrayValue:
    case Json::objectValue: break;
  }
  // The size key alone marks a blob, whatever else the object holds.
  if (v.isObject() && v.find(kJsonBlobSizeKey, kJsonBlobSizeKey + 6))
    return push_blob(vm, v);
  // The parent level has already reserved the slot this text goes into, so the push works even
  // when no more can be reserved.
  if (depth >= kJsonWriteDepthLimit || SQ_FAILED(sq_reservestack(vm, kJsonSlotsPerLevel)))
    return sq_pushstring(vm, kJsonTooDeepText, -1);
  if (v.isArray())
  {
    sq_newarray(vm, 0);
    for (const Json::Value &e : v)
    {
      push_jsoncpp(vm, e, depth + 1);
      // Takes the element off the stack, so the array is on top again for the next round.
      sq_arrayappend(vm, -2);
    }
    return;
  }
  sq_newtable(vm);
  for (auto it = v.begin(); it != v.end(); ++it)
  {
    const char *end = nullptr;
    const char *name = it.memberName(&end);
    // Names are cut like values, so two names that differ only after a zero byte meet in one slot
    // and the later one wins.
    std::string_view key = name ? cut_at_zero(name, end) : std::string_view("");
    sq_pushstring(vm, key.data(), SQInteger(key.size()));
    push_jsoncpp(vm, *it, depth + 1);
    sq_rawset(vm, -3);
  }
}
} // namespace

Json::Value nuvel_to_jsoncpp(const Sqglue::Object &value)
{
  return ToJsoncpp(value.GetVM()).container(value.GetObject(), 0);
}

Json::Value nuvel_to_jsoncpp_value(const Sqglue::Object &value)
{
  return ToJsoncpp(value.GetVM()).value(value.GetObject(), 0);
}

Sqglue::Object jsoncpp_to_nuvel(SQVM *v, const Json::Value &value)
{
  // One slot for the result; each container reserves its own further down. If even that fails, the
  // caller gets an object without a value.
  if (SQ_FAILED(sq_reservestack(v, 1)))
    return Sqglue::Object(v);
  push_jsoncpp(v, value, 0);
  // Taken before the pop, since the stack slot may hold the only reference to the new value.
  Sqglue::Object out = Sqglue::Object::FromStack(v, -1);
  sq_poptop(v);
  return out;
}
