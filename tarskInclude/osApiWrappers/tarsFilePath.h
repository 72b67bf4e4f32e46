#pragma once
// Path operations on names. Buffers for paths hold 516 bytes (515
// characters and the zero byte); longer names are cut.
//
// The name helpers here take absolute names as they are; relative names are
// taken relative to the current folder until base paths are registered.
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

// Creates the folders a file at `path` needs. False for null, empty,
// "b64://" and "asset://" names or when a folder cannot be made.
bool make_dirs_for_file(const char *path);

// Joins a name that came from outside (manifest, archive entry, script,
// server) under `root`, so that it cannot leave it: refused (false, `out`
// emptied) are absolute names, any ".." component, a NUL byte inside the
// `name_len` bytes, a leading '%' (a named mount) and results that do not fit
// `out_size`. '\' counts as a separator. `out` gets root, one '/' and the
// simplified name.
bool join_confined_path(char *out, size_t out_size, const char *root, const char *name, size_t name_len);
inline bool join_confined_path(char *out, size_t out_size, const char *root, const char *name)
{
  return join_confined_path(out, out_size, root, name, name ? strlen(name) : 0);
}
