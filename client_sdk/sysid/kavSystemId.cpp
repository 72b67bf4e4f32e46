// The system ID: the platform UUID, or the ID file when one exists.
// The file is read or written under one lock, and the value is cached only after a successful read or write.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavSystemId.h>

#include "kavPlatformUuid.h"

#include <openssl/rand.h>

#include <mutex>

namespace
{
std::mutex &file_lock()
{
  static std::mutex lock;
  return lock;
}

// Set only once the file was read or written successfully; guarded by
// file_lock(). Kept as text: HTTP threads read it while the session sets it.
std::string &id_file()
{
  static std::string path;
  return path;
}

std::string current_id_file()
{
  std::lock_guard<std::mutex> guard(file_lock());
  return id_file();
}

void set_id_file(const KavPath &path)
{
  std::lock_guard<std::mutex> guard(file_lock());
  id_file() = path.str();
}

const std::string &platform_uuid()
{
  static const std::string uuid = kav_platform_uuid_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  return uuid;
}

// The file's identifier, or empty when it is missing, too long to be one,
// unreadable or holds bytes a request header must not carry.
std::string read_id(const KavPath &path)
{
  const int64_t size = kav_file_size(path);
  if (size < 1 || size > 511)
    return {};
  std::vector<uint8_t> bytes;
  if (!kav_read_file(path, bytes) || !kav_system_id_usable(bytes))
    return {};
  return std::string(bytes.begin(), bytes.end());
}
} // namespace

std::string kav_system_id()
{
  std::string id;
  const std::string file = current_id_file();
  if (!file.empty())
    id = read_id(KavPath(file));
  return "mac_" + (id.empty() ? platform_uuid() : id);
}

bool kav_system_id_init(const KavPath &path)
{
  if (!read_id(path).empty())
  {
    set_id_file(path);
    return true;
  }
  uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
  {
    kav_log_printf("Couldn't generate random System ID");
    return false;
  }
  if (!kav_write_file(path, kav_format_uuid(bytes)))
    return false;
  set_id_file(path);
  return true;
}
