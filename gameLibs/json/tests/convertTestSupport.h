#pragma once
// The VM of the jsoncpp and RapidJSON conversion tests: the blob class
// registered, values made from JSON text or bytes, and converted values
// described as compact JSON (blobs by their bytes).
#include "jsonTestSupport.h"

#include <bindNuvelEx/sqglueBlob.h>

#include <nuvel/sqstdBlob.h>
#include <testing/logCapture.h>

#include <string>
#include <string_view>

class ConvertTest : public JsonVmTest
{
protected:
  ErrorLogCapture log;

  void SetUp() override
  {
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sq_poptop(v);
  }

  // The value the JSON text reads to, held.
  Sqglue::Object fromText(std::string_view text)
  {
    std::string error;
    EXPECT_TRUE(parse_json_text(v, text.data(), text.data() + text.size(), error)) << error;
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_poptop(v);
    return o;
  }
  Sqglue::Object blob(std::string_view bytes)
  {
    auto *data = static_cast<char *>(sqstd_createblob(v, SQInteger(bytes.size())));
    EXPECT_NE(data, nullptr);
    if (!bytes.empty())
      memcpy(data, bytes.data(), bytes.size());
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_poptop(v);
    return o;
  }
  Sqglue::Object string(std::string_view s)
  {
    sq_pushstring(v, s.data(), SQInteger(s.size()));
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_poptop(v);
    return o;
  }
  // A compiled script's main function: a closure.
  Sqglue::Object closure()
  {
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "return 1", 8, "c.nut", SQBool(0), nullptr)));
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_poptop(v);
    return o;
  }
  Sqglue::Object nativeClosure()
  {
    sq_newclosure(v, [](SQVM *) -> SQInteger { return 0; }, 0);
    Sqglue::Object o = Sqglue::Object::FromStack(v, -1);
    sq_poptop(v);
    return o;
  }

  // "blob:<bytes>" for a blob, otherwise the compact JSON the writer makes.
  std::string describe(const Sqglue::Object &o)
  {
    Sqglue::BlobView b;
    if (Sqglue::GetBlobView(o.GetObject(), b))
      return "blob:" + std::string(reinterpret_cast<const char *>(b.data), size_t(b.size));
    o.Push();
    std::string out = write_json_to_string(v, -1, false);
    sq_poptop(v);
    return out;
  }
  SQInteger blobSize(const Sqglue::Object &o)
  {
    Sqglue::BlobView b;
    return Sqglue::GetBlobView(o.GetObject(), b) ? b.size : -1;
  }
};
