#pragma once
// KavdProject::Download: the action that brings a game folder to what its
// manifest describes through one torrent. This header holds what runs
// before the torrent is added (the torrent description, the pack map, the
// folder housekeeping) and the small operations the rest of the action and
// its subclasses share (error report, files marked done, resume file).
//
// Threads: everything runs on the project's action thread, except
// confirm(), which only sets an event.
#include <kav/kavPath.h>
#include <kav/kavSync.h>
#include <kav/kavdEvents.h>
#include <kav/kavdProject.h>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KavdProject::Download : public KavdProject::Action
{
public:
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
  void saveResumeData(bool wait);
  // Pause, resume data while downloading, removal from the session.
  void removeTorrent();
  // Builds resume data by hashing the wanted files (or only those the fast
  // check flagged) when none could be loaded; false on a failure or a stop.
  bool checkFilesForResume(std::string &out);
  // Hashes the files piece by piece; their pieces' bits in `pieces` are set
  // or cleared.
  bool manualCheckFiles(const std::vector<size_t> &files, std::vector<bool> &pieces);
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

  // The folder new files are written to: the contents cache (made when
  // missing) unless none is set or the action only seeds.
  KavPath storageFolder();
  // Housekeeping before the torrent is added: installed files made
  // writable, files of older manifest versions removed, unwanted files
  // marked not wanted.
  void prepareFolder();
  // Every folder that will hold a manifest file is writable; each that is
  // not is logged.
  bool checkWritePermissions();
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

protected:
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
  int64_t bytesToDownload = 0;
  int32_t finishedTicks = 0;
  // The torrent state last handled (-1: none yet).
  int32_t handledState = -1;

private:
  // The stored resume data, its save path set to ours; false when there is
  // none, it cannot be read, or its file priorities disagree with the
  // selection (the files are then checked again).
  bool loadResumeData(std::string &out);
  bool storedPrioritiesMatch(lt::entry &rd);
  // The file paths and priorities of the torrent, into saved resume data.
  void addFileLists(lt::entry &rd, const lt::add_torrent_params &params);
  // Simplified end of the torrent: every wanted file done, the resume file
  // removed, the application told.
  void completeTorrent();
  void finishedButDownloading();
  void reportStatus();
  void removeFromSession(bool waitBounded);
};
