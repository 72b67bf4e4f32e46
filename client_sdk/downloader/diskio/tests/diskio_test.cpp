// The disk subsystem driven as the engine drives it, on an io_context of
// the test: writes then the piece's hash, the capped write queue, the file
// check with and without resume data, and storages that were not
// registered.
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <kav/kavdDiskIo.h>

#include <testing/testDir.h>

#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <filesystem>
#include <thread>

namespace
{
std::string bytes_of(size_t size, unsigned seed)
{
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = char((i * 7 + seed * 31 + (i >> 8)) & 0xff);
  return out;
}

// Reads that wait until the test opens the gate: a read job holds its
// queue busy for as long as the test wants.
std::mutex gate_lock;
std::condition_variable gate_changed;
bool gate_open = true;
int reads_waiting = 0;
ssize_t gated_pread(int fd, void *buffer, size_t count, off_t offset)
{
  std::unique_lock<std::mutex> guard(gate_lock);
  ++reads_waiting;
  gate_changed.notify_all();
  gate_changed.wait(guard, [] { return gate_open; });
  --reads_waiting;
  guard.unlock();
  return pread(fd, buffer, count, offset);
}

void set_gate(bool open)
{
  std::lock_guard<std::mutex> guard(gate_lock);
  gate_open = open;
  gate_changed.notify_all();
}

// Writes made on a thread without its own signal stack: a crash there that
// overflowed the thread's stack would never reach the crash handler.
std::atomic<int> writes_without_signal_stack{0};
std::atomic<int> writes_seen{0};
ssize_t stack_checking_pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE))
    ++writes_without_signal_stack;
  ++writes_seen;
  return pwrite(fd, buffer, count, offset);
}

struct Observer : lt::disk_observer
{
  int woken = 0;
  void on_disk() override { ++woken; }
};

struct DiskIoFixture
{
  DiskIoFixture()
  {
    m.pieceLength = 16384;
    m.files = {{"a.bin", bytes_of(20000, 1), 0}, {"b/c.bin", bytes_of(33000, 2), 0}};
    bytes = m.bytes();
    lt::error_code ec;
    info = std::make_shared<lt::torrent_info>(bytes.data(), int(bytes.size()), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(kavd_parse_kavp(KavpTestManifest::toVector(bytes), manifest, 0));
    game = KavPath(dir.path + "/Game");
    cache = KavPath(dir.path + "/cache");
    state = std::make_unique<LtStorageState>(&manifest, &game, &cache, &keep, &tolerant);
    registry = std::make_shared<KavdTorrentRegistry>();
  }

  void make(int threads, int maxQueued)
  {
    pack.set_int(lt::settings_pack::max_queued_disk_bytes, maxQueued);
    disk = kavd_disk_io_constructor(registry, threads)(ioc, pack, counters);
  }

  lt::storage_holder add(bool registered, std::string resume = std::string())
  {
    if (registered)
      queue = registry->add(info->info_hashes().v1, state.get(), std::move(resume));
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio;
    std::string path = dir.path;
    lt::storage_params p(info->files(), nullptr, path, lt::storage_mode_sparse, prio, info->info_hashes().v1);
    return disk->new_torrent(p, nullptr);
  }

  // Runs the engine side until `done` holds (bounded).
  template <typename Pred> bool runUntil(Pred done)
  {
    for (int i = 0; i < 2000 && !done(); ++i)
    {
      ioc.restart();
      if (ioc.poll() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  // A read of `piece` waits at the closed gate until the test calls
  // set_gate(true) (reads made through the gate's file operations): its
  // queue is busy until then.
  void holdQueueOf(const lt::storage_holder &st, int piece)
  {
    set_gate(false);
    gated = kavd_system_file_ops();
    gated.pread = gated_pread;
    kavd_set_file_ops(&gated);
    disk->async_read(st, lt::peer_request{lt::piece_index_t(piece), 0, 16},
      [](lt::disk_buffer_holder, const lt::storage_error &) {});
    std::unique_lock<std::mutex> guard(gate_lock);
    gate_changed.wait(guard, [] { return reads_waiting > 0; });
  }

  // What the game folder or the cache holds of a file (empty when absent).
  std::string onDisk(const std::string &relative) const
  {
    for (const std::string &folder : {dir.path + "/Game/", dir.path + "/cache/"})
      if (path_exists(folder + relative))
        return read_file(folder + relative);
    return std::string();
  }

  // The torrent's stream: files with their pads as zeros.
  std::string stream() const
  {
    std::string s = m.files[0].content + std::string(16384 * 2 - 20000, '\0') + m.files[1].content;
    return s;
  }

  KavpTestManifest m;
  std::string bytes;
  std::shared_ptr<lt::torrent_info> info;
  KavpManifest manifest;
  TempDir dir;
  KavPath game, cache;
  uint8_t keep = 1, tolerant = 0;
  std::unique_ptr<LtStorageState> state;
  std::shared_ptr<KavdTorrentRegistry> registry;
  std::shared_ptr<KavdEventQueue> queue;
  lt::io_context ioc;
  lt::settings_pack pack;
  lt::counters counters;
  KavdFileOps gated{};
  std::unique_ptr<lt::disk_interface> disk;
};
} // namespace

TEST(DiskIo, HashesSeeTheWritesOfTheirPiece)
{
  for (int threads : {1, 3})
  {
    SCOPED_TRACE(threads);
    DiskIoFixture f;
    f.make(threads, 1 << 20);
    lt::storage_holder st = f.add(true);
    const std::string stream = f.stream();
    int written = 0, failed = 0;
    std::vector<lt::sha1_hash> hashes(size_t(f.info->num_pieces()));
    int hashed = 0;
    for (int piece = 0; piece < f.info->num_pieces(); ++piece)
    {
      const int size = f.info->piece_size(lt::piece_index_t(piece));
      for (int off = 0; off < size; off += 4096)
      {
        lt::peer_request r{lt::piece_index_t(piece), off, std::min(4096, size - off)};
        f.disk->async_write(st, r, stream.data() + int64_t(piece) * 16384 + off, nullptr,
          [&](const lt::storage_error &ec) { ec ? ++failed : ++written; });
      }
      // Queued right behind the piece's writes, as the engine does.
      f.disk->async_hash(st, lt::piece_index_t(piece), {}, lt::disk_interface::v1_hash,
        [&](lt::piece_index_t p, const lt::sha1_hash &h, const lt::storage_error &ec) {
          EXPECT_FALSE(ec);
          hashes[size_t(static_cast<int>(p))] = h;
          ++hashed;
        });
    }
    ASSERT_TRUE(f.runUntil([&] { return hashed == f.info->num_pieces(); }));
    EXPECT_EQ(failed, 0);
    for (int piece = 0; piece < f.info->num_pieces(); ++piece)
      EXPECT_EQ(hashes[size_t(piece)], f.info->hash_for_piece(lt::piece_index_t(piece))) << piece;

    // A read straddling nothing but the first file's tail: its bytes, then
    // the pad's zeros.
    std::string got;
    f.disk->async_read(st, lt::peer_request{lt::piece_index_t(1), 0, 16384},
      [&](lt::disk_buffer_holder b, const lt::storage_error &ec) {
        EXPECT_FALSE(ec);
        got.assign(b.data(), size_t(b.size()));
      });
    ASSERT_TRUE(f.runUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, stream.substr(16384, 16384));
    f.disk->abort(true);
  }
}

TEST(DiskIo, FullWriteQueueWakesItsPeerWhenDrained)
{
  DiskIoFixture f;
  f.make(1, 16384);
  lt::storage_holder st = f.add(true);
  // The only queue is busy: every write is copied and queued.
  f.holdQueueOf(st, 0);
  auto observer = std::make_shared<Observer>();
  const std::string stream = f.stream();
  std::vector<bool> full;
  int done = 0;
  for (int off = 0; off < 16384 * 2; off += 8192)
    full.push_back(f.disk->async_write(st, lt::peer_request{lt::piece_index_t(off / 16384), off % 16384, 8192},
      stream.data() + off, observer, [&](const lt::storage_error &) { ++done; }));
  // The first two fit (16384 bytes), the others go beyond the cap.
  EXPECT_EQ(full, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(observer->woken, 0);
  set_gate(true);
  ASSERT_TRUE(f.runUntil([&] { return done == 4 && observer->woken > 0; }));
  kavd_set_file_ops(nullptr);
  f.disk->abort(true);
}

// A write is made at once from the engine's buffer only while its queue
// has nothing queued or running; behind a busy queue it waits its turn,
// from a copy (the engine's buffer is changed right after the call).
TEST(DiskIo, WritesKeepTheOrderOfTheirQueue)
{
  struct Case
  {
    const char *name;
    int threads;
    bool busy;
  };
  const Case cases[] = {
    {"idle queue, one thread", 1, false},
    {"idle queues, three threads", 3, false},
    {"busy queue, one thread", 1, true},
    {"busy queue of the piece, three threads", 3, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    DiskIoFixture f;
    f.make(c.threads, 1 << 20);
    lt::storage_holder st = f.add(true);
    if (c.busy)
      f.holdQueueOf(st, 0);
    std::string lent = f.stream().substr(0, 16384);
    int done = 0;
    const bool full = f.disk->async_write(st, lt::peer_request{lt::piece_index_t(0), 0, 16384}, lent.data(), nullptr,
      [&](const lt::storage_error &ec) {
        EXPECT_FALSE(ec);
        ++done;
      });
    EXPECT_FALSE(full);
    const std::string expected = f.m.files[0].content.substr(0, 16384);
    const std::string now = f.onDisk("a.bin").substr(0, 16384);
    lent.assign(lent.size(), '\x5a');
    if (c.busy)
    {
      EXPECT_NE(now, expected) << "written before the queue's earlier job ended";
      EXPECT_EQ(done, 0);
      set_gate(true);
    }
    else
      EXPECT_EQ(now, expected) << "not written within the call";
    // The completion always comes through the engine's thread.
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(f.runUntil([&] { return done == 1; }));
    EXPECT_EQ(f.onDisk("a.bin").substr(0, 16384), expected);
    kavd_set_file_ops(nullptr);
    f.disk->abort(true);
  }
}

TEST(DiskIo, EveryThreadThatWritesHasASignalStack)
{
  // Idle queues: the calling (network) thread writes; busy ones: the pool.
  for (bool busy : {false, true})
  {
    SCOPED_TRACE(busy ? "busy queue" : "idle queues");
    DiskIoFixture f;
    f.make(busy ? 1 : 3, 1 << 20);
    lt::storage_holder st = f.add(true);
    if (busy)
      f.holdQueueOf(st, 0);
    KavdFileOps checking = busy ? f.gated : kavd_system_file_ops();
    checking.pwrite = stack_checking_pwrite;
    kavd_set_file_ops(&checking);
    writes_without_signal_stack = 0;
    writes_seen = 0;
    const std::string stream = f.stream();
    int done = 0;
    // One write per piece: the pieces go to different threads of the pool.
    std::thread network([&] {
      for (int piece = 0; piece < f.info->num_pieces(); ++piece)
        f.disk->async_write(st,
          lt::peer_request{lt::piece_index_t(piece), 0, std::min(4096, f.info->piece_size(lt::piece_index_t(piece)))},
          stream.data() + int64_t(piece) * 16384, nullptr, [&](const lt::storage_error &) { ++done; });
    });
    network.join();
    if (busy)
      set_gate(true);
    const bool finished = f.runUntil([&] { return done == f.info->num_pieces(); });
    kavd_set_file_ops(nullptr);
    ASSERT_TRUE(finished);
    EXPECT_EQ(writes_seen.load(), f.info->num_pieces());
    EXPECT_EQ(writes_without_signal_stack.load(), 0);
    f.disk->abort(true);
  }
}

TEST(DiskIo, FileCheckAnswers)
{
  struct Case
  {
    const char *name;
    bool registered;
    bool fileOnDisk;
    std::string resume;
    lt::status_t status;
  };
  const Case cases[] = {
    {"nothing on disk", true, false, "", lt::status_t::no_error},
    {"a file on disk", true, true, "", lt::status_t::need_full_check},
    {"unreadable resume", true, false, "d4:spam", lt::status_t::need_full_check},
    {"resume without files", true, false, "d3:foo3:bare", lt::status_t::need_full_check},
    {"not registered", false, false, "", lt::status_t::fatal_disk_error},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    KavdTestLog log;
    DiskIoFixture f;
    if (c.fileOnDisk)
    {
      std::filesystem::create_directories(f.dir.path + "/Game");
      write_file(f.dir.path + "/Game/a.bin", "x");
    }
    f.make(2, 1 << 20);
    lt::storage_holder st = f.add(c.registered, c.resume);
    bool answered = false;
    lt::status_t status{};
    lt::storage_error error;
    f.disk->async_check_files(st, nullptr, {}, [&](lt::status_t s, const lt::storage_error &ec) {
      status = s;
      error = ec;
      answered = true;
    });
    ASSERT_TRUE(f.runUntil([&] { return answered; }));
    EXPECT_EQ(int(status), int(c.status));
    EXPECT_EQ(bool(error.ec), !c.resume.empty() || !c.registered) << error.ec.message();
    if (!c.registered)
    {
      EXPECT_EQ(log.linesStartingWith("No storage registered for torrent").size(), 1u);
      // Reads and writes of such a storage fail and touch nothing.
      lt::storage_error writeError;
      bool wrote = false;
      f.disk->async_write(st, lt::peer_request{lt::piece_index_t(0), 0, 16}, f.stream().data(), nullptr,
        [&](const lt::storage_error &ec) {
          writeError = ec;
          wrote = true;
        });
      ASSERT_TRUE(f.runUntil([&] { return wrote; }));
      EXPECT_EQ(writeError.ec, lt::error_code(EBADF, lt::system_category()));
      EXPECT_FALSE(path_exists(f.dir.path + "/cache"));
    }
    f.disk->abort(true);
  }
}

TEST(DiskIo, CompletedFileEventReachesTheTorrentsQueue)
{
  DiskIoFixture f;
  f.make(2, 1 << 20);
  lt::storage_holder st = f.add(true);
  const std::string stream = f.stream();
  int done = 0;
  for (int piece = 0; piece < 2; ++piece)
    f.disk->async_write(st, lt::peer_request{lt::piece_index_t(piece), 0, 16384}, stream.data() + piece * 16384,
      nullptr, [&](const lt::storage_error &) { ++done; });
  ASSERT_TRUE(f.runUntil([&] { return done == 2; }));
  EXPECT_FALSE(f.state->pieceFinished(0));
  EXPECT_TRUE(f.state->pieceFinished(1));
  KavdEvent e;
  ASSERT_TRUE(f.queue->pop(e, 1000));
  EXPECT_EQ(e.type, KAVD_FILE_COMPLETE_EVENT);
  EXPECT_EQ(e.file, 0);
  EXPECT_EQ(e.infoHash, f.info->info_hashes().v1);
  EXPECT_EQ(read_file(f.dir.path + "/Game/a.bin"), f.m.files[0].content);
  EXPECT_FALSE(f.queue->pop(e, 0));
  f.disk->abort(true);
}
