// The module "json" as scripts reach it (through the manager's native
// registry), and the native entries on held values.
#include <json/nuvelJson.h>

#include "nativeModuleTestSupport.h"

#include <nuvel/sqstdBlob.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
class JsonModuleTest : public NativeModuleTest
{
protected:
  void SetUp() override
  {
    // The base class creates the module manager, which is still null before this call, so binding
    // has to come second.
    NativeModuleTest::SetUp();
    bindnuvel::bind_json(modules);
  }
  // One value is on the stack after the call whether it worked or not (null on failure), so
  // callers pop the same number either way.
  std::string call(const char *name, int nargs, const std::function<void()> &push_args)
  {
    return NativeModuleTest::call("json", name, nargs, push_args);
  }

  // Goes straight to the native parser and writer without the module, which gives the expected
  // text for what the script functions return.
  std::string toJson(const std::string &text, bool pretty = false)
  {
    std::string error;
    EXPECT_TRUE(parse_json_text(v, text.data(), text.data() + text.size(), error)) << error;
    std::string out = write_json_to_string(v, -1, pretty);
    sq_pop(v, 1);
    return out;
  }
};

const char *kMixed = "{\"a\":[1,-2,0.5,\"x\\ny\",null,true,false,{}],\"b\":{\"c\":\"\xC3\xA9\",\"d\":[[],[3]]},\"e\":1.0}";

TEST_F(JsonModuleTest, ParseErrorsRaiseAndLog)
{
  // The explicit length 0 pushes an empty string. The failure is expected twice, as the script
  // error and as a logged warning.
  std::string err = call("parse_json", 1, [&] { sq_pushstring(v, "", 0); });
  sq_pop(v, 1);
  EXPECT_EQ(err, "error: Failed to parse json: JSON parse error at line 1, col 1: Unexpected end of JSON");
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, "Failed to parse json: JSON parse error at line 1, col 1"));

  EXPECT_EQ(call("parse_json", 1, [&] { sq_pushstring(v, "[1,2,]", -1); }), "");
  EXPECT_EQ(write_json_to_string(v, -1, false), "[1,2]");
  sq_pop(v, 1);

  struct Case
  {
    const char *what;
    // A function and not a ready value, because the argument has to be pushed after the function
    // and the root table, which happens inside call.
    std::function<void()> arg;
    std::string expect;
  };
  const Case cases[] = {
    {"not a blob",
     [&] {
       // An instance of an empty class stands for a wrong argument type. The class is removed from
       // below it, so exactly one argument remains.
       sq_newclass(v, SQBool(0));
       sq_createinstance(v, -1);
       sq_remove(v, -2);
     },
     "error: Expected Blob"},
    {"empty blob", [&] { sqstd_createblob(v, 0); }, "error: Blob is empty"},
    {"no zstd frame", [&] { memcpy(sqstd_createblob(v, 8), "garbage!", 8); },
     "error: Failed to parse json from zstd stream: ZSTD decompression error"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(call("parse_json_from_zstd_stream", 1, c.arg), c.expect) << c.what;
    sq_pop(v, 1);
  }
}

TEST_F(JsonModuleTest, WrittenTextReadsBackTheSame)
{
  const std::string expect = toJson(kMixed);
  for (bool pretty : {false, true})
  {
    std::string error;
    ASSERT_TRUE(parse_json_text(v, kMixed, kMixed + strlen(kMixed), error));
    // When the arguments are pushed, the stack holds the parsed value, the function and the root
    // table, so the value is at -3.
    EXPECT_EQ(call("object_to_json_string", 2, [&] { sq_push(v, -3); sq_pushbool(v, SQBool(pretty)); }), "");
    const SQChar *text = nullptr;
    // The pointer refers to the string inside the VM, so the result stays on the stack until both
    // comparisons are done.
    sq_getstring(v, -1, &text);
    EXPECT_EQ(text, toJson(kMixed, pretty));
    EXPECT_EQ(toJson(text), expect);
    sq_pop(v, 2);
  }

  std::string error;
  ASSERT_TRUE(parse_json_text(v, kMixed, kMixed + strlen(kMixed), error));
  EXPECT_EQ(call("object_to_zstd_json", 1, [&] { sq_push(v, -3); }), "");
  // The compressed result now lies above the parsed value, so -3 means that result here. The three
  // pops at the end remove the value, the compressed data and the value parsed from it.
  EXPECT_EQ(call("parse_json_from_zstd_stream", 1, [&] { sq_push(v, -3); }), "");
  EXPECT_EQ(write_json_to_string(v, -1, false), expect);
  sq_pop(v, 3);
}

TEST_F(JsonModuleTest, NativeEntriesOnHeldValues)
{
  // The preset text shows that a successful parse does not write to error.
  std::string error = "untouched";
  Sqglue::Object held = parse_json_to_object(v, kMixed, strlen(kMixed), &error);
  EXPECT_EQ(error, "untouched");
  SQInteger top = sq_gettop(v);
  EXPECT_EQ(nuvel_to_json_string(held, false), toJson(kMixed));
  EXPECT_EQ(nuvel_to_json_string(held, true), toJson(kMixed, true));
  EXPECT_EQ(sq_gettop(v), top);

  // The second number, in column 4, stands where a comma is due. The native entry gives the bare
  // parser text without the module's "Failed to parse json: " and answers null, with nothing left
  // on the stack.
  Sqglue::Object bad = parse_json_to_object(v, "[1 2]", 5, &error);
  EXPECT_EQ(error, "JSON parse error at line 1, col 4: Expected ','");
  EXPECT_EQ(bad.GetObject().tag, OT_NULL);
  EXPECT_EQ(sq_gettop(v), top);
  held.Release();
}
} // namespace
