// The polled project: every report becomes a message in a queue that the
// application's main loop empties one message per poll(). The queue lock is
// never held while the callback runs, so a callback may call the project.
#include <kav/kavdProject.h>

#include <cstring>
#include <mutex>

// Turns project reports into message objects that carry their own copy of the data or own their
// list, so they outlast the reporting call. The notify methods append them under the queue lock
// and call onQueued(); poll() takes the oldest, delivers it on the caller's thread and deletes it.
// Order is kept, except that a new progress value replaces progress messages at the end of the
// queue. Messages still waiting at destruction are deleted undelivered.
class KavdProjectPoll::PollMessage : public KavdRtti
{
public:
  virtual void deliver(IKavrel2DownloaderProjectCB *callback) = 0;
};

namespace
{
using Message = KavdProjectPoll::PollMessage;

class Status final : public Message
{
public:
  Status(int32_t s, int32_t p) : state(s), previous(p) {}
  void deliver(IKavrel2DownloaderProjectCB *cb) override { cb->onStatus(state, previous); }

private:
  int32_t state;
  int32_t previous;
};

class Progress final : public Message
{
public:
  // Whole percentages once queued.
  explicit Progress(float value) : percent(int32_t(value)) {}
  // Lets notifyProgress() recognise these messages in the queue and replace them.
  KavdRtti *cast(int32_t kind) override { return kind == KAVD_RTTI_PROGRESS ? this : nullptr; }
  void deliver(IKavrel2DownloaderProjectCB *cb) override { cb->onProgress(float(percent)); }

private:
  int32_t percent;
};

class NetStatus final : public Message
{
public:
  // A full copy, because the caller's structure may be changed or gone by the time of delivery.
  explicit NetStatus(const KavdNetStatus *from) { std::memcpy(&status, from, sizeof(status)); }
  void deliver(IKavrel2DownloaderProjectCB *cb) override { cb->onNetStatus(&status); }

private:
  KavdNetStatus status;
};

// The messages without fields: one class per callback operation.
template <void (IKavrel2DownloaderProjectCB::*Op)()> class Signal final : public Message
{
public:
  void deliver(IKavrel2DownloaderProjectCB *cb) override { (cb->*Op)(); }
};

using Terminated = Signal<&IKavrel2DownloaderProjectCB::onTerminated>;
using DownloadDone = Signal<&IKavrel2DownloaderProjectCB::onDownloadDone>;
using UninstallDone = Signal<&IKavrel2DownloaderProjectCB::onUninstallDone>;
using PurifyDone = Signal<&IKavrel2DownloaderProjectCB::onPurifyDone>;

// The messages with one 32-bit value.
template <void (IKavrel2DownloaderProjectCB::*Op)(int32_t)> class Value final : public Message
{
public:
  explicit Value(int32_t v) : value(v) {}
  void deliver(IKavrel2DownloaderProjectCB *cb) override { (cb->*Op)(value); }

private:
  int32_t value;
};

using Error = Value<&IKavrel2DownloaderProjectCB::onError>;
using TorrentPause = Value<&IKavrel2DownloaderProjectCB::onTorrentPause>;

// A list the message owns until it is delivered or dropped.
class WithList : public Message
{
public:
  explicit WithList(KavdStrings *owned) : list(owned) {}
  ~WithList() override { kav_release_strings(list); }

protected:
  void dropList()
  {
    kav_release_strings(list);
    // Cleared so that the destructor does not release the same list a second time.
    list = nullptr;
  }

  KavdStrings *list;
};

class CheckDone final : public WithList
{
public:
  using WithList::WithList;
  void deliver(IKavrel2DownloaderProjectCB *cb) override
  {
    if (list)
      cb->onCheckFailed(list);
    else
      cb->onCheckDone();
    dropList();
  }
};

class FilesToDownload final : public WithList
{
public:
  FilesToDownload(KavdStrings *files, uint64_t toDownload, uint64_t total)
    : WithList(files), bytesToDownload(toDownload), filesBytes(total)
  {
  }
  void deliver(IKavrel2DownloaderProjectCB *cb) override
  {
    cb->onFilesToDownload(list);
    // Released between the two calls, in the same order as the direct report of a plain project.
    dropList();
    cb->onDownloadSize(bytesToDownload, filesBytes);
  }

private:
  uint64_t bytesToDownload;
  uint64_t filesBytes;
};

class PackComplete final : public Message
{
public:
  // Copies the name, as the reference need not stay valid until poll().
  explicit PackComplete(const std::string &name) : pack(name) {}
  void deliver(IKavrel2DownloaderProjectCB *cb) override { cb->onPackComplete(pack.c_str()); }

private:
  std::string pack;
};
} // namespace

KavdProjectPoll::~KavdProjectPoll()
{
  clearQueue();
}

void KavdProjectPoll::clearQueue()
{
  std::lock_guard<KavMutex> g(queueLock);
  for (PollMessage *message : queue)
    delete message;
  queue.clear();
}

// Takes ownership of the message. The lock is dropped before onQueued(), and without a callback
// the message still waits for poll() or clearQueue().
void KavdProjectPoll::enqueue(PollMessage *message)
{
  {
    std::lock_guard<KavMutex> g(queueLock);
    queue.push_back(message);
  }
  if (callback)
    callback->onQueued();
}

bool KavdProjectPoll::poll()
{
  PollMessage *message;
  {
    std::lock_guard<KavMutex> g(queueLock);
    if (queue.empty())
      return false;
    message = queue.front();
    // Removed before delivery, so a callback that calls poll() itself gets the next message and
    // not this one again.
    queue.pop_front();
  }
  // Without a callback the message is simply dropped.
  if (callback)
    message->deliver(callback);
  delete message;
  std::lock_guard<KavMutex> g(queueLock);
  // True asks for another poll(). It is a snapshot, as other threads may add messages right after.
  return !queue.empty();
}

void KavdProjectPoll::notifyStatus(int32_t state, int32_t previous)
{
  enqueue(new Status(state, previous));
}

void KavdProjectPoll::notifyProgress(float percent)
{
  {
    std::lock_guard<KavMutex> g(queueLock);
    // Only the end of the queue is collapsed. Status, 10% followed by 11% leaves status, 11%; but
    // 10%, error followed by 11% keeps all three, so progress never overtakes another report.
    while (!queue.empty() && queue.back()->cast(KAVD_RTTI_PROGRESS))
    {
      delete queue.back();
      queue.pop_back();
    }
    queue.push_back(new Progress(percent));
  }
  if (callback)
    callback->onQueued();
}

void KavdProjectPoll::notifyError(int32_t code)
{
  enqueue(new Error(code));
}

void KavdProjectPoll::notifyNetStatus(const KavdNetStatus *status)
{
  if (status)
    enqueue(new NetStatus(status));
}

void KavdProjectPoll::notifyTerminated()
{
  // Held across both, so nothing can land between the two messages.
  std::lock_guard<KavMutex> g(queueLock);
  queue.push_back(new Terminated());
  // Reaches enqueue() through notifyStatus(), which locks queueLock again on this thread, so this
  // depends on a recursive mutex. The forced status lands right behind the terminated message.
  setState(KAV2_STATE_UNKNOWN, true);
}

// The message owns the list from here on and releases it after delivery or when the queue is
// cleared. A null list is queued too, as it stands for a check without broken files.
void KavdProjectPoll::notifyCheckDone(KavdStrings *broken)
{
  enqueue(new CheckDone(broken));
}

void KavdProjectPoll::notifyDownloadDone()
{
  enqueue(new DownloadDone());
}

void KavdProjectPoll::notifyUninstallDone()
{
  enqueue(new UninstallDone());
}

void KavdProjectPoll::notifyPurifyDone()
{
  enqueue(new PurifyDone());
}

void KavdProjectPoll::notifyFilesToDownload(KavdStrings *files, uint64_t bytesToDownload, uint64_t filesBytes)
{
  // A null list drops the report together with its sizes, as in a plain project.
  if (files)
    enqueue(new FilesToDownload(files, bytesToDownload, filesBytes));
}

void KavdProjectPoll::notifyPackComplete(const std::string &pack)
{
  enqueue(new PackComplete(pack));
}

void KavdProjectPoll::notifyTorrentPause(int32_t paused)
{
  enqueue(new TorrentPause(paused));
}
