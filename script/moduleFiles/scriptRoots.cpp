// Script names confined to the roots of the engine file system.
#include "scriptRoots.h"

#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsVromfs.h>
#include <util/tarsStrCase.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
bool is_absolute(std::string_view s) { return !s.empty() && (s[0] == '/' || s[0] == '\\'); }

// "name://" at the start: the file layer gives such names their own meaning.
bool has_scheme(std::string_view s)
{
  size_t i = 0;
  while (i < s.size() && (isalnum(uint8_t(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    i++;
  return i > 0 && s.substr(i, 3) == "://";
}

std::string as_folder(std::string s)
{
  if (!s.empty() && s.back() != '/' && s.back() != '\\')
    s += '/';
  return s;
}

// The real path of a folder with a '/' after it; "" when it does not resolve.
std::string real_folder(const std::string &folder)
{
  char *real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string out = as_folder(real);
  free(real);
  return out;
}

std::vector<std::string> base_paths()
{
  std::vector<std::string> out;
  for (int i = 0; const char *base = get_base_path(i); i++)
    out.emplace_back(base);
  return out;
}

// The folders a possibly relative folder stands for: itself when absolute,
// else under each base path (itself while there is none).
void expand_folder(const std::string &folder, const std::vector<std::string> &bases, std::vector<std::string> &out)
{
  if (is_absolute(folder) || bases.empty())
  {
    out.push_back(folder);
    return;
  }
  for (const std::string &base : bases)
    out.push_back(base + folder);
}

struct AbsoluteRoot
{
  std::string prefix;
  bool anyCase; // pack mount folders are matched as the packs match them
};

void add_absolute_forms(const std::string &folder, bool any_case, std::vector<AbsoluteRoot> &out)
{
  if (is_absolute(folder))
  {
    std::string simplified = folder;
    simplify_path(simplified.data());
    simplified.resize(strlen(simplified.c_str()));
    out.push_back({as_folder(simplified), any_case});
  }
  std::string real = real_folder(folder);
  if (!real.empty())
    out.push_back({real, false});
}

std::vector<AbsoluteRoot> absolute_roots()
{
  const std::vector<std::string> bases = base_paths();
  std::vector<std::string> mount_folders, pack_folders;
  for (const std::string &base : bases)
    mount_folders.push_back(base);
  if (bases.empty())
    mount_folders.emplace_back(); // relative names then mean the current folder
  for_each_named_mount([&](const char *, const char *folder) {
    if (*folder)
      expand_folder(folder, bases, mount_folders);
  });
  for_each_mounted_vromfs([&](VromfsDump *, const char *dir, uint32_t len) {
    if (dir && len)
      expand_folder(std::string(dir, len), bases, pack_folders);
  });
  std::vector<AbsoluteRoot> roots;
  for (const std::string &folder : mount_folders)
    add_absolute_forms(folder, false, roots);
  for (const std::string &folder : pack_folders)
    add_absolute_forms(folder, true, roots);
  return roots;
}

bool begins_with(const char *name, const AbsoluteRoot &root)
{
  const size_t n = root.prefix.size();
  if (strnlen(name, n) < n)
    return false;
  return root.anyCase ? str_nicmp(name, root.prefix.c_str(), int(n)) == 0 : strncmp(name, root.prefix.c_str(), n) == 0;
}
} // namespace

bool find_script_root(const char *name, std::string &root)
{
  root.clear();
  if (!name)
    return false;
  if (*name == '%')
  {
    const char *slash = strchr(name, '/');
    if (!slash)
      return false;
    root.assign(name, size_t(slash - name + 1));
    return true;
  }
  if (has_scheme(name))
    return false;
  if (!is_absolute(name))
    return true;
  const AbsoluteRoot *widest = nullptr;
  const std::vector<AbsoluteRoot> roots = absolute_roots();
  for (const AbsoluteRoot &r : roots)
    if (begins_with(name, r) && (!widest || r.prefix.size() < widest->prefix.size()))
      widest = &r;
  if (!widest)
    return false;
  root.assign(name, widest->prefix.size()); // the name's own spelling of it
  return true;
}

bool join_in_script_root(const std::string &root, std::string rest, std::string &out)
{
  out.clear();
  if (rest.find('\0') != std::string::npos)
    return false;
  // ".." steps that stay inside the root fold away here; any left over would
  // climb above it, and join_confined_path refuses them.
  simplify_path(rest.data());
  rest.resize(strlen(rest.c_str()));
  if (has_scheme(rest))
    return false;
  // Under a root a leading separator only repeats the root's own ("%ui//a"
  // is "%ui/a"); without one it makes the name absolute, which is refused.
  if (!root.empty())
    rest.erase(0, rest.find_first_not_of("/\\"));
  char joined[TARS_MAX_PATH];
  if (!join_confined_path(joined, sizeof(joined), root.c_str(), rest.data(), rest.size()))
    return false;
  out = joined;
  return true;
}

bool disk_file_stays_in_root(const std::string &root, const char *name)
{
  const char *disk = resolve_real_file_path(name);
  if (!disk)
    return true;
  char *real = realpath(disk, nullptr);
  if (!real)
    return false;
  const std::string file(real);
  free(real);

  std::vector<std::string> folders;
  if (root.empty() || root[0] == '%')
  {
    char mount[TARS_MAX_PATH] = "";
    if (!root.empty())
      resolve_named_mount(root.c_str(), mount);
    const std::vector<std::string> bases = base_paths();
    if (*mount)
      expand_folder(mount, bases, folders);
    else if (bases.empty())
      folders.emplace_back(".");
    else
      folders = bases;
  }
  else
    folders.push_back(root);
  for (const std::string &folder : folders)
  {
    const std::string real_root = real_folder(folder);
    if (!real_root.empty() && file.compare(0, real_root.size(), real_root) == 0)
      return true;
  }
  return false;
}
