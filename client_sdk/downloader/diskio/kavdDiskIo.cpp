// The downloader's disk subsystem for libtorrent 2.0: storages by index,
// each served by a project's storage state, and a pool of threads with one
// queue each. A piece always goes to the same queue (so its jobs keep their
// order); a storage-wide job is a barrier put into every queue and run by
// the thread that reaches it last.
#include <kav/kavLog.h>
#include <kav/kavdDiskIo.h>
#include <osApiWrappers/tarsCrashSignal.h>

#include <libtorrent/aux_/vector.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/settings_pack.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct Barrier
{
  std::atomic<int> remaining{0};
  std::function<void()> run;
};

// A read buffer until its holder takes it (freed when never delivered).
struct OwnedBuffer
{
  explicit OwnedBuffer(char *b) : buffer(b) {}
  ~OwnedBuffer() { delete[] buffer; }
  OwnedBuffer(const OwnedBuffer &) = delete;
  OwnedBuffer &operator=(const OwnedBuffer &) = delete;
  char *take() { return std::exchange(buffer, nullptr); }
  char *buffer;
};

struct QueuedJob
{
  std::function<void()> job;
  std::shared_ptr<Barrier> barrier;
};

class KavdDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface
{
public:
  KavdDiskIo(lt::io_context &ioc, const lt::settings_interface &settings, std::shared_ptr<KavdTorrentRegistry> registry,
    int threads)
    : ioc(ioc), settings(settings), registry(std::move(registry))
  {
    settings_updated();
    shards.reserve(static_cast<size_t>(std::max(threads, 1)));
    for (int i = 0; i < std::max(threads, 1); ++i)
      shards.push_back(std::make_unique<Shard>());
    for (size_t i = 0; i < shards.size(); ++i)
      shards[i]->thread = std::thread([this, i] { work(*shards[i], i); });
  }

  ~KavdDiskIo() override
  {
    stopThreads();
    // Undelivered handlers may hold the last reference of a torrent, whose
    // end calls remove_torrent: let them go while the storages still exist.
    std::vector<std::function<void()>> left;
    {
      std::lock_guard<std::mutex> guard(doneLock);
      left.swap(done);
    }
    left.clear();
  }

  lt::storage_holder new_torrent(lt::storage_params const &p, std::shared_ptr<void> const &) override
  {
    auto st = std::make_shared<Storage>();
    st->infoHash = p.info_hash;
    st->name = p.files.name();
    st->pieceLength = p.files.piece_length();
    st->numPieces = p.files.num_pieces();
    st->totalSize = p.files.total_size();
    KavdTorrentRegistry::Entry entry;
    if (!registry->find(p.info_hash, entry) || !entry.state)
      kav_log_printf("No storage registered for torrent %s", kavd_hash_hex(p.info_hash).c_str());
    else
    {
      std::weak_ptr<KavdTorrentRegistry> weak = registry;
      const lt::sha1_hash ih = p.info_hash;
      auto sink = [weak, ih](int32_t torrentFile) {
        if (auto reg = weak.lock())
        {
          KavdEvent e;
          e.type = KAVD_FILE_COMPLETE_EVENT;
          e.infoHash = ih;
          e.file = torrentFile;
          reg->route(ih, std::move(e));
        }
      };
      if (entry.state->attach(filePoolSize.load(), p.files, p.info_hash, sink))
      {
        st->state = entry.state;
        st->resume = std::move(entry.resume);
      }
    }
    std::lock_guard<std::mutex> guard(storageLock);
    lt::storage_index_t index;
    if (!freeSlots.empty())
    {
      index = freeSlots.back();
      freeSlots.pop_back();
      storages[index] = st;
    }
    else
    {
      index = storages.end_index();
      storages.push_back(st);
    }
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override
  {
    std::lock_guard<std::mutex> guard(storageLock);
    storages[index].reset();
    freeSlots.push_back(index);
  }

  void async_read(lt::storage_index_t index, lt::peer_request const &r,
    std::function<void(lt::disk_buffer_holder, lt::storage_error const &)> handler, lt::disk_job_flags_t) override
  {
    StoragePtr st = storage(index);
    pieceJob(index, r.piece, [this, st, r, handler = std::move(handler)] {
      lt::storage_error ec;
      char *buffer = new char[static_cast<size_t>(std::max(r.length, 1))];
      lt::span<char> one(buffer, r.length);
      if (read(*st, lt::span<const lt::span<char>>(&one, 1), r.piece, r.start, ec) < 0)
      {
        delete[] buffer;
        post([handler, ec] { handler(lt::disk_buffer_holder(), ec); });
        return;
      }
      auto owned = std::make_shared<OwnedBuffer>(buffer);
      post([this, handler, ec, owned, length = r.length] {
        handler(lt::disk_buffer_holder(*this, owned->take(), length), ec);
      });
    });
  }

  bool async_write(lt::storage_index_t index, lt::peer_request const &r, char const *buf,
    std::shared_ptr<lt::disk_observer> observer, std::function<void(lt::storage_error const &)> handler,
    lt::disk_job_flags_t) override
  {
    StoragePtr st = storage(index);
    Shard &shard = shardOf(index, r.piece);
    // The engine's buffer is only lent for this call. While the piece's
    // queue has nothing queued or running, every job queued before for the
    // piece is done, so the block is written from that buffer here, in
    // order, without a copy or a hand-over (a write into the page cache
    // costs about what the copy and the hand-over would). Otherwise it is
    // copied and queued behind them.
    if (shard.idle())
    {
      // The network thread writes too: it gets a crash signal stack as our
      // disk threads have, for as long as it runs.
      static thread_local ThreadCrashSignalStack network_signal_stack;
      lt::storage_error ec;
      write(*st, buf, r, ec);
      post([handler = std::move(handler), ec] { handler(ec); });
      return false;
    }
    std::shared_ptr<char[]> copy(new char[static_cast<size_t>(std::max(r.length, 1))]);
    std::copy(buf, buf + r.length, copy.get());
    const int64_t queued = queuedBytes.fetch_add(r.length) + r.length;
    bool full = queued > maxQueuedBytes.load();
    if (full && observer)
    {
      std::lock_guard<std::mutex> guard(observerLock);
      observers.push_back(std::move(observer));
    }
    queue(shard, QueuedJob{[this, st, r, copy, handler = std::move(handler)] {
      lt::storage_error ec;
      write(*st, copy.get(), r, ec);
      post([handler, ec] { handler(ec); });
      drained(r.length);
    }, nullptr});
    return full;
  }

  void async_hash(lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
    lt::disk_job_flags_t flags, std::function<void(lt::piece_index_t, lt::sha1_hash const &, lt::storage_error const &)>
                                  handler) override
  {
    StoragePtr st = storage(index);
    pieceJob(index, piece, [this, st, piece, v2, flags, handler = std::move(handler)] {
      lt::storage_error ec;
      lt::sha1_hash hash;
      const int size = pieceSize(*st, piece);
      char *bytes = pieceBuffer(size);
      lt::span<char> one(bytes, size);
      if (size >= 0 && read(*st, lt::span<const lt::span<char>>(&one, 1), piece, 0, ec) >= 0)
      {
        if (flags & lt::disk_interface::v1_hash)
          hash = lt::hasher(bytes, size).final();
        for (int b = 0; b < static_cast<int>(v2.size()) && int64_t(b) * lt::default_block_size < size; ++b)
        {
          const int offset = b * lt::default_block_size;
          v2[b] = lt::hasher256(bytes + offset, std::min(lt::default_block_size, size - offset)).final();
        }
      }
      post([handler, piece, hash, ec] { handler(piece, hash, ec); });
    });
  }

  void async_hash2(lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, lt::sha256_hash const &, lt::storage_error const &)> handler) override
  {
    StoragePtr st = storage(index);
    pieceJob(index, piece, [this, st, piece, offset, handler = std::move(handler)] {
      lt::storage_error ec;
      lt::sha256_hash hash;
      const int size = std::min(lt::default_block_size, pieceSize(*st, piece) - offset);
      char *bytes = pieceBuffer(size);
      lt::span<char> one(bytes, std::max(size, 0));
      if (size > 0 && read(*st, lt::span<const lt::span<char>>(&one, 1), piece, offset, ec) >= 0)
        hash = lt::hasher256(bytes, size).final();
      post([handler, piece, hash, ec] { handler(piece, hash, ec); });
    });
  }

  void async_move_storage(lt::storage_index_t, std::string p, lt::move_flags_t,
    std::function<void(lt::status_t, std::string const &, lt::storage_error const &)> handler) override
  {
    // Files stay where the project keeps them.
    post([handler = std::move(handler), p = std::move(p)] { handler(lt::status_t::no_error, p, lt::storage_error()); });
  }

  void async_release_files(lt::storage_index_t index, std::function<void()> handler) override
  {
    StoragePtr st = storage(index);
    storageJob([this, st, handler = std::move(handler)] {
      if (st->state)
        st->state->releaseFiles();
      if (handler)
        post(handler);
    });
  }

  void async_check_files(lt::storage_index_t index, lt::add_torrent_params const *,
    lt::aux::vector<std::string, lt::file_index_t>,
    std::function<void(lt::status_t, lt::storage_error const &)> handler) override
  {
    StoragePtr st = storage(index);
    storageJob([this, st, handler = std::move(handler)] {
      lt::storage_error ec;
      lt::status_t status = checkFiles(*st, ec);
      post([handler, status, ec] { handler(status, ec); });
    });
  }

  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override
  {
    StoragePtr st = storage(index);
    storageJob([this, st, handler = std::move(handler)] {
      if (st->state)
        st->state->releaseFiles();
      // The download waits for this before it adds the torrent again over
      // the same storage state.
      KavdEvent stopped;
      stopped.type = KAVD_STORAGE_STOPPED_EVENT;
      stopped.infoHash = st->infoHash;
      stopped.text = st->name + " storage stopped";
      registry->route(st->infoHash, std::move(stopped));
      if (handler)
        post(handler);
    });
  }

  void async_rename_file(lt::storage_index_t, lt::file_index_t file, std::string name,
    std::function<void(std::string const &, lt::file_index_t, lt::storage_error const &)> handler) override
  {
    post([handler = std::move(handler), name = std::move(name), file] { handler(name, file, lt::storage_error()); });
  }

  void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
    std::function<void(lt::storage_error const &)> handler) override
  {
    post([handler = std::move(handler)] { handler(lt::storage_error()); });
  }

  void async_set_file_priority(lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(lt::storage_error const &, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler)
    override
  {
    post([handler = std::move(handler), prio = std::move(prio)]() mutable { handler(lt::storage_error(), prio); });
  }

  void async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece,
    std::function<void(lt::piece_index_t)> handler) override
  {
    // Queued behind the piece's own jobs: once it runs, none is left.
    pieceJob(index, piece, [this, piece, handler = std::move(handler)] { post([handler, piece] { handler(piece); }); });
  }

  void update_stats_counters(lt::counters &c) const override
  {
    c.set_value(lt::counters::queued_write_bytes, queuedBytes.load());
  }

  std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }

  void abort(bool wait) override
  {
    if (wait)
      stopThreads();
    else
      signalStop();
  }

  void submit_jobs() override {}

  void settings_updated() override
  {
    filePoolSize = std::max(1, settings.get_int(lt::settings_pack::file_pool_size));
    maxQueuedBytes = std::max(lt::default_block_size, settings.get_int(lt::settings_pack::max_queued_disk_bytes));
  }

  void free_disk_buffer(char *buffer) override { delete[] buffer; }

private:
  struct Storage
  {
    // Null: refused; every job fails.
    LtStorageState *state = nullptr;
    lt::sha1_hash infoHash;
    std::string name;
    int pieceLength = 0;
    int numPieces = 0;
    int64_t totalSize = 0;
    std::string resume;
  };
  using StoragePtr = std::shared_ptr<const Storage>;

  struct Shard
  {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QueuedJob> jobs;
    // A job taken off `jobs` and not yet finished (under `lock`).
    bool running = false;
    std::thread thread;

    bool idle()
    {
      std::lock_guard<std::mutex> guard(lock);
      return jobs.empty() && !running;
    }
  };

  StoragePtr storage(lt::storage_index_t index)
  {
    std::lock_guard<std::mutex> guard(storageLock);
    if (index < storages.end_index() && storages[index])
      return storages[index];
    return std::make_shared<Storage>();
  }

  // Completions wait in our list and a posted call that holds nothing but
  // `this` runs them on the network thread. What the session never gets to
  // run goes with us, while the session still exists: a handler destroyed
  // later by the io_context would let go of torrents after their session.
  void post(std::function<void()> handler)
  {
    std::lock_guard<std::mutex> guard(doneLock);
    done.push_back(std::move(handler));
    if (drainPosted)
      return;
    drainPosted = true;
    boost::asio::post(ioc, [this] { runCompletions(); });
  }

  void runCompletions()
  {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> guard(doneLock);
      ready.swap(done);
      drainPosted = false;
    }
    for (auto &handler : ready)
      handler();
  }

  // The buffer a disk thread reads a piece back into for its hash: one per
  // thread, grown to the largest piece and kept, as every hash fills what
  // it reads. A new zeroed vector per piece cost the system fresh pages
  // and a clearing of each (a few percent of a download).
  static char *pieceBuffer(int size)
  {
    static thread_local std::unique_ptr<char[]> buffer;
    static thread_local size_t capacity = 0;
    const size_t wanted = static_cast<size_t>(std::max(size, 1));
    if (wanted > capacity)
    {
      buffer.reset(new char[wanted]);
      capacity = wanted;
    }
    return buffer.get();
  }

  static void refuse(lt::storage_error &ec, lt::operation_t op)
  {
    ec.ec = lt::error_code(EBADF, lt::system_category());
    ec.file(lt::file_index_t(-1));
    ec.operation = op;
  }

  static int pieceSize(const Storage &st, lt::piece_index_t piece)
  {
    const int p = static_cast<int>(piece);
    if (p < 0 || p >= st.numPieces)
      return -1;
    if (p + 1 < st.numPieces)
      return st.pieceLength;
    return static_cast<int>(st.totalSize - int64_t(st.pieceLength) * (st.numPieces - 1));
  }

  static int32_t read(const Storage &st, lt::span<const lt::span<char>> bufs, lt::piece_index_t piece, int offset,
    lt::storage_error &ec)
  {
    if (!st.state)
    {
      refuse(ec, lt::operation_t::file_read);
      return -1;
    }
    return st.state->readv(bufs, static_cast<int32_t>(piece), offset, ec);
  }

  lt::status_t checkFiles(const Storage &st, lt::storage_error &ec)
  {
    if (!st.state)
    {
      refuse(ec, lt::operation_t::check_resume);
      return lt::status_t::fatal_disk_error;
    }
    if (st.resume.empty())
      return st.state->anyFileExists() ? lt::status_t::need_full_check : lt::status_t::no_error;
    lt::error_code decodeError;
    lt::bdecode_node rd = lt::bdecode(lt::span<char const>(st.resume.data(), static_cast<int>(st.resume.size())),
      decodeError);
    if (decodeError)
    {
      kav_log_printf("Resume info unreadable: %s", decodeError.message().c_str());
      ec.ec = decodeError;
      ec.operation = lt::operation_t::check_resume;
      return lt::status_t::need_full_check;
    }
    return st.state->verifyResume(rd, ec) ? lt::status_t::no_error : lt::status_t::need_full_check;
  }

  static void write(const Storage &st, char const *buf, lt::peer_request const &r, lt::storage_error &ec)
  {
    lt::span<char const> one(buf, r.length);
    if (!st.state)
      refuse(ec, lt::operation_t::file_write);
    else
      st.state->writev(lt::span<const lt::span<char const>>(&one, 1), static_cast<int32_t>(r.piece), r.start, ec);
  }

  // The queue of a piece's jobs: always the same for one piece.
  Shard &shardOf(lt::storage_index_t index, lt::piece_index_t piece)
  {
    const size_t key = size_t(static_cast<int>(index)) * 7919u + size_t(static_cast<int>(piece));
    return *shards[key % shards.size()];
  }

  static void queue(Shard &shard, QueuedJob job)
  {
    {
      std::lock_guard<std::mutex> guard(shard.lock);
      shard.jobs.push_back(std::move(job));
    }
    shard.wake.notify_one();
  }

  void pieceJob(lt::storage_index_t index, lt::piece_index_t piece, std::function<void()> job)
  {
    queue(shardOf(index, piece), QueuedJob{std::move(job), nullptr});
  }

  void storageJob(std::function<void()> job)
  {
    auto barrier = std::make_shared<Barrier>();
    barrier->remaining = static_cast<int>(shards.size());
    barrier->run = std::move(job);
    for (auto &shard : shards)
      queue(*shard, QueuedJob{nullptr, barrier});
  }

  void drained(int bytes)
  {
    const int64_t left = queuedBytes.fetch_sub(bytes) - bytes;
    if (left > maxQueuedBytes.load() / 2)
      return;
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
      std::lock_guard<std::mutex> guard(observerLock);
      waiting.swap(observers);
    }
    if (!waiting.empty())
      post([waiting] {
        for (const auto &o : waiting)
          o->on_disk();
      });
  }

  void work(Shard &shard, size_t number)
  {
    ThreadCrashSignalStack signal_stack;
    char name[16];
    std::snprintf(name, sizeof(name), "Disk I/O %zu", number);
    pthread_setname_np(pthread_self(), name);
    std::unique_lock<std::mutex> guard(shard.lock);
    for (;;)
    {
      shard.running = false;
      shard.wake.wait(guard, [&] { return !shard.jobs.empty() || stopping.load(); });
      // Jobs still queued at the stop are run: writes must reach the disk.
      if (shard.jobs.empty())
        return;
      QueuedJob next = std::move(shard.jobs.front());
      shard.jobs.pop_front();
      shard.running = true;
      guard.unlock();
      if (next.barrier)
      {
        if (--next.barrier->remaining == 0)
          next.barrier->run();
      }
      else
        next.job();
      next = QueuedJob{};
      guard.lock();
    }
  }

  void signalStop()
  {
    stopping = true;
    for (auto &shard : shards)
    {
      std::lock_guard<std::mutex> guard(shard->lock);
      shard->wake.notify_all();
    }
  }

  void stopThreads()
  {
    signalStop();
    for (auto &shard : shards)
      if (shard->thread.joinable())
        shard->thread.join();
  }

  lt::io_context &ioc;
  const lt::settings_interface &settings;
  std::shared_ptr<KavdTorrentRegistry> registry;
  std::vector<std::unique_ptr<Shard>> shards;
  std::atomic<bool> stopping{false};
  std::atomic<int32_t> filePoolSize{20};
  std::atomic<int64_t> maxQueuedBytes{1 << 20};
  std::atomic<int64_t> queuedBytes{0};
  std::mutex doneLock;
  std::vector<std::function<void()>> done;
  bool drainPosted = false;
  std::mutex observerLock;
  std::vector<std::shared_ptr<lt::disk_observer>> observers;
  mutable std::mutex storageLock;
  lt::aux::vector<StoragePtr, lt::storage_index_t> storages;
  std::vector<lt::storage_index_t> freeSlots;
};
} // namespace

lt::disk_io_constructor_type kavd_disk_io_constructor(std::shared_ptr<KavdTorrentRegistry> registry, int threads)
{
  return [registry, threads](lt::io_context &ioc, const lt::settings_interface &settings,
           lt::counters &) -> std::unique_ptr<lt::disk_interface> {
    return std::make_unique<KavdDiskIo>(ioc, settings, registry, threads);
  };
}
