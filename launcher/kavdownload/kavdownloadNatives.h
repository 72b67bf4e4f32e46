#pragma once
// The natives of "launcher.kavdownload", one function each, as the
// module's table (kavdownloadModule.cpp) adds them.
#include <launcher/kavdownloadArgs.h>

#include <string>
#include <vector>

namespace kavdownload
{
// ---- game folder project actions (projectActions.cpp) ----
void check_files_fast(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_result, ValueArg on_broken);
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
