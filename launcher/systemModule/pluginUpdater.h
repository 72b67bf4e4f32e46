#pragma once
// The updater of one mountPlugin call, on a worker of the script pool
// ("Launcher plugin updater"): it reads the local zip's version, asks the
// update service, and when the service answers (on the HTTP threads)
// mounts the local zip or the downloaded one and reports the result once.
//
// A downloaded plugin is mounted only when its bytes carry a valid zip
// signature, checked before anything is written; an update that fails the
// check is neither saved nor mounted (the local zip is mounted instead).
#include <launcher/appUpdater.h>
#include <launcher/scriptCallbacks.h>

#include <kav/kavPath.h>
#include <kav/kavThread.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace launchersystem
{
class PluginUpdater final : public AppUpdater, public KavBetterThread
{
public:
  // `callback` holds a script closure or a string (then `event_name` is its
  // text). Script thread.
  PluginUpdater(std::string mount_name, std::string plugin_name, ScriptFuncRef &&callback, bool is_event,
    std::string event_name, bool already_mounted);
  ~PluginUpdater() override;

  std::string itemId() const override { return pluginName; }
  std::string currentVersion() const override { return version; }
  bool stopRequested() override;
  void onVersionChecked(bool update_available) override;
  void onVersionCheckFailed(int32_t code) override;
  void onUpdateReceived(const std::vector<uint8_t> &body, const std::string &content_type) override;
  void onUpdateFailed(int32_t code) override;

  void run() override;

  // The update service's retries of one download.
  static constexpr int32_t RETRY_LIMIT = 3;

private:
  // Plugin mode: a local zip without a valid signature is mounted only
  // when the user agrees.
  bool mountLocal();
  void mountLocalAndReport();
  void reportMount(int32_t mode);

  const std::string mountName;
  const std::string pluginName;
  std::string version;
  KavPath zipPath;
  ScriptFuncRef callback;
  const bool isEvent;
  const std::string eventName;
  const bool alreadyMounted;
  // The files the last mount added.
  std::set<KavPath> files;
};
} // namespace launchersystem
