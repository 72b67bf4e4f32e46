// The plugin updater: version check, download, signature check, save and
// mount of one plugin, reported to the script once.
#include "pluginUpdater.h"
#include "pluginMounts.h"

#include <launcher/kavpmasterSettings.h>
#include <launcher/resourceMounts.h>
#include <launcher/scriptHost.h>
#include <launcher/signatures.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavSync.h>

#include <curl/curl.h>

namespace launchersystem
{
namespace
{
const char *curl_text(int32_t code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }
} // namespace

PluginUpdater::PluginUpdater(std::string mount_name, std::string plugin_name, ScriptFuncRef &&callback_,
  bool is_event, std::string event_name, bool already_mounted)
  : AppUpdater(kavpmaster_settings().url, kavpmaster_settings().fallbackHosts, kavpmaster_settings().fallbackAddress,
      RETRY_LIMIT),
    KavBetterThread("Launcher plugin updater"), mountName(std::move(mount_name)), pluginName(std::move(plugin_name)),
    callback(std::move(callback_)), isEvent(is_event), eventName(std::move(event_name)),
    alreadyMounted(already_mounted)
{}

// run() uses the fields: it ends (and with it every request it started)
// before they go.
PluginUpdater::~PluginUpdater()
{
  stopEvent.set();
  waitDone(-1);
}

bool PluginUpdater::stopRequested() { return stopEvent.isSet() || scripthost::script_stop_event().isSet(); }

void PluginUpdater::run()
{
  if (stopEvent.isSet())
    return;
  zipPath = plugin_zip_path(pluginName);
  if (!zipPath.empty() && kav_path_exists(zipPath))
  {
    version = read_plugin_version(zipPath);
    logdbg("Plugin %s version %s", pluginName.c_str(), version.c_str());
  }
  else
    logdbg("Plugin %s doesn't loaded yet", pluginName.c_str());
  checkVersion();
  stopEvent.wait(-1);
  // The answers come on the HTTP threads until each request's last call:
  // the script host stops those requests before it stops this pool.
  waitRequestsDone(-1);
}

bool PluginUpdater::mountLocal()
{
  files.clear();
  return !zipPath.empty() &&
    get_resource_mounts().mountFile(mountName.c_str(), zipPath, files, ResourceMounts::MOUNT_ASK_OR_DELETE);
}

void PluginUpdater::mountLocalAndReport() { reportMount(mountLocal() ? PLUGIN_MOUNT_UPDATE : PLUGIN_MOUNT_FAIL); }

void PluginUpdater::onVersionChecked(bool update_available)
{
  if (stopRequested())
    return;
  if (update_available)
  {
    logdbg("Updating plugin %s...", pluginName.c_str());
    requestUpdate();
  }
  else if (!alreadyMounted)
    mountLocalAndReport();
  else
    logdbg("Plugin %s already mounted and have no updates", pluginName.c_str());
}

void PluginUpdater::onVersionCheckFailed(int32_t code)
{
  if (stopRequested())
    return;
  logdbg("Couldn't check plugin %s version, error %d (%s)", pluginName.c_str(), code, curl_text(code));
  mountLocalAndReport();
}

void PluginUpdater::onUpdateFailed(int32_t code)
{
  if (stopRequested())
    return;
  logdbg("Couldn't get plugin %s update, error %d (%s)", pluginName.c_str(), code, curl_text(code));
  mountLocalAndReport();
}

void PluginUpdater::onUpdateReceived(const std::vector<uint8_t> &body, const std::string &content_type)
{
  if (stopRequested())
    return;
  if (content_type != "application/zip")
  {
    logdbg("Received plugin update of unexpected type %s", content_type.c_str());
    mountLocalAndReport();
    return;
  }
  // Checked before anything is written: an update without a valid
  // plugin signature never replaces the local zip.
  if (!verify_zip_bytes(body.data(), body.size(), pluginName.c_str(), SignedKind::PLUGIN))
  {
    logdbg("Plugin %s update is not signed, not saved", pluginName.c_str());
    mountLocalAndReport();
    return;
  }
  // The signature vouches for the archive's own version file: it must be
  // the newer version the check announced, or an old signed plugin could
  // be served in its place.
  const std::string inside = read_plugin_version(body, pluginName.c_str());
  const std::string announced = announcedVersion();
  if (inside.empty() || inside != announced)
  {
    logdbg("Plugin %s update holds version '%s', '%s' was announced: not saved", pluginName.c_str(), inside.c_str(),
      announced.c_str());
    mountLocalAndReport();
    return;
  }
  if (zipPath.empty() || !save_plugin_zip(zipPath, body, kav_module_folder()))
    logdbg("Couldn't save plugin %s", zipPath.c_str());
  // The checked bytes themselves, whether or not they reached the disk
  // (their signature was checked above, with the plugins' key).
  files.clear();
  const bool mounted = get_resource_mounts().mountZipBuffer(mountName.c_str(), body, files, false);
  reportMount(mounted ? PLUGIN_MOUNT_UPDATE : PLUGIN_MOUNT_FAIL);
}

void PluginUpdater::reportMount(int32_t mode)
{
  if (stopRequested())
    return;
  if (callback.empty())
    logdbg("Trying to call NULL script callback!");
  else if (isEvent)
  {
    logdbg("mountcb is string");
    send_mount_event(eventName, mode, files);
    // The string is released on the script thread.
    post_script_cb(new ScriptCbOwnerFree(std::move(callback)));
  }
  else
  {
    logdbg("mountcb not string");
    post_script_cb(new ScriptCbOwnerInt(std::move(callback), mode));
  }
  stopEvent.set();
}
} // namespace launchersystem
