// Name helpers and the operations on files and folders by name.
#include "basePathWalk.h"

#include <osApiWrappers/tarsVromfs.h>
#include <util/tarsStrCase.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// Takes names apart and renames, deletes, creates, tests and resolves files and folders by name.
// An absolute name goes straight to the system call, while a relative one is tried below each base
// path until one attempt succeeds. The existence test and two of the resolvers ask the mounted
// packs as well. Resolved names are usually returned in one buffer per thread, which the next
// resolve on that thread overwrites.
file_deleted_hook_t file_deleted_hook = nullptr;
file_access_filter_t file_access_filter = nullptr;

namespace
{
bool is_folder(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A file counts when the filter lets it through, it is no pseudo path, it is
// no folder and someone may read it (mode bits, since root passes access()).
bool is_readable_file(const char *path)
{
  if (file_access_filter && !file_access_filter(path))
    return false;
  if (strncmp(path, "asset://", 8) == 0)
    return false;
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0444);
}

// Makes every folder of `path` after its first `start` characters.
bool make_dirs_from(char *path, size_t start)
{
  size_t len = strlen(path);
  if (!len)
    return true;
  // For "base/a/b" with start 5, the slash at 6 is cut to make "base/a", then put back, and the
  // last mkdir makes "base/a/b".
  for (size_t i = start; i < len; i++)
  {
    if (path[i] != '/' || i == 0)
      continue;
    // Skips the slash after a prefix such as "c:", which is no folder to create.
    if (i >= 2 && path[i - 1] == ':')
      continue;
    path[i] = 0;
    // The result is ignored, as most parents already exist; if one really cannot be made, the last
    // mkdir fails and reports it.
    mkdir(path, 0777);
    path[i] = '/';
  }
  return mkdir(path, 0777) == 0 || errno == EEXIST;
}

void note_deleted(const char *path)
{
  if (file_deleted_hook)
    file_deleted_hook(path);
}

// Backs the results of the resolve functions, so copy a result that has to outlast the next such
// call on this thread.
thread_local char resolved_path[TARS_MAX_PATH];

// Does a mounted pack hold exactly this name (no base paths)?
bool held_in_packs(const char *name)
{
  VromfsDump *pack = nullptr;
  VromfsFileData d = vromfs_get_file_data(name, &pack);
  release_vromfs_lookup(d);
  return bool(d);
}

bool found_in_packs(const char *name)
{
  VromfsDump *pack = nullptr;
  VromfsFileData d = vromfs_find_file_data(name, &pack);
  // The hold is dropped at once and only the answer is kept, so true does not promise that the
  // pack stays mounted.
  release_vromfs_lookup(d);
  return bool(d);
}

// A result equal to the name asked for is the caller's own pointer.
const char *as_given(const char *found, const char *path)
{
  return found && strcmp(found, path) == 0 ? path : found;
}

const char *resolve_on_disk(const char *path, bool folders, bool with_packs)
{
  if (!path || !*path)
    return nullptr;
  auto passes = [folders](const char *p) { return folders ? is_folder(p) : is_readable_file(p); };
  if (is_absolute_name(path))
  {
    simplify_path(copy_cut(resolved_path, path));
    if (with_packs && !folders && held_in_packs(resolved_path))
      return as_given(resolved_path, path);
    return passes(resolved_path) ? as_given(resolved_path, path) : nullptr;
  }
  // Packs come before the disk here, and a name found in one is not put to the access filter.
  if (with_packs && !folders)
    if (const char *in_pack = resolve_vromfs_path(path))
      return as_given(in_pack, path);
  bool found = for_each_base_candidate(path, false, [&](char *candidate, size_t) {
    simplify_path(candidate);
    if (!passes(candidate))
      return false;
    // Copied out so that the result remains after the walk is over.
    memcpy(resolved_path, candidate, strlen(candidate) + 1);
    return true;
  });
  return found ? as_given(resolved_path, path) : nullptr;
}
} // namespace

bool paths_equal(const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  char sa[TARS_MAX_PATH], sb[TARS_MAX_PATH];
  // Simplified first, so that two spellings of one path can compare equal.
  simplify_path(copy_cut(sa, a));
  simplify_path(copy_cut(sb, b));
  return str_icmp(sa, sb) == 0;
}

void append_slash(char *path)
{
  // An empty path stays empty, since a slash alone would turn it into the root. The buffer needs
  // room for one more character.
  if (!path || !*path)
    return;
  size_t len = strlen(path);
  if (path[len - 1] != '/' && path[len - 1] != '\\')
  {
    path[len] = '/';
    path[len + 1] = 0;
  }
}

const char *get_file_name(const char *path)
{
  if (!path || !*path)
    return path;
  // Cutting at both separators in turn leaves what follows the last of either, so "a/b\c" and
  // "a\b/c" both give "c".
  if (const char *bs = strrchr(path, '\\'))
    path = bs + 1;
  if (const char *sl = strrchr(path, '/'))
    path = sl + 1;
  return path;
}

const char *get_file_ext(const char *path)
{
  if (!path || !*path)
    return nullptr;
  // Searches the file name only, so a dot in a folder name does not count: "dir.v2/readme" has no
  // extension and gives null. The result includes the dot.
  return strrchr(get_file_name(path), '.');
}

// Works on a copy in buffer and returns a pointer into it, often not its start. "tex/stone.dds"
// gives "stone", and only the last extension goes, so "a.b.c" gives "a.b".
const char *get_file_name_without_ext(char *buffer, size_t size, const char *path)
{
  if (!path || !*path)
    return path;
  if (!size)
    return nullptr;
  size_t n = std::min(strlen(path), size - 1);
  memcpy(buffer, path, n);
  buffer[n] = 0;
  simplify_path(buffer);
  char *name = buffer;
  if (char *sl = strrchr(buffer, '/'))
    name = sl + 1;
  else if (char *bs = strrchr(buffer, '\\'))
    name = bs + 1;
  if (char *dot = strrchr(name, '.'))
    *dot = 0;
  return name;
}

bool file_rename(const char *from, const char *to)
{
  if (!from || !to)
    return false;
  from = skip_dot_slash(from);
  to = skip_dot_slash(to);
  if (is_absolute_name(from))
    return rename(from, to) == 0;
  char to_folder[TARS_MAX_PATH];
  const char *to_rest = resolve_named_mount(to, to_folder);
  return for_each_base_candidate(from, false, [&](char *candidate, size_t base_len) {
    simplify_path(candidate);
    char target[TARS_MAX_PATH];
    // The target takes the base path under which the source was found, so a rename stays within
    // that base.
    join3(target, candidate, base_len, to_folder, to_rest);
    simplify_path(target);
    return rename(candidate, target) == 0;
  });
}

bool file_delete(const char *path)
{
  if (!path)
    return false;
  path = skip_dot_slash(path);
  if (is_absolute_name(path))
  {
    bool ok = remove(path) == 0;
    if (ok)
      note_deleted(path);
    return ok;
  }
  // Stops at the first base path where the removal works; a file of the same name under a later
  // one remains.
  return for_each_base_candidate(path, true, [](char *candidate, size_t) {
    if (remove(candidate) != 0)
      return false;
    note_deleted(candidate);
    return true;
  });
}

bool make_dirs(const char *path)
{
  if (!path)
    return false;
  path = skip_dot_slash(path);
  if (is_absolute_name(path))
  {
    char buf[TARS_MAX_PATH];
    simplify_path(copy_cut(buf, path));
    return make_dirs_from(buf, 0);
  }
  // Starting at base_len leaves the base path's own folders out: they are expected to exist.
  return for_each_base_candidate(path, true, [](char *candidate, size_t base_len) {
    return make_dirs_from(candidate, base_len);
  });
}

bool remove_dir(const char *path)
{
  if (!path)
    return false;
  path = skip_dot_slash(path);
  if (is_absolute_name(path))
  {
    char buf[TARS_MAX_PATH];
    simplify_path(copy_cut(buf, path));
    return rmdir(buf) == 0;
  }
  // rmdir removes only empty folders, so one with contents counts as a failure and the next base
  // path is tried.
  return for_each_base_candidate(path, true, [](char *candidate, size_t) { return rmdir(candidate) == 0; });
}

bool dir_exists(const char *path)
{
  if (!path)
    return false;
  path = skip_dot_slash(path);
  if (is_absolute_name(path))
    return is_folder(path);
  return for_each_base_candidate(path, false, [](char *candidate, size_t) { return is_folder(candidate); });
}

bool file_exists(const char *path)
{
  if (!path)
    return false;
  path = skip_dot_slash(path);
  // A payload carries its contents in its name, so it exists by definition.
  if (strncmp(path, "b64://", 6) == 0)
    return true;
  size_t len = strlen(path);
  // A closing slash names a folder, which is not a file even if it exists.
  if (!len || strncmp(path, "asset://", 8) == 0 || path[len - 1] == '/' || path[len - 1] == '\\')
    return false;
  if (found_in_packs(path))
    return true;
  if (is_absolute_name(path))
  {
    char buf[TARS_MAX_PATH];
    simplify_path(copy_cut(buf, path));
    return is_readable_file(buf);
  }
  return for_each_base_candidate(path, false, [](char *candidate, size_t) { return is_readable_file(candidate); });
}

const char *resolve_real_file_path(const char *path) { return resolve_on_disk(path, false, false); }
const char *resolve_dir_path(const char *path) { return resolve_on_disk(path, true, false); }
const char *resolve_file_path_with_vromfs(const char *path) { return resolve_on_disk(path, false, true); }

// Finds the name under which a mounted pack holds the file: below each base path in turn, then
// without a base. Returns null if no pack has it.
const char *resolve_vromfs_path(const char *path)
{
  if (!path || !*path)
    return nullptr;
  char folder[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(path, folder);
  bool empty_base = false;
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    empty_base |= !*base;
    // With neither base nor mount the name is looked up as it stands and returned without using
    // the shared buffer.
    if (!*base && !*folder)
    {
      if (held_in_packs(rest))
        return rest;
      continue;
    }
    join3(resolved_path, base, strlen(base), folder, rest);
    simplify_path(resolved_path);
    if (held_in_packs(resolved_path))
      return resolved_path;
  }
  // An empty base path has already tried the name without a base in the loop, so the lookups below
  // would only repeat it.
  if (empty_base)
    return nullptr;
  if (!*folder)
    return held_in_packs(rest) ? rest : nullptr;
  join3(resolved_path, folder, strlen(folder), rest, "");
  simplify_path(resolved_path);
  return held_in_packs(resolved_path) ? resolved_path : nullptr;
}
