// The Download action's torrent files: their paths rebased onto the folder
// new files go to, and the priorities of unwanted files after the start.
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>

#include <libtorrent/download_priority.hpp>

#include <algorithm>

void KavdProject::Download::remapFiles()
{
  // The engine names a failing file by its path under the save path (the
  // parent of the storage folder): with the torrent's own top folder
  // replaced by the storage folder's name that is where the file really is.
  const std::string top = storageFolder().fileName().str();
  rebasedPaths.clear();
  for (lt::file_index_t i : originalFiles.file_range())
  {
    if (originalFiles.pad_file_at(i))
      continue;
    const KavPath inside = KavPath(originalFiles.file_path(i)).withoutTopFolder();
    const std::string path = inside.empty() ? top : top + "/" + inside.str();
    if (originalFiles.file_path(i) != path)
      rebasedPaths[i] = path;
  }
}

void KavdProject::Download::deselectUnwantedFiles()
{
  if (!handle.is_valid())
    return;
  const std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
  const int32_t count = std::min(int32_t(priorities.size()), originalFiles.num_files());
  for (int32_t t = 0; t < count; ++t)
  {
    if (stopEvent.isSet())
      return;
    const lt::file_index_t file(t);
    if (priorities[size_t(t)] == lt::dont_download || originalFiles.pad_file_at(file))
      continue;
    const int32_t m = torrentToManifestIndex[size_t(t)];
    if (m >= 0 && selection.test(size_t(m)))
      continue;
    handle.file_priority(file, lt::dont_download);
    // The pad that fills this file's last piece goes with it.
    const lt::file_index_t next(t + 1);
    if (t + 1 < count && originalFiles.pad_file_at(next) &&
        originalFiles.map_file(file, originalFiles.file_size(file) - 1, 1).piece ==
          originalFiles.map_file(next, 0, 1).piece)
    {
      handle.file_priority(next, lt::dont_download);
      ++t;
    }
  }
}
