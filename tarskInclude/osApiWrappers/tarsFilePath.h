#pragma once
// Path operations on names. Buffers for paths hold 516 bytes (515
// characters and the zero byte); longer names are cut.
#include <stddef.h>
#include <string.h>

constexpr int TARS_MAX_PATH = 516;

// In place: keeps a "scheme://" head and a "%mount/" head, trims blanks and
// a pair of double quotes, turns '\' into '/' (but the first character),
// folds runs of '/', drops "./" steps and resolves "component/..".
void simplify_path(char *path);

// `buffer` (TARS_MAX_PATH bytes, may be the path itself) receives the
// simplified folder part with its trailing '/' (without a '/', the part up to
// the first ':'; else ""). Returns the buffer.
char *get_file_location(char *buffer, const char *path);

// Creates the folders a file at `path` needs (under the base paths for a
// relative name). False for null, empty, "b64://" and "asset://" names or
// when a folder cannot be made.
bool make_dirs_for_file(const char *path);

// Joins a name that came from outside (manifest, archive entry, script,
// server) under `root`, so that it cannot leave it: refused (false, `out`
// emptied) are absolute names, any ".." component, a NUL byte inside the
// `name_len` bytes, a leading '%' (a named mount), names that simplify to
// nothing (" ", ".", "./"), names whose simplification takes away anything
// but separators and "." components (blanks, quotes: " a.txt", "\"a.txt\""
// would name "a.txt") and results that do not fit `out_size`. '\' counts as
// a separator. `out` gets root, one '/' and the simplified name.
bool join_confined_path(char *out, size_t out_size, const char *root, const char *name, size_t name_len);
inline bool join_confined_path(char *out, size_t out_size, const char *root, const char *name)
{
  return join_confined_path(out, out_size, root, name, name ? strlen(name) : 0);
}

// Equal after simplification (case-insensitive); two nulls are equal.
bool paths_equal(const char *a, const char *b);
// Appends '/' unless the path is empty or already ends in a separator.
void append_slash(char *path);
// The part after the last '/' or '\'.
const char *get_file_name(const char *path);
// The last '.' of the file-name part, or null.
const char *get_file_ext(const char *path);
// The simplified file name without its extension, inside `buffer`.
const char *get_file_name_without_ext(char *buffer, size_t size, const char *path);

// By-name operations. Absolute and "asset://" names are used as they are;
// relative and "%name/" names are tried under each base path in order.
bool file_rename(const char *from, const char *to);
bool file_delete(const char *path);
bool make_dirs(const char *path);
bool remove_dir(const char *path);
bool dir_exists(const char *path);
// A file of the mounted packs, or an existing, readable (a bit of 0444 set)
// disk file that is not a folder; "b64://" names always exist.
bool file_exists(const char *path);

// Full paths of an existing readable disk file or an existing folder, in a
// per-thread buffer valid until the thread's next resolver call (or the
// caller's own pointer when the name needed no change); null when not found.
const char *resolve_real_file_path(const char *path);
const char *resolve_dir_path(const char *path);
// As resolve_real_file_path, files of the mounted packs first (their name as
// the packs know it, e.g. base path + name).
const char *resolve_file_path_with_vromfs(const char *path);
// The first form of `path` (under each base path in order, then the bare
// name when no base path is empty) that a mounted pack holds, or null.
const char *resolve_vromfs_path(const char *path);

// Called with the name of every file deleted through file_delete.
using file_deleted_hook_t = void (*)(const char *path);
extern file_deleted_hook_t file_deleted_hook;
// When installed, a false answer makes a disk file count as missing.
using file_access_filter_t = bool (*)(const char *path);
extern file_access_filter_t file_access_filter;

// Tree operations. Links are never followed: erasing unlinks a link,
// copying makes the same link in the copy.
bool erase_dir_tree(const char *path);
// Copies content and the access and modification times (whole seconds).
bool copy_file(const char *from, const char *to);
// Goes on after a failed entry; true only when every entry was copied.
bool copy_dir_tree(const char *from, const char *to);
// Rename, else copy and erase the source; a source that cannot be erased
// fully keeps the copy and gives false.
bool move_dir_tree(const char *from, const char *to);
