// The project object: construction and destruction, the interface
// operations that are not about file selection, state and error, and the
// direct (unqueued) reports of a plain project.
#include <kav/kavStrings.h>
#include <kav/kavLog.h>
#include <kav/kavdActions.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdDownload.h>
#include <kav/kavdProject.h>
#include <kav/kavdStorage.h>
#include <kav/kavdUpdate.h>
#include <util/tarsAssert.h>

#include <algorithm>
#include <mutex>

// Connects the public project operations to the action thread and carries results back to the
// application's callback. Operations queue a new action in the manager or forward to the running
// one, while settings are stored under the project's lock for actions to read. State and error
// code are atomics whose changes go out through the notify methods; in a plain project these call
// the callback on the reporting thread. Teardown has a fixed order: destroy() ends the action and
// cleanup threads, and only then deletes the project.
std::atomic<uint8_t> KavdProject::globalOption{0};

// The base matches no kind. A class that wants to be recognised overrides this and returns itself
// for its own kind.
KavdRtti *KavdRtti::cast(int32_t)
{
  return nullptr;
}

// Rounds up to whole 64-bit words, so 65 bits take (65 + 63) / 64 = 2 words. Earlier contents are
// lost even if the size stays the same.
void KavdBits::reset(size_t bits)
{
  count = bits;
  words.assign((bits + 63) / 64, 0);
}

// Index 70 lands in word 1, bit 6. An index at or beyond count is ignored here and in clear(), and
// test() answers false for it.
void KavdBits::set(size_t index)
{
  if (index < count)
    words[index / 64] |= uint64_t(1) << (index % 64);
}

void KavdBits::clear(size_t index)
{
  if (index < count)
    words[index / 64] &= ~(uint64_t(1) << (index % 64));
}

bool KavdBits::test(size_t index) const
{
  return index < count && (words[index / 64] >> (index % 64)) & 1;
}

bool KavdBits::any() const
{
  return std::any_of(words.begin(), words.end(), [](uint64_t w) { return w != 0; });
}

namespace
{
// "game/folder" + relative, or the text itself when it is absolute.
KavPath path_in_folder(const KavPath &folder, const char *text)
{
  KavPath given(text);
  return given.isAbsolute() ? given : folder / given.str();
}

} // namespace

KavdProject::KavdProject(KavdLoader *rootLoader, const char *projectName, const KavPath &folder,
  IKavrel2DownloaderProjectCB *cb)
  : root(rootLoader),
    // Only the addresses of the manifest, folders and flags are kept here.
    storage(new LtStorageState(&manifest, &gameFolder, &cacheFolder, &keepTorrent, &timeTolerant, &lock)),
    name(projectName ? projectName : ""), gameFolder(folder), callback(cb), cleaner(folder)
{
  // The manager builds its thread name from the project's name, so it can only be created once the
  // name is initialised.
  manager = new ActionManager(this);
  manager->start();
  kavpPath = gameFolder / name;
  kavpPath.setExtension(".kavp");
  cleaner.start();
  // Still a plain KavdProject here, so even a polled project hears this at
  // once, on the creating thread.
  state.store(KAV2_STATE_UNKNOWN);
  notifyStatus(KAV2_STATE_UNKNOWN, KAV2_STATE_UNKNOWN);
}

KavdProject::~KavdProject()
{
  // Only destroy() deletes, once both threads ended: they use the members
  // freed below.
  TARS_ASSERT(manager->isDone());
  TARS_ASSERT(cleaner.isDone());
  manager->cancelAll();
  errorCode.store(-1);
  clearErrorText();
  // The manager goes before the storage state, as its destructor may still delete a pending action
  // that refers to the project.
  delete manager;
  manager = nullptr;
  delete storage;
  bool haveCache;
  {
    std::lock_guard<KavMutex> g(lock);
    haveCache = !cacheFolder.empty();
  }
  if (haveCache)
    sweepContentsCache();
}

KavdProject::ClearObsolete::~ClearObsolete()
{
  // Reached only once the thread ended; this wait then returns at once.
  stopEvent.set();
  waitDone(-1);
}

void KavdProject::ClearObsolete::run()
{
  kavd_clear_obsolete(gameFolder, &stopEvent);
}

// Signals both threads before waiting for either, so they wind down at the same time and share one
// time limit.
bool KavdProject::stopThreads(int32_t timeoutMs)
{
  manager->cancelAll();
  cleaner.stopEvent.set();
  const uint32_t started = kav_monotonic_ms();
  const bool managerDone = manager->stopThread(timeoutMs);
  int32_t left = timeoutMs;
  // The cleaner gets what the manager left: of 5000 ms with 3000 used, 2000 remain. The unsigned
  // difference stays right when the millisecond counter wraps, and a negative timeout is passed on
  // unchanged.
  if (timeoutMs >= 0)
    left = std::max<int32_t>(0, timeoutMs - int32_t(kav_monotonic_ms() - started));
  const bool cleanerDone = cleaner.waitDone(left);
  if (!cleanerDone)
    kav_log_printf("Thread \"%s\" of project %s still runs", cleaner.getName().c_str(), name.c_str());
  return managerDone && cleanerDone;
}

// On false the project still exists and its threads may be using it, so the caller must keep the
// pointer and can try again later.
bool KavdProject::destroy(KavdProject *project, int32_t timeoutMs)
{
  if (!project)
    return true;
  if (!project->stopThreads(timeoutMs))
  {
    kav_log_printf("Project %s kept: its threads did not end", project->name.c_str());
    return false;
  }
  delete project;
  return true;
}

bool KavdProject::stopActionThread(int32_t timeoutMs)
{
  return manager->stopThread(timeoutMs);
}

// Ownership of the action passes to the manager, which deletes it after its run or when a newer
// request replaces it.
void KavdProject::queueAction(Action *action)
{
  manager->setAction(action);
}

void KavdProject::addForcedPeers(const std::vector<lt::tcp::endpoint> &peers)
{
  manager->addForcedPeers(peers);
}

// ---- state and error

int32_t KavdProject::getState()
{
  return state.load();
}

// The exchange yields the old state atomically, so of two threads setting the same new state only
// one reports the change. With force the report goes out even without a change.
void KavdProject::setState(int32_t newState, bool force)
{
  const int32_t previous = state.exchange(newState);
  if (previous != newState || force)
    notifyStatus(newState, previous);
}

void KavdProject::setError(int32_t code)
{
  // A repeated code is not reported again until stop() or resetState() has put -1, the value for
  // no error, back.
  if (errorCode.exchange(code) != code)
    notifyError(code);
}

void KavdProject::resetState()
{
  const int32_t previous = state.exchange(KAV2_STATE_UNKNOWN);
  if (previous != KAV2_STATE_UNKNOWN)
    notifyStatus(KAV2_STATE_UNKNOWN, previous);
  errorCode.store(-1);
  clearErrorText();
}

void KavdProject::appendErrorText(const std::string &text)
{
  std::lock_guard<KavMutex> g(errorLock);
  errorText += text;
}

void KavdProject::clearErrorText()
{
  std::lock_guard<KavMutex> g(errorLock);
  errorText.clear();
}

const char *KavdProject::getErrorText()
{
  std::lock_guard<KavMutex> g(errorLock);
  // The caller gets a pointer into a separate copy, so appendErrorText() on the action thread
  // cannot change it. The next getErrorText() call overwrites that copy.
  errorTextShown = errorText;
  return errorTextShown.c_str();
}

// ---- interface operations about actions

bool KavdProject::getStats(KavdNetStatus *status)
{
  return status && manager->getNetStatus(*status);
}

IKavrel2DownloaderPeers *KavdProject::getPeers()
{
  return manager->makePeerList();
}

IKavrel2Kavp *KavdProject::getKavp()
{
  // Held across the load and the copy, so the view shows one consistent manifest. loadKavp() takes
  // the same lock again, which requires KavMutex to be recursive.
  std::lock_guard<KavMutex> g(lock);
  if (!loadKavp(0))
    return nullptr;
  KavdKavpStatus *view = new KavdKavpStatus();
  view->fill(manifest);
  return view;
}

const char *KavdProject::getKavpPath()
{
  return kavpPath.c_str();
}

bool KavdProject::poll()
{
  return false;
}

// Also forgets the last error, so the next action can report the same code again. The state is
// left to the action that is being stopped.
void KavdProject::stop()
{
  manager->cancelAll();
  errorCode.store(-1);
  clearErrorText();
}

void KavdProject::cancel()
{
  cancelActions();
}

void KavdProject::cancelActions()
{
  manager->cancelAll();
}

bool KavdProject::pauseDownload()
{
  if (state.load() != KAV2_STATE_DOWNLOADING)
    return false;
  manager->pause();
  return true;
}

// Answers true even when no action is running; pauseDownload() in contrast depends on the state.
bool KavdProject::resumeDownload()
{
  manager->resume();
  return true;
}

bool KavdProject::isPaused()
{
  return manager->isPaused();
}

void KavdProject::confirmDownload()
{
  manager->confirm();
}

bool KavdProject::stopCurrentAction()
{
  return manager->stopCurrent();
}

void KavdProject::checkFast()
{
  stop();
  queueAction(new CheckFast(this));
}

void KavdProject::download()
{
  bool confirm;
  {
    std::lock_guard<KavMutex> g(lock);
    // The flag is read when the action is queued, so a later requireDownloadConfirmation() affects
    // only downloads and updates requested after it.
    confirm = confirmationRequired != 0;
  }
  queueAction(new Download(this, "Files download", confirm));
}

// Names add up in a set across calls, and null or empty ones are skipped. Outside the UNKNOWN
// state nothing is queued, and the result tells whether the running action is a download.
bool KavdProject::partialDownload(const char **names, uint32_t count)
{
  if (!names || !count)
    return false;
  {
    std::lock_guard<KavMutex> g(lock);
    for (uint32_t i = 0; i < count; ++i)
      if (kav_text_given(names[i]))
        partialDownloadNames.insert(KavPath(names[i]));
    if (partialDownloadNames.empty())
      return false;
  }
  if (state.load() == KAV2_STATE_UNKNOWN)
  {
    queueAction(new PartialDownload(this));
    return true;
  }
  // A running download picks the names up from the set.
  return manager->cast(KAVD_RTTI_DOWNLOAD) != nullptr;
}

void KavdProject::update()
{
  bool confirm;
  {
    std::lock_guard<KavMutex> g(lock);
    confirm = confirmationRequired != 0;
  }
  queueAction(new Update(this, confirm));
}

void KavdProject::seed()
{
  queueAction(new Seed(this));
}

void KavdProject::uninstall()
{
  queueAction(new Uninstall(this));
}

namespace
{
// Null or empty texts are left out, so the result can be shorter than count. A null array gives an
// empty list.
std::vector<std::string> set_texts(const char **texts, uint32_t count)
{
  std::vector<std::string> out;
  for (uint32_t i = 0; texts && i < count; ++i)
    if (kav_text_given(texts[i]))
      out.push_back(KavPath(texts[i]).str());
  return out;
}
} // namespace

void KavdProject::purifyListed(const char **names, uint32_t count)
{
  queueAction(new Purify(this, set_texts(names, count)));
}

void KavdProject::purify(const char **masks, uint32_t count, const char **ignoreMasks, uint32_t ignoreCount)
{
  queueAction(new Purify(this, set_texts(masks, count), set_texts(ignoreMasks, ignoreCount)));
}

void KavdProject::compareKavp()
{
  queueAction(new KavpCompare(this));
}

// ---- settings

void KavdProject::setKavpCacheFolder(const char *folder)
{
  std::lock_guard<KavMutex> g(lock);
  if (kav_text_given(folder))
  {
    cacheFolder = path_in_folder(gameFolder, folder);
    kav_log_printf("Using .kavp contents cache in %s", cacheFolder.c_str());
  }
  else
  {
    cacheFolder = KavPath();
    kav_log_printf(".kavp contents caching off");
  }
}

void KavdProject::setFileTimeCheckMode(uint32_t mode)
{
  static const char *const names[] = {"check", "ignore", "force"};
  {
    std::lock_guard<KavMutex> g(lock);
    fileTimeCheckMode = mode;
  }
  // A mode above 2 is stored as given and only logged without a name; the test keeps the index
  // inside the table.
  kav_log_printf("File time check mode set to %s", mode < 3 ? names[mode] : "");
}

void KavdProject::setGlobalOption()
{
  globalOption.store(1);
}

void KavdProject::keepTorrentFiles()
{
  std::lock_guard<KavMutex> g(lock);
  keepTorrent = 0;
}

void KavdProject::addExecutablePlatform(const char *platform)
{
  // The list is process-wide and read by every parse: change it under the
  // lock that manifest loads of this project hold.
  std::lock_guard<KavMutex> g(lock);
  if (kav_text_given(platform))
    kavd_add_executable_platform(platform);
}

void KavdProject::resetFastCheckResult()
{
  std::lock_guard<KavMutex> g(lock);
  // With zero bits, test() answers false for any index.
  fastCheckResult.reset(0);
}

void KavdProject::requireDownloadConfirmation()
{
  std::lock_guard<KavMutex> g(lock);
  confirmationRequired = 1;
}

// Replaces the derived name of the previous manifest in loadPreviousKavp(). An empty text brings
// the derived name back, while null changes nothing.
void KavdProject::setProtectedPath(const char *path)
{
  if (!path)
    return;
  std::lock_guard<KavMutex> g(lock);
  protectedPath.assign(path);
}

void KavdProject::registerExtraFile(const char *path)
{
  if (!kav_text_given(path))
    return;
  std::lock_guard<KavMutex> g(lock);
  extraFiles.insert(path_in_folder(gameFolder, path));
}

void KavdProject::addCleanupMask(const char *mask)
{
  if (!kav_text_given(mask))
    return;
  std::lock_guard<KavMutex> g(lock);
  cleanupMasks.insert(mask);
}

void KavdProject::addCleanupIgnoreMask(const char *mask)
{
  if (!kav_text_given(mask))
    return;
  std::lock_guard<KavMutex> g(lock);
  cleanupIgnoreMasks.insert(mask);
}

// Null means that the entry keeps its target. A returned string belongs to the caller, and
// processArchive() releases it.
IKavrel2String *KavdProject::unpackFile(const KavPath &target, const char *entry, uint32_t unpackType)
{
  return callback ? callback->onUnpackFile(target.c_str(), entry, unpackType) : nullptr;
}

// ---- direct reports of a plain project

void KavdProject::notifyStatus(int32_t newState, int32_t previous)
{
  if (callback)
    callback->onStatus(newState, previous);
}

void KavdProject::notifyProgress(float percent)
{
  if (callback)
    callback->onProgress(percent);
}

void KavdProject::notifyError(int32_t code)
{
  if (callback)
    callback->onError(code);
}

void KavdProject::notifyNetStatus(const KavdNetStatus *status)
{
  if (callback)
    callback->onNetStatus(status);
}

void KavdProject::notifyTerminated()
{
  if (callback)
    callback->onTerminated();
  // Forced, so the application hears of the state after each termination even if it already was
  // UNKNOWN.
  setState(KAV2_STATE_UNKNOWN, true);
}

// A null list means that the check found nothing broken. The list is owned here and released after
// the callback, so the callback must not keep the bare pointer.
void KavdProject::notifyCheckDone(KavdStrings *broken)
{
  if (callback)
  {
    if (broken)
      callback->onCheckFailed(broken);
    else
      callback->onCheckDone();
  }
  kav_release_strings(broken);
}

void KavdProject::notifyDownloadDone()
{
  if (callback)
    callback->onDownloadDone();
}

void KavdProject::notifyUninstallDone()
{
  if (callback)
    callback->onUninstallDone();
}

void KavdProject::notifyPurifyDone()
{
  if (callback)
    callback->onPurifyDone();
}

// Takes over the list and releases it before the sizes are reported. Without a list neither report
// is made.
void KavdProject::notifyFilesToDownload(KavdStrings *files, uint64_t bytesToDownload, uint64_t filesBytes)
{
  if (!files)
    return;
  if (callback)
    callback->onFilesToDownload(files);
  kav_release_strings(files);
  if (callback)
    callback->onDownloadSize(bytesToDownload, filesBytes);
}

void KavdProject::notifyPackComplete(const std::string &pack)
{
  if (callback)
    callback->onPackComplete(pack.c_str());
}

void KavdProject::notifyVersionUpdated(const KavpFile &file)
{
  if (callback)
    callback->onVersionUpdated(file.path.c_str());
}

void KavdProject::notifyTorrentPause(int32_t paused)
{
  if (callback)
    callback->onTorrentPause(paused);
}

void KavdProject::notifyChangedFiles(KavdStrings *files)
{
  if (callback)
    callback->onChangedFiles(files);
  kav_release_strings(files);
}
