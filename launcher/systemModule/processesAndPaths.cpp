// launcher.system's processes, paths, resources and system information, and
// the start-up helpers that prepare the game's bundle inside the launcher's
// (the version comparison has a file of its own).
#include <launcher/launcherSystem.h>

#include "systemNatives.h"

#include <launcher/appPlatform.h>
#include <launcher/downloaderProject.h>
#include <launcher/launcherState.h>
#include <launcher/localizedText.h>
#include <launcher/resourceMounts.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <kav/kavFiles.h>
#include <localization/tarsLocalization.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>

namespace
{
// Set once at start-up; empty until then. The game bundle itself is kept
// by the game-folder projects (set_game_bundle_name), which place files in it.
std::mutex bundleTextsLock;
std::string gameFolderRelPath, gameResName;

std::string game_res_name()
{
  std::lock_guard<std::mutex> g(bundleTextsLock);
  return gameResName;
}

KavPath bundle_resource(const std::string &name)
{
  KavPath p;
  get_bundle_resource_path(p, name.c_str());
  return p;
}

// Copies `from` to `to` unless `to` exists; false (logged) when the copy fails.
bool copy_missing(const KavPath &from, const KavPath &to)
{
  if (kav_path_exists(to))
    return true;
  if (kav_copy_file(from, to, true))
    return true;
  logdbg("Couldn't copy %s to %s", from.c_str(), to.c_str());
  return false;
}

const MemGeneralLoadCB *mounted_file(const char *name)
{
  return name && *name ? get_resource_mounts().openFile(name) : nullptr;
}

// The stream's bytes as the script's text (cut at a zero byte by the binding).
const char *content_text(const MemGeneralLoadCB *stream)
{
  if (!stream || stream->getSize() <= 0)
    return launchersystem::result_text({});
  return launchersystem::result_text(
    std::string_view(reinterpret_cast<const char *>(stream->getData()), size_t(stream->getSize())));
}

// A folder laid out as an application bundle: its program is where the
// bundle start looks for it.
bool is_application_bundle(const KavPath &folder)
{
  return kav_path_exists(KavPath(folder, "Contents/MacOS/KelvarnDL"));
}
} // namespace

void set_game_bundle_paths(const char *bundle_name, const char *game_folder, const char *res_name)
{
  if (!bundle_name || !game_folder || !res_name || !*bundle_name || !*res_name)
    return;
  {
    std::lock_guard<std::mutex> g(bundleTextsLock);
    gameFolderRelPath = std::string("../") + bundle_name + "/Contents/Resources/" + game_folder;
    gameResName = res_name;
  }
  set_game_bundle_name(bundle_name);
}

KavPath get_game_dir()
{
  std::lock_guard<std::mutex> g(bundleTextsLock);
  return bundle_resource(gameFolderRelPath);
}

bool copy_bundle_resources()
{
  const std::string res = game_res_name();
  const KavPath bundle = get_game_bundle_path();
  // Without bundle texts there is no game bundle to prepare (the launcher's
  // own folders would be taken for it).
  if (res.empty() || bundle.empty())
    return true;
  const KavPath game_dir = get_game_dir();
  if (!kav_is_folder(game_dir) && !kav_create_folders(game_dir))
  {
    logdbg("Couldn't create folder %s", game_dir.c_str());
    return false;
  }
  const std::string icon = res + ".icns";
  if (!copy_missing(bundle_resource(res + "/" + icon), KavPath(bundle, "Contents/Resources/" + icon)))
    return false;
  if (!copy_missing(bundle_resource(res + "/" + res + ".plist"), KavPath(bundle, "Contents/Info.plist")))
    return false;
  const KavPath partner(game_dir, "kavpartner.blk");
  std::vector<uint8_t> &data = launcher_state().partnerData;
  if (kav_path_exists(partner) || data.empty())
    return true;
  if (!kav_write_file(partner, data))
  {
    logdbg("Couldn't write %s", partner.c_str());
    return false;
  }
  data.clear();
  return true;
}

bool shell_execute_file(const char *file, const char *parameters)
{
  if (!file || !*file)
    return false;
  const KavPath path(file);
  if (kav_is_folder(path))
  {
    if (is_application_bundle(path))
      return launcher_shell_execute(path.c_str(), parameters, true, false);
    // A plain folder is shown, as the desktop shows folders.
    mac_open_url(path.c_str(), path.size());
    return true;
  }
  return launcher_shell_execute(path.c_str(), parameters, false, false);
}

void run_pending_shell_execute()
{
  std::string program, arguments;
  if (take_pending_shell_execute(program, arguments))
    shell_execute_file(program.c_str(), arguments.c_str());
}

std::vector<std::string> pick_resolutions(const std::vector<std::pair<int32_t, int32_t>> &sizes, int32_t min_width,
  int32_t min_height)
{
  std::set<std::pair<int32_t, int32_t>> kept;
  for (const auto &s : sizes)
    if (s.first >= min_width && s.second >= min_height)
      kept.insert(s);
  if (kept.empty())
    kept.insert({min_width, min_height});
  std::vector<std::string> out;
  for (const auto &[w, h] : kept)
  {
    char text[32];
    snprintf(text, sizeof text, "%d x %d", int(w), int(h));
    out.emplace_back(text);
  }
  return out;
}

namespace launchersystem
{
int64_t get_free_disk(const char *path)
{
  const uint64_t n = kav_free_space(KavPath(path));
  return n > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(n);
}

const char *make_full_path(const char *base, const char *relative)
{
  if (!*base && !*relative)
    return result_text({});
  KavPath p(base);
  p.append(relative);
  p.canonical();
  return result_text(p.str());
}

const char *get_game_dir_text() { return result_text(get_game_dir().str()); }

const char *get_resource(const char *name) { return content_text(mounted_file(name)); }

bool does_resource_exist(const char *name)
{
  const MemGeneralLoadCB *stream = mounted_file(name);
  return stream && stream->getSize() > 0;
}

const char *get_resource_localized(const char *name)
{
  const MemGeneralLoadCB *stream = mounted_file(name);
  if (!stream || stream->getSize() <= 0)
    return result_text({});
  const std::unique_ptr<InPlaceMemLoadCB> localized = localize_loaded_text(*stream, false);
  return content_text(localized.get());
}

bool add_localization_with_lang(const char *csv_name, const char *language)
{
  if (!*csv_name)
    return false;
  logdbg("going to add localizations from csv file: %s, for lang: %s", csv_name, language);
  const MemGeneralLoadCB *stream = mounted_file(csv_name);
  if (!stream)
  {
    logdbg("no csv file found: %s", csv_name);
    return false;
  }
  logdbg("localization loaded from csv file: %s, lang: %s", csv_name, language);
  InPlaceMemLoadCB mem(stream->getData(), stream->getSize());
  return load_localization_from_mem(mem, language);
}

// Directory and show mode mean nothing here, and nothing runs with raised
// rights.
bool shell_execute_native(const char *file, const char *parameters, const char *, int32_t)
{
  return shell_execute_file(file, parameters);
}

bool execute_process(const char *, const char *, const char *, int32_t) { return false; }

bool execute_process_and_wait_async(const char *, const char *, const char *, bool, const Sqglue::Object &)
{
  return false;
}

const char *gpu_name_underscore()
{
  // Nothing on this platform names the GPU.
  static std::string cache;
  if (cache.empty())
    cache = "unknown";
  std::string name = cache;
  for (char &c : name)
  {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!keep)
      c = '_';
  }
  return result_text(name);
}

const char *system_location()
{
  std::string code;
  return result_text(mac_get_locale_country_code(code));
}

SQInteger get_resolutions_native(SQVM *vm)
{
  if (!Sqglue::CheckIntegerArg(vm, 2) || !Sqglue::CheckIntegerArg(vm, 3))
    return SQ_ERROR;
  DisplayResolutions modes;
  mac_get_display_resolutions(modes);
  const std::vector<std::string> texts = pick_resolutions(
    std::vector<std::pair<int32_t, int32_t>>(modes.begin(), modes.end()), Sqglue::ReadIntArg(vm, 2),
    Sqglue::ReadIntArg(vm, 3));
  sq_newarray(vm, 0);
  for (const std::string &t : texts)
  {
    sq_pushstring(vm, t.c_str(), SQInteger(t.size()));
    sq_arrayappend(vm, -2);
  }
  return 1;
}
} // namespace launchersystem
