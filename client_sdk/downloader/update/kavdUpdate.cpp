// The Download variants that decide before the torrent starts what it must
// fetch: Update (changed files against the previous manifest and the disk),
// PartialDownload (the files the application named) and Seed (the
// installed files shared as they are). Each hands the engine resume data it
// prepared, so the engine hashes nothing itself.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdUpdate.h>

#include <map>

namespace
{
// Writes the manifest paths of the set bits as the update list.
bool write_update_list(KavdProject &project, const KavPath &manifestPath, const KavdBits &bits)
{
  // The lock is held only while the paths are copied; the file is written after it is dropped. The
  // list is freed through release().
  KavdStrings *list = new KavdStrings();
  {
    std::lock_guard<KavMutex> g(project.lock);
    const std::vector<KavpFile> &files = project.manifest.files;
    for (size_t i = 0; i < bits.count && i < files.size(); ++i)
      if (bits.test(i))
        list->strings.push_back(files[i].path.str());
  }
  const bool ok = kavd_write_update_list(manifestPath, *list);
  list->release();
  return ok;
}

KavPath manifest_path_of(KavdProject &project)
{
  std::lock_guard<KavMutex> g(project.lock);
  return project.kavpPath;
}
} // namespace

KavdProject::Update::Update(KavdProject *owner, bool confirmationRequired)
  : Update(owner, confirmationRequired, "Files update")
{
}

KavdProject::Update::Update(KavdProject *owner, bool confirmationRequired, const char *actionName)
  : Download(owner, actionName, confirmationRequired)
{
}

// Hands over the prepared resume data once. The buffer is empty afterwards, so another call, or a
// run that prepared nothing, falls back to the base class.
bool KavdProject::Update::loadResumeData(std::string &out)
{
  if (resumeBuffer.empty())
    return Download::loadResumeData(out);
  out.swap(resumeBuffer);
  resumeBuffer.clear();
  return true;
}

void KavdProject::Update::run()
{
  const KavPath manifestPath = manifest_path_of(*project);
  // Must be read before the list is written below, or this run's own list would look like the
  // trace of an interrupted update.
  const bool unfinished = kavd_update_list_exists(manifestPath);
  // Marks the update unfinished until the torrent completes.
  write_update_list(*project, manifestPath, selection);
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  removeResumeInfo(true);
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  KavdBits changed;
  KavpManifest previous;
  if (!markChangedFiles(changed, &previous))
  {
    // No previous manifest to trust: the engine checks every file.
    Download::run();
    return;
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  // After an interrupted update, files on disk may belong to either version, so their times prove
  // nothing. Skipping the calculation leaves resumeBuffer empty, and loadResumeData then uses the
  // base class's answer.
  if (unfinished)
    kav_log_printf("Already updating, fast update skipped, full files check must be performed");
  else if (!computeUpdatedFiles(changed, previous))
  {
    // Failure without a stop is not fatal: the download still runs, just without prepared resume
    // data.
    kav_log_printf("Breaked in resume info calculation");
    if (stopEvent.isSet())
    {
      stopped();
      return;
    }
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  Download::run();
}

// Sorts the selected files into those to fetch or verify and those already right, judging by the
// changed bits, size and time, then builds resume data from the result. True does not promise that
// resumeBuffer was filled: a size mismatch can end the work early with true.
bool KavdProject::Update::computeUpdatedFiles(const KavdBits &changed, const KavpManifest &previous)
{
  kav_log_printf("Creating resume info for updated files...");
  project->setState(KAV2_STATE_CHECKING, false);
  project->notifyProgress(0.0f);
  std::vector<KavpFile> files;
  KavPath gameFolder, cacheFolder;
  bool selectedOnly, tolerant;
  {
    std::lock_guard<KavMutex> g(project->lock);
    files = project->manifest.files;
    gameFolder = project->gameFolder;
    cacheFolder = project->cacheFolder;
    selectedOnly = project->selectedFilesOnly != 0;
    tolerant = project->timeTolerant != 0;
  }
  std::map<KavPath, int64_t> previousTimes;
  for (const KavpFile &file : previous.files)
    previousTimes.emplace(file.path, file.mtime);
  KavdBits update;
  update.reset(files.size());
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!selection.test(i))
      continue;
    if (stopEvent.isSet())
      return false;
    const KavpFile &file = files[i];
    const KavPath path = kavd_resolve_path(gameFolder, cacheFolder, file.path, nullptr);
    if (changed.test(i))
    {
      kav_log_printf("File to update due to hash changed: %s", path.c_str());
      update.set(i);
      continue;
    }
    // An unresolved path is treated like a missing file, through the size of -1.
    const int64_t size = path.empty() ? -1 : kav_file_size(path);
    if (size < 0)
    {
      update.set(i);
      kav_log_printf("File to update due to file inexistent: %s", path.c_str());
      continue;
    }
    if (size != file.size)
    {
      if (selectedOnly)
      {
        kav_log_printf("File %s size mismatch", file.path.c_str());
        continue;
      }
      kav_log_printf("File %s size mismatch (%lld instead of %lld), full files check must be performed",
        file.path.c_str(), (long long)size, (long long)file.size);
      // An unchanged file of the wrong size means the folder cannot be judged by times, so the
      // comparison ends here with no resume data prepared.
      return true;
    }
    const int64_t time = kav_file_time(path);
    // Example with exact matching, 200 in the new manifest and 100 in the previous one: a disk
    // time of 200 is current, 100 is the old file whose content is still right and only needs its
    // time set, and 150 was touched by something else and goes into the update.
    if (kavd_times_match(file.mtime, time, tolerant))
      continue;
    const auto old = previousTimes.find(file.path);
    // Without an earlier time an unchanged file cannot be placed, so the shortcut is given up.
    if (old == previousTimes.end())
      return false;
    if (kavd_times_match(old->second, time, tolerant))
    {
      // The content did not change between the versions: only its time.
      if (!kavd_set_file_time(path, file.mtime, tolerant))
        update.set(i);
      continue;
    }
    update.set(i);
    kav_log_printf("File to update due to time mismatch: %s", path.c_str());
  }
  bool copyingStarted = false;
  copyOrListFiles(update, copyingStarted);
  if (stopEvent.isSet())
    return false;
  // Copying drove the progress itself, so it is closed at 100 and the checking state starts again
  // from 0.
  if (copyingStarted)
  {
    project->notifyProgress(100.0f);
    project->setState(KAV2_STATE_CHECKING, true);
    project->notifyProgress(0.0f);
  }
  if (stopEvent.isSet())
    return false;
  return createResumeInfo(update);
}

// Tries to satisfy each marked file by a copy and clears its bit on success. On return `files`
// holds only what is still to be fetched, and the update list on disk is rewritten to match. A
// stop returns before that rewrite, so an earlier list stays whole.
void KavdProject::Update::copyOrListFiles(KavdBits &files, bool &copyingStarted)
{
  size_t count;
  {
    std::lock_guard<KavMutex> g(project->lock);
    count = project->manifest.files.size();
  }
  if (count == 0)
    return;
  uint32_t listed = 0;
  for (size_t i = 0; i < files.count && i < count; ++i)
  {
    if (!files.test(i))
      continue;
    if (stopEvent.isSet())
      return;
    // A copy is complete for the engine: it need not fetch it.
    if (copyStoredFile(i, copyingStarted))
      files.clear(i);
    else
      ++listed;
    if (copyingStarted)
      project->notifyProgress(float(i) * 100.0f / float(count));
  }
  if (listed)
    kav_log_printf("Total %u files to update", listed);
  write_update_list(*project, manifest_path_of(*project), files);
}

// Prepares resumeBuffer for loadResumeData. manualCheckFiles has to run first, since the two later
// steps work from the piece bits it was given.
bool KavdProject::Update::createResumeInfo(const KavdBits &update)
{
  std::vector<size_t> toCheck;
  for (size_t i = 0; i < update.count; ++i)
    if (update.test(i) && selection.test(i))
      toCheck.push_back(i);
  // One bit per piece of the torrent, all unset until the files are checked.
  std::vector<bool> pieces(size_t(torrentInfo->num_pieces()), false);
  if (!manualCheckFiles(toCheck, pieces))
  {
    kav_log_printf("Couldn't check updated files");
    return false;
  }
  setWantedPieces(pieces, &update);
  if (!buildResumeData(resumeBuffer, pieces))
  {
    // loadResumeData takes any buffer that is not empty, so a partly built one must not remain.
    resumeBuffer.clear();
    return false;
  }
  kav_log_printf("Calculated resume info for updated files");
  return true;
}

KavdProject::PartialDownload::PartialDownload(KavdProject *owner) : Update(owner, true, "Files update") {}

// Unlike Update::run, compares nothing with a previous manifest: the files to handle come from
// addAdditionalDownloads, and those that cannot be copied are left for the download.
void KavdProject::PartialDownload::run()
{
  removeResumeInfo(true);
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  KavdBits bits;
  if (!addAdditionalDownloads(&bits))
  {
    kav_log_printf("Nothing to partial download");
    return;
  }
  kav_log_printf("Creating resume info for partial download...");
  project->setState(KAV2_STATE_CHECKING, false);
  project->notifyProgress(0.0f);
  bool copyingStarted = false;
  copyOrListFiles(bits, copyingStarted);
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  if (copyingStarted)
  {
    project->notifyProgress(100.0f);
    project->setState(KAV2_STATE_CHECKING, true);
    project->notifyProgress(0.0f);
  }
  if (stopEvent.isSet())
  {
    stopped();
    return;
  }
  // The result can be ignored: on failure resumeBuffer is empty and loadResumeData falls back to
  // the base class.
  createResumeInfo(bits);
  Download::run();
}

KavdProject::Seed::Seed(KavdProject *owner) : Update(owner, true, "Files update")
{
  seedOnly = true;
}

bool KavdProject::Seed::buildSeedResumeData(std::string &out)
{
  // No piece set: every piece of the wanted files counts as present.
  return buildResumeData(out, {});
}

// Compares and copies nothing and writes no update list; the files are declared present as they
// stand.
void KavdProject::Seed::run()
{
  kav_log_printf("Creating resume info for forced seeding...");
  project->setState(KAV2_STATE_CHECKING, false);
  project->notifyProgress(0.0f);
  // Without prepared data the run ends here instead of going on to the download as Update does,
  // since the fallback would not declare the files present.
  if (!buildSeedResumeData(resumeBuffer))
  {
    resumeBuffer.clear();
    project->notifyTerminated();
    return;
  }
  Download::run();
}
