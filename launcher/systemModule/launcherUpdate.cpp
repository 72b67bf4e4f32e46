// The launcher's version check and the download of its update program.
#include "launcherUpdate.h"

#include "callbackPosts.h"

#include <launcher/kavpmasterFailbackCb.h>
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>
#include <launcher/launcherSystem.h>
#include <launcher/messageBox.h>
#include <launcher/scriptCall.h>
#include <launcher/scriptHost.h>
#include <launcher/signatures.h>

#include <debug/tarsLog.h>
#include <kav/kavFallback.h>
#include <kav/kavFiles.h>
#include <localization/tarsLocalization.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <util/tarsMemString.h>
#include <util/tarsSafeArg.h>

#include <curl/curl.h>
#include <openssl/rand.h>

#include <cstring>
#include <unistd.h>

namespace
{
constexpr int32_t UPDATE_RETRIES = 3;
constexpr int LETTER_COUNT = 8;

KavEvent &stop_event() { return scripthost::script_stop_event(); }

std::string launcher_version_text() { return get_launcher_version().str(); }

// The text of an answer: up to its first zero byte.
std::string answer_text(const std::vector<uint8_t> &body)
{
  if (body.empty())
    return std::string();
  const char *data = reinterpret_cast<const char *>(body.data());
  return std::string(data, strnlen(data, body.size()));
}

// Every status-200 answer is usable; only a newer version than this
// launcher's is an update (an older or equal one, replayed or not, never
// brings an old launcher back).
class LauncherVersionCb final : public KavpmasterFailbackCb
{
public:
  LauncherVersionCb(const std::string &url, const KavHttpParams &form, IScriptCall *receiver_, std::string local)
      : KavpmasterFailbackCb(url, form, kavpmaster_settings().fallbackHosts, kavpmaster_settings().fallbackAddress,
          &stop_event()),
        receiver(receiver_), localVersion(std::move(local))
  {
  }
  void onFinalError(const std::string &, int32_t) override { receiver->done(0, 0); }
  bool acceptResult(const std::vector<uint8_t> &) override { return true; }
  void onResult(const std::vector<uint8_t> &body) override
  {
    const std::string remote = answer_text(body);
    receiver->done(1, compare_versions(localVersion.c_str(), remote.c_str()) < 0 ? 1 : 0);
  }

private:
  IScriptCall *receiver;
  const std::string localVersion;
};

// The download folder below the install folder: emptied of its files when
// it is a folder, else made; the temporary folder when neither works.
launchersystem::ConfinedFolder prepare_download_folder(const char *install_folder)
{
  using launchersystem::ConfinedFolder;
  ConfinedFolder install;
  std::string wanted = std::string(install_folder) + "/launcher_upd";
  if (launchersystem::confine_folder(install_folder, install))
  {
    ConfinedFolder downloads{install.root, install.below("launcher_upd")};
    wanted = downloads.path();
    std::vector<launchersystem::FolderEntry> entries;
    if (launchersystem::list_confined_folder(downloads, entries))
    {
      for (const launchersystem::FolderEntry &e : entries)
        if (!e.folder && !rooted_remove(downloads.root.c_str(), downloads.below(e.relative).c_str()))
          logdbg("Couldn't remove file %s", (downloads.path() + "/" + e.relative).c_str());
      return downloads;
    }
    // One level: the install folder itself must be there. A plain file or
    // a link in the folder's place fails the walk.
    if (kav_is_folder(KavPath(install.path())) && rooted_make_folders(downloads.root.c_str(), downloads.name.c_str()))
      return downloads;
  }
  // The launcher's own temporary folder: the shared one is anyone's.
  const std::string temp = scripthost::launcher_temp_folder();
  logdbg("Couldn't create folder %s, using temp folder %s", wanted.c_str(), temp.c_str());
  return ConfinedFolder{temp, ""};
}

ScriptFuncRef hold_unless_null(const Sqglue::Object &fn)
{
  return fn.IsNull() ? ScriptFuncRef() : launchersystem::hold_callback(fn);
}
} // namespace

void check_launcher_update(IScriptCall *receiver)
{
  const std::string version = launcher_version_text();
  const KavHttpParams form{{"app_id", launcher_state().launcherId}, {"ver", version}};
  (new LauncherVersionCb(kavpmaster_settings().url + "/launcher/version.php", form, receiver, version))->send();
}

namespace launchersystem
{
bool draw_update_letters(std::string &out)
{
  uint32_t numbers[LETTER_COUNT];
  if (RAND_bytes(reinterpret_cast<unsigned char *>(numbers), int(sizeof(numbers))) != 1)
    return false;
  out.clear();
  // floor(r * 25 / 2^32): 'A' to 'Y'.
  for (uint32_t r : numbers)
    out += char('A' + int((uint64_t(r) * 25u) >> 32));
  return true;
}

std::string update_file_name(const std::string &launcher_id, const std::string &version, const std::string &letters)
{
  return launcher_id + "_" + version + "_upd" + letters + ".exe";
}

void check_launcher_updates(const Sqglue::Object &callback)
{
  if (callback.IsNull())
    return;
  check_launcher_update(new ScriptBoolCall(callback));
}

void update_launcher(const char *folder, const Sqglue::Object &progress, const Sqglue::Object &done,
  const Sqglue::Object &error)
{
  if (!folder || !*folder || progress.IsNull() || done.IsNull())
    return;
  const KavHttpParams form{{"app_id", launcher_state().launcherId}, {"consist", "1"}};
  auto *receiver = new LauncherUpdateCb(hold_callback(done), hold_callback(progress), hold_unless_null(error), folder,
    prepare_download_folder(folder), launcher_state().launcherId, launcher_version_text());
  const KavpmasterSettings &where = kavpmaster_settings();
  auto *request = new KavpmasterGetFile(UPDATE_RETRIES, where.fallbackHosts, where.fallbackAddress);
  if (!request->request(where.url + "/launcher/update.php", form, receiver))
  {
    // The HTTP manager is stopping: nobody hears anything.
    logdbg("Launcher update request not started");
    delete request;
    receiver->onComplete(std::string());
  }
}

LauncherUpdateCb::LauncherUpdateCb(ScriptFuncRef &&done, ScriptFuncRef &&progress, ScriptFuncRef &&error,
  std::string install_folder, ConfinedFolder downloads_, std::string launcher_id, std::string version_)
    : doneFn(std::move(done)), progressFn(std::move(progress)), errorFn(std::move(error)),
      installFolder(std::move(install_folder)), downloads(std::move(downloads_)), launcherId(std::move(launcher_id)),
      version(std::move(version_))
{
}

bool LauncherUpdateCb::onStart(const std::string &) { return !stop_event().isSet(); }

void LauncherUpdateCb::onProgress(const std::string &, int32_t percent)
{
  if (stop_event().isSet() || percent == lastPercent)
    return;
  // A slow script thread sees only the latest percent.
  post_script_cb(new ScriptCbCalleeInt(progressFn.get(), percent, true));
  lastPercent = percent;
}

void LauncherUpdateCb::onError(const std::string &, int32_t code)
{
  if (stop_event().isSet())
    return;
  logdbg("Update error %d (%s)", int(code), curl_easy_strerror(CURLcode(code)));
  post_callback<ScriptCbOwnerVoid>(errorFn);
}

void LauncherUpdateCb::onData(const std::string &url, const std::vector<uint8_t> &body)
{
  if (stop_event().isSet())
    return;
  if (body.empty())
  {
    post_callback<ScriptCbOwnerVoid>(doneFn);
    return;
  }
  if (!verify_zip_bytes(body.data(), body.size(), kav_http_shown_url(url).c_str(), SignedKind::UPDATER))
  {
    logdbg("Update error: %s is not signed with the configured key", kav_http_shown_url(url).c_str());
    post_callback<ScriptCbOwnerVoid>(errorFn);
    return;
  }
  std::string shown;
  const std::string path = save(body, shown);
  if (path.empty())
  {
    tellSaveFailure(shown);
    post_callback<ScriptCbOwnerVoid>(errorFn);
    return;
  }
  const std::string arguments = "/DIR=\"" + installFolder + "\" /SILENT";
  logdbg("Full updater command line: %s %s", path.c_str(), arguments.c_str());
  debug_log_force_flush(false);
  post_callback<ScriptCbOwnerVoid>(doneFn);
}

std::string LauncherUpdateCb::save(const std::vector<uint8_t> &body, std::string &shown)
{
  std::string letters;
  if (!draw_update_letters(letters))
  {
    logdbg("Update error: no random bytes for the file name");
    shown = downloads.path();
    return std::string();
  }
  const std::string name = update_file_name(launcherId, version, letters);
  shown = downloads.path() + "/" + name;
  // The id and the version come from the settings: neither may lead the
  // name out of the download folder.
  char joined[TARS_MAX_PATH];
  if (!join_confined_path(joined, sizeof(joined), downloads.path().c_str(), name.c_str()))
  {
    logdbg("Update error: %s is no file name below %s", name.c_str(), downloads.path().c_str());
    return std::string();
  }
  RootedTarget target;
  if (!target.open(downloads.root.c_str(), downloads.below(rooted_name(downloads.path().c_str(), joined)).c_str(),
        false))
  {
    logdbg("Couldn't open %s, error %d", joined, errno);
    return std::string();
  }
  // A link in the file's place is replaced, never written through.
  if (target.isLink())
    unlinkat(target.folder(), target.leaf(), 0);
  if (!kav_write_file(KavPath(target.path()), body))
    return std::string();
  shown = joined;
  return joined;
}

void LauncherUpdateCb::tellSaveFailure(const std::string &path)
{
  // Boxes and the localization table belong to the main thread; the
  // request thread does not wait for the box.
  add_delayed_action(make_delayed_action([path] {
    // The localized text is the format: the engine's formatter checks its
    // directives against the one argument.
    MemString message;
    const SafeArg arg(path.c_str());
    message.printf(0, get_localized_text("kavrel/err_save_file"), &arg, 1);
    show_error_alert(message.str(), get_localized_text("kavrel/launcher_upd_caption"));
  }),
    "launcher update save failure");
}

void LauncherUpdateCb::onComplete(const std::string &) { delete this; }
} // namespace launchersystem
