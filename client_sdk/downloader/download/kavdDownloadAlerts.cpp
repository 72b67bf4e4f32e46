// The Download action's handling of its torrent's events: states, files,
// errors, resume data, and the removal of the torrent at the end.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdErrorText.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdLoader.h>
#include <kav/kavdOpenFiles.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cerrno>
#include <iterator>

void KavdProject::Download::processAlerts()
{
  if (!events)
    return;
  std::deque<KavdEvent> now = events->takeAll();
  pendingEvents.insert(pendingEvents.end(), std::make_move_iterator(now.begin()), std::make_move_iterator(now.end()));
  // A handler that waits drains the same deque, so each event is taken off
  // before it is handled and none is seen twice.
  while (!pendingEvents.empty())
  {
    KavdEvent event = std::move(pendingEvents.front());
    pendingEvents.pop_front();
    if (!event.isProgress())
      kav_log_printf("LT: %s", event.text.c_str());
    handleAlert(event);
  }
}

void KavdProject::Download::handleAlert(const KavdEvent &event)
{
  switch (event.type)
  {
  case lt::torrent_removed_alert::alert_type:
    removedEvent.set();
    return;
  case KAVD_STORAGE_STOPPED_EVENT:
    storageStoppedEvent.set();
    return;
  case lt::save_resume_data_alert::alert_type:
    onResumeSaved(event);
    return;
  case lt::save_resume_data_failed_alert::alert_type:
    onResumeSaveFailed();
    return;
  case lt::torrent_paused_alert::alert_type:
    kav_log_printf("Torrent paused");
    pauseSettledEvent.set();
    project->notifyTorrentPause(1);
    return;
  case lt::piece_finished_alert::alert_type:
    project->storage->pieceFinished(event.piece);
    if (torrentInfo && event.piece >= 0 && event.piece < torrentInfo->num_pieces())
      bytesSinceResumeSave += torrentInfo->piece_size(lt::piece_index_t(event.piece));
    return;
  case lt::hash_failed_alert::alert_type:
    project->storage->pieceFailed(event.piece);
    return;
  default:
    break;
  }
  if (stopEvent.isSet())
  {
    kav_log_printf("LT message skipped due to action stop");
    return;
  }
  switch (event.type)
  {
  case lt::state_changed_alert::alert_type:
    changeState(event.state, event.previousState);
    break;
  case lt::cache_flushed_alert::alert_type:
    kav_log_printf("Cache flushed due to %s", finalStepsStarted ? "torrent complete" : "pack complete");
    processCompletedPacks();
    break;
  case lt::fastresume_rejected_alert::alert_type:
    kav_log_printf("Resume info rejected due to: %s", event.error.message().c_str());
    seedOnly = false;
    restartPending = true;
    removeResumeInfo(false);
    break;
  case lt::torrent_resumed_alert::alert_type:
    kav_log_printf("Torrent resumed");
    resumedEvent.set();
    // During a pause this can only be the report of an earlier resume (the
    // start's own): the pause has not settled.
    if (!pausing)
      pauseSettledEvent.set();
    project->notifyTorrentPause(0);
    break;
  case KAVD_FILE_COMPLETE_EVENT:
    if (!seedOnly)
      onFileComplete(event.file, !downloadingSeen);
    break;
  case lt::tracker_reply_alert::alert_type:
  case lt::tracker_error_alert::alert_type:
  case lt::tracker_warning_alert::alert_type:
    if (!allTrackersAdded)
    {
      allTrackersAdded = true;
      useTrackers(0);
    }
    break;
  case lt::file_error_alert::alert_type:
    // After rejected resume data the engine checks the files itself and
    // fails on those not there yet; that torrent is about to be replaced.
    if (restartPending)
      kav_log_printf("File system error %d skipped, the torrent is restarted", event.error.value());
    else
      onFileError(event);
    break;
  default:
    break;
  }
}

void KavdProject::Download::changeState(int32_t s, int32_t p)
{
  // The first state is read once the start has resumed the torrent, and the
  // engine may report the same state too; a handler that waits (the pause
  // after a failed permission check) would meet it again while still in it.
  if (s == handledState)
    return;
  handledState = s;
  onStateChanged(s, p);
}

void KavdProject::Download::onStateChanged(int32_t s, int32_t p)
{
  using st = lt::torrent_status;
  if (seedOnly && s != st::finished && s != st::seeding)
    return;
  if (s == st::downloading)
  {
    downloadingSeen = true;
    lastResumeSave = kav_monotonic_ms();
    waitForConfirmation();
    if (stopEvent.isSet())
      return;
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_accurate_download_counters);
    bytesToDownload = status.total_wanted - status.total_wanted_done;
    publishNetHandle();
    if (!checkWritePermissions())
    {
      pauseTorrent(true);
      reportError(KAV2_ERROR_ACCESS_RIGHTS);
      stopEvent.set();
      return;
    }
    project->setState(KAV2_STATE_DOWNLOADING, false);
    return;
  }
  if (s == st::seeding && p == st::downloading && !finishedSeen)
  {
    kav_log_printf("Torrent become seeding before finished");
    downloadingSeen = false;
    onStateChanged(st::finished, p);
    return;
  }
  if (s == st::seeding)
  {
    if (finalStepsStarted && !seedOnly)
      return;
    project->setState(KAV2_STATE_SEEDING, false);
    return;
  }
  if (s == st::finished)
  {
    if (finishedSeen)
      return;
    finishedSeen = true;
    if (p == st::downloading)
      project->notifyProgress(100.0f);
    if (torrentInfo)
      for (int32_t piece = 0; piece < torrentInfo->num_pieces(); ++piece)
        project->storage->pieceFinished(piece);
    if (!seedOnly)
    {
      kav_log_printf("Download complete, doing final steps");
      finalStepsStarted = true;
    }
    const bool downloaded = downloadingSeen;
    downloadingSeen = false;
    project->resetFastCheckResult();
    // Done before the final steps run, so that their seeding state is the
    // last one the application hears.
    project->setState(KAV2_STATE_DONE, false);
    if (finalStepsStarted)
      beginFinalSteps(downloaded);
    if (seedOnly)
      project->setState(KAV2_STATE_SEEDING, false);
    return;
  }
  if (s == st::downloading_metadata)
    project->setState(KAV2_STATE_DOWNLOADING, false);
  else if (s == st::checking_files)
    project->setState(KAV2_STATE_CHECKING, false);
  else
    project->setState(KAV2_STATE_PREPARING, false);
}

void KavdProject::Download::onFileComplete(int32_t torrentFileIndex, bool checked)
{
  if (torrentFileIndex < 0 || size_t(torrentFileIndex) >= torrentToManifestIndex.size())
    return;
  const int32_t m = torrentToManifestIndex[size_t(torrentFileIndex)];
  if (m < 0 || !selection.test(size_t(m)))
    return;
  std::string path;
  {
    std::lock_guard<KavMutex> g(project->lock);
    const KavpFile &file = project->manifest.files[size_t(m)];
    if (file.status == KAVD_STATUS_OK)
      return;
    path = file.path.str();
  }
  markFileDone(size_t(m));
  kav_log_printf(checked ? "File %s checked" : "File %s complete", path.c_str());
  collectCompletedPacks(size_t(m), checked);
}

namespace
{
// What the engine was doing with the file, as a person says it.
const char *file_operation_text(lt::operation_t op)
{
  using o = lt::operation_t;
  switch (op)
  {
  case o::file_read:
  case o::partfile_read:
    return "cannot read";
  case o::file_open:
    return "cannot open";
  case o::mkdir:
    return "cannot create the folder of";
  case o::file_rename:
  case o::partfile_move:
  case o::file_copy:
  case o::file_hard_link:
    return "cannot move";
  case o::file_remove:
    return "cannot delete";
  case o::file_stat:
    return "cannot look at";
  default:
    return "cannot write";
  }
}
} // namespace

std::string KavdProject::Download::fileErrorText(const KavdEvent &event, bool system)
{
  const std::string reason = system ? kavd_reason_text(event.error.value()) : event.error.message();
  if (system && event.error.value() == ENOSPC && handle.is_valid())
  {
    // How much the volume lacks for the rest of the download.
    try
    {
      const lt::torrent_status status = handle.status(lt::torrent_handle::query_accurate_download_counters);
      const int64_t missing = status.total_wanted - status.total_wanted_done;
      const KavPath folder = storageFolder();
      uint64_t free = 0;
      if (missing > 0 && kavd_free_space_at(folder, free) && uint64_t(missing) > free)
        return kavd_space_error_text(uint64_t(missing), free, shownFolder(folder));
    }
    catch (const std::exception &)
    {
      // A torrent removed meanwhile: the file's own text below.
    }
  }
  return reason + ": " + file_operation_text(event.operation) + " " + event.path;
}

void KavdProject::Download::onFileError(const KavdEvent &event)
{
  resumeSavedEvent.set();
  pauseSettledEvent.set();
  kav_log_printf("File system error %d", event.error.value());
  // A torrent the storage could not lay over the manifest's files fails
  // every disk job: the fault is the manifest's, and the log line says why.
  const std::string refusal = project->storage ? project->storage->refusalReason() : std::string();
  if (!refusal.empty())
  {
    project->appendErrorText(refusal);
    reportError(KAV2_ERROR_KAVP);
    stopEvent.set();
    return;
  }
  const bool system = event.error.category() == lt::system_category() ||
                      event.error.category() == lt::generic_category();
  if (system && event.error.value() == EMFILE)
    kavd_log_open_files();
  const bool noSpace = system && event.error.value() == ENOSPC;
  project->appendErrorText(fileErrorText(event, system));
  reportError(noSpace ? KAV2_ERROR_SPACE : KAV2_ERROR_DISK);
  stopEvent.set();
}

void KavdProject::Download::addFileLists(lt::entry &rd, const lt::add_torrent_params &params)
{
  // The engine writes the file paths only when files were renamed and the
  // priorities only when some were set; the stored format always has both.
  lt::entry::list_type &mapped = rd["mapped_files"].list();
  lt::entry::list_type &priorities = rd["file_priority"].list();
  mapped.clear();
  priorities.clear();
  for (lt::file_index_t i : originalFiles.file_range())
  {
    const size_t t = size_t(static_cast<int32_t>(i));
    mapped.emplace_back(originalFiles.file_path(i));
    int64_t priority;
    if (t < params.file_priorities.size())
      priority = int64_t(static_cast<uint8_t>(params.file_priorities[t]));
    else
    {
      const int32_t m = torrentToManifestIndex[t];
      priority = m >= 0 && selection.test(size_t(m)) ? 1 : 0;
    }
    priorities.emplace_back(priority);
  }
}

namespace
{
// The answer to the save the stop waits for (the engine answers in order).
bool awaited_answer(uint64_t &answered, uint64_t &awaited)
{
  ++answered;
  if (awaited == 0 || answered < awaited)
    return false;
  awaited = 0;
  return true;
}
} // namespace

void KavdProject::Download::onResumeSaveFailed()
{
  if (!awaited_answer(resumeSavesAnswered, resumeSaveAwaited))
    return;
  kav_log_printf("Couldn't get resume info");
  // A stop keeps what the last save wrote: its claims are checked at the
  // next start.
  if (!stopEvent.isSet())
    removeResumeInfo(true);
  resumeSavedEvent.set();
}

void KavdProject::Download::onResumeSaved(const KavdEvent &event)
{
  const bool awaited = awaited_answer(resumeSavesAnswered, resumeSaveAwaited);
  // A save asked for while downloading and answered once the torrent
  // finished must not bring back the resume file the finish removes.
  if (event.resume && (awaited || !finishedSeen))
  {
    lt::entry rd = lt::write_resume_data(*event.resume);
    addFileLists(rd, *event.resume);
    project->storage->writeResume(rd);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), rd);
    KavPath manifestPath;
    {
      std::lock_guard<KavMutex> g(project->lock);
      manifestPath = project->kavpPath;
    }
    const KavPath file = kavd_resume_name(manifestPath);
    if (kav_write_file(file, std::string_view(bytes.data(), bytes.size())) && awaited)
      kav_log_printf("Resume info has been saved into %s", file.c_str());
  }
  if (awaited)
    resumeSavedEvent.set();
}

void KavdProject::Download::keepResumeDataCurrent()
{
  if (seedOnly || finishedSeen || !downloadingSeen || !torrentInfo || !handle.is_valid() ||
      bytesSinceResumeSave == 0 || resumeSaveAwaited != 0)
    return;
  const uint32_t since = kav_monotonic_ms() - lastResumeSave;
  const int64_t share = torrentInfo->total_size() * RESUME_SAVE_PERCENT / 100;
  if (since < uint32_t(RESUME_SAVE_MIN_MS) || (bytesSinceResumeSave < share && since < uint32_t(RESUME_SAVE_MAX_MS)))
    return;
  bytesSinceResumeSave = 0;
  lastResumeSave = kav_monotonic_ms();
  ++resumeSavesAsked;
  handle.save_resume_data();
}

void KavdProject::Download::saveResumeData(bool wait)
{
  kav_log_printf("Saving resume data...");
  if (!handle.is_valid())
  {
    kav_log_printf("Torrent handle invalid, nothing to resume");
    resumeSavedEvent.set();
    return;
  }
  if (!handle.need_save_resume_data())
  {
    kav_log_printf("Torrent have no reason to save resume data");
    resumeSavedEvent.set();
    return;
  }
  resumeSavedEvent.reset();
  resumeSaveAwaited = ++resumeSavesAsked;
  handle.save_resume_data();
  if (!wait)
    return;
  const uint32_t start = kav_monotonic_ms();
  if (!waitEvent(resumeSavedEvent, stopEvent.isSet() ? STOP_WAIT_MS : -1))
  {
    kav_log_printf("Torrent haven't generated resume info for reasonable time");
    resumeSavedEvent.set();
  }
  const uint32_t waited = kav_monotonic_ms() - start;
  kav_log_printf("Waited %u.%03u seconds for resume", waited / 1000, waited % 1000);
}

void KavdProject::Download::removeFromSession(bool waitBounded)
{
  kav_log_printf("Removing torrent from session...");
  holdDownloadLimit(false);
  // A pause stops the storage too: its report must not stand for this stop.
  processAlerts();
  removedEvent.reset();
  storageStoppedEvent.reset();
  if (lt::session *session = project->root->getSession())
    session->remove_torrent(handle);
  kav_log_printf("Waiting for complete torrent stop...");
  const uint32_t start = kav_monotonic_ms();
  if (waitEvent(removedEvent, waitBounded ? STOP_WAIT_MS : -1))
    kav_log_printf("Torrent removed");
  else
  {
    kav_log_printf("Torrent haven't removed for reasonable time");
    removedEvent.set();
  }
  // The engine reports the removal before the storage's queued jobs (a file
  // check's reads) have run; a torrent added again over the same storage
  // state would meet them. Both waits share one bound.
  const int32_t left = waitBounded ? std::max<int32_t>(0, STOP_WAIT_MS - int32_t(kav_monotonic_ms() - start)) : -1;
  if (!waitEvent(storageStoppedEvent, left))
  {
    kav_log_printf("Torrent storage haven't stopped for reasonable time");
    storageStoppedEvent.set();
  }
  const uint32_t waited = kav_monotonic_ms() - start;
  kav_log_printf("Waited %u.%03u seconds for torrent stop", waited / 1000, waited % 1000);
  handle = lt::torrent_handle();
  {
    // The application's reads keep the last record; no handle outlives the
    // torrent's removal, as the session may end with it.
    std::lock_guard<std::mutex> g(netStatusLock);
    netHandle = lt::torrent_handle();
  }
  project->root->torrentRemoved(torrentInfo->info_hashes().v1);
  events.reset();
  pendingEvents.clear();
  // Saves the removed torrent did not answer never will.
  resumeSavesAnswered = resumeSavesAsked;
  resumeSaveAwaited = 0;
  bytesSinceResumeSave = 0;
}

void KavdProject::Download::removeTorrent()
{
  if (!handle.is_valid())
    return;
  pauseTorrent(true);
  if (handle.status().state == lt::torrent_status::downloading)
    saveResumeData(true);
  // Removal is always bounded: a session going away must not hang the
  // action thread.
  removeFromSession(true);
}

void KavdProject::Download::waitForConfirmation()
{
  auto *list = new KavdStrings();
  uint64_t toFetch = 0, total = 0;
  {
    std::lock_guard<KavMutex> g(project->lock);
    for (size_t i = 0; i < project->manifest.files.size(); ++i)
    {
      if (!selection.test(i))
        continue;
      const KavpFile &file = project->manifest.files[i];
      total += uint64_t(file.size);
      if (file.status == KAVD_STATUS_OK || project->storage->isFileComplete(int32_t(i)))
        continue;
      list->strings.push_back(file.path.str());
      // After a restart part of an unfinished file is on disk already.
      toFetch += uint64_t(project->storage->missingBytes(int32_t(i)));
    }
  }
  if (stopEvent.isSet() || list->strings.empty())
  {
    kav_release_strings(list);
    return;
  }
  kavd_write_update_list(project->kavpPath, *list);
  project->notifyFilesToDownload(list, toFetch, total);
  if (!confirmEvent.isSet())
  {
    kav_log_printf("Waiting for download confirmation...");
    // A stop ends the wait too, or the stop of the action thread would hang.
    kav_wait_either_event(&confirmEvent, &stopEvent, uint32_t(-1));
  }
}
