// RapidJSON payloads of the event bus as random trees: converted into a
// VM, back into a document and into the VM again. The stack must stay as
// it was and nothing may be written outside a blob (ASan).
#include "fuzzTreeBytes.h"

#include <json/nuvelRapidJson.h>

#include <cstdlib>
#include <cstring>

namespace
{
using Allocator = rapidjson::Document::AllocatorType;

// A declared blob size in one of its forms, never one that makes a big blob.
void build_size(rapidjson::Value &out, FuzzTreeBytes &in, Allocator &alloc)
{
  switch (in.sizeForm())
  {
    case 1: out.SetBool(in.byte() & 1); break;
    case 2:
    {
      std::string s = in.text();
      out.SetString(s.data(), rapidjson::SizeType(s.size()), alloc);
      break;
    }
    case 3: out.SetDouble(in.byte() / 7.0 - 10); break;
    case 4: out.SetInt64(in.wrappingSize()); break;
    default: out.SetInt64(in.blobSize()); break;
  }
}

void build(rapidjson::Value &out, FuzzTreeBytes &in, Allocator &alloc, int depth)
{
  switch (in.kind(depth))
  {
    case FuzzTreeBytes::Null: out.SetNull(); return;
    case FuzzTreeBytes::Bool: out.SetBool(in.byte() & 1); return;
    case FuzzTreeBytes::Int: out.SetInt64(in.edgeNumber()); return;
    case FuzzTreeBytes::Uint: out.SetUint64(in.u64()); return;
    case FuzzTreeBytes::Real:
    {
      uint64_t bits = in.u64();
      double d;
      memcpy(&d, &bits, sizeof d);
      out.SetDouble(d);
      return;
    }
    case FuzzTreeBytes::String:
    {
      std::string s = in.text();
      out.SetString(s.data(), rapidjson::SizeType(s.size()), alloc);
      return;
    }
    case FuzzTreeBytes::Array:
      out.SetArray();
      for (size_t n = in.count(); n > 0 && !in.done(); --n)
      {
        rapidjson::Value e;
        build(e, in, alloc, depth + 1);
        out.PushBack(e, alloc);
      }
      return;
    case FuzzTreeBytes::Object:
      out.SetObject();
      for (size_t n = in.count(); n > 0 && !in.done(); --n)
      {
        std::string k = in.key();
        rapidjson::Value e;
        if (k == "!blob!")
          build_size(e, in, alloc);
        else
          build(e, in, alloc, depth + 1);
        out.AddMember(rapidjson::Value(k.data(), rapidjson::SizeType(k.size()), alloc), e, alloc);
      }
      return;
    default:
    {
      // {"!blob!": size, "data": bytes} whose data may be longer than the
      // size, or not a string at all.
      out.SetObject();
      rapidjson::Value sizeValue;
      build_size(sizeValue, in, alloc);
      out.AddMember("!blob!", sizeValue, alloc);
      rapidjson::Value dataValue;
      if (in.byte() & 1)
      {
        std::string s = in.text() + in.text() + in.text();
        dataValue.SetString(s.data(), rapidjson::SizeType(s.size()), alloc);
      }
      else
        build(dataValue, in, alloc, depth + 1);
      out.AddMember("data", dataValue, alloc);
    }
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  SQVM *v = fuzz_vm_with_blobs();
  FuzzTreeBytes in(data, size);
  rapidjson::Document doc;
  build(doc, in, doc.GetAllocator(), 0);
  SQInteger top = sq_gettop(v);
  {
    Sqglue::Object value;
    rapidjson_to_nuvel(value, v, doc);
    rapidjson::Document back;
    nuvel_to_rapidjson(back, value);
    Sqglue::Object again;
    rapidjson_to_nuvel(again, v, back);
  }
  if (sq_gettop(v) != top)
    abort(); // the conversions leave the stack as they found it
  sq_collectgarbage(v);
  return 0;
}
