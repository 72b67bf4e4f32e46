// Broken images give null from every constructor: no crash, no read outside
// the image, no allocation beyond what the image's size justifies.
#include "vromfsTestUtil.h"

#include <ioSys/tarsVromfsFormat.h>

#include <functional>

using namespace vromfs_format;
using TV = TestVromfsImage;

namespace
{
// One mebibyte, far above the few kilobytes these images hold and far below what their false
// counts and sizes ask for, such as 0xFFFFFFFF bytes.
constexpr size_t ALLOCATION_LIMIT = 1 << 20;

// Ends on a 16-byte file without a NUL and without padding after it.
std::vector<TV::File> files_for_damage() { return {{"a.txt", "first"}, {"b.txt", "0123456789abcdef"}}; }

// One way to break a bare dump. The change is made before packing, so the same damage can be
// wrapped in each packing with a digest that fits it.
struct DumpDamage
{
  const char *label;
  // The layout describes the undamaged dump; its offsets no longer hold for whatever apply has
  // overwritten or cut off.
  std::function<void(std::string &d, const TV::DumpLayout &l)> apply;
};

// Word 0 of the dump is the name table's offset and word 4 its count; words 16 and 20 are the same
// for the data table. A data entry takes 16 bytes, offset first and size 4 bytes later, so dataOfs
// + 16 and dataOfs + 20 belong to the second file. The case without a NUL points a name at that
// file, whose 16 bytes run to the end of the dump.
const DumpDamage DUMP_DAMAGE[] = {
  {"dump under 32 bytes", [](std::string &d, const TV::DumpLayout &) { d.resize(20); }},
  {"name table past the dump", [](std::string &d, const TV::DumpLayout &) { TV::put32(d, 0, uint32_t(d.size())); }},
  {"huge count",
    [](std::string &d, const TV::DumpLayout &) {
      // Both counts change together, or their disagreement alone would refuse the dump. At 16
      // bytes an entry, 0x10000000 entries make 0x100000000 bytes, which is 0 in 32-bit
      // arithmetic.
      TV::put32(d, 4, 0x10000000);
      TV::put32(d, 20, 0x10000000);
    }},
  {"counts differ", [](std::string &d, const TV::DumpLayout &) { TV::put32(d, 20, 1); }},
  {"names without data", [](std::string &d, const TV::DumpLayout &) { TV::put32(d, 20, 0); }},
  {"data table past the dump",
    [](std::string &d, const TV::DumpLayout &) { TV::put32(d, 16, uint32_t(d.size()) - 8); }},
  {"file past the dump",
    [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, l.dataOfs + 16, uint32_t(d.size()) - 8); }},
  {"file size past the dump",
    [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, l.dataOfs + 20, uint32_t(d.size())); }},
  {"offset wraps around",
    [](std::string &d, const TV::DumpLayout &l) {
      // In 32 bits 0xFFFFFFF0 + 0x20 is 0x10, an end that seems to lie inside the dump; the bounds
      // check has to survive the wrap.
      TV::put32(d, l.dataOfs + 16, 0xFFFFFFF0u);
      TV::put32(d, l.dataOfs + 20, 0x20);
    }},
  {"name past the dump",
    [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, l.nameOfs, uint32_t(d.size()) + 5); }},
  {"name without NUL", [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, l.nameOfs, l.fileOfs[1]); }},
  {"name inside the data table",
    [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, l.nameOfs, l.dataOfs + 4); }},
  {"tables overlap", [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, 16, l.nameOfs); }},
  {"name table not aligned", [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, 0, l.nameOfs + 2); }},
  {"first file inside the data table",
    [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, l.dataOfs, l.dataOfs + 16); }},
};

// Words 32 and 40 exist only with the extended dump header. The digest table is moved to 30 bytes
// before the end, while two files need 2 * 20 = 40 bytes.
const DumpDamage EXT_DUMP_DAMAGE[] = {
  {"table part size disagrees", [](std::string &d, const TV::DumpLayout &l) { TV::put32(d, 32, l.tablePart + 16); }},
  {"digest table past the dump",
    [](std::string &d, const TV::DumpLayout &) { TV::put32(d, 40, uint32_t(d.size()) - 30); }},
};
} // namespace

TEST_F(VromfsLoadTest, DamagedTablesGiveNull)
{
  ErrorLogCapture quiet;
  for (bool ext : {false, true})
    for (const DumpDamage &c :
      ext ? tars::Span<const DumpDamage>(EXT_DUMP_DAMAGE) : tars::Span<const DumpDamage>(DUMP_DAMAGE))
    {
      SCOPED_TRACE(c.label);
      Options o;
      o.extended = ext;
      o.extDumpHeader = ext;
      o.fileDigests = ext;
      TV::DumpLayout l;
      std::string d = TV::dump(files_for_damage(), o, &l);
      // Without this check a null further down could come from a bad test image instead of the
      // damage.
      ASSERT_NE(load_mem(TV::image_of_dump(d, o).bytes()), nullptr) << "the undamaged dump must load";
      c.apply(d, l);
      for (Packing packing : {Packing::STORED, Packing::ZLIB, Packing::ZSTD})
      {
        o.packing = packing;
        std::string bytes = TV::image_of_dump(d, o).bytes(); // with the damaged dump's own digest
        EXPECT_EQ(load(bytes), nullptr) << int(packing);
        EXPECT_EQ(load_mem(bytes), nullptr) << int(packing);
        // open_pack refuses packed images and images without the extended dump header anyway, so
        // only this combination says something about the damage.
        if (packing == Packing::STORED && ext)
        {
          EXPECT_EQ(open_pack(bytes, DF_QUIET), nullptr);
        }
      }
    }
  EXPECT_LT(alloc.largest, ALLOCATION_LIMIT);
}

TEST_F(VromfsLoadTest, DamagedImagesGiveNull)
{
  Options stored, zlib, zstd, ext;
  zlib.packing = Packing::ZLIB;
  zstd.packing = Packing::ZSTD;
  ext.extended = true;
  std::vector<TV::File> files = {{"a.txt", std::string(3000, 'a')}, {"b.txt", "0123456789abcdef"}};
  std::string good_stored = TV::build(files, stored).bytes();
  TV::Image good_zlib = TV::build(files, zlib), good_zstd = TV::build(files, zstd);
  std::string good_ext = TV::build(files, ext).bytes();

  // Overwrites bytes in place and keeps the length. The position must lie within the string, or
  // replace throws.
  auto with = [](std::string s, size_t at, const std::string &bytes) { return s.replace(at, bytes.size(), bytes); };
  // A 16-byte header that claims a dump of 0xFFFFFFFF bytes, followed by filler. With a total of
  // 100 the body has 84 bytes, which is why the cases give 84 as a packed size that fits and
  // 0x3FFFFFFF as one that does not.
  auto huge_dump = [](uint32_t packing, size_t total) {
    std::string s = TV::u32(MAGIC_PLAIN) + TV::u32(PLATFORM_PC) + TV::u32(0xFFFFFFFFu) + TV::u32(packing);
    s.resize(total, '\x28');
    return s;
  };
  TV::Image flipped_zstd = good_zstd;
  flipped_zstd.body[flipped_zstd.body.size() / 2] ^= 0x55;
  TV::Image flipped_zlib = good_zlib;
  flipped_zlib.body[flipped_zlib.body.size() / 2] ^= 0x55;
  TV::Image cut_zstd = good_zstd;
  cut_zstd.body.resize(cut_zstd.body.size() - 3);
  // The header is given the shorter size and the digest is dropped, so neither of them refuses the
  // image and the decoder itself has to notice the unfinished frame.
  TV::put32(cut_zstd.header, 12, uint32_t(cut_zstd.body.size()) | PACKED_ZSTD);
  cut_zstd.digest.clear();

  // Offset 16 holds the extended header's 16-bit size and offset 18 its flags, low byte first:
  // "\x04\0" is 4 and "\xf0\xff" is 65520. Strings with a zero byte need their explicit length, or
  // they would end at it.
  const std::pair<const char *, std::string> cases[] = {
    {"empty", ""},
    {"truncated header", good_stored.substr(0, 10)},
    {"unknown magic", with(good_stored, 0, "VRFz")},
    {"bad platform", with(good_stored, 4, std::string("\0\0PX", 4))},
    {"truncated extended header", good_ext.substr(0, 20)},
    {"extended header under 8 bytes", with(good_ext, 16, std::string("\x04\0", 2))},
    {"extended header past the file", with(good_ext, 16, std::string("\xf0\xff", 2))},
    {"kind flag with an 8-byte extended header", with(good_ext, 18, std::string("\x02\0", 2))},
    {"stored dump past the file", good_stored.substr(0, good_stored.size() - 40)},
    {"dump size 0xFFFFFFFF stored", huge_dump(0, 100)},
    {"dump size 0xFFFFFFFF zlib", huge_dump(84, 100)},
    {"dump size 0xFFFFFFFF zstd", huge_dump(84 | PACKED_ZSTD, 100)},
    {"packed size past the file", huge_dump(0x3FFFFFFF, 100)},
    {"flipped zlib body", flipped_zlib.bytes()},
    {"cut zstd frame", cut_zstd.bytes()},
    {"zstd size disagrees", with(good_zstd.bytes(), 8, TV::u32(uint32_t(good_zstd.dump.size()) + 16))},
  };
  ErrorLogCapture quiet;
  for (const auto &[label, bytes] : cases)
  {
    SCOPED_TRACE(label);
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_mem(bytes), nullptr);
    EXPECT_EQ(open_pack(bytes, DF_QUIET), nullptr);
  }
  // zstd frames carry no checksum here: the digest is what catches a
  // changed body; an image from memory is trusted as it is.
  EXPECT_EQ(load(flipped_zstd.bytes()), nullptr);
  EXPECT_LT(alloc.largest, ALLOCATION_LIMIT);
  // The same images undamaged do load.
  EXPECT_NE(load(good_zstd.bytes()), nullptr);
  EXPECT_NE(load(good_zlib.bytes()), nullptr);
  EXPECT_NE(load(good_ext), nullptr);
}

TEST_F(VromfsLoadTest, MemoryImageBodyMustLieInTheImage)
{
  Options zstd;
  zstd.packing = Packing::ZSTD;
  TV::Image img = TV::build({{"a", std::string(500, 'q')}}, zstd);
  std::string bytes = img.header + img.body; // nothing after the body
  EXPECT_NE(load_mem(bytes), nullptr);
  ErrorLogCapture quiet;
  // The header still states the old packed size, so the body now reaches one byte past the image.
  bytes.pop_back();
  EXPECT_EQ(load_mem(bytes), nullptr);
}
