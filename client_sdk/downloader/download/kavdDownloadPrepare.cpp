// What the Download action does before its torrent is added: the torrent
// description from the manifest, the pack map, pack priorities and the
// housekeeping of the game folder.
#include <kav/kavFind.h>
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdDownload.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>

#include <libtorrent/download_priority.hpp>

#include <algorithm>
#include <sys/stat.h>

// Readies the torrent description and the game folder. prepare parses the manifest file as a
// torrent, builds the tables that translate between manifest and torrent indexes, and groups the
// files by pack. prepareFolder then works on the disk. setPackPriority depends on those tables and
// on a valid torrent handle, so it has no effect before the torrent is added.
// removeOlderVersionFiles compares old manifests with the current one and clears away what was
// dropped.
bool KavdProject::Download::prepare()
{
  if (!Action::prepare())
    return false;
  KavPath manifestPath;
  bool named;
  {
    std::lock_guard<KavMutex> g(project->lock);
    manifestPath = project->kavpPath;
    named = !project->manifest.project.empty() && !project->manifest.version.empty();
  }
  if (!named)
  {
    kav_log_printf("Couldn't get project or version from %s", manifestPath.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!kav_read_file(manifestPath, bytes))
  {
    kav_log_printf("Couldn't read file %s", manifestPath.c_str());
    return false;
  }
  lt::error_code ec;
  // The manifest's bytes are parsed directly as a torrent. Passing ec makes libtorrent report bad
  // data through it instead of throwing.
  auto info = std::make_shared<lt::torrent_info>(
    lt::span<const char>(reinterpret_cast<const char *>(bytes.data()), std::ptrdiff_t(bytes.size())), ec,
    lt::from_span);
  if (ec)
  {
    kav_log_printf("LT error: %s", ec.message().c_str());
    return false;
  }
  torrentInfo = std::move(info);
  originalFiles = torrentInfo->files();
  manifestToTorrent.clear();
  // Pad files have no manifest entry and keep -1. For a real file, a pad and a real file,
  // manifestToTorrent becomes {0, 2} and this table {0, -1, 1}. It relies on the manifest listing
  // the real files in torrent order.
  torrentToManifestIndex.assign(size_t(originalFiles.num_files()), -1);
  for (lt::file_index_t i : originalFiles.file_range())
    if (!originalFiles.pad_file_at(i))
    {
      torrentToManifestIndex[size_t(static_cast<int32_t>(i))] = int32_t(manifestToTorrent.size());
      manifestToTorrent.push_back(static_cast<int32_t>(i));
    }
  buildPackMap();
  return true;
}

void KavdProject::Download::buildPackMap()
{
  packFiles.clear();
  std::lock_guard<KavMutex> g(project->lock);
  const std::vector<KavpFile> &files = project->manifest.files;
  auto append = [&](const std::string &pack, uint64_t index) {
    std::vector<uint64_t> &list = packFiles[pack];
    // Space for all files is reserved on a pack's first use, so its list does not reallocate while
    // it grows.
    if (list.empty())
      list.reserve(files.size());
    list.push_back(index);
  };
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (!files[i].inPack)
    {
      append(NO_PACK, i);
      continue;
    }
    for (const std::string &tag : files[i].tags)
    {
      // A file with several pack tags is entered under each of them, while tags that yield no pack
      // name are passed over.
      const char *pack = kavd_pack_name(tag.c_str());
      if (pack && *pack)
        append(pack, i);
    }
  }
}

void KavdProject::Download::setPackPriority(const std::string &pack, uint32_t priority)
{
  bool packPriorities;
  {
    std::lock_guard<KavMutex> g(project->lock);
    packPriorities = project->usePackPriorities != 0;
  }
  // With pack priorities in use, files outside packs keep the priority they have.
  if ((pack == NO_PACK && packPriorities) || stopEvent.isSet() || !handle.is_valid())
    return;
  // Limited before the value is narrowed to eight bits below, where a larger one could wrap to a
  // small priority.
  priority = std::min(priority, MAX_PRIORITY);
  kav_log_printf("Setting priority %u for pack %s...", priority, pack.c_str());
  auto found = packFiles.find(pack);
  if (found == packFiles.end())
    return;
  for (uint64_t index : found->second)
  {
    if (stopEvent.isSet())
      return;
    const int32_t file = torrentFile(size_t(index));
    if (file >= 0)
      handle.file_priority(lt::file_index_t(file), lt::download_priority_t(uint8_t(priority)));
  }
}

void KavdProject::Download::makeWritable(const KavPath &path)
{
  if (!kav_path_exists(path) || kav_is_writable(path))
    return;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
  {
    kav_log_printf("Couldn't get file attributes of %s", path.c_str());
    return;
  }
  // The mask drops the file type and keeps the permission bits. Write access is added one step at
  // a time, stopping as soon as it works, so no more is granted than needed: 0444 becomes 0644,
  // then 0664, then 0666.
  mode_t mode = st.st_mode & 07777;
  for (mode_t bit : {mode_t(S_IWUSR), mode_t(S_IWGRP), mode_t(S_IWOTH)})
  {
    mode |= bit;
    if (::chmod(path.c_str(), mode) != 0)
      kav_log_printf("Couldn't add Writable attribute to %s", path.c_str());
    else if (kav_is_writable(path))
      return;
  }
  kav_log_printf("File %s still isn't writable", path.c_str());
}

void KavdProject::Download::prepareFolder()
{
  std::vector<KavPath> stored;
  {
    std::lock_guard<KavMutex> g(project->lock);
    for (const KavpFile &file : project->manifest.files)
      stored.push_back(kavd_resolve_path(project->gameFolder, project->cacheFolder, file.path, nullptr));
  }
  for (const KavPath &path : stored)
    if (!path.empty())
      makeWritable(path);
  // Must come before the copying, which handles only selected files and marks the rest as not
  // wanted.
  addAdditionalDownloads(nullptr);
  removeOlderVersionFiles();
  // Also marks the files not wanted.
  copyFromOtherFolders();
}

namespace
{
using FolderUnder = std::pair<KavPath, KavPath>;

// Removes `relative` under `folder`; the folder it lay in joins `emptied`
// with the root it lies under.
void remove_obsolete(const KavPath &folder, const KavPath &relative, std::vector<FolderUnder> &emptied)
{
  KavPath path;
  // Paths that would leave the folder, missing files and folders are passed over.
  if (folder.empty() || !kavd_join_inside(folder, relative.str(), path) || !kav_path_exists(path) ||
      kav_is_folder(path))
    return;
  if (!kav_delete_file(path))
    return;
  kav_log_printf("Removed obsolete file %s", path.c_str());
  // Only noted for now, because other obsolete files may still lie in the same folder.
  emptied.emplace_back(folder, path.parent());
}

// Removes `folder` and then its parents while they are empty, never
// `root` itself.
void remove_empty_folders(const KavPath &root, KavPath folder)
{
  // The length test ends the climb at the root: from /g/a/b with root /g, b and then a can go, but
  // /g is not longer than itself. A folder listed twice does no harm, since it no longer exists
  // the second time.
  while (!folder.empty() && folder.size() > root.size() && kav_is_folder(folder) && kav_folder_is_empty(folder))
  {
    if (!kav_delete_folder(folder))
      return;
    kav_log_printf("Removed empty folder %s", folder.c_str());
    folder = folder.parent();
  }
}
} // namespace

void KavdProject::Download::removeOlderVersionFiles()
{
  KavPath gameFolder, cacheFolder, previous;
  KavPathSet current;
  KavPath manifestPath;
  {
    std::lock_guard<KavMutex> g(project->lock);
    gameFolder = project->gameFolder;
    cacheFolder = project->cacheFolder;
    previous = project->protectedPath;
    manifestPath = project->kavpPath;
    for (const KavpFile &file : project->manifest.files)
      current.insert(file.path);
  }
  if (manifestPath.empty())
    return;
  KavPathSet listed =
    kav_find_files(manifestPath.parent(), kavd_old_kavp_name(manifestPath).fileName().str() + "*", false);
  // The previous manifest may lie elsewhere or have another name, so it is added separately. The
  // set drops it if the search found it too.
  if (!previous.empty() && kav_path_exists(previous))
    listed.insert(previous);
  if (stopEvent.isSet())
    return;
  KavPathSet obsolete;
  for (const KavPath &old : listed)
  {
    if (stopEvent.isSet())
      return;
    KavpManifest manifest;
    // An old manifest that cannot be loaded adds nothing, so its files stay on disk.
    if (!kavd_load_kavp(old, manifest, 0))
      continue;
    // Only paths named by an old manifest and absent from the current one are removed: old {a, b}
    // against current {b, c} gives a. Files that no manifest names are left alone, as are current
    // files that are not selected.
    for (const KavpFile &file : manifest.files)
      if (!current.count(file.path))
        obsolete.insert(file.path);
  }
  std::vector<FolderUnder> emptied;
  for (const KavPath &relative : obsolete)
  {
    // The file may have been stored under either root, so both are tried.
    remove_obsolete(gameFolder, relative, emptied);
    if (!cacheFolder.empty())
      remove_obsolete(cacheFolder, relative, emptied);
  }
  for (const FolderUnder &folder : emptied)
    remove_empty_folders(folder.first, folder.second);
}
