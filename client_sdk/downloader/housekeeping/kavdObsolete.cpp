// The ".obsolete" folder, single-file removal and cleanup masks.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#include <kav/kavdHousekeeping.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace
{
// Bounds the search for a free name in kavd_move_to_obsolete_as, which returns false once this
// many candidates were taken.
constexpr int MAX_OBSOLETE_NAME_TRIES = 1000;

int32_t random_number()
{
  // One generator per thread, seeded at that thread's first call, so concurrent callers share no
  // state and need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, INT32_MAX)(generator);
}

// Every non-folder below `root`, with its exact name on disk, in byte
// order; links are listed as files and never followed.
std::vector<std::string> list_files_below(const std::string &root)
{
  std::vector<std::string> files;
  kavd_walk_tree(root, [&files](std::string &&path, bool isFolder) {
    if (!isFolder)
      files.push_back(std::move(path));
  });
  // readdir promises no order; sorting makes the order of removal and of the log lines repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

void kavd_walk_tree(const std::string &root, const std::function<void(std::string &&path, bool isFolder)> &visit)
{
  std::vector<std::string> pending{root};
  while (!pending.empty())
  {
    // Taken out before the pop, because the push_back below may reallocate `pending` while this
    // name is still in use.
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    // O_NOFOLLOW makes the open fail on a link, even when a folder was swapped for one after it
    // was listed. A missing root fails here too, so the walk just visits nothing.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    DIR *dir = fdopendir(fd);
    if (!dir)
    {
      // fdopendir owns the descriptor only when it succeeds; from then on closedir closes it.
      close(fd);
      continue;
    }
    while (const dirent *entry = readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      // Some file systems leave the type unknown, hence the stat below. A link has its own type
      // and so counts as a file.
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN)
      {
        struct stat st;
        isFolder = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      std::string path = folder + "/" + name;
      if (isFolder)
        pending.push_back(path);
      visit(std::move(path), isFolder);
    }
    closedir(dir);
  }
}

bool kavd_move_to_obsolete_as(const KavPath &item, const KavPath &folder, KavPath &newPath)
{
  const KavPath obsolete = folder / ".obsolete";
  if (!kav_is_folder(obsolete) && !kav_create_folders(obsolete))
  {
    kav_log_printf("Couldn't create folder %s", obsolete.c_str());
    return false;
  }
  const std::string name = item.fileName().str();
  // An empty newPath is the loop's sign that no free name was found yet.
  newPath = KavPath();
  for (int tries = 0; tries < MAX_OBSOLETE_NAME_TRIES && newPath.empty(); ++tries)
  {
    KavPath candidate = obsolete / (name + "." + std::to_string(random_number()));
    struct stat st;
    // lstat sees a dangling link as a taken name, which a check that follows links would miss.
    if (lstat(candidate.c_str(), &st) != 0)
      newPath = std::move(candidate);
  }
  if (newPath.empty() || !kav_move_file(item, newPath, true))
  {
    kav_log_printf("Couldn't rename %s to %s", item.c_str(), newPath.c_str());
    return false;
  }
  kav_log_printf("%s renamed to %s", item.c_str(), newPath.c_str());
  return true;
}

bool kavd_move_to_obsolete(const KavPath &item, const KavPath &folder)
{
  KavPath newPath;
  return kavd_move_to_obsolete_as(item, folder, newPath);
}

bool kavd_clear_obsolete(const KavPath &folder, KavEvent *stop)
{
  // The whole list is gathered before the first unlink, so no folder changes while it is being
  // read. Without an ".obsolete" folder the list is empty and the result is true.
  const std::vector<std::string> files = list_files_below((folder / ".obsolete").str());
  if (kav_stop_requested(stop))
    return false;
  bool ok = true;
  for (const std::string &file : files)
  {
    if (unlink(file.c_str()) == 0)
      kav_log_printf("Obsolete %s removed", file.c_str());
    else
    {
      // One failure doesn't end the pass: the remaining files are still tried and the result is
      // false.
      kav_log_printf("Couldn't delete file %s, error %d", file.c_str(), errno);
      ok = false;
    }
    if (kav_stop_requested(stop))
      return false;
  }
  return ok;
}

bool kavd_remove_file(const KavPath &path, bool verbose)
{
  if (kav_delete_file(path))
  {
    if (verbose)
      kav_log_printf("Removed file %s", path.c_str());
    return true;
  }
  struct stat st;
  // A path that was absent from the start counts as removed; a folder, or a file that couldn't be
  // deleted, is still there and gives false.
  return lstat(path.c_str(), &st) != 0;
}

bool kavd_path_matches_any(const KavPath &path, const std::vector<std::string> &patterns)
{
  for (const std::string &pattern : patterns)
    if (path.matches(KavPath(pattern)) || path.fileNameMatches(pattern))
      return true;
  return false;
}
