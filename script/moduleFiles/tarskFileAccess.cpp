// The module file access over the engine file system.
#include <nuvel/sqModulesFileAccess.h>

#include "scriptRoots.h"

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsVromfs.h>

#include <cstdlib>
#include <cstring>

// Finds the script file that a required name means and reads it through the engine's file layer.
// resolveFileName first tries the folder of the requiring script, then the plain name; both ways
// put the name under a script root, and a refused name leaves the result empty. readFile takes
// that result and reports an empty one as not found. The switch below is read on every call and
// limits the existence test and the open to the packs while it is off.
bool script_real_files_allowed = true;

namespace
{
// The size test keeps size() - 4 from wrapping round: ".nut" itself passes, "nut" does not. The
// comparison is case sensitive.
bool is_script_name(std::string_view name) { return name.size() > 3 && name.substr(name.size() - 4) == ".nut"; }

bool held_in_packs(const char *name)
{
  VromfsDump *pack = nullptr;
  VromfsFileData found = vromfs_find_file_data(name, &pack);
  // Only whether an entry was found matters here, so the lookup is released on both outcomes.
  release_vromfs_lookup(found);
  return bool(found);
}

bool script_file_exists(const char *name) { return script_real_files_allowed ? file_exists(name) : held_in_packs(name); }

// The name as the file layer knows it: the packs' form or the disk's full path.
void set_full_path(const std::string &name, std::string &resolved)
{
  // When the file layer has no full path the name itself is kept, so a later not-found error can
  // still show what was looked for.
  const char *full = resolve_file_path_with_vromfs(name.c_str());
  resolved = full ? full : name;
}

// Error texts show a name only up to a NUL byte in it.
std::string shown(std::string_view name) { return std::string(name.substr(0, name.find('\0'))); }
} // namespace

SqModulesTarskFileAccess &SqModulesTarskFileAccess::processWide()
{
  // Built on the first call and not owned, so destroy() leaves it usable for every other holder.
  static SqModulesTarskFileAccess access(false, 0);
  return access;
}

void SqModulesTarskFileAccess::destroy()
{
  // An owned access must come from new, and the caller must not touch it after this call.
  if (ownedByManager)
    delete this;
}

void SqModulesTarskFileAccess::getSearchTargets(std::string_view name, bool &search_native, bool &search_script)
{
  search_native = search_script = true;
  if (flags & ANY_NAME_IS_SCRIPT)
    return;
  const bool script = is_script_name(name);
  search_native = !script;
  search_script = script;
}

void SqModulesTarskFileAccess::resolveFileName(std::string_view requested, const char *requiring_script,
                                               std::string &resolved)
{
  // Cleared first, so each early return below means "not found".
  resolved.clear();
  // A NUL would cut the name short at the file layer and name another file.
  // A name that cannot fit a path buffer could not be joined anyway (and
  // simplifying a huge one would cost time that grows with its square).
  if (requested.find('\0') != std::string_view::npos || requested.size() >= size_t(TARS_MAX_PATH))
    return;
  // The emptiness test guards requested[0], as ANY_NAME_IS_SCRIPT lets an empty name get this far.
  // A '%' name states its own root, so the requiring script has no say in it.
  const bool relative_try = requiring_script && (is_script_name(requested) || (flags & ANY_NAME_IS_SCRIPT)) &&
                            (requested.empty() || requested[0] != '%');
  if (!relative_try || !tryBesideRequiring(requested, requiring_script, resolved))
    takePlainName(requested, resolved);
  // realpath gives null for a name with no disk file, such as one held in a pack, and the name
  // then stays as it was. Its buffer is allocated by the call, hence the free.
  if (useRealPath && !resolved.empty())
    if (char *real = realpath(resolved.c_str(), nullptr))
    {
      resolved = real;
      free(real);
    }
}

bool SqModulesTarskFileAccess::tryBesideRequiring(std::string_view requested, const char *requiring_script,
                                                  std::string &resolved)
{
  std::string root;
  if (!find_script_root(requiring_script, root))
    return false;
  // The root is a prefix of the requiring name: "%ui/pages/a.nut" has root "%ui/" and inside
  // "pages/a.nut".
  const char *inside = requiring_script + root.size();
  if (strlen(inside) >= size_t(TARS_MAX_PATH))
    return false;
  // One byte more than a path: append_slash may add a '/' to a full folder.
  pathBuffer.resize(TARS_MAX_PATH + 1);
  char *folder = pathBuffer.data();
  get_file_location(folder, inside);
  append_slash(folder);

  std::string candidate;
  // Only the part after the root is joined with the request, so ".." can cancel folders but not
  // the root: "pages/" + "../common/b.nut" folds to "common/b.nut" and gives "%ui/common/b.nut".
  if (!join_in_script_root(root, std::string(folder) + std::string(requested), candidate))
    return false;
  // Existence is required here, unlike in takePlainName, because a miss has to fall through to the
  // plain name.
  if (!named_mount_exists_for(candidate.c_str()) || !script_file_exists(candidate.c_str()))
    return false;
  // A name without .nut may match a mere folder. A .nut name skips this test, since a pack may
  // hold the file while the disk has a folder of the same name.
  if (!is_script_name(requested) && dir_exists(candidate.c_str()))
    return false;
  // With the disk switched off the read is limited to packs, so there is no disk link to follow.
  if (script_real_files_allowed && !disk_file_stays_in_root(root, candidate.c_str()))
    return false;
  set_full_path(candidate, resolved);
  return true;
}

void SqModulesTarskFileAccess::takePlainName(std::string_view requested, std::string &resolved)
{
  std::string name(requested);
  // Simplified in place before the root is looked up, then cut to the new end:
  // "%ui//pages/./b.nut" becomes "%ui/pages/b.nut".
  simplify_path(name.data());
  name.resize(strlen(name.c_str()));
  std::string root, confined;
  // The order matters: root is a valid prefix length for substr only once find_script_root has
  // succeeded.
  if (!find_script_root(name.c_str(), root) || !join_in_script_root(root, name.substr(root.size()), confined))
    return;
  if (!named_mount_exists_for(confined.c_str()))
    return;
  if (script_real_files_allowed && !disk_file_stays_in_root(root, confined.c_str()))
    return;
  set_full_path(confined, resolved);
}

bool SqModulesTarskFileAccess::readFile(const std::string &resolved, std::string_view requested,
                                        std::vector<char> &text, std::string &error)
{
  const int open_flags = DF_READ | DF_QUIET | (script_real_files_allowed ? 0 : DF_VROMFS_ONLY);
  FileHandle fp = nullptr;
  // c_str() would end at a NUL and open another file, so such a name counts as not found.
  if (!resolved.empty() && resolved.find('\0') == std::string::npos)
    fp = file_open(resolved.c_str(), open_flags);
  if (!fp)
  {
    error = "Script file " + shown(requested) + " (" + resolved + ") not found";
    return false;
  }
  const int length = file_length(fp);
  bool whole = false;
  // A negative length leaves whole false and ends in the read error below.
  if (length >= 0)
  {
    // The extra byte is the closing zero: ten bytes of file give a vector of eleven, an empty file
    // a single zero. Whatever the vector held before is dropped.
    text.assign(size_t(length) + 1, 0);
    whole = file_read(fp, text.data(), length) == length;
  }
  // Closed before the outcome is looked at, so success and failure share the one close.
  file_close(fp);
  if (whole)
  {
    text[size_t(length)] = 0;
    return true;
  }
  const std::string name = shown(requested);
  logerr("Failed to read script file %s (%s)", name, resolved);
  error = "Failed to read script file " + name + " (" + resolved + ")";
  return false;
}
