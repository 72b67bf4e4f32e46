// resUpd: the pack list and every pack header it names.
#include <launcher/gameResPatch.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsFileStreams.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cstring>

namespace
{
// Turns a res pack list into records of texture packs and resource packs, either from the packs on
// disk or from the headers kept in a mounted image. resUpd settles the pack folder, walks both
// blocks of the list, confines each name to that folder and passes the path to load_listed_pack,
// which opens the file and lets the given loader fill one record. A name that is refused, skipped
// or fails to load is left out and the walk goes on. An unreadable list or a cancel ends it with
// false.
const char CACHE_SUFFIX[] = "cache.bin";

// Opens one listed pack and appends its record; false leaves it out.
template <typename Info, typename Load>
bool load_listed_pack(std::vector<std::unique_ptr<Info>> &list, const char *path, bool from_image, Load load)
{
  FileHandle fp = file_open(path, res_patch_open_flags());
  if (!fp)
  {
    if (!res_patch_skip_missing())
      logerr("failed to open %s", path);
    else if (res_patch_verbose())
      logdbg("skipping old pack (not on disk): %s", path);
    return false;
  }
  // An image entry gives only the bytes available, so file_len stays -1. A pack on disk gives its
  // size for both, or -1 for both when the stat fails.
  int64_t file_len = -1, avail = -1;
  if (from_image)
    avail = file_length(fp);
  else
  {
    FileStat st;
    file_len = file_stat(fp, st) == 0 ? st.size : -1;
    avail = file_len;
  }
  auto info = std::make_unique<Info>();
  bool ok;
  {
    // The inner scope ends the reader before file_close takes its handle away.
    LFileGeneralLoadCB crd(fp);
    ok = load(*info, crd, path, file_len, avail);
  }
  file_close(fp);
  if (ok)
    list.push_back(std::move(info));
  return ok;
}
} // namespace

bool resUpd(const char *list_path, const char *pack_folder, const char *out_folder, GrpPackList &grp, DxpPackList &dxp,
  std::vector<std::string> *grp_out, std::vector<std::string> *dxp_out, bool from_image,
  IGameResPatchProgressBar *pbar, bool is_old)
{
  // The list comes with a downloaded image: a broken one fails this load
  // with a report, never the program.
  constexpr int ROBUST_LOAD_RESTORING_FLAGS = 1 | 4;
  DataBlock blk;
  if (!list_path || !blk.loadWithFlags(list_path, ROBUST_LOAD_RESTORING_FLAGS))
  {
    logerr("cannot load res pack list: %s", list_path ? list_path : "");
    return false;
  }
  // Without a pack folder the packs are looked for beside the list itself.
  char folder[TARS_MAX_PATH];
  if (pack_folder)
    snprintf(folder, sizeof(folder), "%s", pack_folder);
  else
    get_file_location(folder, list_path);
  simplify_path(folder);
  if (!*folder)
    strcpy(folder, "./");
  append_slash(folder);

  int skipped[2] = {0, 0}; // texture packs, resource packs
  const char *const kinds[2] = {"ddsxTexPacks", "gameResPacks"};
  // A list with no such name at all gives a negative id: both kinds are passed over and the load
  // still succeeds, with nothing added.
  const int pack_nid = blk.getNameId("pack");
  for (int kind = 0; kind < 2; kind++)
  {
    const DataBlock *list = blk.getBlockByName(kinds[kind]);
    if (!list || pack_nid < 0)
      continue;
    std::vector<std::string> *out_paths = kind == 0 ? dxp_out : grp_out;
    for (uint32_t j = 0; j < list->paramCount(); j++)
    {
      if (list->getParamNameId(j) != pack_nid || list->getParamType(j) != DataBlock::TYPE_STRING)
        continue;
      if (pbar && pbar->isCancelled())
        return false;
      const char *entry = list->getStrByIndex(j);
      // Entries come with the downloaded pack list: each one stays inside
      // the pack folder, and in the output folder.
      char path[TARS_MAX_PATH], out_path[TARS_MAX_PATH] = "";
      if (!join_confined_path(path, sizeof(path), folder, entry) ||
          (out_paths && !join_confined_path(out_path, sizeof(out_path), out_folder ? out_folder : "", entry)))
      {
        logerr("resUpd: %s: refused pack name <%s>", list_path, entry);
        continue;
      }
      // The filter sees the plain pack path, before the image suffix is added.
      if (pbar && pbar->skipPack(path))
      {
        if (res_patch_verbose())
          logdbg("skipped %s", path);
        skipped[kind]++;
        continue;
      }
      if (from_image)
      {
        // The suffix goes straight onto the name, so res/a.grp becomes res/a.grpcache.bin; the
        // test keeps room for it and the closing zero.
        if (strlen(path) + strlen(CACHE_SUFFIX) >= sizeof(path))
        {
          logerr("failed to open %s", path);
          continue;
        }
        strcat(path, CACHE_SUFFIX);
      }
      bool loaded = kind == 0 ? load_listed_pack(dxp, path, from_image, load_dxp_pack_info)
                              : load_listed_pack(grp, path, from_image, load_grp_pack_info);
      // Only a loaded pack gets an output path. This keeps paths and records in step, as run_phase
      // pairs them by index.
      if (loaded && out_paths)
        out_paths->push_back(out_path);
    }
  }
  logdbg("%s: loaded %d grp(s) and %d dxp(s) from %s; skipped %d grp and %d dxp", is_old ? "OLD" : "NEW",
    int(grp.size()), int(dxp.size()), list_path, skipped[1], skipped[0]);
  return true;
}
