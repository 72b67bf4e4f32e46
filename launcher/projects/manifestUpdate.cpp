// The manifest update of a game folder project ("Download kavp" thread):
// fetch through the web-API session, parse and signature check, resource
// patch preparation, storing, the SDK's comparison, the zip sections, the
// resource patch step and the reports to the scripts (all through the
// callback queue: this thread never calls script code).
#include <launcher/downloaderProject.h>

#include <launcher/gameResPatch.h>
#include <launcher/launcherState.h>
#include <launcher/signKey.h>
#include <launcher/signatures.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsGenIo.h>
#include <kav/kavBencode.h>
#include <kav/kavFiles.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavdErrorText.h>
#include <kav/kavdHousekeeping.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <util/tarsAssert.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
std::atomic<int32_t> respatch_step_current{0};
std::atomic<int32_t> respatch_step_total{0};

constexpr const char *RESPATCH_CACHE_FN = "grp_hdr.vromfs.bin";
constexpr const char *RESPATCH_LIST_FN = "resPacks.blk";

// The session's answer to the manifest fetch. The action's thread and the
// session's worker both hold it; whichever lets go last frees it, so an
// action that stopped waiting never leaves the worker a dangling callback,
// and a manifest that comes after that is released here.
class FetchReceiver final : public IKavrel2Cb
{
public:
  void onResult(int32_t, void *, int32_t status, void *result) override
  {
    auto *bytes = static_cast<IKavrel2Binary *>(result);
    {
      std::lock_guard<std::mutex> g(lock);
      if (abandoned)
      {
        if (bytes)
          bytes->release();
      }
      else
      {
        answerStatus = status;
        answer = bytes;
      }
    }
    answered.set();
    unref();
  }
  // The call never started: no report will come, and the action's side lets
  // go at once, so both references end here.
  void neverStarted()
  {
    TARS_ASSERT(refs.load() == 2 && !answer);
    delete this;
  }
  // The action's side lets go (after take(), or stopped before an answer).
  void abandon()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      abandoned = true;
      if (answer)
        answer->release();
      answer = nullptr;
    }
    unref();
  }
  // Once answered: the status and the bytes (copied, the binary released).
  int32_t take(std::vector<uint8_t> &bytes)
  {
    std::lock_guard<std::mutex> g(lock);
    if (answer)
    {
      if (answer->getData() && answer->getSize() > 0)
        bytes.assign(answer->getData(), answer->getData() + answer->getSize());
      answer->release();
      answer = nullptr;
    }
    return answerStatus;
  }

  KavEvent answered;

private:
  void unref()
  {
    if (refs.fetch_sub(1) == 1)
      delete this;
  }

  std::atomic<int32_t> refs{2};
  std::mutex lock;
  bool abandoned = false;
  int32_t answerStatus = -1;
  IKavrel2Binary *answer = nullptr;
};

// The slot's own copy of a script function (main thread).
void take_copy(ScriptFuncRef &ref, const Sqglue::Object &fn)
{
  if (!fn.IsNull() && fn.GetVM())
    ref.assign(fn.GetVM(), fn.GetObject());
}

// Lets go of a function copy whose queued callbacks borrow it: on the main
// thread they are removed first; elsewhere the record goes to the queue
// behind them.
void drop_copy(ScriptFuncRef &ref)
{
  if (ref.empty())
    return;
  if (is_main_thread())
    ref.reset();
  else
    ref.release();
}

void post_owner_int(ScriptFuncRef &fn, int32_t value)
{
  if (fn.empty())
  {
    logdbg("Trying to call NULL script callback!");
    return;
  }
  post_script_cb(new ScriptCbOwnerInt(std::move(fn), value));
}
} // namespace

RespatchStep get_respatch_step() { return RespatchStep{respatch_step_current.load(), respatch_step_total.load()}; }

class DownloaderProject::DownloadKavp final : public DownloaderProject::AsyncAction, public IGameResPatchProgressBar
{
public:
  DownloadKavp(DownloaderProject *owner, const KavPath &kavp_path, const std::string &item_name,
    const std::string &manifest_version, const Sqglue::Object &progress, const Sqglue::Object &done,
    const Sqglue::Object &error, const Sqglue::Object &state)
    : AsyncAction("Download kavp", owner), version(manifest_version), item(item_name), kavpPath(kavp_path)
  {
    take_copy(progressFunc, progress);
    take_copy(doneFunc, done);
    take_copy(errorFunc, error);
    take_copy(stateFunc, state);
  }
  ~DownloadKavp() override
  {
    // run() uses the fields below: it has to be over before they go.
    stopEvent.set();
    abort();
    waitDone(stopTimeout());
    drop_copy(progressFunc);
    drop_copy(doneFunc);
    drop_copy(errorFunc);
    drop_copy(stateFunc);
  }

  void run() override;
  void abort() override
  {
    std::lock_guard<std::mutex> g(fetchLock);
    if (fetchAction)
      kav_session_stop_action(fetchSession, fetchAction);
  }

  // ---- IGameResPatchProgressBar ----
  void setStage(int stage) override { postState(stage + KAV2_STATE_PATCH_PREPARING); }
  void setProgress(int per_mille) override
  {
    const int32_t v = int32_t(float(per_mille * 0.1));
    if (v == project->lastProgress.exchange(v) || progressFunc.empty())
      return;
    post_script_cb(new ScriptCbCalleeInt(progressFunc.get(), v, true));
  }
  bool isCancelled() override { return stopEvent.isSet(); }
  bool skipPack(const char *pack_path) override
  {
    if (!pack_path || !*pack_path || changedFiles.empty())
      return false;
    return changedFiles.count(KavPath(pack_path)) == 0;
  }

private:
  struct RespatchEntry
  {
    std::set<KavPath> folders;
    std::vector<uint8_t> patch;
  };

  bool stopped() { return stopEvent.isSet(); }
  // Ends the update with an error: its text for getErrorDesc, the code to
  // the script's error function.
  void fail(int32_t code, std::string text)
  {
    project->setOwnErrorText(std::move(text));
    post_owner_int(errorFunc, code);
  }
  void postState(int32_t state)
  {
    if (!stateFunc.empty())
      post_script_cb(new ScriptCbCalleeInt(stateFunc.get(), state, false));
  }
  // False when stopped; else the session's status and the bytes.
  bool fetch(int32_t &status, std::vector<uint8_t> &bytes);
  void prepareResPatch(const KavParserVal &root);
  void makeCacheFolders(const KavParserVal &root);
  void patchStep();
  void patchOne(const char *mount, const std::vector<uint8_t> &patch);

  std::string version;
  std::string item;
  KavPath kavpPath;
  std::vector<uint8_t> respatchBlob;
  std::vector<RespatchEntry> respatchEntries;
  std::set<KavPath> changedFiles;
  ScriptFuncRef progressFunc, doneFunc, errorFunc, stateFunc;

  // The running session call, for abort() from the main thread.
  std::mutex fetchLock;
  IKavrel2Session *fetchSession = nullptr;
  void *fetchAction = nullptr;
};

bool DownloaderProject::DownloadKavp::fetch(int32_t &status, std::vector<uint8_t> &bytes)
{
  IKavrel2Session *session = launcher_state().session;
  if (!session)
  {
    logerr("No web-API session to fetch the manifest of %s", item.c_str());
    status = 0xFFFF;
    return true;
  }
  auto *receiver = new FetchReceiver;
  KavAsyncHandle handle{receiver, nullptr};
  IKavrel2ItemProc *items = session->getItemProc();
  const uint32_t code = version.empty() ? items->getKavpAsync(item.c_str(), &handle)
                                        : items->getKavpAsync(item.c_str(), version.c_str(), &handle);
  if (code != 0)
  {
    receiver->neverStarted();
    status = int32_t(code);
    return true;
  }
  {
    std::lock_guard<std::mutex> g(fetchLock);
    fetchSession = session;
    fetchAction = handle.action;
  }
  // A stop that came before the action was known is acted on here.
  KavEvent *events[] = {&stopEvent, &receiver->answered};
  const bool answered = kav_wait_any_event(events, 2, uint32_t(-1)) == 1;
  if (!answered)
    abort();
  {
    std::lock_guard<std::mutex> g(fetchLock);
    fetchSession = nullptr;
    fetchAction = nullptr;
  }
  if (answered)
    status = receiver->take(bytes);
  receiver->abandon();
  return answered && !stopped();
}

void DownloaderProject::DownloadKavp::run()
{
  if (stopped())
    return;
  postState(KAV2_STATE_DOWNLOADING_KAVP);
  if (stopped())
    return;
  int32_t status = 0;
  std::vector<uint8_t> bytes;
  if (!fetch(status, bytes))
    return;
  if (status != 0)
  {
    logerr("Couldn't perform kavrel2 action, status %d", status);
    // Every failure reaches the page, which would otherwise wait forever.
    fail(status == 5 ? KAV2_ERROR_NO_KAVP_DOWNLOADED : KAV2_ERROR_UNKNOWN,
      status == 0xFFFF ? "No web-API session to fetch the manifest of " + item
                       : "Couldn't fetch the manifest of " + item + " from the manifest master (status " +
                           std::to_string(status) + ")");
    return;
  }
  if (stopped())
    return;
  if (bytes.empty())
  {
    fail(KAV2_ERROR_KAVP, "The manifest of " + item + " came empty from the manifest master");
    return;
  }
  if (stopped())
    return;
  {
    KavBencode parsed;
    if (!parsed.parse(bytes))
    {
      logerr(".kavp file format error");
      fail(KAV2_ERROR_KAVP, "The manifest of " + item + " is damaged: it cannot be read");
      return;
    }
    // Nothing of a manifest is stored, mounted or patched from unless the
    // configured key signed it.
    std::vector<uint8_t> signedPart = bytes;
    if (!verify_kavp_signature(signedPart, get_sign_public_key()))
    {
      logerr("Downloaded .kavp of %s is not signed with the configured key", item.c_str());
      fail(KAV2_ERROR_KAVP, "The manifest of " + item + " is not signed with the configured key");
      return;
    }
    prepareResPatch(parsed.value());
  }
  if (stopped())
    return;
  const bool clean = !kav_path_exists(kavpPath);
  project->cleanInstall = clean;
  if (clean)
    logdbg("No previous .kavp file found, so it is clean install");
  if (!kavd_save_kavp(kavpPath, bytes))
  {
    const int saveError = errno;
    const int folderError = kavd_folder_write_error(kavpPath.parent());
    fail(KAV2_ERROR_ACCESS_RIGHTS, kavd_write_error_text(folderError ? folderError : saveError, kavpPath.parent()));
    return;
  }
  if (stopped())
    return;

  project->changedFilesReady.reset();
  project->sdkProject->compareKavp();
  KavEvent *events[] = {&stopEvent, &project->changedFilesReady};
  if (kav_wait_any_event(events, 2, uint32_t(-1)) == 1)
    changedFiles = project->takeChangedFiles();
  // Mounted also when the wait ended by a stop.
  project->handleZipSections();
  if (stopped())
    return;
  patchStep();
  if (stopped())
    return;
  if (doneFunc.empty())
    logdbg("Trying to call NULL script callback!");
  else
    post_script_cb(new ScriptCbOwnerVoid(std::move(doneFunc)));
}

void DownloaderProject::DownloadKavp::prepareResPatch(const KavParserVal &root)
{
  const KavParserVal &kavp = root.find("kavp");
  if (kavp.find("project").getString().empty() || kavp.find("version").getString().empty() || project->cleanInstall ||
      !kavp.hasKey("respatch"))
    return;
  const KavParserVal &respatch = kavp.find("respatch");
  if (!project->cacheFolder.empty() && (respatch.isArray() ? !respatch.getArray().empty()
                                                           : respatch.isString() && !respatch.getString().empty()))
    makeCacheFolders(root);

  if (!respatch.isArray())
  {
    respatchBlob = respatch.getString();
    return;
  }
  for (const KavParserVal &element : respatch.getArray())
  {
    const KavParserVal::Bytes &patch = element.find("patch").getString();
    const KavParserVal::ArrayElements &folders = element.find("folders").getArray();
    if (patch.empty() || folders.empty())
      continue;
    RespatchEntry entry;
    for (const KavParserVal &f : folders)
    {
      const std::string name = f.toString();
      if (!f.isString() || name.empty())
        continue;
      // A folder names both the patch target in the game folder and the
      // mount of its images: it must stay inside the game folder.
      char joined[TARS_MAX_PATH];
      const char *below = nullptr;
      if (join_confined_path(joined, sizeof joined, project->gameFolder.c_str(), name.c_str()))
        below = rooted_name(project->gameFolder.c_str(), joined);
      if (!below)
      {
        logerr("Resource patch folder %s refused", name.c_str());
        continue;
      }
      entry.folders.insert(KavPath(below));
    }
    if (!entry.folders.empty())
    {
      entry.patch = patch;
      respatchEntries.push_back(std::move(entry));
    }
  }
}

void DownloaderProject::DownloadKavp::makeCacheFolders(const KavParserVal &root)
{
  const KavPath &cache = project->cacheFolder;
  const char *cacheName = rooted_name(project->gameFolder.c_str(), cache.c_str());
  if (!cacheName || !rooted_make_folders(project->gameFolder.c_str(), cacheName))
  {
    logerr("Couldn't create folder %s", cache.c_str());
    return;
  }
  std::set<std::string> handled;
  for (const KavParserVal &file : root.find("info").find("files").getArray())
  {
    const KavParserVal::Bytes &attr = file.find("attr").getString();
    if (std::find(attr.begin(), attr.end(), uint8_t('p')) != attr.end())
      continue;
    const KavParserVal::ArrayElements &parts = file.find("path").getArray();
    if (parts.size() < 2)
      continue;
    std::string folder;
    for (size_t i = 0; i + 1 < parts.size(); i++)
      folder += (i ? "/" : "") + parts[i].toString();
    char joined[TARS_MAX_PATH];
    const char *below = nullptr;
    if (join_confined_path(joined, sizeof joined, cache.c_str(), folder.c_str()))
      below = rooted_name(cache.c_str(), joined);
    if (!below)
    {
      logerr("Cache folder %s refused", folder.c_str());
      continue;
    }
    if (!handled.insert(below).second)
      continue;
    if (!rooted_make_folders(cache.c_str(), below))
    {
      logerr("Couldn't create folder %s", joined);
      return;
    }
  }
}

void DownloaderProject::DownloadKavp::patchOne(const char *mount, const std::vector<uint8_t> &patch)
{
  try
  {
    patch_update_game_resources(project->gameFolder.c_str(), project->cacheFolder.c_str(), patch.data(),
      int64_t(patch.size()), mount, this, false, RESPATCH_CACHE_FN, RESPATCH_LIST_FN);
  }
  catch (const TarskException &e)
  {
    logerr("Couldn't patch resources: %d %s", e.code, e.message ? e.message : "");
  }
}

void DownloaderProject::DownloadKavp::patchStep()
{
  const std::function<void()> &moved = downloader_project_hooks().respatchStepMoved;
  respatch_step_current = 1;
  respatch_step_total = int32_t(respatchEntries.size());
  if (!respatchEntries.empty())
  {
    for (const RespatchEntry &entry : respatchEntries)
    {
      if (moved)
        moved();
      logdbg("Resource patch step %d of %d", respatch_step_current.load(), respatch_step_total.load());
      for (const KavPath &folder : entry.folders)
      {
        const KavPath target(project->gameFolder, folder.str());
        if (kav_is_folder(target))
          patchOne(folder.c_str(), entry.patch);
        else
          logdbg("Resource patch target %s doesn't exist", target.c_str());
      }
      respatch_step_current++;
    }
    if (moved)
      moved();
    logdbg("Resource patch step %d of %d", respatch_step_current.load(), respatch_step_total.load());
  }
  else if (!respatchBlob.empty())
  {
    logdbg("Patching res");
    patchOne("res", respatchBlob);
  }
}

void DownloaderProject::updateKavp(const KavPath &kavp_path, const std::string &item, const std::string &version,
  const Sqglue::Object &progress, const Sqglue::Object &done, const Sqglue::Object &error,
  const Sqglue::Object &state)
{
  // The manifest and its cache are the project's own files.
  if (!hasOwnPlace())
  {
    logerr("Project '%s' at '%s' has no folder of its own: manifest not updated", name.c_str(), gameFolder.c_str());
    return;
  }
  startManifestUpdate(new DownloadKavp(this, kavp_path, item, version, progress, done, error, state), progress, done,
    error, state);
}
