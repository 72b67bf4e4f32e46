// The versioned body: name slots, strings table, values, sub-block names,
// bounds, and the header check of the stream dispatch.
#include "../../dataBlockBinary/tests/blk_bin_test_util.h"

#include <ioSys/tarsBlkPacked.h>

#include <cstring>

namespace
{
// Checks the versioned-body loader against bodies assembled by hand. The Bbf3 builder appends
// sections to one string in the order the loader expects, and load_body feeds them in with their
// exact length, while with_header adds the stream header for the dispatch test. Names are placed
// with a separate copy of the hash, so the expected slots don't come from the loader itself. Most
// failure cases also check whether a message was reported.
uint32_t djb2(const std::string &s)
{
  uint32_t h = 5381;
  for (unsigned char c : s)
    h = h * 33 + c;
  return h;
}

// Builds a body section by section.
struct Bbf3
{
  std::string out;
  void u16(uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
  void u32(uint32_t v)
  {
    for (int i = 0; i < 4; i++)
      out += char(v >> (8 * i) & 0xFF);
  }
  // Mirrors the loader's prefix: 5 is one byte, 300 becomes 81 2C, and lengths from 0x4000 take
  // three bytes.
  static std::string prefix(size_t len)
  {
    std::string p;
    if (len < 0x80)
      p += char(len);
    else if (len < 0x4000)
      p += char(0x80 | len >> 8), p += char(len & 0xFF);
    else
      p += char(0xC0 | len >> 16), p += char(len >> 8 & 0xFF), p += char(len & 0xFF);
    return p;
  }
  // Pads relative to where the section began, not to the whole body. The filler is nonzero, so a
  // loader that took padding for data would show it.
  void pad(size_t from)
  {
    while ((out.size() - from) % 4)
      out += char(0x5A);
  }
  // Name table with a one-byte count.
  void names(uint32_t m, const std::vector<std::string> &list)
  {
    size_t at = out.size();
    // Bits 14-15 set to 1 select the one-byte count, which limits a list to 255 names.
    u16(m | 1u << 14);
    out += char(list.size());
    for (const std::string &n : list)
      out += prefix(n.size()) + n;
    pad(at);
  }
  // The second half is arbitrary, since the loader must skip it unread.
  void noNames() { u16(0), u16(0xBEEF); }
  void strings(const std::vector<std::string> &list)
  {
    if (list.empty())
      return u32(0);
    std::string data;
    for (const std::string &s : list)
      data += prefix(s.size()) + s;
    // The size covers only the string data; the count byte is outside it but inside the padded
    // range, as the loader computes it.
    u32(uint32_t(data.size()) | 1u << 30);
    size_t at = out.size();
    out += char(list.size());
    out += data;
    pad(at);
  }
  void block(uint32_t params, uint32_t blocks) { u16(params), u16(blocks); }
  // Slot, type and bit 31 share one word, so a slot must stay below 2^24 and a type below 128.
  void param(uint32_t slot, int type, bool bit31 = false) { u32(slot | uint32_t(type) << 24 | (bit31 ? 1u << 31 : 0)); }
};

// Names of bucket `b` modulo `m`, first found first.
std::vector<std::string> names_in_bucket(uint32_t m, uint32_t b, size_t count)
{
  // Tries two-letter names in order; for m = 4 and b = 1 the first two are "ac" and "ag". It can
  // return fewer than asked, so callers check the size.
  std::vector<std::string> found;
  for (char c1 = 'a'; c1 <= 'z' && found.size() < count; c1++)
    for (char c2 = 'a'; c2 <= 'z' && found.size() < count; c2++)
    {
      std::string n{c1, c2};
      if (djb2(n) % m == b)
        found.push_back(n);
    }
  return found;
}

// The declared length is the real one, so success also means that the loader consumed every byte.
bool load_body(DataBlock &b, const std::string &body)
{
  InPlaceMemLoadCB crd(body.data(), int(body.size()));
  return datablock_load_bbf3_body(b, crd, uint32_t(body.size()));
}

std::string with_header(const std::string &body, uint32_t declared)
{
  Bbf3 h;
  // The explicit length is needed because the text starts with a zero byte.
  h.out = std::string("\0BBF", 4);
  h.u16(3);
  h.u16(0x7777);
  h.u32(declared);
  return h.out + body;
}
} // namespace

TEST(Bbf3, EmptyNameSectionIsFourBytesAndNoParamCanNameAnything)
{
  Bbf3 ok;
  ok.noNames();
  ok.strings({});
  ok.block(0, 0);
  DataBlock b;
  ASSERT_TRUE(load_body(b, ok.out));
  EXPECT_EQ(b.paramCount(), 0u);

  // The same empty table with one param: with no entries, even slot 0 is out of range.
  Bbf3 bad;
  bad.noNames();
  bad.strings({});
  bad.block(1, 0);
  bad.param(0, DataBlock::TYPE_INT);
  bad.u32(5);
  DataBlock c;
  EXPECT_FALSE(load_body(c, bad.out));
}

TEST(Bbf3, NamesOfOneBucketTakeSlotsAStrideOfBucketsApart)
{
  std::vector<std::string> two = names_in_bucket(4, 1, 2);
  ASSERT_EQ(two.size(), 2u);
  Bbf3 body;
  body.names(4, two);
  body.strings({});
  body.block(2, 0);
  // The first name of bucket 1 takes slot 1, the second 1 + 4 = 5. Both param words come before
  // both values.
  body.param(1, DataBlock::TYPE_INT);
  body.param(5, DataBlock::TYPE_INT);
  body.u32(10);
  body.u32(50);
  DataBlock b;
  ASSERT_TRUE(load_body(b, body.out));
  EXPECT_EQ(b.getInt(two[0].c_str(), 0), 10);
  EXPECT_EQ(b.getInt(two[1].c_str(), 0), 50);

  // Slots 0, 2, 3 and 4 hold no name; 6 lies beyond the table.
  for (uint32_t slot : {0u, 2u, 3u, 4u, 6u})
  {
    Bbf3 bad;
    bad.names(4, two);
    bad.strings({});
    bad.block(1, 0);
    bad.param(slot, DataBlock::TYPE_INT);
    bad.u32(1);
    ReportCapture rep;
    DataBlock c;
    EXPECT_FALSE(load_body(c, bad.out)) << slot;
    // The empty slots lie within the greatest filled slot, 5, and are reported; slot 6 lies past
    // it and fails silently.
    EXPECT_EQ(rep.has("empty param name in BBF\\3 format"), slot != 6) << slot;
  }
}

TEST(Bbf3, PaddingRoundsTheNameSectionToFourBytes)
{
  // 2 + 1 bytes of header and count, names "ab" and "cd" with prefixes: 9, padded to 12.
  Bbf3 body;
  // One bucket takes every name, so slots simply follow the list order.
  body.names(1, {"ab", "cd"});
  ASSERT_EQ(body.out.size(), 12u);
  body.strings({});
  body.block(1, 0);
  body.param(1, DataBlock::TYPE_INT); // m = 1: the second name of the bucket
  body.u32(7);
  DataBlock b;
  ASSERT_TRUE(load_body(b, body.out));
  EXPECT_EQ(b.getInt("cd", 0), 7);
}

TEST(Bbf3, ValuesOfEveryType)
{
  // With m = 1 each name's slot is its index here, and types below must keep the same order.
  const std::vector<std::string> names = {"t", "i", "r", "c", "b", "l", "p2", "p3", "p4", "q2", "q3", "q4", "m"};
  Bbf3 body;
  body.names(1, names);
  body.strings({"first", "", "x y"});
  body.block(uint32_t(names.size()), 0);
  const int types[] = {DataBlock::TYPE_STRING, DataBlock::TYPE_INT, DataBlock::TYPE_REAL, DataBlock::TYPE_E3DCOLOR,
    DataBlock::TYPE_BOOL, DataBlock::TYPE_INT64, DataBlock::TYPE_POINT2, DataBlock::TYPE_POINT3, DataBlock::TYPE_POINT4,
    DataBlock::TYPE_IPOINT2, DataBlock::TYPE_IPOINT3, DataBlock::TYPE_IPOINT4, DataBlock::TYPE_MATRIX};
  // The bool's value travels in bit 31 of its word, so the value data below has nothing for it.
  for (uint32_t i = 0; i < names.size(); i++)
    body.param(i, types[i], types[i] == DataBlock::TYPE_BOOL);
  body.u32(2);          // "x y"
  body.u32(uint32_t(-3)); // int
  float f = 1.5f;
  uint32_t fw;
  memcpy(&fw, &f, 4);
  body.u32(fw);
  body.out += std::string("\x44\x33\x22\x11", 4); // colour
  // Low half first, giving 0x0123456789ABCDEF.
  body.u32(0x89ABCDEFu), body.u32(0x01234567u); // int64
  auto floats = [&](int n) {
    for (int k = 0; k < n; k++)
    {
      float v = float(k + 1);
      uint32_t w;
      memcpy(&w, &v, 4);
      body.u32(w);
    }
  };
  floats(2), floats(3), floats(4);
  for (int n : {2, 3, 4})
    for (int k = 0; k < n; k++)
      body.u32(uint32_t(-(k + 1)));
  // The matrix holds 1 to 12 in stream order, so its last element is 12.
  floats(12);

  DataBlock b;
  ASSERT_TRUE(load_body(b, body.out));
  EXPECT_STREQ(b.getStr("t"), "x y");
  EXPECT_EQ(b.getInt("i", 0), -3);
  EXPECT_EQ(b.getReal("r", 0), 1.5f);
  E3DCOLOR c = b.getE3dcolor("c", E3DCOLOR());
  uint8_t cb[4];
  memcpy(cb, &c.u, 4);
  // The first file byte has moved to the end.
  EXPECT_EQ(hex_of(std::string((const char *)cb, 4)), "33 22 11 44");
  EXPECT_TRUE(b.getBool("b", false));
  EXPECT_EQ(b.getInt64("l", 0), int64_t(0x0123456789ABCDEFll));
  EXPECT_EQ(b.getPoint3("p3", Point3()).z, 3.f);
  EXPECT_EQ(b.getPoint4("p4", Point4()).w, 4.f);
  EXPECT_EQ(b.getIPoint2("q2", IPoint2()).y, -2);
  EXPECT_EQ(b.getIPoint4("q4", IPoint4()).w, -4);
  EXPECT_EQ(b.getTm("m", TMatrix()).m[3][2], 12.f);
}

TEST(Bbf3, StringsTable)
{
  struct Case
  {
    const char *what;
    std::string data; // the table's data bytes
    uint32_t count;
    bool ok;
  };
  // In the first case the data has 4 bytes: "hi" spans 1-2 and the empty string starts at 4, which
  // equals the size. The second claims 5 bytes with 2 left; the third needs a prefix byte at index
  // 3 of 3; the fourth uses its only byte on the first string.
  const Case cases[] = {
    {"last string empty, ends exactly at the data", std::string("\x02hi\x00", 4), 2, true},
    {"string runs past the data", std::string("\x05hi", 3), 1, false},
    {"two-byte prefix cut by the end", std::string("\x01x\x80", 3), 2, false},
    {"more strings than data", std::string("\x00", 1), 2, false},
  };
  for (const Case &c : cases)
  {
    Bbf3 body;
    body.names(1, {"s"});
    body.u32(uint32_t(c.data.size()) | 1u << 30);
    size_t at = body.out.size();
    body.out += char(c.count);
    body.out += c.data;
    body.pad(at);
    body.block(1, 0);
    body.param(0, DataBlock::TYPE_STRING);
    // Picks the last string, which in the valid case is the empty one.
    body.u32(c.count - 1);
    ReportCapture rep;
    DataBlock b;
    EXPECT_EQ(load_body(b, body.out), c.ok) << c.what;
    EXPECT_EQ(rep.has("bad strings table in BBF\\3 format"), !c.ok) << c.what;
    if (c.ok)
    {
      EXPECT_STREQ(b.getStr("s"), "");
    }
  }

  Bbf3 huge;
  huge.names(1, {"s"});
  // One byte above the size limit. It is refused before any data is read, so none needs to follow.
  huge.u32(0x10000001u | 1u << 30);
  huge.out += char(1);
  ReportCapture rep;
  DataBlock b;
  EXPECT_FALSE(load_body(b, huge.out));
  EXPECT_TRUE(rep.has("bad strings table in BBF\\3 format"));
}

TEST(Bbf3, BadNameTables)
{
  // True only when the load fails and the name-table message is reported, so a failure for another
  // reason does not pass.
  auto run = [](uint32_t header, const std::string &rest) {
    Bbf3 body;
    body.u16(header);
    body.out += rest;
    ReportCapture rep;
    DataBlock b;
    bool ok = load_body(b, body.out);
    return !ok && rep.has("incompatible namemap params in BBF\\3 format");
  };
  EXPECT_TRUE(run(3 | 1u << 14, std::string("\x01\x01z", 3)));                    // m not a power of two
  // Width code 3 means a four-byte count, and 01 00 20 00 is 0x200001, one too many.
  EXPECT_TRUE(run(4 | 3u << 14, std::string("\x01\x00\x20\x00", 4)));             // above 0x200000 names
  // The name claims 5 bytes but 2 remain, so the read loop ends short.
  EXPECT_TRUE(run(4 | 1u << 14, std::string("\x01\x05" "ab", 4)));               // short name bytes
}

TEST(Bbf3, UnnamedSlotNamesASubBlockButNoParam)
{
  Bbf3 body;
  body.names(2, {"", "v"}); // the empty name fills a slot with -1
  body.strings({});
  body.block(0, 1);
  // Both names hash to odd values, so with two buckets the empty one takes slot 1 and "v" slot 3.
  // The sum below derives this rather than fixing it.
  uint32_t emptySlot = djb2("") % 2;
  body.u32(emptySlot);
  body.block(1, 0);
  body.param(djb2("v") % 2 + (djb2("v") % 2 == emptySlot ? 2 : 0), DataBlock::TYPE_INT);
  body.u32(9);
  DataBlock b;
  ASSERT_TRUE(load_body(b, body.out));
  ASSERT_EQ(b.blockCount(), 1u);
  EXPECT_STREQ(b.getBlock(0)->getBlockName(), "");
  EXPECT_EQ(b.getBlock(0)->getInt("v", 0), 9);

  Bbf3 bad;
  bad.names(2, {"", "v"});
  bad.strings({});
  bad.block(1, 0);
  // The slot the sub-block could use is refused for a param, with a message.
  bad.param(emptySlot, DataBlock::TYPE_INT);
  bad.u32(9);
  ReportCapture rep;
  DataBlock c;
  EXPECT_FALSE(load_body(c, bad.out));
  EXPECT_TRUE(rep.has("empty param name in BBF\\3 format"));

  // A negative sub-block slot and an unknown type fail without a message.
  Bbf3 neg;
  neg.names(1, {"v"});
  neg.strings({});
  neg.block(0, 1);
  neg.u32(0xFFFFFFFFu);
  DataBlock d;
  EXPECT_FALSE(load_body(d, neg.out));
  Bbf3 type;
  type.names(1, {"v"});
  type.strings({});
  type.block(1, 0);
  // Slot 0 is valid here, so the type alone causes the failure.
  type.param(0, 14);
  type.u32(0);
  EXPECT_FALSE(load_body(d, type.out));
}

TEST(Bbf3, DeepNestingFailsCleanly)
{
  // The body is well formed all the way down, so the refusal has to come from the depth limit,
  // before the recursion exhausts the stack.
  Bbf3 body;
  body.names(1, {"n"});
  body.strings({});
  for (int i = 0; i < 100000; i++)
    body.block(0, 1), body.u32(0);
  body.block(0, 0);
  ReportCapture rep;
  DataBlock b;
  EXPECT_FALSE(load_body(b, body.out));
}

TEST(Bbf3, StreamHeaderRequiresTheBodyConsumedExactly)
{
  Bbf3 body;
  body.names(1, {"a"});
  body.strings({});
  body.block(1, 0);
  body.param(0, DataBlock::TYPE_INT);
  body.u32(42);
  // 24 bytes: 8 of names with padding, 4 of strings, 4 of counts, 4 for the param word and 4 for
  // its value.
  uint32_t len = uint32_t(body.out.size());

  DataBlock b;
  ASSERT_TRUE(load_bytes(b, with_header(body.out, len)));
  EXPECT_EQ(b.getInt("a", 0), 42);
  EXPECT_TRUE(b.isValid());

  ReportCapture rep;
  DataBlock c;
  // The blocks parse completely, but 4 of the 28 declared bytes stay unread.
  EXPECT_FALSE(load_bytes(c, with_header(body.out + "pad!", len + 4))) << "bytes left in the body";
  // With 22 declared, only 2 bytes are left for the four-byte value.
  EXPECT_FALSE(load_bytes(c, with_header(body.out, len - 2))) << "body shorter than its data";
  // In the first failing load the param was already added when the leftover bytes were noticed, so
  // this checks that a failed load leaves no params behind.
  EXPECT_EQ(c.paramCount(), 0u);
}
