// The walk below a root: each folder of a name opened with O_NOFOLLOW and
// O_DIRECTORY from the one before, so a link planted anywhere in a game
// folder cannot steer a write outside it.
#include <osApiWrappers/tarsRootedFiles.h>

#include <debug/tarsLog.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The name's components, or false (EINVAL) for an empty or absolute name or
// a ".." component.
bool split_name(const char *name, std::vector<std::string_view> &parts)
{
  parts.clear();
  if (!name || !*name || is_separator(name[0]))
  {
    errno = EINVAL;
    return false;
  }
  std::string_view rest(name);
  while (!rest.empty())
  {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end]))
      ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == ".")
      continue;
    if (part == "..")
    {
      errno = EINVAL;
      return false;
    }
    parts.push_back(part);
  }
  if (parts.empty())
  {
    errno = EINVAL;
    return false;
  }
  return true;
}

std::string shown_path(const char *root, const std::vector<std::string_view> &parts, size_t count)
{
  std::string path(root);
  for (size_t i = 0; i < count; ++i)
    path.append("/").append(parts[i]);
  return path;
}

bool is_link_at(int dir, const std::string &leaf)
{
  struct stat st;
  return fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

class Descriptor
{
public:
  explicit Descriptor(int f = -1) : fd(f) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  void reset(int f)
  {
    if (fd >= 0)
    {
      const int saved = errno;
      ::close(fd);
      errno = saved;
    }
    fd = f;
  }
  int get() const { return fd; }

private:
  int fd;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder below `dir` called `part`, made first when missing and
// `make` is set. A link there is refused and logged.
int open_folder_at(int dir, const std::string &part, bool make, const char *root,
  const std::vector<std::string_view> &parts, size_t index)
{
  int fd = openat(dir, part.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && make)
  {
    if (mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST)
      return -1;
    fd = openat(dir, part.c_str(), kFolderFlags);
  }
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link_at(dir, part))
  {
    logerr("Link in the way: %s", shown_path(root, parts, index + 1).c_str());
    errno = ELOOP;
  }
  return fd;
}

// The open folder that holds the name's last component (walked from the
// root through every folder before it) and that component.
struct Parent
{
  Descriptor dir;
  std::string leaf;
};

// The root is the caller's own folder: made as an ordinary path when asked.
int open_root(const char *root, bool make)
{
  int fd = ::open(root, kFolderFlags & ~O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT || !make)
    return fd;
  std::string path(root);
  for (size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/')
    {
      const std::string step = path.substr(0, at);
      if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
        return -1;
    }
  return ::open(root, kFolderFlags & ~O_NOFOLLOW);
}

bool open_parent(const char *root, const char *name, bool make, Parent &out)
{
  std::vector<std::string_view> parts;
  if (!root || !*root || !split_name(name, parts))
  {
    errno = EINVAL;
    return false;
  }
  out.dir.reset(open_root(root, make));
  if (out.dir.get() < 0)
    return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
  {
    int next = open_folder_at(out.dir.get(), std::string(parts[i]), make, root, parts, i);
    if (next < 0)
      return false;
    out.dir.reset(next);
  }
  out.leaf.assign(parts.back());
  return true;
}
} // namespace

namespace
{
// Only a regular file is written: a planted pipe would block the writer, a
// device would take the bytes. O_NONBLOCK (asked for the open only) is
// cleared again.
int regular_only(int fd)
{
  struct stat st;
  if (fd < 0)
    return fd;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
} // namespace

int rooted_open(const char *root, const char *name, int flags, mode_t mode, bool make_folders)
{
  Parent parent;
  if (!open_parent(root, name, make_folders && (flags & O_CREAT) != 0, parent))
    return -1;
  flags |= O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = openat(parent.dir.get(), parent.leaf.c_str(), flags, mode);
  if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR) || (flags & O_ACCMODE) == O_RDONLY ||
      !is_link_at(parent.dir.get(), parent.leaf))
    return regular_only(fd);
  // The link goes, its target stays; the file is made anew where it was.
  if (unlinkat(parent.dir.get(), parent.leaf.c_str(), 0) != 0)
    return -1;
  logwarn("Link replaced by a file: %s/%s", root, name);
  return regular_only(openat(parent.dir.get(), parent.leaf.c_str(), flags | O_CREAT | O_EXCL, mode));
}

bool rooted_make_folders(const char *root, const char *name)
{
  Parent parent;
  if (!open_parent(root, name, true, parent))
    return false;
  std::vector<std::string_view> parts;
  split_name(name, parts);
  const int fd = open_folder_at(parent.dir.get(), parent.leaf, true, root, parts, parts.size() - 1);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool rooted_make_root(const char *root)
{
  if (!root || !*root)
  {
    errno = EINVAL;
    return false;
  }
  const int fd = open_root(root, true);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool rooted_rename(const char *from_root, const char *from_name, const char *to_root, const char *to_name)
{
  Parent from, to;
  if (!open_parent(from_root, from_name, false, from) || !open_parent(to_root, to_name, true, to))
    return false;
  return renameat(from.dir.get(), from.leaf.c_str(), to.dir.get(), to.leaf.c_str()) == 0;
}

bool rooted_remove(const char *root, const char *name, bool folder)
{
  Parent parent;
  if (!open_parent(root, name, false, parent))
    return false;
  return unlinkat(parent.dir.get(), parent.leaf.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
}

const char *rooted_name(const char *root, const char *path)
{
  if (!root || !path || !*root)
    return nullptr;
  size_t n = strlen(root);
  while (n > 1 && is_separator(root[n - 1]))
    --n;
  if (strncmp(root, path, n) != 0 || !is_separator(path[n]))
    return nullptr;
  const char *name = path + n;
  while (is_separator(*name))
    ++name;
  return *name ? name : nullptr;
}

RootedTarget::~RootedTarget()
{
  if (folderFd >= 0)
    ::close(folderFd);
}

bool RootedTarget::open(const char *root, const char *name, bool make_folders)
{
  Parent parent;
  if (!open_parent(root, name, make_folders, parent))
    return false;
  if (folderFd >= 0)
    ::close(folderFd);
  folderFd = dup(parent.dir.get());
  if (folderFd < 0)
    return false;
  leafName = parent.leaf;
  entryPath = "/proc/self/fd/" + std::to_string(folderFd) + "/" + leafName;
  return true;
}

bool RootedTarget::isLink() const { return folderFd >= 0 && is_link_at(folderFd, leafName); }
