// The Download action's object, its run and the small operations that the
// rest of the action and its subclasses share.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdErrorText.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdLoader.h>

#include <iterator>
#include <set>

KavdProject::Download::Download(KavdProject *owner, const char *actionName, bool confirmationRequired)
  : Action(owner, actionName)
{
  // With no confirmation needed the event starts out set, so waitForConfirmation still publishes
  // the file list but does not block on it.
  if (!confirmationRequired)
    confirmEvent.set();
}

KavdProject::Download::~Download()
{
  // removeFromSession releases the hold as well; this covers an action destroyed without passing
  // through it.
  holdDownloadLimit(false);
}

KavdRtti *KavdProject::Download::cast(int32_t kind)
{
  return kind == KAVD_RTTI_DOWNLOAD ? this : nullptr;
}

void KavdProject::Download::confirm()
{
  confirmEvent.set();
}

void KavdProject::Download::stopped()
{
  // A confirmation wait must not outlive the stop.
  confirmEvent.set();
  // Returns at once without a valid torrent handle; otherwise it pauses the torrent, saves resume
  // data if it was downloading, and waits a bounded time for the removal.
  removeTorrent();
  Action::stopped();
}

KavPath KavdProject::Download::storageFolder()
{
  KavPath cache;
  {
    // Copied under the lock so that the folder calls below run without holding it.
    std::lock_guard<KavMutex> g(project->lock);
    cache = project->cacheFolder;
  }
  if (cache.empty() || seedOnly)
    return project->gameFolder;
  // A failed creation is only logged: the path is returned all the same.
  if (!kav_is_folder(cache) && !kav_create_folders(cache))
    kav_log_printf("Couldn't create folder %s", cache.c_str());
  return cache;
}

KavPath KavdProject::Download::shownFolder(const KavPath &folder) const
{
  // The game folder names a folder of its own inside it to the user.
  const KavPath &game = project->gameFolder;
  const std::string &g = game.str(), &f = folder.str();
  // The match must end at a separator: with the game in /a/game, /a/game/tmp is shown as /a/game,
  // while /a/game2 stays as it is.
  if (!g.empty() && f.compare(0, g.size(), g) == 0 && (f.size() == g.size() || f[g.size()] == '/'))
    return game;
  return folder;
}

bool KavdProject::Download::hasSpaceFor(const lt::add_torrent_params &params)
{
  std::vector<bool> wanted(size_t(torrentInfo->num_pieces()), false);
  setWantedPieces(wanted, nullptr);
  int64_t needed = 0;
  // Pieces past the end of have_pieces count as missing, so an empty bitfield makes the sum cover
  // every wanted piece.
  for (lt::piece_index_t p(0); p < torrentInfo->end_piece(); ++p)
    if (wanted[size_t(static_cast<int>(p))] && !(p < params.have_pieces.end_index() && params.have_pieces[p]))
      needed += torrentInfo->piece_size(p);
  const KavPath folder = storageFolder();
  uint64_t free = 0;
  // Free space that can't be read counts as enough: only a known shortage refuses. Testing needed
  // <= 0 first keeps the unsigned cast valid.
  if (needed <= 0 || !kavd_free_space_at(folder, free) || uint64_t(needed) <= free)
    return true;
  kav_log_printf("Not enough free space on %s: %lld bytes needed, %llu free", folder.c_str(), (long long)needed,
    (unsigned long long)free);
  project->appendErrorText(kavd_space_error_text(uint64_t(needed), free, shownFolder(folder)));
  return false;
}

bool KavdProject::Download::checkWritePermissions()
{
  const KavPath root = storageFolder();
  // The root goes in first, so it is tested even when no file has a subfolder, and the set tests a
  // folder shared by many files once.
  KavPathSet folders{root};
  {
    std::lock_guard<KavMutex> g(project->lock);
    for (const KavpFile &file : project->manifest.files)
    {
      KavPath folder;
      const KavPath parent = file.path.parent();
      if (parent.empty() || !kavd_join_inside(root, parent.str(), folder))
        continue;
      // Folders that don't exist yet have nothing to test and are left out.
      if (kav_is_folder(folder))
        folders.insert(folder);
    }
  }
  bool ok = true;
  for (const KavPath &folder : folders)
    if (const int error = kavd_folder_write_error(folder))
    {
      kav_log_printf("No write permissions on folder %s", folder.c_str());
      // The first folder is the one to name.
      if (ok)
        project->appendErrorText(kavd_write_error_text(error, folder));
      ok = false;
    }
  return ok;
}

namespace
{
// Metric names of the project error codes 0..8, sent as the tag "error".
const char *const kErrorMetricNames[] = {"unknown", "access", "space", "running", "kavp", "disk", "unzip", "locked",
  "network"};
} // namespace

void KavdProject::Download::reportError(int32_t code)
{
  if (IKavrel2DownloaderStats *sink = project->root ? project->root->statsSink() : nullptr)
  {
    const char *metric = "metric_lost";
    // Code 2 is sent as "space"; -1 or 9 falls outside the table and is sent as "metric_lost". The
    // project gets the code unchanged either way.
    if (code >= 0 && size_t(code) < std::size(kErrorMetricNames))
      metric = kErrorMetricNames[code];
    else
      kav_log_printf("Error code %d is out of metrics name range", code);
    const KavStatsTag tag{"error", metric};
    sink->counter("error", 1, &tag, 1);
  }
  project->setError(code);
}

void KavdProject::Download::markFileDone(size_t manifestIndex)
{
  KavpFile copy;
  {
    std::lock_guard<KavMutex> g(project->lock);
    if (manifestIndex >= project->manifest.files.size())
      return;
    KavpFile &file = project->manifest.files[manifestIndex];
    // Repeated calls for a finished file end here, so the notification goes out only when the
    // status changes.
    if (file.status == KAVD_STATUS_OK)
      return;
    file.status = KAVD_STATUS_OK;
    // The copy lets the notification run after the lock is released.
    copy = file;
  }
  project->notifyVersionUpdated(copy);
}

void KavdProject::Download::removeResumeInfo(bool log)
{
  KavPath manifestPath;
  {
    std::lock_guard<KavMutex> g(project->lock);
    manifestPath = project->kavpPath;
  }
  if (manifestPath.empty())
    return;
  const KavPath resume = kavd_resume_name(manifestPath);
  if (!kav_path_exists(resume))
    return;
  // The message needs both a successful deletion and the caller's wish to log.
  if (kav_delete_file(resume) && log)
    kav_log_printf("Obsolete resume info has been removed");
}

int32_t KavdProject::Download::torrentFile(size_t manifestIndex) const
{
  // Gives -1 for an index beyond the map, which includes any index while the map is still empty.
  return manifestIndex < manifestToTorrent.size() ? manifestToTorrent[manifestIndex] : -1;
}
