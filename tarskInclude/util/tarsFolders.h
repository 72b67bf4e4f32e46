#pragma once
// Named folders: well-known places of the user and of the program under
// fixed names ("exedir", "gamedir", "gamedatadir", "tempdir",
// "localappdata", "commonappdata", "downloads"), plus names added by
// configuration. No lock: set up before other threads use it.
#include <util/tarsMemString.h>

class DataBlock;

void folders_init(const char *app_name);
// `pattern` is "text{known name}text"; a name already registered keeps its
// path. Other patterns register the empty path.
void folders_add_location(const char *name, const char *pattern, bool create);
const char *folders_get_location(const char *name, const char *def);
void folders_remove_location(const char *name);
// Every string param of `blk` becomes a location (param name → pattern),
// created on disk. Ignored before folders_init.
void folders_load_overrides(const DataBlock &blk);

MemString folders_get_exe_dir(); // ends in "/"
MemString folders_get_game_dir();
MemString folders_get_game_data_dir();
MemString folders_get_temp_dir();
MemString folders_get_local_app_data_dir();
MemString folders_get_common_app_data_dir();
MemString folders_get_downloads_dir();
