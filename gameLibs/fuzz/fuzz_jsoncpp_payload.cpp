// jsoncpp payloads that native code hands to scripts, as random trees:
// converted into a VM, back, and into the VM again. The stack must stay as
// it was and nothing may be written outside a blob (ASan).
#include "fuzzTreeBytes.h"

#include <json/nuvelJsoncpp.h>

#include <cstdlib>

namespace
{
// A declared blob size in one of its forms, never one that makes a big
// blob (a negative integer would read as 2^64 - 1, a capped 256 MiB).
Json::Value build_size(FuzzTreeBytes &in)
{
  switch (in.sizeForm())
  {
    case 1: return Json::Value(bool(in.byte() & 1));
    case 2: return Json::Value(in.text());
    case 3: return Json::Value(in.byte() / 7.0);
    case 4: return Json::Value(Json::UInt64(in.byte() % 16));
    default: return Json::Value(Json::Int64(in.blobSize()));
  }
}

Json::Value build(FuzzTreeBytes &in, int depth)
{
  switch (in.kind(depth))
  {
    case FuzzTreeBytes::Null: return Json::Value();
    case FuzzTreeBytes::Bool: return Json::Value(bool(in.byte() & 1));
    case FuzzTreeBytes::Int: return Json::Value(Json::Int64(in.edgeNumber()));
    case FuzzTreeBytes::Uint: return Json::Value(Json::UInt64(in.u64()));
    case FuzzTreeBytes::Real:
    {
      uint64_t bits = in.u64();
      double d;
      memcpy(&d, &bits, sizeof d);
      return Json::Value(d);
    }
    case FuzzTreeBytes::String:
    {
      std::string s = in.text();
      return Json::Value(s.data(), s.data() + s.size());
    }
    case FuzzTreeBytes::Array:
    {
      Json::Value a(Json::arrayValue);
      for (size_t n = in.count(); n > 0 && !in.done(); --n)
        a.append(build(in, depth + 1));
      return a;
    }
    case FuzzTreeBytes::Object:
    {
      Json::Value o(Json::objectValue);
      for (size_t n = in.count(); n > 0 && !in.done(); --n)
      {
        std::string k = in.key();
        o[k] = k == "!blob!" ? build_size(in) : build(in, depth + 1);
      }
      return o;
    }
    default:
    {
      // {"!blob!": size, "data": [offset, text, ...]} with hostile parts.
      Json::Value o(Json::objectValue);
      o["!blob!"] = build_size(in);
      Json::Value &data = o["data"];
      for (size_t n = in.count(); n > 0 && !in.done(); --n)
      {
        data.append(in.byte() & 1 ? Json::Value(Json::Int64(in.edgeNumber())) : build(in, depth + 1));
        std::string s = in.text();
        data.append(Json::Value(s.data(), s.data() + s.size()));
      }
      return o;
    }
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  SQVM *v = fuzz_vm_with_blobs();
  FuzzTreeBytes in(data, size);
  Json::Value tree = build(in, 0);
  SQInteger top = sq_gettop(v);
  {
    Sqglue::Object value = jsoncpp_to_nuvel(v, tree);
    Json::Value back = nuvel_to_jsoncpp(value);
    Sqglue::Object again = jsoncpp_to_nuvel(v, back);
    (void)nuvel_to_jsoncpp_value(again);
  }
  if (sq_gettop(v) != top)
    abort(); // the conversions leave the stack as they found it
  sq_collectgarbage(v);
  return 0;
}
