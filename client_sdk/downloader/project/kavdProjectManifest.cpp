// The project's manifest (load modes, the previous manifest) and the
// contents-cache sweep at destruction.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdHousekeeping.h>
#include <kav/kavdProject.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

// Keeps one parsed manifest in memory and reloads it when its file's size or time has changed.
// Mode 0 accepts whatever is loaded; other modes compare the stamps and, on a match, only reset
// the file statuses. The previous manifest is loaded separately into the caller's object, and at
// destruction the contents cache is swept of files that the current manifest does not list.
bool KavdProject::loadKavp(int32_t mode)
{
  std::lock_guard<KavMutex> g(lock);
  const int64_t size = kav_file_size(kavpPath);
  const int64_t time = kav_file_time(kavpPath);
  if (!manifest.files.empty())
  {
    if (mode == 0)
      return true;
    if (size == stampSize && time == stampTime)
    {
      for (KavpFile &file : manifest.files)
        file.status = KAVD_STATUS_UNCHECKED;
      kav_log_printf("Using previously loaded %s", kavpPath.c_str());
      return true;
    }
  }
  // A failed load must not leave the previous manifest looking loaded.
  manifest.clear();
  if (!kavd_load_kavp(kavpPath, manifest, KAVD_KEEP_PIECES))
  {
    manifest.clear();
    return false;
  }
  // Both stamps were read before parsing. If the file is replaced during the load, they differ
  // from the new file's and the next load reads it again.
  stampSize = size;
  stampTime = time;
  selectionLogged = 0;
  return true;
}

bool KavdProject::loadPreviousKavp(KavpManifest &out)
{
  KavPath path;
  {
    std::lock_guard<KavMutex> g(lock);
    // Only the choice of path needs the lock; the parse below fills the caller's object without
    // it.
    path = protectedPath.empty() ? kavd_old_kavp_name(kavpPath) : protectedPath;
  }
  if (!kav_path_exists(path))
  {
    kav_log_printf("File %s doesn't exist", path.c_str());
    return false;
  }
  if (!kavd_load_kavp(path, out, 0))
  {
    kav_log_printf("Couldn't load %s", path.c_str());
    return false;
  }
  return true;
}

namespace
{
// Everything below `folder`, in name order within each folder, parents
// before their contents. Links are listed as files and never entered.
void list_manifest_tree(const KavPath &folder, std::vector<KavPath> &files, std::vector<KavPath> &folders)
{
  DIR *dir = opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir))
  {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..")
      names.push_back(entryName);
  }
  // The names are collected and the handle closed before descending, so a deep tree does not hold
  // one open folder per level.
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &entryName : names)
  {
    const KavPath path = folder / entryName;
    struct stat st;
    // lstat() describes a link itself, so a link to a folder is not entered and a loop of links
    // cannot trap the recursion.
    if (lstat(path.c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
    {
      folders.push_back(path);
      list_manifest_tree(path, files, folders);
    }
    else
      files.push_back(path);
  }
}
} // namespace

void KavdProject::sweepContentsCache()
{
  KavPath cache;
  KavPathSet manifestFiles;
  {
    std::lock_guard<KavMutex> g(lock);
    cache = cacheFolder;
    for (const KavpFile &file : manifest.files)
    {
      KavPath inCache;
      if (kavd_join_inside(cache, file.path.str(), inCache))
        manifestFiles.insert(inCache);
    }
  }
  std::vector<KavPath> files;
  std::vector<KavPath> folders;
  list_manifest_tree(cache, files, folders);
  if (!files.empty())
  {
    bool keep = false;
    for (const KavPath &file : files)
    {
      // A listed file stays, as does one that could not be moved. Either leaves the folders in
      // place, though the remaining files are still processed.
      if (manifestFiles.count(file))
        keep = true;
      else if (!kavd_move_to_obsolete(file, gameFolder))
        keep = true;
    }
    if (keep)
      return;
  }
  bool removed = true;
  // Backwards, since parents were listed before their contents: "a", "a/b", "c" are deleted as
  // "c", "a/b", "a". The cache folder itself goes only if all of these did.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (!kav_delete_folder(*it))
      removed = false;
  if (removed)
    kav_delete_folder(cache);
}
