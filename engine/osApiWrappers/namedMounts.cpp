// Named mounts: "%name/rest" stands for the folder registered under `name`.
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRWLock.h>

#include <debug/tarsLog.h>

#include <cstring>
#include <map>
#include <string>

namespace
{
// Keeps a table of folders by mount name and splits a path that starts with '%' into the mount's
// folder and the rest of the path. set_named_mount brings a folder into one form before storing
// it, and resolve_named_mount relies on that form. The caller joins the two parts itself, folder
// buffer first and returned pointer second. Lookups share mounts_lock, while a change to the table
// takes it exclusively.
OsRWLock mounts_lock = {PTHREAD_RWLOCK_INITIALIZER};

// Ordered by the names' bytes, which is also the order of the dump.
std::map<std::string, std::string, std::less<>> &mounts()
{
  // Built on first use, so a mount can be registered from another file's static initializer. The
  // transparent std::less<> lets find() take a string_view without building a std::string.
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}

bool valid_mount_name(const char *name)
{
  size_t len = strlen(name);
  if (len > 63)
    return false;
  for (size_t i = 0; i < len; i++)
  {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

struct ReadHold
{
  ReadHold() { os_rwlock_read_lock(&mounts_lock); }
  ~ReadHold() { os_rwlock_read_unlock(&mounts_lock); }
};
struct WriteHold
{
  WriteHold() { os_rwlock_write_lock(&mounts_lock); }
  ~WriteHold() { os_rwlock_write_unlock(&mounts_lock); }
};

// Copies the folder of the mount `name` into `folder` (TARS_MAX_PATH bytes)
// under the read lock, so the caller never holds the map's storage.
bool copy_mount_folder(std::string_view name, char *folder)
{
  ReadHold hold;
  auto it = mounts().find(name);
  if (it == mounts().end())
    return false;
  size_t n = std::min(it->second.size(), size_t(TARS_MAX_PATH - 1));
  memcpy(folder, it->second.data(), n);
  folder[n] = 0;
  return true;
}
} // namespace

void set_named_mount(const char *name, const char *folder)
{
  if (!name)
    return;
  if (*name == '%')
    name++;
  if (!folder)
  {
    WriteHold hold;
    mounts().erase(std::string(name));
    return;
  }
  if (!valid_mount_name(name))
    return;
  // The current folder is stored as an empty string, and trailing separators are dropped:
  // "/opt/game/" becomes "/opt/game", ready for a rest that starts with a slash.
  std::string stored = strcmp(folder, ".") == 0 ? std::string() : std::string(folder);
  while (!stored.empty() && (stored.back() == '/' || stored.back() == '\\'))
    stored.pop_back();
  WriteHold hold;
  mounts()[name] = std::move(stored);
}

const char *get_named_mount_path(const char *name, int len)
{
  if (!name)
    return nullptr;
  // A negative len, or one that lands on the terminator, takes the whole string. name[len] is
  // read, so len must not exceed the string's length.
  std::string_view key = len >= 0 && name[len] ? std::string_view(name, size_t(len)) : std::string_view(name);
  ReadHold hold;
  auto it = mounts().find(key);
  return it == mounts().end() ? nullptr : it->second.c_str();
}

bool named_mount_exists_for(const char *path)
{
  if (!path || *path != '%')
    return true;
  const char *slash = strchr(path + 1, '/');
  return get_named_mount_path(path + 1, slash ? int(slash - path - 1) : -1) != nullptr;
}

const char *resolve_named_mount(const char *path, char *folder)
{
  folder[0] = 0;
  if (!path || *path != '%')
    return path;
  const char *slash = strchr(path + 1, '/');
  if (!slash)
  {
    if (copy_mount_folder(path + 1, folder))
      return path + strlen(path);
    logerr("named mount <%s> not set", path + 1);
    return path;
  }
  std::string_view name(path + 1, size_t(slash - path - 1));
  if (!copy_mount_folder(name, folder))
  {
    logerr("named mount <%.*s> not set for %s", int(name.size()), name.data(), path);
    return path;
  }
  // For "%data/a.txt", the folder "/opt/game" goes with "/a.txt", while an empty folder goes with
  // "a.txt": keeping the slash there would make a relative path absolute.
  return *folder ? slash : slash + 1;
}

const char *find_named_mount_by_path(const char *path)
{
  if (!path)
    return nullptr;
  ReadHold hold;
  for (const auto &[name, folder] : mounts())
    if (strncmp(path, folder.c_str(), folder.size()) == 0)
      return name.c_str();
  return nullptr;
}

// visit runs under the read lock, so it must not call set_named_mount, which needs the write lock.
void for_each_named_mount(named_mount_visit_t visit, void *ctx)
{
  if (!visit)
    return;
  ReadHold hold;
  for (const auto &[name, folder] : mounts())
    visit(ctx, name.c_str(), folder.c_str());
}

void dump_named_mounts()
{
  ReadHold hold;
  int count = int(mounts().size());
  logdbg("registered %d named mount(s)%s", count, count ? ":" : "");
  for (const auto &[name, folder] : mounts())
    logdbg("  %%%s = %s", name.c_str(), folder.c_str());
}
