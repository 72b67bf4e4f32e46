// Temporary files that killed saves left behind, removed by the next save
// of the same target. A live save holds a lock on its temporary file, so a
// save running at the same time (another thread or process) keeps its own.
#include <osApiWrappers/tarsFileIo.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

namespace
{
bool is_temp_name(const char *name, const char *prefix, size_t prefix_len, size_t random_len)
{
  if (strncmp(name, prefix, prefix_len) != 0 || strlen(name) != prefix_len + random_len)
    return false;
  for (const char *p = name + prefix_len; *p; p++)
    if (!isalnum(static_cast<unsigned char>(*p)))
      return false;
  return true;
}

// Only a regular file that is still the one looked at and that no save holds.
bool remove_if_stale(int dir_fd, const char *name)
{
  struct stat seen;
  if (fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode))
    return false;
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat opened;
  bool removed = false;
  if (fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
      flock(fd, LOCK_EX | LOCK_NB) == 0)
    removed = unlinkat(dir_fd, name, 0) == 0;
  close(fd);
  return removed;
}
} // namespace

bool hold_temp_file(int fd) { return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0; }

int remove_stale_temp_files(const char *target_path, const char *prefix, size_t random_len)
{
  if (!target_path || !*target_path || !prefix || !*prefix)
    return 0;
  const char *slash = strrchr(target_path, '/');
  std::string folder = slash ? std::string(target_path, size_t(slash - target_path) + 1) : std::string("./");
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    return 0;
  int listing_fd = dup(dir_fd);
  DIR *dir = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (!dir)
  {
    if (listing_fd >= 0)
      close(listing_fd);
    close(dir_fd);
    return 0;
  }
  const size_t prefix_len = strlen(prefix);
  int removed = 0;
  while (dirent *e = readdir(dir))
    if (is_temp_name(e->d_name, prefix, prefix_len, random_len) && remove_if_stale(dir_fd, e->d_name))
      removed++;
  closedir(dir);
  close(dir_fd);
  return removed;
}
