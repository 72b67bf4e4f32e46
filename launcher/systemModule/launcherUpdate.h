#pragma once
// The launcher's own update: checkLauncherUpdates asks the launcher web
// service whether it knows another version, updateLauncher fetches the
// update program into "launcher_upd" of the install folder. Both go to the
// manifest master's base address with its fallback hosts and address.
#include "confinedFolder.h"

#include <launcher/scriptCallbacks.h>

#include <kav/kavHttp.h>
#include <nuvel/sqglueObject.h>

#include <cstdint>
#include <string>
#include <vector>

namespace launchersystem
{
// checkLauncherUpdates(callback): nothing for a null callback; else the
// callback hears true (through the queue) when the service's version
// differs from the launcher's in either direction, false otherwise and
// when every target failed.
void check_launcher_updates(const Sqglue::Object &callback);
// updateLauncher(folder, progress, done, error): nothing for an empty
// folder or a null progress or done; error may be null.
void update_launcher(const char *folder, const Sqglue::Object &progress, const Sqglue::Object &done,
  const Sqglue::Object &error);

// The receiver of one update request, on the request's thread; deleted by
// its onComplete. An update program is kept only when it carries a valid
// zip signature of the configured key: it is written into the download
// folder under a name that cannot leave it, and done is posted after the
// write. A refused or unsaved program reaches the error callback.
class LauncherUpdateCb final : public IHttpCallback
{
public:
  LauncherUpdateCb(ScriptFuncRef &&done, ScriptFuncRef &&progress, ScriptFuncRef &&error, std::string install_folder,
    ConfinedFolder downloads, std::string launcher_id, std::string version);

  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;
  void onProgress(const std::string &url, int32_t percent) override;

private:
  ~LauncherUpdateCb() = default;
  // Writes the program; the full path of the file written, "" on failure
  // (`shown` gets the path meant, for the user's message).
  std::string save(const std::vector<uint8_t> &body, std::string &shown);
  void tellSaveFailure(const std::string &path);

  ScriptFuncRef doneFn, progressFn, errorFn;
  const std::string installFolder;
  const ConfinedFolder downloads;
  const std::string launcherId, version;
  int32_t lastPercent = 0;
};

// 8 capital letters 'A' to 'Y' from the cryptographic generator; false
// when it gives no bytes.
bool draw_update_letters(std::string &out);
// "<id>_<version>_upd<letters>.exe".
std::string update_file_name(const std::string &launcher_id, const std::string &version, const std::string &letters);
} // namespace launchersystem
