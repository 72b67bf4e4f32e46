#pragma once
// KavdProject: the downloader's handle on one game folder and its package
// manifest. It holds the parsed manifest and the user's pack and tag
// selection, keeps state and last error, and runs its actions one at a time
// on its own thread (ActionManager), where the latest request wins. A second
// thread (ClearObsolete) empties the folder's ".obsolete" at start.
//
// KavdProjectPoll is what the application receives: its reports wait in a
// queue until the main loop calls poll(); a plain KavdProject calls the
// callback at once on the reporting thread.
//
// Threads: the application calls on its main thread; actions run on the
// action thread. The project lock (recursive) guards the manifest, the
// selection, the paths and the sets; the manager's lock guards the pending
// and running action; the error text has its own lock. Nothing waits for an
// action while holding a lock.
#include <kav/kavFind.h>
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>
#include <kav/kavdManifest.h>
#include <kav/kavdProjectApi.h>

#include <libtorrent/socket.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class KavdLoader;
class LtStorageState;
struct zip_file;
struct zip_stat;

// Kinds of KavdRtti::cast.
enum : int32_t
{
  KAVD_RTTI_DOWNLOAD = 0,
  KAVD_RTTI_PROGRESS = 1,
};

// Run-time kind query: the object itself when it is of the asked kind.
class KavdRtti
{
public:
  virtual KavdRtti *cast(int32_t kind);
  virtual ~KavdRtti() = default;
};

// One bit per manifest file.
struct KavdBits
{
  std::vector<uint64_t> words;
  size_t count = 0;

  // Resizes to `bits`, all clear.
  void reset(size_t bits);
  void set(size_t index);
  void clear(size_t index);
  bool test(size_t index) const;
  bool any() const;
};

class KavdProject : public IKavrel2DownloaderProject
{
public:
  class Action;
  class ActionManager;
  class Download;
  class CheckFast;
  class Update;
  class PartialDownload;
  class Seed;
  class Uninstall;
  class Purify;
  class KavpCompare;

  // Bound of the waits for the project's threads at destroy().
  static constexpr int32_t DEFAULT_STOP_TIMEOUT_MS = 30000;

  KavdProject(KavdLoader *root, const char *name, const KavPath &gameFolder, IKavrel2DownloaderProjectCB *callback);

  // Stops both threads, waiting at most `timeoutMs` (< 0: no limit) in all,
  // and deletes the project once they have ended. A thread still running at
  // the bound is logged and the project is kept (false): freeing it would
  // pull it from under that thread. Null is true.
  static bool destroy(KavdProject *project, int32_t timeoutMs = DEFAULT_STOP_TIMEOUT_MS);

  // IKavrel2DownloaderProject
  int32_t getState() override;
  bool getStats(KavdNetStatus *status) override;
  IKavrel2DownloaderPeers *getPeers() override;
  IKavrel2Kavp *getKavp() override;
  const char *getKavpPath() override;
  bool poll() override;
  void stop() override;
  void cancel() override;
  bool pauseDownload() override;
  bool resumeDownload() override;
  bool isPaused() override;
  void checkFast() override;
  void download() override;
  bool partialDownload(const char **names, uint32_t count) override;
  void update() override;
  void seed() override;
  void uninstall() override;
  void purifyListed(const char **names, uint32_t count) override;
  void purify(const char **masks, uint32_t count, const char **ignoreMasks, uint32_t ignoreCount) override;
  void confirmDownload() override;
  void setKavpCacheFolder(const char *folder) override;
  void loadContentPackRequests(const char *folder) override;
  void enablePack(const char *name) override;
  void enableTag(const char *tag) override;
  void enableAdditionalDownloads() override;
  void setPackPriority(const char *name, uint32_t priority) override;
  uint64_t getPackFilesSize(const char *name) override;
  uint64_t getPacksFilesSize(const char **names, uint32_t count) override;
  void enableSelectedFilesOnly() override;
  void enablePackPriorities() override;
  void setFileTimeCheckMode(uint32_t mode) override;
  void setGlobalOption() override;
  void keepTorrentFiles() override;
  void addExecutablePlatform(const char *name) override;
  void resetFastCheckResult() override;
  void requireDownloadConfirmation() override;
  void setProtectedPath(const char *path) override;
  void registerExtraFile(const char *path) override;
  void copySettingsFrom(IKavrel2DownloaderProject *other) override;
  void addCleanupMask(const char *mask) override;
  void addCleanupIgnoreMask(const char *mask) override;
  const char *getErrorText() override;
  void compareKavp() override;
  bool stopCurrentAction() override;

  // Reports of the actions. KavdProjectPoll queues all but
  // notifyVersionUpdated, notifyChangedFiles and the unpack question.
  virtual void notifyStatus(int32_t state, int32_t previous);
  virtual void notifyProgress(float percent);
  virtual void notifyError(int32_t code);
  virtual void notifyNetStatus(const KavdNetStatus *status);
  // onTerminated, then state 0 reported even when it already was 0.
  virtual void notifyTerminated();
  // Takes the list (null: the check found nothing broken).
  virtual void notifyCheckDone(KavdStrings *broken);
  virtual void notifyDownloadDone();
  virtual void notifyUninstallDone();
  virtual void notifyPurifyDone();
  // Takes the list; null reports nothing.
  virtual void notifyFilesToDownload(KavdStrings *files, uint64_t bytesToDownload, uint64_t filesBytes);
  virtual void notifyPackComplete(const std::string &pack);
  virtual void notifyVersionUpdated(const KavpFile &file);
  virtual void notifyTorrentPause(int32_t paused);
  // Takes the list (null allowed).
  virtual void notifyChangedFiles(KavdStrings *files);
  virtual void cancelActions();

  // Used by the actions and the root.
  void setState(int32_t state, bool force);
  // Reported only when it differs from the stored code.
  void setError(int32_t code);
  int32_t getErrorCode() const { return errorCode.load(); }
  void resetState();
  void appendErrorText(const std::string &text);
  void clearErrorText();
  // Mode 0: a loaded manifest is kept as it is; mode 1: reloaded when the
  // file changed, else every file's check status goes back to 0.
  bool loadKavp(int32_t mode);
  bool loadPreviousKavp(KavpManifest &out);
  bool isFileWanted(size_t index);
  void enableManifestPacks();
  void enablePartialPack(const std::string &name);
  // The application's replacement for an archive entry's target, or null.
  IKavrel2String *unpackFile(const KavPath &target, const char *entry, uint32_t unpackType);
  // Sets the action thread's stop event and waits at most `timeoutMs`
  // (< 0: no limit); true when the thread has ended.
  bool stopActionThread(int32_t timeoutMs);
  // Moves what the contents cache holds beyond the manifest into
  // ".obsolete" and removes the emptied cache, unless it still holds a
  // manifest file. Never descends a link.
  void sweepContentsCache();
  // Hands the project to an action in the queue (latest wins).
  void queueAction(Action *action);
  // The root's forced peers, for the running action.
  void addForcedPeers(const std::vector<lt::tcp::endpoint> &peers);

  // The manifest and the selection; hold `lock` while touching them.
  KavMutex lock;
  KavpManifest manifest;
  KavdLoader *const root;
  // Lives as long as the project; the download attaches its torrents to it.
  LtStorageState *const storage;
  const std::string name;
  const KavPath gameFolder;
  KavPath cacheFolder;
  KavPath kavpPath;
  KavPath protectedPath;
  uint8_t timeTolerant = 0;
  uint8_t keepTorrent = 1;
  uint8_t confirmationRequired = 0;
  uint32_t fileTimeCheckMode = 0;
  KavdBits fastCheckResult;
  KavPath packRequestFolder;
  std::set<std::string> enabledPacks;
  std::set<std::string> enabledTags;
  std::set<std::string> partialPacks;
  std::map<std::string, uint32_t> packPriorities;
  uint8_t additionalDownloads = 0;
  uint8_t selectedFilesOnly = 0;
  uint8_t usePackPriorities = 0;
  uint8_t selectionLogged = 0;
  KavPathSet extraFiles;
  KavPathSet partialDownloadNames;
  std::set<std::string> cleanupMasks;
  std::set<std::string> cleanupIgnoreMasks;

  // The process-wide flag of setGlobalOption (nothing reads it yet).
  static std::atomic<uint8_t> globalOption;

protected:
  // Only destroy() deletes: both threads have ended by then.
  ~KavdProject() override;

  IKavrel2DownloaderProjectCB *const callback;

private:
  class ClearObsolete : public KavBetterThread
  {
  public:
    explicit ClearObsolete(const KavPath &folder) : KavBetterThread("Clear .obsolete"), gameFolder(folder) {}
    ~ClearObsolete() override;
    void run() override;

  private:
    const KavPath gameFolder;
  };

  // Both threads asked to stop and waited for; true when both ended.
  bool stopThreads(int32_t timeoutMs);

  int64_t stampSize = 0;
  int64_t stampTime = 0;
  std::atomic<int32_t> state{KAV2_STATE_UNKNOWN};
  std::atomic<int32_t> errorCode{-1};
  KavMutex errorLock;
  std::string errorText;
  // What getErrorText last handed out (main thread only).
  std::string errorTextShown;
  ActionManager *manager = nullptr;
  ClearObsolete cleaner;
};

// The base of every project action: its stop event, its name, the common
// preparation (manifest and file selection) and the loop over a zip
// archive's entries.
class KavdProject::Action : public KavdRtti
{
public:
  Action(KavdProject *project, const char *name);
  ~Action() override;

  // Loads the manifest (mode 1), rebuilds the packs when additional
  // downloads are on, and selects the files.
  virtual bool prepare();
  virtual void run() = 0;
  virtual void addForcedPeers(const std::vector<lt::tcp::endpoint> &peers);
  virtual void pause();
  virtual void resume();
  virtual bool isPaused();
  virtual void setPackPriority(const std::string &pack, uint32_t priority);
  virtual void confirm();
  virtual bool processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
    uint32_t unpackType);
  // Logs and reports the action ended early.
  virtual void stopped();
  // What a running download hands out; nothing in the base.
  virtual bool getNetStatus(KavdNetStatus &out);
  virtual IKavrel2DownloaderPeers *makePeerList();

  // Entries are laid out relative to the archive's folder.
  bool processArchive(const KavPath &archive, uint32_t unpackType);
  bool selectFiles();
  bool markChangedFiles(KavdBits &bits, KavpManifest *previous);

  const std::string &getName() const { return name; }

  KavdProject *const project;
  KavdBits selection;
  KavEvent stopEvent;

protected:
  const std::string name;
};

// The project's action thread: at most one action running and one pending.
class KavdProject::ActionManager : public KavBetterThread, public KavdRtti
{
public:
  explicit ActionManager(KavdProject *project);
  // The thread must have ended (stopThread); deletes what it still holds.
  ~ActionManager() override;

  void run() override;

  // The pending action is replaced and the running one asked to stop.
  void setAction(Action *action);
  void cancelAll();
  // True when no action is pending.
  bool stopCurrent();
  void pause();
  void resume();
  bool isPaused();
  void setPackPriority(const std::string &pack, uint32_t priority);
  void addForcedPeers(const std::vector<lt::tcp::endpoint> &peers);
  void confirm();
  // The running action's answer, under the lock.
  KavdRtti *cast(int32_t kind) override;
  bool getNetStatus(KavdNetStatus &out);
  IKavrel2DownloaderPeers *makePeerList();

  // Sets the thread's stop event and waits at most `timeoutMs`.
  bool stopThread(int32_t timeoutMs);

private:
  void cancelPending();

  KavdProject *const project;
  KavMutex lock;
  KavEvent wakeEvent;
  Action *running = nullptr;
  Action *pending = nullptr;
};

// The project the application receives: reports queue until poll().
class KavdProjectPoll final : public KavdProject
{
public:
  class PollMessage;

  using KavdProject::KavdProject;

  bool poll() override;

  void notifyStatus(int32_t state, int32_t previous) override;
  // Replaces progress reports still waiting at the tail.
  void notifyProgress(float percent) override;
  void notifyError(int32_t code) override;
  void notifyNetStatus(const KavdNetStatus *status) override;
  void notifyTerminated() override;
  void notifyCheckDone(KavdStrings *broken) override;
  void notifyDownloadDone() override;
  void notifyUninstallDone() override;
  void notifyPurifyDone() override;
  void notifyFilesToDownload(KavdStrings *files, uint64_t bytesToDownload, uint64_t filesBytes) override;
  void notifyPackComplete(const std::string &pack) override;
  void notifyTorrentPause(int32_t paused) override;

private:
  // Queued messages are freed undelivered.
  ~KavdProjectPoll() override;

  void enqueue(PollMessage *message);
  void clearQueue();

  KavMutex queueLock;
  std::deque<PollMessage *> queue;
};
