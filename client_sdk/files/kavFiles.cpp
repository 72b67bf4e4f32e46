// Whole-file reads and writes with replace-by-rename, temporary names, queries, copy, move and delete.
// A save goes to a temporary file in the same folder and is renamed over the old one only when complete.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>

#include "kavFileIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace
{
// Closes a descriptor on every path out of a function.
struct FdCloser
{
  int fd;
  ~FdCloser()
  {
    if (fd >= 0)
      ::close(fd);
  }
};

// True when `path`'s folder exists or was made on request. A bare name has
// no folder part and needs no check.
bool ensure_parent_folder(const KavPath &path, bool create_folder)
{
  const KavPath folder = path.parent();
  if (folder.empty() || kav_is_folder(folder))
    return true;
  return create_folder && kav_create_folders(folder);
}

constexpr size_t COPY_BLOCK = 65536;
constexpr int32_t MAX_UNIQUE_TRIES = INT32_MAX;
} // namespace

bool kav_read_file(const KavPath &path, std::vector<uint8_t> &data)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    kav_log_printf("Couldn't get file %s stats, error %d", path.c_str(), errno);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
  {
    kav_log_printf("Couldn't open file %s for reading, error %d", path.c_str(), errno);
    return false;
  }
  FdCloser closer{fd};
  const size_t expected = st.st_size > 0 ? size_t(st.st_size) : 0;
  data.assign(expected, 0);
  size_t got = 0;
  const int err = kav_fd_read_all(fd, data.data(), expected, got);
  if (got < expected)
  {
    kav_log_printf("%llu bytes read from file %s, %llu expected, error %d", (unsigned long long)got, path.c_str(),
      (unsigned long long)expected, err);
    return false;
  }
  return true;
}

KavFileBytes::~KavFileBytes()
{
  if (mapped)
    munmap(bytes, mapped);
}

namespace
{
// Bytes are held in pages of this size where the system has them: a fresh
// small page costs a fault and its page-table work (tens of microseconds on
// a virtual machine, more than its copy), so the 6 400 small pages of a
// 25 MB file cost far more than its 13 large ones. Pages are given back in
// whole units of it.
constexpr size_t LARGE_PAGE = size_t(2) << 20;
} // namespace

bool KavFileBytes::read(const KavPath &path)
{
  if (mapped)
    munmap(bytes, mapped);
  bytes = nullptr;
  length = mapped = released = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
  {
    kav_log_printf("Couldn't open file %s for reading, error %d", path.c_str(), errno);
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  FdCloser closer{fd};
  const size_t expected = st.st_size > 0 ? size_t(st.st_size) : 0;
  if (expected)
  {
    // A file of at least one large page: a whole number of them at a
    // large-page boundary (reserved one page longer, the ends outside the
    // boundary unmapped again). A smaller one keeps small pages, so a small
    // archive never costs a large page.
    const bool large = expected >= LARGE_PAGE;
    const size_t span = large ? (expected + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE : expected;
    const size_t reserved = large ? span + LARGE_PAGE : span;
    void *mem = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
    {
      kav_log_printf("Couldn't get %llu bytes for file %s, error %d", (unsigned long long)expected, path.c_str(), errno);
      return false;
    }
    uint8_t *start = static_cast<uint8_t *>(mem), *aligned = start;
    if (large)
    {
      aligned = reinterpret_cast<uint8_t *>(
        (reinterpret_cast<uintptr_t>(start) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE);
      if (aligned > start)
        munmap(start, size_t(aligned - start));
      munmap(aligned + span, size_t(start + reserved - (aligned + span)));
      // Where large pages are off this fails, and small pages are used.
      (void)madvise(aligned, span, MADV_HUGEPAGE);
    }
    bytes = aligned;
    mapped = span;
  }
  size_t got = 0;
  const int err = expected ? kav_fd_read_all(fd, bytes, expected, got) : 0;
  if (got < expected)
  {
    kav_log_printf("%llu bytes read from file %s, %llu expected, error %d", (unsigned long long)got, path.c_str(),
      (unsigned long long)expected, err);
    return false;
  }
  length = expected;
  return true;
}

void KavFileBytes::releaseBelow(size_t offset)
{
  // Whole large pages only (a part of one would split it into small
  // pages), each once: every step also costs the system a flush of the
  // process's address translations on every processor.
  const size_t to = offset >= length ? mapped : offset / LARGE_PAGE * LARGE_PAGE;
  if (to <= released)
    return;
  madvise(bytes + released, to - released, MADV_DONTNEED);
  released = to;
}

bool kav_write_file(const KavPath &path, std::string_view data)
{
  KavReplacingWriter out;
  int err = out.open(path);
  if (!err)
    err = out.write(data.data(), data.size());
  if (!err)
    err = out.commit();
  if (err)
  {
    kav_log_printf("Couldn't save file %s, errno %d", path.c_str(), err);
    return false;
  }
  return true;
}

bool kav_write_file(const KavPath &path, const std::vector<uint8_t> &data)
{
  return kav_write_file(path, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

std::string kav_temp_folder()
{
  const char *env = getenv("TMPDIR");
  return env && *env ? std::string(env) : std::string("/var/tmp/");
}

KavPath kav_temp_path(std::string_view name) { return KavPath(KavPath(kav_temp_folder()), name); }

KavPath kav_temp_unique_path()
{
  const KavPath folder(kav_temp_folder());
  for (;;)
  {
    KavPath candidate(folder, kav_random_letters(8));
    if (!kav_path_exists(candidate))
      return candidate;
  }
}

KavPath kav_unique_file_name(const KavPath &path)
{
  for (int32_t tries = 0; tries < MAX_UNIQUE_TRIES; tries++)
  {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof(digits), kav_random_int()).ptr;
    KavPath candidate(path.str() + "." + std::string(digits, end));
    if (!kav_path_exists(candidate))
      return candidate;
  }
  kav_log_printf("Couldn't find unique number for %s after %d tries", path.c_str(), int(MAX_UNIQUE_TRIES));
  return KavPath();
}

KavPath kav_current_folder()
{
  char buffer[4096];
  if (!getcwd(buffer, sizeof(buffer)))
    return KavPath(".");
  return KavPath(buffer);
}

bool kav_set_current_folder(const KavPath &path) { return chdir(path.c_str()) == 0; }

KavPath kav_module_path()
{
  static const std::string own = [] {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }();
  return KavPath(own);
}

KavPath kav_module_folder() { return kav_module_path().parent(); }

bool kav_path_exists(const KavPath &path) { return access(path.c_str(), F_OK) == 0; }

bool kav_is_folder(const KavPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool kav_is_writable(const KavPath &path) { return access(path.c_str(), W_OK) == 0; }

int64_t kav_file_size(const KavPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t kav_file_time(const KavPath &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : 0;
}

bool kav_set_file_time(const KavPath &path, int64_t seconds)
{
  const struct timespec times[2] = {{0, 0}, {time_t(seconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

uint64_t kav_free_space(const KavPath &path)
{
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0)
    return 0;
  return uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
}

bool kav_copy_file(const KavPath &from, const KavPath &to, bool create_folder)
{
  if (!kav_path_exists(from) || !ensure_parent_folder(to, create_folder))
    return false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  FdCloser closer{in};
  KavReplacingWriter out;
  if (out.open(to) != 0)
    return false;
  std::vector<char> block(COPY_BLOCK);
  int err = 0;
  for (;;)
  {
    size_t got = 0;
    err = kav_fd_read_all(in, block.data(), block.size(), got);
    if (!err && got)
      err = out.write(block.data(), got);
    if (err || got < block.size())
      break;
  }
  if (!err)
    err = out.commit();
  if (err)
  {
    kav_log_printf("Couldn't copy %s to %s, error %d", from.c_str(), to.c_str(), err);
    return false;
  }
  return true;
}

bool kav_move_file(const KavPath &from, const KavPath &to, bool create_folder)
{
  if (!ensure_parent_folder(to, create_folder))
    return false;
  // rename() replaces the target in one step; deleting it first would lose
  // it when the rename then fails.
  if (rename(from.c_str(), to.c_str()) != 0)
  {
    kav_log_printf("Couldn't rename %s to %s, error %d", from.c_str(), to.c_str(), errno);
    return false;
  }
  return true;
}

bool kav_delete_file_text(const char *path)
{
  if (unlink(path) != 0)
  {
    kav_log_printf("Couldn't delete file %s, error %d", path, errno);
    return false;
  }
  return true;
}

bool kav_delete_folder_text(const char *path)
{
  if (rmdir(path) != 0)
  {
    kav_log_printf("Couldn't delete folder %s, error %d", path, errno);
    return false;
  }
  return true;
}

bool kav_delete_file(const KavPath &path) { return kav_delete_file_text(path.c_str()); }

bool kav_delete_folder(const KavPath &path) { return kav_delete_folder_text(path.c_str()); }

bool kav_create_folder(const KavPath &path)
{
  if (mkdir(path.c_str(), 0777) != 0)
  {
    kav_log_printf("Couldn't create folder %s, error %d", path.c_str(), errno);
    return false;
  }
  return true;
}

bool kav_create_folders(const KavPath &path)
{
  for (const KavPath &step : path.ancestors())
  {
    if (kav_is_folder(step))
      continue;
    // Another thread may have made it meanwhile.
    if (mkdir(step.c_str(), 0777) != 0 && !(errno == EEXIST && kav_is_folder(step)))
    {
      kav_log_printf("Couldn't create folder %s, error %d", step.c_str(), errno);
      return false;
    }
  }
  return true;
}

KavTempHolder::~KavTempHolder()
{
  if (!filePath.empty() && unlink(filePath.c_str()) != 0)
    kav_log_printf("Couldn't remove temp holder %s", filePath.c_str());
}

bool KavTempHolder::create(const std::vector<uint8_t> &data)
{
  if (!filePath.empty())
  {
    kav_log_printf("Temp holder already created");
    return false;
  }
  // A fresh name made by this call alone: an existing file or a planted
  // link with a guessed name is never opened.
  int fd = -1;
  KavPath candidate;
  for (int tries = 0; fd < 0 && tries < 100; tries++)
  {
    candidate = kav_temp_unique_path();
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
  {
    kav_log_printf("Couldn't save file %s, errno %d", candidate.c_str(), errno);
    return false;
  }
  filePath = candidate;
  int err = kav_fd_write_all(fd, data.data(), data.size());
  if (::close(fd) != 0 && !err)
    err = errno;
  if (err)
  {
    kav_log_printf("Couldn't save file %s, errno %d", filePath.c_str(), err);
    return false;
  }
  return true;
}
