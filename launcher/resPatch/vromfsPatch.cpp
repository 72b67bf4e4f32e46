// Resource image patch: see launcher/vromfsPatch.h.
#include <launcher/gameResPatch.h>
#include <launcher/vromfsPatch.h>

#include "packFile.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsVromfsLoad.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsVromfsDump.h>
#include <util/tarsStrCase.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
int64_t round16(int64_t v) { return (v + 15) & ~int64_t(15); }

// Each file's data starts 8 modulo 16.
int64_t next_file_pos(int64_t end) { return end + (8 - end % 16 + 16) % 16; }

struct ListEntry
{
  const char *name;
  int64_t size; // 0: a duplicate
};

// Negative sizes have no layout; the list is refused as a whole.
bool read_list(const DataBlock &blk, std::vector<ListEntry> &out, int64_t &names_len)
{
  names_len = 0;
  for (uint32_t i = 0; i < blk.paramCount(); i++)
  {
    const char *name = blk.getName(blk.getParamNameId(i));
    if (!name)
      name = "";
    int64_t size = blk.getParamType(i) == DataBlock::TYPE_INT ? blk.getIntByIndex(i) : 0;
    if (size < 0)
    {
      logerr("patch_update_vromfs_pack: negative size %d for %s", int(size), name);
      return false;
    }
    out.push_back({name, size});
    names_len += int64_t(strlen(name)) + 1;
  }
  return true;
}

bool nothing_changed(const VromfsDump &old, const std::vector<ListEntry> &list)
{
  if (old.names.size() != list.size())
    return false;
  for (size_t i = 0; i < list.size(); i++)
  {
    const char *old_name = old.names[i];
    if (!old_name || strcmp(old_name, list[i].name) != 0)
      return false;
    int64_t old_size = i < old.data.size() ? old.data[i].size : -1;
    if (list[i].size != 0 && list[i].size != old_size)
      return false;
  }
  return true;
}

struct OldImage
{
  VromfsDump *pack = nullptr;
  ~OldImage() { free_vromfs_dump(pack, default_allocator); }
};
} // namespace

int64_t vromfs_patch_header_size(int64_t count, int64_t names_len)
{
  return 24 + 48 + round16(8 * count) + round16(names_len) + round16(36 * count);
}

int patch_update_vromfs_pack(const char *path, const DataBlock &new_files)
{
  if (!path || !file_exists(path))
  {
    logdbg("old vromfs pack doesn't exist at %s, skipping...", path ? path : "");
    return 0;
  }
  OldImage old;
  old.pack = open_vromfs_pack(path, default_allocator, DF_QUIET);
  if (!old.pack)
  {
    logdbg("failed to open old vromfs pack from %s\n", path);
    return 0;
  }
  std::vector<ListEntry> list;
  int64_t names_len = 0;
  if (!read_list(new_files, list, names_len))
    return -1;
  if (nothing_changed(*old.pack, list))
  {
    logdbg("nothing changed in vromfs pack, skipping update\n");
    return 0;
  }
  // Every listed byte is written: the list must describe an image the
  // engine can read, and one that fits on the disk, before anything is.
  int64_t length = vromfs_patch_header_size(int64_t(list.size()), names_len);
  for (const ListEntry &e : list)
    if (e.size && length <= res_patch::MAX_PATCHED_FILE_SIZE)
      length = next_file_pos(length + e.size);
  if (length > res_patch::MAX_PATCHED_FILE_SIZE || !res_patch::room_for(path, length))
  {
    logerr("patch_update_vromfs_pack: new image of %lld bytes refused (too large or no room on disk)", length);
    return -1;
  }

  // File data is read from the old image itself: looking the names up in
  // every mounted pack could copy another pack's file of the same name.
  res_patch::PackFile src;
  bool src_open = src.openRead(path);
  std::string temp_path = std::string(path) + ".tmp";
  res_patch::TempPackFile temp;
  if (!temp.create(temp_path))
  {
    logwarn("failed to create tmp vromfs pack at %s\n", temp_path);
    return -1;
  }
  res_patch::PackFile &out = temp.file();
  const bool verbose = res_patch_verbose();
  int new_count = 0, same_count = 0, changed_count = 0, unique_count = 0;
  int64_t pos = vromfs_patch_header_size(int64_t(list.size()), names_len);
  out.writeZerosAt(0, pos);
  std::string lower;
  for (const ListEntry &e : list)
  {
    if (e.size == 0)
    {
      if (verbose)
        logdbg("duplicate file: %s\n", e.name);
      continue;
    }
    lower = e.name;
    str_lower(lower.data());
    int idx = old.pack->findName(lower.c_str());
    bool have = idx >= 0 && size_t(idx) < old.pack->data.size();
    if (!have)
    {
      if (verbose)
        logdbg("new file: %s\n", e.name);
      out.writeZerosAt(pos, e.size);
      new_count++;
    }
    else
    {
      const VromfsFileData &d = old.pack->data[size_t(idx)];
      if (d.size == e.size)
      {
        // An old file that cannot be read whole leaves zeros, so the
        // layout holds either way.
        if (!src_open || !res_patch::copy_pack_range(src, d.offset(), out, pos, e.size))
          out.writeZerosAt(pos, e.size);
        same_count++;
      }
      else
      {
        if (verbose)
          logdbg("size mismatch for %s: old size %d vs new size %d\n", e.name, d.size, int(e.size));
        out.writeZerosAt(pos, e.size);
        changed_count++;
      }
    }
    pos += e.size;
    unique_count++;
    const int64_t next = next_file_pos(pos);
    out.writeZerosAt(pos, next - pos);
    pos = next;
  }
  src.close();
  // The temporary file replaces the old one in one rename, so a crash
  // leaves either image under the name.
  if (!temp.commit(path))
  {
    logwarn("failed to replace old vromfs pack with new one: %s", path);
    return -1;
  }
  logdbg("patch_update_vromfs_pack(%s) results: new files=%d, same files=%d, changed files=%d, unique files=%d\n",
    path, new_count, same_count, changed_count, unique_count);
  return 1;
}
