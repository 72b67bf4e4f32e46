#pragma once
// What a downloader project shows the application: the project interface
// (IKavrel2DownloaderProject), the callback the application implements
// (IKavrel2DownloaderProjectCB), the project states and error codes, and the
// two fixed-layout records a running download hands out (KavdNetStatus and
// the peer list). The records cross into the application's code field by
// field, so their layouts are pinned below.
#include <kav/kavSessionApi.h>
#include <kav/kavStringList.h>
#include <kav/kavdKavpView.h>

#include <cstddef>
#include <cstdint>

// Project states. The downloader sets 0 to 6; the application's own
// game-folder project uses 7 to 11 for its manifest download and patching.
enum : int32_t
{
  KAV2_STATE_UNKNOWN = 0,
  KAV2_STATE_CHECKING = 1,
  KAV2_STATE_PREPARING = 2,
  KAV2_STATE_COPYING = 3,
  KAV2_STATE_DOWNLOADING = 4,
  KAV2_STATE_DONE = 5,
  KAV2_STATE_SEEDING = 6,
  KAV2_STATE_DOWNLOADING_KAVP = 7,
  KAV2_STATE_PATCH_PREPARING = 8,
  KAV2_STATE_PATCH_GAMERES = 9,
  KAV2_STATE_PATCH_TEX = 10,
  KAV2_STATE_PATCH_FINISHING = 11,
};

// Error codes of IKavrel2DownloaderProjectCB::onError (a download passes
// other values through unchanged).
enum : int32_t
{
  KAV2_ERROR_UNKNOWN = 0,
  KAV2_ERROR_ACCESS_RIGHTS = 1,
  KAV2_ERROR_SPACE = 2,
  KAV2_ERROR_KAVP = 4,
  KAV2_ERROR_DISK = 5,
  KAV2_ERROR_UNPACKING_ARCHIVE = 6,
  KAV2_ERROR_FILE_LOCKED = 7,
  KAV2_ERROR_KAVP_ACCESS = 9,
  KAV2_ERROR_NO_KAVP_DOWNLOADED = 10,
};

// Network status of a running download, refreshed once a second.
struct KavdNetStatus
{
  float progress; // 0..1
  uint8_t paused;
  int64_t projectSize;
  int64_t toDownload;
  int64_t wanted;
  int64_t downloaded;
  int64_t uploaded;
  int32_t peersConnected;
  int32_t p2pPeers;
  int32_t seedPeers;
  int64_t uploadRate;
  int64_t p2pDownloadRate;
  int64_t seedDownloadRate;
  int64_t eta; // seconds, -1 unknown
  int64_t activeTime;
  int64_t finishedTime;
  int64_t seedingTime;
};
static_assert(offsetof(KavdNetStatus, progress) == 0);
static_assert(offsetof(KavdNetStatus, paused) == 4);
static_assert(offsetof(KavdNetStatus, projectSize) == 8);
static_assert(offsetof(KavdNetStatus, toDownload) == 16);
static_assert(offsetof(KavdNetStatus, wanted) == 24);
static_assert(offsetof(KavdNetStatus, downloaded) == 32);
static_assert(offsetof(KavdNetStatus, uploaded) == 40);
static_assert(offsetof(KavdNetStatus, peersConnected) == 48);
static_assert(offsetof(KavdNetStatus, p2pPeers) == 52);
static_assert(offsetof(KavdNetStatus, seedPeers) == 56);
static_assert(offsetof(KavdNetStatus, uploadRate) == 64);
static_assert(offsetof(KavdNetStatus, p2pDownloadRate) == 72);
static_assert(offsetof(KavdNetStatus, seedDownloadRate) == 80);
static_assert(offsetof(KavdNetStatus, eta) == 88);
static_assert(offsetof(KavdNetStatus, activeTime) == 96);
static_assert(offsetof(KavdNetStatus, finishedTime) == 104);
static_assert(offsetof(KavdNetStatus, seedingTime) == 112);
static_assert(sizeof(KavdNetStatus) == 120);

// One peer of a running download, zero-filled before it is written.
struct KavdPeerRecord
{
  char address[32];
  uint32_t port;
  int32_t downloadRate;
  int32_t uploadRate;
  int64_t totalDownloaded;
  int64_t totalUploaded;
  uint8_t fromTracker;
  uint8_t fromDht;
  uint8_t fromPex;
  uint8_t fromLsd;
  uint8_t fromResumeData;
  uint8_t weChoke;
  uint8_t peerChokes;
  uint8_t outgoing;
  uint8_t queued;
  uint8_t connecting;
  uint8_t handshake;
  uint8_t onParole;
  uint8_t snubbed;
  uint8_t holePunched;
  uint8_t isSeed;
  uint8_t zero;
  int32_t failCount;
  char client[512];
  // 0 BitTorrent over TCP, 1 over uTP, 2 web seed, 3 HTTP seed.
  int32_t protocol;
  int32_t sendQuota;
  int32_t downloadRatePeak;
  int32_t rtt; // milliseconds
};
static_assert(offsetof(KavdPeerRecord, port) == 32);
static_assert(offsetof(KavdPeerRecord, downloadRate) == 36);
static_assert(offsetof(KavdPeerRecord, uploadRate) == 40);
static_assert(offsetof(KavdPeerRecord, totalDownloaded) == 48);
static_assert(offsetof(KavdPeerRecord, totalUploaded) == 56);
static_assert(offsetof(KavdPeerRecord, fromTracker) == 64);
static_assert(offsetof(KavdPeerRecord, snubbed) == 76);
static_assert(offsetof(KavdPeerRecord, isSeed) == 78);
static_assert(offsetof(KavdPeerRecord, zero) == 79);
static_assert(offsetof(KavdPeerRecord, failCount) == 80);
static_assert(offsetof(KavdPeerRecord, client) == 84);
static_assert(offsetof(KavdPeerRecord, protocol) == 596);
static_assert(offsetof(KavdPeerRecord, sendQuota) == 600);
static_assert(offsetof(KavdPeerRecord, downloadRatePeak) == 604);
static_assert(offsetof(KavdPeerRecord, rtt) == 608);
static_assert(sizeof(KavdPeerRecord) == 616);

class IKavrel2DownloaderPeers
{
public:
  virtual uint32_t getCount() = 0;
  // Null when the index is not below the count.
  virtual const KavdPeerRecord *getPeer(uint32_t index) = 0;
  virtual void release() = 0;

protected:
  virtual ~IKavrel2DownloaderPeers() = default;
};

// The application's side of a project. Lists handed in belong to the
// downloader and live only during the call.
class IKavrel2DownloaderProjectCB
{
public:
  virtual void onStatus(int32_t state, int32_t previous) = 0;
  virtual void onProgress(float percent) = 0;
  virtual void onNetStatus(const KavdNetStatus *status) = 0;
  virtual void onPackComplete(const char *pack) = 0;
  // Called on the action thread, never queued.
  virtual void onVersionUpdated(const char *path) = 0;
  virtual void onTerminated() = 0;
  virtual void onCheckFailed(IKavrel2Strings *broken) = 0;
  virtual void onCheckDone() = 0;
  virtual void onDownloadDone() = 0;
  virtual void onUninstallDone() = 0;
  virtual void onPurifyDone() = 0;
  virtual void onError(int32_t code) = 0;
  virtual void onTorrentPause(int32_t paused) = 0;
  virtual void onFilesToDownload(IKavrel2Strings *files) = 0;
  virtual void onDownloadSize(uint64_t bytesToDownload, uint64_t filesBytes) = 0;
  // Called on the action thread, never queued; `files` may be null.
  virtual void onChangedFiles(IKavrel2Strings *files) = 0;
  // Called on the action thread for every archive entry about to be
  // unpacked: null keeps `target`, else the answer names the path to use
  // instead and the downloader releases it.
  virtual IKavrel2String *onUnpackFile(const char *target, const char *entry, uint32_t unpackType) = 0;
  // True: the notifications wait in a queue until the project is polled.
  virtual bool wantsPolling() = 0;
  // Polled projects: a notification joined the queue (any thread, no lock
  // of the project held), so a poller that sleeps until there is work can
  // wake.
  virtual void onQueued() {}

protected:
  virtual ~IKavrel2DownloaderProjectCB() = default;
};

class IKavrel2DownloaderProject
{
public:
  virtual int32_t getState() = 0;
  virtual bool getStats(KavdNetStatus *status) = 0;
  virtual IKavrel2DownloaderPeers *getPeers() = 0;
  virtual IKavrel2Kavp *getKavp() = 0;
  virtual const char *getKavpPath() = 0;
  virtual bool poll() = 0;
  virtual void stop() = 0;
  virtual void cancel() = 0;
  virtual bool pauseDownload() = 0;
  virtual bool resumeDownload() = 0;
  virtual bool isPaused() = 0;
  virtual void checkFast() = 0;
  virtual void download() = 0;
  virtual bool partialDownload(const char **names, uint32_t count) = 0;
  virtual void update() = 0;
  virtual void seed() = 0;
  virtual void uninstall() = 0;
  virtual void purifyListed(const char **names, uint32_t count) = 0;
  virtual void purify(const char **masks, uint32_t count, const char **ignoreMasks, uint32_t ignoreCount) = 0;
  virtual void confirmDownload() = 0;
  virtual void setKavpCacheFolder(const char *folder) = 0;
  virtual void loadContentPackRequests(const char *folder) = 0;
  virtual void enablePack(const char *name) = 0;
  virtual void enableTag(const char *tag) = 0;
  virtual void enableAdditionalDownloads() = 0;
  virtual void setPackPriority(const char *name, uint32_t priority) = 0;
  virtual uint64_t getPackFilesSize(const char *name) = 0;
  virtual uint64_t getPacksFilesSize(const char **names, uint32_t count) = 0;
  virtual void enableSelectedFilesOnly() = 0;
  virtual void enablePackPriorities() = 0;
  virtual void setFileTimeCheckMode(uint32_t mode) = 0;
  virtual void setGlobalOption() = 0;
  virtual void keepTorrentFiles() = 0;
  virtual void addExecutablePlatform(const char *name) = 0;
  virtual void resetFastCheckResult() = 0;
  virtual void requireDownloadConfirmation() = 0;
  virtual void setProtectedPath(const char *path) = 0;
  virtual void registerExtraFile(const char *path) = 0;
  virtual void copySettingsFrom(IKavrel2DownloaderProject *other) = 0;
  virtual void addCleanupMask(const char *mask) = 0;
  virtual void addCleanupIgnoreMask(const char *mask) = 0;
  // Valid until the next call.
  virtual const char *getErrorText() = 0;
  virtual void compareKavp() = 0;
  virtual bool stopCurrentAction() = 0;

protected:
  virtual ~IKavrel2DownloaderProject() = default;
};
