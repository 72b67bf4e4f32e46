// The patch run: every new pack built from its new header and the data old
// packs already hold, then the new pack-header image stored.
#include <launcher/gameResPatch.h>
#include <launcher/textureMetaData.h>

#include "packFile.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsVromfsLoad.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <osApiWrappers/tarsVromfs.h>
#include <util/tarsStrCase.h>

#include <algorithm>
#include <cstring>

using res_patch::copy_pack_range;
using res_patch::PackFile;
using res_patch::TempPackFile;

namespace
{
// Rebuilds changed packs from data the old packs already hold and measures how much is left to
// download. patch_update_game_resources mounts the old and the new image in turn to collect pack
// records through resUpd, then runs run_phase for resource packs and after that for texture packs.
// A phase passes over packs whose header already matches; for the others it prepares a temporary
// file, lets patch_entries copy what find_res or find_tex locates, and renames the file into
// place. The new image is saved after both phases. Sizes gathered in Counters become the
// statistics and the returned percentage.
constexpr int64_t MAX_IMAGE_FILE_SIZE = int64_t(128) << 20;

// Bytes for the packs of one kind. What is neither reused nor identical still has to be
// downloaded.
struct Counters
{
  int64_t total = 0, reused = 0, identical = 0;
};

// Byte progress of one phase, reported in per-mille.
class PhaseProgress
{
public:
  PhaseProgress(IGameResPatchProgressBar *pbar, int64_t total) : pbar(pbar), total(total) {}
  void add(int64_t n)
  {
    done += n;
    // With 3 of 12 bytes done this reports 250. A phase of zero bytes reports nothing, which also
    // avoids the division by zero.
    if (pbar && total > 0)
      pbar->setProgress(int(std::clamp<int64_t>(done * 1000 / total, 0, 1000)));
  }

private:
  IGameResPatchProgressBar *pbar;
  int64_t total, done = 0;
};

// The old packs of one kind with their readers, opened on first use. A pack
// that a new pack replaces leaves the list.
template <typename Info>
class OldPacks
{
public:
  // readers runs parallel to list, one slot for each pack, so the list must change only through
  // remove() while this object lives.
  explicit OldPacks(std::vector<std::unique_ptr<Info>> &list) : list(list), readers(list.size()) {}
  PackFile *reader(int i)
  {
    // A pack that fails to open keeps its closed reader in the slot: later calls get null at once
    // and do not try the file again.
    auto &r = readers[size_t(i)];
    if (!r)
    {
      r = std::make_unique<PackFile>();
      r->openRead(list[size_t(i)]->path.c_str());
    }
    return r->isOpen() ? r.get() : nullptr;
  }
  int preferred(const std::string &path) const
  {
    // The old pack with the same path, compared without regard to case, or -1 if there is none.
    for (size_t i = 0; i < list.size(); i++)
      if (str_icmp(list[i]->path.c_str(), path.c_str()) == 0)
        return int(i);
    return -1;
  }
  void remove(int i)
  {
    // Both vectors lose the same index. Packs behind it move down by one, so an index found
    // earlier is stale after this call.
    list.erase(list.begin() + i);
    readers.erase(readers.begin() + i);
  }

  std::vector<std::unique_ptr<Info>> &list;

private:
  std::vector<std::unique_ptr<PackFile>> readers;
};

struct PhaseContext
{
  IGameResPatchProgressBar *pbar;
  Counters &counters;
  PhaseProgress &progress;
  bool cancelled() const { return pbar && pbar->isCancelled(); }
};

// The entries of one new resource pack; false when cancelled.
bool patch_entries(const GrpPackInfo &np, OldPacks<GrpPackInfo> &old, int preferred, TempPackFile *tmp,
  PhaseContext &ctx)
{
  for (size_t k = 0; k < np.entries.size(); k++)
  {
    if (ctx.cancelled())
      return false;
    const int64_t size = np.sizes[k];
    int op = -1, oe = -1;
    // find_res is true only for equal sizes, so the entry can be copied whole. Without a match its
    // range in the new pack is left alone and its bytes stay out of reused.
    if (find_res(old.list, preferred, np.resName(k), size, op, oe))
    {
      PackFile *rd = old.reader(op);
      if (!rd)
        continue;
      // A dry run has no temporary file and counts what it would copy. The reader is still opened
      // first, so an unreadable old pack does not count as a source.
      if (!tmp)
        ctx.counters.reused += size;
      else if (copy_pack_range(*rd, old.list[size_t(op)]->entries[size_t(oe)].dataOfs, tmp->file(), np.entries[k].dataOfs,
                 size))
        ctx.counters.reused += size;
    }
    ctx.progress.add(size);
  }
  return true;
}

// The textures of one new texture pack; false when cancelled.
bool patch_entries(const DxpPackInfo &np, OldPacks<DxpPackInfo> &old, int preferred, TempPackFile *tmp,
  PhaseContext &ctx)
{
  TextureMetaData meta;
  MemString base;
  const size_t count = np.records.size();
  for (size_t k = 0; k < count; k++)
  {
    if (ctx.cancelled())
      return false;
    const int64_t ofs = np.records[k].dataOfs, size = np.records[k].packedSize;
    // Bytes up to the next multiple of 8: a texture at 100 with 30 bytes ends at 130 and gets 6,
    // so that the next can start at 136. The last texture gets none.
    const int64_t pad = k + 1 < count ? (-(ofs + size)) & 7 : 0;
    // An undecodable suffix gives no base name: the texture counts as new.
    const char *name = meta.decodeFromName(np.texName(k), &base);
    int op = -1, ot = -1;
    if (name && find_tex(old.list, preferred, name, np.headers[k], size, op, ot))
    {
      PackFile *rd = old.reader(op);
      if (!rd)
        continue;
      if (!tmp)
        ctx.counters.reused += pad + size;
      else
      {
        const DxpPackInfo::TexRecord &orec = old.list[size_t(op)]->records[size_t(ot)];
        // find_tex accepts a texture whose packed size differs, so only the part both packs have
        // is copied.
        const int64_t common = std::min(orec.packedSize, size);
        // Zeros up to the new size and alignment, never past the pack's end.
        const int64_t fill = std::min(pad + size - common, np.totalSize - (ofs + common));
        // With 100 bytes wanted, 80 in the old pack and a pad of 4, the copy takes 80 and 24 zeros
        // follow. If the copy fails, zeros cover whatever part of it was written and nothing is
        // counted as reused.
        if (copy_pack_range(*rd, orec.dataOfs, tmp->file(), ofs, common))
        {
          tmp->file().writeZerosAt(ofs + common, std::max<int64_t>(fill, 0));
          ctx.counters.reused += pad + size;
        }
        else
          tmp->file().writeZerosAt(ofs, common);
      }
    }
    ctx.progress.add(pad + size);
  }
  return true;
}

// Whether the file at `fp` starts with exactly `raw`; `short_read` tells a
// file shorter than the header.
bool starts_with(FileHandle fp, const PackHeaderBytes &raw, bool &short_read)
{
  std::vector<uint8_t> head(raw.size());
  int got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the header is full or
  // nothing more comes.
  while (got < int(head.size()))
  {
    int n = file_read(fp, head.data() + got, int(head.size()) - got);
    if (n <= 0)
      break;
    got += n;
  }
  short_read = got < int(head.size());
  return !short_read && memcmp(head.data(), raw.data(), raw.size()) == 0;
}

// One phase: every new pack of a kind. -1 when cancelled, else 0.
template <typename Info>
int run_phase(std::vector<std::unique_ptr<Info>> &fresh, const std::vector<std::string> &out_paths,
  std::vector<std::unique_ptr<Info>> &old_list, const char *kind, bool dry_run, bool has_cache,
  const std::string &game_root, const std::string &out_root, IGameResPatchProgressBar *pbar, Counters &counters)
{
  // The full size of every new pack is the 100 percent mark, including packs that turn out
  // identical or are skipped.
  int64_t phase_total = 0;
  for (auto &p : fresh)
    phase_total += p->totalSize;
  PhaseProgress progress(pbar, phase_total);
  PhaseContext ctx{pbar, counters, progress};
  // Works on the caller's list by reference: packs removed during the phase are gone from old_list
  // as well.
  OldPacks<Info> old(old_list);

  for (size_t i = 0; i < fresh.size(); i++)
  {
    if (ctx.cancelled())
      return -1;
    const Info &np = *fresh[i];
    const std::string &dest = out_paths[i];
    // The temporary file lies beside its destination, so that the final
    // rename replaces the destination in one step.
    const std::string temp = dest + ".1";

    FileHandle existing = file_open(np.path.c_str(), res_patch_open_flags());
    // Unless missing packs are to be skipped, a pack absent from disk goes on and is built like a
    // changed one.
    if (!existing && res_patch_skip_missing())
    {
      if (res_patch_verbose())
        logdbg("skipping %s %s (not on disk)", kind, np.path);
      progress.add(np.totalSize);
      continue;
    }
    // Counted after the skip above, so packs that are not on disk do not lower the percentage.
    counters.total += np.totalSize;
    if (existing)
    {
      bool short_read = false;
      bool same = starts_with(existing, np.rawHeader, short_read);
      file_close(existing);
      // The header alone decides; the data behind it is not compared. An identical pack stays in
      // the old list, so later packs can still take data from it.
      if (same)
      {
        if (res_patch_verbose())
          logdbg("skipping identical %s", np.path);
        if (const char *name = rooted_name(out_root.c_str(), temp.c_str()))
          (void)rooted_remove(out_root.c_str(), name);
        counters.identical += np.totalSize;
        progress.add(np.totalSize);
        continue;
      }
      if (short_read)
        logdbg("damaged %s", np.path);
    }

    // Looked up afresh for each new pack, because remove() shifts the indices.
    const int preferred = old.preferred(np.path);
    TempPackFile tmp;
    if (!dry_run)
    {
      if (!tmp.create(out_root, temp))
      {
        logerr("failed to create temp: %s", temp);
        continue;
      }
      // The full length up front, then the new header.
      const int64_t length = std::max<int64_t>(np.totalSize, int64_t(np.rawHeader.size()));
      // Writing the last four bytes sets the length: for a pack of 1000 bytes they go to offset
      // 996. The header must follow, since in a file that holds nothing else the two ranges
      // overlap.
      static const uint8_t zero4[4] = {};
      tmp.file().writeAt(length - 4, zero4, 4);
      tmp.file().writeAt(0, np.rawHeader.data(), int64_t(np.rawHeader.size()));
    }
    // The header came with the new image, so none of it is left to download.
    counters.reused += int64_t(np.rawHeader.size());
    progress.add(int64_t(np.rawHeader.size()));

    if (!patch_entries(np, old, preferred, dry_run ? nullptr : &tmp, ctx))
      return -1; // the temporary file goes with `tmp`

    // Its file is about to be replaced: later packs cannot take data from it.
    if (preferred >= 0)
      old.remove(preferred);
    if (!dry_run)
    {
      // Comes after old.remove, so the old pack's reader has already been dropped when the rename
      // replaces that file.
      if (!tmp.commit(dest))
      {
        logerr("failed to rename %s to %s", temp, dest);
        continue;
      }
      // With a cache the finished pack lies there, and the outdated one in the game folder is
      // removed. Without a cache the rename has already replaced it.
      if (const char *name = has_cache ? rooted_name(game_root.c_str(), np.path.c_str()) : nullptr)
        (void)rooted_remove(game_root.c_str(), name);
    }
  }
  return 0;
}

// Rounds down, so 2 of 3 gives 66. An empty total counts as complete and gives 100.
int64_t percent(int64_t part, int64_t total) { return total > 0 ? std::clamp<int64_t>(part * 100 / total, 0, 100) : 100; }

// Mounts an image under the images' mount folder for the time of a load.
class ScopedImageMount
{
public:
  ScopedImageMount(VromfsDump *image, const char *folder) : image(image)
  {
    // The folder is kept in the object, so the pointer handed to add_vromfs stays valid until the
    // destructor unmounts the image.
    snprintf(dir, sizeof(dir), "%s", folder);
    add_vromfs(image, true, dir);
  }
  ~ScopedImageMount() { remove_vromfs(image); }
  // A full mount table leaves the image out: its files would then be
  // looked for on disk.
  bool mounted() const { return get_vromfs_mount_dir(image) != nullptr; }
  // A copy would unmount the same image a second time.
  ScopedImageMount(const ScopedImageMount &) = delete;
  ScopedImageMount &operator=(const ScopedImageMount &) = delete;

private:
  VromfsDump *image;
  char dir[TARS_MAX_PATH];
};

// Owns an image allocated from default_allocator and returns it there, on every early return too.
// reset() may be called ahead of the destructor, since the pointer is cleared.
struct ImageBlock
{
  VromfsDump *image = nullptr;
  ~ImageBlock() { reset(); }
  void reset()
  {
    if (image)
      default_allocator->free(image);
    image = nullptr;
  }
};

void log_results(const ResPatchStats &s, bool dry_run)
{
  int64_t total = s.grpTotal + s.dxpTotal;
  // With a total of 1000, 600 reused and 300 identical, 100 bytes remain to download.
  int64_t grp_dl = s.grpTotal - s.grpReused - s.grpIdentical, dxp_dl = s.dxpTotal - s.dxpReused - s.dxpIdentical;
  logdbg("patch_update_game_resources results:\n"
         "    GRP (total/reused/ident)  %11lld / %11lld / %11lld\n"
         "    DxP (total/reused/ident)  %11lld / %11lld / %11lld\n"
         "    Reuse    (GRP/DxP/total)  %3lld%% / %3lld%% / %3lld%%\n"
         "    Download (GRP+DxP=total)  %11lld + %11lld = %11lld\n"
         "    %s\n",
    s.grpTotal, s.grpReused, s.grpIdentical, s.dxpTotal, s.dxpReused, s.dxpIdentical,
    percent(s.grpReused + s.grpIdentical, s.grpTotal), percent(s.dxpReused + s.dxpIdentical, s.dxpTotal),
    percent(s.grpReused + s.grpIdentical + s.dxpReused + s.dxpIdentical, total), grp_dl, dxp_dl, grp_dl + dxp_dl,
    dry_run ? "NO DATA CHANGED" : "FILES UPDATED");
}

std::string join2(const char *a, const char *b) { return std::string(a) + "/" + b; }
} // namespace

bool find_res(const GrpPackList &old, int preferred, const char *name, int64_t new_size, int &pack_out, int &entry_out)
{
  // The outputs are set as soon as the name is found, even if the size then differs and find_res
  // returns false.
  auto search = [&](int i) {
    int e = old[size_t(i)]->findRes(name);
    if (e < 0)
      return false;
    const GrpPackInfo &op = *old[size_t(i)];
    pack_out = i;
    entry_out = e;
    if (res_patch_verbose() && op.sizes[size_t(e)] != new_size)
      logdbg("res %-40s differs: %7d != %7d, found at %s:%d (%s)", name, new_size, op.sizes[size_t(e)], op.path, e,
        op.resName(size_t(e)));
    if (i != preferred)
      logdbg("moved res: %s  sz=%d", name, new_size);
    return true;
  };
  // The pack being replaced is searched first, then the others in list order. The first pack
  // holding the name decides: a size mismatch there does not send the search on to another pack.
  bool found = preferred >= 0 && preferred < int(old.size()) && search(preferred);
  for (int i = 0; !found && i < int(old.size()); i++)
    found = i != preferred && search(i);
  if (!found)
  {
    logdbg("new res: %s  sz=%d", name, new_size);
    return false;
  }
  // A resource of another size counts as changed, and the caller then copies nothing.
  return old[size_t(pack_out)]->sizes[size_t(entry_out)] == new_size;
}

bool find_tex(const DxpPackList &old, int preferred, const char *name, const DxpPackInfo::TexHeader &hdr,
  int64_t new_size, int &pack_out, int &tex_out)
{
  auto search = [&](int i) {
    int t = old[size_t(i)]->findTex(name);
    if (t < 0)
      return false;
    pack_out = i;
    tex_out = t;
    return true;
  };
  // Same order as in find_res: the preferred pack first, then the rest, and the first name match
  // ends the search.
  bool found = preferred >= 0 && preferred < int(old.size()) && search(preferred);
  for (int i = 0; !found && i < int(old.size()); i++)
    if (i != preferred && search(i))
    {
      found = true;
      logdbg("moved tex: %s  sz=%d", name, new_size);
    }
  if (!found)
  {
    logdbg("new tex: %s  sz=%d", name, new_size);
    return false;
  }
  const DxpPackInfo &op = *old[size_t(pack_out)];
  const DxpPackInfo::TexHeader &oh = op.headers[size_t(tex_out)];
  const int64_t old_size = op.records[size_t(tex_out)].packedSize;
  if (res_patch_verbose() && old_size != new_size)
    logdbg("tex %-40s differs: %7d != %7d, found at %s:%d (%s)", name, new_size, old_size, op.path, tex_out,
      op.texName(size_t(tex_out)));
  // Width, height and format must agree. The packed size may differ, which patch_entries evens out
  // with a shorter copy or zeros.
  bool same = oh.width == hdr.width && oh.height == hdr.height && oh.format == hdr.format;
  if (!same && res_patch_verbose())
    logdbg("tex %-40s differs: %4dx%-4x, %08X != %4dx%-4x, %08X", name, hdr.width, hdr.height, hdr.format, oh.width,
      oh.height, oh.format);
  return same;
}

int patch_update_game_resources(const char *root, const char *cache, const void *new_image, int64_t new_image_size,
  const char *mount, IGameResPatchProgressBar *pbar, bool dry_run, const char *cache_fn, const char *res_list_fn,
  ResPatchStats *stats)
{
  // The result is the percentage of bytes already at hand, 0 when there is no old image to start
  // from, and -1 on failure or cancel. new_image must stay valid to the end, as it is written out
  // last.
  root = root ? root : "";
  cache = cache ? cache : "";
  mount = mount ? mount : "";
  if (pbar)
    pbar->setStage(0);
  logdbg("patch_update_game_resources%s\n    root=<%s>\n    cache=<%s>\n    new_vfomfs_sz=%d\n    mount=<%s>\n"
         "    cache_fn=<%s> res_list_fn=<%s>\n",
    dry_run ? " [DRY RUN]" : "", root, cache, new_image_size, mount, cache_fn, res_list_fn);

  // The mount names a sub-folder of the game folder and may come with a
  // downloaded manifest: it never leads out of the game folder.
  char confined[TARS_MAX_PATH];
  // The dot means the game folder itself and is exempt from the check.
  if (strcmp(mount, ".") != 0 && !join_confined_path(confined, sizeof(confined), root, mount))
  {
    logerr("patch_update_game_resources: refused mount <%s>", mount);
    return -1;
  }

  // Declared ahead of the mounts below, so on an early return an image is unmounted before its
  // memory is freed.
  ImageBlock fresh, previous;
  fresh.image = new_image && new_image_size > 0 ? load_vromfs_dump_from_mem(new_image, new_image_size, default_allocator)
                                                : nullptr;
  if (!fresh.image)
  {
    logerr("failed to load new VROMFS ptr=%p sz=%d", new_image, new_image_size);
    return -1;
  }
  const std::string mount_path = join2(root, mount);
  const std::string old_image_path = join2(mount_path.c_str(), cache_fn);
  previous.image = load_vromfs_dump(old_image_path.c_str(), default_allocator);
  // Without the old image there are no old packs to draw on: 0 percent is reported, not an error.
  if (!previous.image)
  {
    logwarn("failed to load old VROMFS %s", old_image_path);
    return 0;
  }

  const bool has_cache = *cache != 0;
  // Null makes resUpd use the folder of the list file.
  const char *pack_folder = strcmp(mount, ".") == 0 ? nullptr : mount_path.c_str();
  const std::string out_folder = has_cache ? join2(cache, mount) : mount_path;
  const std::string list_path = join2(mount_path.c_str(), res_list_fn);
  // With root game, a mount of res gives game/ while dlc gives game/dlc/.
  std::string image_dir = std::string(root) + "/";
  if (strcmp(mount, "res") != 0)
    image_dir += std::string(mount) + "/";

  GrpPackList old_grp, new_grp;
  DxpPackList old_dxp, new_dxp;
  std::vector<std::string> grp_out, dxp_out;
  {
    // The list has the same path in both images, and the mounted one answers. The old image must
    // therefore be unmounted, at the end of this block, before the new one is mounted.
    ScopedImageMount m(previous.image, image_dir.c_str());
    if (!m.mounted() ||
        !resUpd(list_path.c_str(), pack_folder, nullptr, old_grp, old_dxp, nullptr, nullptr, false, pbar, true))
    {
      logerr("can't load old packs");
      return -1;
    }
  }
  {
    // Here the headers are read out of the image, and output paths are collected because these
    // packs will be written.
    ScopedImageMount m(fresh.image, image_dir.c_str());
    if (!m.mounted() || !resUpd(list_path.c_str(), pack_folder, out_folder.c_str(), new_grp, new_dxp, &grp_out,
                          &dxp_out, true, pbar, false))
    {
      logerr("can't load new pack headers");
      return -1;
    }
  }
  // Every byte still needed is in the records now.
  fresh.reset();
  previous.reset();
  if (pbar)
    pbar->setStage(1);

  Counters grp, dxp;
  // Packs are written below the folder they land in, never through a link.
  const std::string out_root = has_cache ? std::string(cache) : std::string(root);
  // Each phase uses up its own old list, so resources and textures never serve as sources for each
  // other.
  if (run_phase(new_grp, grp_out, old_grp, "grp", dry_run, has_cache, root, out_root, pbar, grp) < 0)
    return -1;
  if (pbar)
    pbar->setStage(2);
  if (run_phase(new_dxp, dxp_out, old_dxp, "dxp", dry_run, has_cache, root, out_root, pbar, dxp) < 0)
    return -1;
  if (pbar)
    pbar->setStage(3);

  // The new header image replaces the old one only when every pack is done,
  // and in one step: an interrupted run is simply run again.
  if (!dry_run && !save_file_committed(old_image_path.c_str(), [&](IGenSave &cwr) {
        // Writes the caller's bytes, not the loaded image, which was released before the phases
        // began.
        cwr.write(new_image, int(new_image_size));
        return true;
      }))
  {
    logerr("failed to write %s", old_image_path);
    return -1;
  }

  ResPatchStats s{grp.total, grp.reused, grp.identical, dxp.total, dxp.reused, dxp.identical};
  if (stats)
    *stats = s;
  log_results(s, dry_run);
  return int(percent(s.grpReused + s.grpIdentical + s.dxpReused + s.dxpIdentical, s.grpTotal + s.dxpTotal));
}

int patch_update_game_resources_from_file(const char *root, const char *new_image_path, const char *mount,
  IGameResPatchProgressBar *pbar, bool dry_run, const char *cache_fn, const char *res_list_fn, ResPatchStats *stats)
{
  FileHandle fp = file_open(new_image_path, DF_READ);
  // The size stays at -1 when the open or the stat fails, and the test below rejects it.
  FileStat st{-1, -1, -1, -1};
  int64_t len = fp && file_stat(fp, st) == 0 ? st.size : -1;
  logdbg("new_vromfs_fn=%s handle=%d  sz=%d\n", new_image_path, fp ? 1 : 0, len);
  // The limit of 134217728 bytes also keeps the later casts of the length to int in range.
  if (!fp || len < 0 || len > MAX_IMAGE_FILE_SIZE)
  {
    if (fp)
      file_close(fp);
    return -1;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(len));
  // An empty file skips the read and passes the length test, but is then refused as an image,
  // giving -1.
  int got = len ? file_read(fp, bytes.data(), int(len)) : 0;
  file_close(fp);
  if (got != int(len))
    return -1;
  // No cache is passed, so packs are replaced directly in the game folder.
  return patch_update_game_resources(root, nullptr, bytes.data(), len, mount, pbar, dry_run, cache_fn, res_list_fn,
    stats);
}
