/*
 * Tests the .kavp manifest parser by building small manifests in memory, encoding them, and
 * comparing the parsed record with the source data. The tests work mainly from two fixtures: three
 * files that force a padding entry, and six files whose names exercise tag patterns. A test
 * changes one detail, encodes the result and hands the bytes to parse(), which fills a
 * KavpManifest. Files are often addressed by index, so the order inside a fixture is part of what
 * the tests rely on. Failure tests also watch the log, because the reason for a refusal is
 * reported there and not in the return value.
 */
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"
#include <testing/prerequisite.h>
#include <testing/pythonLibtorrent.h>

#include <kav/kavdManifest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Gives repeatable bytes that depend on position and seed, so the fixture files differ in content.
// With seed 1 the first two bytes are 7 and 38 (0 * 31 + 7, then 1 * 31 + 7); with seed 2 the
// first is 14. The i / 13 term keeps the pattern from repeating every 256 bytes.
std::string content(size_t size, int seed)
{
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = char(i * 31 + size_t(seed) * 7 + i / 13);
  return s;
}

// Three files; only the first is not a multiple of the piece length and not
// last, so exactly one padding entry follows it.
KavpTestManifest three_files()
{
  KavpTestManifest m;
  // With 16384-byte pieces, a.bin fills one piece and 3616 bytes of the next, so 12768 bytes of
  // padding follow it; b.pak fills exactly one piece. The mtime 0 of b.pak must come back as 0.
  m.files = {{"data/a.bin", content(20000, 1), 1600000001},
    {"data/sub/b.pak", content(16384, 2), 0},
    {"c.txt", content(5000, 3), 1600000003}};
  return m;
}

// The default flags of 0 ask for neither pieces nor sections. m is not reset here, which lets a
// test pass in a filled record and see what the parser does with the old data.
bool parse(const std::string &bytes, KavpManifest &m, uint32_t flags = 0)
{
  return kavd_parse_kavp(KavpTestManifest::toVector(bytes), m, flags);
}

// Keeps manifest order, so a single comparison with the result covers the number, order and names
// of the files.
std::vector<std::string> paths(const KavpManifest &m)
{
  std::vector<std::string> out;
  for (const KavpFile &f : m.files)
    out.push_back(f.path.str());
  return out;
}

// Uses EXPECT so that one run reports all leftover fields. It proves that the parser clears old
// data only when m was filled before the call; on a fresh record it shows that nothing half-parsed
// stayed behind. A field added to the record has to be added here by hand.
void expect_empty(const KavpManifest &m)
{
  EXPECT_TRUE(m.files.empty());
  EXPECT_TRUE(m.packs.empty());
  EXPECT_TRUE(m.tagFiles.empty());
  EXPECT_TRUE(m.infoHash.empty());
  EXPECT_TRUE(m.pieces.empty());
  EXPECT_TRUE(m.sections.empty());
  EXPECT_TRUE(m.project.empty());
  EXPECT_TRUE(m.version.empty());
  EXPECT_TRUE(m.name.empty());
  EXPECT_TRUE(m.folder.empty());
  EXPECT_EQ(m.pieceLength, 0);
  EXPECT_EQ(m.hasPadFiles, 0);
}

// Prints the v1 info hash in hex, the file count with padding entries included, and the
// comma-separated indexes of the padding entries. For three_files() that is 40 hex digits followed
// by "4 1".
const char *const info_hash_py = R"(import sys
import libtorrent as lt
ti = lt.torrent_info(sys.argv[1])
fs = ti.files()
pads = [i for i in range(fs.num_files()) if fs.file_flags(i) & lt.file_storage.flag_pad_file]
print(str(ti.info_hashes().v1), fs.num_files(), ",".join(str(i) for i in pads))
)";
} // namespace

// A v1 info hash is the SHA-1 of the encoded info dictionary, so agreement with libtorrent shows
// that the parser hashed the right bytes.
TEST(KavdParseKavp, Format2FilesPadsAndInfoHashAgreeWithLibtorrent)
{
  const KavpTestManifest source = three_files();
  const std::string bytes = source.bytes();
  KavdTestLog log;
  KavpManifest m;
  ASSERT_TRUE(parse(bytes, m));

  EXPECT_EQ(m.project, "game");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.name, "game");
  EXPECT_EQ(m.folder.str(), "Game");
  EXPECT_EQ(m.pieceLength, 16384);
  EXPECT_EQ(m.hasPadFiles, 1);
  // Has to stop the test on a mismatch, because the loop below uses one index for both the parsed
  // and the source files.
  ASSERT_EQ(paths(m), (std::vector<std::string>{"data/a.bin", "data/sub/b.pak", "c.txt"}));
  for (size_t i = 0; i < m.files.size(); ++i)
  {
    const std::string &data = source.files[i].content;
    EXPECT_EQ(m.files[i].hash, kav_sha1_hex(data.data(), data.size())) << i;
    EXPECT_EQ(m.files[i].size, int64_t(data.size())) << i;
    EXPECT_EQ(m.files[i].mtime, source.files[i].mtime) << i;
    // A format 2 entry stores the SHA-1 as raw bytes, while the record holds it as lower-case hex
    // text.
    EXPECT_EQ(m.files[i].hash.find_first_not_of("0123456789abcdef"), std::string::npos) << m.files[i].hash;
    EXPECT_EQ(m.files[i].status, 0);
    EXPECT_EQ(m.files[i].kind, 0);
  }
  EXPECT_TRUE(m.pieces.empty());
  EXPECT_TRUE(m.sections.empty());
  EXPECT_EQ(m.infoHash.size(), 20u);
  EXPECT_EQ(log.linesStartingWith(".kavp parsed for ").size(), 1u);

  // The script takes a path as its argument, so the bytes have to be on disk. The part that
  // depends on Python comes last, after the checks that can do without it.
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_text(dir / "game.kavp", bytes));
  ASSERT_TRUE(write_text(dir / "hash.py", info_hash_py));
  const std::string out = run_python_with_libtorrent(dir / "hash.py", dir / "game.kavp");
  TEST_NEEDS(!out.empty(), "python3 with the libtorrent module");
  // libtorrent sees the padding entry that the manifest record leaves out.
  EXPECT_EQ(out, kav_hex_encode(m.infoHash.data(), m.infoHash.size()) + " 4 1\n");
}

// A version of 2 or more reads info.files; a lower or absent one reads kavp.files. Text "2" counts
// like the number. 2^32 + 1 must select format 1: its low 32 bits are 1, although the full 64-bit
// value is far above 2.
TEST(KavdParseKavp, KavpVersionSelectsTheFormat)
{
  // One document with both file lists: the parsed paths show which was read.
  KavpTestManifest source = three_files();
  KavParserVal base = source.tree();
  KavParserVal oneFile;
  oneFile["path"] = "format1.txt";
  oneFile["hash"] = "ABC";
  oneFile["size"] = 3;
  // kavp.files now has one entry while info.files still has three, so the path count alone tells
  // the formats apart.
  base["kavp"]["files"] = KavParserVal::ArrayElements{oneFile};

  struct Case
  {
    const char *name;
    KavParserVal version; // null: key removed
    bool format2;
  };
  auto num = [](int64_t v) {
    KavParserVal x;
    x = v;
    return x;
  };
  const Case cases[] = {{"1", num(1), false}, {"0", num(0), false}, {"-1", num(-1), false},
    {"missing", KavParserVal(), false}, {"2", num(2), true}, {"3", num(3), true},
    {"text 2", KavpTestManifest::text("2"), true}, {"2^32 + 1", num((int64_t(1) << 32) + 1), false}};
  for (const Case &c : cases)
  {
    // Each case edits its own doc, rebuilt from base, so a version set or erased for one case does
    // not carry over to the next.
    KavParserVal doc = base;
    doc["kavp"] = base.find("kavp");
    if (c.version.isNull())
      doc["kavp"].erase("kavp_version");
    else
      doc["kavp"]["kavp_version"] = c.version;
    KavpManifest m;
    ASSERT_TRUE(parse(KavpTestManifest::encode(doc), m)) << c.name;
    if (c.format2)
      EXPECT_EQ(paths(m).size(), 3u) << c.name;
    else
    {
      // Format 1 takes the hash text as it stands: "ABC" comes through although it is far shorter
      // than a SHA-1 in hex. The entry has no mtime, which gives 0.
      EXPECT_EQ(paths(m), std::vector<std::string>{"format1.txt"}) << c.name;
      EXPECT_EQ(m.files[0].hash, "ABC") << c.name;
      EXPECT_EQ(m.files[0].mtime, 0) << c.name;
    }
  }
}

TEST(KavdParseKavp, Format1ReadsPathHashAndSize)
{
  KavpTestManifest source = three_files();
  source.format = 1;
  KavpManifest m;
  ASSERT_TRUE(parse(source.bytes(), m));
  ASSERT_EQ(paths(m), (std::vector<std::string>{"data/a.bin", "data/sub/b.pak", "c.txt"}));
  EXPECT_EQ(m.files[2].size, 5000);
  EXPECT_EQ(m.files[2].hash, kav_sha1_hex(source.files[2].content.data(), 5000));
  // The format 1 list has no padding entries, so the flag stays 0 even though a.bin does not end
  // on a piece boundary.
  EXPECT_EQ(m.hasPadFiles, 0);
}

// An empty list is a valid manifest, unlike an absent one, which format 1 refuses with "No files
// node found" in the next test.
TEST(KavdParseKavp, EmptyFormat2FileListIsAManifestWithoutFiles)
{
  KavpTestManifest source;
  KavpManifest m;
  ASSERT_TRUE(parse(source.bytes(), m));
  EXPECT_TRUE(m.files.empty());
  EXPECT_EQ(m.project, "game");
}

// Each case damages one detail of a valid document, parses it into a record that already holds
// data, and expects false, an emptied record and a single log line. The index in that line is the
// entry's position in the encoded list, so b.pak is #1 in format 1 but #2 in format 2, where the
// padding entry is counted.
TEST(KavdParseKavp, FailuresLeaveTheRecordEmpty)
{
  using Edit = void (*)(KavParserVal &);
  struct Case
  {
    const char *name;
    int format;
    Edit edit;
    const char *line; // the one log line; null for none
  };
  // In format 2 the entries are a.bin, the padding entry, b.pak, c.txt.
  static const Case cases[] = {
    {"format 1 without files", 1, [](KavParserVal &d) { d["kavp"].erase("files"); }, "No files node found"},
    {"format 1 empty path", 1,
      [](KavParserVal &d) {
        // files is a copy of the array, so the edited copy has to be assigned back to reach the
        // document. The other cases that change an entry do the same.
        auto files = d["kavp"]["files"].getArray();
        files[0].erase("path");
        d["kavp"]["files"] = files;
      },
      "No file name found for file #0"},
    {"format 1 empty hash", 1,
      [](KavParserVal &d) {
        auto files = d["kavp"]["files"].getArray();
        files[1]["hash"] = "";
        d["kavp"]["files"] = files;
      },
      "No hash found for file #1 data/sub/b.pak"},
    {"format 1 size 0", 1,
      [](KavParserVal &d) {
        auto files = d["kavp"]["files"].getArray();
        files[2]["size"] = 0;
        d["kavp"]["files"] = files;
      },
      "No file size found for file #2 c.txt"},
    {"format 2 zero length, index counts the pad", 2,
      [](KavParserVal &d) {
        auto files = d["info"]["files"].getArray();
        files[2]["length"] = 0;
        d["info"]["files"] = files;
      },
      "No file size found for file #2 data/sub/b.pak"},
    {"format 2 short sha1", 2,
      [](KavParserVal &d) {
        auto files = d["info"]["files"].getArray();
        // One byte short of the 20 that a raw SHA-1 takes.
        files[3]["sha1"] = std::string(19, 'x');
        d["info"]["files"] = files;
      },
      "Wrong hash entry size 19 for file #3 c.txt"},
    {"format 2 empty path", 2,
      [](KavParserVal &d) {
        auto files = d["info"]["files"].getArray();
        files[0]["path"] = KavParserVal::ArrayElements{};
        d["info"]["files"] = files;
      },
      "No file name found for file #0"},
    {"format 2 climbing path", 2,
      [](KavParserVal &d) {
        auto files = d["info"]["files"].getArray();
        // Format 2 stores a path as a list of steps; the message shows them joined with a slash,
        // as "../x".
        files[3]["path"] = KavParserVal::ArrayElements{KavpTestManifest::text(".."), KavpTestManifest::text("x")};
        d["info"]["files"] = files;
      },
      "Unsafe path ../x for file #3"},
    {"format 2 absolute path", 2,
      [](KavParserVal &d) {
        auto files = d["info"]["files"].getArray();
        files[0]["path"] = KavParserVal::ArrayElements{KavpTestManifest::text("/x")};
        d["info"]["files"] = files;
      },
      "Unsafe path /x for file #0"},
    {"format 1 climbing inside", 1,
      [](KavParserVal &d) {
        auto files = d["kavp"]["files"].getArray();
        // The first ".." only cancels "a"; the second climbs out of the game folder. A check of
        // the first step alone would miss it.
        files[0]["path"] = "a/../../b";
        d["kavp"]["files"] = files;
      },
      "Unsafe path a/../../b for file #0"},
    {"format 1 absolute", 1,
      [](KavParserVal &d) {
        auto files = d["kavp"]["files"].getArray();
        files[1]["path"] = "/x";
        d["kavp"]["files"] = files;
      },
      "Unsafe path /x for file #1"},
    {"format 1 NUL byte", 1,
      [](KavParserVal &d) {
        auto files = d["kavp"]["files"].getArray();
        // The explicit length 3 keeps the NUL and the "b"; without it the string would end after
        // "a" and be a valid path.
        files[0]["path"] = std::string("a\0b", 3);
        d["kavp"]["files"] = files;
      },
      nullptr},
    {"zip entry climbing", 2,
      [](KavParserVal &d) {
        // Zip entries are read only for a zip section, so c.txt needs the "bin" tag before its
        // "zipp" list matters. The first entry is valid, which shows that the check goes on past
        // it.
        d["kavp"]["tags"]["bin"][""] = KavpTestManifest::texts({"c.txt"});
        auto files = d["info"]["files"].getArray();
        files[3]["zipp"] = KavpTestManifest::texts({"ok.txt", "../evil"});
        d["info"]["files"] = files;
      },
      "Unsafe path ../evil for file #3"},
  };
  for (const Case &c : cases)
  {
    KavpTestManifest source = three_files();
    source.format = c.format;
    KavParserVal doc = source.tree();
    c.edit(doc);
    KavpManifest m;
    // Fills m with a good manifest first, so that expect_empty() below can tell a cleared record
    // from one that was never touched.
    ASSERT_TRUE(parse(source.bytes(), m)) << c.name;
    // Created after the good parse, so that the line count below concerns the failing parse alone.
    KavdTestLog log;
    EXPECT_FALSE(parse(KavpTestManifest::encode(doc), m)) << c.name;
    expect_empty(m);
    const std::vector<std::string> lines = log.appCalls();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // A null line stands for a looser check: the message must begin with "Unsafe path ", and the
    // rest is not compared. The NUL case uses it, as its path cannot be written as a plain C
    // string.
    if (c.line)
      EXPECT_EQ(lines[0], c.line) << c.name;
    else
      EXPECT_EQ(lines[0].rfind("Unsafe path ", 0), 0u) << c.name << ": " << lines[0];
  }

  // Input that does not decode at all: nothing, a stray letter, a dictionary key without a value,
  // and an integer without its closing "e". These fail without a log line but must still empty the
  // record.
  for (const std::string &notBencode : {std::string(), std::string("x"), std::string("d4:info"), std::string("i12")})
  {
    KavpManifest m;
    ASSERT_TRUE(parse(three_files().bytes(), m));
    KavdTestLog log;
    EXPECT_FALSE(parse(notBencode, m)) << notBencode;
    expect_empty(m);
    EXPECT_TRUE(log.appCalls().empty()) << notBencode;
  }
}

TEST(KavdParseKavp, EntriesThatWouldNameAnotherEntrysFileAreRefused)
{
  // Each variant, put beside "c.txt", would reach c.txt (or the game folder
  // itself) once blanks and quotes were simplified away.
  for (const char *variant : {" c.txt", "c.txt ", "c.txt\n", "\"c.txt\"", "\t\"c.txt\" ", " ", "\n", "\"\"", "./"})
    for (int format : {1, 2})
    {
      // The checks inside expect_empty() do not know the variant, so the trace adds it, with the
      // format, to any failure message. The brackets make leading and trailing blanks visible.
      SCOPED_TRACE(std::string("[") + variant + "] format " + std::to_string(format));
      KavpTestManifest source = three_files();
      source.format = format;
      // Entry 0 comes before the padding entry, so both formats report it as file #0 and one
      // expected message serves for both.
      source.files[0].path = variant;
      KavpManifest m;
      KavdTestLog log;
      EXPECT_FALSE(parse(source.bytes(), m));
      expect_empty(m);
      const std::vector<std::string> lines = log.appCalls();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("Unsafe path ") + variant + " for file #0");
    }
  // Separators and "." steps are no difference that could alias.
  KavpTestManifest source = three_files();
  // A leading "./" and a doubled slash are accepted, while a bare "./" is refused above because no
  // file name is left.
  source.files[0].path = "./data//a.bin";
  KavpManifest m;
  EXPECT_TRUE(parse(source.bytes(), m));
}

namespace
{
// Files of the tag tests, in manifest order.
KavpTestManifest tag_files()
{
  // The names are picked for near misses: "toolbox" begins with "tool", "bin/tool" has it one
  // folder down, and "c.PAK" differs in case. Later tests use the indexes 0 to 5 directly, so new
  // names belong at the end.
  KavpTestManifest m;
  for (const char *p : {"readme.txt", "bin/tool", "toolbox", "data/a.pak", "b.pak", "data/deep/c.PAK"})
    m.files.push_back({p, std::string(p) + " content"});
  return m;
}

// tagFiles maps a tag to indexes into m.files, which are turned back into paths here. An unknown
// tag gives an empty list, and an index listed twice gives its path twice.
std::vector<std::string> tagged(const KavpManifest &m, const std::string &tag)
{
  std::vector<std::string> out;
  auto it = m.tagFiles.find(tag);
  if (it != m.tagFiles.end())
    for (uint64_t i : it->second)
      out.push_back(m.files[i].path.str());
  return out;
}
} // namespace

// The expectations hold for a build whose platform is "mac": its list replaces the common one
// under "" and is not merged with it. With neither list present, the tag matches no file.
TEST(KavdParseKavp, TagPatternsAndPlatforms)
{
  using Platforms = std::map<std::string, std::vector<std::string>>;
  struct Case
  {
    const char *name;
    Platforms platforms;
    std::vector<std::string> files;
  };
  const Case cases[] = {
    {"star tags everything", {{"", {"*"}}}, {"readme.txt", "bin/tool", "toolbox", "data/a.pak", "b.pak", "data/deep/c.PAK"}},
    {"star extension at any depth", {{"", {"*.pak"}}}, {"data/a.pak", "b.pak", "data/deep/c.PAK"}},
    {"bare name deeper down, no prefix match", {{"", {"tool"}}}, {"bin/tool"}},
    {"bare name of a top-level file", {{"", {"b.pak"}}}, {"b.pak"}},
    {"mac list wins over the common one", {{"mac", {"a.pak"}}, {"", {"b.pak"}}}, {"data/a.pak"}},
    {"neither mac nor common", {{"win64", {"*"}}, {"linux", {"*"}}}, {}},
    {"two patterns list a file twice", {{"", {"*.pak", "data/*"}}}, {"data/a.pak", "data/a.pak", "b.pak", "data/deep/c.PAK", "data/deep/c.PAK"}},
  };
  for (const Case &c : cases)
  {
    KavpTestManifest source = tag_files();
    source.tags["mytag"] = c.platforms;
    KavpManifest m;
    ASSERT_TRUE(parse(source.bytes(), m)) << c.name;
    // Stored as "mytag" and looked up as "MyTag", which also checks that tag lookup ignores case.
    std::vector<std::string> got = tagged(m, "MyTag");
    std::vector<std::string> want = c.files;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
    for (const KavpFile &f : m.files)
    {
      const bool listed = std::find(want.begin(), want.end(), f.path.str()) != want.end();
      EXPECT_EQ(f.tags.count("mytag") != 0, listed) << c.name << " " << f.path.str();
    }
  }
}

// Where a file has several kind tags, one wins: bin/tool has EXE and bin and becomes EXE, toolbox
// has bin and sign and becomes SIGN. Pack tags leave the kind at 0.
TEST(KavdParseKavp, ReservedTagsSetKindPacksAndIgnorable)
{
  KavpTestManifest source = tag_files();
  source.tags["app"][""] = {"readme.txt"};
  source.tags["EXE"][""] = {"readme.txt", "bin/tool"};
  source.tags["bin"][""] = {"bin/tool", "toolbox"};
  source.tags["sign"][""] = {"toolbox"};
  source.tags["ignorable"][""] = {"b.pak"};
  source.tags["pack_DLC"][""] = {"data/a.pak"};
  source.tags["pack_dlc"][""] = {"b.pak"};
  source.tags["pack_Other"]["win64"] = {"*"};
  // No name follows the prefix, so readme.txt must not count as being in a pack.
  source.tags["pack_"][""] = {"readme.txt"};
  KavpManifest m;
  ASSERT_TRUE(parse(source.bytes(), m));

  struct Want
  {
    const char *path;
    int32_t kind;
    bool inPack;
    bool ignorable;
  };
  const Want wants[] = {{"readme.txt", KAVD_KIND_EXE, false, false}, {"bin/tool", KAVD_KIND_EXE, false, false},
    {"toolbox", KAVD_KIND_SIGN, false, false}, {"data/a.pak", 0, true, false}, {"b.pak", 0, true, true},
    {"data/deep/c.PAK", 0, false, false}};
  ASSERT_EQ(m.files.size(), std::size(wants));
  for (size_t i = 0; i < m.files.size(); ++i)
  {
    EXPECT_EQ(m.files[i].path.str(), wants[i].path);
    EXPECT_EQ(m.files[i].kind, wants[i].kind) << wants[i].path;
    // A file is expected to be a zip section exactly when it has a kind.
    EXPECT_EQ(m.files[i].isZipSection, wants[i].kind != 0) << wants[i].path;
    EXPECT_EQ(m.files[i].inPack, wants[i].inPack) << wants[i].path;
    EXPECT_EQ(m.files[i].ignorable, wants[i].ignorable) << wants[i].path;
  }
  // One pack, spelled as the tag that comes first in key order; a pack with
  // no pattern on this platform is not listed.
  ASSERT_EQ(m.packs.size(), 1u);
  // "pack_DLC" sorts before "pack_dlc" because upper-case letters have lower codes, so its
  // spelling names the pack that a.pak and b.pak share.
  EXPECT_EQ(*m.packs.begin(), "DLC");
  EXPECT_TRUE(m.files[3].hasAnyTag({"PACK_dlc"}));
  EXPECT_FALSE(m.files[5].hasAnyTag({"pack_dlc", "exe"}));
}

TEST(KavdParseKavp, ZipSectionReadsUnpackedSizeAndEntries)
{
  KavpTestManifest source = tag_files();
  source.files[0].unpackedSize = 4321;
  // The blank entry in the middle must be dropped, which moves "two.txt" from index 2 to index 1.
  source.files[0].zipPaths = {"x/one.txt", "", "two.txt"};
  source.files[4].unpackedSize = 99;
  source.files[4].zipPaths = {"ignored.txt"};
  source.tags["bin"][""] = {"readme.txt"};
  KavpManifest m;
  ASSERT_TRUE(parse(source.bytes(), m));
  EXPECT_EQ(m.files[0].unpackedSize, 4321);
  ASSERT_EQ(m.files[0].zipPaths.size(), 2u);
  EXPECT_EQ(m.files[0].zipPaths[0].str(), "x/one.txt");
  EXPECT_EQ(m.files[0].zipPaths[1].str(), "two.txt");
  // Not a zip section: its "zip" and "zipp" are not read.
  EXPECT_EQ(m.files[4].unpackedSize, 0);
  EXPECT_TRUE(m.files[4].zipPaths.empty());
}

// The same bytes are parsed before and after the platform is registered. Only "exe" and "bin" take
// up the extra platform's patterns; readme.txt, listed under "app", keeps kind 0.
TEST(KavdParseKavp, ExtraExecutablePlatformsAddToExeAndBin)
{
  KavpTestManifest source = tag_files();
  source.tags["exe"]["kavtestplatform"] = {"bin/tool"};
  source.tags["bin"]["kavtestplatform"] = {"toolbox"};
  source.tags["app"]["kavtestplatform"] = {"readme.txt"};
  KavpManifest m;
  ASSERT_TRUE(parse(source.bytes(), m));
  EXPECT_EQ(m.files[1].kind, 0);

  // The call takes no record, yet it changes later parses, so the setting outlives this block. The
  // parse that expects kind 0 has to come first, and the made-up platform name keeps the other
  // tests here unaffected.
  kavd_add_executable_platform("kavtestplatform");
  ASSERT_TRUE(parse(source.bytes(), m));
  EXPECT_EQ(m.files[1].kind, KAVD_KIND_EXE);
  EXPECT_EQ(m.files[2].kind, KAVD_KIND_BIN);
  EXPECT_EQ(m.files[0].kind, 0);
}

TEST(KavdParseKavp, FlagsKeepPiecesAndSections)
{
  KavpTestManifest source = three_files();
  // The explicit length 4 keeps the NUL inside the data; the size check further down would
  // otherwise see 2.
  source.sections = {{"sign", "signature bytes"}, {"zz_archive", std::string("PK\0\1", 4)}};
  KavParserVal doc = source.tree();
  // A top-level value that is not text: it is still listed as a section, but with empty bytes.
  doc["odd"] = int64_t(5);
  const std::string bytes = KavpTestManifest::encode(doc);

  KavpManifest m;
  ASSERT_TRUE(parse(bytes, m, 0));
  EXPECT_TRUE(m.pieces.empty());
  EXPECT_TRUE(m.sections.empty());

  ASSERT_TRUE(parse(bytes, m, KAVD_KEEP_PIECES));
  EXPECT_EQ(m.pieces, doc.find("info").find("pieces").getString());
  EXPECT_TRUE(m.sections.empty());

  // The extra bit 4 must have no effect. The pieces kept by the previous parse must be gone, since
  // m is reused, and "info" and "kavp" must not show up among the sections.
  ASSERT_TRUE(parse(bytes, m, KAVD_KEEP_SECTIONS | 4));
  EXPECT_TRUE(m.pieces.empty());
  std::vector<std::string> keys;
  for (const auto &[key, value] : m.sections)
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"odd", "sign", "zz_archive"}));
  EXPECT_EQ(m.sections["sign"], KavpTestManifest::toVector("signature bytes"));
  EXPECT_EQ(m.sections["zz_archive"].size(), 4u);
  EXPECT_TRUE(m.sections["odd"].empty());
}

// A file that cannot be read leaves the record as it was, with its three files, whereas bytes that
// fail to parse empty it.
TEST(KavdLoadKavp, ReadsTheFileOrLeavesTheRecord)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  KavpManifest m;
  ASSERT_TRUE(parse(three_files().bytes(), m));
  {
    // The inner block ends this log before the second one is created.
    KavdTestLog log;
    EXPECT_FALSE(kavd_load_kavp(KavPath(dir / "missing.kavp"), m, 0));
    // The slash binds tighter than the plus, so the full path is built first and then appended to
    // the message.
    EXPECT_TRUE(log.hasLine("Couldn't load file " + dir / "missing.kavp"));
    EXPECT_EQ(m.files.size(), 3u);
  }
  KavpTestManifest other = tag_files();
  ASSERT_TRUE(write_text(dir / "game.kavp", other.bytes()));
  KavdTestLog log;
  ASSERT_TRUE(kavd_load_kavp(KavPath(dir / "game.kavp"), m, 0));
  EXPECT_TRUE(log.hasLine("Parsing " + dir / "game.kavp" + "..."));
  EXPECT_EQ(m.files.size(), other.files.size());
}

// The "pack_" prefix is matched without regard to case, and the rest keeps its spelling: "PACK_Hd"
// gives "Hd". A prefix with nothing after it gives null, as does a null tag.
TEST(KavdPackNames, TagsNamesAndPlatforms)
{
  EXPECT_EQ(kavd_pack_tag("hd"), "pack_hd");
  struct Case
  {
    const char *tag;
    const char *name;
  };
  const Case cases[] = {{"pack_hd", "hd"}, {"PACK_Hd", "Hd"}, {"pack_", nullptr}, {"pack", nullptr},
    {"xpack_hd", nullptr}, {"", nullptr}, {nullptr, nullptr}};
  for (const Case &c : cases)
  {
    const char *got = kavd_pack_name(c.tag);
    // Null results need their own branch, because EXPECT_STREQ compares text; the message there
    // also guards against streaming a null tag.
    if (c.name)
      EXPECT_STREQ(got, c.name) << c.tag;
    else
      EXPECT_EQ(got, nullptr) << (c.tag ? c.tag : "null");
  }
  for (const char *p : {"pc", "win64", "mac", "linux", "android", "ps4", "ps5", "xbone", "scarlett", "nswitch", "ios"})
    EXPECT_TRUE(kavd_is_known_platform(p)) << p;
  // Platform names are compared exactly: "mac" is known, "Mac" and "macos" are not.
  for (const char *p : {"Mac", "", "macos", "win32"})
    EXPECT_FALSE(kavd_is_known_platform(p)) << p;
}
