#pragma once
// A game folder project: the launcher's handle on one game folder. It owns
// the SDK package project of the folder, starts its operations for the
// script natives, keeps the script functions that receive the results of
// the running operation, and turns the SDK's notifications (delivered while
// the main loop polls) into script calls. Main thread, except the
// changed-files and unpack notifications, which the SDK calls on its action
// thread.
#include <osApiWrappers/tarsDelayedAction.h>
#include <launcher/projectStatusFile.h>
#include <launcher/scriptCallbacks.h>

#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>
#include <kav/kavdLoaderApi.h>
#include <kav/kavdProjectApi.h>
#include <nuvel/sqglueObject.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Waits of the projects, as settings so tests can run them short.
struct DownloaderProjectSettings
{
  // How long shutdown polls for the SDK project to reach state 0.
  int32_t shutdownWaitMs = 60000;
  // How long a new operation waits for the asynchronous action it replaces
  // (which may sit in a blocking fetch); a late action stays stopped in the
  // pool.
  int32_t actionStopWaitMs = 10000;
};
DownloaderProjectSettings &downloader_project_settings();

// The recent download speed samples of a project, newest first, at most
// SPEED_HISTORY_LIMIT of them.
struct SpeedSample
{
  uint64_t peers;
  uint64_t httpSeeds;
};
constexpr size_t SPEED_HISTORY_LIMIT = 43200;
using SpeedHistory = std::list<SpeedSample>;
SpeedSample &speed_history_add(SpeedHistory &history, uint64_t peers, uint64_t http_seeds);

// The four package-distribution hosts that a null host list stands for.
const char *const *get_package_hosts(uint32_t *count);
// Sets `ca_path` (null: "../Resources/ca-bundle.crt") as the CA file of each
// host (null list: the package hosts) in the HTTP layer; false, changing no
// host, when the file does not exist.
bool set_hosts_ca_bundle(const char *const *hosts, uint32_t count, const char *ca_path);

// The project operations, as the broken-files notification tells them apart.
enum class ProjectOperation : int32_t
{
  None = 0,
  FastCheck = 1,
  Download = 2,
  Update = 3,
  Uninstall = 4,
  ForcedSeeding = 5,
  Purify = 6,
  ManifestUpdate = 7,
};

class DownloaderProject final : public IKavrel2DownloaderProjectCB
{
public:
  // The callback slots, in their order.
  enum Slot
  {
    SLOT_DONE,
    SLOT_CHECK_RESULT,
    SLOT_ERROR,
    SLOT_PROGRESS,
    SLOT_STATE,
    SLOT_BROKEN_FILES,
    SLOT_PACK_COMPLETE,
    SLOT_NET_STATUS,
    // The fast check's report of an interrupted download to resume.
    SLOT_RESUME,
    SLOT_COUNT
  };

  // Base of the project's asynchronous actions (the manifest update): a
  // named thread with a pointer back to its project.
  class AsyncAction : public KavBetterThread
  {
  public:
    AsyncAction(const char *thread_name, DownloaderProject *owner) : KavBetterThread(thread_name), project(owner) {}
    // Called with the stop event set: ends a blocking transfer at once.
    virtual void abort() {}

  protected:
    DownloaderProject *project;
  };

  // `root` creates the SDK project (getSdkProject() stays null when it
  // refuses); `name` must already be a safe file name or empty
  // (get_downloader_project checks it).
  DownloaderProject(IKavrel2Downloader *root, const std::string &name, const KavPath &game_folder, bool seeding_on);
  ~DownloaderProject() override;
  DownloaderProject(const DownloaderProject &) = delete;
  DownloaderProject &operator=(const DownloaderProject &) = delete;

  // ---- operations of the script natives ----
  // With a `resume` function, a check that finds only the files of an
  // interrupted download unfinished (resume data kept; each of them missing
  // or of another size than the manifest's) calls it in place of
  // `broken_files`: a resume, not a repair.
  void checkFilesFast(const Sqglue::Object &progress, const Sqglue::Object &check_result,
    const Sqglue::Object &broken_files, const Sqglue::Object &resume = Sqglue::Object());
  void downloadFiles(const Sqglue::Object &progress, const Sqglue::Object &done, const Sqglue::Object &error,
    const Sqglue::Object &state, const Sqglue::Object &net_status, const Sqglue::Object &pack_complete);
  void updateGameVersion(const Sqglue::Object &progress, const Sqglue::Object &done, const Sqglue::Object &error,
    const Sqglue::Object &state, const Sqglue::Object &net_status, const Sqglue::Object &pack_complete);
  void uninstallGame(const Sqglue::Object &progress, const Sqglue::Object &done, const Sqglue::Object &error);
  void forceSeeding(const Sqglue::Object &net_status);
  void purifyGame(const Sqglue::Object &fn, const std::vector<std::string> &masks,
    const std::vector<std::string> &ignore_masks);
  // Starts `action` (taken over) as the manifest update after the usual
  // start steps.
  void startManifestUpdate(AsyncAction *action, const Sqglue::Object &progress, const Sqglue::Object &done,
    const Sqglue::Object &error, const Sqglue::Object &state);
  // The manifest update: fetches `item`'s manifest (`version` empty: the
  // current one) through the launcher's web-API session, checks that it
  // parses and is signed with the configured key, stores it at `kavp_path`,
  // has the SDK move the files between the versions, mounts the zip
  // sections and patches the resource packs ("Download kavp" thread;
  // manifestUpdate.cpp).
  void updateKavp(const KavPath &kavp_path, const std::string &item, const std::string &version,
    const Sqglue::Object &progress, const Sqglue::Object &done, const Sqglue::Object &error,
    const Sqglue::Object &state);

  // ---- zip sections of the manifest (zipSections.cpp) ----
  // Who hears about the section `section` once it is mounted under
  // `mount_name`: a script function (its bool) or, for a string target, the
  // event of that name ({"mounted", "files"}). Replaces an earlier handler.
  // Main thread.
  void addZipSectionHandler(const std::string &section, const std::string &mount_name, const Sqglue::Object &target,
    bool check);
  // False without handlers or without a stored manifest; else mounts.
  bool applyZipSections();
  // Mounts every handled section of the stored manifest and tells its
  // target. A section is mounted unchecked only when the manifest file
  // verifies with the configured key; otherwise (or with `check`) the
  // section's own zip signature must. Main thread or the manifest update.
  void handleZipSections();
  bool stopDownload();
  // The manifest update started last is still running (main thread).
  bool isAsyncActionRunning();

  // ---- forwarding ----
  void enableContentPack(const char *pack) { sdkProject->enablePack(pack); }
  void enableContentPacks(const char *folder) { sdkProject->loadContentPackRequests(folder); }
  void setPackPriority(const char *pack, int32_t priority) { sdkProject->setPackPriority(pack, uint32_t(priority)); }
  uint64_t getPackFilesSize(const char *pack) { return sdkProject->getPackFilesSize(pack); }
  uint64_t getPacksFilesSize(const char **packs, uint32_t count) { return sdkProject->getPacksFilesSize(packs, count); }
  void ignoreFileTimeInFastCheck() { sdkProject->setFileTimeCheckMode(1); }
  void forceFileTimeInFastCheck() { sdkProject->setFileTimeCheckMode(2); }
  void resetFastCheckResult() { sdkProject->resetFastCheckResult(); }
  void addCleanupMask(const char *mask) { sdkProject->addCleanupMask(mask); }
  void addCleanupIgnoreMask(const char *mask) { sdkProject->addCleanupIgnoreMask(mask); }
  IKavrel2Kavp *getKavp() { return sdkProject->getKavp(); }
  bool kavpExists();

  // Stops the running operation, polling at most the shutdown wait for the
  // SDK project to become idle; on a time-out one "error" metric, one
  // question and, on Yes, a restart request.
  void shutdown();
  // Writes "content/<name>.blk" in the game folder (committed: a failed
  // write keeps the old file) with the project's state now, on the status
  // file's own thread: the main loop does not wait for the disk.
  void writeStatusFile();
  // Until every state handed to writeStatusFile so far is saved (or failed);
  // false when `timeoutMs` passed first. The project's end waits for it too.
  bool waitStatusFileSaved(int timeoutMs);
  // Where writeStatusFile writes; empty when the name does not make a safe
  // file name or the project has no place of its own.
  KavPath statusFilePath() const;
  // A name and a folder to keep the project's own files (status file,
  // manifest and its cache) in: with either empty they would land in the
  // current folder, so nothing of the project's own is written then.
  bool hasOwnPlace() const;

  // ---- IKavrel2DownloaderProjectCB ----
  void onStatus(int32_t state, int32_t previous) override;
  void onProgress(float percent) override;
  void onNetStatus(const KavdNetStatus *status) override;
  void onPackComplete(const char *pack) override;
  void onVersionUpdated(const char *) override {}
  void onTerminated() override;
  void onCheckFailed(IKavrel2Strings *broken) override;
  void onCheckDone() override;
  void onDownloadDone() override;
  void onUninstallDone() override;
  void onPurifyDone() override;
  void onError(int32_t code) override;
  void onTorrentPause(int32_t) override {}
  void onFilesToDownload(IKavrel2Strings *) override {}
  void onDownloadSize(uint64_t, uint64_t) override {}
  void onChangedFiles(IKavrel2Strings *files) override;
  IKavrel2String *onUnpackFile(const char *target, const char *entry, uint32_t unpack_type) override;
  bool wantsPolling() override { return true; }
  // The main loop polls the projects when it wakes: a queued report wakes it.
  void onQueued() override { wake_main_loop_for_work(); }

  class DownloadKavp;

  // ---- state, for the table, the manifest update and tests ----
  const std::string &getName() const { return name; }
  const KavPath &getGameFolder() const { return gameFolder; }
  const KavPath &getCacheFolder() const { return cacheFolder; }
  IKavrel2DownloaderProject *getSdkProject() const { return sdkProject; }
  const ScriptFuncRef &slot(Slot s) const { return slots[s]; }
  ProjectOperation getOperation() const { return operation; }
  const SpeedHistory &getSpeedHistory() const { return speedHistory; }
  bool isSeedingOn() const { return seedingOn; }
  void setSeedingOn(bool on) { seedingOn = on; }
  // Set by the changed-files notification; the set is the manifest
  // update's to take once the event is set.
  KavEvent changedFilesReady;
  std::set<KavPath> takeChangedFiles();
  std::atomic<bool> cleanInstall{false};
  // The text of an error the launcher's own part of an operation reported
  // (the manifest update); any thread. A new operation clears it.
  void setOwnErrorText(std::string text);
  // What getErrorDesc shows: that text, else the SDK project's.
  std::string errorDescription();

private:
  void cancelAsyncAction();
  // The steps every operation start shares, up to the SDK call.
  void beginOperation(bool write_status);
  // Download or update: the six slots, the bundle flags, the SDK call.
  void startTransfer(ProjectOperation kind, const Sqglue::Object &progress, const Sqglue::Object &done,
    const Sqglue::Object &error, const Sqglue::Object &state, const Sqglue::Object &net_status,
    const Sqglue::Object &pack_complete);
  void assign(Slot s, const Sqglue::Object &fn);
  void resetAllSlots();
  // Calls an owner slot once (the slot empties); false when it was empty.
  bool callOwnerVoid(Slot s);
  bool callOwnerBool(Slot s, bool value);
  bool callOwnerInt(Slot s, int32_t value);
  void bundleOperationEnded();
  // Whether the files a fast check found are those of an interrupted
  // download (see checkFilesFast).
  bool onlyUnfinished(IKavrel2Strings *broken);
  // Once a download ends or fails: the status slot hears the last record
  // again with no rates and no time left, when it was shown one with them.
  void clearShownSpeed();
  // Empties `dir` of the game bundle, sparing the files this download or
  // update placed.
  void emptyBundleFolder(const KavPath &dir);

  bool seedingOn;
  ScriptFuncRef slots[SLOT_COUNT];
  // The manifest update's thread sets it too (per-mille progress).
  std::atomic<int32_t> lastProgress{-1};
  ProjectOperation operation = ProjectOperation::None;
  IKavrel2DownloaderProject *sdkProject = nullptr;
  AsyncAction *asyncAction = nullptr;
  KavThreadPool actionPool{0};
  StatusFileSaver statusSaver;
  std::string name;
  KavPath gameFolder;
  KavPath cacheFolder;
  KavEvent idleEvent;
  SpeedHistory speedHistory;
  // The network status last handed to the script, and whether it showed a
  // rate or a time left (main thread).
  KavdNetStatus shownNetStatus{};
  bool speedShown = false;

  std::mutex errorTextLock;
  std::string ownErrorText;

  std::mutex changedLock;
  std::set<KavPath> changedFiles;

  struct ZipSectionHandler
  {
    std::string mountName;
    ScriptFuncRef target;
    // A string target: the event's name, copied on the main thread so the
    // manifest update never reads the VM.
    bool isEvent = false;
    std::string eventName;
    bool check = false;
  };
  // By section name; handleZipSections reads it on the update's thread.
  std::mutex zipLock;
  std::map<std::string, ZipSectionHandler> zipSectionHandlers;
  void resetZipSectionHandlers();

  // The bundle folders emptied during the running download or update
  // (true: nothing to empty any more); the unpack handler on the SDK
  // thread reads and sets them, the main thread only at the start and end.
  std::atomic<bool> frameworksCleaned{true};
  std::atomic<bool> macosCleaned{true};
  std::atomic<bool> contentsCleaned{true};
  std::mutex placedLock;
  std::set<KavPath> placedFiles;
};

// ---- the process-wide table ----

// The project of {name, folder} (the folder compared without regard to
// case), made on first use; null when the name cannot be a file name in the
// game folder ("../x", "a/b") or the downloader refuses the pair (an empty
// name or folder with the SDK's root).
DownloaderProject *get_downloader_project(const char *name, const char *folder);
// Every project in the table's order (main thread).
void for_each_downloader_project(const std::function<void(DownloaderProject &)> &fn);
// Polls every project once; true while any has notifications queued.
bool poll_downloader_projects();
// The game folders of the projects made so far.
std::vector<KavPath> downloader_project_folders();
// shutdown() of every project, then the "exit" metric.
void stop_all_downloader_projects();
void set_downloader_projects_flags(bool seeding_on);
// Destroys every project (process exit; tests).
void release_downloader_projects();

// The resource patch step of the last manifest update, for the scripts'
// getRespatchStep: [current, total] (current runs from 1 to total + 1).
struct RespatchStep
{
  int32_t current;
  int32_t total;
};
RespatchStep get_respatch_step();

// Where the table gets what lies outside the projects. Unset parts mean
// no page (seeding off) and no one told of the patch steps.
struct DownloaderProjectHooks
{
  // The page's "seeding_on" element as a bool (the script host installs
  // the page's reader).
  std::function<bool(const char *element_id)> elementChecked;
  // Told on the manifest update's thread each time the resource patch step
  // has moved (get_respatch_step() already shows the new step); the patch
  // goes on when it returns. The launcher needs no one told (its scripts
  // poll the step); tests hold the patch here to read a step mid-way.
  std::function<void()> respatchStepMoved;
};
DownloaderProjectHooks &downloader_project_hooks();
// The downloader root every project is made under and the scripts' network
// settings go to: the launcher state's; null before the launcher made it.
IKavrel2Downloader *downloader_root();

// The game's application bundle: "../<macBundleName>" below the launcher
// bundle's Contents/Resources. An empty name means none.
void set_game_bundle_name(const char *bundle_name);
// Tests place the game bundle anywhere.
void set_game_bundle_path(const KavPath &path);
KavPath get_game_bundle_path();

// The program a script left to start at exit; shutdown discards it after a
// stop time-out, so nothing starts after the launcher has given up.
void set_pending_shell_execute(const std::string &program, const std::string &arguments);
void discard_pending_shell_execute();
bool has_pending_shell_execute();
// Hands the request over and clears it; false when none was left.
bool take_pending_shell_execute(std::string &program, std::string &arguments);
