/*
 * Checks that pack headers are decoded into the right tables, and that damaged packs are reported
 * or dropped while the rest still load. Packs are built in memory by write_grp and write_dxp,
 * which also fill a layout with the positions of their tables; tests overwrite single fields at
 * those positions. The result is loaded either directly from a memory stream or through resUpd
 * with a pack list on disk. Many checks compare logged text, so the log capture has to exist
 * before the load it watches.
 */
#include "resPatchTestUtil.h"

#include <ioSys/tarsMemStreams.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

namespace
{
using namespace test_game_packs;

// The sizes 40, 100 and 7 all differ, so a size assigned to the wrong resource shows up. Other
// tests rely on these numbers and on the order.
GrpPackDesc three_resources(int revision = 3)
{
  GrpPackDesc g;
  g.revision = revision;
  g.res = {{"alpha", test_bytes("alpha", 40)}, {"beta", test_bytes("beta", 100)}, {"gamma", test_bytes("gamma", 7)}};
  return g;
}

// Listed out of name order on purpose of the lookups: the written tables are sorted, so
// "grass?Awm" comes before "rock" and expected values are taken from the layout's sorted list.
DxpPackDesc three_textures(int version = 3)
{
  DxpPackDesc d;
  d.version = version;
  d.tex = {{"rock", test_bytes("rock", 30)}, {"grass?Awm", test_bytes("grass", 61)}, {"sky", test_bytes("sky", 16)}};
  return d;
}

// Writes `packs` and their list into `dir` and loads the list from disk.
struct ListRun
{
  // Only packs that passed are in the lists. A dropped pack is missing here while `ok` can still
  // be true.
  GrpPackList grp;
  DxpPackList dxp;
  bool ok = false;
};

ListRun load_from_disk(const ScratchFolder &dir, const std::vector<Pack> &packs, IGameResPatchProgressBar *pbar = nullptr)
{
  // The packs must be on disk before resUpd runs, since it opens them by the names in the list.
  for (const Pack &p : packs)
    write_file(dir.path / p.entry, p.bytes);
  write_file(dir.path / "resPacks.blk", pack_list_text(packs));
  ListRun r;
  r.ok = resUpd((dir.str() + "/resPacks.blk").c_str(), nullptr, nullptr, r.grp, r.dxp, nullptr, nullptr, false, pbar, true);
  return r;
}

struct DamageCase
{
  // Printed when a check fails, to tell the rows apart.
  const char *what;
  bool texture;
  // Serves as the texture pack version or the resource pack revision, depending on `texture`.
  int version;
  // Receives both layouts, but only the one of the row's own pack kind has been filled.
  std::function<void(std::string &file, const GrpLayout &, const DxpLayout &)> damage;
  int code;
};

// Each row breaks one field. The dump starts 16 bytes into the file, hence the 16 in each
// position. Stored texture offsets count from the dump, so l.dumpSize is the first value outside;
// resource offsets count from the file's start, so 4 and 8 lie before the dump. Some tables stick
// out only partly: three records of 24 bytes need 72, and a start at l.dumpSize - 60 leaves 60.
// Name indices run from 0 to 2, with -1 for no name, so 3 and 0xFFFE, which is -2, are refused.
const DamageCase DAMAGE_CASES[] = {
  {"texture name table outside the dump", true, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 0, 0x7FFFFF00); },
    DXP_BAD_NAME_TABLE},
  {"texture name offset outside the dump", true, 3,
    [](std::string &f, auto &, auto &l) { put32(f, 16 + l.nameSlots + 8, l.dumpSize); }, DXP_BAD_NAME},
  {"texture name unterminated", true, 3, [](std::string &f, auto &, auto &l) { f[16 + l.dumpSize - 1] = 'x'; },
    DXP_BAD_NAME},
  {"texture header table outside the dump", true, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 16, 0xFFFFFFF0u); },
    DXP_BAD_HEADER_TABLE},
  {"texture record table outside the dump", true, 3,
    [](std::string &f, auto &, auto &l) { put32(f, 16 + 32, l.dumpSize - 12); }, DXP_BAD_RECORD_TABLE},
  {"version 2 record table outside the dump", true, 2,
    [](std::string &f, auto &, auto &l) { put32(f, 16 + 32, l.dumpSize - 24 * 3 + 12); }, DXP_BAD_RECORD_TABLE_V2},
  {"texture tables of different counts", true, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 20, 2); },
    DXP_TABLE_COUNTS_DIFFER},
  {"resource name table outside the dump", false, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 4, 0x10000000); },
    GRP_BAD_NAME_TABLE},
  {"resource name table before the dump", false, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 0, 4); },
    GRP_BAD_NAME_TABLE},
  {"resource name offset below 16", false, 3, [](std::string &f, auto &l, auto &) { put32(f, 16 + l.nameTable, 8); },
    GRP_BAD_NAME},
  {"resource name unterminated", false, 3, [](std::string &f, auto &l, auto &) { f[16 + l.dumpSize - 1] = 'x'; },
    GRP_BAD_NAME},
  {"resource entry table outside the dump", false, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 20, 100000); },
    GRP_BAD_ENTRY_TABLE},
  {"resource entry name index past the names", false, 3,
    [](std::string &f, auto &l, auto &) { put16(f, 16 + l.entries + 12 + 8, 3); }, GRP_BAD_ENTRY_NAME},
  {"resource entry name index below -1", false, 3,
    [](std::string &f, auto &l, auto &) { put16(f, 16 + l.entries + 8, 0xFFFE); }, GRP_BAD_ENTRY_NAME},
  {"data record table outside the dump", false, 3, [](std::string &f, auto &, auto &) { put32(f, 16 + 36, 5000); },
    GRP_BAD_RECORD_TABLE},
  {"revision 2 data record table outside the dump", false, 2,
    [](std::string &f, auto &l, auto &) { put32(f, 16 + 32, 16 + l.dumpSize - 24 * 3 + 8); }, GRP_BAD_RECORD_TABLE},
  {"data record name index past the names", false, 3,
    [](std::string &f, auto &l, auto &) { put16(f, 16 + l.records + 16 + 4, 9); }, GRP_BAD_RECORD_NAME},
  {"reference list longer than the dump", false, 3,
    [](std::string &f, auto &l, auto &) { put16(f, 16 + l.records + 6, 60000); }, GRP_BAD_REF_LIST},
  {"reference count without a list", false, 3, [](std::string &f, auto &l, auto &) { put32(f, 16 + l.records + 8, 0); },
    GRP_BAD_REF_LIST},
  {"revision 2 reference list outside the dump", false, 2,
    [](std::string &f, auto &l, auto &) { put32(f, 16 + l.records + 8, 16 + l.dumpSize); }, GRP_BAD_REF_LIST},
};

class DamagedDump : public ::testing::TestWithParam<DamageCase>
{};

// Loads one damaged pack next to an intact pack of each kind. The list as a whole must succeed,
// the error must carry the row's code, and just the two intact packs may remain.
TEST_P(DamagedDump, isReportedWithItsCodeAndTheGoodPacksStillLoad)
{
  const DamageCase &c = GetParam();
  ResPatchSettingsScope settings;
  ScratchFolder dir;
  GrpLayout gl;
  DxpLayout dl;
  // The layout has to be filled here first, because the damage function computes its positions
  // from it.
  std::string bad = c.texture ? write_dxp(three_textures(c.version), &dl) : write_grp(three_resources(c.version), &gl);
  c.damage(bad, gl, dl);
  std::vector<Pack> packs = {{"good.grp", write_grp(three_resources())},
    {"good.dxp.bin", write_dxp(three_textures()), true}, {"bad.bin", bad, c.texture}};
  ErrorLogCapture log;
  ListRun r = load_from_disk(dir, packs);
  ASSERT_TRUE(r.ok);
  // The code in parentheses is what tells the kinds of damage apart; the rest of the message is
  // the same for each row.
  std::string expected = "file is corrupted: " + dir.str() + "/bad.bin (" + std::to_string(c.code) + ")";
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, expected)) << c.what;
  ASSERT_EQ(r.grp.size(), 1u);
  ASSERT_EQ(r.dxp.size(), 1u);
  EXPECT_EQ(r.grp[0]->path, dir.str() + "/good.grp");
  EXPECT_EQ(r.dxp[0]->path, dir.str() + "/good.dxp.bin");
}

// Turns each row into a test of its own, so one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Codes, DamagedDump, ::testing::ValuesIn(DAMAGE_CASES));

TEST(PackHeaders, resourceTablesAreDecodedForBothRevisions)
{
  for (int revision : {2, 3})
  {
    GrpPackDesc desc = three_resources(revision);
    // A resource without a name, to check that it keeps its data and size, reads as an empty
    // string and has name index -1.
    desc.res.push_back({"", test_bytes("anon", 5), true});
    GrpLayout l;
    std::string file = write_grp(desc, &l);
    InPlaceMemLoadCB crd(file.data(), int(file.size()));
    GrpPackInfo pi;
    ASSERT_TRUE(load_grp_pack_info(pi, crd, "mem.grp", int64_t(file.size()), int64_t(file.size())));
    EXPECT_EQ(pi.revision, revision);
    EXPECT_EQ(pi.totalSize, int64_t(file.size()));
    EXPECT_EQ(pi.rawHeader.size() % 16, 0u);
    // The raw header is the 16-byte file header plus the dump, rounded up to 16: a dump of 100
    // bytes would give 116, stored as 128.
    EXPECT_EQ(pi.rawHeader.size(), round_up(16 + l.dumpSize, 16));
    // Compares only the bytes that come from the file and leaves out the padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pi.rawHeader.data()), 16 + l.dumpSize), header_part(file));
    ASSERT_EQ(pi.entries.size(), 4u);
    for (size_t k = 0; k < 4; k++)
    {
      EXPECT_EQ(pi.entries[k].dataOfs, l.dataOfs[k]);
      // Entries hold offsets, not sizes; a size is the distance to the next entry's data, or to
      // the end of the pack for the last one.
      EXPECT_EQ(pi.sizes[k], int64_t(desc.res[k].data.size()));
    }
    EXPECT_STREQ(pi.resName(1), "beta");
    EXPECT_STREQ(pi.resName(3), "");
    EXPECT_EQ(pi.findRes("gamma"), 2);
    EXPECT_EQ(pi.findRes("Gamma"), -1); // names are case-sensitive
    EXPECT_EQ(pi.findRes(""), -1);      // the entry without a name is never found
    ASSERT_EQ(pi.records.size(), 4u);
    EXPECT_EQ(pi.records[3].nameIdx, -1);
    EXPECT_EQ(pi.records[1].refCount, 2);
  }
}

TEST(PackHeaders, textureTablesAreDecodedAndSearchedByPrefix)
{
  for (int version : {2, 3})
  {
    DxpPackDesc desc = three_textures(version);
    // The empty name sorts first, which moves "grass?Awm", "rock" and "sky" to indices 1, 2 and 3
    // in the lookups below.
    desc.tex.push_back({"", "", 0, 1, 1, true});
    desc.tex[2].format = 0x35545844;
    desc.tex[2].width = 512;
    desc.tex[2].height = 128;
    DxpLayout l;
    std::string file = write_dxp(desc, &l);
    InPlaceMemLoadCB crd(file.data(), int(file.size()));
    DxpPackInfo pi;
    // The file size is passed as -1, so the total has to be worked out from the texture records.
    // The given name also ends in "cache.bin", which must be cut off to leave the pack's own path.
    ASSERT_TRUE(load_dxp_pack_info(pi, crd, "a/mem.dxp.bincache.bin", -1, int64_t(file.size())));
    EXPECT_EQ(pi.path, "a/mem.dxp.bin");
    // Unlike the resource pack's raw header, this one is not rounded up to 16.
    EXPECT_EQ(pi.rawHeader.size(), 16 + l.dumpSize);
    EXPECT_EQ(pi.totalSize, int64_t(file.size())); // the last texture ends the file
    ASSERT_EQ(pi.records.size(), 4u);
    for (size_t k = 0; k < 4; k++)
    {
      EXPECT_EQ(pi.records[k].dataOfs, l.dataOfs[k]);
      // Compared with the sorted list, since the tables follow name order and not the order in
      // `desc`.
      EXPECT_EQ(pi.records[k].packedSize, int64_t(l.sorted[k].data.size()));
      EXPECT_EQ(pi.headers[k].format, l.sorted[k].format);
      EXPECT_EQ(pi.headers[k].width, l.sorted[k].width);
    }
    EXPECT_EQ(pi.findTex("grass"), 1); // "grass?Awm" begins with it
    EXPECT_EQ(pi.findTex("rock"), 2);
    EXPECT_EQ(pi.findTex("sky"), 3);
    EXPECT_EQ(pi.findTex("ro"), 2);
    // The prefix rule works one way only: the stored name must begin with the searched text, so a
    // longer search text finds nothing.
    EXPECT_EQ(pi.findTex("rocks"), -1);
    // "a" sorts before "grass?Awm" and "zzz" after "sky", so these searches end at the two edges
    // of the named entries.
    EXPECT_EQ(pi.findTex("a"), -1);
    EXPECT_EQ(pi.findTex("zzz"), -1);
    // An empty text is a prefix of every name and equals the entry at index 0, yet it must find
    // nothing.
    EXPECT_EQ(pi.findTex(""), -1);
  }
}

TEST(PackHeaders, binarySearchFindsEveryNameOfALargeTable)
{
  DxpPackDesc desc;
  // Gives t1000 to t1252 in steps of 7. With four digits throughout, text order equals number
  // order and no name is a prefix of another, so each search has exactly one right answer.
  for (int i = 0; i < 37; i++)
    desc.tex.push_back({"t" + std::to_string(1000 + i * 7), "x"});
  DxpLayout l;
  std::string file = write_dxp(desc, &l);
  InPlaceMemLoadCB crd(file.data(), int(file.size()));
  DxpPackInfo pi;
  ASSERT_TRUE(load_dxp_pack_info(pi, crd, "big", int64_t(file.size()), int64_t(file.size())));
  for (size_t k = 0; k < l.sorted.size(); k++)
    EXPECT_EQ(pi.findTex(l.sorted[k].name.c_str()), int(k));
  // Falls in the gap between t1000 and t1007.
  EXPECT_EQ(pi.findTex("t1001"), -1);
}

// Here the tables themselves are in order and only the data ranges are wrong, so the packs must
// stay loaded with the bad items set to zero.
TEST(PackHeaders, dataOutsideThePackIsZeroedWithAWarning)
{
  ResPatchSettingsScope settings;
  ScratchFolder dir;
  GrpLayout gl;
  std::string grp = write_grp(three_resources(), &gl);
  // Entries are 12 bytes with the data offset at 4. Pointing 4 bytes past the end makes the
  // computed size -4, the number expected in the warning.
  put32(grp, 16 + gl.entries + 12 * 2 + 4, uint32_t(grp.size() + 4)); // the last resource past the end
  DxpLayout dl;
  std::string dxp = write_dxp(three_textures(), &dl);
  // Records are 12 bytes with the data offset at 4 and the packed size at 8. A size equal to the
  // whole file cannot fit behind an offset that is greater than zero.
  put32(dxp, 16 + dl.records + 12 * 0 + 8, uint32_t(dxp.size())); // a texture running past the end
  put32(dxp, 16 + dl.records + 12 * 2 + 4, 20);                   // a texture inside the header
  ErrorLogCapture log;
  ListRun r = load_from_disk(dir, {{"p.grp", grp}, {"p.dxp", dxp, true}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.grp.size(), 1u);
  ASSERT_EQ(r.dxp.size(), 1u);
  const std::string grp_path = dir.str() + "/p.grp", dxp_path = dir.str() + "/p.dxp";
  // Resource 1 ends where resource 2 claims to begin, past the end as well.
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, grp_path + ": corrupted res 2 <gamma>  ofs=" + std::to_string(grp.size() + 4) + " sz=-4"));
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, grp_path + ": corrupted res 1 <beta>  ofs="));
  EXPECT_EQ(r.grp[0]->sizes[2], 0);
  EXPECT_EQ(r.grp[0]->entries[2].dataOfs, 0);
  // Resource 0 ends where resource 1 begins, and neither of those offsets was changed, so its size
  // survives.
  EXPECT_EQ(r.grp[0]->sizes[0], 40);
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, dxp_path + ": corrupted tex 0 <grass?Awm>  ofs=" + std::to_string(dl.dataOfs[0]) +
                                       " sz=" + std::to_string(dxp.size())));
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, dxp_path + ": corrupted tex 2 <sky>  ofs=20 sz=16"));
  EXPECT_EQ(r.dxp[0]->records[0].packedSize, 0);
  EXPECT_EQ(r.dxp[0]->records[2].dataOfs, 0);
  // The untouched texture between the two damaged ones keeps its size.
  EXPECT_EQ(r.dxp[0]->records[1].packedSize, 30);
  EXPECT_EQ(r.dxp[0]->totalSize, int64_t(dxp.size()));
}

struct SizeCase
{
  const char *what;
  // A function, so each file is built only when its case runs.
  std::function<std::string()> make;
  bool texture;
  const char *warning; // null: dropped without a message
};

TEST(PackHeaders, badHeadersAreDroppedWithTheirMessage)
{
  // The dump size is stored at byte 8 in resource packs and at byte 12 in texture packs, whose
  // version is at byte 4. Setting the dump size to the whole file size is too much because the 16
  // header bytes come before the dump. 40 and 47 fall below the minimum of 48, the latter by just
  // one.
  const SizeCase cases[] = {
    {"short file", [] { return std::string("GRP3\0\0\0\0", 8); }, false, "short header read (grp)"},
    {"short texture file", [] { return std::string("DxP2"); }, true, "short header read (dxp)"},
    {"dump longer than the rest",
      [] {
        std::string f = write_grp(three_resources());
        put32(f, 8, uint32_t(f.size()));
        return f;
      },
      false, "bad size (grp) fullDataSize="},
    {"dump below 48 bytes",
      [] {
        std::string f = write_grp(three_resources());
        put32(f, 8, 40);
        return f;
      },
      false, "bad size (grp) fullDataSize=40"},
    {"texture dump past the file",
      [] {
        std::string f = write_dxp(three_textures());
        put32(f, 12, uint32_t(f.size()));
        return f;
      },
      true, "bad size (dxp) sz="},
    {"texture dump below 48 bytes",
      [] {
        std::string f = write_dxp(three_textures());
        put32(f, 12, 47);
        return f;
      },
      true, "bad size (dxp) sz=47"},
    {"rest size not the file's", [] {
       std::string f = write_grp(three_resources());
       return f + "extra";
     },
      false, nullptr},
    {"unknown label", [] { return std::string("GRP4") + write_grp(three_resources()).substr(4); }, false, nullptr},
    {"unknown texture version",
      [] {
        std::string f = write_dxp(three_textures());
        put32(f, 4, 4);
        return f;
      },
      true, nullptr},
  };
  for (const SizeCase &c : cases)
  {
    ResPatchSettingsScope settings;
    ScratchFolder dir;
    ErrorLogCapture log;
    ListRun r = load_from_disk(dir, {{"x.bin", c.make(), c.texture}});
    // Dropping the only pack in the list is still a successful load.
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.grp.empty() && r.dxp.empty()) << c.what;
    if (c.warning)
    {
      EXPECT_TRUE(log.has(LOGLEVEL_WARN, "resUpd: " + dir.str() + "/x.bin: " + c.warning)) << c.what;
    }
    else
    {
      // An empty search text counts each message of that level, so this demands that no warning or
      // error was logged.
      EXPECT_EQ(log.count(LOGLEVEL_WARN, "") + log.count(LOGLEVEL_ERR, ""), 0) << c.what;
    }
  }
}

TEST(PackHeaders, headerFromTheImageIsBoundedByItsEntryAndTheLimit)
{
  std::string file = write_dxp(three_textures());
  std::string head = header_part(file);
  // 0 sets no bound and 40000 is larger than this header, so both load; 100 is smaller than the
  // header and must refuse it.
  for (int64_t limit : {int64_t(0), int64_t(40000), int64_t(100)})
  {
    ResPatchSettingsScope settings;
    set_res_patch_header_size_limit(limit);
    ErrorLogCapture log;
    InPlaceMemLoadCB crd(head.data(), int(head.size()));
    DxpPackInfo pi;
    // Only the header bytes are in the stream and the file size is unknown, as -1 says, so the
    // last argument is the bound for reading.
    bool ok = load_dxp_pack_info(pi, crd, "img", -1, int64_t(head.size()));
    EXPECT_EQ(ok, limit != 100) << limit;
    EXPECT_EQ(log.has(LOGLEVEL_WARN, "resUpd: img: bad size (dxp) sz="), limit == 100);
  }
  // A dump that claims more than the image entry holds is never allocated.
  std::string grp_head = header_part(write_grp(three_resources()));
  put32(grp_head, 8, 0x7FFFFF00);
  // The rest size is raised along with the dump size so that the two fields agree with each other;
  // the length of the entry is then what exposes the claim. 0x7FFFFF00 is the 2147483392 in the
  // message.
  put32(grp_head, 12, 0x7FFFFFF0);
  ErrorLogCapture log;
  InPlaceMemLoadCB crd(grp_head.data(), int(grp_head.size()));
  GrpPackInfo pi;
  EXPECT_FALSE(load_grp_pack_info(pi, crd, "img", -1, int64_t(grp_head.size())));
  EXPECT_TRUE(log.has(LOGLEVEL_WARN, "resUpd: img: bad size (grp) fullDataSize=2147483392 file_size=-1"));
}

TEST(PackHeaders, listErrorsAndSettings)
{
  ResPatchSettingsScope settings;
  ScratchFolder dir;
  {
    ErrorLogCapture log;
    GrpPackList g;
    DxpPackList d;
    std::string list = dir.str() + "/none.blk";
    EXPECT_FALSE(resUpd(list.c_str(), nullptr, nullptr, g, d, nullptr, nullptr, false, nullptr, true));
    EXPECT_TRUE(log.has(LOGLEVEL_ERR, "cannot load res pack list: " + list));
  }
  write_file(dir.path / "a.grp", write_grp(three_resources()));
  // Of the four entries only the last can load: the first has no file, the second is not a string
  // and the third is not called "pack".
  write_file(dir.path / "resPacks.blk",
    "gameResPacks{ pack:t=\"missing.grp\"; pack:i=5; other:t=\"a.grp\"; pack:t=\"a.grp\" }\n");
  const std::string list = dir.str() + "/resPacks.blk";
  // The missing file is logged as an error with the setting off and as a debug line with it on;
  // the list loads in both cases.
  for (int skip_missing : {0, 1})
  {
    set_res_patch_skip_missing(skip_missing);
    EXPECT_EQ(res_patch_open_flags(), skip_missing ? (DF_READ | DF_QUIET) : DF_READ);
    ErrorLogCapture log;
    GrpPackList g;
    DxpPackList d;
    ASSERT_TRUE(resUpd(list.c_str(), nullptr, nullptr, g, d, nullptr, nullptr, false, nullptr, true));
    ASSERT_EQ(g.size(), 1u); // other names and types are ignored
    EXPECT_EQ(log.has(LOGLEVEL_ERR, "failed to open " + dir.str() + "/missing.grp"), !skip_missing);
    EXPECT_EQ(log.has(LOGLEVEL_DEBUG, "skipping old pack (not on disk): " + dir.str() + "/missing.grp"),
      bool(skip_missing));
  }
  // The setter returns the previous value, which is the 1 left by the last pass of the loop.
  EXPECT_EQ(set_res_patch_skip_missing(0), 1);

  RecordingProgress pbar;
  // The skip is matched by the full path, not by the name in the list.
  pbar.skip.insert(dir.str() + "/a.grp");
  ErrorLogCapture log;
  GrpPackList g;
  DxpPackList d;
  ASSERT_TRUE(resUpd(list.c_str(), nullptr, nullptr, g, d, nullptr, nullptr, false, &pbar, false));
  EXPECT_TRUE(g.empty());
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "skipped " + dir.str() + "/a.grp"));
  // missing.grp is not counted as skipped; only the pack refused by the progress bar is.
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "NEW: loaded 0 grp(s) and 0 dxp(s) from " + list + "; skipped 1 grp and 0 dxp"));

  RecordingProgress cancel;
  cancel.cancelAfter = 1;
  // Cancelling makes the whole call return false, unlike a skipped or missing pack.
  EXPECT_FALSE(resUpd(list.c_str(), nullptr, nullptr, g, d, nullptr, nullptr, false, &cancel, false));
}

TEST(PackHeaders, listEntriesStayInsideThePackFolder)
{
  ResPatchSettingsScope settings;
  ScratchFolder dir;
  fs::create_directories(dir.path / "packs");
  std::string good = write_grp(three_resources());
  write_file(dir.path / "outside.grp", good); // what "../outside.grp" would reach
  write_file(dir.path / "packs/in.grp", good);
  // Three ways out of the folder: a parent step, an absolute path, and a subfolder followed by two
  // parent steps. All of them lead to a file that exists and is valid, so a missing file cannot be
  // the reason for the refusal.
  write_file(dir.path / "packs/resPacks.blk",
    "gameResPacks{ pack:t=\"../outside.grp\"; pack:t=\"" + dir.str() + "/outside.grp\"; pack:t=\"sub/../../outside.grp\"; "
    "pack:t=\"in.grp\" }\n");
  ErrorLogCapture log;
  GrpPackList g;
  DxpPackList d;
  std::vector<std::string> out_g, out_d;
  std::string list = dir.str() + "/packs/resPacks.blk";
  ASSERT_TRUE(resUpd(list.c_str(), nullptr, "/out", g, d, &out_g, &out_d, false, nullptr, false));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->path, dir.str() + "/packs/in.grp");
  // Output paths are made only for accepted packs, by joining the output folder and the name from
  // the list.
  EXPECT_EQ(out_g, std::vector<std::string>{"/out/in.grp"});
  // One error for each refused name, while the call as a whole still succeeds.
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "refused pack name"), 3);
}
} // namespace
