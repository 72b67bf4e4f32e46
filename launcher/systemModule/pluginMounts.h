#pragma once
// UI plugins: zips kept in the bundle's "launcher_plug" folder, mounted
// into the resource table and kept up to date through the launcher's
// update service (`PluginUpdater`, pluginUpdater.cpp), and the mount
// results told to scripts as a call or as an event on the bus.
#include <kav/kavPath.h>
#include <nuvel/sqglueObject.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace launchersystem
{
// The mount results, as the scripts' MOUNT_* constants.
enum : int32_t
{
  PLUGIN_MOUNT_FAIL = 0,
  PLUGIN_MOUNT_LOCAL = 1,
  PLUGIN_MOUNT_UPDATE = 2,
};

// A plugin name is a plain file name: only letters, digits, '.', '_' and
// '-', and neither "." nor "..".
bool is_plugin_name(std::string_view name);
// "launcher_plug" under the bundle's resources (made with its missing
// parents) / `name` + ".zip"; empty, after "Couldn't create folder %s",
// when the folder cannot be made.
KavPath plugin_zip_path(const std::string &name);
// The folder of `plugin_zip_path`, not made.
KavPath plugin_folder();
// The top-level "version.txt" of a plugin zip, trimmed; "" without one.
std::string read_plugin_version(const KavPath &zip);
// The same of an archive held in memory; `name` names it in the log.
std::string read_plugin_version(const std::vector<uint8_t> &bytes, const char *name);
// Stores a plugin zip: written to a temporary file beside it and synced,
// the old zip moved into `obsolete_root`/".obsolete" (when that fails, it
// is replaced without a copy), then the new one renamed over it. A failure
// leaves the old zip where it was.
bool save_plugin_zip(const KavPath &zip, const std::vector<uint8_t> &bytes, const KavPath &obsolete_root);

// {"mode": mode, "files": [paths in set order]} sent as `event` on the
// bus from the main thread, followed by one script update so that the
// listeners run in the same main-thread step; from any other thread
// through a delayed action.
void send_mount_event(const std::string &event, int32_t mode, const std::set<KavPath> &files);

// mountPlugin(mountName, pluginName, immediate, callback) of launcher.system.
void mount_plugin(const char *mount_name, const char *plugin_name, bool immediate, const Sqglue::Object &callback);
} // namespace launchersystem
