// Path simplification, the folder part of a name and the confining join.
#include <osApiWrappers/tarsFilePath.h>

#include <cstring>

namespace
{
// Rewrites path strings in place into a plain form and builds file locations and confined joins on
// top of that. simplify_path sets aside a scheme or mount prefix, then runs the helper passes on
// the rest in a fixed order, since each pass relies on what the one before it removed. The passes
// only ever shorten the text, so a buffer that held the input holds the result. join_confined_path
// checks a name both before and after simplifying, so a name that simplifying would alter in
// substance is refused rather than repaired.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks at both ends and one pair of double quotes, until nothing changes.
void trim_blanks_and_quotes(char *s)
{
  // Removing quotes can bare new blanks, so another round follows each change: "\" a \"" becomes "
  // a ", then "a".
  for (bool changed = true; changed;)
  {
    changed = false;
    size_t len = strlen(s), lead = 0;
    while (lead < len && is_blank(s[lead]))
      lead++;
    if (lead)
    {
      memmove(s, s + lead, len - lead + 1);
      len -= lead;
      changed = true;
    }
    while (len && is_blank(s[len - 1]))
    {
      s[--len] = 0;
      changed = true;
    }
    if (char *q1 = strchr(s, '"'))
      if (char *q2 = strchr(q1 + 1, '"'))
      {
        // The later quote goes first; taking out q1 would shift the text and leave q2 pointing one
        // character too far. Each strlen counts the character being dropped, so the terminator
        // moves along.
        memmove(q2, q2 + 1, strlen(q2));
        memmove(q1, q1 + 1, strlen(q1));
        changed = true;
      }
  }
}

void fold_slashes(char *s)
{
  // The index stays put after a removal, so a run such as "a///b" shrinks to "a/b".
  for (size_t i = 1; s[i];)
    s[i] == '/' && s[i - 1] == '/' ? (void)memmove(s + i, s + i + 1, strlen(s + i)) : (void)i++;
}

void drop_dot_steps(char *s)
{
  size_t len = strlen(s);
  for (size_t i = 1; i < len;)
  {
    if (s[i] == '.' && (s[i - 1] == '/' || s[i - 1] == ':'))
    {
      if (s[i + 1] == '/')
      {
        // The count is the tail after "./" plus its terminator: in "a/./b" len is 5 and i is 2, so
        // 2 bytes move and "a/b" remains.
        memmove(s + i, s + i + 2, len - i - 1);
        len -= 2;
        continue;
      }
      if (s[i + 1] == 0)
      {
        s[i] = 0;
        return;
      }
    }
    i++;
  }
}

// "component/.." goes away with the '/' after it; an empty component and a
// ".." component stay.
void resolve_parent_steps(char *s)
{
  size_t len = strlen(s), from = 0;
  while (char *p = strstr(s + from, "/.."))
  {
    size_t at = size_t(p - s);
    char after = s[at + 3];
    // Here "/.." only begins a longer name such as "/...", so the search resumes one character on.
    if (after != '/' && after != 0)
    {
      from = at + 1;
      continue;
    }
    size_t start = at;
    while (start > 0 && s[start - 1] != '/' && s[start - 1] != ':')
      start--;
    size_t clen = at - start;
    // With no component to cancel, as in "/../a" or "../../a", the ".." has to stay or the path
    // would mean another folder.
    if (clen == 0 || (clen == 2 && s[start] == '.' && s[start + 1] == '.'))
    {
      from = at + 1;
      continue;
    }
    size_t end = at + 3 + (after == '/' ? 1 : 0);
    memmove(s + start, s + end, len - end + 1);
    len -= end - start;
    // Step back over the '/' before the removed part: "a/b/../../c" folds to "c".
    from = start ? start - 1 : 0;
  }
}

} // namespace

void simplify_path(char *path)
{
  if (!path)
    return;
  char *s = path;
  for (int i = 0; i < 8 && s[i]; i++)
    if (s[i] == ':')
    {
      if (s[i + 1] == '/' && s[i + 2] == '/' && s[i + 3])
        s += i + 3;
      break;
    }
  // "%name/" is kept whole, so a ".." after it cannot cancel the mount; without a '/' there is
  // nothing to simplify.
  if (*s == '%')
  {
    char *slash = strchr(s, '/');
    if (!slash)
      return;
    s = slash + 1;
  }
  trim_blanks_and_quotes(s);
  if (strlen(s) < 2)
    return;
  for (char *p = s + 1; *p; p++)
    if (*p == '\\')
      *p = '/';
  fold_slashes(s);
  size_t len = strlen(s);
  if (len < 2)
    return;
  // drop_dot_steps starts at index 1 and looks at the character before, so a "./" at the very
  // front is removed here.
  while (len >= 2 && s[0] == '.' && s[1] == '/')
  {
    memmove(s, s + 2, len - 1);
    len -= 2;
  }
  if (len < 2)
    return;
  // "." steps must go first: in "a/./../b" the ".." would otherwise cancel the "." and leave "a/b"
  // instead of "b".
  drop_dot_steps(s);
  resolve_parent_steps(s);
}

// Leaves the folder with its closing '/' ("a/b.txt" gives "a/"), or the text up to ':' when there
// is no slash, or an empty string. The buffer needs TARS_MAX_PATH bytes and may be the path
// itself.
char *get_file_location(char *buffer, const char *path)
{
  if (!path || strncmp(path, "b64://", 6) == 0)
  {
    buffer[0] = 0;
    return buffer;
  }
  if (buffer != path)
  {
    size_t n = strnlen(path, TARS_MAX_PATH - 1);
    memmove(buffer, path, n);
    buffer[n] = 0;
  }
  simplify_path(buffer);
  if (char *slash = strrchr(buffer, '/'))
    slash[1] = 0;
  else if (char *colon = strchr(buffer, ':'))
    colon[1] = 0;
  else
    buffer[0] = 0;
  return buffer;
}

// Simplifies a copy because the caller's path is const, then cuts it at the last '/': "a/b/c.txt"
// asks for "a/b". A name without a folder succeeds with nothing to create.
bool make_dirs_for_file(const char *path)
{
  if (!path || !*path || strncmp(path, "b64://", 6) == 0 || strncmp(path, "asset://", 8) == 0)
    return false;
  char folder[TARS_MAX_PATH];
  size_t n = strnlen(path, TARS_MAX_PATH - 1);
  memcpy(folder, path, n);
  folder[n] = 0;
  simplify_path(folder);
  char *slash = strrchr(folder, '/');
  if (!slash)
    return true;
  *slash = 0;
  return dir_exists(folder) || make_dirs(folder);
}

namespace
{
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Works by length, so a zero byte inside the name is seen and refused. Any ".." component is
// refused too, even in "a/../b", which would come out inside.
bool name_stays_inside(const char *name, size_t len)
{
  if (!len || memchr(name, 0, len) || is_separator(name[0]) || name[0] == '%')
    return false;
  for (size_t start = 0; start < len;)
  {
    size_t end = start;
    while (end < len && !is_separator(name[end]))
      end++;
    if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
      return false;
    start = end + 1;
  }
  return true;
}

// The next component of `s` from `at` on, skipping separators and "."
// components; false at the end.
bool next_component(const char *s, size_t len, size_t &at, size_t &start, size_t &size)
{
  for (;;)
  {
    while (at < len && is_separator(s[at]))
      at++;
    if (at >= len)
      return false;
    start = at;
    while (at < len && !is_separator(s[at]))
      at++;
    size = at - start;
    if (size != 1 || s[start] != '.')
      return true;
  }
}

// Simplifying may only have dropped separators and "." components: blanks or
// quotes it took away would let two different names from outside (" a",
// "a\n", "\"a\"") reach one file.
bool same_components(const char *name, size_t name_len, const char *simplified)
{
  size_t a = 0, b = 0, as, an, bs, bn;
  const size_t len = strlen(simplified);
  for (;;)
  {
    bool more_a = next_component(name, name_len, a, as, an);
    bool more_b = next_component(simplified, len, b, bs, bn);
    if (more_a != more_b)
      return false;
    if (!more_a)
      return true;
    if (an != bn || memcmp(name + as, simplified + bs, an) != 0)
      return false;
  }
}
} // namespace

// On failure out holds an empty string. It is cleared before root and name are read, so neither
// may lie in the same memory.
bool join_confined_path(char *out, size_t out_size, const char *root, const char *name, size_t name_len)
{
  if (!out || !out_size)
    return false;
  out[0] = 0;
  if (!name || !name_stays_inside(name, name_len))
    return false;
  if (!root)
    root = "";
  size_t root_len = strlen(root);
  bool add_slash = root_len && !is_separator(root[root_len - 1]);
  // Sized by the unsimplified name: "data" with "a//b" gives 4 + 1 + 4 and needs 10 bytes, though
  // "data/a/b" fills 9. The TARS_MAX_PATH bound also keeps the copy into rest within its array.
  size_t total = root_len + (add_slash ? 1 : 0) + name_len;
  if (total + 1 > out_size || total + 1 > size_t(TARS_MAX_PATH))
    return false;
  char rest[TARS_MAX_PATH];
  memcpy(rest, name, name_len);
  rest[name_len] = 0;
  simplify_path(rest);
  // A name that comes to nothing ("", ".", "./") would be the root itself;
  // dropping a leading "./" can uncover a '%' (a named mount).
  size_t at = 0, first, first_len;
  if (!next_component(rest, strlen(rest), at, first, first_len) || !name_stays_inside(rest, strlen(rest)) ||
      !same_components(name, name_len, rest))
    return false;
  memcpy(out, root, root_len);
  if (add_slash)
    out[root_len++] = '/';
  memcpy(out + root_len, rest, strlen(rest) + 1);
  return true;
}
