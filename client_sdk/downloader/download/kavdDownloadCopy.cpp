// Copies from other game folders: before the torrent starts, each wanted
// file that another installation of the same project holds with the same
// content is copied from there instead of being fetched (state 3). Each copy
// is hashed while it is made and kept only when it matches the new
// manifest, so a damaged copy is fetched instead of spreading.
#include <kav/kavdDownload.h>

#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavStrings.h>
#include <kav/kavdFiles.h>
#include <kav/kavdFolderStore.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdLoader.h>

#include <osApiWrappers/tarsRootedFiles.h>

#include <cerrno>

bool KavdProject::Download::copyFromOtherFolder(size_t index, const KavPath &root, const KavPath &target,
  bool &copying)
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
  std::string name;
  KavPath base;
  if (!kavd_name_below(root, target, name, base))
    return false;
  if (kav_path_exists(target))
  {
    if (kav_file_size(target) == size && kavd_times_match(time, kav_file_time(target), tolerant))
      return false;
    if (!rooted_remove(root.c_str(), name.c_str()))
    {
      kav_log_printf("Couldn't delete file %s, error %d", target.c_str(), errno);
      return false;
    }
  }
  if (!copying)
  {
    copying = true;
    project->setState(KAV2_STATE_COPYING, false);
  }
  // The other folder's file is trusted by nothing but its bytes: hashed as
  // they are copied, kept only when they are the new manifest's.
  KavdSha1Hasher hasher;
  if (!kavd_copy_file(source, root, target, &stopEvent, true, &hasher))
  {
    kav_log_printf("Couldn't copy %s to %s", source.c_str(), target.c_str());
    return false;
  }
  const std::string got = kavd_hex_of(hasher.finish());
  if (got.empty() || !kav_ascii_iequals(got, hash))
  {
    kav_log_printf("Copy %s of %s has hash %s, not %s: removed", target.c_str(), source.c_str(), got.c_str(),
      hash.c_str());
    (void)rooted_remove(root.c_str(), name.c_str());
    return false;
  }
  kav_log_printf("Copied %s to %s", source.c_str(), target.c_str());
  kavd_set_file_time(target, time, tolerant);
  return true;
}

bool KavdProject::Download::copyStoredFile(size_t index, bool &copying)
{
  KavPath relative, target, gameFolder, cacheFolder;
  bool inCache = false;
  {
    std::lock_guard<KavMutex> g(project->lock);
    relative = project->manifest.files[index].path;
    gameFolder = project->gameFolder;
    cacheFolder = project->cacheFolder;
    target = kavd_resolve_path(gameFolder, cacheFolder, relative, &inCache);
  }
  if (!copyFromOtherFolder(index, inCache ? cacheFolder : gameFolder, target, copying))
    return false;
  // A copy into the cache leaves no game copy beside it.
  KavPath gamePath;
  if (inCache && kavd_join_inside(gameFolder, relative.str(), gamePath) && kav_path_exists(gamePath))
    (void)rooted_remove(gameFolder.c_str(), relative.c_str());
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
