// The project's action thread (one running action, one pending, the latest
// request wins) and the action base with its preparation and archive loop.
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdErrorText.h>
#include <kav/kavdProject.h>

#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

// Runs a project's actions one at a time on a dedicated thread. setAction() replaces the waiting
// action, signals the running one to stop and wakes run(), which moves pending to running,
// prepares and runs it, then deletes it. The manager owns both pointers and guards them with its
// lock, so a call forwarded from another thread finds the running action alive. The action base
// supplies prepare(), defaults that do nothing, and processArchive(), which hands archive entries
// to processArchiveEntry().
KavdProject::ActionManager::ActionManager(KavdProject *owner)
  : KavBetterThread((owner->name + " action manager").c_str()), project(owner)
{
}

KavdProject::ActionManager::~ActionManager()
{
  // The owner ends the thread first (stopThread); this wait then returns at
  // once.
  stopEvent.set();
  waitDone(-1);
  delete pending;
  delete running;
}

bool KavdProject::ActionManager::stopThread(int32_t timeoutMs)
{
  // This ends the manager's loop, not the action in progress, which watches a stopEvent of its
  // own. KavdProject::stopThreads() therefore calls cancelAll() first.
  stopEvent.set();
  if (waitDone(timeoutMs))
    return true;
  kav_log_printf("Thread \"%s\" still runs after %d ms", name.c_str(), timeoutMs);
  return false;
}

void KavdProject::ActionManager::run()
{
  srand(unsigned(time(nullptr)));
  while (kav_wait_either_event(&stopEvent, &wakeEvent, uint32_t(-1)) != 0)
  {
    // Reset before pending is read: a setAction() arriving later sets the event again and gets
    // another round. With the order reversed its wake-up could be lost.
    wakeEvent.reset();
    Action *action;
    {
      std::lock_guard<KavMutex> g(lock);
      if (pending)
      {
        kav_log_printf("Going to action \"%s\"", pending->getName().c_str());
        running = pending;
        pending = nullptr;
      }
      // Null unless pending was just taken, because a round ends by clearing running. A wake-up
      // can find no work, for example after cancelAll() removed the action or stopCurrent() set
      // the event.
      action = running;
    }
    if (!action)
      continue;
    // Only this thread changes `running`, so it is read here without the
    // lock; every other thread reaches the action under it.
    // An error text describes the error of the action that runs now.
    project->clearErrorText();
    // Both prepare() and run() are called without the manager's lock, so setAction() and
    // cancelAll() can get in and signal a long action, which has to notice its stopEvent itself.
    if (action->prepare())
    {
      action->run();
      kav_log_printf("Delete complete action \"%s\"", action->getName().c_str());
    }
    else
    {
      project->setError(KAV2_ERROR_KAVP);
      kav_log_printf("Delete uninited action \"%s\"", action->getName().c_str());
    }
    // Deleting under the lock keeps a forwarded call such as pause() from reaching an action that
    // is being destroyed.
    std::lock_guard<KavMutex> g(lock);
    delete running;
    running = nullptr;
  }
}

// The caller must hold the lock, as setAction() and cancelAll() do. The action is dropped without
// prepare() or run().
void KavdProject::ActionManager::cancelPending()
{
  if (!pending)
    return;
  kav_log_printf("Pending action \"%s\" cancelled before run", pending->getName().c_str());
  delete pending;
  pending = nullptr;
}

// Takes ownership of the action. With A running and B pending, setAction(C) deletes B and signals
// A; C starts once A has returned.
void KavdProject::ActionManager::setAction(Action *action)
{
  std::lock_guard<KavMutex> g(lock);
  cancelPending();
  pending = action;
  if (running)
    running->stopEvent.set();
  wakeEvent.set();
}

void KavdProject::ActionManager::cancelAll()
{
  std::lock_guard<KavMutex> g(lock);
  cancelPending();
  if (running)
    running->stopEvent.set();
}

// Unlike cancelAll(), this keeps the pending action, which then runs next. The result tells
// whether nothing is pending, not whether an action was running.
bool KavdProject::ActionManager::stopCurrent()
{
  std::lock_guard<KavMutex> g(lock);
  if (running)
  {
    running->stopEvent.set();
    wakeEvent.set();
  }
  return pending == nullptr;
}

void KavdProject::ActionManager::pause()
{
  std::lock_guard<KavMutex> g(lock);
  if (running)
    running->pause();
}

void KavdProject::ActionManager::resume()
{
  std::lock_guard<KavMutex> g(lock);
  if (running)
    running->resume();
}

bool KavdProject::ActionManager::isPaused()
{
  std::lock_guard<KavMutex> g(lock);
  return running && running->isPaused();
}

void KavdProject::ActionManager::setPackPriority(const std::string &pack, uint32_t priority)
{
  std::lock_guard<KavMutex> g(lock);
  if (running)
    running->setPackPriority(pack, priority);
}

void KavdProject::ActionManager::addForcedPeers(const std::vector<lt::tcp::endpoint> &peers)
{
  std::lock_guard<KavMutex> g(lock);
  if (running)
    running->addForcedPeers(peers);
}

void KavdProject::ActionManager::confirm()
{
  std::lock_guard<KavMutex> g(lock);
  if (running)
    running->confirm();
}

// Once the lock is released the action thread may delete the action, so the result is good for a
// null test, as in partialDownload(), but not for later use.
KavdRtti *KavdProject::ActionManager::cast(int32_t kind)
{
  std::lock_guard<KavMutex> g(lock);
  return running ? running->cast(kind) : nullptr;
}

bool KavdProject::ActionManager::getNetStatus(KavdNetStatus &out)
{
  std::lock_guard<KavMutex> g(lock);
  return running && running->cast(KAVD_RTTI_DOWNLOAD) && running->getNetStatus(out);
}

IKavrel2DownloaderPeers *KavdProject::ActionManager::makePeerList()
{
  std::lock_guard<KavMutex> g(lock);
  return running && running->cast(KAVD_RTTI_DOWNLOAD) ? running->makePeerList() : nullptr;
}

// ---- the action base

KavdProject::Action::Action(KavdProject *owner, const char *actionName) : project(owner), name(actionName)
{
}

KavdProject::Action::~Action()
{
  kav_log_printf("%s destructor", name.c_str());
}

bool KavdProject::Action::prepare()
{
  // Mode 1 reuses a loaded manifest whose file is unchanged, but sets its file statuses back to
  // unchecked for the new action.
  if (!project->loadKavp(1))
  {
    KavPath path;
    {
      // Copied under the project's lock, so the file tests behind the error text run without
      // holding it.
      std::lock_guard<KavMutex> g(project->lock);
      path = project->kavpPath;
    }
    project->appendErrorText(kavd_manifest_problem_text(path));
    return false;
  }
  bool rebuildPacks;
  {
    std::lock_guard<KavMutex> g(project->lock);
    rebuildPacks = project->additionalDownloads != 0;
  }
  if (rebuildPacks)
    project->enableManifestPacks();
  return selectFiles();
}

void KavdProject::Action::addForcedPeers(const std::vector<lt::tcp::endpoint> &) {}
void KavdProject::Action::pause() {}
void KavdProject::Action::resume() {}
bool KavdProject::Action::isPaused()
{
  return false;
}
void KavdProject::Action::setPackPriority(const std::string &, uint32_t) {}
void KavdProject::Action::confirm() {}

// An action that does not override this ends processArchive() at the first entry handed over.
bool KavdProject::Action::processArchiveEntry(zip_file *, const KavPath &, const struct zip_stat &, uint32_t)
{
  return false;
}

void KavdProject::Action::stopped()
{
  kav_log_printf("Action \"%s\" stopped", name.c_str());
  project->notifyTerminated();
}

bool KavdProject::Action::getNetStatus(KavdNetStatus &)
{
  return false;
}

IKavrel2DownloaderPeers *KavdProject::Action::makePeerList()
{
  return nullptr;
}

namespace
{
struct ArchiveCloser
{
  zip_t *archive;
  ~ArchiveCloser() { zip_discard(archive); }
};

// Declared after the ArchiveCloser in processArchive(), hence destroyed first: the entry is closed
// before its archive is discarded.
struct EntryCloser
{
  zip_file_t *entry;
  ~EntryCloser() { zip_fclose(entry); }
};
} // namespace

// False stands for a stop as well as a failure; a caller that needs the difference has to look at
// stopEvent.
bool KavdProject::Action::processArchive(const KavPath &archivePath, uint32_t unpackType)
{
  if (stopEvent.isSet())
    return false;
  project->clearErrorText();
  kav_log_printf("Processing %s...", archivePath.c_str());
  int openError = 0;
  zip_t *archive = zip_open(archivePath.c_str(), ZIP_RDONLY, &openError);
  if (!archive)
  {
    kav_log_printf("Couldn't open %s, error %d", archivePath.c_str(), openError);
    return false;
  }
  // Read-only: discarding is closing.
  ArchiveCloser closer{archive};
  if (stopEvent.isSet())
    return false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  kav_log_printf("%lld files in %s", (long long)count, archivePath.fileName().c_str());
  const KavPath folder = archivePath.parent();
  for (zip_int64_t index = 0; index < count; ++index)
  {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &info) != 0)
    {
      kav_log_printf("Couldn't read %s due to: %s", archivePath.c_str(), zip_strerror(archive));
      return false;
    }
    // Size 0 covers folder entries such as "maps/", but files without content are skipped as well.
    if (!(info.valid & ZIP_STAT_NAME) || !(info.valid & ZIP_STAT_SIZE) || info.size == 0)
      continue;
    if (stopEvent.isSet())
      return false;
    // Entry names come from outside: one that would land outside the
    // archive's folder ends the archive like an entry that cannot be opened.
    KavPath target;
    if (!kavd_join_inside(folder, info.name, target))
    {
      kav_log_printf("Unsafe path %s in %s", info.name, archivePath.c_str());
      return false;
    }
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!entry)
    {
      zip_error_t *error = zip_get_error(archive);
      kav_log_printf("Couldn't open file %s in %s. Error %d (%s)", info.name, archivePath.c_str(),
        zip_error_code_zip(error), zip_error_strerror(error));
      return false;
    }
    EntryCloser entryCloser{entry};
    if (stopEvent.isSet())
      return false;
    // The callback may redirect the entry. The returned string is released here, so its text is
    // copied into a KavPath first.
    if (IKavrel2String *replacement = project->unpackFile(target, info.name, unpackType))
    {
      const KavPath replaced(replacement->getText());
      replacement->release();
      kav_log_printf("%s translated to %s", target.c_str(), replaced.c_str());
      target = replaced;
    }
    if (stopEvent.isSet())
      return false;
    if (!processArchiveEntry(entry, target, info, unpackType))
    {
      kav_log_printf("Stop processing %s", archivePath.c_str());
      // Adds the failed target on a line of its own, after whatever processArchiveEntry() may have
      // appended.
      project->appendErrorText("\n" + target.str());
      return false;
    }
  }
  kav_log_printf("%s done", archivePath.c_str());
  return true;
}
