// mountPlugin, the plugin zips in the bundle and the mount event.
#include "pluginMounts.h"
#include "pluginUpdater.h"

#include <launcher/appPlatform.h>
#include <launcher/resourceMounts.h>
#include <launcher/scriptCallbacks.h>
#include <launcher/scriptHost.h>

#include <debug/tarsLog.h>
#include <eventbus/sqEventBus.h>
#include <kav/kavFiles.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>
#include <kav/kavdHousekeeping.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <json/value.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace launchersystem
{
namespace
{
// Keeps plugin zips on disk and reports their mount results to scripts. mount_plugin is the entry:
// it can mount the local zip at once, then hands the plugin to a PluginUpdater on the script pool.
// That updater calls back into this code for the zip's path, its version, the save and the mount
// event. Nothing is cached between calls, so each step looks at the disk or at the bytes it is
// given.
constexpr const char *PLUGIN_FOLDER = "launcher_plug";

// Every byte reaches the descriptor, which is then synced.
bool write_all_synced(int fd, const std::vector<uint8_t> &bytes)
{
  size_t done = 0;
  // write may take fewer bytes than asked: if 4 of 10 go out, the next call sends 6 from offset 4.
  // An interrupted call is repeated without moving `done`.
  while (done < bytes.size())
  {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero counts as failure too, since `done` would not advance and the loop would never end.
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  // Syncing before the caller's rename lets a late write error fail the save while the old zip can
  // still be kept.
  return fsync(fd) == 0;
}

void deliver_mount_event(const std::string &event, const Json::Value &payload)
{
  logdbg("mainthread %s", event.c_str());
  sqeventbus::send_event(event.c_str(), payload);
  scripthost::script_vm_update();
}

// The event name of a string callback (script thread).
std::string callback_text(const Sqglue::Object &callback)
{
  SQVM *vm = callback.GetVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, callback.GetObject());
  const SQChar *text = nullptr;
  SQInteger size = 0;
  std::string out;
  if (SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &text, &size)) && text)
    out.assign(text, size_t(size));
  // Drops the pushed object on success and failure alike; the text has been copied by then, so
  // `out` doesn't depend on the VM's string.
  sq_settop(vm, top);
  return out;
}
} // namespace

bool is_plugin_name(std::string_view name)
{
  // Both dot names would pass the character test below, yet they name folders. Separators fail
  // that test, so an accepted name stays one path component.
  if (name.empty() || name == "." || name == "..")
    return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

KavPath plugin_folder()
{
  KavPath folder;
  get_bundle_resource_path(folder, PLUGIN_FOLDER);
  return folder;
}

KavPath plugin_zip_path(const std::string &name)
{
  const KavPath folder = plugin_folder();
  // Even a lookup makes the folder; plugin_folder() is the call without that effect.
  if (!kav_is_folder(folder) && !kav_create_folders(folder))
  {
    logdbg("Couldn't create folder %s", folder.c_str());
    return KavPath();
  }
  KavPath zip = folder / name;
  zip.setExtension(".zip");
  return zip;
}

namespace
{
// The trimmed text of the archive's "version.txt" (any case), "" without
// one; `name` names the archive in the log lines. Takes `archive`.
std::string version_in_archive(zip_t *archive, const char *name)
{
  std::string version;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    // The whole entry name is compared, so "sub/version.txt" doesn't match. The first match ends
    // the search, even when it can't be read.
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || strcasecmp(st.name, "version.txt") != 0)
      continue;
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!entry)
    {
      logdbg("Couldn't open version in %s", name);
      break;
    }
    // A version is a short text; a larger entry is not one.
    std::vector<uint8_t> bytes(size_t(std::min<zip_uint64_t>(st.size, 4096)));
    // A 5000-byte entry gets a 4096-byte buffer and fails the size test, leaving the version
    // empty. A short read is refused as well.
    if (st.size <= bytes.size() && zip_fread(entry, bytes.data(), bytes.size()) == zip_int64_t(st.size))
      version = trimmed_version(bytes);
    else
      logdbg("Couldn't read version from %s", name);
    zip_fclose(entry);
    break;
  }
  // Frees the archive without writing anything back; the entry must be closed before this.
  zip_discard(archive);
  return version;
}
} // namespace

std::string read_plugin_version(const KavPath &zip)
{
  int error = 0;
  zip_t *archive = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive)
  {
    logdbg("Couldn't open %s to check its version, error %d", zip.c_str(), error);
    return std::string();
  }
  return version_in_archive(archive, zip.c_str());
}

std::string read_plugin_version(const std::vector<uint8_t> &bytes, const char *name)
{
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the bytes with the caller: libzip reads them in place, so they must
  // outlive the archive, which is discarded before this function returns.
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive)
  {
    logdbg("Couldn't open %s to check its version, error %d", name, zip_error_code_zip(&error));
    // An opened archive owns its source; after a failed open it is still ours to free.
    if (source)
      zip_source_free(source);
    zip_error_fini(&error);
    return std::string();
  }
  zip_error_fini(&error);
  return version_in_archive(archive, name);
}

bool save_plugin_zip(const KavPath &zip, const std::vector<uint8_t> &bytes, const KavPath &obsolete_root)
{
  const std::string folder = zip.parent().str();
  const std::string leaf = zip.fileName().str();
  const KavPath temp = kav_unique_file_name(zip);
  if (temp.empty())
    return false;
  const std::string temp_leaf = temp.fileName().str();
  // O_EXCL makes the open fail if the temporary name has been taken since it was chosen, so no
  // existing file is overwritten.
  const int fd = rooted_open(folder.c_str(), temp_leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644, false);
  if (fd < 0)
    return false;
  const bool written = write_all_synced(fd, bytes);
  // close comes first in the test so that the descriptor is released even after a failed write,
  // and its own error also fails the save.
  if (::close(fd) != 0 || !written)
  {
    rooted_remove(folder.c_str(), temp_leaf.c_str());
    return false;
  }
  // Without a copy in ".obsolete" the rename below still replaces the old
  // zip in one step.
  KavPath backup;
  if (kav_path_exists(zip) && !kavd_move_to_obsolete_as(zip, obsolete_root, backup))
    logdbg("Couldn't keep obsolete %s", zip.c_str());
  if (rooted_rename(folder.c_str(), temp_leaf.c_str(), folder.c_str(), leaf.c_str()))
    return true;
  // The old zip goes back where it was.
  if (!backup.empty() && !kav_move_file(backup, zip, false))
    logdbg("Couldn't rename %s to %s", backup.c_str(), zip.c_str());
  rooted_remove(folder.c_str(), temp_leaf.c_str());
  return false;
}

void send_mount_event(const std::string &event, int32_t mode, const std::set<KavPath> &files)
{
  Json::Value payload(Json::objectValue);
  payload["mode"] = mode;
  Json::Value &list = payload["files"] = Json::Value(Json::arrayValue);
  for (const KavPath &file : files)
    list.append(file.str());
  logdbg("send mount event %s", event.c_str());
  // The delayed action owns copies of the event name and payload, because the caller's strings and
  // file set may be gone when it runs.
  if (is_main_thread())
    deliver_mount_event(event, payload);
  else
    add_delayed_action(
      make_delayed_action([event, payload = std::move(payload)] { deliver_mount_event(event, payload); }),
      "mount event");
}

void mount_plugin(const char *mount_name, const char *plugin_name, bool immediate, const Sqglue::Object &callback)
{
  const SQObjectType type = callback.GetType();
  // The names are dereferenced unchecked, so they must not be null. Rejected arguments return
  // without calling the callback.
  if (!*mount_name || !*plugin_name || (type != OT_CLOSURE && type != OT_STRING))
    return;
  if (!is_plugin_name(plugin_name))
  {
    logdbg("Plugin name %s refused", plugin_name);
    return;
  }
  const bool is_event = type == OT_STRING;
  // The text is read here, on the script thread, so that the updater can send the event from other
  // threads without touching the VM.
  const std::string event_name = is_event ? callback_text(callback) : std::string();
  bool mounted = false;
  if (immediate)
  {
    const KavPath zip = plugin_zip_path(plugin_name);
    if (!zip.empty() && kav_path_exists(zip))
    {
      logdbg("Immediately mounted plugin %s", plugin_name);
      std::set<KavPath> files;
      mounted = get_resource_mounts().mountFile(mount_name, zip, files, ResourceMounts::MOUNT_ASK_OR_DELETE);
      // If the host began stopping during the mount, neither the callback nor the updater is
      // started.
      if (scripthost::script_stop_event().isSet())
        return;
      const int32_t mode = mounted ? PLUGIN_MOUNT_LOCAL : PLUGIN_MOUNT_FAIL;
      if (is_event)
        send_mount_event(event_name, mode, files);
      else
      {
        ScriptFuncRef fn(callback.GetVM(), callback.GetObject());
        call_script_function_int(fn.get(), mode);
      }
    }
  }
  // Queued with or without an immediate mount, so the callback may hear twice. After a local mount
  // (mode 1) the updater stays silent if there is no update; with `mounted` false it mounts the
  // local zip itself and reports 2 or 0.
  scripthost::script_thread_pool().add(new PluginUpdater(mount_name, plugin_name,
    ScriptFuncRef(callback.GetVM(), callback.GetObject()), is_event, event_name, mounted));
}
} // namespace launchersystem
