// KavdProject::CheckFast: an installed game folder checked from directory
// data, archive contents by CRC-32 and unpacked again when they differ.
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdUpdate.h>

#include <zip.h>

#include <memory>

namespace
{
// What checkFile does when a file's time differs from the manifest: MODE_CHECK reports the file as
// broken, MODE_IGNORE accepts it as it is, and MODE_FORCE accepts it and writes the manifest's
// time to the disk.
enum : uint32_t
{
  MODE_CHECK = 0,
  MODE_IGNORE = 1,
  MODE_FORCE = 2,
};
} // namespace

KavdProject::CheckFast::CheckFast(KavdProject *owner) : Action(owner, "Fast files check") {}

const char *KavdProject::CheckFast::modeSuffix(uint32_t mode)
{
  if (mode == MODE_IGNORE)
    return " ignoring file times";
  if (mode == MODE_FORCE)
    return " forcing file times";
  return "";
}

uint64_t KavdProject::CheckFast::volumeFreeSpace(const KavPath &folder)
{
  return kav_free_space(folder);
}

// Collects the paths of broken files in three steps: names left over from an interrupted update,
// packs requested but not installed, then each selected file checked on disk. The stop event is
// tested between steps, and a stopped run reports no result.
void KavdProject::CheckFast::run()
{
  size_t count;
  uint32_t mode;
  KavPath manifestPath;
  {
    // Settings are copied under the lock so that the slow disk work below runs without it. The
    // result bits must be sized here, before checkPackRequests and the loop set any of them.
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
    project->fastCheckResult.reset(count);
    mode = project->fileTimeCheckMode;
    manifestPath = project->kavpPath;
    gameFolder = project->gameFolder;
    tolerant = project->timeTolerant != 0;
  }
  // An interrupted update leaves files of either version: times must match.
  if (!manifestPath.empty() && kavd_update_list_exists(manifestPath))
    mode = MODE_CHECK;
  kav_log_printf("Doing fast check%s...", modeSuffix(mode));
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->notifyProgress(0.0f);
  // Files named in a leftover update list count as broken from the start. The custom deleter is
  // needed because the list is given back through its own release(), not by a plain delete.
  std::unique_ptr<KavdStrings, void (*)(KavdStrings *)> broken(
    manifestPath.empty() ? nullptr : kavd_read_update_list(manifestPath), [](KavdStrings *list) {
      if (list)
        list->release();
    });
  if (!broken)
    broken.reset(new KavdStrings());
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  checkPackRequests(*broken);
  for (size_t i = 0; i < count; ++i)
  {
    if (!selection.test(i))
      continue;
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
    // checkFile also answers false when it was interrupted, so the stop event is looked at before
    // the file is recorded as broken.
    if (!checkFile(i, mode))
    {
      if (stopEvent.isSet())
      {
        stopped();
        return;
      }
      std::lock_guard<KavMutex> g(project->lock);
      broken->strings.push_back(project->manifest.files[i].path.str());
      project->fastCheckResult.set(i);
    }
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
    // With 4 files the last one reports 75; the full 100 is sent only after the statuses are
    // stored.
    project->notifyProgress(float(i) * 100.0f / float(count));
  }
  {
    // Both bounds are tested because the lock was free during the check and the bits cover only
    // the count taken at the start.
    std::lock_guard<KavMutex> g(project->lock);
    std::vector<KavpFile> &files = project->manifest.files;
    for (size_t i = 0; i < files.size() && i < count; ++i)
      files[i].status = !selection.test(i)                   ? KAVD_STATUS_NOT_WANTED
                        : project->fastCheckResult.test(i) ? KAVD_STATUS_BROKEN
                                                           : KAVD_STATUS_OK;
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  project->notifyProgress(100.0f);
  // This release() is the unique_ptr's: it hands the list over to the receiver instead of freeing
  // it. Null means that nothing is broken.
  project->notifyCheckDone(broken->strings.empty() ? nullptr : broken.release());
  project->resetState();
  kav_log_printf("Fast check done");
}

// Goes from cheap to costly tests: path, size, time, and archive contents last. False means broken
// or stopped, and the caller has to tell the two apart.
bool KavdProject::CheckFast::checkFile(size_t index, uint32_t mode)
{
  KavpFile file;
  {
    std::lock_guard<KavMutex> g(project->lock);
    file = project->manifest.files[index];
  }
  KavPath path;
  if (!kavd_join_inside(gameFolder, file.path.str(), path))
    return false;
  const int64_t size = kav_file_size(path);
  if (size < 0)
  {
    kav_log_printf("File %s doesn't exist", path.c_str());
    return false;
  }
  if (size != file.size)
  {
    kav_log_printf("File %s size mismatch: %lld instead of %lld", path.c_str(), (long long)size,
      (long long)file.size);
    return false;
  }
  // A manifest time of 0 means none was given, so the time is not compared.
  if (file.mtime != 0)
  {
    if (stopEvent.isSet())
      return false;
    const int64_t time = kav_file_time(path);
    if (!kavd_times_match(file.mtime, time, tolerant))
    {
      kav_log_printf("File %s time mismatch: %lld instead of %lld", path.c_str(), (long long)time,
        (long long)file.mtime);
      if (mode == MODE_CHECK)
        return false;
      if (mode == MODE_FORCE)
        kavd_set_file_time(path, file.mtime, tolerant);
    }
  }
  if (!file.isZipSection)
    return true;
  // The first pass only compares the unpacked files with the archive. If that fails, a second pass
  // runs with repairing set, which turns processArchiveEntry from comparing to unpacking.
  if (processArchive(path, uint32_t(file.kind)))
    return true;
  if (stopEvent.isSet())
    return false;
  repairing = true;
  const bool repaired = processArchive(path, uint32_t(file.kind));
  repairing = false;
  if (stopEvent.isSet())
    return false;
  // An ignorable archive passes even if its repair failed, but not if the check was stopped.
  return repaired || file.ignorable;
}

bool KavdProject::CheckFast::processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
  uint32_t unpackType)
{
  const bool executable = unpackType == KAVD_KIND_EXE;
  // When repairing, the free space must exceed the entry's size: an entry of 1000 bytes is refused
  // with 1000 bytes free and goes ahead with 1001.
  if (repairing)
  {
    // Every entry is written again; the unpack only writes what differs.
    if (int64_t(info.size) >= 0 && info.size >= volumeFreeSpace(gameFolder))
      return false;
    return kavd_unpack_file(entry, gameFolder, target, int64_t(info.size), int64_t(info.mtime), executable, tolerant,
      &stopEvent);
  }
  const int64_t size = kav_file_size(target);
  if (size < 0)
  {
    kav_log_printf("File %s doesn't exist", target.c_str());
    return false;
  }
  // Size is compared before the CRC because the CRC has to read the whole file.
  if (size != int64_t(info.size))
  {
    kav_log_printf("File %s size mismatch: %lld instead of %lld", target.c_str(), (long long)size,
      (long long)info.size);
    return false;
  }
  kav_log_printf("In-zip file %s size match: %lld", target.c_str(), (long long)size);
  // libzip marks in `valid` which fields it filled in. Without a CRC, or a time further down, the
  // file cannot be confirmed, so it counts as different and the archive gets repaired.
  if (!(info.valid & ZIP_STAT_CRC))
  {
    kav_log_printf("Couldn't get in-zip CRC for file %s", target.c_str());
    return false;
  }
  const uint32_t crc = kavd_crc32_file(target);
  if (crc != info.crc)
  {
    kav_log_printf("In-zip file %s CRC mismatch: %08x instead of %08x", target.c_str(), crc, unsigned(info.crc));
    return false;
  }
  if (!(info.valid & ZIP_STAT_MTIME))
  {
    kav_log_printf("Couldn't get in-zip file time for %s", target.c_str());
    return false;
  }
  const int64_t time = kav_file_time(target);
  if (!kavd_times_match(int64_t(info.mtime), time, tolerant))
  {
    kav_log_printf("In-zip file %s time mismatch: %lld instead of %lld", target.c_str(), (long long)time,
      (long long)info.mtime);
    return false;
  }
  // Content that matches is not enough for an executable: failing to set its permission also fails
  // the entry.
  return executable ? kavd_make_executable(target) : true;
}

// A request file without a version file beside it stands for a pack that was asked for but not
// finished. If the pack has files, the selected ones are added to `broken`; if it has none, the
// version file is written at once.
void KavdProject::CheckFast::checkPackRequests(KavdStrings &broken)
{
  kav_log_printf("Checking .rq2 and .ver files match...");
  KavPath folder;
  {
    std::lock_guard<KavMutex> g(project->lock);
    folder = project->packRequestFolder;
  }
  // No folder set: no request files (an empty path is never listed as the
  // working folder).
  const KavPathSet requests = folder.empty() ? KavPathSet() : kav_find_files(folder, "*.rq2", false);
  if (stopEvent.isSet())
    return;
  KavdNoCaseSet remembered;
  for (const KavPath &request : requests)
  {
    kav_log_printf("Found pack request %s", request.c_str());
    const std::string name = request.fileName().str();
    // Drops the 4 characters of ".rq2": "hd.rq2" gives the pack "hd" and the version file
    // "hd.ver".
    const std::string packName = name.substr(0, name.size() - 4);
    const KavPath version = request.parent() / (packName + ".ver");
    if (stopEvent.isSet())
      return;
    if (kav_path_exists(version))
      continue;
    std::string spelled;
    bool hasFiles = false;
    {
      std::lock_guard<KavMutex> g(project->lock);
      const auto inManifest = project->manifest.packs.find(packName);
      const KavdNoCaseSet enabledPacks(project->enabledPacks.begin(), project->enabledPacks.end());
      const bool enabled = enabledPacks.count(packName) != 0;
      // Requests for packs that the manifest lacks or that are not enabled are left alone.
      if (inManifest == project->manifest.packs.end() || !enabled)
        continue;
      // The tag is built from the manifest's spelling of the name, not from the file name found on
      // disk.
      spelled = *inManifest;
      const auto tagged = project->manifest.tagFiles.find(kavd_pack_tag(spelled));
      hasFiles = tagged != project->manifest.tagFiles.end() && !tagged->second.empty();
    }
    if (hasFiles)
    {
      kav_log_printf("%s matches pack %s and have no corresponding %s", request.c_str(), packName.c_str(),
        version.c_str());
      remembered.insert(kavd_pack_tag(spelled));
    }
    else
    {
      std::string manifestVersion;
      {
        std::lock_guard<KavMutex> g(project->lock);
        manifestVersion = project->manifest.version;
      }
      // Nothing has to be fetched for an empty pack, so the version file completes it, and the
      // next check skips the request.
      if (kav_write_file(version, manifestVersion))
        kav_log_printf("Version file %s for empty pack %s updated", version.c_str(), packName.c_str());
    }
  }
  if (remembered.empty())
    return;
  // Tags are gathered first so that one pass over the manifest serves all requests, and a file in
  // two requested packs is listed once here.
  std::lock_guard<KavMutex> g(project->lock);
  const std::vector<KavpFile> &files = project->manifest.files;
  for (size_t i = 0; i < files.size(); ++i)
    if (selection.test(i) && files[i].inPack && files[i].hasAnyTag(remembered))
    {
      broken.strings.push_back(files[i].path.str());
      project->fastCheckResult.set(i);
    }
}
