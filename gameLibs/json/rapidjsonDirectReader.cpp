// parse_json_direct: RapidJSON's SAX reader with a handler that builds the
// value on the VM's stack. The handler's own bound on nesting (128 saved
// container kinds) also bounds the reader's recursion. The text is read in
// place from a zero-terminated copy: strings are then decoded into that copy
// and the reader's own stack is never used (its first push does pointer
// arithmetic on a null pointer).
#include <json/nuvelRapidJson.h>

#include "jsonConvertCommon.h"

#include <util/tarsMemString.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <array>
#include <vector>

namespace
{
class NuvelValueBuilder
{
public:
  static constexpr size_t kMaxSavedKinds = 128;

  explicit NuvelValueBuilder(SQVM *v) : vm(v) {}

  bool Null()
  {
    sq_pushnull(vm);
    return stored();
  }
  bool Bool(bool b)
  {
    sq_pushbool(vm, b);
    return stored();
  }
  bool Int(int i)
  {
    sq_pushinteger(vm, i);
    return stored();
  }
  bool Uint(unsigned u)
  {
    sq_pushinteger(vm, SQInteger(u));
    return stored();
  }
  bool Int64(int64_t i)
  {
    sq_pushinteger(vm, i);
    return stored();
  }
  // RapidJSON reports every non-negative number above 4294967295 here;
  // such numbers arrive as floats (5000000000 does, -5000000000 does not).
  bool Uint64(uint64_t u)
  {
    sq_pushfloat(vm, SQFloat(u));
    return stored();
  }
  bool Double(double d)
  {
    sq_pushfloat(vm, json_narrow_to_float(d));
    return stored();
  }
  bool RawNumber(const char *, rapidjson::SizeType, bool) { return false; }
  bool String(const char *s, rapidjson::SizeType len, bool)
  {
    sq_pushstring(vm, s, SQInteger(len));
    return stored();
  }
  bool Key(const char *s, rapidjson::SizeType len, bool)
  {
    sq_pushstring(vm, s, SQInteger(len));
    return true;
  }
  bool StartObject() { return open(Kind::Table); }
  bool StartArray() { return open(Kind::Array); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType)
  {
    sq_arrayresize(vm, -1, sq_getsize(vm, -1));
    return close();
  }

  bool full = false;

private:
  enum class Kind : uint8_t
  {
    None,
    Table,
    Array
  };

  SQVM *vm;
  Kind innermost = Kind::None;
  std::array<Kind, kMaxSavedKinds> saved{};
  size_t savedCount = 0;

  // The value just pushed goes into the open container.
  bool stored()
  {
    if (innermost == Kind::Table)
      return SQ_SUCCEEDED(sq_rawset(vm, -3));
    if (innermost == Kind::Array)
      return SQ_SUCCEEDED(sq_arrayappend(vm, -2));
    return true;
  }
  bool open(Kind kind)
  {
    // The container, a key and a value; pushes never grow the stack.
    if (SQ_FAILED(sq_reservestack(vm, 3)))
      return false;
    if (innermost != Kind::None)
    {
      if (savedCount == kMaxSavedKinds)
      {
        full = true;
        return false;
      }
      saved[savedCount++] = innermost;
    }
    if (kind == Kind::Table)
      sq_newtable(vm);
    else
      sq_newarray(vm, 0);
    innermost = kind;
    return true;
  }
  bool close()
  {
    innermost = savedCount ? saved[--savedCount] : Kind::None;
    return stored();
  }
};
} // namespace

std::optional<std::string> parse_json_direct(SQVM *v, const char *text, size_t length)
{
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_reservestack(v, 1)))
    return std::string("JSON parse error: the VM stack is full");
  NuvelValueBuilder builder(v);
  std::vector<char> copy(text, text + length);
  copy.push_back(0);
  rapidjson::InsituStringStream stream(copy.data());
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<rapidjson::kParseInsituFlag>(stream, builder);
  if (result)
    return std::nullopt;
  sq_settop(v, top);
  MemString error;
  if (builder.full)
  {
    SafeArg args[] = {NuvelValueBuilder::kMaxSavedKinds};
    error.printf(64, "JSON parse error: nested levels limit reached %lu", args, 1);
  }
  else
  {
    SafeArg args[] = {rapidjson::GetParseError_En(result.Code()), unsigned(result.Offset())};
    error.printf(64, "JSON parse error: %s (%u)", args, 2);
  }
  return std::string(error.str(), error.length());
}
