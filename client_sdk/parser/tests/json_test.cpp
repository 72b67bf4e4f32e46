/*
 * Pins down how forgiving the JSON reader is, what text the writer makes and what both do on
 * failure. Reader tests turn the parsed value into a compact text through shown() and compare
 * that, which also covers floats and nulls that the writer refuses. Writer tests compare the
 * output directly and, in places, read it back. Several tests reuse one reader, because a failed
 * or blank read must leave the earlier value standing.
 */
#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"

#include <kav/kavJson.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// The parsed value written back as JSON, or a marker when reading failed.
// Floats have no JSON form, so they are shown as "f:<text>".
std::string shown(const KavParserVal &v)
{
  if (v.isFloat())
    return "f:" + v.toString();
  if (v.isNull())
    return "null";
  if (v.isArray())
  {
    std::string out = "[";
    // A size above 1 means that something follows the opening bracket already, so a comma is due.
    // Members go through shown() again, so floats and nulls can be displayed at any level.
    for (const auto &e : v.getArray())
      out += (out.size() > 1 ? "," : "") + shown(e);
    return out + "]";
  }
  if (v.isDict())
  {
    std::string out = "{";
    // Keys are added raw, without quotes or escapes, which is why the tables expect {a:1}.
    for (const auto &[k, m] : v.getDict())
      out += (out.size() > 1 ? "," : "") + k + ":" + shown(m);
    return out + "}";
  }
  std::string out;
  KavJsoner::writeJson(out, v);
  return out;
}

std::string read_json(const std::string &text)
{
  KavJson json;
  if (!json.parse(text))
    return "FAIL";
  return shown(json.value());
}
} // namespace

TEST(KavJson, ReaderTable)
{
  const struct
  {
    std::string in;
    const char *out;
  } table[] = {
    {"", "FAIL"},
    {"\xEF\xBB\xBF{\"a\":1}", "{a:1}"},
    {"xyz {\"a\":1}", "{a:1}"},
    {"[1,,2,]", "[1,2]"},
    {"[1 2]", "[1,2]"},
    {"[1.2.3]", "[f:1.2,3]"},
    {"[1e5]", "[1,5]"},
    {"[-, 007, -12, -.5]", "[0,7,-12,f:-0.5]"},
    {"[]", "[]"},
    {"[ ]", "[]"},
    {"{}", "{}"},
    {"{\"a\" \"b\"}", "{a:\"b\"}"},
    {"{\"a\"::1}", "{a:1}"},
    {"{\"a\":1,\"a\":2}", "{a:2}"},
    {"{\"b\":1,\"a\":{\"c\":[true,false,null]}}", "{a:{c:[true,false,null]},b:1}"},
    {"{1:2}", "FAIL"},
    {"{null:2}", "FAIL"},
    {"{\"a\":1", "FAIL"},
    {"[1,2", "FAIL"},
    {"[\"ab", "FAIL"},
    {"\"ab", "\"ab\""},
    {"tru", "FAIL"},
    {"trux", "FAIL"},
    {"fals", "FAIL"},
    {"nul", "FAIL"},
    {"true false", "true"},
    {"\"\\u00e9\"", "\"\xC3\xA9\""},
    {"\"\\u20AC\\u0041\"", "\"\xE2\x82\xAC" "A\""},
    {"\"\\ud83d\\ude00\"", "\"\xED\xA0\xBD\xED\xB8\x80\""},
    {"\"a\\qb\"", "\"ab\""},
    {"\"\\\"\\'\\/\\\\\\b\\f\\n\\r\\t\\v\"", "\"\\\"'\\/\\\\\\b\\f\\n\\r\\t\\u000b\""},
    {"\"a\\", "FAIL"},
    {"\"\\u12\"", "FAIL"},
    {"\"\\u12g4\"", "FAIL"},
    {"\"raw\x01\xff\"", "\"raw\\u0001\xff\""},
  };
  for (const auto &row : table)
    EXPECT_EQ(read_json(row.in), row.out) << "input: " << row.in;
}

TEST(KavJson, MembersSortedWithTheLastDuplicateWinning)
{
  // Small objects and large ones take different sorting paths; both must
  // give what a map fed in input order gives.
  for (const int members : {2, 7, 16, 17, 60})
  {
    std::string text = "{";
    // Assigning through the map keeps the last value for a key, and std::string compares bytes as
    // unsigned, so keys starting with 0xC3 come after the letters.
    std::map<std::string, int> expected;
    for (int i = 0; i < members; ++i)
    {
      // Keys repeat and arrive out of order, with bytes from 0x80 among them.
      const std::string key = std::string(1, char(i % 3 ? 'a' + (i * 7) % 11 : '\xC3')) + std::to_string(i % 5);
      // i = 1 gives "h1" and i = 2 gives "d2"; multiples of 3 start with 0xC3. The first repeat is
      // i = 15, which has the key of i = 0, so only the rounds of 16 members and more contain
      // duplicates.
      text += (i ? "," : "") + ("\"" + key + "\":" + std::to_string(i));
      expected[key] = i;
    }
    text += "}";
    std::string want = "{";
    for (const auto &[key, value] : expected)
      want += (want.size() > 1 ? "," : "") + key + ":" + std::to_string(value);
    EXPECT_EQ(read_json(text), want + "}") << members << " members: " << text;
  }
}

TEST(KavJson, BlanksLeaveTheValueUnchanged)
{
  KavJson json;
  ASSERT_TRUE(json.parse(std::string("[5]")));
  // Blanks alone count as a successful read that found nothing, whereas empty input is a failure.
  // A true return therefore does not prove that the value is new.
  EXPECT_TRUE(json.parse(std::string(" \t\r\n")));
  EXPECT_EQ(shown(json.value()), "[5]");
  EXPECT_FALSE(json.parse(std::string()));
  EXPECT_EQ(shown(json.value()), "[5]");
  // A failed container leaves the target as it was.
  EXPECT_FALSE(json.parse(std::string("[1,[2,")));
  EXPECT_EQ(shown(json.value()), "[5]");
  // "null" empties the value.
  EXPECT_TRUE(json.parse(std::string("null")));
  EXPECT_TRUE(json.value().isNull());
}

TEST(KavJson, ReadStopsAfterOneValue)
{
  KavJson json;
  const std::string text = "{\"a\":1} tail";
  const auto *pos = reinterpret_cast<const uint8_t *>(text.data());
  uint32_t remaining = uint32_t(text.size());
  KavParserVal v;
  ASSERT_TRUE(json.parseValue(pos, remaining, v));
  // The object takes 7 of the 12 bytes. Position and count move together, so a caller can go on
  // from the blank before "tail".
  EXPECT_EQ(remaining, 5u);
  EXPECT_EQ(*pos, ' ');
}

TEST(KavJson, NestingIsCapped)
{
  for (const char open : {'[', '{'})
  {
    // These containers never close, and the read must return false however many there are.
    std::string deep(100000, open);
    KavJson json;
    EXPECT_FALSE(json.parse(deep)) << open;
  }
  // Just inside the cap still reads; one more level fails.
  const std::string inside = std::string(KavParserVal::maxDepth, '[') + std::string(KavParserVal::maxDepth, ']');
  const std::string beyond = "[" + inside + "]";
  KavJson json;
  EXPECT_TRUE(json.parse(inside));
  EXPECT_FALSE(json.parse(beyond));
  // The cap holds per read: a second read starts from the top again.
  EXPECT_TRUE(json.parse(inside));
}

TEST(KavJsoner, WriterTable)
{
  KavJsoner json;
  KavParserVal &v = json.value();
  v["b"] = 1;
  v["a"] = true;
  // The text already there must stay, as the writer appends; the members come out sorted although
  // "b" was set first.
  std::string out = "keep:";
  ASSERT_TRUE(json.toJson(out));
  EXPECT_EQ(out, "keep:{\"a\":true,\"b\":1}");

  KavParserVal s;
  // The 13 bytes mix both sides of the escaping rule: slash, quote, backslash and bytes below 0x20
  // are escaped, while 0x7f and the two bytes from 0x80 up go out as they are.
  s.setData("/\t\x01\"\\\b\n\f\r\x1f\x7f\xc3\xa9", 13);
  out.clear();
  ASSERT_TRUE(KavJsoner::writeJson(out, s));
  EXPECT_EQ(out, "\"\\/\\t\\u0001\\\"\\\\\\b\\n\\f\\r\\u001f\x7f\xc3\xa9\"");
  // What the writer makes, the reader turns back into the same bytes.
  KavJson back;
  ASSERT_TRUE(back.parse(out));
  EXPECT_EQ(back.value().getString(), s.getString());

  KavParserVal::ArrayElements items(2);
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, and
  // the minus sign would apply only afterwards.
  items[0] = int64_t(-9223372036854775807 - 1);
  items[1] = "x";
  KavParserVal arr;
  arr = items;
  out.clear();
  ASSERT_TRUE(KavJsoner::writeJson(out, arr));
  EXPECT_EQ(out, "[-9223372036854775808,\"x\"]");
}

TEST(KavJsoner, FloatsAndNullsCannotBeWritten)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ErrorLogCaptureOptions lines;
  lines.appNewline = false;
  ErrorLogCapture log(lines);

  KavJsoner json;
  json.value()["a"] = 1;
  json.value()["b"] = 0.5f;
  json.value()["c"] = 2;
  std::string out;
  EXPECT_FALSE(json.toJson(out));
  // Writing stops at the float: its key is out, and "c" is never reached.
  EXPECT_EQ(out, "{\"a\":1,\"b\":");
  EXPECT_EQ(log.appCalls(), std::vector<std::string>{"Value type incompatible with JSON"});

  // A refused save must not touch a file that is already there, so the old content is checked, not
  // just the return value.
  ASSERT_TRUE(write_text(dir / "old.json", "old"));
  EXPECT_FALSE(json.saveFile(KavPath(dir / "old.json")));
  EXPECT_EQ(read_text(dir / "old.json"), "old");

  // A new writer holds a null value until something is set, so saving it fails and creates no
  // file.
  KavJsoner null_doc;
  EXPECT_FALSE(null_doc.saveFile(KavPath(dir / "none.json")));
  EXPECT_FALSE(exists_no_follow(dir / "none.json"));
}

TEST(KavJsoner, SavedFileReadsBack)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  KavJsoner json;
  json.value()["name"] = "game";
  json.value()["list"]["n"] = 3;
  ASSERT_TRUE(json.saveFile(KavPath(dir / "doc.json")));
  EXPECT_EQ(read_text(dir / "doc.json"), "{\"list\":{\"n\":3},\"name\":\"game\"}");

  KavJson back;
  ASSERT_TRUE(back.parseFile(KavPath(dir / "doc.json")));
  EXPECT_EQ(back.value().find("list").find("n").asInt(), 3);
  // A missing file and an empty one both count as failed reads.
  EXPECT_FALSE(back.parseFile(KavPath(dir / "missing.json")));
  ASSERT_TRUE(write_text(dir / "empty.json", ""));
  EXPECT_FALSE(back.parseFile(KavPath(dir / "empty.json")));
}

TEST(KavJsoner, DeepTreesFailToWrite)
{
  ErrorLogCaptureOptions lines;
  lines.appNewline = false;
  ErrorLogCapture log(lines);
  KavParserVal root;
  KavParserVal *at = &root;
  // Each step turns the current value into a dictionary and moves to its new member, so maxDepth +
  // 1 dictionaries end up inside each other. The pointer stays valid because no dictionary gets a
  // second member.
  for (uint32_t i = 0; i <= KavParserVal::maxDepth; ++i)
    at = &(*at)["k"];
  std::string out;
  EXPECT_FALSE(KavJsoner::writeJson(out, root));
  EXPECT_TRUE(log.hasLine("Value type incompatible with JSON"));
}
