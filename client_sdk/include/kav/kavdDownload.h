#pragma once
// KavdProject::Download: the action that brings a game folder to what its
// manifest describes through one torrent. This header holds what runs
// before the torrent is added (the torrent description, the pack map, the
// folder housekeeping) and the small operations the rest of the action and
// its subclasses share (error report, files marked done, resume file).
//
// Threads: everything runs on the project's action thread, except
// confirm(), which only sets an event.
#include <kav/kavFind.h>
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavdEvents.h>
#include <kav/kavdProject.h>
#include <kav/kavdRateMeter.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KavdDownloadExtensions;

class KavdProject::Download : public KavdProject::Action
{
public:
  // The web-seed balancer (kav/kavdPeerBalancer.h).
  class PeerBalancer;

  // The pseudo-pack of the files that belong to no pack.
  static constexpr const char *NO_PACK = "-";
  // Highest file priority the engine takes.
  static constexpr uint32_t MAX_PRIORITY = 7;

  // `confirmationRequired` false: the confirmation event is set at once.
  Download(KavdProject *project, const char *name, bool confirmationRequired);
  ~Download() override;

  KavdRtti *cast(int32_t kind) override;
  // Base preparation, then the torrent description and the pack map.
  bool prepare() override;
  void run() override;
  void addForcedPeers(const std::vector<lt::tcp::endpoint> &peers) override;
  void pause() override;
  void resume() override;
  bool isPaused() override;
  void setPackPriority(const std::string &pack, uint32_t priority) override;
  void confirm() override;
  void stopped() override;

  // Adds the torrent to the root's session with its resume data and wires
  // seeds, trackers and forced peers; false when it cannot start.
  bool startTorrent();
  // Pauses the torrent; `wait`: until the engine says so (bounded by
  // STOP_WAIT_MS once the action is stopping).
  void pauseTorrent(bool wait);
  // Handles the torrent's events until `event` is set or `timeoutMs` pass
  // (< 0: no limit); true when it was set.
  bool waitEvent(KavEvent &event, int32_t timeoutMs);
  void connectForcedPeers(const std::vector<lt::tcp::endpoint> &peers);
  // The web seeds a torrent starts with: up to four casual seeds of the
  // root's list, else one high-band seed; each logged as added.
  std::vector<std::string> startSeeds(const std::string &projectPart, const std::string &versionPart);
  // 0 global, 1 local, 2 seeder.
  void useTrackers(int32_t kind);
  // Handles every event queued for the torrent now; a handler that waits
  // goes on from the head of the same queue, so none is handled twice.
  void processAlerts();
  void handleAlert(const KavdEvent &event);
  // A torrent state once: the same state reported again is dropped.
  void changeState(int32_t state, int32_t previous);
  void onStateChanged(int32_t state, int32_t previous);
  void onFileComplete(int32_t torrentFileIndex, bool checked);
  void onFileError(const KavdEvent &event);
  void onResumeSaved(const KavdEvent &event);
  void onResumeSaveFailed();
  // Asks for resume data the stop waits for (`wait`: handles events until
  // it is written or the wait's bound passes).
  void saveResumeData(bool wait);
  // While downloading, resume data is kept up to date, so that a process
  // that is killed restarts from it instead of checking every file: saved
  // once another RESUME_SAVE_PERCENT of the torrent's bytes finished (at
  // most every RESUME_SAVE_MIN_MS) and every RESUME_SAVE_MAX_MS while any
  // piece did. Called by the run loop.
  void keepResumeDataCurrent();
  // Pause, resume data while downloading, removal from the session.
  void removeTorrent();
  // Builds resume data by hashing the wanted files (or only those the fast
  // check flagged) when none could be loaded; false on a failure or a stop.
  bool checkFilesForResume(std::string &out);
  // Hashes the files piece by piece; their pieces' bits in `pieces` are set
  // or cleared.
  bool manualCheckFiles(const std::vector<size_t> &files, std::vector<bool> &pieces);
  // Resume data of the wanted files over a piece set, with the root's rate
  // limits; false on a failure or a stop.
  bool buildResumeData(std::string &out, const std::vector<bool> &pieces);
  // First and last piece of a manifest file; false for an empty file.
  bool pieceRange(size_t manifestIndex, int32_t &first, int32_t &last) const;
  // Sets every piece of the wanted files outside `skip` (null: all).
  void setWantedPieces(std::vector<bool> &pieces, const KavdBits *skip) const;
  // The torrent's file paths under the storage folder's name (their place
  // below the save path), for the engine's renamed files.
  void remapFiles();
  // After the start: every file the selection does not want (and the pad
  // that ends its last piece) gets priority 0.
  void deselectUnwantedFiles();
  // Lists the files still to fetch; waits for the confirmation (or the
  // stop) when it is required and something is to be fetched.
  void waitForConfirmation();
  // The previous state reported with the first state of a new torrent.
  virtual int32_t startPreviousState() { return 1; }

  // Bound of the engine waits once the action is stopping.
  static constexpr int32_t STOP_WAIT_MS = 5000;
  // Period of the event handling and of the status reads.
  static constexpr int32_t TICK_MS = 50;
  static constexpr int32_t STATUS_PERIOD_MS = 1000;
  // A pause not settled after this long is asked for again.
  static constexpr int32_t PAUSE_RETRY_MS = 250;
  static constexpr int32_t RESUME_SAVE_PERCENT = 2;
  static constexpr int32_t RESUME_SAVE_MIN_MS = 1000;
  static constexpr int32_t RESUME_SAVE_MAX_MS = 30000;

  // The folder new files are written to: the contents cache (made when
  // missing) unless none is set or the action only seeds.
  KavPath storageFolder();
  // Housekeeping before the torrent is added: installed files made
  // writable, files of older manifest versions removed, files copied from
  // other game folders, unwanted files marked not wanted.
  void prepareFolder();
  // Every folder that will hold a manifest file is writable; each that is
  // not is logged.
  bool checkWritePermissions();
  // Whether the storage folder's volume holds the wanted pieces that the
  // start's resume data lacks; when not, the error text says how much more
  // is needed where.
  bool hasSpaceFor(const lt::add_torrent_params &params);
  // The folder a text names for `folder`: the game folder for any folder
  // inside it (the contents cache), else `folder` itself.
  KavPath shownFolder(const KavPath &folder) const;
  // The error text of a file error: the reason, what failed and the file;
  // for a full volume how much more the rest of the download needs where.
  std::string fileErrorText(const KavdEvent &event, bool system);
  // Sets the project error (reported once per code).
  void reportError(int32_t code);
  // Check status 1 and the application told, once per file.
  void markFileDone(size_t manifestIndex);
  // Deletes the resume file beside the manifest when there is one.
  void removeResumeInfo(bool log);

  // Pack name (no case) -> manifest file indexes; "-" for files in no pack.
  using PackMap = std::map<std::string, std::vector<uint64_t>, KavdNoCaseLess>;
  const PackMap &packs() const { return packFiles; }
  const std::shared_ptr<lt::torrent_info> &torrent() const { return torrentInfo; }
  // Manifest index -> torrent file index (pad files skipped), -1 when the
  // torrent has no such file.
  int32_t torrentFile(size_t manifestIndex) const;

  bool seedOnly = false;
  KavEvent confirmEvent;

  // ---- completion of packs and of the torrent (kavdDownloadComplete.cpp)

  // Collect mode (a keep set installed): the target joins the set; else
  // the entry is unpacked when it fits on the volume (archiveErrorCode 2
  // when it does not).
  bool processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
    uint32_t unpackType) override;
  // The packs a completed file finishes go to pendingPacks (or flushPacks
  // while a flush is pending); the first of a round starts a flush, or is
  // processed at once when the file was only checked.
  void collectCompletedPacks(size_t manifestIndex, bool checked);
  // Final steps of the pending packs (and of the torrent once it finished),
  // then their notifications; packs done during the flush are flushed again.
  void processCompletedPacks();
  // Files complete in the storage state whose event is still on its way go
  // through onFileComplete now.
  void collectLateCompletions();
  // The pack work goes on when the engine says the cache is flushed.
  void flushCache();
  // Files of the pack done, its archives unpacked, its version file written.
  // "-" stands for the files in no pack and writes no version file.
  bool finishPack(const std::string &pack);
  void onTorrentComplete();
  // Resume file, archives, version files of the enabled packs, obsolete
  // cleanup, update list and old manifests.
  bool finishTorrent();
  // Moves what the manifest no longer has and a cleanup mask matches into
  // ".obsolete". Links are never entered.
  void clearObsoleteFiles();
  void clearObsoleteIn(const KavPath &folder, const KavPathSet &keep, KavPathSet &visited);
  // Writes the manifest version into <pack-request folder>/<pack>.ver.
  void writeVersionFile(const KavPath &path);
  // Runs the archive loop over manifest file `index`; a failure (not a
  // stop) reports archiveErrorCode and is true only for an ignorable file.
  bool unpackManifestFile(size_t index);
  // Free bytes of the folder's volume; tests inject a figure.
  virtual uint64_t volumeFreeSpace(const KavPath &folder);

  // ---- additional downloads and pack-request files (kavdDownloadPacks.cpp)

  // Adds the project's partial-download names to the wanted files and
  // writes the ".rqp" / ".rq2" markers of their packs; `bits` null: a
  // temporary set. True when any file was added.
  bool addAdditionalDownloads(KavdBits *bits);
  bool findAdditionalDownloads(KavdBits &bits);
  // Absolute names inside the game folder are made relative; SIZE_MAX
  // when the manifest has no such file.
  size_t findManifestFile(const KavPath &path);

  // ---- copies from other game folders (kavdDownloadCopy.cpp)

  // Copies manifest file `index` from another game folder of the project
  // into `target` when one holds it and the target is not already right;
  // the first copy sets state 3 and `copying`.
  // `target` lies below `root` (the game folder or the contents cache).
  bool copyFromOtherFolder(size_t index, const KavPath &root, const KavPath &target, bool &copying);
  // The same for the file's storage path (the game folder, or the cache when
  // the game copy is missing; a copy into the cache removes a game copy).
  // Shared by the preparation's pass and the update's.
  bool copyStoredFile(size_t index, bool &copying);
  // The pass over the wanted files (the others are marked not wanted), with
  // progress once a copy has started.
  void copyFromOtherFolders();

  // ---- network status and peers (kavdNetStatus.cpp)

  // Refreshes the record from a status read by the caller; false (record
  // unchanged) when the torrent has no metadata. `sampleRates`: the run
  // loop's once-a-second refresh, which feeds the rate meter (netStatusLock
  // held).
  bool fillNetStatus(const lt::torrent_handle &torrent, const lt::torrent_status &status, KavdNetStatus &record,
    int64_t toDownloadAtStart, bool sampleRates);
  // The run loop's once-a-second refresh and report (states 3, 4, 5).
  void reportNetStatus(const lt::torrent_status &status);
  bool getNetStatus(KavdNetStatus &out) override;
  IKavrel2DownloaderPeers *makePeerList() override;

  // Project error of an archive that cannot be unpacked.
  int32_t archiveErrorCode = KAV2_ERROR_UNPACKING_ARCHIVE;

protected:
  // The stored resume data, its save path set to ours; false when there is
  // none, it cannot be read, or its file priorities disagree with the
  // selection (the files are then checked again). The Download's variants
  // hand over data they prepared before the start.
  virtual bool loadResumeData(std::string &out);
  // Makes one installed file writable, owner first, then group, then others.
  void makeWritable(const KavPath &path);
  void removeOlderVersionFiles();
  void buildPackMap();

  std::shared_ptr<lt::torrent_info> torrentInfo;
  // The torrent's file list as first built.
  lt::file_storage originalFiles;
  std::vector<int32_t> manifestToTorrent;
  // Torrent file -> path below the save path, where it differs (remapFiles).
  std::map<lt::file_index_t, std::string> rebasedPaths;
  // Torrent file index -> manifest index, -1 for pads.
  std::vector<int32_t> torrentToManifestIndex;
  lt::torrent_handle handle;
  PackMap packFiles;
  std::shared_ptr<KavdEventQueue> events;
  // Statistics and seed balancer of the torrent, ticked with each status.
  std::shared_ptr<KavdDownloadExtensions> extensions;
  std::deque<KavdEvent> pendingEvents;
  KavEvent resumeSavedEvent;
  KavEvent removedEvent;
  // The removed torrent's storage has run its last job.
  KavEvent storageStoppedEvent;
  KavEvent pauseSettledEvent;
  KavEvent pauseRequestEvent;
  KavEvent resumedEvent;
  bool finishedSeen = false;
  bool downloadingSeen = false;
  bool finalStepsStarted = false;
  bool stateCheckPending = false;
  bool restartPending = false;
  bool allTrackersAdded = false;
  // pauseTorrent is waiting for the engine's pause.
  bool pausing = false;
  // Wanted bytes missing when downloading began; -1 until then.
  int64_t bytesToDownload = -1;
  int32_t finishedTicks = 0;
  // Bytes of the pieces finished since resume data was last asked for, and
  // when that was.
  int64_t bytesSinceResumeSave = 0;
  uint32_t lastResumeSave = 0;
  // Resume saves asked for and answered, in the engine's order, and the
  // number of the one the stop waits for (0: none).
  uint64_t resumeSavesAsked = 0;
  uint64_t resumeSavesAnswered = 0;
  uint64_t resumeSaveAwaited = 0;
  // Completion bookkeeping (kavdDownloadComplete.cpp).
  KavPathSet *keepSet = nullptr;
  KavdNoCaseSet donePacks;
  KavdNoCaseSet pendingPacks;
  KavdNoCaseSet flushPacks;
  // The record of getStats and the handle it is refreshed through, for the
  // application's thread (kavdNetStatus.cpp).
  std::mutex netStatusLock;
  KavdNetStatus netStatus{};
  lt::torrent_handle netHandle;
  int64_t netBytesToDownload = -1;
  // Hands the torrent and the bytes to download as they are now to
  // getStats, which answers from them before the first report.
  void publishNetHandle();
  // The measured payload rates (netStatusLock).
  KavdRateMeter rateMeter;
  // Whether this download holds the root's finer ticks (a limit makes them
  // count) and, once its torrent is in the session, its share of the
  // download limit (`limitedHandle`): taken when the torrent is added, kept
  // at each status step while it neither finished nor paused, released at
  // the end; action thread. A seed holds neither, and a torrent let go as
  // it turns to seeding (`seeding`) downloads without a limit of its own.
  bool fineTicksHeld = false;
  lt::torrent_handle limitedHandle;
  void holdDownloadLimit(bool on, bool seeding = false);
  // The torrent state last handled (-1: none yet).
  int32_t handledState = -1;

private:
  bool storedPrioritiesMatch(lt::entry &rd);
  // The file paths and priorities of the torrent, into saved resume data.
  void addFileLists(lt::entry &rd, const lt::add_torrent_params &params);
  // The torrent finished: a flush first when it downloaded, else the
  // completed packs and the torrent's final steps at once.
  void beginFinalSteps(bool flush);
  void finishedButDownloading();
  void reportStatus();
  void removeFromSession(bool waitBounded);
};
