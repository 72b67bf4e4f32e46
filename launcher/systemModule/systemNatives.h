#pragma once
// The natives of "launcher.system" that do real work, as the binding calls
// them (script thread). Texts are returned through result_text.
#include <nuvel/nuvel.h>
#include <nuvel/sqglueObject.h>

#include <cstdint>
#include <string_view>

namespace launchersystem
{
// The module's one result buffer: the binding copies the text into a
// script string before any other native runs. An empty text is the shared
// empty string, never the buffer.
const char *result_text(std::string_view text);

// ---- paths, resources, processes, system information ----
int64_t get_free_disk(const char *path);
const char *make_full_path(const char *base, const char *relative);
const char *get_game_dir_text();
const char *get_resource(const char *name);
bool does_resource_exist(const char *name);
const char *get_resource_localized(const char *name);
bool add_localization_with_lang(const char *csv_name, const char *language);
bool shell_execute_native(const char *file, const char *parameters, const char *directory, int32_t show_mode);
bool execute_process(const char *file, const char *parameters, const char *directory, int32_t show_mode);
bool execute_process_and_wait_async(const char *file, const char *parameters, const char *directory, bool flag,
  const Sqglue::Object &callback);
const char *gpu_name_underscore();
const char *system_location();
// getResolutions(minWidth, minHeight): its two integers checked as the
// binding checks them; a new array of texts.
SQInteger get_resolutions_native(SQVM *vm);

// ---- file workers (each on a worker of the script thread pool) ----
void zip_folder(const char *folder, const char *zip_path, const Sqglue::Object &callback);
void remove_tree(const char *path, const Sqglue::Object &callback);
void remove_empty_subfolders(const char *path, const Sqglue::Object &callback);
void cleanup_logs(const Sqglue::Object &entries);

// ---- mounts: a developer's folder, a project's manifest zip sections ----
bool mount_dir(const char *mount_name, const char *folder);
// Nothing when a text is empty; the project (made on first use) keeps the
// handler of the section, replacing one it had.
void kavp_section_zip_handler(const char *game_folder, const char *project_name, const char *section,
  const char *mount_name, const Sqglue::Object &callback, bool check_sign);
// False for an empty text, a project without handlers or without its
// manifest file; else the sections are mounted now.
bool kavp_handle_zip_section(const char *game_folder, const char *project_name);
} // namespace launchersystem
