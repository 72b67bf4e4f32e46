// The Download action's torrent: its start in the root's session (resume
// data, priorities, seeds, trackers, forced peers), the run loop, pause and
// resume.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdHttpSeeds.h>
#include <kav/kavdLoader.h>
#include <kav/kavdNetStatus.h>
#include <kav/kavdPeerBalancer.h>
#include <kav/kavdStorage.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>

namespace
{
const char *const TRACKER_KINDS[] = {"global", "local", "seeder"};

bool is_paused(const lt::torrent_status &status)
{
  return bool(status.flags & lt::torrent_flags::paused);
}
} // namespace

bool KavdProject::Download::loadResumeData(std::string &out)
{
  out.clear();
  KavPath manifestPath;
  {
    std::lock_guard<KavMutex> g(project->lock);
    manifestPath = project->kavpPath;
  }
  const KavPath resume = kavd_resume_name(manifestPath);
  if (!kav_path_exists(resume))
    return false;
  std::vector<uint8_t> bytes;
  if (!kav_read_file(resume, bytes))
  {
    kav_log_printf("Couldn't load resume info from %s", resume.c_str());
    return false;
  }
  try
  {
    lt::error_code ec;
    const lt::bdecode_node node =
      lt::bdecode(lt::span<const char>(reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())), ec);
    lt::entry rd;
    if (!ec)
      rd = node;
    if (rd.type() != lt::entry::dictionary_t)
      rd = lt::entry::dictionary_type();
    lt::entry::dictionary_type &dict = rd.dict();
    // The game folder may have moved since the data was saved.
    if (dict.count("save_path"))
      dict["save_path"] = storageFolder().parent().str();
    if (dict.count("file_priority") && dict.count("mapped_files") && !storedPrioritiesMatch(rd))
      return false;
    if (torrentInfo)
    {
      std::vector<KavpFile> files;
      KavPath gameFolder, cacheFolder;
      bool tolerant;
      {
        std::lock_guard<KavMutex> g(project->lock);
        files = project->manifest.files;
        gameFolder = project->gameFolder;
        cacheFolder = project->cacheFolder;
        tolerant = project->timeTolerant != 0;
      }
      (void)kavd_drop_untrue_claims(rd, *torrentInfo, files, gameFolder, cacheFolder, tolerant);
    }
    lt::bencode(std::back_inserter(out), rd);
    return true;
  }
  catch (const std::exception &e)
  {
    kav_log_printf("LT error: %s", e.what());
    out.clear();
    return false;
  }
}

bool KavdProject::Download::storedPrioritiesMatch(lt::entry &rd)
{
  const lt::entry::list_type &priorities = rd["file_priority"].list();
  const lt::entry::list_type &mapped = rd["mapped_files"].list();
  if (priorities.size() != mapped.size())
  {
    kav_log_printf("Wrong resume: file priority and path arrays size mismatch");
    return false;
  }
  std::map<std::string, size_t, KavdNoCaseLess> byPath;
  {
    std::lock_guard<KavMutex> g(project->lock);
    const std::vector<KavpFile> &files = project->manifest.files;
    for (size_t m = 0; m < files.size(); ++m)
      byPath.emplace(files[m].path.str(), m);
  }
  for (size_t i = 0; i < mapped.size(); ++i)
  {
    // Stored paths start with the torrent's root folder.
    const std::string &path = mapped[i].string();
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
      continue;
    const auto found = byPath.find(path.substr(slash + 1));
    if (found == byPath.end())
      continue;
    const bool wanted = selection.test(found->second);
    const bool stored = priorities[i].integer() != 0;
    if (wanted != stored)
    {
      kav_log_printf("File %s resume info priority mismatch (%s vs %s in resume)", found->first.c_str(),
                     wanted ? "download" : "skip", stored ? "download" : "skip");
      return false;
    }
  }
  return true;
}

bool KavdProject::Download::startTorrent()
{
  // The finer ticks first, before the session is made and long before the
  // first connection asks for its share: the engine grants the whole time
  // since its last tick as quota at once, and a session still ticking every
  // 500 ms gave the first connection that asked a lump of a second of the
  // limit (half a second of tick, then twenty fine ticks). A session made
  // with them ticks fine from its start; one that was running passes its
  // coarse tick while the folder and the resume data are prepared.
  if (!seedOnly)
  {
    holdDownloadLimit(true);
    prepareFolder();
  }
  if (!project->root || !torrentInfo)
    return false;
  std::string resume;
  if (loadResumeData(resume))
    kav_log_printf("Resume data used");
  else if (!checkFilesForResume(resume))
    return false;
  lt::error_code ec;
  const std::string engineResume = kavd_resume_for_engine(resume);
  lt::add_torrent_params params =
    lt::read_resume_data(lt::span<const char>(engineResume.data(), std::ptrdiff_t(engineResume.size())), ec);
  if (ec)
  {
    // Data the engine cannot read is no resume data: the engine checks the
    // files itself.
    kav_log_printf("LT error: %s", ec.message().c_str());
    params = lt::add_torrent_params();
    resume.clear();
  }
  remapFiles();
  params.ti = torrentInfo;
  params.renamed_files = rebasedPaths;
  params.save_path = storageFolder().parent().str();
  params.file_priorities.assign(size_t(originalFiles.num_files()), lt::dont_download);
  for (size_t m = 0; m < manifestToTorrent.size(); ++m)
    if (selection.test(m))
      params.file_priorities[size_t(manifestToTorrent[m])] = lt::default_priority;
  // Nothing is written when the volume cannot hold what is missing.
  if (!seedOnly && !hasSpaceFor(params))
  {
    reportError(KAV2_ERROR_SPACE);
    stopEvent.set();
    return false;
  }
  // Started paused and resumed once everything is wired; nothing else is
  // taken from stored data (trackers and peers come from the root).
  params.flags = lt::torrent_flags::paused;
  // No limit of its own from stored data: a download gets its share of the
  // root's limit below, and a seed reads its peers' requests unthrottled.
  params.download_limit = 0;
  params.trackers.clear();
  params.peers.clear();
  std::string projectPart, versionPart;
  {
    std::lock_guard<KavMutex> g(project->lock);
    projectPart = project->manifest.project;
    versionPart = project->manifest.version;
  }
  // The seeds go in with the torrent: the engine connects web seeds when
  // its file check ends, and one added after that waits for the torrent's
  // next one-second tick, up to a second of a short download without it.
  const std::vector<std::string> seedUrls = startSeeds(projectPart, versionPart);
  params.url_seeds = seedUrls;
  // A torrent that is not added gives its seeds back to the root's list.
  auto releaseSeeds = [&] {
    for (const std::string &url : seedUrls)
      project->root->httpSeeds().release(url);
  };
  const lt::sha1_hash infoHash = torrentInfo->info_hashes().v1;
  {
    // The torrent's disk threads work on what the project holds now.
    std::lock_guard<KavMutex> g(project->lock);
    project->storage->snapshot();
  }
  // Registered before the session is asked for: the root ends a session
  // once no torrent is registered.
  events = project->root->registry().add(infoHash, project->storage, resume);
  pendingEvents.clear();
  try
  {
    lt::session *session = project->root->createSession();
    if (!session)
      ec = lt::errors::make_error_code(lt::errors::session_is_closing);
    else
      handle = session->add_torrent(std::move(params), ec);
  }
  catch (const std::exception &e)
  {
    kav_log_printf("Couldn't init libtorrent session: %s", e.what());
    project->root->torrentRemoved(infoHash);
    releaseSeeds();
    return false;
  }
  if (ec)
  {
    kav_log_printf("LT error: %s", ec.message().c_str());
    project->root->torrentRemoved(infoHash);
    releaseSeeds();
    return false;
  }
  deselectUnwantedFiles();
  std::map<std::string, uint32_t> priorities;
  {
    std::lock_guard<KavMutex> g(project->lock);
    priorities = project->packPriorities;
  }
  for (const auto &entry : priorities)
    setPackPriority(entry.first, entry.second);
  handle.set_flags(lt::torrent_flags::sequential_download);
  if (!seedOnly)
    holdDownloadLimit(true);
  extensions = std::make_shared<KavdDownloadExtensions>(*project->root, projectPart, versionPart);
  if (!project->root->localTrackers().empty())
  {
    allTrackersAdded = false;
    useTrackers(1);
  }
  else
  {
    allTrackersAdded = true;
    useTrackers(0);
  }
  connectForcedPeers(project->root->forcedPeers());
  stateCheckPending = true;
  bytesToDownload = -1;
  publishNetHandle();
  resumedEvent.reset();
  handledState = -1;
  handle.resume();
  return true;
}

std::vector<std::string> KavdProject::Download::startSeeds(const std::string &projectPart,
  const std::string &versionPart)
{
  KavdHttpSeeds &seeds = project->root->httpSeeds();
  std::vector<std::string> urls;
  while (urls.size() < 4)
  {
    std::string url = seeds.pickRegular(projectPart, versionPart);
    if (url.empty())
      break;
    kav_log_printf("HTTP seed %s added", url.c_str());
    urls.push_back(std::move(url));
  }
  if (urls.empty())
  {
    std::string url = seeds.pickHighband(projectPart, versionPart);
    if (!url.empty())
    {
      kav_log_printf("Highband HTTP seed %s added due to lack of casual seeds", url.c_str());
      urls.push_back(std::move(url));
    }
  }
  return urls;
}

void KavdProject::Download::useTrackers(int32_t kind)
{
  std::set<std::string> urls;
  if (kind == 0)
    urls = project->root->globalTrackers();
  else if (kind == 1)
    urls = project->root->localTrackers();
  else if (kind == 2)
    urls = project->root->seederTrackers();
  const char *kindName = kind >= 0 && kind <= 2 ? TRACKER_KINDS[kind] : "unknown";
  for (const std::string &url : urls)
  {
    kav_log_printf("Using %s tracker %s", kindName, url.c_str());
    handle.add_tracker(lt::announce_entry(url));
  }
}

void KavdProject::Download::connectForcedPeers(const std::vector<lt::tcp::endpoint> &peers)
{
  if (!handle.is_valid())
    return;
  for (const lt::tcp::endpoint &peer : peers)
  {
    kav_log_printf("Forced peer %s:%d", peer.address().to_string().c_str(), int(peer.port()));
    handle.connect_peer(peer);
  }
}

void KavdProject::Download::addForcedPeers(const std::vector<lt::tcp::endpoint> &peers)
{
  if (handle.is_valid() && handle.status({}).state == lt::torrent_status::downloading)
    connectForcedPeers(peers);
}

void KavdProject::Download::pause()
{
  pauseRequestEvent.set();
}

void KavdProject::Download::resume()
{
  pauseRequestEvent.reset();
  if (handle.is_valid())
    handle.resume();
}

bool KavdProject::Download::isPaused()
{
  return handle.is_valid() && is_paused(handle.status());
}

void KavdProject::Download::pauseTorrent(bool wait)
{
  kav_log_printf("Pausing torrent...");
  if (!handle.is_valid())
  {
    kav_log_printf("Torrent handle invalid, nothing to pause");
    pauseSettledEvent.set();
    return;
  }
  const lt::torrent_status status = handle.status();
  if (is_paused(status))
  {
    kav_log_printf("Torrent is already paused");
    pauseSettledEvent.set();
    return;
  }
  if (status.state != lt::torrent_status::downloading)
  {
    kav_log_printf("Torrent isn't downloading, nothing to pause");
    pauseSettledEvent.set();
    return;
  }
  pauseSettledEvent.reset();
  handle.pause();
  if (!wait)
    return;
  const uint32_t start = kav_monotonic_ms();
  const bool bounded = stopEvent.isSet();
  pausing = true;
  bool settled = false;
  while (!settled)
  {
    const int32_t waited = int32_t(kav_monotonic_ms() - start);
    if (bounded && waited > STOP_WAIT_MS)
      break;
    settled = waitEvent(pauseSettledEvent, bounded ? std::min(PAUSE_RETRY_MS, STOP_WAIT_MS - waited) : PAUSE_RETRY_MS);
    if (settled || !handle.is_valid())
      break;
    // A pause asked for while the engine still finishes the start (its
    // check, then the start's own resume) can be lost: ask again.
    if (!is_paused(handle.status()))
      handle.pause();
  }
  pausing = false;
  if (!settled)
  {
    kav_log_printf("Torrent haven't become paused for reasonable time");
    pauseSettledEvent.set();
  }
  const uint32_t waited = kav_monotonic_ms() - start;
  kav_log_printf("Waited %u.%03u seconds for pause", waited / 1000, waited % 1000);
}

bool KavdProject::Download::waitEvent(KavEvent &event, int32_t timeoutMs)
{
  const uint32_t start = kav_monotonic_ms();
  while (!event.isSet())
  {
    if (timeoutMs >= 0 && int64_t(kav_monotonic_ms() - start) > timeoutMs)
      return false;
    processAlerts();
    if (event.isSet())
      break;
    KavdEvent next;
    // Wakes at the next event or after one tick.
    if (events && events->pop(next, TICK_MS))
      pendingEvents.push_back(std::move(next));
  }
  return true;
}

void KavdProject::Download::reportStatus()
{
  const lt::torrent_status status = handle.status(lt::torrent_handle::query_accurate_download_counters);
  if (extensions)
    extensions->tick(handle, status);
  if (status.state == lt::torrent_status::checking_files)
    project->notifyProgress(status.progress * 100.0f);
  else if (status.state == lt::torrent_status::downloading)
    project->notifyProgress(
      kavd_download_progress(status, bytesToDownload, kavd_bytes_queued_for_disk(handle.get_download_queue())) * 100.0f);
  reportNetStatus(status);
  const bool finished =
    status.state == lt::torrent_status::finished || status.state == lt::torrent_status::seeding;
  if (project->getState() == KAV2_STATE_DOWNLOADING && finished)
  {
    if (finishedTicks < 5)
      ++finishedTicks;
    else
    {
      finishedTicks = 0;
      finishedButDownloading();
    }
  }
}

void KavdProject::Download::finishedButDownloading()
{
  kav_log_printf("Torrent is finished but we still treat it as downloading");
  if (extensions)
    extensions->stats.counter("error", "error", "finish");
  downloadingSeen = false;
  handledState = lt::torrent_status::seeding;
  onStateChanged(lt::torrent_status::finished, lt::torrent_status::downloading);
  onStateChanged(lt::torrent_status::seeding, lt::torrent_status::finished);
}

void KavdProject::Download::run()
{
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->setState(KAV2_STATE_PREPARING, false);
  if (!startTorrent())
  {
    // Given back here, not when the action is deleted: the action manager
    // deletes it under its own lock, which the root's teardown takes after
    // the root's.
    holdDownloadLimit(false);
    project->notifyTerminated();
    return;
  }
  uint32_t lastStatus = kav_monotonic_ms();
  while (!stopEvent.isSet())
  {
    if (pauseRequestEvent.isSet())
    {
      pauseRequestEvent.reset();
      pauseTorrent(true);
    }
    if (stopEvent.isSet())
      break;
    processAlerts();
    if (stopEvent.isSet())
      break;
    if (restartPending)
    {
      kav_log_printf("Restarting torrent due to resume info fail");
      // An empty result does not count: the restart hashes every wanted file.
      project->resetFastCheckResult();
      // Still pending while the old torrent goes: its file errors are moot.
      removeFromSession(true);
      restartPending = false;
      if (!startTorrent())
      {
        holdDownloadLimit(false);
        project->notifyTerminated();
        return;
      }
    }
    if (stateCheckPending && resumedEvent.isSet() && handle.is_valid())
    {
      stateCheckPending = false;
      const int32_t state = int32_t(handle.status({}).state);
      // States the engine reported before it resumed the torrent were
      // handled ahead of this; once it has reported one, its own reports
      // take over (a state read now may be ahead of those still on their way).
      if (state != lt::torrent_status::checking_resume_data && handledState < 0)
      {
        resumedEvent.reset();
        changeState(state, startPreviousState());
      }
    }
    if (stopEvent.isSet())
      break;
    if (handle.is_valid() && kav_monotonic_ms() - lastStatus >= uint32_t(STATUS_PERIOD_MS))
    {
      lastStatus = kav_monotonic_ms();
      reportStatus();
    }
    keepResumeDataCurrent();
    KavdEvent next;
    if (events && events->pop(next, TICK_MS))
      pendingEvents.push_back(std::move(next));
  }
  stopped();
}
