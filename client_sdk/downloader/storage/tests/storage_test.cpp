// The storage state libtorrent's session reads and writes through: the piece
// table over files and pads, reads and writes at file ends, completion,
// file errors, parallel transfers, planted links and its assertions.
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <testing/plantedLinks.h>

#include <kav/kavFiles.h>
#include <kav/kavdManifest.h>
#include <kav/kavdStorage.h>

#include <libtorrent/error.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/torrent_info.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{



// A manifest and the torrent libtorrent makes of the same bytes.
struct Torrent
{
  explicit Torrent(const KavpTestManifest &m)
  {
    std::string bytes = m.bytes();
    EXPECT_TRUE(kavd_parse_kavp(KavpTestManifest::toVector(bytes), manifest, 0));
    info = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), static_cast<long>(bytes.size())),
      lt::from_span);
  }
  KavpManifest manifest;
  std::shared_ptr<lt::torrent_info> info;
};

KavpTestManifest three_files()
{
  KavpTestManifest m;
  m.pieceLength = L;
  m.files = {{"a.bin", pattern(2 * L, 'a'), 1000}, {"b.bin", pattern(L + 1, 'b'), 2000}, {"c.txt", "hello", 3000}};
  return m;
}

struct StorageFixture : ::testing::Test
{
  void make(const KavpTestManifest &m, bool withCache = true, int32_t pool = 20)
  {
    torrent = std::make_unique<Torrent>(m);
    game = KavPath(root.str() + "/game");
    if (withCache)
      cache = KavPath(root.str() + "/cache");
    state = std::make_unique<LtStorageState>(&torrent->manifest, &game, &cache, &keep, &tolerant);
    ASSERT_TRUE(state->attach(pool, torrent->info->files(), torrent->info->info_hashes().get_best(),
      [this](int32_t t) { completed.push_back(t); }));
  }

  int32_t write(int32_t piece, int32_t offset, const std::string &data, lt::storage_error &ec)
  {
    lt::span<char const> buf(data.data(), static_cast<long>(data.size()));
    return state->writev(lt::span<const lt::span<char const>>(&buf, 1), piece, offset, ec);
  }
  int32_t read(int32_t piece, int32_t offset, std::string &out, lt::storage_error &ec)
  {
    lt::span<char> buf(out.data(), static_cast<long>(out.size()));
    return state->readv(lt::span<const lt::span<char>>(&buf, 1), piece, offset, ec);
  }
  // Writes piece p's bytes as the torrent holds them (file bytes, then pad).
  void writePiece(const KavpTestManifest &m, int32_t p)
  {
    const KavdPieceRecord &r = state->pieces()[p];
    std::string data = m.files[r.file].content.substr(r.offset, r.size);
    data.resize(static_cast<size_t>(torrent->info->piece_size(lt::piece_index_t(p))), '\0');
    lt::storage_error ec;
    ASSERT_EQ(write(p, 0, data, ec), static_cast<int32_t>(data.size())) << ec.ec.message();
  }

  TempFolder root;
  KavPath game, cache;
  uint8_t keep = 0, tolerant = 0;
  std::unique_ptr<Torrent> torrent;
  std::unique_ptr<LtStorageState> state;
  std::vector<int32_t> completed;
  std::unique_ptr<KavdTestLog> log = std::make_unique<KavdTestLog>();
  void clearLog()
  {
    log.reset();
    log = std::make_unique<KavdTestLog>();
  }
};

TEST_F(StorageFixture, TablesFollowTheTorrentLayout)
{
  make(three_files());
  EXPECT_EQ(state->torrentToManifest(), (std::vector<int32_t>{0, 1, -1, 2}));
  std::vector<std::tuple<int32_t, int64_t, int32_t>> got;
  for (const KavdPieceRecord &r : state->pieces())
    got.emplace_back(r.file, r.offset, r.size);
  EXPECT_EQ(got, (std::vector<std::tuple<int32_t, int64_t, int32_t>>{
                   {0, 0, L}, {0, L, L}, {1, 0, L}, {1, L, 1}, {2, 0, 5}}));
  EXPECT_EQ(state->filePieces(), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {2, 3}, {4, 4}}));
  // The same file list as libtorrent's own reading of the manifest.
  const lt::file_storage &fs = torrent->info->files();
  ASSERT_EQ(fs.num_files(), 4);
  for (int t = 0; t < fs.num_files(); ++t)
  {
    int32_t m = state->torrentToManifest()[t];
    EXPECT_EQ(fs.pad_file_at(lt::file_index_t(t)), m < 0) << t;
    if (m >= 0)
    {
      EXPECT_EQ(fs.file_size(lt::file_index_t(t)), torrent->manifest.files[m].size) << t;
    }
  }
  EXPECT_FALSE(state->anyFileExists());
}

TEST_F(StorageFixture, IndexConversions)
{
  make(three_files());
  const lt::file_storage &fs = torrent->info->files();
  const std::vector<int32_t> toManifest = {0, 1, 2, 2, 3}; // index 4 = one past the end
  for (int32_t t = 0; t < 5; ++t)
    EXPECT_EQ(kavd_manifest_file_index(t, fs), toManifest[t]) << t;
  // All at once: every torrent file, none past the end.
  EXPECT_EQ(kavd_manifest_file_indices(fs), std::vector<int32_t>(toManifest.begin(), toManifest.end() - 1));
  const std::vector<int32_t> toTorrent = {0, 1, 3};
  for (int32_t m = 0; m < 3; ++m)
    EXPECT_EQ(kavd_torrent_file_index(m, torrent->manifest.files, fs), toTorrent[m]) << m;

  struct Bad
  {
    bool toManifest;
    int32_t index;
    const char *line;
  };
  for (const Bad &b : {Bad{true, -1, "Wrong torrent file index -1"}, Bad{true, 5, "Wrong torrent file index 5"},
         Bad{false, 4, "Wrong torrent file index 4"}, Bad{false, 3, "End of storage files list reached"}})
  {
    clearLog();
    int32_t got = b.toManifest ? kavd_manifest_file_index(b.index, fs)
                               : kavd_torrent_file_index(b.index, torrent->manifest.files, fs);
    EXPECT_EQ(got, 0) << b.line;
    EXPECT_EQ(log->linesStartingWith(b.line).size(), 1u) << b.line;
  }
}

TEST_F(StorageFixture, RefusesTorrentsItCannotMap)
{
  struct Case
  {
    const char *name;
    bool pads;
    int32_t pieceLength;
  };
  for (const Case &c : {Case{"missing pad", false, 0}, Case{"piece length 0", true, 0},
         Case{"piece length differs", true, static_cast<int32_t>(2 * L)}})
  {
    KavpTestManifest m = three_files();
    m.pads = c.pads;
    Torrent t(m);
    if (c.pads)
      t.manifest.pieceLength = c.pieceLength;
    KavPath g(root.str() + "/g"), none;
    LtStorageState s(&t.manifest, &g, &none, &keep, &tolerant);
    clearLog();
    EXPECT_FALSE(s.attach(20, t.info->files(), t.info->info_hashes().get_best(), nullptr)) << c.name;
    EXPECT_FALSE(log->linesStartingWith("Torrent refused").empty()) << c.name;
    EXPECT_TRUE(s.pieces().empty()) << c.name;
    lt::storage_error ec;
    std::string out(8, 'x');
    lt::span<char> buf(out.data(), 8);
    EXPECT_EQ(s.readv(lt::span<const lt::span<char>>(&buf, 1), 0, 0, ec), -1) << c.name;
  }
}

TEST_F(StorageFixture, ReadsAndWritesAtFileEnds)
{
  KavpTestManifest m = three_files();
  make(m);
  writePiece(m, 3); // b.bin's last piece: 1 byte in the file, the rest pad
  EXPECT_EQ(state->pieceBytes(3), 1);
  EXPECT_EQ(read_file(root.str() + "/cache/b.bin").size(), static_cast<size_t>(L + 1));

  std::string out(L, 'x');
  lt::storage_error ec;
  ASSERT_EQ(read(3, 0, out, ec), L);
  EXPECT_EQ(out[0], m.files[1].content[L]);
  EXPECT_EQ(out.find_first_not_of('\0', 1), std::string::npos);

  // A write that starts at or past the file's end writes and counts nothing.
  for (int32_t offset : {1, 100})
  {
    EXPECT_EQ(write(3, offset, std::string(50, 'z'), ec), 50);
    EXPECT_FALSE(ec);
    EXPECT_EQ(state->pieceBytes(3), 1);
  }
  EXPECT_EQ(read_file(root.str() + "/cache/b.bin").size(), static_cast<size_t>(L + 1));

  // A piece past the table.
  for (bool writing : {false, true})
  {
    lt::storage_error e;
    EXPECT_EQ(writing ? write(5, 0, "x", e) : read(5, 0, out, e), -1);
    EXPECT_EQ(e.ec, lt::errors::make_error_code(lt::errors::invalid_piece_index));
    EXPECT_EQ(e.ec.value(), 141);
    EXPECT_EQ(static_cast<int>(e.file()), -1);
    EXPECT_EQ(e.operation, writing ? lt::operation_t::partfile_write : lt::operation_t::partfile_read);
  }
  EXPECT_FALSE(state->pieceFinished(5));
  EXPECT_FALSE(state->pieceFinished(-1));
}

TEST_F(StorageFixture, CompletionMovesTheFileOnce)
{
  KavpTestManifest m = three_files();
  make(m);
  writePiece(m, 0);
  writePiece(m, 1);
  EXPECT_FALSE(state->isPieceComplete(0)); // bytes alone are not enough
  EXPECT_FALSE(state->pieceFinished(0));
  EXPECT_TRUE(state->isPieceComplete(0));
  state->pieceFailed(0);
  EXPECT_FALSE(state->isPieceComplete(0));
  EXPECT_EQ(state->pieceBytes(0), L);
  EXPECT_FALSE(state->pieceFinished(1));
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(state->pieceFinished(0));
  EXPECT_TRUE(state->isFileComplete(0));
  EXPECT_EQ(completed, std::vector<int32_t>{0});
  EXPECT_EQ(read_file(root.str() + "/game/a.bin"), m.files[0].content);
  EXPECT_FALSE(kav_path_exists(KavPath(root.str() + "/cache/a.bin")));
  EXPECT_EQ(state->filePath(0).str(), root.str() + "/game/a.bin");

  // Again finished: reported no second time.
  EXPECT_TRUE(state->pieceFinished(1));
  EXPECT_EQ(completed, std::vector<int32_t>{0});

  lt::storage_error ec;
  clearLog();
  EXPECT_EQ(write(0, 0, "zz", ec), -1);
  EXPECT_EQ(log->linesStartingWith("Couldn't grant write access to in-game file a.bin").size(), 1u);
  EXPECT_EQ(ec.ec.value(), EACCES);
  EXPECT_EQ(ec.operation, lt::operation_t::partfile_write);
  std::string out(L, 'x');
  ASSERT_EQ(read(1, 0, out, ec), L);
  EXPECT_EQ(out, m.files[0].content.substr(L));

  // b.bin completes as torrent file 1, c.txt (after the pad) as 3.
  for (int32_t p : {2, 3, 4})
  {
    writePiece(m, p);
    state->pieceFinished(p);
  }
  EXPECT_EQ(completed, (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(read_file(root.str() + "/game/b.bin"), m.files[1].content);
}

TEST_F(StorageFixture, MissingBytesCountThePiecesNotCompleteYet)
{
  KavpTestManifest m = three_files();
  make(m);
  // a.bin: pieces 0 and 1 (L each); b.bin: 2 (L) and 3 (1 byte); c.txt: 4.
  struct Step
  {
    const char *what;
    std::function<void()> run;
    std::vector<int64_t> missing; // per manifest file after the step
  };
  const Step steps[] = {
    {"nothing yet", [] {}, {2 * L, L + 1, 5}},
    {"bytes of piece 0, unverified", [&] { writePiece(m, 0); }, {2 * L, L + 1, 5}},
    {"piece 0 verified", [&] { state->pieceFinished(0); }, {L, L + 1, 5}},
    {"piece 2 written and verified", [&] { writePiece(m, 2), state->pieceFinished(2); }, {L, 1, 5}},
    {"piece 2 failed", [&] { state->pieceFailed(2); }, {L, L + 1, 5}},
    {"a.bin complete", [&] { writePiece(m, 1), state->pieceFinished(1); }, {0, L + 1, 5}},
  };
  for (const Step &s : steps)
  {
    s.run();
    std::vector<int64_t> got;
    for (int32_t f = 0; f < 3; ++f)
      got.push_back(state->missingBytes(f));
    EXPECT_EQ(got, s.missing) << s.what;
  }
  EXPECT_EQ(state->missingBytes(-1), 0);
  EXPECT_EQ(state->missingBytes(3), 0);
}

TEST_F(StorageFixture, WithoutCacheFilesLiveInTheGameFolder)
{
  KavpTestManifest m = three_files();
  make(m, false);
  writePiece(m, 4);
  EXPECT_EQ(read_file(root.str() + "/game/c.txt"), "hello");
  EXPECT_TRUE(state->pieceFinished(4));
  EXPECT_TRUE(state->isFileComplete(2));
  EXPECT_TRUE(completed.empty());
  // It carries the manifest's time, as a file moved out of a cache does.
  EXPECT_EQ(kav_file_time(KavPath(root.str() + "/game/c.txt")), 3000);
}

// The file layer with one failing call.
struct FailingOps
{
  static inline int failOpen = 0, failWrite = 0, failRead = 0, failTruncate = 0;
  static inline std::vector<std::string> opened;
  static int open(const char *r, const char *p, int f, mode_t m)
  {
    if (failOpen)
    {
      errno = failOpen;
      return -1;
    }
    opened.push_back(KavPath(p).fileName().str());
    return kavd_system_file_ops().open(r, p, f, m);
  }
  static ssize_t pread(int fd, void *b, size_t n, off_t o)
  {
    if (failRead)
    {
      errno = failRead;
      return -1;
    }
    return kavd_system_file_ops().pread(fd, b, n, o);
  }
  static ssize_t pwrite(int fd, const void *b, size_t n, off_t o)
  {
    if (failWrite)
    {
      errno = failWrite;
      return -1;
    }
    return kavd_system_file_ops().pwrite(fd, b, n, o);
  }
  static int ftruncate(int fd, off_t l)
  {
    if (failTruncate)
    {
      errno = failTruncate;
      return -1;
    }
    return kavd_system_file_ops().ftruncate(fd, l);
  }
  static void reset() { failOpen = failWrite = failRead = failTruncate = 0, opened.clear(); }
  static inline const KavdFileOps ops = {open, pread, pwrite, ftruncate, kavd_system_file_ops().fstat,
    kavd_system_file_ops().close};
};

struct FailingFixture : StorageFixture
{
  void SetUp() override
  {
    FailingOps::reset();
    kavd_set_file_ops(&FailingOps::ops);
  }
  void TearDown() override
  {
    state.reset();
    kavd_set_file_ops(nullptr);
  }
};

TEST_F(FailingFixture, FileErrorsReachTheEngine)
{
  struct Case
  {
    int *which;
    int error;
    bool reading;
    const char *line;
  };
  for (const Case &c : {Case{&FailingOps::failWrite, ENOSPC, false, "Couldn't write file "},
         Case{&FailingOps::failOpen, EMFILE, false, "Couldn't open file "},
         Case{&FailingOps::failOpen, EACCES, true, "Couldn't open file "},
         Case{&FailingOps::failTruncate, ENOSPC, false, "Couldn't set file "},
         Case{&FailingOps::failRead, EIO, true, "Couldn't read file "}})
  {
    KavpTestManifest m = three_files();
    make(m);
    writePiece(m, 2); // b.bin exists in the cache
    state->releaseFiles();
    if (c.which == &FailingOps::failTruncate)
      kav_delete_file(KavPath(root.str() + "/cache/b.bin"));
    *c.which = c.error;
    clearLog();
    lt::storage_error ec;
    std::string out(L, 'x');
    EXPECT_EQ(c.reading ? read(2, 0, out, ec) : write(2, 0, out, ec), -1) << c.line;
    EXPECT_EQ(ec.ec.value(), c.error) << c.line;
    EXPECT_EQ(ec.ec.category(), lt::system_category()) << c.line;
    EXPECT_EQ(static_cast<int>(ec.file()), 1) << c.line;
    EXPECT_EQ(ec.operation, c.reading ? lt::operation_t::partfile_read : lt::operation_t::partfile_write);
    EXPECT_EQ(log->linesStartingWith(c.line).size(), 1u) << c.line;
    if (!c.reading)
    {
      EXPECT_EQ(state->pieceBytes(2), L) << c.line; // only the first write counted
    }
    FailingOps::reset();
  }
}

// A full disk fails every write, a folder that cannot be written every
// open for writing: either is logged once per file and error.
TEST_F(FailingFixture, AWriteErrorIsLoggedOncePerFileAndError)
{
  struct Write
  {
    int32_t piece;
    int error;
    const char *file; // null: this error of this file was logged already
  };
  for (const auto &[which, prefix] : {std::pair{&FailingOps::failWrite, "Couldn't write file "},
         std::pair{&FailingOps::failOpen, "Couldn't open file "}})
  {
    make(three_files());
    // a.bin holds pieces 0 and 1, b.bin pieces 2 and 3.
    for (const Write &w : {Write{0, ENOSPC, "a.bin"}, Write{1, ENOSPC, nullptr}, Write{0, ENOSPC, nullptr},
           Write{2, ENOSPC, "b.bin"}, Write{3, ENOSPC, nullptr}, Write{1, EIO, "a.bin"}, Write{0, EIO, nullptr}})
    {
      *which = w.error;
      clearLog();
      lt::storage_error ec;
      EXPECT_EQ(write(w.piece, 0, "xyz", ec), -1) << prefix << w.piece;
      EXPECT_EQ(ec.ec.value(), w.error) << prefix << w.piece;
      const std::vector<std::string> lines = log->linesStartingWith(prefix);
      if (!w.file)
      {
        EXPECT_TRUE(lines.empty()) << prefix << w.piece << " " << w.error;
        continue;
      }
      ASSERT_EQ(lines.size(), 1u) << prefix << w.piece << " " << w.error;
      EXPECT_EQ(lines[0], prefix + root.str() + "/cache/" + w.file + ", error " + std::to_string(w.error));
    }
    FailingOps::reset();
  }
}

TEST_F(FailingFixture, FullPoolClosesTheFileOpenedFirst)
{
  KavpTestManifest m;
  m.pieceLength = L;
  for (int i = 0; i < 21; ++i)
    m.files.push_back({"f" + std::to_string(i), "abcde", 100});
  make(m, true, 20);
  lt::storage_error ec;
  auto touch = [&](int i) { ASSERT_EQ(write(i, 0, "abc", ec), 3) << i; };
  for (int i = 0; i < 20; ++i)
    touch(i);
  touch(0); // used last, still opened first
  EXPECT_EQ(FailingOps::opened.size(), 20u);
  touch(20);
  touch(1); // still open
  EXPECT_EQ(FailingOps::opened.size(), 21u);
  touch(0); // its slot went to f20
  ASSERT_EQ(FailingOps::opened.size(), 22u);
  EXPECT_EQ(FailingOps::opened.back(), "f0");
}

// The file layer whose positioned transfers wait (bounded) at a meeting
// point: a transfer that gets there alone while another should have come
// shows the two were run one after the other.
struct MeetingOps
{
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline int inside = 0;
  // Transfers that found the other one there within the bound.
  static inline int met = 0;
  // Waits until two transfers are inside, or 5 s.
  static void meet()
  {
    std::unique_lock<std::mutex> guard(lock);
    ++inside;
    changed.notify_all();
    if (changed.wait_for(guard, std::chrono::seconds(5), [&] { return inside >= 2; }))
      ++met;
  }
  static ssize_t pwrite(int fd, const void *b, size_t n, off_t o)
  {
    meet();
    return kavd_system_file_ops().pwrite(fd, b, n, o);
  }
  static ssize_t pread(int fd, void *b, size_t n, off_t o)
  {
    meet();
    return kavd_system_file_ops().pread(fd, b, n, o);
  }
  static void reset()
  {
    std::lock_guard<std::mutex> guard(lock);
    inside = 0;
    met = 0;
  }
  static inline const KavdFileOps ops = {kavd_system_file_ops().open, pread, pwrite, kavd_system_file_ops().ftruncate,
    kavd_system_file_ops().fstat, kavd_system_file_ops().close};
};

struct ParallelFixture : StorageFixture
{
  void SetUp() override
  {
    MeetingOps::reset();
    kavd_set_file_ops(&MeetingOps::ops);
  }
  void TearDown() override
  {
    state.reset();
    kavd_set_file_ops(nullptr);
  }
};

// The disk threads transfer different pieces at once: the state's lock
// covers its tables, not the reads and writes. With one descriptor slot
// the second file takes the first one's slot while the first write is
// still running; that write goes on through its own descriptor.
TEST_F(ParallelFixture, TwoPiecesAreTransferredAtOnce)
{
  for (const bool reading : {false, true})
    for (const int32_t pool : {20, 1})
    {
      KavpTestManifest m = three_files();
      make(m, true, pool);
      if (reading)
      {
        kavd_set_file_ops(nullptr);
        writePiece(m, 0);
        writePiece(m, 2);
        kavd_set_file_ops(&MeetingOps::ops);
      }
      MeetingOps::reset();
      const std::string a = m.files[0].content.substr(0, L), b = m.files[1].content.substr(0, L);
      std::string readA(L, '\0'), readB(L, '\0');
      lt::storage_error ecA, ecB;
      int32_t doneA = 0, doneB = 0;
      std::thread other([&] { doneB = reading ? read(2, 0, readB, ecB) : write(2, 0, b, ecB); });
      doneA = reading ? read(0, 0, readA, ecA) : write(0, 0, a, ecA);
      other.join();
      const std::string what = std::string(reading ? "read" : "write") + ", pool " + std::to_string(pool);
      EXPECT_EQ(MeetingOps::met, 2) << what;
      EXPECT_EQ(doneA, L) << what << ": " << ecA.ec.message();
      EXPECT_EQ(doneB, L) << what << ": " << ecB.ec.message();
      state.reset();
      if (reading)
      {
        EXPECT_TRUE(readA == a) << what;
        EXPECT_TRUE(readB == b) << what;
      }
      else
      {
        EXPECT_TRUE(read_file(root.str() + "/cache/a.bin").substr(0, L) == a) << what;
        EXPECT_TRUE(read_file(root.str() + "/cache/b.bin").substr(0, L) == b) << what;
      }
      kav_delete_folder(KavPath(root.str() + "/cache"));
    }
}

TEST_F(StorageFixture, NewTorrentRebuildsTheTables)
{
  KavpTestManifest m = three_files();
  make(m);
  writePiece(m, 0);
  state->pieceFinished(0);
  // Same torrent again: the state keeps what it knows.
  ASSERT_TRUE(state->attach(20, torrent->info->files(), torrent->info->info_hashes().get_best(), nullptr));
  EXPECT_TRUE(state->isPieceComplete(0));

  KavpTestManifest m2;
  m2.pieceLength = L;
  m2.files = {{"only.bin", pattern(3 * L, 'q'), 5}};
  Torrent t2(m2);
  torrent->manifest = t2.manifest;
  ASSERT_TRUE(state->attach(20, t2.info->files(), t2.info->info_hashes().get_best(), nullptr));
  EXPECT_EQ(state->torrentToManifest(), std::vector<int32_t>{0});
  EXPECT_EQ(state->pieces().size(), 3u);
  EXPECT_FALSE(state->isPieceComplete(0));
  EXPECT_FALSE(state->anyFileExists()); // only.bin is nowhere yet
}
} // namespace

// Links planted in the game folder where the package's file goes: written
// in place (no cache) or moved in from the cache on completion, no byte
// leaves the game folder, and a link in a folder's place fails the file.
TEST(StoragePlantedLinks, NoWriteOrMoveFollowsALink)
{
  for (bool withCache : {false, true})
    for (const PlantedLink &row : planted_links("x.bin"))
    {
      SCOPED_TRACE(std::string(row.row) + (withCache ? " with cache" : " without cache"));
      PlantedFolders f(row);
      KavpTestManifest m;
      m.pieceLength = L;
      const std::string bytes = pattern(L + 7, 'x');
      m.files = {{row.name, bytes, 1000}};
      Torrent torrent(m);
      KavPath game(f.game.path), cache(withCache ? f.game.path + "/.cache" : std::string());
      uint8_t keep = 0, tolerant = 0;
      KavdTestLog log;
      LtStorageState state(&torrent.manifest, &game, &cache, &keep, &tolerant);
      ASSERT_TRUE(state.attach(4, torrent.info->files(), torrent.info->info_hashes().get_best(), {}));
      bool failed = false;
      for (int32_t p = 0; p < 2; ++p)
      {
        std::string data = bytes.substr(size_t(p * L), size_t(std::min<int64_t>(L, int64_t(bytes.size()) - p * L)));
        lt::span<char const> buf(data.data(), static_cast<long>(data.size()));
        lt::storage_error ec;
        if (state.writev(lt::span<const lt::span<char const>>(&buf, 1), p, 0, ec) < 0)
        {
          failed = true;
          EXPECT_EQ(ec.ec, lt::error_code(ELOOP, lt::system_category()));
          EXPECT_EQ(ec.operation, lt::operation_t::partfile_write);
          break;
        }
        state.pieceFinished(p);
      }
      EXPECT_TRUE(f.outsideUntouched(row));
      // With a cache the bytes land there; the link meets the move.
      EXPECT_EQ(failed, !row.inPlaceOfFile && !withCache);
      EXPECT_EQ(state.isFileComplete(0), row.inPlaceOfFile);
      if (row.inPlaceOfFile)
        EXPECT_TRUE(f.regularFileWith(row, bytes));
      else
        EXPECT_EQ(log.texts("Link in the way: %s"), std::vector<std::string>{"Link in the way: " + f.linkShown(row)});
    }
}

// The project's manifest and folders are changed by its other threads under
// the project lock: a copy taken without that lock held is our own mistake.
TEST(StorageStateDeathTest, ACopyOfTheProjectsValuesNeedsTheProjectLock)
{
  KavpManifest manifest;
  KavPath game("/nonexistent/game"), cache;
  uint8_t flag = 0;
  KavMutex projectLock;
  LtStorageState state(&manifest, &game, &cache, &flag, &flag, &projectLock);
  {
    std::lock_guard<KavMutex> held(projectLock);
    state.snapshot();
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(state.snapshot(), "assertion failed: !sourceLock \\|\\| sourceLock->held_by_me\\(\\)");
}

// A block that does not lie inside its piece would be written over the
// next piece's bytes in the file: the engine never asks for one, and a
// call that does stops at the assertion.
using StorageBlockDeathTest = StorageFixture;
TEST_F(StorageBlockDeathTest, ABlockOutsideItsPieceStopsTheProgram)
{
  make(three_files());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct
  {
    int32_t offset;
    int32_t length;
  } blocks[] = {{L - 1, 2}, {L, 1}, {-1, 1}};
  for (const auto &b : blocks)
  {
    SCOPED_TRACE(b.offset);
    lt::storage_error ec;
    std::string out(static_cast<size_t>(b.length), 'x');
    EXPECT_DEATH(write(0, b.offset, out, ec), "assertion failed: offset >= 0 && bytes >= 0");
    EXPECT_DEATH(read(0, b.offset, out, ec), "assertion failed: offset >= 0 && bytes >= 0");
  }
  // A block that ends at the piece's end is the engine's own.
  lt::storage_error ec;
  EXPECT_EQ(write(0, L - 1, "z", ec), 1);
  EXPECT_FALSE(ec);
}
