// "launcher.kavdownload": its constants, its table of natives in their
// registration order and its three small questions.
#include "kavdownloadNatives.h"

#include <launcher/cdnConfig.h>
#include <launcher/kavdownload.h>
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>

#include <launcher/scriptConstants.h>
#include <nuvel/sqModules.h>

#include <atomic>
#include <ctime>

namespace kavdownload
{
namespace
{
// The downloader project's states, then its errors, in registration order
// (the error values 3 and 8 have no name).
constexpr ScriptIntConstant kConstants[] = {
  {"KAV2_STATE_UNKNOWN", 0},
  {"KAV2_STATE_CHECKING", 1},
  {"KAV2_STATE_PREPARING", 2},
  {"KAV2_STATE_COPYING", 3},
  {"KAV2_STATE_DOWNLOADING", 4},
  {"KAV2_STATE_DONE", 5},
  {"KAV2_STATE_SEEDING", 6},
  {"KAV2_STATE_DOWNLOADING_KAVP", 7},
  {"KAV2_STATE_PATCH_PREPARING", 8},
  {"KAV2_STATE_PATCH_GAMERES", 9},
  {"KAV2_STATE_PATCH_TEX", 10},
  {"KAV2_STATE_PATCH_FINISHING", 11},
  {"KAV2_ERROR_UNKNOWN", 0},
  {"KAV2_ERROR_ACCESS_RIGHTS", 1},
  {"KAV2_ERROR_SPACE", 2},
  {"KAV2_ERROR_DISK", 5},
  {"KAV2_ERROR_UNPACKING_ARCHIVE", 6},
  {"KAV2_ERROR_FILE_LOCKED", 7},
  {"KAV2_ERROR_KAVP", 4},
  {"KAV2_ERROR_KAVP_ACCESS", 9},
  {"KAV2_ERROR_NO_KAVP_DOWNLOADED", 10},
};

// The start time of getTimeDiff belongs to the process (a script reload
// keeps it); -1 until the first call.
std::atomic<int64_t> time_diff_start{-1};

// Exists to turn the script's flag argument into the plain bool that time_diff takes, which C++
// callers can use directly.
int32_t get_time_diff(FlagArg reset) { return time_diff(reset); }
// Raised by the periodic version check on its own thread once the installed game differs from the
// master's version, so the answer can change between two script calls.
bool is_launcher_restart_needed() { return launcher_state().launcherRestartNeeded; }
// A separate flag from the one above: the version check in gameVersionCheck.cpp does not touch it.
bool launcher_has_update() { return launcher_state().restartRequestFound; }

// The natives in their registration order. Each row of the table is one
// add_native; the rows that other areas provide go in at their numbers.
void add_natives(Sqglue::Table &t)
{
  // The number in angle brackets is the count of script arguments plus one, for the object
  // Squirrel passes as this. checkGameVersion takes five arguments and has 6;
  // isLauncherRestartNeeded takes none and has 1. Changing a handler's parameters means changing
  // its number too.
  add_native_last_optional<6>(t, "setupCDN", native_setup_cdn); // 1
  // The callback belongs to the single check made by the call itself. A period above 0 also starts
  // the repeating thread, whose finding shows through isLauncherRestartNeeded and not through the
  // callback.
  add_native<6>(t, "checkGameVersion", check_game_version);       // 2
  add_native<4>(t, "enableContentPack", enable_content_pack);      // 3
  add_native<3>(t, "enableContentPacks", enable_content_packs);    // 4
  add_native<5>(t, "setPackPriority", set_pack_priority);          // 5
  add_native<4>(t, "getPackFilesSize", get_pack_files_size);       // 6
  add_native<4>(t, "getPacksFilesSize", get_packs_files_size);     // 7
  // A raw SQFUNCTION, so its count is an ordinary argument here and not a template one;
  // getRespatchStep below is the only other such row.
  add_vm_native(t, "getKavpFiles", get_kavp_files_native, 3);     // 8
  add_native_last_optional<7>(t, "checkFilesFast", check_files_fast); // 9
  add_native<8>(t, "updateKavp", update_kavp);           // 10
  add_native<4>(t, "checkKavpSign", check_kavp_sign); // 11
  add_native<4>(t, "updateGameVersion", update_game_version); // 12
  add_native<3>(t, "getLocalGameVersion", get_local_game_version);             // 13
  add_native<3>(t, "pauseDownload", pause_download);                            // 14
  add_native<3>(t, "resumeDownload", resume_download);                          // 15
  add_native<3>(t, "stopDownload", stop_download);                              // 16
  add_native<3>(t, "ignoreFileTimeInFastCheck", ignore_file_time_in_fast_check); // 17
  add_native<3>(t, "forceFileTimeInFastCheck", force_file_time_in_fast_check);   // 18
  add_native<9>(t, "downloadFiles", download_files); // 19
  add_native<2>(t, "overrideKavpmaster", native_override_kavpmaster);           // 20
  add_native<2>(t, "kavpmasterFallbackIp", native_kavpmaster_fallback_ip);       // 21
  add_native<2>(t, "kavpmasterFallbackHosts", native_kavpmaster_fallback_hosts); // 22
  add_native<3>(t, "kavpExist", kavp_exist);                          // 23
  add_vm_native(t, "getRespatchStep", get_respatch_step_native, 1);    // 24
  add_native<3>(t, "resetFastCheckResult", reset_fast_check_result); // 25
  add_native<6>(t, "uninstallGame", uninstall_game); // 26
  add_native<4>(t, "forceSeeding", force_seeding);   // 27
  add_native<2>(t, "setSeedingOn", set_seeding_on);                     // 28
  add_native<4>(t, "addCleanupMask", add_cleanup_mask);                 // 29
  add_native<4>(t, "addCleanupIgnoreMask", add_cleanup_ignore_mask);    // 30
  add_native<6>(t, "purifyGame", purify_game);                       // 31
  add_native<2>(t, "forceHttpSeed", force_http_seed);                 // 32
  add_native<3>(t, "forceAddPeer", force_add_peer);                   // 33
  add_native<2>(t, "setForeignCdnTimeout", set_foreign_cdn_timeout); // 34
  add_native<2>(t, "setDownloadLimit", set_download_limit);           // 35
  add_native<2>(t, "setUploadLimit", set_upload_limit);               // 36
  add_native<2>(t, "setDHT", set_dht);                                // 37
  add_native<2>(t, "setPeerExchange", set_peer_exchange);             // 38
  add_native<2>(t, "setUTP", set_utp);                                // 39
  add_native<3>(t, "getErrorDesc", get_error_desc); // 40
  // The last three rows are the natives defined in this file.
  add_native<2>(t, "getTimeDiff", get_time_diff);                          // 41
  add_native<1>(t, "isLauncherRestartNeeded", is_launcher_restart_needed); // 42
  add_native<1>(t, "launcherHasUpdate", launcher_has_update);              // 43
}
} // namespace

// Seconds since the stored start, which the first call sets. With a first call at second 1000 the
// answer is 0; at 1060 it is 60; a reset at 1100 gives 0, and a plain call at 1130 then gives 30.
int32_t time_diff(bool reset)
{
  const int64_t now = int64_t(time(nullptr));
  int64_t unset = -1;
  // Succeeds only while the start is still -1, so when several threads make the first call
  // together one of them sets it and the others keep that value. On failure the exchange
  // overwrites unset, which is not read again.
  time_diff_start.compare_exchange_strong(unset, now);
  // Stored before the difference is taken, so a resetting call answers 0 and not the time that had
  // passed until then. To get that time, a script has to ask without the flag first.
  if (reset)
    time_diff_start.store(now);
  return int32_t(now - time_diff_start.load());
}

void register_launcher_kavdownload(SqModules *modules)
{
  SQVM *vm = modules->getVM();
  // The same array goes to the VM here and into the module's own table below, so a constant added
  // to kConstants reaches both places without further changes.
  set_const_table_ints(vm, kConstants);
  Sqglue::Table exports(vm);
  set_int_constants(exports, kConstants);
  add_natives(exports);
  // Comes last, when the table already holds both the constants and the natives. The string is the
  // name the module is registered under, so scripts depend on its exact spelling.
  modules->addNativeModule("launcher.kavdownload", exports);
}
} // namespace kavdownload
