// Images made by the test writer load, mount and read back through the file
// layer, in every combination of header, platform, packing and table option.
#include "vromfsTestUtil.h"

#include <ioSys/tarsVromfsFormat.h>

using namespace vromfs_format;

namespace
{
// One combination of writer options. The two table options are set only in rows with an extended
// header.
struct RoundTrip
{
  const char *label;
  bool extended;
  uint32_t platform;
  TestVromfsImage::Packing packing;
  bool kindTable, extDumpHeader;
};

const RoundTrip ROUND_TRIPS[] = {
  {"plain stored pc", false, PLATFORM_PC, TestVromfsImage::Packing::STORED, false, false},
  {"plain zlib ios", false, PLATFORM_IOS, TestVromfsImage::Packing::ZLIB, false, false},
  {"plain zstd android", false, PLATFORM_ANDROID, TestVromfsImage::Packing::ZSTD, false, false},
  {"ext stored kinds", true, PLATFORM_PC, TestVromfsImage::Packing::STORED, true, false},
  {"ext zlib dump header", true, PLATFORM_IOS, TestVromfsImage::Packing::ZLIB, false, true},
  {"ext zstd kinds dump header", true, PLATFORM_ANDROID, TestVromfsImage::Packing::ZSTD, true, true},
  {"ext stored dump header", true, PLATFORM_PC, TestVromfsImage::Packing::STORED, false, true},
};

// Covers a nested path, a file of 28890 bytes that packs well, an empty file and binary data. The
// last one needs its explicit length of 4, because it starts with a zero byte. The kinds set in
// the round trip hold one value for each of these four files.
std::vector<TestVromfsImage::File> sample_files()
{
  std::string big;
  for (int i = 0; i < 3000; i++)
    big += "line " + std::to_string(i) + "\n";
  return {{"ui/skin/main.html", "<html></html>"}, {"scripts/a.nut", big}, {"empty.txt", ""},
    {"z/last.bin", std::string("\0\x01\x02\xff", 4)}};
}
} // namespace

TEST_F(VromfsLoadTest, WriterImagesMountAndReadBack)
{
  for (const RoundTrip &c : ROUND_TRIPS)
  {
    SCOPED_TRACE(c.label);
    Options o;
    o.extended = c.extended;
    o.platform = c.platform;
    o.packing = c.packing;
    o.kindTable = c.kindTable;
    o.kinds = {0, 1, 0, 2};
    o.extDumpHeader = c.extDumpHeader;
    // Per-file digests are reached through the extended dump header, so the two options go
    // together.
    o.fileDigests = c.extDumpHeader;
    // A plain header has no room for a version or padding; such a pack must report version 0.
    o.version = c.extended ? 0x01020304 : 0;
    o.extPadding = c.extended ? 6 : 0;
    Image img = TestVromfsImage::build(sample_files(), o);
    std::string bytes = img.bytes();

    // Made anew in each round and before the load, so the line found below belongs to this image.
    ErrorLogCapture log;
    VromfsDump *pack = load(bytes);
    ASSERT_NE(pack, nullptr);
    // The logged MD5 covers the whole file, header and trailing digest included, not just the
    // dump.
    std::string md5_line = "loaded vromfs dump <" + path("pack.vromfs") + "> MD5=" +
                           TestVromfsImage::hex_upper(TestVromfsImage::md5(bytes));
    EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, md5_line));
    EXPECT_EQ(pack->servedBeforeDisk, 1);
    EXPECT_EQ(pack->fileBacked, 0);
    EXPECT_EQ(pack->version, o.version);
    EXPECT_EQ(pack->hasKindTable, c.kindTable);
    if (c.kindTable)
    {
      EXPECT_EQ(std::vector<uint8_t>(pack->kindTable, pack->kindTable + 4), o.kinds);
    }
    EXPECT_EQ(pack->fileDigests != nullptr, c.extDumpHeader);
    EXPECT_GT(pack->mtime, 0);

    VromfsDump *mem = load_mem(bytes);
    ASSERT_NE(mem, nullptr);
    // An image from memory has no file to take a time from, and -1 says so.
    EXPECT_EQ(mem->mtime, -1);
    EXPECT_EQ(mem->names.size(), 4u);

    mount(pack);
    for (const auto &f : sample_files())
      EXPECT_EQ(read_through_file_layer(f.name), f.bytes) << f.name;
    EXPECT_EQ(read_through_file_layer("missing.txt"), "<missing>");
    // Both packs hold the same names. The first must be gone before the second is mounted, or a
    // read would not tell which of them served it.
    unmount_all();
    mount(mem);
    EXPECT_EQ(read_through_file_layer("scripts/a.nut"), sample_files()[1].bytes);
    unmount_all();
  }
}

TEST_F(VromfsLoadTest, DigestDecidesStoredImages)
{
  Image img = TestVromfsImage::build(two_files(), Options());
  ASSERT_NE(load(img.bytes()), nullptr);

  Image changed = img;
  // The tables stay whole, so nothing but the digest can tell that this image was changed.
  changed.body[changed.body.size() - 20] ^= 1; // inside a file's bytes
  EXPECT_EQ(load(changed.bytes()), nullptr);

  // Ending right after the body there is no digest to test.
  Image cut = changed;
  // The changed bytes load once the digest is gone, which shows that the refusal above came from
  // the digest alone.
  cut.digest.clear();
  EXPECT_NE(load(cut.bytes()), nullptr);
  // A digest cut short is a broken image, not a missing digest.
  cut.digest = img.digest.substr(0, 7);
  EXPECT_EQ(load(cut.bytes()), nullptr);
}

TEST_F(VromfsLoadTest, EmptyFileIsFound)
{
  Image img = TestVromfsImage::build({{"empty", ""}, {"full", "x"}}, Options());
  VromfsDump *pack = load(img.bytes());
  ASSERT_NE(pack, nullptr);
  int i = pack->findName("empty");
  ASSERT_GE(i, 0);
  // An entry must test true even with size 0, or an empty file would look like one that is not
  // there.
  EXPECT_TRUE(pack->data[size_t(i)]);
  EXPECT_EQ(pack->data[size_t(i)].size, 0);
  mount(pack);
  FileHandle fp = file_open("empty", DF_READ | DF_VROMFS_ONLY);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_length(fp), 0);
  file_close(fp);

  // A pack of one empty file: its data sits at the very end of the dump.
  EXPECT_NE(load_mem(TestVromfsImage::build({{"only", ""}}, Options()).bytes()), nullptr);
}

TEST_F(VromfsLoadTest, UnnamedEntriesAreNeverFound)
{
  // The third field makes the writer leave the name out. The entry keeps its place in the table,
  // so the pack has two entries and the second name is null.
  Image img = TestVromfsImage::build({{"a", "1"}, {"b", "2", true}}, Options());
  VromfsDump *pack = load_mem(img.bytes());
  ASSERT_NE(pack, nullptr);
  ASSERT_EQ(pack->names.size(), 2u);
  EXPECT_EQ(pack->names[1], nullptr);
  // The search has to step over the null name without reading it, and reports -1 for not found.
  EXPECT_EQ(pack->findName("b"), -1);
  EXPECT_EQ(pack->findName("a"), 0);
}

TEST_F(VromfsLoadTest, ZstdBodiesAreScrambledAtBothEnds)
{
  // Two ends of each size class: nothing, the head only, head and tail.
  struct Case
  {
    size_t size;
    // The positions expected to be changed, in rising order, as the scan below collects them.
    std::vector<size_t> masked;
  };
  std::vector<size_t> head, head_and_tail_35, head_and_tail_32;
  for (size_t i = 0; i < 16; i++)
    head.push_back(i);
  head_and_tail_35 = head;
  head_and_tail_32 = head;
  for (size_t i = 16; i < 32; i++)
  {
    head_and_tail_32.push_back(i);
    head_and_tail_35.push_back(i); // 35 rounds down to 32: the tail ends at 32
  }
  // Below 16 bytes nothing is masked, from 16 to 31 only the first 16 bytes are, and from 32 on
  // the last 16 of the rounded size as well.
  const Case cases[] = {{15, {}}, {16, head}, {31, head}, {32, head_and_tail_32}, {35, head_and_tail_35}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> body(c.size, 0);
    // The body starts as zeros, so a byte that is not zero afterwards is one the mask has touched.
    scramble_zstd_body(body.data(), body.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < body.size(); i++)
      if (body[i])
        changed.push_back(i);
    EXPECT_EQ(changed, c.masked);
    // A second pass must undo the first: the same function serves for scrambling and for
    // unscrambling.
    scramble_zstd_body(body.data(), body.size());
    EXPECT_EQ(body, std::vector<uint8_t>(c.size, 0));
  }
  // With a 50-byte body the tail mask ends at 48, not at 50.
  std::vector<uint8_t> body(50, 0);
  scramble_zstd_body(body.data(), body.size());
  EXPECT_NE(body[47], 0);
  EXPECT_EQ(body[48], 0);
  // Byte 31 lies in the gap between the head mask on 0 to 15 and the tail mask on 32 to 47.
  EXPECT_EQ(body[31], 0);

  // The loader removes the masks: an unscrambled body does not load.
  Options o;
  o.packing = Packing::ZSTD;
  Image img = TestVromfsImage::build(sample_files(), o);
  // A body of at least 32 bytes has both masks, so the load below depends on both being removed.
  ASSERT_GE(img.body.size(), 32u);
  EXPECT_NE(load(img.bytes()), nullptr);
  // The loader applies its mask regardless and so spoils the start of a good frame. The load from
  // memory fails too, although no digest is tested there, so it is the decoder that refuses.
  o.scramble = false;
  ErrorLogCapture quiet;
  EXPECT_EQ(load(TestVromfsImage::build(sample_files(), o).bytes()), nullptr);
  EXPECT_EQ(load_mem(TestVromfsImage::build(sample_files(), o).bytes()), nullptr);
}

TEST_F(VromfsLoadTest, OpenPackReadsFilesThroughThePackFile)
{
  Options o;
  // Serving files from the pack file needs an extended header, the extended dump header and a
  // stored body, which is the default packing.
  o.extended = true;
  o.extDumpHeader = true;
  o.fileDigests = true;
  o.version = 9;
  Image img = TestVromfsImage::build(sample_files(), o);
  VromfsDump *pack = open_pack(img.bytes());
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->fileBacked, 1);
  EXPECT_EQ(pack->version, 9u);
  ASSERT_NE(pack->realPath, nullptr);
  // The stored path is the canonical one, with links resolved, so the temporary folder's name has
  // to be resolved as well before comparing.
  EXPECT_EQ(std::filesystem::path(pack->realPath), std::filesystem::canonical(path("pack.vromfs")));
  ASSERT_NE(pack->fileDigests, nullptr);
  // Digests take 20 bytes per entry, so 1 * 20 + 1 = 21.
  EXPECT_EQ(pack->fileDigests[21], char(31 + 1)); // entry 1, byte 1
  EXPECT_GT(pack->mtime, 0);

  mount(pack);
  for (const auto &f : sample_files())
    EXPECT_EQ(read_through_file_layer(f.name), f.bytes) << f.name;
  FileHandle fp = file_open("ui/skin/main.html", DF_READ | DF_VROMFS_ONLY);
  ASSERT_NE(fp, nullptr);
  int total = 0;
  // Asks for 4 bytes from offset 2 of "<html></html>", which are "tml>". The total reports the
  // whole file's 13 bytes, not the length of the view.
  const char *view = static_cast<const char *>(file_mmap(fp, &total, 4, 2));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(total, 13);
  EXPECT_EQ(std::string(view, 4), "tml>");
  file_munmap(view, 4);
  file_close(fp);
}

TEST_F(VromfsLoadTest, OpenPackRefusesWhatItCannotServeInPlace)
{
  Options packed;
  packed.extended = true;
  packed.extDumpHeader = true;
  packed.packing = Packing::ZLIB;
  Options no_dump_header;
  no_dump_header.extended = true;
  const Options *cases[] = {&packed, &no_dump_header};
  for (const Options *o : cases)
  {
    std::string bytes = TestVromfsImage::build(two_files(), *o).bytes();
    {
      // The inner block ends this capture before the next one starts, so the count below sees only
      // the quiet attempt.
      ErrorLogCapture log;
      EXPECT_EQ(open_pack(bytes), nullptr);
      EXPECT_TRUE(log.has(LOGLEVEL_ERR, "open_vromfs_pack <" + path("pack.vromfs") + ">  failed"));
    }
    ErrorLogCapture log;
    EXPECT_EQ(open_pack(bytes, DF_QUIET), nullptr);
    EXPECT_EQ(log.count(LOGLEVEL_ERR, "open_vromfs_pack"), 0);
  }
  // The dump reaches past the end of the file.
  Options o = packed;
  // Stored again, so that the missing byte is the only thing wrong with the image.
  o.packing = Packing::STORED;
  Image img = TestVromfsImage::build(two_files(), o);
  img.body.resize(img.body.size() - 1);
  // With the digest still in place its bytes would follow the cut body, and the file would be long
  // enough to cover the dump.
  img.digest.clear();
  ErrorLogCapture quiet;
  EXPECT_EQ(open_pack(img.bytes()), nullptr);
  // The whole dump without a digest opens, so the one missing byte was what refused it.
  img.body = img.dump;
  EXPECT_NE(open_pack(img.bytes()), nullptr);
}

TEST_F(VromfsLoadTest, DumpVersion)
{
  Options o;
  EXPECT_EQ(read_vromfs_dump_version(put("plain", TestVromfsImage::build(two_files(), o).bytes()).c_str()), 0u);
  o.extended = true;
  o.version = 0x20241;
  EXPECT_EQ(read_vromfs_dump_version(put("ext", TestVromfsImage::build(two_files(), o).bytes()).c_str()), 0x20241u);
  // A file too short for a header and a missing file both give 0, the same answer as a plain
  // image; 0 does not tell these apart.
  EXPECT_EQ(read_vromfs_dump_version(put("short", "VRFx").c_str()), 0u);
  EXPECT_EQ(read_vromfs_dump_version(path("none").c_str()), 0u);
}

TEST_F(VromfsLoadTest, KindTablePlacement)
{
  Options o;
  o.extended = true;
  o.extDumpHeader = true;
  o.kindTable = true;
  // A first byte other than 1: the pack has no kind table.
  o.kindMark = 0;
  Image img = TestVromfsImage::build(two_files(), o);
  VromfsDump *p = load(img.bytes());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->hasKindTable, 0);
  EXPECT_EQ(p->kindTable, nullptr);

  // Past the dump, or with no room for every file's byte: no constructor
  // accepts it.
  ErrorLogCapture quiet;
  // The table needs the mark and one byte for each of the two files, 3 bytes in all. The first
  // offset is the dump's end, the second leaves 2 bytes, and 0 would put the table over the dump's
  // own header.
  for (int64_t ofs : {int64_t(img.dump.size()), int64_t(img.dump.size()) - 2, int64_t(0)})
  {
    SCOPED_TRACE(ofs);
    o.kindMark = 1;
    o.kindTableOfs = ofs;
    std::string bytes = TestVromfsImage::build(two_files(), o).bytes();
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_mem(bytes), nullptr);
    EXPECT_EQ(open_pack(bytes), nullptr);
  }
}
