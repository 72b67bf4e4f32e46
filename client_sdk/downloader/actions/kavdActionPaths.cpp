// Path helpers of the removing actions: the walk that never descends a
// link, the check that a path built from outside input stays in the game
// folder without passing through a link.
#include <kav/kavdActions.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

void kavd_list_tree(const KavPath &folder, KavPathSet &files, KavPathSet &folders)
{
  std::vector<std::string> pending{folder.str()};
  while (!pending.empty())
  {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    // O_NOFOLLOW: a folder replaced by a link after it was listed is not
    // entered either.
    const int fd = open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    DIR *dir = fdopendir(fd);
    if (!dir)
    {
      close(fd);
      continue;
    }
    while (const dirent *entry = readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      std::string path = current + "/" + name;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN)
      {
        struct stat st;
        isFolder = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isFolder)
      {
        folders.insert(KavPath(path));
        pending.push_back(std::move(path));
      }
      else
        files.insert(KavPath(path));
    }
    closedir(dir);
  }
}

bool kavd_inside_without_links(const KavPath &folder, const KavPath &path)
{
  if (folder.empty() || !folder.isAncestorOf(path.str()))
    return false;
  for (const std::string &part : path.components())
    if (part == "..")
      return false;
  // The folders strictly between `folder` and the entry itself.
  const size_t base = folder.str().size();
  for (const KavPath &step : path.parent().ancestors())
  {
    if (step.str().size() <= base)
      continue;
    struct stat st;
    if (lstat(step.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return false;
  }
  return true;
}
