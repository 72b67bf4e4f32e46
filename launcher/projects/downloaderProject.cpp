// The game folder project driver: construction, operation starts, the
// shutdown wait and the process-wide table.
#include <launcher/downloaderProject.h>

#include <launcher/kavloadStatsd.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <localization/tarsLocalization.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsAssert.h>

#include <chrono>
#include <cstring>
#include <memory>

DownloaderProjectSettings &downloader_project_settings()
{
  static DownloaderProjectSettings s;
  return s;
}

DownloaderProject::DownloaderProject(IKavrel2Downloader *root, const std::string &project_name,
  const KavPath &game_folder, bool seeding_on)
  : seedingOn(seeding_on), name(project_name), gameFolder(game_folder)
{
  sdkProject = root->createProject(name.c_str(), gameFolder.c_str(), this);
  // The downloader may refuse the pair (it does for an empty name or
  // folder); the table then drops this object.
  if (!sdkProject)
    return;
  logdbg("Created downloader project for %s at %s", name.c_str(), gameFolder.c_str());
  std::string cache = name + "_kavpcache";
  // Without a place of its own the cache would land in the current folder.
  if (hasOwnPlace())
    cacheFolder = KavPath(gameFolder, cache);
  sdkProject->setKavpCacheFolder(cache.c_str());
  sdkProject->registerExtraFile("norvik_downloader.exe");
}

bool DownloaderProject::hasOwnPlace() const { return !name.empty() && !gameFolder.empty(); }

DownloaderProject::~DownloaderProject()
{
  resetAllSlots();
  actionPool.stopAll(downloader_project_settings().actionStopWaitMs);
  // After the manifest update, which may still be telling the handlers.
  resetZipSectionHandlers();
}

bool DownloaderProject::kavpExists()
{
  const char *path = sdkProject->getKavpPath();
  return path && *path && kav_path_exists(KavPath(path));
}

void DownloaderProject::assign(Slot s, const Sqglue::Object &fn)
{
  // A missing function (null) leaves nobody to receive the result, so the
  // completions that must reach someone can say so.
  if (fn.IsNull() || !fn.GetVM())
    slots[s].reset();
  else
    slots[s].assign(fn.GetVM(), fn.GetObject());
}

void DownloaderProject::resetAllSlots()
{
  for (ScriptFuncRef &r : slots)
    r.resetDirect();
}

void DownloaderProject::cancelAsyncAction()
{
  if (!asyncAction)
    return;
  AsyncAction *action = asyncAction;
  asyncAction = nullptr;
  // Under the pool's lock: the pool cannot free the action meanwhile. The
  // abort ends a transfer the action may be blocked in.
  bool held = actionPool.withThread(action, [](KavBetterThread &t) {
    t.stopEvent.set();
    static_cast<AsyncAction &>(t).abort();
  });
  if (!held)
    return;
  // Only the main thread adds to or stops the pool, so the action lives on
  // while we wait for it here.
  bool done;
  {
    LauncherWatchdogPause paused;
    done = action->waitDone(downloader_project_settings().actionStopWaitMs);
  }
  if (!done)
    logwarn("Action %s of project %s did not stop in %d ms; left stopping", action->getName().c_str(), name.c_str(),
      downloader_project_settings().actionStopWaitMs);
}

void DownloaderProject::beginOperation(bool write_status)
{
  cancelAsyncAction();
  if (write_status)
    writeStatusFile();
  lastProgress = -1;
  speedShown = false;
  setOwnErrorText({});
  sdkProject->cancel();
}

void DownloaderProject::setOwnErrorText(std::string text)
{
  std::lock_guard<std::mutex> g(errorTextLock);
  ownErrorText = std::move(text);
}

std::string DownloaderProject::errorDescription()
{
  {
    std::lock_guard<std::mutex> g(errorTextLock);
    if (!ownErrorText.empty())
      return ownErrorText;
  }
  const char *text = sdkProject ? sdkProject->getErrorText() : nullptr;
  return text ? text : "";
}

void DownloaderProject::checkFilesFast(const Sqglue::Object &progress, const Sqglue::Object &check_result,
  const Sqglue::Object &broken_files, const Sqglue::Object &resume)
{
  beginOperation(false);
  assign(SLOT_PROGRESS, progress);
  assign(SLOT_CHECK_RESULT, check_result);
  assign(SLOT_BROKEN_FILES, broken_files);
  assign(SLOT_RESUME, resume);
  operation = ProjectOperation::FastCheck;
  sdkProject->checkFast();
}

void DownloaderProject::startTransfer(ProjectOperation kind, const Sqglue::Object &progress,
  const Sqglue::Object &done, const Sqglue::Object &error, const Sqglue::Object &state,
  const Sqglue::Object &net_status, const Sqglue::Object &pack_complete)
{
  beginOperation(kind == ProjectOperation::Update);
  assign(SLOT_PROGRESS, progress);
  assign(SLOT_DONE, done);
  assign(SLOT_ERROR, error);
  assign(SLOT_STATE, state);
  assign(SLOT_NET_STATUS, net_status);
  assign(SLOT_PACK_COMPLETE, pack_complete);
  // The SDK action does not exist yet, so the unpack handler cannot be
  // reading these.
  {
    std::lock_guard<std::mutex> g(placedLock);
    placedFiles.clear();
  }
  frameworksCleaned = macosCleaned = contentsCleaned = false;
  operation = kind;
  if (kind == ProjectOperation::Update)
    sdkProject->update();
  else
    sdkProject->download();
}

void DownloaderProject::downloadFiles(const Sqglue::Object &progress, const Sqglue::Object &done,
  const Sqglue::Object &error, const Sqglue::Object &state, const Sqglue::Object &net_status,
  const Sqglue::Object &pack_complete)
{
  startTransfer(ProjectOperation::Download, progress, done, error, state, net_status, pack_complete);
}

void DownloaderProject::updateGameVersion(const Sqglue::Object &progress, const Sqglue::Object &done,
  const Sqglue::Object &error, const Sqglue::Object &state, const Sqglue::Object &net_status,
  const Sqglue::Object &pack_complete)
{
  startTransfer(ProjectOperation::Update, progress, done, error, state, net_status, pack_complete);
}

void DownloaderProject::uninstallGame(const Sqglue::Object &progress, const Sqglue::Object &done,
  const Sqglue::Object &error)
{
  beginOperation(false);
  assign(SLOT_PROGRESS, progress);
  assign(SLOT_DONE, done);
  assign(SLOT_ERROR, error);
  operation = ProjectOperation::Uninstall;
  sdkProject->uninstall();
}

void DownloaderProject::forceSeeding(const Sqglue::Object &net_status)
{
  beginOperation(false);
  resetAllSlots();
  assign(SLOT_NET_STATUS, net_status);
  operation = ProjectOperation::ForcedSeeding;
  sdkProject->seed();
}

void DownloaderProject::purifyGame(const Sqglue::Object &fn, const std::vector<std::string> &masks,
  const std::vector<std::string> &ignore_masks)
{
  beginOperation(false);
  if (fn.GetType() == OT_CLOSURE && fn.GetVM())
  {
    SQVM *v = fn.GetVM();
    SQInteger top = sq_gettop(v);
    SQInteger params = 0, free_vars = 0;
    sq_pushobject(v, fn.GetObject());
    bool known = SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &params, &free_vars));
    sq_settop(v, top);
    // `this` counts as a parameter: a closure that declares none is told
    // "done", one that takes an argument gets the result.
    if (known && params < 2)
    {
      assign(SLOT_DONE, fn);
      slots[SLOT_CHECK_RESULT].reset();
    }
    else if (known)
    {
      assign(SLOT_CHECK_RESULT, fn);
      slots[SLOT_DONE].reset();
    }
  }
  std::vector<const char *> m, im;
  for (const std::string &s : masks)
    m.push_back(s.c_str());
  for (const std::string &s : ignore_masks)
    im.push_back(s.c_str());
  operation = ProjectOperation::Purify;
  sdkProject->purify(m.data(), uint32_t(m.size()), im.data(), uint32_t(im.size()));
}

void DownloaderProject::startManifestUpdate(AsyncAction *action, const Sqglue::Object &progress,
  const Sqglue::Object &done, const Sqglue::Object &error, const Sqglue::Object &state)
{
  beginOperation(true);
  assign(SLOT_PROGRESS, progress);
  assign(SLOT_DONE, done);
  assign(SLOT_ERROR, error);
  assign(SLOT_STATE, state);
  operation = ProjectOperation::ManifestUpdate;
  if (action && actionPool.add(action))
    asyncAction = action;
}

bool DownloaderProject::stopDownload()
{
  cancelAsyncAction();
  sdkProject->stop();
  return true;
}

bool DownloaderProject::isAsyncActionRunning()
{
  bool running = false;
  if (asyncAction)
    actionPool.withThread(asyncAction, [&running](KavBetterThread &t) { running = !t.isDone(); });
  return running;
}

std::set<KavPath> DownloaderProject::takeChangedFiles()
{
  std::lock_guard<std::mutex> g(changedLock);
  return std::move(changedFiles);
}

void DownloaderProject::shutdown()
{
  if (sdkProject->getState() == KAV2_STATE_UNKNOWN)
  {
    cancelAsyncAction();
    sdkProject->stop();
  }
  else
  {
    idleEvent.reset();
    cancelAsyncAction();
    sdkProject->stop();
    {
      LauncherWatchdogPause paused;
      const int32_t limit = downloader_project_settings().shutdownWaitMs;
      auto start = std::chrono::steady_clock::now();
      while (!idleEvent.isSet() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limit))
      {
        // Each poll hands over one queued notification; the state 0 among
        // them sets the idle event. When nothing is queued, wait briefly
        // instead of spinning a core for up to a minute.
        if (!sdkProject->poll())
          idleEvent.wait(10);
      }
    }
    if (!idleEvent.isSet())
    {
      discard_pending_shell_execute();
      KavStatsTag tag{"error", "timeout_shutdown"};
      kavload_statsd().counter("error", 1, &tag, 1);
      if (ask_yes_no_alert(get_localized_text("kavrel/err_torrent_stop_timeout")))
        request_launcher_restart();
    }
  }
  resetAllSlots();
  actionPool.stopAll(downloader_project_settings().actionStopWaitMs);
  // The handlers hold functions of the VM that closes next (the end, or a
  // script reload): after the manifest update that may still be telling them.
  resetZipSectionHandlers();
}

// ---- the table ----

namespace
{
struct ProjectKeyLess
{
  bool operator()(const KavdProjectKey &a, const KavdProjectKey &b) const { return a < b; }
};
using ProjectTable = std::map<KavdProjectKey, std::unique_ptr<DownloaderProject>, ProjectKeyLess>;

ProjectTable &projects()
{
  static ProjectTable t;
  return t;
}

std::mutex pendingLock;
std::string pendingProgram, pendingArguments;
} // namespace

DownloaderProjectHooks &downloader_project_hooks()
{
  static DownloaderProjectHooks h;
  return h;
}

IKavrel2Downloader *downloader_root() { return launcher_state().downloader; }

DownloaderProject *get_downloader_project(const char *name, const char *folder)
{
  if (!name || !folder)
    return nullptr;
  // The name becomes "<name>_kavpcache" and "content/<name>.blk" inside the
  // game folder: it has to be one plain file name there. An empty one names
  // a project like any other; it just has no files of its own.
  char joined[4096];
  if (strchr(name, '/') || strchr(name, '\\') || (*name && !join_confined_path(joined, sizeof joined, folder, name)))
  {
    logerr("Wrong project name '%s'", name);
    return nullptr;
  }
  KavdProjectKey key(name, KavPath(folder));
  ProjectTable &t = projects();
  auto it = t.find(key);
  if (it != t.end())
    return it->second.get();
  DownloaderProjectHooks &h = downloader_project_hooks();
  IKavrel2Downloader *root = downloader_root();
  if (!root)
  {
    logerr("No downloader for project %s", name);
    return nullptr;
  }
  bool seeding = h.elementChecked ? h.elementChecked("seeding_on") : false;
  auto project = std::make_unique<DownloaderProject>(root, name, KavPath(folder), seeding);
  if (!project->getSdkProject())
  {
    logerr("Downloader refused project '%s' at '%s'", name, folder);
    return nullptr;
  }
  DownloaderProject *p = project.get();
  t.emplace(key, std::move(project));
  return p;
}

void for_each_downloader_project(const std::function<void(DownloaderProject &)> &fn)
{
  TARS_ASSERT(on_main_thread_if_known());
  for (auto &kv : projects())
    fn(*kv.second);
}

bool poll_downloader_projects()
{
  TARS_ASSERT(on_main_thread_if_known());
  bool more = false;
  for (auto &kv : projects())
    more = kv.second->getSdkProject()->poll() || more;
  return more;
}

std::vector<KavPath> downloader_project_folders()
{
  std::vector<KavPath> folders;
  for (auto &kv : projects())
    folders.push_back(kv.second->getGameFolder());
  return folders;
}

void stop_all_downloader_projects()
{
  for (auto &kv : projects())
    kv.second->shutdown();
  // The states the shutdown left are on disk before the launcher goes.
  for (auto &kv : projects())
    if (!kv.second->waitStatusFileSaved(downloader_project_settings().shutdownWaitMs))
      logwarn("Status file of project %s not saved in %d ms", kv.second->getName().c_str(),
        downloader_project_settings().shutdownWaitMs);
  kavload_statsd().counter("exit", 1, nullptr, 0);
}

void set_downloader_projects_flags(bool seeding_on)
{
  for (auto &kv : projects())
    kv.second->setSeedingOn(seeding_on);
}

void release_downloader_projects() { projects().clear(); }

void set_pending_shell_execute(const std::string &program, const std::string &arguments)
{
  std::lock_guard<std::mutex> g(pendingLock);
  pendingProgram = program;
  pendingArguments = arguments;
}

void discard_pending_shell_execute() { set_pending_shell_execute(std::string(), std::string()); }

bool has_pending_shell_execute()
{
  std::lock_guard<std::mutex> g(pendingLock);
  return !pendingProgram.empty();
}

bool take_pending_shell_execute(std::string &program, std::string &arguments)
{
  std::lock_guard<std::mutex> g(pendingLock);
  program = std::move(pendingProgram);
  arguments = std::move(pendingArguments);
  pendingProgram.clear();
  pendingArguments.clear();
  return !program.empty();
}
