// Which folders scripts may write below, and where a script's name lands.
// The UI scripts are the launcher's own, but a skin or an unsigned plugin
// runs in the same VM: its names must not reach the user's other files.
#include <osApiWrappers/tarsRootedFiles.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>

#include "basePathWalk.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::vector<std::string> &write_roots()
{
  static std::vector<std::string> roots;
  return roots;
}

ScriptWriteRootsSource roots_source = nullptr;

bool has_dot_dot(const char *path)
{
  for (const char *p = path; (p = strstr(p, "..")) != nullptr; p += 2)
  {
    const bool starts = p == path || p[-1] == '/' || p[-1] == '\\';
    const bool ends = p[2] == 0 || p[2] == '/' || p[2] == '\\';
    if (starts && ends)
      return true;
  }
  return false;
}

// The full name the file layer would use for writing `path`.
std::string full_name(const char *path)
{
  path = skip_dot_slash(path);
  char buf[TARS_MAX_PATH];
  if (is_absolute_name(path))
  {
    simplify_path(copy_cut(buf, path));
    return buf;
  }
  // A mount on a full folder names that folder, whatever the base paths.
  char folder[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(path, folder);
  if (folder[0] == '/')
  {
    join3(buf, folder, strlen(folder), "/", rest);
    simplify_path(buf);
    return buf;
  }
  std::string first;
  for_each_base_candidate(path, true, [&](char *candidate, size_t) {
    struct stat st;
    if (first.empty())
      first = candidate;
    if (lstat(candidate, &st) != 0)
      return false;
    first = candidate;
    return true;
  });
  if (first.empty())
    return {};
  // A relative base path (the launcher's "") reads below the working
  // folder, so the write lands there too.
  if (!is_absolute_name(first.c_str()))
  {
    char cwd[TARS_MAX_PATH];
    if (!getcwd(cwd, sizeof cwd))
      return {};
    first = std::string(cwd) + "/" + first;
  }
  simplify_path(copy_cut(buf, first.c_str()));
  return buf;
}
} // namespace

void set_script_write_roots(std::vector<std::string> roots)
{
  for (std::string &r : roots)
  {
    char buf[TARS_MAX_PATH];
    simplify_path(copy_cut(buf, r.c_str()));
    r = buf;
    while (r.size() > 1 && r.back() == '/')
      r.pop_back();
  }
  write_roots() = std::move(roots);
}

const std::vector<std::string> &get_script_write_roots() { return write_roots(); }

void set_script_write_roots_source(ScriptWriteRootsSource source) { roots_source = source; }

bool make_script_write_root(const char *path, size_t length)
{
  if (roots_source)
    set_script_write_roots(roots_source());
  if (!path || strlen(path) != length || !*path || has_dot_dot(path))
    return false;
  std::string full = full_name(path);
  while (full.size() > 1 && full.back() == '/')
    full.pop_back();
  for (const std::string &r : write_roots())
    if (r == full)
      return rooted_make_root(r.c_str());
  return false;
}

bool find_script_write_target(const char *path, size_t length, std::string &root, std::string &name)
{
  if (roots_source)
    set_script_write_roots(roots_source());
  if (path && strlen(path) == length && *path && !has_dot_dot(path))
  {
    const std::string full = full_name(path);
    for (const std::string &r : write_roots())
      // The simplification may leave a ".." it cannot fold (after a
      // "scheme://" head) or make one (a quoted "..\""): checked again.
      if (const char *below = rooted_name(r.c_str(), full.c_str()); below && !has_dot_dot(below))
      {
        root = r;
        name = below;
        return true;
      }
  }
  logerr("Write outside the launcher's folders refused: %s", path ? path : "(null)");
  return false;
}
