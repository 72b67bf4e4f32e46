// The downloader's file primitives: names below a root, KavdFile, truncation, stoppable copies, the time rule, execute bits.
// Copies check the stop event between blocks.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#include <kav/kavdFiles.h>

#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace
{
} // namespace

// Splits a path into a base folder and the name below it, the pair the rooted calls take. With
// root "/game", "/game/a/b.txt" keeps "/game" as its base. With an empty root the file's own
// folder becomes the base and "b.txt" the name. False means there is no usable name, and then
// `name` and `base` must not be used.
bool kavd_name_below(const KavPath &root, const KavPath &path, std::string &name, KavPath &base)
{
  if (root.empty())
  {
    base = path.parent();
    name = path.fileName().str();
    return !base.empty() && !name.empty();
  }
  base = root;
  const char *below = rooted_name(root.c_str(), path.c_str());
  // Null means the path isn't below the root. The callers refuse such a path instead of falling
  // back to the full one.
  if (!below)
    return false;
  name = below;
  return true;
}

namespace
{
// The folder a file at `path` needs, made when missing, walked below `root`.
bool ensure_parent(const KavPath &root, const KavPath &path)
{
  const KavPath folder = path.parent();
  // An existing folder needs no walk, and a bare file name has no folder to make.
  if (folder.empty() || kav_is_folder(folder))
    return true;
  std::string name;
  KavPath base;
  // One message serves both failures: a folder outside the root, and one that couldn't be made,
  // for example because a file stands in its place.
  if (kavd_name_below(root, folder, name, base) && rooted_make_folders(base.c_str(), name.c_str()))
    return true;
  kav_log_printf("Couldn't create folder %s", folder.c_str());
  return false;
}
} // namespace

// Opens for reading, or for reading and writing, at `offset`. A file still open is closed first,
// and after a failure the object is closed. Writing keeps the bytes already there, so a caller can
// continue a file or change its middle.
bool KavdFile::open(const KavPath &root, const KavPath &path, bool writable, int64_t offset)
{
  (void)close();
  std::string name;
  KavPath base;
  if (!kavd_name_below(root, path, name, base))
  {
    kav_log_printf("Couldn't open file %s, not inside %s", path.c_str(), root.c_str());
    return false;
  }
  // This runs for reading too, so a failed read of c/d/missing.bin still leaves the folder c/d
  // behind.
  if (!ensure_parent(root, path))
    return false;
  if (writable)
  {
    // Without O_TRUNC the old content survives; callers that want a shorter file cut it
    // themselves.
    const int fd = rooted_open(base.c_str(), name.c_str(), O_RDWR | O_CREAT, 0666);
    // "r+b" fits O_RDWR. The stream owns the descriptor only if fdopen succeeds, so on failure the
    // descriptor is closed by hand.
    handle = fd < 0 ? nullptr : fdopen(fd, "r+b");
    if (fd >= 0 && !handle)
      ::close(fd);
  }
  else
    handle = fopen(path.c_str(), "rb");
  if (!handle)
  {
    kav_log_printf("Couldn't open file %s for %s, errno %d", path.c_str(), writable ? "writing" : "reading", errno);
    return false;
  }
  // A fresh stream already stands at 0, so that case needs no seek.
  if (offset != 0 && fseeko(handle, off_t(offset), SEEK_SET) != 0)
  {
    kav_log_printf("Couldn't set file %s position %lld, error %d", path.c_str(), (long long)offset, errno);
    (void)close();
    return false;
  }
  return true;
}

// Buffered bytes may reach the disk only in fclose, so a write can fail here first and callers
// that wrote must check the result. Closing a closed file succeeds.
bool KavdFile::close()
{
  if (!handle)
    return true;
  const bool ok = fclose(handle) == 0;
  // Cleared even after a failure, because a stream can't be used again once fclose was called on
  // it.
  handle = nullptr;
  return ok;
}

bool KavdFile::seek(int64_t offset) { return handle && fseeko(handle, off_t(offset), SEEK_SET) == 0; }

bool KavdFile::truncate(int64_t length)
{
  // The flush comes before the cut; otherwise bytes still in the buffer could be written
  // afterwards and make the file grow again.
  return handle && length >= 0 && fflush(handle) == 0 && ftruncate(fileno(handle), off_t(length)) == 0;
}

bool KavdFile::truncateAtPosition()
{
  if (!handle)
    return false;
  // The position counts buffered bytes as well. After writing "hello world" and seeking to 5, the
  // file is cut to "hello".
  const off_t position = ftello(handle);
  return position >= 0 && truncate(position);
}

bool KavdFile::write(const void *data, size_t length)
{
  return handle && fwrite(data, 1, length, handle) == length;
}

// A short read counts as a failure, though the buffer may already be partly filled.
bool KavdFile::read(size_t count, void *buffer) { return handle && fread(buffer, 1, count, handle) == count; }

// `size` is only stored, not checked against the file. `start` is where the stream is assumed to
// stand, and no seek is made here: 0 fits a fresh stream, while -1 equals no valid offset and
// makes the first read seek.
bool KavdBlockReader::open(const KavPath &path, int64_t size, int64_t start)
{
  close();
  // Reset before fopen, so that a failed open shows no path or size of the file before.
  fileSize = 0;
  position = 0;
  filePath = KavPath();
  handle = fopen(path.c_str(), "rb");
  if (!handle)
  {
    kav_log_printf("Couldn't open file %s, error %d", path.c_str(), errno);
    kavd_on_open_failed(path);
    return false;
  }
  filePath = path;
  fileSize = size;
  position = start;
  return true;
}

bool KavdBlockReader::read(void *buffer, int64_t offset, size_t length)
{
  if (!handle)
    return false;
  // Reads that follow on from each other skip the seek; block loops rely on this.
  if (offset != position)
  {
    if (offset < 0 || fseeko(handle, off_t(offset), SEEK_SET) != 0)
    {
      kav_log_printf("Couldn't move file pointer to offset %lld in %s", (long long)offset, filePath.c_str());
      return false;
    }
    // Recorded only once the seek has worked, so a failed one leaves the old position.
    position = offset;
  }
  const size_t got = fread(buffer, 1, length, handle);
  if (got != length)
  {
    // The stream position is unknown now: the next read seeks.
    position = -1;
    return false;
  }
  position += int64_t(length);
  return true;
}

void KavdBlockReader::close()
{
  if (handle)
    fclose(handle);
  handle = nullptr;
}

// The name is passed with its length, as a string_view need not end in a null and may hold one
// inside. On refusal `out` is emptied, so a caller can't go on with an earlier path.
bool kavd_join_inside(const KavPath &folder, std::string_view relative, KavPath &out)
{
  char joined[TARS_MAX_PATH];
  if (!join_confined_path(joined, sizeof(joined), folder.c_str(), relative.data(), relative.size()))
  {
    out = KavPath();
    return false;
  }
  out = KavPath(joined);
  return true;
}

// Sets the exact length in either direction. A missing file has size -1, so it is created and
// extended to `length`; a file that already fits isn't opened at all.
bool kavd_truncate_file(const KavPath &root, const KavPath &path, int64_t length)
{
  const int64_t size = kav_file_size(path);
  if (size == length)
    return true;
  KavdFile file;
  if (!file.open(root, path, true, 0))
  {
    kav_log_printf("Couldn't open file %s for truncate", path.c_str());
    return false;
  }
  if (!file.truncate(length) || !file.close())
  {
    kav_log_printf("Couldn't truncate file %s to size %lld", path.c_str(), (long long)length);
    return false;
  }
  kav_log_printf("Truncated file %s from %lld to %lld", path.c_str(), (long long)size, (long long)length);
  return true;
}

bool kavd_truncate_if_larger(const KavPath &root, const KavPath &path, int64_t length)
{
  // A missing file counts as -1, which is never above a length of zero or more, so nothing is
  // created for it.
  return kav_file_size(path) > length ? kavd_truncate_file(root, path, length) : true;
}

bool kavd_copy_file(const KavPath &source, const KavPath &root, const KavPath &target, KavEvent *stop,
  bool createFolder, FileHasher *hasher)
{
  // The size is taken once and decides how much is copied. If the source shrinks meanwhile, a
  // block read comes up short and the copy fails.
  const int64_t size = kav_file_size(source);
  if (size < 0)
  {
    kav_log_printf("Couldn't copy %s, file doesn't exist", source.c_str());
    return false;
  }
  const KavPath folder = target.parent();
  if (!folder.empty() && !kav_is_folder(folder))
  {
    // This has to be refused here, because KavdFile::open would create the folder on its own.
    if (!createFolder)
    {
      kav_log_printf("Couldn't copy %s, folder %s doesn't exist", source.c_str(), folder.c_str());
      return false;
    }
    if (!ensure_parent(root, target))
      return false;
  }
  // Checked before the target is opened, so a stop that is already set leaves no new file.
  if (kav_stop_requested(stop))
    return false;

  KavdBlockReader in;
  KavdFile out;
  // The source is opened first, so an unreadable one doesn't create a target.
  if (!in.open(source, size, 0) || !out.open(root, target, true, 0))
    return false;
  // No larger than the file. For an empty source the block is empty and the loop never runs, but
  // the target was created by the open.
  std::vector<uint8_t> block(size_t(std::min<int64_t>(size, KAVD_BLOCK_SIZE)));
  for (int64_t offset = 0; offset < size;)
  {
    // A stop between blocks leaves the partial target in place; removing it is up to the caller.
    if (kav_stop_requested(stop))
    {
      kav_log_printf("Copying of %s terminated", target.c_str());
      return false;
    }
    const size_t n = size_t(std::min<int64_t>(size - offset, int64_t(block.size())));
    if (!in.read(block.data(), offset, n) || !out.write(block.data(), n))
      return false;
    // Fed after the write, so the hash covers just the blocks handed to the target.
    if (hasher)
      hasher->update(block.data(), n);
    offset += int64_t(n);
  }
  return out.close();
}

// On a volume that keeps only even seconds, an odd time can't be stored exactly. A tolerant match
// for 101 therefore takes 100 or 102 but not 101 itself; even times, and the strict mode, need
// equality.
bool kavd_times_match(int64_t expected, int64_t actual, bool tolerant)
{
  if (tolerant && (expected & 1))
    return actual == expected - 1 || actual == expected + 1;
  return expected == actual;
}

bool kavd_set_file_time(const KavPath &path, int64_t time, bool tolerant)
{
  if (time == 0)
  {
    kav_log_printf("File %s time is 0, nothing to set", path.c_str());
    return false;
  }
  // A time that already matches counts as success, with no write and no log line.
  if (kavd_times_match(time, kav_file_time(path), tolerant))
    return true;
  if (!kav_set_file_time(path, time))
  {
    kav_log_printf("Couldn't set time for file %s", path.c_str());
    return false;
  }
  kav_log_printf("Set file %s time %lld", path.c_str(), (long long)time);
  return true;
}

bool kavd_make_executable(const KavPath &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    kav_log_printf("Couldn't get file attributes of %s", path.c_str());
    return false;
  }
  // The mask drops the file type bits and keeps the permissions, to which execute is added for
  // everyone: 0640 becomes 0751.
  if (chmod(path.c_str(), (st.st_mode & 07777) | 0111) != 0)
  {
    kav_log_printf("Couldn't set +x attribute to %s", path.c_str());
    return false;
  }
  return true;
}

// The hook KavdBlockReader::open calls after a failed fopen; it has nothing to do here.
void kavd_on_open_failed(const KavPath &) {}

bool kavd_coarse_file_times(const KavPath &) { return false; }
