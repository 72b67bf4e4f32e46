// The global settings block, its getters and the settings loader.
#include <debug/tarsLog.h>
#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsBlkPacked.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsVromfs.h>
#include <startup/tarsSettings.h>

#include <string>
#include <vector>

namespace
{
DataBlock &settings_block()
{
  static DataBlock blk;
  return blk;
}
DataBlock &aux_block()
{
  static DataBlock blk;
  return blk;
}
// Stands in until install_settings_getters runs, so an early call gets null instead of jumping
// through a null pointer.
DataBlock *no_settings() { return nullptr; }
DataBlock *settings_getter() { return &settings_block(); }
DataBlock *aux_getter() { return &aux_block(); }

bool load_file_with_flags(DataBlock &blk, const char *path, int flags)
{
  return datablock_load_with_flags(blk, flags, DataBlock::acceptUntypedParams, [&] { return blk.load(path); });
}

// "<name>.<platform>.patch" beside the settings file.
std::string patch_name(const std::string &path, const char *suffix)
{
  std::string base = path;
  size_t dot = base.rfind('.');
  size_t slash = base.find_last_of('/');
  // Only a final ".blk" of the last path part is cut: "cfg/settings.blk" gives
  // "cfg/settings.macosx.patch", while "a.txt" keeps its ending.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && base.compare(dot, 4, ".blk") == 0 &&
      dot + 4 == base.size())
    base.resize(dot);
  return base + "." + suffix + ".patch";
}

void apply_patch(DataBlock &blk, const std::string &path)
{
  int flags = DF_READ | DF_QUIET;
  if (VromfsFileData d = vromfs_find_file_data(path.c_str()))
  {
    // Only the fact that the file is in a pack matters; the patch is then opened with
    // DF_VROMFS_ONLY.
    release_vromfs_lookup(d);
    flags |= DF_VROMFS_ONLY;
  }
  std::string patch = patch_name(path, "macosx");
  FileHandle fp = file_open(patch.c_str(), flags);
  if (!fp)
    return;
  int len = file_length(fp);
  // Three bytes more than the file, for two newlines and a NUL. A 10-byte patch gets 13, and 12 go
  // to the parser.
  std::vector<char> text(size_t(len > 0 ? len : 0) + 3, 0);
  int got = len > 0 ? file_read(fp, text.data(), len) : 0;
  file_close(fp);
  if (got < 0)
    got = 0;
  // After a short read the ending must follow the bytes really read.
  text.resize(size_t(got) + 3);
  text[size_t(got)] = '\n';
  text[size_t(got) + 1] = '\n';
  text[size_t(got) + 2] = 0;
  // Parsed on its own and merged, so a patched param replaces the file's
  // instead of standing behind it as a second one of the same name.
  DataBlock parsed;
  bool ok = datablock_load_with_flags(parsed, 0, DataBlock::acceptUntypedParams,
    [&] { return parsed.loadText(text.data(), got + 2, ".patch"); });
  if (ok)
    merge_override_block(blk, parsed);
  // A failed patch changes nothing; at most 2048 bytes are logged.
  if (!ok)
    log_message(LOGLEVEL_ERR, "Content of `%s`:\n%.*s%s", patch.c_str(), got < 2048 ? got : 2048, text.data(),
      got > 2048 ? "..." : "");
  log_message(ok ? LOGLEVEL_DEBUG : LOGLEVEL_ERR, "%s: patching with %s - %s", "dgs_load_settings_blk", patch.c_str(),
    ok ? "OK" : "Failed!");
}

void apply_streaming_file(DataBlock &blk, bool streaming)
{
  const char *file = blk.getStr("texStreamingFile", nullptr);
  if (!file)
    return;
  // With streaming off the outside file isn't read; the settings just get the block.
  if (!streaming)
  {
    blk.addBlock("texStreaming");
    return;
  }
  // Outside data: a missing file or block is reported and the settings keep
  // what they have.
  std::string name = file;
  DataBlock loaded;
  if (!loaded.load(name.c_str()))
  {
    log_message(LOGLEVEL_ERR, "failed to load texStreamingFile=%s", name.c_str());
    return;
  }
  const DataBlock *ts = loaded.getBlockByName("texStreaming");
  if (!ts)
  {
    log_message(LOGLEVEL_ERR, "failed to get %s block in texStreamingFile=%s", "texStreaming", name.c_str());
    return;
  }
  // Reached only with the new block in hand. Every block and file param of these names goes, so
  // the added block is the only one.
  while (blk.removeBlock("texStreaming"))
  {
  }
  while (blk.removeParam("texStreamingFile"))
  {
  }
  blk.addNewBlockFrom(ts, "texStreaming");
}
} // namespace

DataBlock *(*dgs_get_settings)() = no_settings;
DataBlock *(*get_aux_settings)() = no_settings;

void install_settings_getters()
{
  dgs_get_settings = settings_getter;
  get_aux_settings = aux_getter;
}

void engine_shutdown()
{
  // The blocks let go of their shared maps first, so the release calls below can find them unused.
  settings_block().resetAndReleaseRoNameMap();
  aux_block().resetAndReleaseRoNameMap();
  release_unused_shared_name_maps();
  release_unused_shared_dictionaries();
}

// Later steps win: file, streaming block, patch, then overrides.
void dgs_load_settings_blk(const DataBlock *cmdline_overrides, const char *path, const DataBlock *file_overrides,
  bool force_default, bool keep_as_given, bool streaming)
{
  DataBlock &blk = settings_block();
  // Copied before loading, as the remembered path lives in the block that the load fills.
  std::string used = path ? path : blk.getStr("__settings_blk_path", "settings.blk");
  load_file_with_flags(blk, used.c_str(), 1);
  apply_streaming_file(blk, streaming);
  apply_patch(blk, used);

  auto has_content = [](const DataBlock *b) { return b && (b->paramCount() || b->blockCount()); };
  if (has_content(cmdline_overrides) || has_content(file_overrides))
  {
    // The command line is merged over the override file, so it wins. A separate copy is needed
    // because apply_overrides removes refused entries from it.
    DataBlock merged;
    if (file_overrides)
      merged.setFrom(file_overrides);
    if (cmdline_overrides)
      merge_override_block(merged, *cmdline_overrides);
    if (merged.paramCount() || merged.blockCount())
      apply_overrides(blk, merged, force_default, keep_as_given, false);
  }
  // Set last, so no loaded or overriding param replaces it; a later call without a path loads the
  // same file.
  blk.setStr("__settings_blk_path", used.c_str());
  blk.clearParseFlags(1);
}

void load_settings_with_overrides(bool apply_cmdline, const char *path, const char *override_file,
  bool force_default, bool keep_as_given, bool streaming)
{
  DataBlock fileOverrides, cmdline;
  // A missing override file leaves an empty block, which the loader ignores.
  if (override_file && file_exists(override_file))
    load_file_with_flags(fileOverrides, override_file, 1);
  if (apply_cmdline)
    apply_config_overrides(cmdline, nullptr);
  dgs_load_settings_blk(&cmdline, path, &fileOverrides, force_default, keep_as_given, streaming);
}
