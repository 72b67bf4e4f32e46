// The writers: key order, number and string forms, the pretty layout rule,
// placeholders, the depth stop and the zstd output.
#include "jsonTestSupport.h"

#include <testing/germanLocale.h>

#include <nuvel/sqstdBlob.h>

#include <zstd.h>

#include <cmath>

namespace
{
TEST_F(JsonVmTest, WriterTable)
{
  struct Case
  {
    const char *text;
    bool pretty;
    std::string expect;
  };
  // Floats get up to nine digits and keep ".0" when whole; 123456789.0 prints as 123456792.0, the
  // nearest 32-bit value. In the pretty form five short elements share a line and six do not. One
  // string of 51 characters breaks the array, while two of 25 stay on one line. Empty containers
  // stay inline, but a table with a member is spread out along with the array around it. Bytes
  // outside ASCII are written as they are.
  const Case cases[] = {
    {"{\"b\":1,\"a\":2}", false, "{\"a\":2,\"b\":1}"},
    {"{\"b\":1,\"a\":{\"d\":[]}}", true, "{\n  \"a\": {\n    \"d\": []\n  },\n  \"b\": 1\n}"},
    // Floats are 32-bit: 1e20 is held as 100000002004087734272.
    {"[3.0,0.5,1e20,-2.5e-7,123456789.0,16777216.0]", false,
     "[3.0,0.5,1.00000002e+20,-2.49999999e-07,123456792.0,16777216.0]"},
    {"[5,-9223372036854775808]", false, "[5,-9223372036854775808]"},
    {"\"\\u0001\\u001f\\v\\b\\f\\n\\r\\t\\\"\\\\/\xC3\xA9\"", false,
     "\"\\u0001\\u001F\\v\\b\\f\\n\\r\\t\\\"\\\\/\xC3\xA9\""},
    {"[1,2,3,4,5]", true, "[1, 2, 3, 4, 5]"},
    {"[1,2,3,4,5,6]", true, "[\n  1,\n  2,\n  3,\n  4,\n  5,\n  6\n]"},
    {"[\"123456789012345678901234567890123456789012345678901\"]", true,
     "[\n  \"123456789012345678901234567890123456789012345678901\"\n]"},
    {"[\"1234567890123456789012345\",\"1234567890123456789012345\"]", true,
     "[\"1234567890123456789012345\", \"1234567890123456789012345\"]"},
    {"[{},[]]", true, "[{}, []]"},
    {"[{\"a\":1}]", true, "[\n  {\n    \"a\": 1\n  }\n]"},
    {"{}", true, "{}"},
    {"[]", true, "[]"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rewrite(c.text, c.pretty), c.expect) << c.text;
}

TEST_F(JsonVmTest, NonFiniteFloatsAndNonStringKeys)
{
  sq_pushfloat(v, INFINITY);
  EXPECT_EQ(write_json_to_string(v, -1, false), "null");
  sq_pushfloat(v, NAN);
  EXPECT_EQ(write_json_to_string(v, -1, false), "null");
  // Writing leaves its value on the stack, so both floats are still there to be popped.
  sq_pop(v, 2);

  // An integer key keeps the table's own order and is written quoted with
  // ": " in both layouts.
  sq_newtable(v);
  sq_pushinteger(v, 1);
  // Key and value are pushed directly because JSON text cannot give a table an integer key.
  sq_pushstring(v, "x", 1);
  sq_rawset(v, -3);
  EXPECT_EQ(write_json_to_string(v, -1, false), "{\"1\": \"x\"}");
  EXPECT_EQ(write_json_to_string(v, -1, true), "{\n  \"1\": \"x\"\n}");
  sq_pop(v, 1);
}

TEST_F(JsonVmTest, FloatsIgnoreTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(scope, LC_ALL);
  // The float is pushed and not parsed, so a failure here can come only from the writer.
  sq_pushfloat(v, 1.5f);
  EXPECT_EQ(write_json_to_string(v, -1, false), "1.5");
  sq_pop(v, 1);
}

TEST_F(JsonVmTest, PlaceholdersAndSelfContainingValues)
{
  // The library registers its class in the table on top of the stack, so the root table has to be
  // pushed first. Without it the blob below could not be made.
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sq_pop(v, 1);
  sq_newarray(v, 0);
  // On success the new blob is on top of the stack, where the append expects it; if none were
  // made, the append would take the wrong value.
  ASSERT_NE(sqstd_createblob(v, 4), nullptr);
  sq_arrayappend(v, -2);
  sq_pushuserpointer(v, nullptr);
  sq_arrayappend(v, -2);
  EXPECT_EQ(write_json_to_string(v, -1, false), "[\"<instance>\",\"<userpointer>\"]");
  sq_pop(v, 1);

  // A table holding itself stops at the depth limit instead of recursing.
  sq_newtable(v);
  sq_pushstring(v, "self", 4);
  // With the key on top, the table itself is at -2; this makes it its own member.
  sq_push(v, -2);
  sq_rawset(v, -3);
  std::string text = write_json_to_string(v, -1, false);
  std::string expect;
  // The expected text is built from the limit constant, so it follows when the limit changes: one
  // opening per level, the placeholder, then as many closing braces.
  for (int i = 0; i < kJsonWriteDepthLimit; ++i)
    expect += "{\"self\":";
  expect += "\"<too deep>\"" + std::string(size_t(kJsonWriteDepthLimit), '}');
  EXPECT_EQ(text, expect);
  // Break the cycle so the VM can free the table.
  sq_pushstring(v, "self", 4);
  sq_pushnull(v);
  sq_rawset(v, -3);
  sq_pop(v, 1);
}

// The writer hands over compressed bytes in pieces, and user is the pointer passed along with the
// callback, here the string that gathers them in order.
void collect(const void *data, size_t size, void *user)
{
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
}

TEST_F(JsonVmTest, ZstdWriterGivesTheCompactText)
{
  // Written as the compact writer would write it, with "list" before "n" and no spaces, so the
  // result can be compared with the source text itself.
  std::string doc = "{\"list\":[";
  for (int i = 0; i < 20000; ++i)
    doc += (i ? ",\"entry " : "\"entry ") + std::to_string(i) + "\"";
  doc += "],\"n\":1.5}";
  std::string error;
  ASSERT_TRUE(parse_json_text(v, doc.data(), doc.data() + doc.size(), error)) << error;
  std::string compressed;
  write_json_to_zstd(v, -1, collect, &compressed);
  sq_pop(v, 1);
  // The 16 spare bytes let a text that is slightly too long still decompress, so it shows up as a
  // difference below and not as a zstd error.
  std::string plain(doc.size() + 16, '\0');
  size_t n = ZSTD_decompress(plain.data(), plain.size(), compressed.data(), compressed.size());
  ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  plain.resize(n);
  EXPECT_EQ(plain, doc);
}
} // namespace
