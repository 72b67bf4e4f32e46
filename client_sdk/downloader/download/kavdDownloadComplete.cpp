// The Download action's end: packs whose files are all complete get their
// final steps (files done, archives unpacked, version file), and once the
// whole torrent finished the torrent's (resume file, archives, version files
// of the enabled packs, obsolete cleanup, bookkeeping files).
//
// The engine's write cache is flushed before a pack's archives are read:
// the flush answers through the cache-flushed event, which runs
// processCompletedPacks. Packs completed while a flush is pending wait in
// flushPacks for the next round.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>

#include <sys/stat.h>
#include <zip.h>

#include <dirent.h>

#include <algorithm>

namespace
{
// Turns complete files into finished packs, and finished packs into a finished torrent.
// collectCompletedPacks asks the storage whether a file's packs are whole and queues them,
// processCompletedPacks runs finishPack on the queue, and when finalStepsStarted is set it goes on
// to onTorrentComplete. donePacks keeps a pack from being queued again. Archives pass through
// unpackManifestFile, while processArchiveEntry either unpacks an entry or, when keepSet is set,
// just records its path for the obsolete cleanup. The project lock is held for short reads and
// status updates, and stopEvent is tested between steps.
std::string joined_names(const KavdNoCaseSet &names)
{
  std::string out;
  for (const std::string &name : names)
    out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The entries of one folder by their names on disk: real folders, and
// everything else (files, links of any kind). A link is never followed.
void list_game_folder(const KavPath &folder, std::vector<KavPath> &files, std::vector<KavPath> &folders)
{
  // A folder that cannot be opened yields no entries and no error, so callers see it as empty.
  DIR *dir = opendir(folder.c_str());
  if (!dir)
    return;
  while (const dirent *entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const KavPath path = folder / name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      continue;
    (S_ISDIR(st.st_mode) ? folders : files).push_back(path);
  }
  closedir(dir);
  // readdir gives no particular order, so sorting makes the walk repeatable.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
}

// Every non-folder below `folder`, and the folders below it, deepest last.
void list_game_tree(const KavPath &folder, std::vector<KavPath> &files, std::vector<KavPath> &folders)
{
  std::vector<KavPath> here;
  list_game_folder(folder, files, here);
  for (const KavPath &sub : here)
  {
    // A folder is added before its own subfolders, giving for example a, a/b, a/b/c, d. Removal
    // relies on this: walking the list backwards meets children before parents.
    folders.push_back(sub);
    list_game_tree(sub, files, folders);
  }
}
} // namespace

bool KavdProject::Download::processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
  uint32_t unpackType)
{
  KavPath gameFolder = project->gameFolder;
  // While clearObsoleteFiles has keepSet pointing at its set, an entry is only noted by its path
  // relative to the game folder and nothing is written.
  if (keepSet)
  {
    keepSet->insert(target.relativeTo(gameFolder));
    return true;
  }
  // libzip marks in valid which fields it filled in. A missing size or time becomes 0, so an entry
  // of unknown size is refused here only when no space is left at all.
  const int64_t size = (info.valid & ZIP_STAT_SIZE) ? int64_t(info.size) : 0;
  const int64_t time = (info.valid & ZIP_STAT_MTIME) ? int64_t(info.mtime) : 0;
  // Equality is refused too: with 1000 bytes free, an entry of 1000 bytes fails and one of 999
  // passes. The code stored here is what unpackManifestFile reports.
  if (uint64_t(size) >= volumeFreeSpace(gameFolder))
  {
    kav_log_printf("Not enough space for %s (%lld bytes)", target.c_str(), (long long)size);
    archiveErrorCode = KAV2_ERROR_SPACE;
    return false;
  }
  bool tolerant;
  {
    std::lock_guard<KavMutex> g(project->lock);
    tolerant = project->timeTolerant != 0;
  }
  return kavd_unpack_file(entry, gameFolder, target, size, time, unpackType == KAVD_KIND_EXE, tolerant, &stopEvent);
}

uint64_t KavdProject::Download::volumeFreeSpace(const KavPath &folder)
{
  return kav_free_space(folder);
}

void KavdProject::Download::flushCache()
{
  kav_log_printf("Flushing cache...");
  if (handle.is_valid())
    handle.flush_cache();
  else
    kav_log_printf("Torrent handle invalid, nothing to flush");
}

void KavdProject::Download::beginFinalSteps(bool flush)
{
  // With a flush, the packs are processed later, when the flush is answered. Without one they are
  // processed within this call.
  if (flush)
    flushCache();
  else
    processCompletedPacks();
}

void KavdProject::Download::collectCompletedPacks(size_t manifestIndex, bool checked)
{
  std::vector<std::string> packs;
  {
    std::lock_guard<KavMutex> g(project->lock);
    if (manifestIndex >= project->manifest.files.size())
      return;
    const KavpFile &file = project->manifest.files[manifestIndex];
    if (file.inPack)
    {
      // A file can carry several pack tags, so one completed file may finish several packs. Files
      // in no pack are grouped under NO_PACK and handled like a pack of their own.
      for (const std::string &tag : file.tags)
        if (const char *pack = kavd_pack_name(tag.c_str()); pack && !donePacks.count(pack))
          packs.emplace_back(pack);
    }
    else if (!donePacks.count(NO_PACK))
      packs.emplace_back(NO_PACK);
  }
  if (stopEvent.isSet() || packs.empty())
    return;
  const bool wasEmpty = pendingPacks.empty();
  // If pendingPacks is empty, the pack starts a new round. If a round is waiting for its flush,
  // the pack goes to flushPacks: A completes and asks for a flush, then B completes before the
  // answer and waits there. Once the final steps have started there is no later round to wait for,
  // so everything joins pendingPacks.
  KavdNoCaseSet &target = wasEmpty || finalStepsStarted ? pendingPacks : flushPacks;
  for (const std::string &pack : packs)
  {
    const auto found = packFiles.find(pack);
    if (found == packFiles.end())
      continue;
    // Found complete before: it waits in a list already. Without this each
    // of a pack's files would scan all of them again once they are all
    // there (the torrent's end reports thousands at once).
    if (target.count(found->first) || pendingPacks.count(found->first))
      continue;
    bool complete = true;
    for (uint64_t index : found->second)
    {
      if (stopEvent.isSet())
        return;
      if (!project->storage->isFileComplete(int32_t(index)))
      {
        complete = false;
        break;
      }
    }
    if (complete)
    {
      kav_log_printf("Pack %s complete", found->first.c_str());
      target.insert(found->first);
    }
  }
  // Only the call that takes pendingPacks from empty to filled starts a round. Otherwise a flush
  // is already under way, or the final steps will pick the packs up.
  if (!wasEmpty || pendingPacks.empty() || finalStepsStarted)
    return;
  if (checked)
  {
    // Nothing was written by the engine, so there is nothing to flush.
    kav_log_printf("Pack complete during files check or resume, cache flush skipped");
    processCompletedPacks();
  }
  else
  {
    kav_log_printf("Need to flush cache due to pack complete");
    flushCache();
  }
}

void KavdProject::Download::collectLateCompletions()
{
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
  }
  for (size_t i = 0; i < count && !stopEvent.isSet(); ++i)
  {
    // The storage may know that a file is complete while its manifest status is not yet OK. Such
    // files are reported now, so that their packs are queued before the caller goes through the
    // list.
    if (!selection.test(i) || !project->storage->isFileComplete(int32_t(i)))
      continue;
    bool reported;
    {
      std::lock_guard<KavMutex> g(project->lock);
      reported = project->manifest.files[i].status == KAVD_STATUS_OK;
    }
    if (!reported)
      onFileComplete(torrentFile(i), !downloadingSeen);
  }
}

void KavdProject::Download::processCompletedPacks()
{
  std::vector<std::string> completed;
  // Files completed by the torrent's last pieces are announced behind the
  // finish (and the engine's own flush): their packs count now, before the
  // torrent's steps mark every file done.
  if (finalStepsStarted)
    collectLateCompletions();
  if (!pendingPacks.empty() || finalStepsStarted)
  {
    // The torrent's end handles both lists in one go, so no pack is left waiting for another
    // flush.
    if (finalStepsStarted && !flushPacks.empty())
    {
      pendingPacks.insert(flushPacks.begin(), flushPacks.end());
      flushPacks.clear();
    }
    if (!pendingPacks.empty())
      kav_log_printf("%zu packs was marked as done: %s", pendingPacks.size(), joined_names(pendingPacks).c_str());
    bool failed = false;
    for (const std::string &pack : pendingPacks)
    {
      if (stopEvent.isSet())
        return;
      // Marked before its steps run, so a pack whose steps fail is not collected again either.
      donePacks.insert(pack);
      if (!finishPack(pack))
      {
        kav_log_printf("Could not complete pack %s post-download action", pack.c_str());
        failed = true;
        break;
      }
      completed.push_back(pack);
    }
    // The list is emptied after a failure too, and the return below then skips the torrent's steps
    // and the pack notifications.
    pendingPacks.clear();
    if (failed)
      return;
    if (finalStepsStarted)
    {
      if (stopEvent.isSet())
        return;
      // Reset before the torrent's steps, so that a later flush answer does not run them a second
      // time.
      finalStepsStarted = false;
      onTorrentComplete();
      project->setState(KAV2_STATE_SEEDING, false);
    }
  }
  // Notifications come last and use the local list, because pendingPacks has been emptied by now.
  for (const std::string &pack : completed)
  {
    if (stopEvent.isSet())
      return;
    project->notifyPackComplete(pack);
  }
  if (flushPacks.empty())
    return;
  kav_log_printf("%zu packs was done during cache flush: %s", flushPacks.size(), joined_names(flushPacks).c_str());
  kav_log_printf("Need to flush cache due to pack complete during previous cache flush");
  // The waiting packs become the current round, so packs completed during this new flush collect
  // in flushPacks again. The clear is needed because a moved-from set has no specified content.
  pendingPacks = std::move(flushPacks);
  flushPacks.clear();
  flushCache();
}

bool KavdProject::Download::unpackManifestFile(size_t index)
{
  KavPath archive;
  int32_t kind;
  bool ignorable;
  {
    std::lock_guard<KavMutex> g(project->lock);
    const KavpFile &file = project->manifest.files[index];
    archive = kavd_resolve_path(project->gameFolder, project->cacheFolder, file.path, nullptr);
    kind = file.kind;
    ignorable = file.ignorable != 0;
  }
  // The path is resolved under the lock, but unpacking runs without it, since it can take long. On
  // failure a stop returns false without a report. Other errors are reported, and an ignorable
  // file still returns true so that the caller carries on.
  if (!archive.empty() && processArchive(archive, uint32_t(kind)))
    return true;
  if (stopEvent.isSet())
    return false;
  reportError(archiveErrorCode);
  return ignorable;
}

bool KavdProject::Download::finishPack(const std::string &pack)
{
  kav_log_printf("Doing final steps for pack %s", pack.c_str());
  const bool noPack = pack == NO_PACK;
  const std::string tag = kavd_pack_tag(pack);
  size_t count;
  KavPath folder;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
    folder = project->packRequestFolder;
  }
  for (size_t i = 0; i < count; ++i)
  {
    if (stopEvent.isSet())
      return false;
    bool member, packed;
    {
      std::lock_guard<KavMutex> g(project->lock);
      const KavpFile &file = project->manifest.files[i];
      // NO_PACK gathers the files that belong to no pack. For a real pack, the file must carry its
      // tag.
      member = noPack ? !file.inPack : file.inPack && file.tags.count(tag) != 0;
      packed = file.isZipSection != 0;
    }
    if (!member)
      continue;
    markFileDone(i);
    if (packed && selection.test(i) && !unpackManifestFile(i))
      return false;
  }
  if (!noPack && !folder.empty())
  {
    // The version file is written after the loop, so a stopped pack, or one with an archive that
    // failed and is not ignorable, returns before claiming the new version.
    KavPath version;
    if (kavd_join_inside(folder, pack + ".ver", version))
      writeVersionFile(version);
    else
      kav_log_printf("Unsafe pack name %s", pack.c_str());
  }
  return true;
}

void KavdProject::Download::writeVersionFile(const KavPath &path)
{
  std::string version;
  {
    std::lock_guard<KavMutex> g(project->lock);
    version = project->manifest.version;
  }
  if (kav_write_file(path, version))
    kav_log_printf("Version file %s updated", path.c_str());
  else
    kav_log_printf("Couldn't save file %s", path.c_str());
}

void KavdProject::Download::onTorrentComplete()
{
  kav_log_printf("Torrent complete");
  // After a failure or a stop, neither full progress nor the end of the download is announced.
  if (!finishTorrent())
  {
    kav_log_printf("Could not complete torrent post-download action");
    return;
  }
  if (stopEvent.isSet())
    return;
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
  }
  for (size_t i = 0; i < count; ++i)
  {
    if (selection.test(i))
      markFileDone(i);
    else
    {
      std::lock_guard<KavMutex> g(project->lock);
      project->manifest.files[i].status = KAVD_STATUS_NOT_WANTED;
    }
  }
  if (stopEvent.isSet())
    return;
  project->notifyProgress(100.0f);
  project->notifyDownloadDone();
}

bool KavdProject::Download::finishTorrent()
{
  removeResumeInfo(true);
  if (stopEvent.isSet())
    return false;
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
  }
  // This pass covers the selected archives of the whole torrent, including those that finishPack
  // has already been through.
  for (size_t i = 0; i < count; ++i)
  {
    if (stopEvent.isSet())
      return false;
    if (!selection.test(i))
      continue;
    bool packed;
    {
      std::lock_guard<KavMutex> g(project->lock);
      packed = project->manifest.files[i].isZipSection != 0;
    }
    if (packed && !unpackManifestFile(i))
      return false;
  }
  KavPath folder, manifestPath;
  std::set<std::string> enabled;
  KavdNoCaseSet present;
  {
    std::lock_guard<KavMutex> g(project->lock);
    folder = project->packRequestFolder;
    manifestPath = project->kavpPath;
    enabled = project->enabledPacks;
    present = project->manifest.packs;
  }
  if (!folder.empty())
    for (const std::string &pack : enabled)
    {
      KavPath version;
      if (!kavd_join_inside(folder, pack + ".ver", version))
      {
        kav_log_printf("Unsafe pack name %s", pack.c_str());
        continue;
      }
      // An enabled pack found in the manifest gets its version file written. For one that is
      // absent, an old version file is deleted, so it does not go on claiming that the pack is
      // installed.
      if (present.count(pack))
      {
        writeVersionFile(version);
        continue;
      }
      kav_log_printf("Pack %s isn't presented in %s", pack.c_str(), manifestPath.c_str());
      if (kav_path_exists(version) && kav_delete_file(version))
        kav_log_printf("File %s has been removed", version.c_str());
    }
  // Reached only when each selected archive was unpacked or its failure was ignorable, so a broken
  // update moves no old files away.
  clearObsoleteFiles();
  kavd_remove_update_list(manifestPath);
  kavd_remove_old_kavp_backups(manifestPath);
  return true;
}

void KavdProject::Download::clearObsoleteFiles()
{
  {
    std::lock_guard<KavMutex> g(project->lock);
    if (project->cleanupMasks.empty())
      return; // nothing can match, so nothing would move
  }
  // The project's start empties ".obsolete" of what earlier runs left there;
  // files moved there now must not be caught by that listing, so the moves
  // begin once it is done (it stops when the project does).
  while (!project->cleaner.waitDone(100))
    if (stopEvent.isSet())
      return;
  KavPathSet keep;
  // keepSet points at a local variable and switches processArchiveEntry to collecting. Leave no
  // return between here and the reset below, or later unpacking would write nothing and use a
  // dangling pointer.
  keepSet = &keep;
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
  }
  for (size_t i = 0; i < count && !stopEvent.isSet(); ++i)
  {
    if (!selection.test(i))
      continue;
    KavPath archive;
    int32_t kind = 0;
    {
      std::lock_guard<KavMutex> g(project->lock);
      const KavpFile &file = project->manifest.files[i];
      // The archive's own path is kept as well as the paths of its entries.
      keep.insert(file.path);
      if (file.isZipSection)
      {
        archive = kavd_resolve_path(project->gameFolder, project->cacheFolder, file.path, nullptr);
        kind = file.kind;
      }
    }
    // Collect mode: the archive's entries join the keep set.
    if (!archive.empty())
      processArchive(archive, uint32_t(kind));
  }
  keepSet = nullptr;
  // After a stop the keep set may be incomplete, and sweeping with it would move files that are
  // still wanted.
  if (stopEvent.isSet())
    return;
  KavPathSet visited;
  clearObsoleteIn(project->gameFolder, keep, visited);
}

void KavdProject::Download::clearObsoleteIn(const KavPath &folder, const KavPathSet &keep, KavPathSet &visited)
{
  if (visited.count(folder))
  {
    kav_log_printf("Directory was already cleaned up: %s", folder.c_str());
    return;
  }
  visited.insert(folder);
  std::vector<std::string> masks, ignoreMasks;
  {
    std::lock_guard<KavMutex> g(project->lock);
    masks.assign(project->cleanupMasks.begin(), project->cleanupMasks.end());
    ignoreMasks.assign(project->cleanupIgnoreMasks.begin(), project->cleanupIgnoreMasks.end());
  }
  const KavPath &gameFolder = project->gameFolder;
  std::vector<KavPath> files, folders;
  list_game_folder(folder, files, folders);
  for (const KavPath &file : files)
  {
    if (stopEvent.isSet())
      return;
    const KavPath relative = file.relativeTo(gameFolder);
    // Being in the keep set wins over the cleanup masks, and so do the ignore masks: a file
    // matching both mask lists stays where it is.
    if (keep.count(relative) || !kavd_path_matches_any(relative, masks) ||
        kavd_path_matches_any(relative, ignoreMasks))
      continue;
    kavd_move_to_obsolete(file, gameFolder);
  }
  for (const KavPath &sub : folders)
  {
    if (stopEvent.isSet())
      return;
    const KavPath relative = sub.relativeTo(gameFolder);
    // Files that were moved away end up in this folder, so sweeping it would process them again.
    if (relative == KavPath(".obsolete") || kavd_path_matches_any(relative, ignoreMasks))
      continue;
    // A folder that matches no mask is entered and its contents are judged one by one. A matching
    // folder is taken as a whole below, and its files are checked against the keep set alone.
    if (!kavd_path_matches_any(relative, masks))
    {
      clearObsoleteIn(sub, keep, visited);
      continue;
    }
    std::vector<KavPath> below, subFolders;
    list_game_tree(sub, below, subFolders);
    // One kept file is enough to leave the folder and its subfolders standing, although the other
    // files in it are still moved.
    bool kept = false;
    for (const KavPath &file : below)
    {
      if (keep.count(file.relativeTo(gameFolder)))
        kept = true;
      else
        kavd_move_to_obsolete(file, gameFolder);
    }
    if (kept)
      continue;
    // The emptied folders below go first, or the folder itself could not
    // be removed.
    for (auto it = subFolders.rbegin(); it != subFolders.rend(); ++it)
      kav_delete_folder(*it);
    if (kav_delete_folder(sub))
      kav_log_printf("Obsolete folder %s removed", sub.c_str());
    else
      kav_log_printf("Couldn't remove folder %s", sub.c_str());
  }
}
