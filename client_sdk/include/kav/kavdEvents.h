#pragma once
// What the BitTorrent session tells the downloads, as owned copies: the
// root's one alert pump turns every alert into a KavdEvent and hands it to
// the queue of its torrent (by info-hash); the disk I/O adds the
// file-complete events of the storage state to the same queue. A download
// reads only its own queue, so nothing is lost or handled twice when
// several projects download at once.
//
// The registry is where a download, before it adds its torrent, tells the
// disk I/O which storage state serves the torrent (and its resume data) and
// gets its event queue.
#include <kav/kavdStorage.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Posted by the disk I/O once a removed torrent's storage has stopped: every
// job the engine queued for it before the stop has run, so its files are no
// longer read or written.
constexpr int KAVD_STORAGE_STOPPED_EVENT = 10002;

struct KavdEvent
{
  // The alert's type number (`lt::*_alert::alert_type`),
  // KAVD_FILE_COMPLETE_EVENT or KAVD_STORAGE_STOPPED_EVENT.
  int type = 0;
  uint32_t category = 0;
  // The alert's message; for a URL-seed alert "<url> error <message>".
  std::string text;
  lt::torrent_handle handle;
  lt::sha1_hash infoHash;
  // Piece of a piece-finished or hash-failed alert; -1 otherwise.
  int32_t piece = -1;
  // Torrent file index of a file-complete event or a file error; -1 otherwise.
  int32_t file = -1;
  // New and previous torrent state of a state-changed alert.
  int32_t state = -1;
  int32_t previousState = -1;
  // Errors of file, resume, tracker and URL-seed alerts.
  lt::error_code error;
  lt::operation_t operation = lt::operation_t::unknown;
  // The failing file (file error, rejected resume data) or the URL
  // (tracker, URL seed).
  std::string path;
  // The saved resume data of a save-resume-data alert.
  std::shared_ptr<lt::add_torrent_params> resume;

  // An owned copy of what the alert carries.
  static KavdEvent fromAlert(const lt::alert &alert);
  // True for the progress categories, whose alerts are not logged.
  bool isProgress() const;
};

// One torrent's events, in the order they came. Bounded: past `capacity`
// an event is dropped and the drop logged once per full spell.
class KavdEventQueue
{
public:
  static constexpr size_t DEFAULT_CAPACITY = 1u << 20;

  explicit KavdEventQueue(size_t capacity = DEFAULT_CAPACITY) : capacity(capacity) {}

  void push(KavdEvent event);
  // The oldest event, waiting at most `waitMs` (< 0: no limit) for one.
  bool pop(KavdEvent &out, int32_t waitMs);
  // Everything queued now, oldest first.
  std::deque<KavdEvent> takeAll();
  size_t size();

private:
  std::mutex lock;
  std::condition_variable wake;
  std::deque<KavdEvent> events;
  const size_t capacity;
  bool dropping = false;
};

// 40 lower-case hexadecimal digits.
std::string kavd_hash_hex(const lt::sha1_hash &hash);

class KavdTorrentRegistry
{
public:
  struct Entry
  {
    LtStorageState *state = nullptr;
    // Our resume dictionary (bencoded) for the check of the files; empty:
    // none, the files are checked when any exists.
    std::string resume;
    std::shared_ptr<KavdEventQueue> queue;
  };

  // Registers (or updates) the torrent with this info-hash before it is
  // added; the queue of an existing entry is kept. The state must live until
  // the torrent has been removed from the session.
  std::shared_ptr<KavdEventQueue> add(const lt::sha1_hash &infoHash, LtStorageState *state, std::string resume);
  // After the torrent's removal; its queue lives on with its holders.
  void remove(const lt::sha1_hash &infoHash);
  bool find(const lt::sha1_hash &infoHash, Entry &out);
  bool empty();
  // Queues the event for its torrent; false when none is registered.
  bool route(const lt::sha1_hash &infoHash, KavdEvent event);

private:
  std::mutex lock;
  std::map<lt::sha1_hash, Entry> entries;
};
