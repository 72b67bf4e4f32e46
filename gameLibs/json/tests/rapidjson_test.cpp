// Script values and RapidJSON documents: the one-string blob convention,
// zero bytes in strings and keys, numbers, the blob member helper, hostile
// blob objects, the depth stop and parse_json_direct.
#include "convertTestSupport.h"

#include <json/nuvelRapidJson.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

namespace
{
using namespace std::string_literals;

std::string compact(const rapidjson::Value &v)
{
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

std::string repeat(const char *part, int n)
{
  std::string out;
  for (int i = 0; i < n; ++i)
    out += part;
  return out;
}

class RapidJsonTest : public ConvertTest
{
protected:
  std::string toJson(const Sqglue::Object &o)
  {
    rapidjson::Document doc;
    nuvel_to_rapidjson(doc, o);
    return compact(doc);
  }
  // The result comes back through out and not on the stack, whose height therefore has to be
  // unchanged.
  std::string toNuvel(const rapidjson::Value &value)
  {
    SQInteger top = sq_gettop(v);
    Sqglue::Object out;
    rapidjson_to_nuvel(out, v, value);
    EXPECT_EQ(sq_gettop(v), top);
    return describe(out);
  }
  // Parses the text with RapidJSON, then hands the document to the overload above, so the
  // project's own parser takes no part in reading it.
  std::string toNuvel(const char *json)
  {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return toNuvel(doc);
  }
  // parse_json_direct's value as compact JSON, or "error: <text>"; the
  // stack must hold one more value on success, none on failure.
  std::string direct(std::string_view text)
  {
    SQInteger top = sq_gettop(v);
    // An empty optional means success; a filled one holds the error text.
    std::optional<std::string> error = parse_json_direct(v, text.data(), text.size());
    EXPECT_EQ(sq_gettop(v), top + (error ? 0 : 1)) << text.substr(0, 60);
    if (error)
      return "error: " + *error;
    // The type name is added because the text alone does not show whether a number arrived as
    // integer or float.
    std::string out = write_json_to_string(v, -1, false) + " " + sq_gettypename(sq_gettype(v, -1));
    sq_settop(v, top);
    return out;
  }
};

TEST_F(RapidJsonTest, ScriptValuesToDocuments)
{
  struct Case
  {
    const char *text;
    const char *json;
  };
  // nullptr marks a case whose member order in the document follows the table and is not fixed. It
  // is read back and compared with the text from rewrite, where keys are sorted.
  const Case cases[] = {
    {"[null,true,-5,9223372036854775807,0.5,\"s\"]", "[null,true,-5,9223372036854775807,0.5,\"s\"]"},
    {"{\"b\":{\"c\":[]},\"a\":1}", nullptr},
    {"0.1", "0.10000000149011612"},
  };
  for (const Case &c : cases)
  {
    std::string got = toJson(fromText(c.text));
    if (c.json)
      EXPECT_EQ(got, c.json) << c.text;
    else
      EXPECT_EQ(toNuvel(got.c_str()), rewrite(c.text, false)) << c.text;
  }

  // Integer keys are dropped without a message.
  sq_newtable(v);
  for (int k : {1, 2})
  {
    sq_pushinteger(v, k);
    sq_pushinteger(v, k);
    sq_rawset(v, -3);
  }
  EXPECT_EQ(toJson(Sqglue::Object::FromStack(v, -1)), "{}");
  sq_poptop(v);
  // The jsoncpp conversion turns such keys into text and logs an error; this one leaves the
  // members out and must stay silent.
  EXPECT_TRUE(log.errorsAndWarnings().empty()) << log.allText();

  // Placeholders.
  sq_newarray(v, 0);
  closure().Push();
  sq_arrayappend(v, -2);
  nativeClosure().Push();
  sq_arrayappend(v, -2);
  rapidjson::Document doc;
  nuvel_to_rapidjson(doc, Sqglue::Object::FromStack(v, -1));
  sq_poptop(v);
  EXPECT_EQ(compact(doc), R"(["<closure>","<nativeclosure>"])");
}

TEST_F(RapidJsonTest, ZeroBytesInStringsAndKeys)
{
  // The s suffix keeps all four bytes; a plain literal would end at the first zero.
  const std::string withZeros = "a\0b\0"s;
  rapidjson::Document doc;
  nuvel_to_rapidjson(doc, string(withZeros));
  // ASSERT, since GetString may be called only on a string value.
  ASSERT_TRUE(doc.IsString());
  EXPECT_EQ(std::string(doc.GetString(), doc.GetStringLength()), withZeros);
  Sqglue::Object back;
  rapidjson_to_nuvel(back, v, doc);
  back.Push();
  const SQChar *s = nullptr;
  SQInteger len = 0;
  // The length is read along with the text, because the zero bytes make it impossible to find from
  // the pointer. The copy is compared before the pop, while the string is still held.
  sq_getstringandsize(v, -1, &s, &len);
  EXPECT_EQ(std::string(s, size_t(len)), withZeros);
  sq_poptop(v);

  // A key is cut at its zero byte.
  sq_newtable(v);
  // The length 4 covers the zero byte, so the whole key reaches the table and the cut to "k"
  // happens in the conversion. String values, in contrast, keep their zero bytes.
  sq_pushstring(v, "k\0ey", 4);
  sq_pushinteger(v, 1);
  sq_rawset(v, -3);
  EXPECT_EQ(toJson(Sqglue::Object::FromStack(v, -1)), R"({"k":1})");
  sq_poptop(v);
}

TEST_F(RapidJsonTest, BlobsTravelAsOneString)
{
  rapidjson::Document doc;
  nuvel_to_rapidjson(doc, blob("\0\1\2"s));
  EXPECT_EQ(compact(doc), R"({"!blob!":3,"data":"\u0000\u0001\u0002"})");
  // The stored length shows that the leading zero byte is part of the data and did not end it.
  EXPECT_EQ(doc["data"].GetStringLength(), 3u);
  EXPECT_EQ(toNuvel(doc), "blob:\0\1\2"s);

  struct Case
  {
    const char *json;
    std::string expect;
  };
  // Missing or short data leaves zeros: "ab" in 3 bytes ends in one. Longer data is cut to the
  // size, where the jsoncpp form drops a run that does not fit. Of the odd sizes, -1 gives null,
  // 2.7 counts as 2, the string "3" as 0, and 4294967298, which is 2^32 + 2, as 2.
  const Case cases[] = {
    {R"({"!blob!":2})", "blob:\0\0"s},
    {R"({"!blob!":0,"data":""})", "blob:"s},
    {R"({"!blob!":3,"data":"ab"})", "blob:ab\0"s},
    // Hostile: more data than declared, data of another type, sizes that
    // are not a plain count.
    {R"({"!blob!":2,"data":"abcdef"})", "blob:ab"s},
    {R"({"!blob!":2,"data":[1,"ab"]})", "blob:\0\0"s},
    {R"({"!blob!":2,"data":7})", "blob:\0\0"s},
    {R"({"!blob!":-1,"data":"abc"})", "null"},
    {R"({"!blob!":4294967298,"data":"abc"})", "blob:ab"s},
    {R"({"!blob!":2.7,"data":"abc"})", "blob:ab"s},
    {R"({"!blob!":"3","data":"abc"})", "blob:"s},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toNuvel(c.json), c.expect) << c.json;
}

TEST_F(RapidJsonTest, BlobMemberHelper)
{
  rapidjson::Document doc;
  // A new document is null, and a member can be added only to an object.
  doc.SetObject();
  // The length is passed because the payload has a zero byte inside. Strings and members have to
  // live in the document's own allocator.
  add_rapidjson_blob_member(doc, "payload", "x\0y", 3, doc.GetAllocator());
  EXPECT_EQ(compact(doc), R"({"payload":{"!blob!":3,"data":"x\u0000y"}})");
  EXPECT_EQ(toNuvel(doc["payload"]), "blob:x\0y"s);
}

TEST_F(RapidJsonTest, NumbersComeBackUnchanged)
{
  // The list holds both ends of the signed 64-bit range and 4294967295, which no longer fits a
  // signed 32-bit integer, besides two floats.
  for (const char *text : {"-5", "9223372036854775807", "-9223372036854775808", "4294967295", "0.25", "-1e-07"})
  {
    rapidjson::Document doc;
    Sqglue::Object o = fromText(text);
    nuvel_to_rapidjson(doc, o);
    Sqglue::Object back;
    rapidjson_to_nuvel(back, v, doc);
    EXPECT_EQ(back.GetType(), o.GetType()) << text;
    EXPECT_EQ(describe(back), describe(o)) << text;
  }
  // Numbers RapidJSON holds as unsigned 64-bit keep their bit pattern.
  rapidjson::Value big(uint64_t(18446744073709551615u));
  // The unsigned maximum has all 64 bits set, which is -1 as a signed script integer.
  EXPECT_EQ(toNuvel(big), "-1");
  rapidjson::Value huge(1e300);
  EXPECT_EQ(toNuvel(huge), "null"); // infinity
}

TEST_F(RapidJsonTest, NestingStopsAt200)
{
  Sqglue::Object t = fromText("[]");
  // The array is pushed twice and the upper one appended to the lower, so it contains itself.
  t.Push();
  t.Push();
  sq_arrayappend(v, -2);
  sq_poptop(v);
  std::string json = toJson(t);
  EXPECT_EQ(json, std::string(200, '[') + "\"<too deep>\"" + std::string(200, ']'));
  t.Push();
  // Emptying the array removes its reference to itself, without which it would never be freed. The
  // text in json is a copy and stays usable.
  sq_arrayresize(v, -1, 0);
  sq_poptop(v);

  std::string deep = std::string(300, '[') + std::string(300, ']');
  rapidjson::Document doc;
  doc.Parse(deep.c_str());
  ASSERT_FALSE(doc.HasParseError());
  // 300 real levels end in the same text as the endless array did, so both directions stop at the
  // same depth.
  EXPECT_EQ(toNuvel(doc), json);
}

TEST_F(RapidJsonTest, ParseJsonDirect)
{
  struct Case
  {
    std::string text;
    std::string expect;
  };
  // 5000000000 is above the unsigned 32-bit range and arrives as a float, while 4294967295 and
  // -5000000000 stay integers. A zero byte ends the text although the given length goes on.
  // Comments and trailing commas are errors here, unlike in the project's own parser. The number
  // in brackets is an offset from 0: in "[1] x" the x is at 4.
  const Case cases[] = {
    {"5000000000", "5e+09 float"},
    {"-5000000000", "-5000000000 integer"},
    {"4294967295", "4294967295 integer"},
    {"-2147483648", "-2147483648 integer"},
    {"1.5", "1.5 float"},
    {R"({"a":[1,{"b":null}],"c":"x\u0000y"})", R"({"a":[1,{"b":null}],"c":"x\u0000y"} table)"},
    {"[1,2,3]", "[1,2,3] array"},
    {"\"s\"", "\"s\" string"},
    {"[1]\0garbage"s, "[1] array"},
    {"[1] x", "error: JSON parse error: The document root must not be followed by other values. (4)"},
    {"[1,]", "error: JSON parse error: Invalid value. (3)"},
    {"// c\n1", "error: JSON parse error: Invalid value. (0)"},
    {"{\"a\":1", "error: JSON parse error: Missing a comma or '}' after an object member. (6)"},
    {"", "error: JSON parse error: The document is empty. (0)"},
    {std::string(129, '[') + std::string(129, ']'), std::string(129, '[') + std::string(129, ']') + " array"},
    {std::string(130, '[') + std::string(130, ']'), "error: JSON parse error: nested levels limit reached 128"},
    {repeat("{\"a\":", 100000), "error: JSON parse error: nested levels limit reached 128"},
  };
  // The depth stop lies between 129 and 130 nested arrays. The text of 100000 unclosed objects has
  // to fail on depth before its missing end is noticed. Labels are cut to 40 characters because of
  // such texts.
  for (const Case &c : cases)
    EXPECT_EQ(direct(c.text), c.expect) << c.text.substr(0, 40);
}
TEST_F(RapidJsonTest, DeepValuesInAVmWithASmallStack)
{
  // Such a VM starts with 528 slots; with 500 in use, 128 levels need more.
  SQVM *small = sq_open(16);
  for (int i = 0; i < 500; ++i)
    sq_pushnull(small);
  // 64 repetitions of an array around an object make 128 nested containers, with the 1 inside
  // them.
  std::string text = repeat("[{\"k\":", 64) + "1" + repeat("}]", 64);
  ASSERT_FALSE(parse_json_direct(small, text.data(), text.size()));
  // The object takes its own hold on the value, so it survives the pop and the later clearing of
  // the stack.
  Sqglue::Object direct = Sqglue::Object::FromStack(small, -1);
  sq_poptop(small);
  rapidjson::Document doc;
  nuvel_to_rapidjson(doc, direct);
  EXPECT_EQ(compact(doc), text);
  Sqglue::Object back;
  rapidjson_to_nuvel(back, small, doc);
  EXPECT_EQ(sq_gettop(small), 500);
  sq_settop(small, 0);
  rapidjson::Document again;
  nuvel_to_rapidjson(again, back);
  EXPECT_EQ(compact(again), text);
  // Both objects belong to this VM and have to let go of their values before it is closed.
  direct.Release();
  back.Release();
  sq_close(small);
}
} // namespace
