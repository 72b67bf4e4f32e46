#pragma once
// The natives of "launcher.kavdownload", one function each, as the
// module's table (kavdownloadModule.cpp) adds them.
#include <launcher/kavdownloadArgs.h>

#include <kav/kavPath.h>
#include <kav/kavSync.h>

#include <string>
#include <vector>

class KavBetterThread;

class IScriptCall;

namespace kavdownload
{
// ---- game folder project actions (projectActions.cpp) ----
// The last function (a resume of an interrupted download) may be left out.
void check_files_fast(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_result, ValueArg on_broken,
  ValueArg on_resume);
void update_kavp(StringArg folder, StringArg name, StringArg tag, ValueArg on_progress, ValueArg on_state,
  ValueArg on_done, ValueArg on_error);
void update_game_version(StringArg folder, StringArg name, ValueArg callbacks);
void download_files(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_state, ValueArg on_done,
  ValueArg on_error, ValueArg on_network, ValueArg on_pack);
void uninstall_game(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_done, ValueArg on_error);
void force_seeding(StringArg folder, StringArg name, ValueArg on_network);
void purify_game(StringArg folder, StringArg name, ValueArg masks, ValueArg ignore_masks, ValueArg on_done);
// A mask argument as a list: a string is one mask, an array one per
// element (each a string); in ignore mode null is the empty list. False,
// with the reason logged, for anything else.
bool collect_mask_list(const Sqglue::Object &value, std::vector<std::string> &list, bool ignore_mode);

// The manifest file of a game folder's project: "<folder>/<name>.kavp";
// false when the name would leave the folder.
bool kavp_path_of(const char *folder, const char *name, KavPath &out);

// ---- control and queries that start no action (projectQueries.cpp) ----
bool pause_download(StringArg folder, StringArg name);
bool resume_download(StringArg folder, StringArg name);
void stop_download(StringArg folder, StringArg name);
std::string get_error_desc(StringArg folder, StringArg name);
std::string get_local_game_version(StringArg folder, StringArg name);
bool check_kavp_sign(StringArg folder, StringArg name, StringArg key);
bool kavp_exist(StringArg folder, StringArg name);
void reset_fast_check_result(StringArg folder, StringArg name);
void ignore_file_time_in_fast_check(StringArg folder, StringArg name);
void force_file_time_in_fast_check(StringArg folder, StringArg name);
// [current step, step count] of the resource patch.
SQInteger get_respatch_step_native(SQVM *vm);
void set_seeding_on(FlagArg on);
void enable_content_pack(StringArg folder, StringArg name, StringArg pack);
void enable_content_packs(StringArg folder, StringArg name);
void set_pack_priority(StringArg folder, StringArg name, StringArg pack, IntArg priority);
int64_t get_pack_files_size(StringArg folder, StringArg name, StringArg pack);
int64_t get_packs_files_size(StringArg folder, StringArg name, ValueArg packs);
void add_cleanup_mask(StringArg folder, StringArg name, ValueArg masks);
void add_cleanup_ignore_mask(StringArg folder, StringArg name, ValueArg masks);

// ---- the game version check (gameVersionCheck.cpp) ----
// Asks the session whether the folder's installed manifest is still the
// master's version (`tag` empty: none). With `call`, it is told the answer
// (true: differs, or no manifest is installed) and 0 comes back at once;
// without one, the answer is waited for (until it comes, `stop` or the
// script VM's stop) and returned (1 differs, 0 not or stopped). A missing
// manifest answers 1 at once; a request the session refused -1, telling
// nobody; empty texts 0, telling nobody.
int32_t check_game_update(const std::string &folder, const std::string &name, const std::string &tag,
  IScriptCall *call, KavEvent *stop);
void check_game_version(StringArg folder, StringArg name, StringArg tag, ValueArg callback, IntArg period);
// The "Periodic version check" thread (not started): a waited check each
// `period_s` seconds until the version differs, its stop or the script VM's
// stop. checkGameVersion hands one per process to the script thread pool.
KavBetterThread *make_version_checker(const std::string &folder, const std::string &name, const std::string &tag,
  int32_t period_s);

// ---- the manifest files table (kavpFilesTable.cpp) ----
// Pushes {files, packs, size} for the manifest of the project of (folder,
// name); false, pushing nothing, when the project has no manifest.
bool build_kavp_files_table(SQVM *vm, const char *folder, const char *name);
SQInteger get_kavp_files_native(SQVM *vm);

// ---- the downloader root's network settings (networkNatives.cpp) ----
void force_http_seed(ValueArg seeds);
bool force_add_peer(StringArg host, IntArg port);
void set_foreign_cdn_timeout(IntArg seconds);
void set_download_limit(IntArg limit);
void set_upload_limit(IntArg limit);
void set_dht(FlagArg on);
void set_peer_exchange(FlagArg on);
void set_utp(FlagArg on);
} // namespace kavdownload
