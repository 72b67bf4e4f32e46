// The "system" library of the launcher's VM. A skin or an unsigned plugin
// runs in this VM, so it gets no shell command (programs start through the
// launcher's own natives, without a shell), and remove and rename act only
// below the folders the launcher itself writes, through the engine's walk
// that never follows a link. A refused path fails as a missing one would.
#include <launcher/scriptHost.h>

#include <launcher/appPlatform.h>
#include <launcher/downloaderProject.h>
#include <launcher/launcherSystem.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqglueObject.h>
#include <nuvel/sqstdSystem.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string without_trailing_slashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The user's home folder ("" when unknown).
std::string home_folder()
{
  if (const char *home = getenv("HOME"); home && *home == '/')
    return without_trailing_slashes(home);
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return without_trailing_slashes(pw->pw_dir);
  return {};
}

// "/", the home folder and every folder above it hold the user's other
// files: never a game folder, whatever a script names.
bool holds_everything(const std::string &folder)
{
  if (folder == "/")
    return true;
  const std::string home = home_folder();
  return !home.empty() && (home == folder || (home.size() > folder.size() && home.compare(0, folder.size(), folder) == 0 &&
                                               home[folder.size()] == '/'));
}

// A game folder the launcher may let scripts write below: the game folder
// the settings name, or one holding its project's manifest (an installed
// game; the manifest itself is the project's own write, never a script's).
bool registered_game_folder(const DownloaderProject &project, const std::string &game_dir)
{
  const std::string folder = without_trailing_slashes(project.getGameFolder().str());
  if (folder.empty() || folder[0] != '/' || holds_everything(folder))
    return false;
  if (folder == game_dir)
    return true;
  if (!project.hasOwnPlace())
    return false;
  struct stat st;
  const std::string manifest = folder + "/" + project.getName() + ".kavp";
  return lstat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
  const std::string game_dir = without_trailing_slashes(get_game_dir().str());
  if (!game_dir.empty() && game_dir[0] == '/' && !holds_everything(game_dir))
    add_root(roots, game_dir);
  for_each_downloader_project([&](DownloaderProject &project) {
    if (registered_game_folder(project, game_dir))
      add_root(roots, project.getGameFolder().str());
  });
  add_root(roots, get_log_directory());
  add_root(roots, launcher_temp_folder());
  return roots;
}

std::string launcher_temp_folder()
{
  const std::string folder =
    without_trailing_slashes(kav_temp_folder()) + "/KelvarnDL-" + std::to_string(unsigned(getuid()));
  // The shared temporary folder is anyone's: the subfolder counts only as
  // a real folder of this user that no one else may write into.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return {};
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
  {
    logdbg("Temporary folder %s is not the launcher's own: not used", folder.c_str());
    return {};
  }
  return folder;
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
