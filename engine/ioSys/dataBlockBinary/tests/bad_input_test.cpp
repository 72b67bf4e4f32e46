// Dumps and headers that must be refused: each with its result and report,
// and none may crash, loop, throw or allocate what the input cannot back.
#include "blk_bin_test_util.h"

#include <ioSys/tarsZstdIo.h>
#include <testing/logCapture.h>

#include <atomic>
#include <cstring>

namespace
{
// Label 1, names a, b, c; B, P, C as given; then the area, params and records.
std::string dump3(int blocks, int params, const std::vector<int> &area_and_rest, int complex)
{
  return bytes_of({1, 3, 6, 'a', 0, 'b', 0, 'c', 0, blocks, params, complex}) + bytes_of(area_and_rest);
}

std::vector<int> zeros(int n) { return std::vector<int>(size_t(n), 0); }

std::vector<int> cat(std::vector<int> a, const std::vector<int> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Records the largest single allocation on the engine allocator while alive.
class LargestAllocSpy final : public IMemAlloc
{
public:
  LargestAllocSpy() : real(engine_allocator) { engine_allocator = this; }
  ~LargestAllocSpy() { engine_allocator = real; }
  size_t largest() const { return biggest.load(); }

  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t n) override { return note(n), real->alloc(n); }
  void *tryAlloc(size_t n) override { return note(n), real->tryAlloc(n); }
  void *allocAligned(size_t n, size_t a) override { return note(n), real->allocAligned(n, a); }
  bool resizeInplace(void *p, size_t n) override { return note(n), real->resizeInplace(p, n); }
  void *realloc(void *p, size_t n) override { return note(n), real->realloc(p, n); }
  void free(void *p) override { real->free(p); }
  void freeAligned(void *p) override { real->freeAligned(p); }

private:
  void note(size_t n)
  {
    size_t cur = biggest.load();
    while (n > cur && !biggest.compare_exchange_weak(cur, n)) {}
  }
  IMemAlloc *real;
  std::atomic<size_t> biggest{0};
};

struct BadCase
{
  const char *what;
  std::string bytes;
  const char *message; // expected among the reports, or null
  int parseFlags = 0;
};
} // namespace

class BlkBadInput : public ::testing::Test
{
protected:
  NonFatalSwitches nonFatal;
};

TEST_F(BlkBadInput, EveryCaseFailsWithItsReport)
{
  const std::vector<int> intA5 = {0, 0, 0, 2, 5, 0, 0, 0};
  std::vector<int> chain; // 1100 blocks, each the only child of the one before
  for (int k = 0; k < 1100; k++)
    chain = cat(chain, k < 1099 ? std::vector<int>{0, 0, 1, 0x80 | ((k + 1) & 0x7F), (k + 1) >> 7} : std::vector<int>{0, 0, 0});
  BadCase cases[] = {
    {"type 0", dump3(1, 1, cat({0, 0, 0, 0, 5, 0, 0, 0}, {0, 1, 0}), 0), "BLK binary dump has bad param nameId/type"},
    {"type 14", dump3(1, 1, cat({0, 0, 0, 14, 5, 0, 0, 0}, {0, 1, 0}), 0), "BLK binary dump has bad param nameId/type"},
    {"name id past the names", dump3(1, 1, cat({3, 0, 0, 2, 5, 0, 0, 0}, {0, 1, 0}), 0),
      "BLK binary dump has bad param nameId/type"},
    {"root claims too many params", dump3(1, 1, cat(intA5, {0, 2, 0}), 0),
      "BLK binary dump has inconsistent block layout"},
    {"block name past the names", dump3(1, 1, cat(intA5, {4, 1, 0}), 0),
      "BLK binary dump has inconsistent block layout"},
    {"string name 0x80000003 with three names", dump3(1, 1, cat({0, 0, 0, 1, 3, 0, 0, 0x80}, {0, 1, 0}), 0), nullptr},
    {"tm at C - 44", dump3(1, 1, cat(cat(zeros(52), {0, 0, 0, 11, 8, 0, 0, 0}), {0, 1, 0}), 52), nullptr},
    {"string without its NUL", dump3(1, 1, cat({'h', 'i'}, cat({0, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 0})), 2), nullptr},
    {"string offset past the area", dump3(1, 1, cat({'h', 0}, cat({0, 0, 0, 1, 2, 0, 0, 0}, {0, 1, 0})), 2),
      nullptr},
    {"no root record", dump3(0, 0, {}, 0), nullptr},
    {"child lists itself", dump3(2, 0, {0, 0, 1, 1, 0, 0, 1, 1}, 0), "BLK binary dump has inconsistent block layout"},
    {"two parents share a child", dump3(3, 0, {0, 0, 2, 1, 0, 0, 1, 2, 0, 0, 0}, 0),
      "BLK binary dump has inconsistent block layout"},
    {"a record no block reaches", dump3(2, 0, {0, 0, 0, 0, 0, 0}, 0), "BLK binary dump has inconsistent block layout"},
    {"children past the records", dump3(2, 0, {0, 0, 2, 1, 0, 0, 0}, 0), "BLK binary dump has inconsistent block layout"},
    {"deeper than the walks allow",
      bytes_of({1, 0, 0xCC, 0x08, 0, 0}) + bytes_of(chain), "BLK binary dump has inconsistent block layout"},
    {"label 6 first param out of range", bytes_of({6, 1, 2, 'a', 0, 1, 1, 0, 0, 0, 0, 2, 5, 0, 0, 0, 0, 1, 0, 1}),
      nullptr},
    {"names shorter than their count", bytes_of({1, 3, 2, 'a', 0, 1, 0, 0, 0, 0, 0}), nullptr},
    {"counts above the limits", bytes_of({1, 0, 0x81, 0x80, 0x80, 0x04, 0, 0}), nullptr},
    {"version 2 header", bytes_of({0, 'B', 'B', 'F', 2, 0, 0, 0, 0, 0, 0, 0}), "BLK wrong format: 2, expected 3, 'bad.blk'"},
    {"version 3 body (read with the packs)", bytes_of({0, 'B', 'B', 'F', 3, 0, 0, 0, 0, 0, 0, 0}), "BLK read error"},
    {"obsolete binary", std::string("blk \0" "1.1xxxx", 12), "obsolete binary BLK: format 1.1, 'bad.blk'"},
    {"obsolete text", bytes_of({0, 0, 'S', 'B', 1, 2, 3, 4, 0, 'b', 'l', 'k'}), "obsolete text BLK in stream"},
    {"shared name map outside a pack", bytes_of({3, 0, 1, 0, 0, 0, 0, 0}),
      "binary format with shared namemap (\\3, \\4, \\5) may be read from vromfs only"},
    {"label 2 with nothing compressed", bytes_of({2, 0, 0, 0}), "BLK read error"},
    {"label 2 with garbage", bytes_of({2, 4, 0, 0, 1, 2, 3, 4}), "BLK read error"},
    {"robust: label 2 whose frame starts with 6", "", "BLK read error", 1},
    {"zlib claiming more than zlib can give", bytes_of({0, 'B', 'B', 'z', 0, 0, 0x10, 0, 4, 0, 0, 0, 1, 2, 3, 4}),
      "BLK read error"},
    {"zlib with garbage", bytes_of({0, 'B', 'B', 'z', 8, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4}), "BLK read error"},
    {"zlib larger than the data", bytes_of({0, 'B', 'B', 'z', 8, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4}), "BLK read error"},
    {"binary only refuses text", "name:t=\"a text long enough\"", nullptr, 2},
    {"binary only refuses an empty stream", "", nullptr, 2},
  };
  // A label-2 frame whose inner label is 6.
  {
    DataBlock t;
    t.addInt("a", 1);
    std::string inner = save_label6(t);
    std::string frame(zstd_compress_bound(inner.size()), '\0');
    frame.resize(zstd_compress(frame.data(), frame.size(), inner.data(), inner.size(), 1));
    cases[25].bytes = bytes_of({2, int(frame.size()), 0, 0}) + frame;
  }
  ErrorLogCapture decoderErrors;
  for (const BadCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    ReportCapture reports;
    DataBlock blk;
    blk.addInt("old", 1);
    blk.setParseFlags(c.parseFlags);
    StreamLoad load;
    EXPECT_FALSE(load.run(blk, c.bytes, "bad.blk"));
    EXPECT_FALSE(load.wasText);
    if (c.message)
    {
      EXPECT_TRUE(reports.has(c.message)) << (reports.texts.empty() ? "no report" : reports.texts[0]);
    }
    // What was there before is gone, the flags stay.
    EXPECT_EQ(blk.paramCount() + blk.blockCount(), 0u);
    EXPECT_EQ(blk.getParseFlags(), c.parseFlags);
    if (c.parseFlags != 2)
    {
      EXPECT_FALSE(blk.isValid());
    }
  }
}

TEST_F(BlkBadInput, LimitsThatStillPass)
{
  ReportCapture reports;
  DataBlock blk;
  // The third name in effect, and a tm ending exactly at the area's end.
  ASSERT_TRUE(load_bytes(blk, dump3(1, 1, {0, 0, 0, 1, 2, 0, 0, 0x80, 0, 1, 0}, 0)));
  EXPECT_STREQ(blk.getStrByIndex(0), "c");
  ASSERT_TRUE(load_bytes(blk, dump3(1, 1, cat(cat(zeros(52), {0, 0, 0, 11, 4, 0, 0, 0}), {0, 1, 0}), 52)));
  EXPECT_EQ(blk.getParamType(0), DataBlock::TYPE_MATRIX);
  // Fewer params claimed than stored: the rest is unused.
  ASSERT_TRUE(load_bytes(blk, dump3(1, 2, {0, 0, 0, 2, 5, 0, 0, 0, 1, 0, 0, 2, 6, 0, 0, 0, 0, 1, 0}, 0)));
  EXPECT_EQ(blk.paramCount(), 1u);
  // A named root keeps its name; a string ends at the area's last byte.
  ASSERT_TRUE(load_bytes(blk, dump3(1, 1, cat({'o', 'k', 0}, cat({0, 0, 0, 1, 0, 0, 0, 0}, {2, 1, 0})), 3)));
  EXPECT_STREQ(blk.getBlockName(), "b");
  EXPECT_TRUE(blk.isTopMost());
  EXPECT_STREQ(blk.getStr("a", nullptr), "ok");
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(BlkBadInput, ClaimsBeyondTheDataAllocateNothingLarge)
{
  // 20 bytes claiming 8 M blocks, 32 M params and a 256 MB area.
  std::string claim = bytes_of({1, 0, 0x80, 0x80, 0x80, 0x04, 0x80, 0x80, 0x80, 0x10, 0x80, 0x80, 0x80, 0x80, 0x01});
  claim += std::string(20 - claim.size(), '\x01');
  ReportCapture reports;
  for (bool sized : {true, false})
  {
    SCOPED_TRACE(sized);
    LargestAllocSpy spy;
    DataBlock blk;
    if (sized)
      EXPECT_FALSE(load_bytes(blk, claim));
    else
    {
      SizelessLoad crd(claim.data(), int(claim.size()));
      EXPECT_FALSE(StreamLoad().run(blk, crd));
    }
    EXPECT_LT(spy.largest(), size_t(4) << 20);
  }
}

TEST_F(BlkBadInput, EveryTruncationFailsWithoutThrowing)
{
  DataBlock src;
  src.addStr("s", "text");
  src.addPoint3("p", Point3{1, 2, 3});
  DataBlock *c = src.addBlock("c");
  c->addInt("i", 300);
  c->addBlock("d")->addTm("m", TMatrix{});
  std::string full = save_label1(src);
  for (size_t n = 1; n < full.size(); n++)
  {
    SCOPED_TRACE(n);
    ReportCapture reports;
    std::string cut = full.substr(0, n);
    DataBlock blk;
    EXPECT_FALSE(load_bytes(blk, cut));
    EXPECT_TRUE(reports.has("BLK read error"));
    SizelessLoad crd(cut.data(), int(cut.size()));
    EXPECT_FALSE(StreamLoad().run(blk, crd));
  }
}

// A zstd dump whose frame ends early fails even when every byte of the dump
// inside arrived: the frames we write end with a checksum, so a frame
// without its end is damaged. Cut as a file is (the length claims more than
// there is) and as a shorter frame behind a length that matches it.
TEST_F(BlkBadInput, CompressedDumpsCutShortFail)
{
  DataBlock src;
  for (int i = 0; i < 200; i++)
    src.addBlock("row")->addStr("name", ("entry number " + std::to_string(i)).c_str());
  SavedBytes saved;
  ASSERT_TRUE(src.saveBinaryCompressed(saved.cwr));
  const std::string label2 = saved.str();
  ASSERT_EQ(label2[0], 2);
  const std::string body = save_label1(src).substr(1);
  std::string frame(zstd_compress_bound(body.size()), '\0');
  frame.resize(zstd_compress(frame.data(), frame.size(), body.data(), body.size(), 3));
  const std::string label4 = "\x04" + frame;

  // Label 2 through the stream load, label 4 through the pack-side entry.
  auto loads = [](const std::string &bytes, DataBlock &blk) {
    if (bytes[0] == 2)
      return load_bytes(blk, bytes);
    InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
    return blk.loadBinaryWithSharedNameMap(crd, nullptr, nullptr);
  };
  for (const std::string *whole : {&label2, &label4})
  {
    SCOPED_TRACE(int((*whole)[0]));
    DataBlock back;
    ASSERT_TRUE(loads(*whole, back));
    EXPECT_TRUE(back.isEqual(src));
    for (size_t cut : {1, 4, 8})
    {
      SCOPED_TRACE(cut);
      std::vector<std::string> forms{whole->substr(0, whole->size() - cut)};
      if ((*whole)[0] == 2)
      {
        // The 24-bit length of the frame made to match the shorter frame.
        std::string matched = forms[0];
        const uint32_t n = uint32_t(matched.size() - 4);
        matched[1] = char(n & 0xFF), matched[2] = char((n >> 8) & 0xFF), matched[3] = char((n >> 16) & 0xFF);
        forms.push_back(matched);
      }
      for (const std::string &bytes : forms)
      {
        ErrorLogCapture log;
        ReportCapture reports;
        DataBlock blk;
        EXPECT_FALSE(loads(bytes, blk));
        // Within the checksum the content is whole: only the frame's end
        // tells; a deeper cut fails on the data already.
        if (cut <= 4)
        {
          EXPECT_TRUE(log.has("Zstd frame ended short: encDataBuf=%p,%d encDataPos=%d, source: '%s'"));
        }
        else
        {
          EXPECT_FALSE(log.allText().empty() && reports.texts.empty()) << "failed without an error";
        }
        if (bytes[0] == 2)
        {
          EXPECT_TRUE(reports.has("BLK read error"));
        }
      }
    }
  }
}

TEST_F(BlkBadInput, EmptyAndTextStreams)
{
  DataBlock blk;
  blk.addInt("old", 1);
  StreamLoad empty;
  EXPECT_TRUE(empty.run(blk, std::string()));
  EXPECT_EQ(blk.paramCount(), 0u);

  // Short text: the caller gets all bytes and the end of the stream.
  StreamLoad shortText;
  EXPECT_FALSE(shortText.run(blk, std::string("a:i=1\n")));
  EXPECT_TRUE(shortText.wasText);
  EXPECT_EQ(shortText.head.size, 6);
  EXPECT_TRUE(shortText.head.ended);
  EXPECT_EQ(std::string((char *)shortText.head.bytes, 6), "a:i=1\n");

  // Longer text: twelve bytes, the stream right after them.
  std::string text = "name:t=\"value\"\r\nother:i=2\r\n";
  InPlaceMemLoadCB crd(text.data(), int(text.size()));
  StreamLoad longText;
  EXPECT_FALSE(longText.run(blk, crd));
  EXPECT_TRUE(longText.wasText);
  EXPECT_EQ(longText.head.size, 12);
  EXPECT_FALSE(longText.head.ended);
  EXPECT_EQ(crd.tell(), 12);
}

TEST(BlkIncludes, BinaryIncludesAreRecognised)
{
  struct Case
  {
    std::string bytes;
    bool binary;
  } cases[] = {{bytes_of({1, 0}), true}, {bytes_of({6, 0}), true}, {bytes_of({1}), false}, {bytes_of({7, 0}), false},
    {bytes_of({0, 'B', 'B', 'F'}), true}, {bytes_of({0, 'B', 'B'}), false}, {"a:i=1", false}, {"", false}};
  for (const Case &c : cases)
    EXPECT_EQ(datablock_bytes_are_binary(c.bytes.data(), c.bytes.size()), c.binary) << hex_of(c.bytes);
}
