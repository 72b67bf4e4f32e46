// The codec's encodings and its lenient decoder, and the module's functions
// as scripts call them (blobs, JSON and blocks round-tripping).
#include <base64/base64.h>

#include "nativeModuleTestSupport.h"

#include <bindNuvelEx/sqglueClass.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <json/nuvelJson.h>
#include <nuvel/sqstdBlob.h>
#include <nuvelDataBlock/nuvelDataBlock.h>

#include <string>

namespace
{
// Passes the length explicitly, so inputs with zero bytes reach the encoder whole.
std::string enc(const std::string &s, bool url = false)
{
  Base64Buffer b;
  url ? b.encodeUrl(s.data(), s.size()) : b.encode(s.data(), s.size());
  return std::string(b.text(), size_t(b.textLength()));
}

// Decodes into a string of decodedSize() bytes, checks that the count written stays within that
// bound, then trims to it. Bytes after a decoded zero are kept, unlike with decodeToString.
std::string dec(const std::string &text)
{
  Base64Buffer b;
  b.setText(text.c_str());
  std::string out(size_t(b.decodedSize()), '?');
  int32_t n = b.decodeTo(reinterpret_cast<uint8_t *>(out.data()));
  EXPECT_LE(n, b.decodedSize()) << text;
  out.resize(size_t(n));
  return out;
}

TEST(Base64Codec, EncodingTable)
{
  struct Case
  {
    std::string in, standard, url;
  };
  // The fifth row reaches both characters that differ between the forms: fb ff bf splits into the
  // values 62, 63, 62, 63.
  const Case cases[] = {
    {"abc", "YWJj", "YWJj"},
    {"a", "YQ==", "YQ"},
    {"ab", "YWI=", "YWI"},
    {"", "", ""},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string("\0\x01", 2), "AAE=", "AAE"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(enc(c.in), c.standard) << c.standard;
    EXPECT_EQ(enc(c.in, true), c.url) << c.standard;
    // Only the standard form is decoded here, since decodeTo itself does not translate '-' and
    // '_'.
    EXPECT_EQ(dec(c.standard), c.in) << c.standard;
  }
}

TEST(Base64Codec, SizeAndCapacityFollowTheEncodedText)
{
  Base64Buffer b;
  b.encode("abcd", 4);
  EXPECT_EQ(b.bufferSize(), 9); // 8 characters and the zero
  EXPECT_EQ(b.bufferCapacity(), (4 * 4 + 12) / 3 + 2);
  b.encodeUrl("a", 1);
  // "YQ" and the zero: encodeUrl lowers the size when it strips the padding.
  EXPECT_EQ(b.bufferSize(), 3);
}

// size is what decodedSize() predicts from the raw length, and bytes is what decodeTo really
// writes, so the two may differ.
TEST(Base64Codec, LenientDecoding)
{
  struct Case
  {
    const char *text;
    int32_t size;
    std::string bytes;
  };
  // In "YQ=YWJj" no '=' is trailing, so the prediction is 3 * 7 / 4 = 5 though one byte comes out.
  // In the last row '\r' counts as a value of 0 and '\n' is skipped, so the second group is 0, 24,
  // 22, 9, giving 01 85 89, and the final 'j' stands alone and yields nothing.
  const Case cases[] = {
    {"YWJj", 3, "abc"},
    {"YQ==", 1, "a"},
    {"YWJj\n", 3, "abc"},
    {"YW Jj", 3, "abc"},
    {"YQ", 1, "a"},
    {"YQ=YWJj", 5, "a"},          // '=' ends the decoding
    {"Y", 0, ""},                 // a single value yields nothing
    {"YW*j", 3, "a\x60\x23"},   // outside the alphabet reads as 0
    {"YWJj\r\nYWJj", 7, "abc\x01\x85\x89"}, // the carriage return shifts what follows
  };
  for (const Case &c : cases)
  {
    Base64Buffer b;
    b.setText(c.text);
    EXPECT_EQ(b.decodedSize(), c.size) << c.text;
    EXPECT_EQ(dec(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Codec, StringDecodingStopsAtZeroByteAndUrlFormAcceptsPadding)
{
  Base64Buffer b;
  b.setText("YQBi"); // "a\0b"
  // Starts non-empty to show that decoding replaces the old contents rather than appending.
  std::string out = "old";
  b.decodeToString(out);
  EXPECT_EQ(out, "a");
  b.setText("AGE="); // "\0a"
  b.decodeToString(out);
  EXPECT_EQ(out, "");
  // Covers missing padding, padding that is present, and the two URL characters.
  for (const char *t : {"YQ", "YQ==", "-_-_"})
  {
    b.setText(t);
    b.decodeUrlToString(out);
    EXPECT_EQ(out, t[0] == '-' ? "\xfb\xff\xbf" : "a") << t;
  }
}

// Gives each test the "base64" module bound, with helpers that call it and leave the stack without
// the result.
class Base64Module : public NativeModuleTest
{
protected:
  void SetUp() override
  {
    NativeModuleTest::SetUp();
    bindnuvel::bind_base64(modules);
  }
  // Copies the string up to its first zero byte, so it suits text results; decodedBlob reads
  // binary ones by size.
  std::string str(SQInteger idx)
  {
    const SQChar *s = "";
    sq_getstring(v, idx, &s);
    return s;
  }
  // base64.<fn>(text) as a string, or the error.
  std::string callText(const char *fn, const std::string &arg)
  {
    std::string err = call("base64", fn, 1, [&] { sq_pushstring(v, arg.data(), SQInteger(arg.size())); });
    // The text is copied out before the pop, which may release the VM's string. One value is
    // popped whether the call succeeded or failed.
    std::string out = err.empty() ? str(-1) : err;
    sq_poptop(v);
    return out;
  }
  // decodeBlob(text): the blob's bytes.
  std::string decodedBlob(const std::string &text)
  {
    std::string err = call("base64", "decodeBlob", 1, [&] { sq_pushstring(v, text.c_str(), -1); });
    EXPECT_EQ(err, "") << text;
    SQUserPointer p = nullptr;
    std::string out;
    // The pointer leads into the blob's own storage, so the bytes are copied while the blob is
    // still on the stack.
    if (SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)))
      out.assign(static_cast<const char *>(p), size_t(sqstd_getblobsize(v, -1)));
    sq_poptop(v);
    return out;
  }
};

TEST_F(Base64Module, StringFunctions)
{
  EXPECT_EQ(callText("encodeString", "abc"), "YWJj");
  // All three bytes are pushed, but encode_string measures with strlen and encodes just "a".
  EXPECT_EQ(callText("encodeString", std::string("a\0b", 3)), "YQ==");
  EXPECT_EQ(callText("encodeUrlString", "a"), "YQ");
  EXPECT_EQ(callText("decodeUrlString", "YQ"), "a");
  EXPECT_EQ(callText("decodeUrlString", "YQ=="), "a");
  EXPECT_EQ(callText("decodeString", "YWJj"), "abc");
  std::string err = call("base64", "encodeString", 1, [&] { sq_pushinteger(v, 1); });
  sq_poptop(v);
  EXPECT_NE(err.find("expected 'string'"), std::string::npos) << err;
}

TEST_F(Base64Module, BlobFunctions)
{
  EXPECT_EQ(decodedBlob("YWJj"), "abc");
  EXPECT_EQ(decodedBlob("YQ=="), "a");
  EXPECT_EQ(decodedBlob("YWJj\n"), "abc");
  EXPECT_EQ(decodedBlob("YW Jj"), "abc");
  EXPECT_EQ(decodedBlob(""), "");

  // An instance of another class passes the declaration and is refused;
  // a table is refused by the declaration itself.
  std::string err = call("base64", "encodeBlob", 1, [&] {
    sq_newclass(v, SQBool(0));
    sq_createinstance(v, -1);
    // Drops the class from under its instance, so the instance is the only argument pushed.
    sq_remove(v, -2);
  });
  sq_poptop(v);
  EXPECT_EQ(err, "error: Invalid blob");
  err = call("base64", "encodeBlob", 1, [&] { sq_newtable(v); });
  sq_poptop(v);
  EXPECT_NE(err.find("expected: 'instance'"), std::string::npos) << err;
  err = call("base64", "encodeBlob", 1, [&] {
    // sqstd_createblob pushes the blob, which becomes the argument, and returns its storage to
    // fill.
    char *p = static_cast<char *>(sqstd_createblob(v, 2));
    p[0] = 'a';
    p[1] = 'b';
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(str(-1), "YWI=");
  sq_poptop(v);
  // With a size of 0 the encoder reads no bytes, so the result is empty text rather than an error.
  err = call("base64", "encodeBlob", 1, [&] { sqstd_createblob(v, 0); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(str(-1), "");
  sq_poptop(v);
}

TEST_F(Base64Module, JsonRoundTrip)
{
  std::string err = call("base64", "encodeJson", 1, [&] {
    sq_newtable(v);
    sq_pushstring(v, "k", -1);
    sq_pushinteger(v, 5);
    // Pops the key and value, leaving the table as the argument.
    sq_newslot(v, -3, SQBool(0));
  });
  ASSERT_EQ(err, "");
  std::string text = str(-1);
  sq_poptop(v);
  EXPECT_EQ(callText("decodeString", text), "{\"k\":5}");
}

TEST_F(Base64Module, BlockRoundTripThroughTheBinaryForm)
{
  // SetUp binds only base64, so the DataBlock class is bound here before a block is pushed.
  bindnuvel::bind_datablock(modules, false);
  DataBlock src;
  src.setStr("name", "x");
  src.addBlock("sub")->setInt("n", 3);
  std::string err = call("base64", "encodeBlk", 1, [&] { bindnuvel::push_native_datablock(v, &src); });
  ASSERT_EQ(err, "");
  // Decoded as a blob because the binary form may hold zero bytes, where decodeString would cut it
  // short.
  std::string bytes = decodedBlob(str(-1));
  sq_poptop(v);
  InPlaceMemLoadCB in(bytes.data(), int(bytes.size()));
  DataBlock back;
  ASSERT_TRUE(back.loadFromStream(in));
  EXPECT_TRUE(back.isEqual(src));

  // encodeBlk has no declaration or type mask, so this refusal comes from the lookup inside
  // encode_blk.
  err = call("base64", "encodeBlk", 1, [&] { sq_pushinteger(v, 1); });
  sq_poptop(v);
  EXPECT_NE(err.find("expected 'DataBlock'"), std::string::npos) << err;
}
} // namespace
