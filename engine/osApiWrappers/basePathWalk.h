#pragma once
// How the by-name operations try a name: absolute and "asset://" names as
// they are, every other name under each base path in slot order, as base
// path, named-mount folder and rest.
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>

#include <string.h>

inline bool is_absolute_name(const char *path)
{
  return path[0] == '/' || (path[0] == '\\' && path[1] == '\\') || strncmp(path, "asset://", 8) == 0;
}

// Drops a leading "./" or ".\".
inline const char *skip_dot_slash(const char *path)
{
  return path[0] == '.' && (path[1] == '/' || path[1] == '\\') ? path + 2 : path;
}

// Copies at most 515 characters of `path` into `buf` (TARS_MAX_PATH bytes).
inline char *copy_cut(char *buf, const char *path)
{
  size_t n = strnlen(path, TARS_MAX_PATH - 1);
  memcpy(buf, path, n);
  buf[n] = 0;
  return buf;
}

// `out` (TARS_MAX_PATH bytes) gets a, b and c joined, cut to 515 characters.
inline void join3(char *out, const char *a, size_t a_len, const char *b, const char *c)
{
  size_t used = 0;
  auto put = [&](const char *s, size_t n) {
    n = n < size_t(TARS_MAX_PATH - 1) - used ? n : size_t(TARS_MAX_PATH - 1) - used;
    memmove(out + used, s, n);
    used += n;
  };
  put(a, a_len);
  put(b, strlen(b));
  put(c, strlen(c));
  out[used] = 0;
}

// Calls `try_candidate(candidate, base_len)` for each base path until it
// returns true. `simplify` simplifies the part after the base path. Returns
// whether a candidate was accepted.
template <typename F>
bool for_each_base_candidate(const char *path, bool simplify, F &&try_candidate)
{
  char folder[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(path, folder);
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    char candidate[TARS_MAX_PATH];
    size_t base_len = strlen(base);
    join3(candidate, base, base_len, folder, rest);
    if (base_len >= sizeof(candidate) - 1)
      continue;
    if (simplify)
      simplify_path(candidate + base_len);
    if (try_candidate(candidate, base_len))
      return true;
  }
  return false;
}
