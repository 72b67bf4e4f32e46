#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>
#include <kav/kavdManifest.h>
#include <kav/kavdStorage.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <libtorrent/error.hpp>
#include <libtorrent/operations.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{



// A manifest, its torrent and the storage state over a game folder (and a
// contents cache when asked for).
struct ResumeFixture : ::testing::Test
{
  // The three files most cases use.
  void make(int64_t pieceLength = L, bool withCache = true)
  {
    makeWith({{"a.bin", pattern(2 * L, 'a'), 1000}, {"b.bin", pattern(L + 1, 'b'), 2000}, {"c.txt", "hello", 3000}},
      pieceLength, withCache, 20);
  }
  void makeWith(const std::vector<KavpTestFile> &files, int64_t pieceLength, bool withCache, int filePool)
  {
    m.pieceLength = pieceLength;
    m.files = files;
    bytes = m.bytes();
    ASSERT_TRUE(kavd_parse_kavp(KavpTestManifest::toVector(bytes), manifest, 0));
    info = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), static_cast<long>(bytes.size())),
      lt::from_span);
    game = KavPath(root.str() + "/game");
    if (withCache)
      cache = KavPath(root.str() + "/cache");
    state = std::make_unique<LtStorageState>(&manifest, &game, &cache, &keep, &tolerant);
    ASSERT_TRUE(state->attach(filePool, info->files(), info->info_hashes().get_best(), nullptr));
  }
  void installAll()
  {
    for (const KavpTestFile &f : m.files)
      put_file(root.str() + "/game/" + f.path, f.content);
  }
  lt::entry build(const std::vector<bool> &selected = {true, true, true}, const std::vector<bool> &present = {})
  {
    lt::entry rd;
    EXPECT_TRUE(kavd_build_resume_data(rd, game, *info, info->files(), selected, present, nullptr, cache));
    return rd;
  }
  bool verify(const lt::entry &rd, lt::storage_error &ec)
  {
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), rd);
    lt::error_code err;
    lt::bdecode_node node = lt::bdecode(buf, err);
    EXPECT_FALSE(err);
    return state->verifyResume(node, ec);
  }

  TempFolder root;
  KavpTestManifest m;
  std::string bytes;
  KavpManifest manifest;
  std::shared_ptr<lt::torrent_info> info;
  KavPath game, cache;
  uint8_t keep = 0, tolerant = 0;
  std::unique_ptr<LtStorageState> state;
  KavdTestLog log;
};

TEST_F(ResumeFixture, BuiltDataVerifies)
{
  make();
  installAll();
  lt::entry rd = build();
  EXPECT_EQ(rd["blocks per piece"].integer(), 1);
  EXPECT_EQ(rd["pieces"].string(), std::string(5, '\3'));
  EXPECT_EQ(rd["mapped_files"].list().size(), 4u);
  EXPECT_EQ(rd["mapped_files"].list()[0].string(), "game/a.bin");
  EXPECT_EQ(rd["info-hash"].string(), info->info_hashes().v1.to_string());
  lt::storage_error ec;
  ASSERT_TRUE(verify(rd, ec)) << ec.ec.message();
  for (int32_t f = 0; f < 3; ++f)
    EXPECT_TRUE(state->isFileComplete(f)) << f;
  for (int32_t p = 0; p < 5; ++p)
    EXPECT_TRUE(state->isPieceComplete(p)) << p;
  EXPECT_TRUE(log.hasLine("Resume info with no piece status") == false);
  EXPECT_FALSE(log.linesStartingWith("Inited LT-storage from resume for ").empty());
  // The verified files got the manifest's times.
  EXPECT_EQ(kav_file_time(KavPath(root.str() + "/game/b.bin")), 2000);
}

TEST_F(ResumeFixture, ChangedFilesFailVerification)
{
  struct Case
  {
    const char *name;
    std::function<void(const std::string &)> change;
    int error;
    const char *line;
  };
  const std::vector<Case> cases = {
    {"time", [](const std::string &p) { kavd_set_file_time(KavPath(p), 123456, false); }, 135,
      "File %s time 123456 mismatch with resume info time "},
    {"size", [](const std::string &p) { std::ofstream(p, std::ios::binary | std::ios::app) << "x"; }, 134,
      "File %s size 16386 mismatch with resume info size 16385"},
  };
  for (const Case &c : cases)
  {
    make();
    installAll();
    lt::entry rd = build();
    const std::string path = root.str() + "/game/b.bin";
    c.change(path);
    lt::storage_error ec;
    EXPECT_FALSE(verify(rd, ec)) << c.name;
    EXPECT_EQ(ec.ec, lt::error_code(c.error, lt::libtorrent_category())) << c.name;
    EXPECT_EQ(static_cast<int>(ec.file()), 1) << c.name;
    EXPECT_EQ(ec.operation, lt::operation_t::check_resume) << c.name;
    std::string line = c.line;
    line.replace(line.find("%s"), 2, path);
    EXPECT_EQ(log.linesStartingWith(line).size(), 1u) << c.name << ": " << line;
  }
}

TEST_F(ResumeFixture, MalformedKeysAreRefused)
{
  struct Case
  {
    const char *name;
    std::function<void(lt::entry &)> damage;
    int error;
    const char *firstLine;
  };
  const std::vector<Case> cases = {
    {"no mapped_files", [](lt::entry &rd) { rd.dict().erase("mapped_files"), rd.dict().erase("file sizes"); }, 131,
      "No files in resume info"},
    {"empty mapped_files", [](lt::entry &rd) { rd["mapped_files"] = lt::entry::list_type(); }, 131,
      "No files in resume info"},
    {"no priorities", [](lt::entry &rd) { rd.dict().erase("file_priority"); }, 131,
      "No file priorities in resume info"},
    {"no sizes", [](lt::entry &rd) { rd["file sizes"] = "x"; }, 131, "No file sizes in resume info"},
    {"unequal lists", [](lt::entry &rd) { rd["file_priority"].list().pop_back(); }, 133, nullptr},
    {"blocks per piece 0, empty list",
      [](lt::entry &rd) {
        rd["blocks per piece"] = 0;
        rd["unfinished"] = lt::entry::list_type();
      },
      137, "Block per piece not found in resume"},
    {"blocks per piece above the piece length",
      [](lt::entry &rd) {
        rd["blocks per piece"] = L + 1;
        rd["unfinished"] = lt::entry::list_type();
      },
      137, "Block per piece not found in resume"},
    {"unfinished piece past the table",
      [](lt::entry &rd) {
        lt::entry item;
        item["piece"] = 5;
        item["bitmask"] = std::string(1, '\1');
        rd["unfinished"].list().push_back(item);
      },
      141, nullptr},
    {"unfinished item not a dictionary", [](lt::entry &rd) { rd["unfinished"].list().push_back(lt::entry(3)); }, 141,
      nullptr},
  };
  for (const Case &c : cases)
  {
    make();
    installAll();
    lt::entry rd = build();
    c.damage(rd);
    std::unique_ptr<KavdTestLog> caseLog = std::make_unique<KavdTestLog>();
    lt::storage_error ec;
    EXPECT_FALSE(verify(rd, ec)) << c.name;
    EXPECT_EQ(ec.ec, lt::error_code(c.error, lt::libtorrent_category())) << c.name;
    EXPECT_EQ(static_cast<int>(ec.file()), -1) << c.name;
    EXPECT_EQ(ec.operation, lt::operation_t::check_resume) << c.name;
    if (c.firstLine)
    {
      ASSERT_FALSE(caseLog->appCalls().empty()) << c.name;
      EXPECT_EQ(caseLog->appCalls().front(), c.firstLine) << c.name;
    }
  }
}

TEST_F(ResumeFixture, UnfinishedPiecesCreditTheirBlocks)
{
  struct Case
  {
    int64_t perPiece;
    int32_t piece;
    std::string mask;
    int32_t bytes;
  };
  const std::vector<Case> cases = {
    {1, 0, "\x01", L},
    {16, 0, "\xff\xff", L},
    {16, 0, std::string("\x03\x00", 2), 2 * 1024},
    {16, 0, "\xff", 0},                // wrong mask length: skipped
    {12, 0, "\xff", 8 * (L / 12)},     // one mask byte: only 8 of 12 blocks
    {16, 3, "\xff\xff", 1},            // b.bin's last piece holds 1 byte
    {16, 4, std::string("\x02\x00", 2), 0}, // c.txt's 5 bytes all lie in block 0
  };
  for (const Case &c : cases)
  {
    make();
    lt::entry rd = build({false, false, false});
    rd["pieces"] = std::string(5, '\0');
    rd["blocks per piece"] = c.perPiece;
    lt::entry item;
    item["piece"] = c.piece;
    item["bitmask"] = c.mask;
    rd["unfinished"].list().push_back(item);
    lt::storage_error ec;
    EXPECT_TRUE(verify(rd, ec)) << c.perPiece << " " << ec.ec.message();
    EXPECT_EQ(state->pieceBytes(c.piece), c.bytes) << c.perPiece << " piece " << c.piece;
  }
}

TEST_F(ResumeFixture, BlocksPerPieceFollowsThePieceLength)
{
  for (auto [length, perPiece] : {std::pair<int64_t, int64_t>{4194304, 256}, {8192, 1}, {16384, 1}, {32768, 2}})
  {
    KavpTestManifest t;
    t.pieceLength = length;
    t.files = {{"x", "abc", 1}};
    std::string b = t.bytes();
    lt::torrent_info ti(lt::span<char const>(b.data(), static_cast<long>(b.size())), lt::from_span);
    lt::entry rd;
    ASSERT_TRUE(kavd_build_resume_data(rd, KavPath(root.str()), ti, ti.files(), {true}, {}, nullptr, KavPath()));
    EXPECT_EQ(rd["blocks per piece"].integer(), perPiece) << length;
  }
}

TEST_F(ResumeFixture, BuilderMarksSelectedFilesAndPresentPieces)
{
  make();
  installAll();
  // No present pieces given: every selected file counts as complete.
  lt::entry rd = build({true, false, true});
  EXPECT_EQ(rd["pieces"].string(), std::string("\3\3\0\0\3", 5));
  const lt::entry::list_type &sizes = rd["file sizes"].list();
  const std::vector<int64_t> priorities = {1, 0, 0, 1};
  const std::vector<int64_t> complete = {1, 0, 0, 1};
  for (size_t t = 0; t < 4; ++t)
  {
    EXPECT_EQ(rd["file_priority"].list()[t].integer(), priorities[t]) << t;
    EXPECT_EQ(sizes[t].list()[2].integer(), complete[t]) << t;
  }
  EXPECT_EQ(sizes[1].list()[0].integer(), L + 1); // unselected, still measured
  EXPECT_EQ(sizes[2].list()[0].integer(), L - 1); // the pad's own size

  // Given present pieces: a file missing one of them is not complete.
  rd = build({true, true, true}, {true, false, true, true, true});
  EXPECT_EQ(rd["pieces"].string(), std::string("\3\0\3\3\3", 5));
  EXPECT_EQ(rd["file sizes"].list()[0].list()[2].integer(), 0);
  EXPECT_EQ(rd["file sizes"].list()[1].list()[2].integer(), 1);

  KavEvent stop;
  stop.set();
  lt::entry stopped;
  EXPECT_FALSE(kavd_build_resume_data(stopped, game, *info, info->files(), {true, true, true}, {}, &stop, cache));
}

TEST_F(ResumeFixture, IncompleteGameFileMovesIntoTheCache)
{
  make();
  installAll();
  lt::entry rd = build();
  std::string pieces = rd["pieces"].string();
  pieces[1] = 0; // a.bin not fully verified
  rd["pieces"] = pieces;
  // Its time no longer matches, but a file moved into the cache is not time-checked.
  kavd_set_file_time(KavPath(root.str() + "/game/a.bin"), 99, false);
  lt::storage_error ec;
  ASSERT_TRUE(verify(rd, ec)) << ec.ec.message();
  EXPECT_FALSE(state->isFileComplete(0));
  EXPECT_TRUE(state->isFileComplete(1));
  EXPECT_FALSE(kav_path_exists(KavPath(root.str() + "/game/a.bin")));
  EXPECT_TRUE(kav_path_exists(KavPath(root.str() + "/cache/a.bin")));
  EXPECT_EQ(state->filePath(0).str(), root.str() + "/cache/a.bin");
}

TEST_F(ResumeFixture, SavedStateVerifiesAgain)
{
  make();
  // Download a.bin and c.txt through the state; b.bin stays missing.
  for (int32_t p : {0, 1, 4})
  {
    const KavdPieceRecord r = state->pieces()[p];
    std::string data = m.files[r.file].content.substr(r.offset, r.size);
    lt::span<char const> buf(data.data(), static_cast<long>(data.size()));
    lt::storage_error ec;
    ASSERT_GT(state->writev(lt::span<const lt::span<char const>>(&buf, 1), p, 0, ec), 0);
    state->pieceFinished(p);
  }
  lt::entry rd = build({true, true, true}, {true, true, false, false, true});
  lt::entry saved;
  state->writeResume(saved);
  EXPECT_EQ(saved["pieces"].string(), std::string("\3\3\0\0\3", 5));
  const lt::entry::list_type &sizes = saved["file sizes"].list();
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[0].list()[0].integer(), 2 * L);
  EXPECT_EQ(sizes[1].list()[0].integer(), 0); // nowhere on disk
  EXPECT_EQ(sizes[2].list()[0].integer(), 0); // pad
  rd["file sizes"] = saved["file sizes"];
  rd["pieces"] = saved["pieces"];

  LtStorageState fresh(&manifest, &game, &cache, &keep, &tolerant);
  ASSERT_TRUE(fresh.attach(20, info->files(), info->info_hashes().get_best(), nullptr));
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), rd);
  lt::error_code err;
  lt::bdecode_node node = lt::bdecode(buf, err);
  lt::storage_error ec;
  ASSERT_TRUE(fresh.verifyResume(node, ec)) << ec.ec.message();
  EXPECT_TRUE(fresh.isFileComplete(0));
  EXPECT_FALSE(fresh.isFileComplete(1));
  EXPECT_TRUE(fresh.isPieceComplete(4));
  EXPECT_FALSE(fresh.isPieceComplete(2));
}
} // namespace

namespace
{
// One file of two 64 KiB pieces (four blocks each) and its storage state.
struct MultiBlockResume : ResumeFixture
{
  void SetUp() override { makeWith({{"big.bin", pattern(size_t(8 * L), 'q'), 5000}}, 4 * L, false, 4); }
  void writeBlock(int32_t piece, int32_t block)
  {
    const std::string data = m.files[0].content.substr(size_t(piece * 4 * L + block * L), size_t(L));
    lt::span<char const> buf(data.data(), static_cast<long>(data.size()));
    lt::storage_error ec;
    ASSERT_EQ(state->writev(lt::span<const lt::span<char const>>(&buf, 1), piece, int32_t(block * L), ec), L);
  }
};
} // namespace

// The engine's own resume data of a stop in the middle of a piece, saved
// and loaded back: the blocks it had are credited, and the engine reads the
// same blocks from what was saved.
TEST_F(MultiBlockResume, BlocksOfAnUnfinishedPieceSurviveTheSave)
{
  writeBlock(0, 0);
  writeBlock(0, 2);
  lt::add_torrent_params atp;
  atp.ti = info;
  atp.info_hashes = info->info_hashes();
  atp.unfinished_pieces[lt::piece_index_t(0)] = lt::bitfield(4);
  atp.unfinished_pieces[lt::piece_index_t(0)].set_bit(0);
  atp.unfinished_pieces[lt::piece_index_t(0)].set_bit(2);
  lt::entry rd = lt::write_resume_data(atp);
  lt::entry lists;
  ASSERT_TRUE(kavd_build_resume_data(lists, game, *info, info->files(), {true}, {false, false}, nullptr, cache));
  for (const char *key : {"mapped_files", "file_priority"})
    rd[key] = lists[key];
  state->writeResume(rd);
  EXPECT_EQ(rd["blocks per piece"].integer(), 4);
  EXPECT_EQ(rd["max_connections"].integer(), 2147483647);
  // Ours: lowest bit first.
  EXPECT_EQ(rd["unfinished"].list().at(0)["bitmask"].string(), std::string(1, char(0x05)));

  std::string saved;
  lt::bencode(std::back_inserter(saved), rd);
  lt::error_code err;
  lt::storage_error ec;
  ASSERT_TRUE(state->verifyResume(lt::bdecode(saved, err), ec)) << ec.ec.message();
  EXPECT_EQ(state->pieceBytes(0), 2 * L);
  EXPECT_TRUE(log.linesStartingWith("Block per piece not found in resume").empty());

  const std::string forEngine = kavd_resume_for_engine(saved);
  lt::add_torrent_params back = lt::read_resume_data(forEngine, err);
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(back.unfinished_pieces.count(lt::piece_index_t(0)), 1u);
  const lt::bitfield &blocks = back.unfinished_pieces[lt::piece_index_t(0)];
  EXPECT_TRUE(blocks.get_bit(0));
  EXPECT_FALSE(blocks.get_bit(1));
  EXPECT_TRUE(blocks.get_bit(2));
  EXPECT_FALSE(blocks.get_bit(3));
}

// Resume data whose file records match what is on disk, claiming every
// piece: a claim holds only for a file there with the manifest's size and
// the recorded time; a file with another time is hashed again.
TEST_F(ResumeFixture, ClaimsOfMissingShortAndChangedFilesAreNotTrusted)
{
  make(L, false);
  installAll();
  const std::string a = root.str() + "/game/a.bin", b = root.str() + "/game/b.bin", c = root.str() + "/game/c.txt";
  lt::entry rd = build();
  ASSERT_TRUE(kav_delete_file(KavPath(a)));
  ASSERT_TRUE(kavd_truncate_file(KavPath(), KavPath(b), 10));
  ASSERT_TRUE(kavd_set_file_time(KavPath(c), 777, false));
  const KavPath paths[] = {KavPath(a), KavPath(b), KavPath()};
  for (int t : {0, 1})
  {
    const KavPath &p = paths[t];
    const int64_t size = kav_file_size(p);
    rd["file sizes"].list()[size_t(t)] =
      lt::entry::list_type{lt::entry(size < 0 ? 0 : size), lt::entry(size < 0 ? 0 : kav_file_time(p))};
  }
  ASSERT_TRUE(kavd_drop_untrue_claims(rd, *info, manifest.files, game, cache, false));
  // a.bin: pieces 0-1, b.bin: 2-3 (then its pad), c.txt: 4.
  EXPECT_EQ(rd["pieces"].string(), std::string("\0\0\0\0\3", 5));
  EXPECT_EQ(log.linesStartingWith("File " + c + " is not as resume info says (size 5, time 777): 1 of 1").size(), 1u);
  // The records now say what is on disk: nothing left to drop.
  EXPECT_FALSE(kavd_drop_untrue_claims(rd, *info, manifest.files, game, cache, false));
  lt::storage_error ec;
  ASSERT_TRUE(verify(rd, ec)) << ec.ec.message();
  EXPECT_FALSE(state->isFileComplete(0));
  EXPECT_FALSE(state->isFileComplete(1));
  EXPECT_TRUE(state->isFileComplete(2));
  for (int32_t p = 0; p < 4; ++p)
    EXPECT_FALSE(state->isPieceComplete(p)) << p;
}

// The storage's own check, whatever came before it: records that agree
// with a missing file (0, 0) or a short one do not make its claimed pieces
// or blocks true; the engine checks the files instead. A file nothing is
// claimed of may be missing.
TEST_F(ResumeFixture, ClaimsOfAMissingOrShortFileFailTheCheckEvenWhenItsRecordAgrees)
{
  struct Case
  {
    const char *name;
    int file;
    int64_t shortSize; // -1: missing
    bool blocksOnly;
  } cases[] = {
    {"missing", 0, -1, false},
    {"short", 1, 2, false},
    {"missingWithBlocks", 1, -1, true},
  };
  for (const Case &c : cases)
  {
    make(L, false);
    installAll();
    lt::entry rd = build();
    const std::string path = root.str() + "/game/" + m.files[size_t(c.file)].path;
    if (c.shortSize < 0)
      ASSERT_TRUE(kav_delete_file(KavPath(path))) << c.name;
    else
      ASSERT_TRUE(kavd_truncate_file(KavPath(), KavPath(path), c.shortSize)) << c.name;
    const int64_t size = c.shortSize < 0 ? 0 : c.shortSize;
    rd["file sizes"].list()[size_t(c.file)] =
      lt::entry::list_type{lt::entry(size), lt::entry(c.shortSize < 0 ? 0 : kav_file_time(KavPath(path)))};
    if (c.blocksOnly)
    {
      // b.bin holds pieces 2 and 3: none claimed whole, one block of 2.
      rd["pieces"].string()[2] = rd["pieces"].string()[3] = 0;
      rd["unfinished"] =
        lt::entry::list_type{lt::entry::dictionary_type{{"piece", 2}, {"bitmask", std::string(1, '\1')}}};
    }
    log.clear();
    lt::storage_error ec;
    EXPECT_FALSE(verify(rd, ec)) << c.name;
    EXPECT_EQ(ec.ec, lt::error_code(lt::errors::mismatching_file_size, lt::libtorrent_category())) << c.name;
    EXPECT_EQ(static_cast<int>(ec.file()), c.file) << c.name;
    const std::string line = "File " + path + " size " + std::to_string(size) + " is not the manifest's " +
                             std::to_string(m.files[size_t(c.file)].content.size()) +
                             ", but resume info claims its pieces";
    EXPECT_EQ(log.linesStartingWith(line).size(), 1u) << c.name << ": " << line;
  }

  // Nothing claimed of the missing file: the data holds, the file is not
  // complete.
  make(L, false);
  installAll();
  const std::string b = root.str() + "/game/b.bin";
  ASSERT_TRUE(kav_delete_file(KavPath(b)));
  lt::entry rd = build({true, true, true}, {true, true, false, false, true});
  lt::storage_error ec;
  ASSERT_TRUE(verify(rd, ec)) << ec.ec.message();
  EXPECT_FALSE(state->isFileComplete(1));
  EXPECT_TRUE(state->isFileComplete(0));
}

// A process that ends after the last piece of a file reached the cache but
// before the file moved: the next start's claims (checked by hashing, as
// its time is not the recorded one) hold, and the move ends there, the file
// taking its manifest time.
TEST_F(ResumeFixture, AWholeFileLeftInTheCacheMovesWhenItsClaimsHold)
{
  make(L, true);
  installAll();
  const std::string inGame = root.str() + "/game/a.bin", inCache = root.str() + "/cache/a.bin";
  lt::entry rd = build();
  kav_create_folders(KavPath(inCache).parent());
  ASSERT_EQ(std::rename(inGame.c_str(), inCache.c_str()), 0);
  ASSERT_TRUE(kavd_set_file_time(KavPath(inCache), 4444, false));
  ASSERT_TRUE(kavd_drop_untrue_claims(rd, *info, manifest.files, game, cache, false));
  EXPECT_EQ(rd["pieces"].string(), std::string(5, '\3')) << "every piece of a.bin hashes right in the cache";
  lt::storage_error ec;
  ASSERT_TRUE(verify(rd, ec)) << ec.ec.message();
  EXPECT_TRUE(state->isFileComplete(0));
  std::vector<uint8_t> moved;
  ASSERT_TRUE(kav_read_file(KavPath(inGame), moved));
  EXPECT_TRUE(std::string(moved.begin(), moved.end()) == m.files[0].content);
  EXPECT_FALSE(kav_path_exists(KavPath(inCache)));
  EXPECT_EQ(kav_file_time(KavPath(inGame)), 1000);
}

// A file first made after the save (the cache copy of a file just begun)
// claims nothing, but its record said "no file": the record becomes what is
// on disk and its blocks' entries go, so the storage's check holds instead
// of rejecting the whole data.
TEST_F(ResumeFixture, AFileMadeAfterTheSaveGetsTheRecordOfWhatIsThere)
{
  make(L, true);
  lt::entry rd = build({true, true, true}, {false, false, false, false, false});
  rd["unfinished"] = lt::entry::list_type{lt::entry::dictionary_type{{"piece", 2}, {"bitmask", std::string(1, '\1')}}};
  rd["blocks per piece"] = 1;
  put_file(root.str() + "/cache/b.bin", std::string(size_t(L + 1), '\0'));
  {
    lt::entry untouched = rd;
    lt::storage_error ec;
    EXPECT_FALSE(verify(untouched, ec)) << "the record says no file";
  }
  ASSERT_TRUE(kavd_drop_untrue_claims(rd, *info, manifest.files, game, cache, false));
  EXPECT_TRUE(rd["unfinished"].list().empty());
  EXPECT_EQ(rd["file sizes"].list()[1].list()[0].integer(), L + 1);
  lt::storage_error ec;
  ASSERT_TRUE(verify(rd, ec)) << ec.ec.message();
  EXPECT_FALSE(state->isFileComplete(1));
  EXPECT_EQ(state->pieceBytes(2), 0);
}
