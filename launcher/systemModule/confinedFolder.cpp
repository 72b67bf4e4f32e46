// Placing a script's folder below the launcher's file roots, and listing it
// with each folder opened from the one above it, O_NOFOLLOW: a link in the
// tree is listed as a link and never entered, so no worker reads, counts or
// deletes anything outside through one.
#include "confinedFolder.h"

#include <launcher/scriptHost.h>

#include <kav/kavPath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launchersystem
{
namespace
{
// Deeper trees are not walked further: each level holds a descriptor.
constexpr int MAX_DEPTH = 256;

int open_folder_at(int parent, const char *name)
{
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Takes `fd`.
void walk(int fd, const std::string &prefix, int depth, std::vector<FolderEntry> &out)
{
  DIR *dir = fdopendir(fd);
  if (!dir)
  {
    close(fd);
    return;
  }
  while (const dirent *e = readdir(dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    FolderEntry entry;
    entry.relative = prefix.empty() ? e->d_name : prefix + "/" + e->d_name;
    entry.folder = S_ISDIR(st.st_mode);
    entry.link = S_ISLNK(st.st_mode);
    entry.regular = S_ISREG(st.st_mode);
    entry.size = int64_t(st.st_size);
    entry.mtime = int64_t(st.st_mtim.tv_sec);
    entry.device = uint64_t(st.st_dev);
    entry.inode = uint64_t(st.st_ino);
    out.push_back(entry);
    if (entry.folder && depth < MAX_DEPTH)
    {
      const int sub = open_folder_at(dirfd(dir), e->d_name);
      // The entry's own copy of its name: the vector grows below.
      if (sub >= 0)
        walk(sub, entry.relative, depth + 1, out);
    }
  }
  closedir(dir);
}
} // namespace

bool confine_folder(const char *path, ConfinedFolder &out)
{
  std::string text(path);
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  // A root itself is the launcher's own folder: a worker may act inside it.
  for (const std::string &root : scripthost::script_file_roots())
  {
    if (text == root)
    {
      out.root = root;
      out.name.clear();
      return true;
    }
  }
  return find_script_write_target(path, strlen(path), out.root, out.name);
}

bool list_confined_folder(const ConfinedFolder &folder, std::vector<FolderEntry> &entries)
{
  entries.clear();
  int fd = -1;
  if (folder.name.empty())
    fd = open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  else
  {
    RootedTarget target;
    if (target.open(folder.root.c_str(), folder.name.c_str(), false))
      fd = open_folder_at(target.folder(), target.leaf());
  }
  if (fd < 0)
    return false;
  walk(fd, std::string(), 0, entries);
  std::sort(entries.begin(), entries.end(),
    [](const FolderEntry &a, const FolderEntry &b) { return KavPath(a.relative) < KavPath(b.relative); });
  return true;
}
} // namespace launchersystem
