// Byte layout of the dump as the writer produces it: varints, the worked
// examples, the complex area's sharing and padding, shared param lists.
#include "blk_bin_test_util.h"

#include "../blkBinaryInternal.h"

#include <cstring>

namespace
{
std::string varint(uint32_t v)
{
  SavedBytes s;
  write_varint_u32(v, s.cwr);
  return hex_of(s.str());
}

uint32_t read_varint(const std::string &bytes)
{
  InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
  uint32_t v = 0;
  read_varint_u32(v, crd);
  return v;
}

// The counts after the name-map section of a label-1/6 dump.
struct BodyHead
{
  uint32_t names = 0, blocks = 0, params = 0, complex = 0;
  size_t areaAt = 0;
};
BodyHead body_head(const std::string &dump)
{
  InPlaceMemLoadCB crd(dump.data(), int(dump.size()));
  uint8_t label;
  crd.read(&label, 1);
  BodyHead h;
  read_varint_u32(h.names, crd);
  if (h.names)
  {
    uint32_t size;
    read_varint_u32(size, crd);
    crd.seekRel(int(size));
  }
  read_varint_u32(h.blocks, crd);
  read_varint_u32(h.params, crd);
  read_varint_u32(h.complex, crd);
  h.areaAt = size_t(crd.tell());
  return h;
}

DataBlock::Param param_at(const std::string &dump, const BodyHead &h, uint32_t i)
{
  DataBlock::Param p;
  memcpy(&p, dump.data() + h.areaAt + h.complex + i * 8, 8);
  return p;
}
} // namespace

TEST(BlkVarint, ShortestFormsAndDecoding)
{
  struct Case
  {
    uint32_t v;
    const char *hex;
  } cases[] = {{0, "00"}, {0x7F, "7F"}, {0x80, "80 01"}, {0x3FFF, "FF 7F"}, {0x4000, "80 80 01"},
    {0x1FFFFF, "FF FF 7F"}, {0x200000, "80 80 80 01"}, {0x0FFFFFFF, "FF FF FF 7F"}, {0x10000000, "80 80 80 80 01"},
    {0xFFFFFFFF, "FF FF FF FF 0F"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(varint(c.v), c.hex);
    SavedBytes s;
    write_varint_u32(c.v, s.cwr);
    EXPECT_EQ(read_varint(s.str()), c.v);
  }
  uint8_t b16[5];
  EXPECT_EQ(hex_of(std::string((char *)b16, size_t(encode_varint_u16(b16, 0xFFFF)))), "FF FF 03");
  std::string three = bytes_of({0xFF, 0xFF, 0x03});
  InPlaceMemLoadCB crd(three.data(), 3);
  EXPECT_EQ(blkbin::read_varint_u16(crd), 0xFFFF);
  // The fifth byte is taken whole; bits beyond 32 are lost.
  EXPECT_EQ(read_varint(bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})), 0xFFFFFFFFu);
  // A short varint throws the stream's exception.
  EXPECT_THROW(read_varint(bytes_of({0x80, 0x80})), IGenLoad::LoadException);
}

TEST(BlkNameSection, WritesAndChecksNames)
{
  NameMap nm;
  SavedBytes empty;
  ASSERT_TRUE(save_name_map_binary(empty.cwr, nm));
  EXPECT_EQ(hex_of(empty.str()), "00");
  nm.addNameId("ab");
  nm.addNameId("c");
  SavedBytes two;
  ASSERT_TRUE(save_name_map_binary(two.cwr, nm));
  EXPECT_EQ(hex_of(two.str()), "02 05 61 62 00 63 00");

  struct Case
  {
    std::vector<int> bytes;
    bool ok;
    uint32_t names;
  } cases[] = {
    {{0x02, 0x05, 'a', 'b', 0, 'c', 0}, true, 2},
    {{0x03, 0x04, 'a', 'b', 'c', 0}, false, 0},        // NULs for two names only
    {{0x02, 0x04, 'a', 'b', 'c', 0}, true, 2},         // the NUL after S ends an empty name
    {{0x01, 0x05, 'a', 0, 'b', 0, 'c'}, true, 1},      // extra text unused
    {{0x02, 0x03, 'a', 0, 'b'}, true, 2},              // the last name may end at S
    {{0x01, 0x00}, false, 0},                          // S = 0
    {{0x01, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0},  // S above the limit
  };
  for (const auto &c : cases)
  {
    std::string b = bytes_of(c.bytes);
    SCOPED_TRACE(hex_of(b));
    InPlaceMemLoadCB crd(b.data(), int(b.size()));
    NameMap out;
    EXPECT_EQ(load_name_map_binary(crd, out), c.ok);
    if (c.ok)
    {
      EXPECT_EQ(out.nameCount(), c.names);
    }
  }
}

TEST(BlkDumpWriter, WorkedExamplesAreByteExact)
{
  DataBlock one;
  one.addInt("a", 5);
  EXPECT_EQ(hex_of(save_label1(one)), "01 01 02 61 00 01 01 00 00 00 00 02 05 00 00 00 00 01 00");

  DataBlock two;
  DataBlock *b = two.addBlock("b");
  b->addStr("s", "hi");
  b->addPoint2("p", Point2{1, 2});
  EXPECT_EQ(hex_of(save_label1(two)), "01 03 06 62 00 73 00 70 00 02 02 0C 68 69 00 00 00 00 80 3F 00 00 00 40 "
                                      "01 00 00 01 00 00 00 00 02 00 00 04 04 00 00 00 00 00 01 01 01 02 00");
}

TEST(BlkDumpWriter, EmptyTreeAndNameReferences)
{
  DataBlock empty;
  EXPECT_EQ(hex_of(save_label1(empty)), "01 00 01 00 00 00 00 00");

  // "w" is stored as text before it becomes a name; the dump still refers to the name.
  DataBlock t;
  t.addStr("v", "w");
  t.addInt("w", 1);
  std::string d = save_label1(t);
  BodyHead h = body_head(d);
  EXPECT_EQ(h.complex, 0u);
  EXPECT_EQ(param_at(d, h, 0).value, DataBlock::STRING_IS_NAME | 1u);
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, d));
  EXPECT_STREQ(back.getStr("v", nullptr), "w");
}

TEST(BlkDumpWriter, ComplexAreaSharesRunsAndPadsOnce)
{
  DataBlock t;
  t.addStr("t", "x");       // 2 bytes at 0
  t.addStr("s", "abcdefg"); // 8 bytes at 2
  Point2 same;
  memcpy(&same, "abcdefg", 8);
  t.addPoint2("p", same);     // reuses the string's run at 2, unaligned
  t.addPoint3("q", Point3{1, 2, 3});
  t.addBlock("c")->addPoint3("q", Point3{1, 2, 3}); // shares q's 12 bytes
  t.addInt64("i", 7);
  std::string d = save_label1(t);
  BodyHead h = body_head(d);
  // 10 string bytes, 2 of padding, the point3, the int64; nothing twice.
  EXPECT_EQ(h.complex, 10u + 2u + 12u + 8u);
  EXPECT_EQ(param_at(d, h, 2).value, 2u);
  EXPECT_EQ(param_at(d, h, 3).value, 12u);
  EXPECT_EQ(param_at(d, h, 5).value, 12u); // c's point3 (after the root's five params)
  EXPECT_EQ(param_at(d, h, 4).value, 24u);
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, d));
  EXPECT_TRUE(back.isEqual(t));
  EXPECT_EQ(memcmp(&same, "abcdefg", 8), 0);
  Point2 got = back.getPoint2("p", Point2{});
  EXPECT_EQ(memcmp(&got, &same, 8), 0);

  // Strings only: no padding at all.
  DataBlock s;
  s.addStr("a", "xy");
  EXPECT_EQ(body_head(save_label1(s)).complex, 3u);
}

// A value is stored apart unless its bytes are exactly a stored run: a
// text with its zero, or an equal value.
TEST(BlkDumpWriter, ValuesShareARunOnlyWhenEveryByteMatches)
{
  struct Case
  {
    const char bytes[13];
    bool shares;
  };
  const Case cases[] = {
    {"abcdefghijk", true},    // the string's 12 bytes
    {"abcdefghijkl", false},  // no zero at the end
    {"abc\0efghijk", false},  // a zero inside
    {"abcdefghij\0", false}, // a shorter text and its zero, then a zero
  };
  for (const Case &c : cases)
  {
    DataBlock t;
    t.addStr("s", "abcdefghijk");
    Point3 p;
    memcpy(&p, c.bytes, 12);
    t.addPoint3("p", p);
    std::string d = save_label1(t);
    BodyHead h = body_head(d);
    EXPECT_EQ(h.complex, c.shares ? 12u : 24u) << c.bytes;
    EXPECT_EQ(param_at(d, h, 1).value, c.shares ? 0u : 12u) << c.bytes;
    DataBlock back;
    ASSERT_TRUE(load_bytes(back, d));
    Point3 got = back.getPoint3("p", Point3{});
    EXPECT_EQ(memcmp(&got, c.bytes, 12), 0) << c.bytes;
  }
}

TEST(BlkDumpWriter, SharedParamListsInLabel6)
{
  DataBlock t;
  for (const char *n : {"x", "y"})
  {
    DataBlock *c = t.addNewBlock("c");
    c->addInt("a", 1);
    c->addStr("b", n[0] == 'x' ? "same" : "same");
  }
  t.addNewBlock("e"); // no params: no first param index
  t.addNewBlock("c")->addInt("a", 2);
  std::string d = save_label6(t);
  BodyHead h = body_head(d);
  EXPECT_EQ(h.blocks, 5u);
  EXPECT_EQ(h.params, 3u); // {a=1, b=same} once, {a=2}
  // Records: root (00 00 04 01), c (01 02 00 + first 0), c (same), e (no
  // first), c (01 01 00 + first 2).
  std::string tail = d.substr(d.size() - 4 - 4 - 4 - 3 - 4);
  EXPECT_EQ(hex_of(tail), "00 00 04 01 01 02 00 00 01 02 00 00 04 00 00 01 01 00 02");
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, d));
  EXPECT_TRUE(back.isEqual(t));
  EXPECT_EQ(back.getBlock(1)->getParamsOffset(), back.getBlock(0)->getParamsOffset());
}
