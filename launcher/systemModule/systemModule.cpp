// "launcher.system": its constants and natives, bound into the module's
// exports table and again as bare constants and global functions. The
// natives with real work live beside this file; the rest are answered here.
#include <launcher/launcherSystem.h>

#include "pluginMounts.h"
#include "launcherUpdate.h"
#include "systemNatives.h"

#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>

#include <bindNuvelEx/sqglueTable.h>
#include <debug/tarsLog.h>
#include <kav/kavSync.h>
#include <localization/tarsLocalization.h>
#include <launcher/scriptConstants.h>
#include <nuvel/sqModules.h>
#include <util/tarsMemString.h>

#include <string_view>

namespace launchersystem
{
// One buffer serves every non-empty result, so a returned pointer holds its text only until the
// next such call. A native that needs two results at once must copy the first.
const char *result_text(std::string_view text)
{
  // Process-wide and never freed: the binding copies the text at once,
  // before any other native can run (all run on the script thread).
  static MemString *buffer = new MemString();
  // Leaving here keeps a default-made view, whose data pointer is null, away from setStr. The
  // buffer keeps its previous text.
  if (text.empty())
    return MemString::emptyText;
  // The length goes along because a view need not end in a zero byte: a view on part of a longer
  // string yields only that part.
  buffer->setStr(text.data(), int(text.size()));
  return buffer->str();
}

namespace
{
// The three show modes are all 0 on this platform.
constexpr ScriptIntConstant CONSTANTS[] = {
  {"SW_SHOWNORMAL", 0},
  {"SW_SHOWMAXIMIZED", 0},
  {"SW_SHOWMINIMIZED", 0},
  {"platformWindows", 0},
  {"platformMac", 1},
  {"platformLinux", 0},
  {"MOUNT_FAIL", 0},
  {"MOUNT_LOCAL", 1},
  {"MOUNT_UPDATE", 2},
};

// Shared by getUninstallGameFlag, isNvidia, isBackground and bgUpdateWasUsed, so a change made
// here for one of them changes all four.
bool answer_false() { return false; }
bool answer_true() { return true; }
void do_nothing() {}
void ignore_flag(bool) {}
void ignore_text(const char *) {}
// A literal lives as long as the program, so it needs no copy through result_text.
const char *empty_text() { return ""; }
const char *english() { return "en"; }

bool is_full_path(const char *path) { return KavPath(path).isAbsolute(); }
bool no_export(const char *, const char *) { return false; }
void no_gpu_info(const Sqglue::Object &) {}

void enable_bg_update(bool, const char *, const char *, const char *, const char *, const Sqglue::Object &) {}

void flush_debug_file() { flush_debug_logs(); }
const char *default_language() { return result_text(get_current_language()); }
// Negative times become 0. Cast unclamped, -5 would turn into 4294967291 ms, a sleep of about 49
// days, and the script thread waits it out here.
void sleep_ms(int32_t ms) { kav_sleep_ms(uint32_t(ms > 0 ? ms : 0)); }

const char *launcher_id() { return result_text(launcher_state().launcherId); }
const char *release_suffix() { return result_text(launcher_state().releaseSuffix); }
const char *launcher_log_path() { return result_text(get_log_filename()); }
// The text is copied before the full expression ends, so it outlives the version object even if
// that is a temporary.
const char *launcher_version() { return result_text(get_launcher_version().str()); }
bool self_update_fallback() { return launcher_state().runningWithoutStarter; }

void restart_launcher()
{
  // The restart is requested ahead of the exit, so it is already on record when the exit request
  // is made.
  request_launcher_restart();
  request_app_exit(0);
}

// The table's natives in their binding order.
void bind_natives(Sqglue::Table &t)
{
  // Runs once for the exports and once for the root table, so a name added here reaches scripts
  // both ways. shellExecute and shellExecuteAdministrator share one native.
  t.BindFunc("zipFolder", zip_folder)
    .BindFunc("getFreeDisk", get_free_disk)
    .BindFunc("makeFullPath", make_full_path)
    .BindFunc("isFullPath", is_full_path)
    .BindFunc("getGameDir", get_game_dir_text)
    .BindFunc("removeTree", remove_tree)
    .BindFunc("removeEmptySubfolders", remove_empty_subfolders)
    .BindFunc("getResource", get_resource)
    .BindFunc("doesResourceExist", does_resource_exist)
    .BindFunc("getResourceLocalized", get_resource_localized)
    .BindFunc("mountDir", mount_dir)
    .BindFunc("mountPlugin", mount_plugin)
    .BindFunc("getUninstallGameFlag", answer_false)
    .BindFunc("setRunMinimizedToTray", ignore_flag)
    .BindFunc("flushDebugFile", flush_debug_file)
    .BindFunc("shellExecute", shell_execute_native)
    .BindFunc("shellExecuteAdministrator", shell_execute_native)
    .BindFunc("executeProcess", execute_process)
    .BindFunc("executeProcessAndWaitAsync", execute_process_and_wait_async)
    .BindFunc("addLocalizationWithLang", add_localization_with_lang)
    .BindFunc("getDefaultLanguage", default_language)
    .BindFunc("haveSSE41", answer_true)
    .BindFunc("isNvidia", answer_false)
    .BindFunc("getGpuNameUnderscore", gpu_name_underscore)
    .BindFunc("getGpuInfo", no_gpu_info)
    .BindFunc("getSystemLang", english)
    .BindFunc("getSystemSubLang", empty_text)
    .BindFunc("getSystemLocation", system_location);
  // Bound apart from the chain because it takes the raw VM and reads its own arguments. Squirrel
  // counts the hidden "this" as a parameter, so two integers make 3.
  bind_native_function(t, "getResolutions", get_resolutions_native, 3, nullptr, nullptr, 0, nullptr, true);
  t.BindFunc("dllExportExist", no_export)
    .BindFunc("getLauncherId", launcher_id)
    .BindFunc("getReleaseSuffix", release_suffix)
    .BindFunc("sleep", sleep_ms)
    .BindFunc("isBackground", answer_false)
    .BindFunc("cleanupLogs", cleanup_logs)
    .BindFunc("getLauncherLogPath", launcher_log_path)
    .BindFunc("restartLauncher", restart_launcher)
    .BindFunc("checkLauncherUpdates", check_launcher_updates)
    .BindFunc("updateLauncher", update_launcher)
    .BindFunc("selfUpdateFallback", self_update_fallback)
    .BindFunc("getLauncherVersion", launcher_version)
    .BindFunc("enableBgUpdate", enable_bg_update)
    .BindFunc("bgUpdateWasUsed", answer_false)
    .BindFunc("uninstallBgUpdate", ignore_text)
    .BindFunc("setAutoexecution", ignore_flag)
    .BindFunc("backgroundComplete", do_nothing)
    .BindFunc("kavpSectionZipHandler", kavp_section_zip_handler)
    .BindFunc("kavpHandleZipSection", kavp_handle_zip_section);
}

// The VM's table at the top of the stack, held as a Table to fill.
Sqglue::Table hold_top(SQVM *vm)
{
  // Expects a table on top of the stack and leaves the stack one slot shorter.
  Sqglue::Table t;
  // Assigns through the base class, so the handle takes over the existing table. It has to be read
  // before the pop, while index -1 still names it.
  static_cast<Sqglue::Object &>(t) = Sqglue::Object::FromStack(vm, -1);
  sq_poptop(vm);
  return t;
}
} // namespace
} // namespace launchersystem

void register_launcher_system(SqModules *modules)
{
  using namespace launchersystem;
  SQVM *vm = modules->getVM();
  Sqglue::Table exports(vm);
  // hold_top pops what this pushes, which leaves the VM's stack as it was found.
  sq_pushroottable(vm);
  Sqglue::Table root = hold_top(vm);

  set_int_constants(exports, CONSTANTS);
  bind_natives(exports);
  modules->addNativeModule("launcher.system", exports);
  // Squirrel's compiler looks names up in the const table, so scripts compiled after this call can
  // use the bare constants.
  set_const_table_ints(vm, CONSTANTS);
  bind_natives(root);
}
