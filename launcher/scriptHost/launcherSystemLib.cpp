// The "system" library of the launcher's VM. A skin or an unsigned plugin
// runs in this VM, so it gets no shell command (programs start through the
// launcher's own natives, without a shell), and remove and rename act only
// below the folders the launcher itself writes, through the engine's walk
// that never follows a link. A refused path fails as a missing one would.
#include <launcher/scriptHost.h>

#include <launcher/appPlatform.h>
#include <launcher/downloaderProject.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqglueObject.h>
#include <nuvel/sqstdSystem.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <cerrno>
#include <cstring>

namespace scripthost
{
namespace
{
void add_root(std::vector<std::string> &roots, std::string root)
{
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (!root.empty() && root[0] == '/')
    roots.push_back(std::move(root));
}

// The root below which `path` lies for writing and the name below it, by
// the same rule as every other script write (tarsk.fs); false (logged) when
// no root holds it.
bool confine(const char *what, const char *path, std::string &root, std::string &name)
{
  if (find_script_write_target(path, strlen(path), root, name))
    return true;
  logdbg("Refused to %s %s: not below the launcher's folders", what, path);
  return false;
}

void log_refused_walk(const char *what, const char *path)
{
  // The walk refuses ".." and links in the way; a missing file is plain.
  if (errno == EINVAL || errno == ELOOP)
    logdbg("Refused to %s %s: not below the launcher's folders", what, path);
}

SQInteger confined_remove(SQVM *v)
{
  const SQChar *path = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &path)))
    return SQ_ERROR;
  std::string root, name;
  if (!confine("remove", path, root, name))
    return sq_throwerror(v, "remove() failed");
  // remove() takes an empty folder too.
  if (!rooted_remove(root.c_str(), name.c_str(), false))
  {
    const bool folder = errno == EISDIR || errno == EPERM;
    if (!folder || !rooted_remove(root.c_str(), name.c_str(), true))
    {
      log_refused_walk("remove", path);
      return sq_throwerror(v, "remove() failed");
    }
  }
  return 0;
}

SQInteger confined_rename(SQVM *v)
{
  const SQChar *from = nullptr, *to = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &from)) || SQ_FAILED(sq_getstring(v, 3, &to)))
    return SQ_ERROR;
  std::string from_root, from_name, to_root, to_name;
  if (!confine("rename", from, from_root, from_name) || !confine("rename to", to, to_root, to_name))
    return sq_throwerror(v, "rename() failed");
  if (!rooted_rename(from_root.c_str(), from_name.c_str(), to_root.c_str(), to_name.c_str()))
  {
    log_refused_walk("rename", from);
    return sq_throwerror(v, "rename() failed");
  }
  return 0;
}
} // namespace

std::vector<std::string> script_file_roots()
{
  std::vector<std::string> roots;
  KavPath bundle;
  add_root(roots, mac_get_bundle_path(bundle).str());
  for (const KavPath &folder : downloader_project_folders())
    add_root(roots, folder.str());
  add_root(roots, get_log_directory());
  add_root(roots, kav_temp_folder());
  return roots;
}

SQRESULT register_launcher_systemlib(SQVM *vm)
{
  if (SQ_FAILED(sqstd_register_systemlib(vm)))
    return SQ_ERROR;
  sq_pushstring(vm, "system", -1);
  sq_rawdeleteslot(vm, -2, SQBool(0));
  const Sqglue::Object table = Sqglue::Object::FromStack(vm, -1);
  bind_native_function(table, "remove", confined_remove, 2, ".s", nullptr, 0, nullptr, true);
  bind_native_function(table, "rename", confined_rename, 3, ".ss", nullptr, 0, nullptr, true);
  return SQ_OK;
}
} // namespace scripthost
