// Conversions between the torrent's file list (manifest files with pads
// between them) and the manifest's.
#include <kav/kavLog.h>
#include <kav/kavdStorage.h>

#include <algorithm>
#include <vector>

// Translates positions between a torrent's file list, which includes pads, and the manifest's,
// which does not. Both directions walk the torrent list and count the entries that are not pads.
// An index out of range is logged and answered with 0, which is also a valid index.
int32_t kavd_manifest_file_index(int32_t torrentIndex, const lt::file_storage &files)
{
  // The index one past the last file is accepted: it counts all files.
  if (torrentIndex < 0 || torrentIndex > files.num_files())
  {
    kav_log_printf("Wrong torrent file index %d", torrentIndex);
    return 0;
  }
  int32_t count = 0;
  for (int32_t t = 0; t < torrentIndex; ++t)
    if (!files.pad_file_at(lt::file_index_t(t)))
      ++count;
  return count;
}

std::vector<int32_t> kavd_manifest_file_indices(const lt::file_storage &files)
{
  std::vector<int32_t> indices(static_cast<size_t>(std::max(files.num_files(), 0)));
  int32_t count = 0;
  for (int32_t t = 0; t < files.num_files(); ++t)
  {
    // A pad gets the index of the next manifest file: for file, pad, file the result is 0, 1, 1.
    indices[static_cast<size_t>(t)] = count;
    if (!files.pad_file_at(lt::file_index_t(t)))
      ++count;
  }
  return indices;
}

int32_t kavd_torrent_file_index(int32_t manifestIndex, const std::vector<KavpFile> &manifestFiles,
  const lt::file_storage &files)
{
  if (manifestIndex < 0 || static_cast<size_t>(manifestIndex) > manifestFiles.size())
  {
    kav_log_printf("Wrong torrent file index %zu", static_cast<size_t>(static_cast<uint32_t>(manifestIndex)));
    return 0;
  }
  if (manifestIndex == 0)
    return 0;
  int32_t count = 0;
  for (int32_t t = 0; t < files.num_files(); ++t)
  {
    if (files.pad_file_at(lt::file_index_t(t)))
      continue;
    // For file, pad, file, manifest index 1 passes the pad with count at 1 and returns 2.
    if (count == manifestIndex)
      return t;
    ++count;
  }
  kav_log_printf("End of storage files list reached");
  return 0;
}
