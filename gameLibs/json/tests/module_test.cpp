// The module "json" as scripts reach it (through the manager's native
// registry), and the native entries on held values.
#include <json/nuvelJson.h>

#include <nuvel/nuvel.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqstdBlob.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
// The json module needs no script files.
class NoFiles final : public ISqModulesFileAccess
{
public:
  void destroy() override {}
  void resolveFileName(std::string_view requested, const char *, std::string &resolved) override
  {
    resolved = std::string(requested);
  }
  bool readFile(const std::string &, std::string_view, std::vector<char> &, std::string &error) override
  {
    error = "no files";
    return false;
  }
  void getSearchTargets(std::string_view, bool &native, bool &script) override
  {
    native = true;
    script = false;
  }
};

class JsonModuleTest : public ::testing::Test
{
protected:
  SQVM *v = sq_open(1024);
  NoFiles files;
  SqModules *modules = nullptr;
  ErrorLogCapture log;

  void SetUp() override
  {
    modules = new SqModules(v, &files);
    modules->registerIoStreamLib();
    bindnuvel::bind_json(modules);
  }
  void TearDown() override
  {
    delete modules;
    sq_close(v);
  }

  // Calls json.<name> with the arguments that push_args pushes; leaves the
  // result on the stack and answers "" or "error: <text>".
  std::string call(const char *name, int nargs, const std::function<void()> &push_args)
  {
    const Sqglue::Object *exports = modules->findNativeModule("json");
    EXPECT_NE(exports, nullptr);
    exports->Push();
    sq_pushstring(v, name, -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << name;
    sq_remove(v, -2);
    sq_pushroottable(v);
    push_args();
    if (SQ_SUCCEEDED(sq_call(v, nargs + 1, SQBool(1), SQBool(0))))
    {
      sq_remove(v, -2);
      return "";
    }
    sq_pop(v, 1);
    sq_getlasterror(v);
    const SQChar *s = "";
    sq_getstring(v, -1, &s);
    std::string out = std::string("error: ") + s;
    sq_pop(v, 1);
    sq_pushnull(v);
    return out;
  }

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
    std::function<void()> arg;
    std::string expect;
  };
  const Case cases[] = {
    {"not a blob",
     [&] {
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
    EXPECT_EQ(call("object_to_json_string", 2, [&] { sq_push(v, -3); sq_pushbool(v, SQBool(pretty)); }), "");
    const SQChar *text = nullptr;
    sq_getstring(v, -1, &text);
    EXPECT_EQ(text, toJson(kMixed, pretty));
    EXPECT_EQ(toJson(text), expect);
    sq_pop(v, 2);
  }

  std::string error;
  ASSERT_TRUE(parse_json_text(v, kMixed, kMixed + strlen(kMixed), error));
  EXPECT_EQ(call("object_to_zstd_json", 1, [&] { sq_push(v, -3); }), "");
  EXPECT_EQ(call("parse_json_from_zstd_stream", 1, [&] { sq_push(v, -3); }), "");
  EXPECT_EQ(write_json_to_string(v, -1, false), expect);
  sq_pop(v, 3);
}

TEST_F(JsonModuleTest, NativeEntriesOnHeldValues)
{
  std::string error = "untouched";
  Sqglue::Object held = parse_json_to_object(v, kMixed, strlen(kMixed), &error);
  EXPECT_EQ(error, "untouched");
  SQInteger top = sq_gettop(v);
  EXPECT_EQ(nuvel_to_json_string(held, false), toJson(kMixed));
  EXPECT_EQ(nuvel_to_json_string(held, true), toJson(kMixed, true));
  EXPECT_EQ(sq_gettop(v), top);

  Sqglue::Object bad = parse_json_to_object(v, "[1 2]", 5, &error);
  EXPECT_EQ(error, "JSON parse error at line 1, col 4: Expected ','");
  EXPECT_EQ(bad.GetObject().tag, OT_NULL);
  EXPECT_EQ(sq_gettop(v), top);
  held.Release();
}
} // namespace
