// The SDK's notifications of a game folder project turned into script calls,
// metrics and status-file writes; the placing of bundle files.
#include <launcher/downloaderProject.h>

#include <launcher/appPlatform.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/messageBox.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavSessionString.h>
#include <kav/kavdHousekeeping.h>
#include <localization/tarsLocalization.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <cmath>
#include <map>
#include <string>

// Turns the SDK's reports into calls of the script callbacks kept in slots, with logging and
// metrics, and decides where bundle files go. Results that end an action go through the callOwner
// helpers, which move the callback out of its slot and return false if there was none; state,
// progress, speed and pack callbacks are only borrowed with get(), so they serve the next report
// too. Unpacking shares the cleaned flags and the set of placed files, which together decide when
// a bundle folder is emptied and what survives it.
bool DownloaderProject::callOwnerVoid(Slot s)
{
  if (slots[s].empty())
    return false;
  ScriptCbOwnerVoid cb(std::move(slots[s]));
  call_script_cb(&cb);
  return true;
}

bool DownloaderProject::callOwnerBool(Slot s, bool value)
{
  if (slots[s].empty())
    return false;
  ScriptCbOwnerBool cb(std::move(slots[s]), value);
  call_script_cb(&cb);
  return true;
}

bool DownloaderProject::callOwnerInt(Slot s, int32_t value)
{
  if (slots[s].empty())
    return false;
  ScriptCbOwnerInt cb(std::move(slots[s]), value);
  call_script_cb(&cb);
  return true;
}

static void log_null_callback() { logdbg("Trying to call NULL script callback!"); }

void DownloaderProject::onStatus(int32_t state, int32_t)
{
  logdbg("Downloading state %d", state);
  if (state != KAV2_STATE_UNKNOWN)
  {
    idleEvent.reset();
    if (state == KAV2_STATE_DOWNLOADING)
    {
      // Samples of the previous download are dropped, so the history covers the current one alone.
      speedHistory.clear();
      writeStatusFile();
      kavload_statsd().counter("download_start", 1, nullptr, 0);
      logdbg("%s start", name.c_str());
    }
    else if (state == KAV2_STATE_SEEDING)
    {
      // The page's choice is about staying on after a download; seeding the
      // script asked for goes on whatever it says.
      if (!seedingOn && sdkProject && operation != ProjectOperation::ForcedSeeding)
      {
        cancelAsyncAction();
        sdkProject->stopCurrentAction();
      }
      // Entering the seeding state is what counts as a finished download; the done state adds
      // nothing to the metrics.
      kavload_statsd().counter("download_finished", 1, nullptr, 0);
      logdbg("%s done", name.c_str());
    }
  }
  if (state == KAV2_STATE_DONE || state == KAV2_STATE_SEEDING || state == KAV2_STATE_UNKNOWN)
    clearShownSpeed();
  // Queued without replacing, so the script sees every state in order.
  if (!slots[SLOT_STATE].empty())
    post_script_cb(new ScriptCbCalleeInt(slots[SLOT_STATE].get(), state, false));
  // Set last, so whoever waits for the idle event wakes after this state has been queued for the
  // script.
  if (state == KAV2_STATE_UNKNOWN)
    idleEvent.set();
}

void DownloaderProject::onProgress(float percent)
{
  // Fractions are cut off, so 57.2 and 57.9 both give 57 and the script is called once for them.
  // NaN and infinity become 0, as converting them to an integer is undefined.
  int32_t v = std::isfinite(percent) ? int32_t(std::trunc(percent)) : 0;
  if (v == lastProgress)
    return;
  lastProgress = v;
  if (!slots[SLOT_PROGRESS].empty())
  {
    ScriptCbCalleeInt cb(slots[SLOT_PROGRESS].get(), v);
    call_script_cb(&cb);
  }
}

void DownloaderProject::onNetStatus(const KavdNetStatus *status)
{
  if (!status)
    return;
  // Rates reported in other states, such as while seeding, stay out of the history.
  if (sdkProject && sdkProject->getState() == KAV2_STATE_DOWNLOADING)
    speed_history_add(speedHistory, uint64_t(status->p2pDownloadRate), uint64_t(status->seedDownloadRate));
  if (!slots[SLOT_NET_STATUS].empty())
  {
    // The copy lets clearShownSpeed resend the same status with just the rates and the eta
    // changed.
    shownNetStatus = *status;
    speedShown = status->p2pDownloadRate + status->seedDownloadRate > 0 || status->eta >= 0;
    ScriptCbCalleeNetwork cb(slots[SLOT_NET_STATUS].get(), *status);
    call_script_cb(&cb);
  }
}

// Sends one last status with zero rates and an eta of -1, so the script doesn't go on showing a
// stale speed. The flag makes repeats harmless: a done state followed by an unknown one results in
// a single call.
void DownloaderProject::clearShownSpeed()
{
  if (!speedShown)
    return;
  speedShown = false;
  shownNetStatus.p2pDownloadRate = shownNetStatus.seedDownloadRate = 0;
  shownNetStatus.eta = -1;
  if (!slots[SLOT_NET_STATUS].empty())
  {
    ScriptCbCalleeNetwork cb(slots[SLOT_NET_STATUS].get(), shownNetStatus);
    call_script_cb(&cb);
  }
}

void DownloaderProject::onPackComplete(const char *pack)
{
  logdbg("Content pack %s complete", pack ? pack : "");
  if (!pack || !*pack)
    return;
  writeStatusFile();
  if (!slots[SLOT_PACK_COMPLETE].empty())
  {
    ScriptCbCalleeString cb(slots[SLOT_PACK_COMPLETE].get(), pack);
    call_script_cb(&cb);
  }
}

void DownloaderProject::onTerminated() { logdbg("Current action has been terminated"); }

void DownloaderProject::onCheckFailed(IKavrel2Strings *broken)
{
  logdbg("Broken files");
  writeStatusFile();
  // Sent before the list is looked at, so the script learns of the failure even when the list is
  // null.
  callOwnerBool(SLOT_CHECK_RESULT, false);
  if (!broken)
    return;
  if (operation == ProjectOperation::FastCheck)
  {
    // Resuming is offered only if the script gave a callback for it and the whole list looks
    // unfinished; otherwise the files are reported as broken.
    if (!slots[SLOT_RESUME].empty() && onlyUnfinished(broken))
    {
      logdbg("The files found are those of an interrupted download");
      callOwnerVoid(SLOT_RESUME);
    }
    else
      callOwnerVoid(SLOT_BROKEN_FILES);
  }
  else if (operation == ProjectOperation::Uninstall)
  {
    std::string text = get_localized_text("kavrel/uninstall_fail");
    text += "\n\n";
    MemString names = summarize_string_list(broken, get_localized_text("kavrel/uninstall_more"));
    text.append(names.str(), names.length());
    show_error_alert(text.c_str());
  }
}

// Tells an interrupted download from damage by size. With 1000 bytes in the manifest, a file of
// 400 on disk counts as unfinished, while one of 1000 makes the whole answer false, as does a path
// the manifest lacks.
bool DownloaderProject::onlyUnfinished(IKavrel2Strings *broken)
{
  // The download keeps its resume data until it has finished.
  if (!hasOwnPlace() || !kav_path_exists(kavd_resume_name(KavPath(gameFolder, name + ".kavp"))))
    return false;
  std::map<std::string, int64_t> sizes;
  if (IKavrel2Kavp *view = sdkProject->getKavp())
  {
    for (uint32_t i = 0, n = view->getFileCount(); i < n; i++)
      if (IKavrel2KavpFile *f = view->getFile(i))
        sizes[f->getPath()] = f->getSize();
    view->release();
  }
  const uint32_t count = broken->getCount();
  for (uint32_t i = 0; i < count; i++)
  {
    const char *path = broken->getString(i);
    const auto size = sizes.find(path ? path : "");
    // A file that has the manifest's size is damaged or old, not unfinished.
    if (size == sizes.end() || kav_file_size(KavPath(gameFolder, path)) == size->second)
      return false;
  }
  // An empty list is no sign of an interrupted download.
  return count > 0;
}

void DownloaderProject::onCheckDone()
{
  logdbg("Files check done");
  writeStatusFile();
  callOwnerBool(SLOT_CHECK_RESULT, true);
}

// Marking the folders as cleaned keeps a later unpack from emptying them while the flags stay set.
void DownloaderProject::bundleOperationEnded() { frameworksCleaned = macosCleaned = contentsCleaned = true; }

void DownloaderProject::onDownloadDone()
{
  logdbg("Downloading done");
  writeStatusFile();
  bundleOperationEnded();
  if (!callOwnerVoid(SLOT_DONE))
    log_null_callback();
}

void DownloaderProject::onUninstallDone()
{
  logdbg("Uninstall done");
  if (!callOwnerVoid(SLOT_DONE))
    log_null_callback();
}

void DownloaderProject::onPurifyDone()
{
  logdbg("Purify done");
  // The done callback is a fallback, called only when there is no check result callback.
  if (!callOwnerBool(SLOT_CHECK_RESULT, true) && !callOwnerVoid(SLOT_DONE))
    log_null_callback();
}

void DownloaderProject::onError(int32_t code)
{
  logdbg("An error %d occured", code);
  bundleOperationEnded();
  clearShownSpeed();
  callOwnerInt(SLOT_ERROR, code);
}

void DownloaderProject::onChangedFiles(IKavrel2Strings *files)
{
  {
    std::lock_guard<std::mutex> g(changedLock);
    changedFiles.clear();
    for (uint32_t i = 0, n = files ? files->getCount() : 0; i < n; i++)
      if (const char *f = files->getString(i))
        changedFiles.insert(KavPath(gameFolder, f));
  }
  // Signalled after the lock is released, when the set is complete; a null list leaves it empty
  // but still wakes the waiter.
  changedFilesReady.set();
}

// ---- the game bundle ----

namespace
{
std::mutex bundleLock;
KavPath gameBundle;
} // namespace

void set_game_bundle_path(const KavPath &path)
{
  std::lock_guard<std::mutex> g(bundleLock);
  gameBundle = path;
}

// A null or empty name stores an empty path, and onUnpackFile then refuses to place files.
void set_game_bundle_name(const char *bundle_name)
{
  KavPath p;
  if (bundle_name && *bundle_name)
    get_bundle_resource_path(p, (std::string("../") + bundle_name).c_str());
  set_game_bundle_path(p);
}

KavPath get_game_bundle_path()
{
  std::lock_guard<std::mutex> g(bundleLock);
  return gameBundle;
}

void DownloaderProject::emptyBundleFolder(const KavPath &dir)
{
  KavPathSet found = kav_find_files(dir, "*", true);
  // Held through the whole loop, so onUnpackFile can't add a placed file between the lookup and
  // the removal.
  std::lock_guard<std::mutex> g(placedLock);
  for (const KavPath &file : found)
  {
    // A file this download or update already placed stays: emptying is
    // about what older versions left behind.
    if (placedFiles.count(file))
      continue;
    const char *rel = rooted_name(dir.c_str(), file.c_str());
    if (rel && rooted_remove(dir.c_str(), rel))
      logdbg("Removed obsolete file %s", file.c_str());
    else
      logdbg("Couldn't delete file %s", file.c_str());
  }
}

IKavrel2String *DownloaderProject::onUnpackFile(const char *, const char *entry, uint32_t unpack_type)
{
  KavPath bundle = get_game_bundle_path();
  KavPath own;
  mac_get_bundle_path(own);
  // No game bundle, or one that is the launcher's own: emptying its
  // folders would remove the running launcher.
  if (bundle.str().empty() || bundle == own)
  {
    logerr("No game bundle to place %s in", entry ? entry : "");
    return nullptr;
  }
  const char *sub = "Contents/Resources";
  std::atomic<bool> *flag = nullptr;
  // Only types 1 and 2 bring a flag of their own. Type 3 and the default never empty their folder.
  switch (unpack_type)
  {
    case 1: sub = "Contents/Frameworks"; flag = &frameworksCleaned; break;
    case 2: sub = "Contents/MacOS"; flag = &macosCleaned; break;
    case 3: sub = "Contents/_CodeSignature"; break;
    case 4: sub = "Contents"; break;
    default: break;
  }
  KavPath dir(bundle, sub);
  char target[4096];
  // Checked before any folder is emptied or created, so a refused name changes nothing on disk.
  if (!entry || !join_confined_path(target, sizeof target, dir.c_str(), entry))
  {
    logerr("Unsafe bundle file name %s", entry ? entry : "");
    return nullptr;
  }
  if (kav_is_folder(dir))
  {
    // Type 4 empties the whole Contents once per download or update, while
    // the MacOS folder has not been emptied yet.
    std::atomic<bool> *empties = flag;
    if (unpack_type == 4 && !macosCleaned)
      empties = &contentsCleaned;
    if (empties && !*empties)
    {
      emptyBundleFolder(dir);
      empties->store(true);
    }
  }
  else if (!kav_create_folders(dir))
  {
    logdbg("Couldn't create folder %s", dir.c_str());
    return nullptr;
  }
  KavPath placed(target);
  {
    std::lock_guard<std::mutex> g(placedLock);
    // Recorded before the path is returned, so a later emptying spares the file: one placed in
    // Frameworks by type 1 outlasts a type 4 emptying of Contents.
    placedFiles.insert(placed);
  }
  return new KavSessionString(placed.str());
}
