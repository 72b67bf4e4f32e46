// The descriptor layer under the storage state. One process-wide pointer,
// swapped only by tests before any I/O runs.
#include <kav/kavdStorage.h>

#include <osApiWrappers/tarsRootedFiles.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Supplies the open, read, write, truncate, stat and close calls that storage code fetches through
// kavd_file_ops(). Opens that may write go through rooted_open; read-only ones are joined to the
// root and opened directly, close-on-exec.
int sys_open(const char *root, const char *name, int flags, mode_t mode)
{
  if ((flags & O_ACCMODE) != O_RDONLY)
    return rooted_open(root, name, flags, mode);
  KavPath path;
  if (!kavd_join_inside(KavPath(root), name, path))
  {
    errno = EACCES;
    return -1;
  }
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
int sys_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }

const KavdFileOps systemOps = {sys_open, ::pread, ::pwrite, ::ftruncate, sys_fstat, ::close};
std::atomic<const KavdFileOps *> currentOps{&systemOps};
} // namespace

const KavdFileOps &kavd_system_file_ops() { return systemOps; }
// Null restores the system table. The pointer is kept, so a replacement must outlive its use.
void kavd_set_file_ops(const KavdFileOps *ops) { currentOps.store(ops ? ops : &systemOps); }
const KavdFileOps &kavd_file_ops() { return *currentOps.load(); }
