// The pieces of a project's error description.
#include <kav/kavFiles.h>
#include <kav/kavdErrorText.h>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

// Builds the readable parts of error messages from errno values, byte counts and paths, and probes
// the file system for the facts behind them. The write and free-space probes accept a folder that
// does not exist yet, because they test its nearest existing parent.
std::string kavd_reason_text(int error)
{
  char buffer[256];
  // The GNU form answers a pointer (maybe to a static text).
  const char *text = strerror_r(error, buffer, sizeof buffer);
  return text ? text : "Unknown error " + std::to_string(error);
}

// Uses decimal units and cuts to one decimal place without rounding up: 1,990,000 bytes give 19
// tenths of a MB, shown as "1.9 MB", while 2,000,000 give "2 MB".
std::string kavd_size_text(uint64_t bytes)
{
  const struct
  {
    uint64_t unit;
    const char *name;
  } units[] = {{1000000000000ull, "TB"}, {1000000000ull, "GB"}, {1000000ull, "MB"}, {1000ull, "KB"}};
  for (const auto &u : units)
    if (bytes >= u.unit)
    {
      const uint64_t tenths = bytes / (u.unit / 10);
      std::string text = std::to_string(tenths / 10);
      if (tenths % 10)
        text += "." + std::to_string(tenths % 10);
      return text + " " + u.name;
    }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string kavd_write_error_text(int error, const KavPath &folder)
{
  return kavd_reason_text(error) + ": cannot write in " + folder.str();
}

namespace
{
// The folder itself, else its nearest parent that exists.
KavPath nearest_existing(const KavPath &path)
{
  KavPath at = path;
  // A root that is its own parent ends the climb through the equality test below.
  while (!at.empty() && !kav_is_folder(at))
  {
    const KavPath up = at.parent();
    if (up == at)
      break;
    at = up;
  }
  // A relative path with no existing part lies in the current folder.
  return at.empty() && !path.empty() ? KavPath(".") : at;
}
} // namespace

// Returns 0 when writing is permitted or the path is empty, else the errno of access().
int kavd_folder_write_error(const KavPath &folder)
{
  const KavPath at = nearest_existing(folder);
  if (at.empty())
    return 0;
  return access(at.c_str(), W_OK) == 0 ? 0 : errno;
}

bool kavd_free_space_at(const KavPath &path, uint64_t &free)
{
  const KavPath at = nearest_existing(path);
  struct statvfs vfs;
  if (at.empty() || statvfs(at.c_str(), &vfs) != 0)
    return false;
  // Counts blocks open to unprivileged users. Widening before multiplying avoids overflow where
  // the fields are 32 bits wide.
  free = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
  return true;
}

std::string kavd_space_error_text(uint64_t needed, uint64_t free, const KavPath &folder)
{
  // The test prevents unsigned wrap-around: 5 GB needed with 3.5 GB free gives "1.5 GB", and
  // enough space gives "0 bytes".
  const uint64_t more = needed > free ? needed - free : 0;
  return kavd_reason_text(ENOSPC) + ": " + kavd_size_text(more) + " more needed on " + folder.str();
}

// Meant for a load that has already failed: "damaged" is what remains once the file exists and is
// readable, not the result of a parse.
std::string kavd_manifest_problem_text(const KavPath &path)
{
  if (!kav_path_exists(path))
    return "The manifest " + path.str() + " is missing";
  if (access(path.c_str(), R_OK) != 0)
    return kavd_reason_text(errno) + ": cannot read " + path.str();
  return "The manifest " + path.str() + " is damaged";
}
