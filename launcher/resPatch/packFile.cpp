// A resource pack file opened for patching: its header, tables and pieces read and written in 32 KiB steps.
// Offsets are 64-bit on disk; the engine's stream calls take int, so every offset passed to them is clipped first.
#include "packFile.h"

#include <ioSys/tarsGenIo.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace res_patch
{
namespace
{
constexpr int64_t PIECE = 32768;

// Narrows an offset for the int argument of SaveException: 3000000000 is reported as 2147483647.
// The reads and writes themselves get the full 64-bit offset.
int clip_offset(int64_t ofs) { return int(std::min<int64_t>(ofs, INT_MAX)); }

// "a/b.grp" gives "a", "/b.grp" gives "/" and a bare "b.grp" gives ".".
std::string parent_of(const std::string &path)
{
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is an entry in the folder, so the folder needs its own fsync to make it last through a
// crash. Failure is ignored because the rename has already happened.
void sync_parent_folder(const std::string &path)
{
  int dfd = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0)
  {
    ::fsync(dfd);
    ::close(dfd);
  }
}
} // namespace

bool room_for(const std::string &path, int64_t bytes)
{
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0)
    return true;
  // Sizes of zero or less are settled first, since the unsigned cast would turn -1 into a huge
  // number. 1000 free blocks of 4096 bytes admit up to 4096000 bytes.
  return bytes <= 0 || uint64_t(bytes) <= uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

bool PackFile::openRead(const char *path)
{
  close();
  fd = path && *path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  return fd >= 0;
}

bool PackFile::create(const char *root, const char *name)
{
  close();
  fd = rooted_open(root, name, O_RDWR | O_CREAT | O_TRUNC, 0644);
  return fd >= 0;
}

// Loops because pread may return less than was asked for. It takes an explicit offset, so calls do
// not depend on a shared file position.
int64_t PackFile::readAt(int64_t ofs, void *buf, int64_t n)
{
  int64_t done = 0;
  while (fd >= 0 && done < n)
  {
    ssize_t got = ::pread(fd, static_cast<char *>(buf) + done, size_t(n - done), off_t(ofs + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += got;
  }
  return done;
}

void PackFile::writeAt(int64_t ofs, const void *buf, int64_t n)
{
  if (ofs < 0)
    throw IGenSave::SaveException("seek error", clip_offset(ofs));
  int64_t done = 0;
  while (done < n)
  {
    ssize_t put = fd >= 0 ? ::pwrite(fd, static_cast<const char *>(buf) + done, size_t(n - done), off_t(ofs + done)) : -1;
    if (put < 0 && errno == EINTR)
      continue;
    // Zero bytes written counts as failure too, otherwise the loop would make no progress.
    if (put <= 0)
      throw IGenSave::SaveException("write error", clip_offset(ofs + done));
    done += put;
  }
}

// Writes from one shared block of zeros: 70000 bytes go out as 32768, 32768 and 4464.
void PackFile::writeZerosAt(int64_t ofs, int64_t n)
{
  static const char zeros[PIECE] = {};
  for (int64_t done = 0; done < n;)
  {
    int64_t part = std::min(PIECE, n - done);
    writeAt(ofs + done, zeros, part);
    done += part;
  }
}

bool PackFile::sync() { return fd >= 0 && ::fsync(fd) == 0; }

void PackFile::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

void (*temp_pack_step_hook)(const char *step) = nullptr;

static void temp_pack_step(const char *step)
{
  if (temp_pack_step_hook)
    temp_pack_step_hook(step);
}

bool TempPackFile::create(const std::string &root, const std::string &temp_path)
{
  discard();
  const char *name = rooted_name(root.c_str(), temp_path.c_str());
  if (!name || !out.create(root.c_str(), name))
    return false;
  // The names are kept once the file is open, so after a failed create discard finds no name to
  // remove.
  folder = root;
  tempName = name;
  temp_pack_step("created");
  return true;
}

bool TempPackFile::create(const std::string &temp_path)
{
  const std::string folder_of = parent_of(temp_path);
  // A bare name gets "./" in front so that the path is spelled as lying below the root ".".
  return create(folder_of, folder_of == "." ? "./" + temp_path : temp_path);
}

// The data is synced before the rename so that the destination name does not come to point at
// unwritten content. A failed sync throws and leaves the temporary file to discard, which the
// destructor calls; a failed rename removes it here and returns false.
bool TempPackFile::commit(const std::string &dest_path)
{
  if (!out.isOpen())
    return false;
  if (!out.sync())
    throw IGenSave::SaveException("write error", 0);
  out.close();
  temp_pack_step("synced");
  const char *dest = rooted_name(folder.c_str(), dest_path.c_str());
  if (!dest || !rooted_rename(folder.c_str(), tempName.c_str(), folder.c_str(), dest))
  {
    discard();
    return false;
  }
  // The file now belongs to the destination; forgetting the temporary name keeps a later discard
  // from removing anything.
  tempName.clear();
  temp_pack_step("renamed");
  sync_parent_folder(dest_path);
  return true;
}

void TempPackFile::discard()
{
  out.close();
  if (!tempName.empty())
    (void)rooted_remove(folder.c_str(), tempName.c_str());
  tempName.clear();
}

// The buffer is per thread, so parallel copies do not mix. Pieces copied before a short read stay
// written in the destination.
bool copy_pack_range(PackFile &src, int64_t src_ofs, PackFile &dst, int64_t dst_ofs, int64_t n)
{
  static thread_local char buf[PIECE];
  for (int64_t done = 0; done < n;)
  {
    int64_t part = std::min(PIECE, n - done);
    if (src.readAt(src_ofs + done, buf, part) != part)
      return false;
    dst.writeAt(dst_ofs + done, buf, part);
    done += part;
  }
  return true;
}
} // namespace res_patch
