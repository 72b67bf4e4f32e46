// Owned copies of the session's alerts, the per-torrent event queues and
// the registry of torrents the downloads are about to add.
#include <kav/kavLog.h>
#include <kav/kavdEvents.h>

#include <libtorrent/alert_types.hpp>

#include <chrono>

namespace
{
constexpr lt::alert_category_t kProgressCategories =
  lt::alert_category::piece_progress | lt::alert_category::file_progress | lt::alert_category::block_progress;
} // namespace

// Lower-case hex, high half of each byte first: a byte 0xAF becomes "af", and a whole SHA-1 hash
// gives 40 characters.
std::string kavd_hash_hex(const lt::sha1_hash &hash)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : hash)
  {
    out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// libtorrent frees its alerts at a later pop, so everything needed afterwards is copied out here
// and the event can wait in a queue. Fields that do not apply to the alert's type keep their
// defaults.
KavdEvent KavdEvent::fromAlert(const lt::alert &alert)
{
  KavdEvent e;
  e.type = alert.type();
  e.category = static_cast<uint32_t>(alert.category());
  e.text = alert.message();
  // alert_cast matches one exact alert type, so the common base class needs a dynamic_cast. The
  // same holds for tracker_alert below.
  if (auto *t = dynamic_cast<const lt::torrent_alert *>(&alert))
  {
    e.handle = t->handle;
    e.infoHash = t->handle.info_hashes().get_best();
  }
  // Starts a separate chain, so it can replace the hash set above: once a torrent is removed its
  // handle may no longer be valid, but the alert carries the hash itself.
  if (auto *a = lt::alert_cast<lt::torrent_removed_alert>(&alert))
    e.infoHash = a->info_hashes.get_best();
  else if (auto *a = lt::alert_cast<lt::piece_finished_alert>(&alert))
    e.piece = static_cast<int32_t>(a->piece_index);
  else if (auto *a = lt::alert_cast<lt::hash_failed_alert>(&alert))
    e.piece = static_cast<int32_t>(a->piece_index);
  else if (auto *a = lt::alert_cast<lt::state_changed_alert>(&alert))
  {
    e.state = static_cast<int32_t>(a->state);
    e.previousState = static_cast<int32_t>(a->prev_state);
  }
  else if (auto *a = lt::alert_cast<lt::file_error_alert>(&alert))
  {
    e.error = a->error;
    e.operation = a->op;
    e.path = a->filename();
  }
  else if (auto *a = lt::alert_cast<lt::fastresume_rejected_alert>(&alert))
  {
    e.error = a->error;
    e.operation = a->op;
    e.path = a->file_path();
  }
  else if (auto *a = lt::alert_cast<lt::save_resume_data_alert>(&alert))
    e.resume = std::make_shared<lt::add_torrent_params>(a->params);
  else if (auto *a = lt::alert_cast<lt::save_resume_data_failed_alert>(&alert))
    e.error = a->error;
  else if (auto *a = lt::alert_cast<lt::url_seed_alert>(&alert))
  {
    e.error = a->error;
    e.path = a->server_url();
    // Replaces the library's message with the server's address and its error.
    e.text = e.path + " error " + a->error_message();
  }
  else if (auto *a = dynamic_cast<const lt::tracker_alert *>(&alert))
  {
    // Each tracker alert supplies its address; an error code is added just for tracker errors.
    e.path = a->tracker_url();
    if (auto *err = lt::alert_cast<lt::tracker_error_alert>(&alert))
      e.error = err->error;
  }
  return e;
}

bool KavdEvent::isProgress() const
{
  return type == KAVD_FILE_COMPLETE_EVENT || (category & static_cast<uint32_t>(kProgressCategories)) != 0;
}

// When the queue is full the new event is dropped and the older ones stay.
void KavdEventQueue::push(KavdEvent event)
{
  {
    std::lock_guard<std::mutex> guard(lock);
    if (events.size() >= capacity)
    {
      // Logs the first drop of a run only. The flag is cleared by the next event that fits, so a
      // later overflow is logged again.
      if (!dropping)
        kav_log_printf("Event queue full (%zu events), events dropped", events.size());
      dropping = true;
      return;
    }
    dropping = false;
    events.push_back(std::move(event));
  }
  // Called after the lock is released, so a woken reader does not run straight into it.
  wake.notify_all();
}

// A negative wait lasts until an event arrives, 0 only looks. On a time-out the result is false
// and out is untouched.
bool KavdEventQueue::pop(KavdEvent &out, int32_t waitMs)
{
  std::unique_lock<std::mutex> guard(lock);
  auto ready = [this] { return !events.empty(); };
  if (waitMs < 0)
    wake.wait(guard, ready);
  else if (!wake.wait_for(guard, std::chrono::milliseconds(waitMs), ready))
    return false;
  out = std::move(events.front());
  events.pop_front();
  return true;
}

std::deque<KavdEvent> KavdEventQueue::takeAll()
{
  std::lock_guard<std::mutex> guard(lock);
  std::deque<KavdEvent> out;
  // Swapping keeps the lock short, however many events are queued.
  out.swap(events);
  return out;
}

size_t KavdEventQueue::size()
{
  std::lock_guard<std::mutex> guard(lock);
  return events.size();
}

// Adding a known hash replaces its state and resume data but keeps its queue, so whoever holds
// that queue goes on receiving events.
std::shared_ptr<KavdEventQueue> KavdTorrentRegistry::add(const lt::sha1_hash &infoHash, LtStorageState *state,
  std::string resume)
{
  std::lock_guard<std::mutex> guard(lock);
  Entry &entry = entries[infoHash];
  entry.state = state;
  entry.resume = std::move(resume);
  if (!entry.queue)
    entry.queue = std::make_shared<KavdEventQueue>();
  return entry.queue;
}

// Unknown hashes are ignored. A queue already handed out lives on with its holder.
void KavdTorrentRegistry::remove(const lt::sha1_hash &infoHash)
{
  std::lock_guard<std::mutex> guard(lock);
  entries.erase(infoHash);
}

bool KavdTorrentRegistry::empty()
{
  std::lock_guard<std::mutex> guard(lock);
  return entries.empty();
}

bool KavdTorrentRegistry::find(const lt::sha1_hash &infoHash, Entry &out)
{
  std::lock_guard<std::mutex> guard(lock);
  auto it = entries.find(infoHash);
  if (it == entries.end())
    return false;
  // A copy, so the caller can use it without the registry's lock.
  out = it->second;
  return true;
}

// False means the hash is not registered. True does not promise delivery, since a full queue drops
// the event.
bool KavdTorrentRegistry::route(const lt::sha1_hash &infoHash, KavdEvent event)
{
  std::shared_ptr<KavdEventQueue> queue;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = entries.find(infoHash);
    if (it == entries.end())
      return false;
    // Holding a share keeps the queue alive if the entry is removed meanwhile, and lets the push
    // run outside the registry's lock.
    queue = it->second.queue;
  }
  queue->push(std::move(event));
  return true;
}
