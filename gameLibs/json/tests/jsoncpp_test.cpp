// Script values and jsoncpp values: the blob convention both ways, keys
// that are not strings, numbers, placeholders, the depth stop and blob
// payloads that do not fit what they declare.
#include "convertTestSupport.h"

#include <json/nuvelJsoncpp.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace
{
// The empty indentation makes jsoncpp write everything on one line without spaces, so a result can
// be compared with a literal.
std::string compact(const Json::Value &v)
{
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// A failed parse is recorded with EXPECT, not ASSERT, because ASSERT cannot be used in a function
// that returns a value; the test then goes on with whatever out holds.
Json::Value parse(const std::string &text)
{
  Json::Value out;
  // newCharReader hands over ownership, so the unique_ptr has to delete the reader.
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string error;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &out, &error)) << text << ": " << error;
  return out;
}

class JsoncppTest : public ConvertTest
{
protected:
  // The stack height is compared around the conversion, so a value left behind by jsoncpp_to_nuvel
  // fails the test that caused it.
  std::string toNuvel(const Json::Value &j)
  {
    SQInteger top = sq_gettop(v);
    std::string out = describe(jsoncpp_to_nuvel(v, j));
    EXPECT_EQ(sq_gettop(v), top);
    return out;
  }
};

TEST_F(JsoncppTest, BlobsTravelAsRunsOfNonZeroBytes)
{
  using namespace std::string_literals;
  struct Case
  {
    std::string bytes;
    const char *json;
  };
  // Zeros are implied by the gaps between runs. In the first case "AB" starts at offset 1 and "C"
  // at 5, so bytes 0, 3 and 4 are zero and are not written. A blob without a non-zero byte has
  // null as data, not an empty array.
  const Case cases[] = {
    {"\0AB\0\0C"s, R"({"!blob!":6,"data":[1,"AB",5,"C"]})"},
    {"\0\0\0\0"s, R"({"!blob!":4,"data":null})"},
    {""s, R"({"!blob!":0,"data":null})"},
    {"xyz"s, R"({"!blob!":3,"data":[0,"xyz"]})"},
  };
  for (const Case &c : cases)
  {
    Json::Value j = nuvel_to_jsoncpp(blob(c.bytes));
    EXPECT_EQ(compact(j), c.json);
    // The JSON just produced is converted back, which ties both directions to the same convention.
    EXPECT_EQ(toNuvel(j), "blob:" + c.bytes) << c.json;
  }
}

TEST_F(JsoncppTest, ObjectsWithTheBlobKeyBecomeBlobs)
{
  using namespace std::string_literals;
  struct Case
  {
    const char *json;
    // A std::string, because expected blobs hold zero bytes at which a char pointer would end.
    std::string expect;
  };
  const Case cases[] = {
    {R"({"!blob!":3,"other":{"x":1}})", "blob:\0\0\0"s},
    {R"({"!blob!":"x","data":[0,"a"]})", "blob:"s},
    {R"({"!blob!":true,"data":[0,"a\u0000b"]})", "blob:a"s},
    {R"({"!blob!":2.9,"data":[0.5,"ab"]})", "blob:ab"s},
    {R"({"!blob!":4,"data":[3,"a",0,"b"]})", "blob:b\0\0a"s},
    {R"({"!blob!":4,"data":{"0":"ab"}})", "blob:\0\0\0\0"s},
    {R"({"!blob!":4,"data":[1]})", "blob:\0\0\0\0"s},
    {R"({"!blob!":4,"data":[1,7]})", "blob:\0\0\0\0"s},
    // Runs that do not fit the declared size are left out.
    {R"({"!blob!":4,"data":[2,"abcdef"]})", "blob:\0\0\0\0"s},
    {R"({"!blob!":4,"data":[3,"ab",1,"x"]})", "blob:\0x\0\0"s},
    {R"({"!blob!":4,"data":[4294967295,"a"]})", "blob:\0\0\0\0"s},
    {R"({"!blob!":4,"data":[-1,"a"]})", "blob:\0\0\0\0"s},
    {R"({"!blob!":4,"data":[18446744073709551615,"a"]})", "blob:\0\0\0\0"s},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toNuvel(parse(c.json)), c.expect) << c.json;
}

TEST_F(JsoncppTest, DeclaredBlobSizesAreCapped)
{
  // 256 MiB, or 268435456 bytes, so the last valid offset is 268435455, the one used for "z"
  // below.
  const SQInteger cap = SQInteger(256) << 20;
  // -1 reads as 2^64 - 1, 1e300 as the largest 32-bit size.
  for (const char *json : {R"({"!blob!":4294967295,"data":[]})", R"({"!blob!":-1,"data":[268435455,"z",268435456,"y"]})"})
  {
    Sqglue::Object b = jsoncpp_to_nuvel(v, parse(json));
    EXPECT_EQ(blobSize(b), cap) << json;
    Sqglue::BlobView view;
    // ASSERT, since the next check reads through view.
    ASSERT_TRUE(Sqglue::GetBlobView(b.GetObject(), view));
    // The second run of the last case would start just past the blob's end.
    EXPECT_EQ(view.data[cap - 1], strstr(json, "-1") ? 'z' : 0) << json;
  }
}

TEST_F(JsoncppTest, ABlobThatCannotBeMadeArrivesAsNull)
{
  // No library is registered in this VM, so it has no blob class to make an instance of. The
  // conversion has to answer null and leave the stack empty.
  SQVM *bare = sq_open(64);
  Sqglue::Object got = jsoncpp_to_nuvel(bare, parse(R"({"!blob!":3,"data":[0,"abc"]})"));
  EXPECT_TRUE(got.IsNull());
  EXPECT_EQ(sq_gettop(bare), 0);
  // The destructor of got runs at the end of the scope, after sq_close, so the object is let go
  // while its VM still exists.
  got.Release();
  sq_close(bare);
}

TEST_F(JsoncppTest, KeysThatAreNotStrings)
{
  // Integer keys 1 and 2: members "1" and "2", one error line for the table.
  sq_newtable(v);
  for (int k : {1, 2})
  {
    sq_pushinteger(v, k);
    sq_pushinteger(v, k * 10);
    // The table lies below key and value, hence -3; the call pops both and leaves the table on top
    // for the next round.
    sq_rawset(v, -3);
  }
  Sqglue::Object t = Sqglue::Object::FromStack(v, -1);
  sq_poptop(v);
  // The log is searched by the unformatted text, so one constant finds the message whatever key
  // and trailing text were filled in.
  const char *format = "non-string (%s '%s') key in nuvel_to_jsoncpp()\n%s";
  EXPECT_EQ(compact(nuvel_to_jsoncpp(t)), R"({"1":10,"2":20})");
  ASSERT_EQ(log.countFormat(format, LOGLEVEL_ERR), 1);
  std::string line = log.texts(format)[0];
  // Which of the two keys is met first depends on the table's own order, so either may be the one
  // reported.
  EXPECT_TRUE(line.starts_with("non-string (integer '1') key in nuvel_to_jsoncpp()\n") ||
              line.starts_with("non-string (integer '2') key in nuvel_to_jsoncpp()\n"))
      << line;

  // The integer 1 and the string "1" end as one member.
  log.clear();
  sq_newtable(v);
  sq_pushinteger(v, 1);
  sq_pushstring(v, "int", -1);
  sq_rawset(v, -3);
  sq_pushstring(v, "1", -1);
  sq_pushstring(v, "str", -1);
  sq_rawset(v, -3);
  // Both keys become the member "1", and the one visited later overwrites the other. The order is
  // not fixed, so the check below accepts either value.
  Json::Value j = nuvel_to_jsoncpp(Sqglue::Object::FromStack(v, -1));
  sq_poptop(v);
  EXPECT_EQ(j.size(), 1u);
  EXPECT_TRUE(j["1"].asString() == "int" || j["1"].asString() == "str");
  EXPECT_EQ(log.countFormat(format, LOGLEVEL_ERR), 1);

  // Other key types and their texts; every table reports its own first.
  log.clear();
  // Three tables with one odd key each go into a single conversion. Three messages, against one
  // for the two keys of the first table, show that the limit to one message counts per table and
  // not per call.
  sq_newarray(v, 0);
  struct KeyCase
  {
    void (*push)(SQVM *);
    const char *text;
  };
  // A float key gets sixteen decimals, and an array as key gives an empty member name.
  const KeyCase keys[] = {
    {[](SQVM *vm) { sq_pushbool(vm, 1); }, "true"},
    {[](SQVM *vm) { sq_pushfloat(vm, 0.5f); }, "0.5000000000000000"},
    {[](SQVM *vm) { sq_newarray(vm, 0); }, ""},
  };
  for (const KeyCase &k : keys)
  {
    sq_newtable(v);
    k.push(v);
    sq_pushinteger(v, 7);
    sq_rawset(v, -3);
    sq_arrayappend(v, -2);
  }
  j = nuvel_to_jsoncpp(Sqglue::Object::FromStack(v, -1));
  sq_poptop(v);
  ASSERT_EQ(j.size(), 3u);
  for (Json::ArrayIndex i = 0; i < 3; ++i)
    EXPECT_EQ(j[i].getMemberNames(), std::vector<std::string>{keys[i].text}) << i;
  EXPECT_EQ(log.countFormat(format, LOGLEVEL_ERR), 3);
}

TEST_F(JsoncppTest, ScalarsBothWays)
{
  // Script floats have 32 bits, so 0.1 has already been rounded when it is widened to double. The
  // expected value is double(0.1f), not 0.1.
  EXPECT_EQ(nuvel_to_jsoncpp(fromText("0.1")).asDouble(), double(0.1f));
  EXPECT_EQ(compact(nuvel_to_jsoncpp(fromText("0.1"))), "0.10000000149011612");
  EXPECT_EQ(nuvel_to_jsoncpp(fromText("-9223372036854775808")).asInt64(), INT64_MIN);
  EXPECT_EQ(nuvel_to_jsoncpp(fromText("true")).asBool(), true);
  EXPECT_TRUE(nuvel_to_jsoncpp(fromText("null")).isNull());
  EXPECT_EQ(nuvel_to_jsoncpp(string(std::string_view("ab\0c", 4))).asString(), "ab");

  // 2^64 - 1 does not fit a signed 64-bit integer; its bits are kept and read as -1.
  EXPECT_EQ(toNuvel(Json::Value(Json::UInt64(18446744073709551615u))), "-1");
  EXPECT_EQ(toNuvel(Json::Value(Json::Int64(INT64_MIN))), "-9223372036854775808");
  EXPECT_EQ(toNuvel(Json::Value(0.1)), "0.100000001");
  EXPECT_EQ(toNuvel(Json::Value(1e300)), "null"); // beyond the float range: infinity
  EXPECT_EQ(toNuvel(Json::Value(false)), "false");
  const char zeros[] = "ab\0cd";
  // The constructor with two pointers keeps the zero byte inside the Json::Value, so it is the
  // conversion that cuts the text to "ab".
  EXPECT_EQ(toNuvel(Json::Value(zeros, zeros + 5)), "\"ab\"");
  Json::Value keyed(Json::objectValue);
  keyed[std::string("k\0x", 3)] = 1;
  EXPECT_EQ(toNuvel(keyed), R"({"k":1})");
}

TEST_F(JsoncppTest, PlaceholdersAndContainers)
{
  // These kinds of value have no JSON form, and each is replaced by a string that names its type.
  sq_newarray(v, 0);
  closure().Push();
  sq_arrayappend(v, -2);
  nativeClosure().Push();
  sq_arrayappend(v, -2);
  sq_pushuserpointer(v, this);
  sq_arrayappend(v, -2);
  sq_newuserdata(v, 4);
  sq_arrayappend(v, -2);
  Sqglue::Object a = Sqglue::Object::FromStack(v, -1);
  sq_poptop(v);
  EXPECT_EQ(compact(nuvel_to_jsoncpp(a)), R"(["<closure>","<nativeclosure>","<userpointer>","<userdata>"])");
  EXPECT_EQ(compact(nuvel_to_jsoncpp_value(closure())), R"("<closure>")");

  // jsoncpp keeps members sorted by name, so the keys here are in alphabetical order to make the
  // text comparable.
  const char *nested = R"({"a":[1,{"b":"x","c":[]}],"d":{}})";
  Json::Value j = nuvel_to_jsoncpp(fromText(nested));
  EXPECT_EQ(compact(j), nested);
  EXPECT_EQ(toNuvel(j), nested);
}

TEST_F(JsoncppTest, NestingStopsAt200)
{
  // A table that contains itself ends in "<too deep>".
  Sqglue::Object t = fromText("{}");
  t.Push();
  sq_pushstring(v, "self", -1);
  t.Push();
  sq_rawset(v, -3);
  sq_poptop(v);
  Json::Value j = nuvel_to_jsoncpp(t);
  int depth = 0;
  // Each step enters one more copy of the table. The walk ends at the string "<too deep>", which
  // is not an object, after 200 tables.
  for (const Json::Value *p = &j; p->isObject(); p = &(*p)["self"])
    ++depth;
  EXPECT_EQ(depth, 200);
  // Values are reference counted, so a table that holds itself would never be freed; overwriting
  // the member ends the cycle.
  t.Push();
  sq_pushstring(v, "self", -1);
  sq_pushnull(v);
  sq_rawset(v, -3);
  sq_poptop(v);

  Json::Value deep(Json::arrayValue);
  Json::Value *leaf = &deep;
  // append returns the stored element, so each round goes one array deeper: 301 arrays in the end,
  // of which 200 survive and the next is replaced by the placeholder.
  for (int i = 0; i < 300; ++i)
    leaf = &leaf->append(Json::Value(Json::arrayValue));
  std::string text = toNuvel(deep);
  EXPECT_EQ(text, std::string(200, '[') + "\"<too deep>\"" + std::string(200, ']'));
}
TEST_F(JsoncppTest, DeepValuesInAVmWithASmallStack)
{
  // Such a VM starts with 528 slots; with 500 in use, 199 levels need more.
  SQVM *small = sq_open(16);
  Json::Value deep(Json::arrayValue);
  Json::Value *leaf = &deep;
  // Indexing with "k" leaves a null member, which the next append turns into an array. 99 rounds
  // give 99 arrays and 99 objects in turn, and the 7 is level 199.
  for (int i = 0; i < 99; ++i)
    leaf = &leaf->append(Json::Value(Json::objectValue))["k"];
  *leaf = 7;
  // These leave 28 free slots, so the conversion has to grow the stack while it is at work, and
  // must still leave exactly these 500 entries.
  for (int i = 0; i < 500; ++i)
    sq_pushnull(small);
  Sqglue::Object value = jsoncpp_to_nuvel(small, deep);
  EXPECT_EQ(sq_gettop(small), 500);
  sq_settop(small, 0);
  EXPECT_EQ(compact(nuvel_to_jsoncpp(value)), compact(deep));
  // Released before sq_close, because value belongs to this VM and would otherwise outlive it.
  value.Release();
  sq_close(small);
}
} // namespace
