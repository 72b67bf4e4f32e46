// The reader over text and over zstd streams: values, accepted extensions,
// and the positioned error texts.
#include "jsonTestSupport.h"

#include <testing/germanLocale.h>

#include <zstd.h>

namespace
{
// Cases append the column and the message to this prefix, so it fits errors on the first line
// only.
const std::string kAt11 = "error: JSON parse error at line 1, col ";

TEST_F(JsonVmTest, ReaderTable)
{
  struct Case
  {
    std::string text;
    std::string expect;
  };
  const Case cases[] = {
    {"", kAt11 + "1: Unexpected end of JSON"},
    {"[1 2]", kAt11 + "4: Expected ','"},
    {"[1,\n 2 x]", "error: JSON parse error at line 2, col 4: Expected ','"},
    {"\xEF\xBB\xBF" "7", "7"},
    {"[1,2,]", "[1,2]"},
    {"{\"a\":1,}", "{\"a\":1}"},
    {"// lead\n[1, /* mid */ 2] // tail", "[1,2]"},
    {"/* a */ /* b */ 3 /**/", "3"},
    {"/*/ 1", kAt11 + "5: Unterminated comment"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"9223372036854775808", "9.22337204e+18"},
    {"18446744073709551616", "1.84467441e+19"},
    {"-", "0"},
    {"-0", "0"},
    {"-0.0", "-0.0"},
    {"1e400", "null"},
    {"+1", kAt11 + "2: Invalid number"},
    {"1.2.3", kAt11 + "5: Invalid number"},
    {"True", kAt11 + "4: Invalid number"},
    {"nul", kAt11 + "3: Invalid number"},
    {"007", "7"},
    {"@", kAt11 + "1: Empty token"},
    {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
    {"{1:2}", kAt11 + "2: Expected '\"'"},
    {"{\"a\" 1}", kAt11 + "6: Expected ':'"},
    {"{\"a\":1 \"b\":2}", kAt11 + "10: Expected ','"},
    {"[1,", kAt11 + "3: Unexpected end of JSON"},
    {"{\"a\":", kAt11 + "5: Unexpected end of JSON"},
    {"\"abc", kAt11 + "4: Unterminated string"},
    {"[1] 2", kAt11 + "5: Garbage after end of JSON"},
    {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
    {"\"\\ud83d\"", "\"\xEF\xBF\xBD\""},
    {"\"\\ude00x\"", "\"\xEF\xBF\xBD" "x\""},
    {"\"\\u00e9\\u20ac\\n\\/\\q\"", "\"\xC3\xA9\xE2\x82\xAC\\n/q\""},
    {"\"a\\u0000b\"", "\"ab\""},
    {"\"\\u12\"", kAt11 + "6: Incomplete surrogate, expected 4 hex digits after '\\u'"},
    {"\"\\uZZ41\"", kAt11 + "8: Invalid hex char"},
    {"\"tab\there\x01\"", "\"tab\\there\""},
    {"[true,false,null,0.5,\"x\",[],{}]", "[true,false,null,0.5,\"x\",[],{}]"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(read(c.text), c.expect) << c.text;
}

TEST_F(JsonVmTest, NestingStopsAfterTwoHundredLevels)
{
  auto nested = [](int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); };
  EXPECT_EQ(read(nested(200)), nested(200));
  // Column 201 is the first bracket beyond the limit, so the error comes on opening that level and
  // not after reading on.
  EXPECT_EQ(read(nested(201)), kAt11 + "201: Too many nested objects");
  std::string objects;
  for (int i = 0; i < 201; ++i)
    objects += "{\"k\":";
  // Objects count towards the same limit. The search is for the message alone, so the column is
  // left open here.
  EXPECT_NE(read(objects + "1" + std::string(201, '}')).find("Too many nested objects"), std::string::npos);
}

TEST_F(JsonVmTest, NumbersIgnoreTheProcessLocale)
{
  // German number format has a decimal comma, so a conversion that follows the locale would stop
  // at the point and read 1.5 as 1.
  GERMAN_LOCALE_OR_RETURN(scope, LC_ALL);
  EXPECT_EQ(read("[1.5, 2e-1]"), "[1.5,0.200000003]");
  EXPECT_EQ(rewrite("0.25", false), "0.25");
}

// The text compressed into one zstd frame.
std::string compress(const std::string &text)
{
  // compressBound gives the worst-case size, so one call is enough whatever the text.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1);
  EXPECT_FALSE(ZSTD_isError(n));
  // The unused tail is cut off, or its zero bytes would be taken for more input after the frame.
  out.resize(n);
  return out;
}

class ZstdReaderTest : public JsonVmTest
{
protected:
  // The stack is reset to its old height after success and failure alike, so tests can call this
  // repeatedly.
  std::string readZstd(const std::string &compressed)
  {
    SQInteger top = sq_gettop(v);
    std::string error;
    bool ok = parse_json_zstd(v, compressed.data(), compressed.size(), error);
    std::string out = ok ? write_json_to_string(v, -1, false) : "error: " + error;
    sq_settop(v, top);
    return out;
  }
};

// Well over the window, with values long enough to straddle its halves.
std::string big_document(size_t bytes)
{
  std::string s = "{\"items\":[";
  // The text has to look exactly as the compact writer gives it, because a test compares the two
  // byte for byte. Keys are therefore in sorted order, there are no spaces, and 0.5 is a float
  // that prints unchanged. The loop ends after the item that reaches the size, so the text is
  // slightly longer than asked.
  for (int i = 0; s.size() < bytes; ++i)
    s += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"name\":\"item " + std::to_string(i * 7919) +
         "\",\"tags\":[\"a\",\"bb\",null,true],\"w\":0.5}";
  return s + "]}";
}

TEST_F(ZstdReaderTest, LargeValueRoundTripsAcrossRefills)
{
  std::string text = big_document(1 << 20);
  EXPECT_EQ(readZstd(compress(text)), text);
  // A byte-order mark at the start of a streamed text is skipped too.
  EXPECT_EQ(readZstd(compress("\xEF\xBB\xBF" + text)), text);
  // A text that fits the window is read like plain text.
  EXPECT_EQ(readZstd(compress("[1,\n2 x]")), "error: JSON parse error at line 2, col 3: Expected ','");
}

TEST_F(ZstdReaderTest, StreamErrorsCountFromTheStartOfTheText)
{
  std::string text = "[";
  // The text grows in steps of two to 299991 characters and is filled with blanks up to 299999, so
  // the x is character 300000 and the position counts from 1. A token of one character leaves no
  // doubt which end is meant.
  while (text.size() < 299990)
    text += "0,";
  text.resize(299999, ' ');
  text += "x]";
  EXPECT_EQ(readZstd(compress(text)), "error: JSON parse error at position 300000: Invalid number");

  // The blanks cover characters 4 to 300003, so the reported position 256000 lies within them. The
  // numbers added after them make sure that more input follows.
  std::string blanks = "[1," + std::string(300000, ' ') + "2";
  while (blanks.size() < 600000)
    blanks += ",3";
  blanks += "]";
  // The first refill moves the blanks to the window's start; they still run
  // past its middle.
  EXPECT_EQ(readZstd(compress(blanks)),
            "error: JSON parse error at position 256000: Too long span without progress in JSON parsing");
}

TEST_F(ZstdReaderTest, BrokenStreamsFailWithoutInventedText)
{
  const std::string small = compress("[1,2,3]");
  const std::string large = compress(big_document(600000));
  struct Case
  {
    const char *what;
    std::string data;
    std::string expect;
  };
  // A cut frame may already have yielded valid text, so the result has to be the decompression
  // error, neither a partial value nor a JSON error about a missing end. An empty text makes a
  // complete frame without content and has its own message.
  const Case cases[] = {
    {"garbage", "not a zstd frame", "error: ZSTD decompression error"},
    {"small frame cut short", small.substr(0, small.size() - 3), "error: ZSTD decompression error"},
    {"large frame cut short", large.substr(0, large.size() / 2), "error: ZSTD decompression error"},
    {"large frame cut at the end", large.substr(0, large.size() - 4), "error: ZSTD decompression error"},
    {"empty text", compress(""), "error: ZSTD decompression error: no data"},
  };
  for (const Case &c : cases)
  {
    SQInteger top = sq_gettop(v);
    EXPECT_EQ(readZstd(c.data), c.expect) << c.what;
    EXPECT_EQ(sq_gettop(v), top) << c.what;
  }
}
} // namespace
