// Copies from other game folders: before the torrent starts, each wanted
// file that another installation of the same project holds with the same
// content is copied from there instead of being fetched (state 3). The
// copies are then checked with the other files, so a bad copy is fetched.
#include <kav/kavdDownload.h>

#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdFolderStore.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdLoader.h>

bool KavdProject::Download::copyFromOtherFolder(size_t index, const KavPath &target, bool &copying)
{
  KavdStorage *store = project->root ? project->root->otherFolders() : nullptr;
  if (!store || target.empty())
    return false;
  std::string hash;
  int64_t size, time;
  bool tolerant;
  {
    std::lock_guard<KavMutex> g(project->lock);
    const KavpFile &file = project->manifest.files[index];
    hash = file.hash;
    size = file.size;
    time = file.mtime;
    tolerant = project->timeTolerant != 0;
  }
  const KavPath source = store->findCopy(hash, project->gameFolder, size);
  if (source.empty())
    return false;
  if (kav_path_exists(target))
  {
    if (kav_file_size(target) == size && kavd_times_match(time, kav_file_time(target), tolerant))
      return false;
    if (!kav_delete_file(target))
      return false;
  }
  if (!copying)
  {
    copying = true;
    project->setState(KAV2_STATE_COPYING, false);
  }
  if (!kavd_copy_file(source, target, &stopEvent, true))
  {
    kav_log_printf("Couldn't copy %s to %s", source.c_str(), target.c_str());
    return false;
  }
  kav_log_printf("Copied %s to %s", source.c_str(), target.c_str());
  kavd_set_file_time(target, time, tolerant);
  return true;
}

bool KavdProject::Download::copyStoredFile(size_t index, bool &copying)
{
  KavPath relative, target, gameFolder, gamePath;
  bool inCache = false;
  {
    std::lock_guard<KavMutex> g(project->lock);
    relative = project->manifest.files[index].path;
    gameFolder = project->gameFolder;
    target = kavd_resolve_path(gameFolder, project->cacheFolder, relative, &inCache);
  }
  if (!copyFromOtherFolder(index, target, copying))
    return false;
  // A copy into the cache leaves no game copy beside it.
  if (inCache && kavd_join_inside(gameFolder, relative.str(), gamePath) && kav_path_exists(gamePath))
    kav_delete_file(gamePath);
  return true;
}

void KavdProject::Download::copyFromOtherFolders()
{
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
  }
  bool copying = false;
  for (size_t i = 0; i < count; ++i)
  {
    if (stopEvent.isSet())
      return;
    if (!selection.test(i))
    {
      std::lock_guard<KavMutex> g(project->lock);
      project->manifest.files[i].status = KAVD_STATUS_NOT_WANTED;
      continue;
    }
    copyStoredFile(i, copying);
    if (copying)
      project->notifyProgress(float(i) * 100.0f / float(count));
  }
  if (copying)
    project->notifyProgress(100);
}
