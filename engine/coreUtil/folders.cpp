// The named-folder registry and the getters of the well-known folders.
#include <util/tarsFolders.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <osApiWrappers/tarsFilePath.h>
#include <util/tarsStrCase.h>

#include <cstring>
#include <map>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Held in a function-local static, as the registry below is, so it exists before its first use
// even when another static's constructor calls in.
MemString &app_name()
{
  static MemString name;
  return name;
}
std::map<std::string, std::string> &registry()
{
  static std::map<std::string, std::string> r;
  return r;
}
bool initialised = false;

// HOME, or the account's home folder when HOME is not set.
std::string home_dir()
{
  // A HOME that is set but empty counts as not set.
  if (const char *h = getenv("HOME"); h && *h)
    return h;
  std::vector<char> buf(16384);
  passwd pw, *found = nullptr;
  // A zero result with found still null means the user has no account entry. pw_dir points into
  // buf, so it is copied into the returned string before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

// The folder getters built on this touch the disk: asking for a path also makes its folder when it
// is missing.
MemString created(const std::string &path)
{
  if (!dir_exists(path.c_str()))
  {
    logdbg("Folders: Creating %s", path.c_str());
    make_dirs(path.c_str());
  }
  return MemString(path.c_str());
}

std::string game_data_path()
{
  if (!app_name().length())
    return "";
  return home_dir() + "/My Games/" + app_name().str();
}

using Getter = MemString (*)();
struct Kind
{
  const char *name;
  Getter get;
};
// Names are in lower case because folders_add_location lowers the placeholder before it compares.
const Kind kinds[] = {
  {"exedir", folders_get_exe_dir},
  {"gamedir", folders_get_game_dir},
  {"gamedatadir", folders_get_game_data_dir},
  {"tempdir", folders_get_temp_dir},
  {"localappdata", folders_get_local_app_data_dir},
  {"commonappdata", folders_get_common_app_data_dir},
  {"downloads", folders_get_downloads_dir},
};

void replace_all(std::string &s, const char *from, const char *to)
{
  size_t flen = strlen(from), tlen = strlen(to);
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + tlen))
    s.replace(at, flen, to);
}

// The program's own path as the system links it; empty (and logged) when it
// cannot be read or is longer than eight times the usual limit.
std::string exe_link()
{
  for (size_t size = TARS_MAX_PATH; size <= size_t(TARS_MAX_PATH) * 8; size *= 8)
  {
    std::string buf(size, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      break;
    // readlink cuts a long path without saying so and adds no terminator; a result that fills the
    // buffer may be cut, so the larger size is tried.
    if (size_t(n) < buf.size())
    {
      buf.resize(size_t(n));
      return buf;
    }
  }
  logerr("Could not allocate enough memory to get executable path. ");
  return std::string();
}
} // namespace

MemString folders_get_exe_dir()
{
  std::string path = exe_link();
  simplify_path(path.data()); // shortens in place, ending the text earlier
  path.resize(strlen(path.c_str()));
  size_t slash = path.rfind('/');
  // Keeps the closing slash: "/opt/app/run" gives "/opt/app/", and an empty path gives "./".
  path = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  return MemString(path.c_str());
}

MemString folders_get_game_dir()
{
  char buf[1548];
  return MemString(getcwd(buf, sizeof(buf)) ? buf : "");
}

MemString folders_get_game_data_dir() { return created(game_data_path()); }
MemString folders_get_temp_dir() { return created("/tmp/"); }
MemString folders_get_local_app_data_dir() { return created(game_data_path()); }
MemString folders_get_common_app_data_dir() { return created(game_data_path()); }
MemString folders_get_downloads_dir() { return created(game_data_path() + "/downloads"); }

void folders_init(const char *name)
{
  // Set before the loop, since the getters build their paths from it.
  app_name() = name ? name : "";
  for (const Kind &k : kinds)
    registry().emplace(k.name, k.get().str());
  initialised = true;
}

void folders_add_location(const char *name, const char *pattern, bool create)
{
  if (!name || !pattern)
    return;
  std::string p = pattern, result;
  size_t open = p.find('{'), close = p.find('}');
  if (open != std::string::npos && close != std::string::npos && close > open)
  {
    // With the program in /opt/app, "{ExeDir}/data" gives the key "exedir" and the text
    // "/opt/app//data", whose doubled slash is then folded to one.
    std::string key = p.substr(open + 1, close - open - 1);
    str_lower(key.data());
    for (const Kind &k : kinds)
      if (key == k.name)
      {
        result = p.substr(0, open) + k.get().str() + p.substr(close + 1);
        replace_all(result, "//", "/");
        replace_all(result, "\\/", "/");
      }
  }
  // emplace keeps a path already registered under this name, so a new one takes hold only after
  // folders_remove_location.
  registry().emplace(name, result);
  logdbg("Added location: %s -> %s, create flag: %d", name, result.c_str(), int(create));
  if (create && !result.empty())
    make_dirs(result.c_str());
}

void folders_load_overrides(const DataBlock &blk)
{
  if (!initialised)
    return;
  for (uint32_t i = 0; i < blk.paramCount(); i++)
    if (blk.getParamType(i) == DataBlock::TYPE_STRING)
      folders_add_location(blk.getName(blk.getParamNameId(i)), blk.getStrByIndex(i), true);
}

// The returned pointer reads the registry's own string: other additions leave it valid, but
// folders_remove_location for the same name ends it.
const char *folders_get_location(const char *name, const char *def)
{
  if (!name)
    return def;
  auto it = registry().find(name);
  return it == registry().end() ? def : it->second.c_str();
}

void folders_remove_location(const char *name)
{
  if (name)
    registry().erase(name);
}
