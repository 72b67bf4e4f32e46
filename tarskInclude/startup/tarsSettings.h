#pragma once
// The engine's global settings block, its getters and the settings loader:
// the settings file, its platform patch, an override file and "config"
// command-line options, filtered by allow rules the settings file carries.
#include <ioSys/tarsDataBlock.h>

#include <functional>
#include <string>

#include <util/tarsOAHashNameMap.h>

// Answer null until install_settings_getters points them at the two blocks.
using settings_getter_t = DataBlock *(*)();
extern settings_getter_t dgs_get_settings;
extern settings_getter_t get_aux_settings;
void install_settings_getters();
// Resets both blocks (dropping their shared read-only names) and frees the
// cached pack name maps and dictionaries nobody holds.
void engine_shutdown();

using OverrideFilter = std::function<bool(const char *text)>;

void dgs_load_settings_blk(const DataBlock *cmdline_overrides, const char *path, const DataBlock *file_overrides,
  bool force_default, bool keep_as_given, bool streaming);
void load_settings_with_overrides(bool apply_cmdline, const char *path, const char *override_file,
  bool force_default, bool keep_as_given, bool streaming);
void apply_config_overrides(DataBlock &blk, const OverrideFilter &filter);
// `text` is "a/b/c:t=v": descends to a/b and merges "c:t=v" there.
void apply_config_override(DataBlock &blk, const char *text, const char *option_name);
void apply_overrides(DataBlock &target, DataBlock &overrides, bool force_default, bool keep_as_given, bool in_place);
void filter_allowed_overrides(DataBlock &blk, const DataBlock &rules, bool force_default);
void merge_override_block(DataBlock &target, const DataBlock &source);
void merge_override_block_in_place(DataBlock &target, const DataBlock &source);
OverrideFilter gen_default_override_filter(const NameMap *names);
// The text as the override log lines show it: hide_secret_text
// (util/tarsSecretText.h) with at most 255 bytes of the name.
std::string settings_override_log_text(const char *text);
