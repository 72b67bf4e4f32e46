// Folder listings behind find_first_file / find_next_file.
#include <osApiWrappers/tarsFindFile.h>

#include "basePathWalk.h"
#include <osApiWrappers/tarsCritSec.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

// Lists files matching a wildcard mask, either in one absolute folder or under each base path in
// turn. Open listings live in a fixed pool shared by all searches, where a non-null dir marks a
// slot as taken; slots are taken and given back under one lock. A search's FindFileData points at
// its slot and remembers in basePathIndex which base it is on, so find_next_file can go on from
// there. A search ends when its entries run out or through find_close, and both give the slot
// back.
struct FindFileState
{
  DIR *dir = nullptr;
  char pattern[TARS_MAX_PATH] = {};
  char folder[TARS_MAX_PATH] = {};
  size_t folderLen = 0;
  bool folders = false;
};

namespace
{
FindFileState states[TARS_MAX_FIND_STATES];

CriticalSection &states_lock()
{
  static CriticalSection cs;
  return cs;
}

// Tells whether the pointer lies within the pool, so null or a foreign pointer is turned away
// before anything reads through it.
bool owned_state(FindFileState *s) { return s >= states && s < states + TARS_MAX_FIND_STATES; }

void close_listing(FindFileData *fd)
{
  CriticalSectionLock hold(states_lock());
  if (owned_state(fd->state) && fd->state->dir)
  {
    closedir(fd->state->dir);
    *fd->state = FindFileState{};
  }
  fd->state = nullptr;
}

// Owns dir from here on: it ends up in a slot or is closed. A slot the search already holds is
// reused, so moving from base to base never takes a second one.
FindFileState *take_state(FindFileData *fd, DIR *dir)
{
  CriticalSectionLock hold(states_lock());
  FindFileState *s = owned_state(fd->state) && fd->state->dir ? fd->state : nullptr;
  if (s)
    closedir(s->dir);
  else
    for (FindFileState &e : states)
      if (!e.dir)
      {
        s = &e;
        break;
      }
  if (!s)
  {
    closedir(dir);
    fd->state = nullptr;
    return nullptr;
  }
  *s = FindFileState{};
  s->dir = dir;
  fd->state = s;
  return s;
}

// Returns false at the end of the folder but leaves the listing open; the callers close it or
// reuse its slot.
bool read_next(FindFileData *fd)
{
  FindFileState *s = fd->state;
  if (!s || !s->dir)
    return false;
  while (dirent *e = readdir(s->dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || !wildcard_match(s->pattern, e->d_name))
      continue;
    char full[TARS_MAX_PATH];
    join3(full, s->folder, s->folderLen, e->d_name, "");
    struct stat st;
    // stat follows links, so a link shows its target's size and times. An entry whose stat fails
    // is still reported, with size 0 and times -1.
    bool stated = stat(full, &st) == 0;
    // A link is reported as what the listing calls it, so tree walks never
    // descend through it.
    bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && stated && S_ISDIR(st.st_mode));
    if (folder && !s->folders)
      continue;
    copy_cut(fd->name, e->d_name);
    fd->attr = folder ? 17 : 1;
    fd->size = stated ? int32_t(st.st_size) : 0;
    fd->atime = stated ? int64_t(st.st_atime) : -1;
    fd->mtime = stated ? int64_t(st.st_mtime) : -1;
    fd->ctime = stated ? int64_t(st.st_ctime) : -1;
    return true;
  }
  return false;
}

// False can also mean that the folder opened but nothing matched. The slot then stays with fd for
// the next base, and the callers close it when they give up.
bool open_listing(FindFileData *fd, const char *base)
{
  char full[TARS_MAX_PATH];
  join3(full, base, strlen(base), fd->mask, "");
  simplify_path(full);
  char folder[TARS_MAX_PATH];
  get_file_location(folder, full);
  // An empty folder means the current one. s->folder stays empty, so the names passed to stat are
  // relative to it as well.
  DIR *dir = opendir(*folder ? folder : ".");
  if (!dir)
    return false;
  FindFileState *s = take_state(fd, dir);
  if (!s)
    return false;
  copy_cut(s->pattern, get_file_name(fd->mask));
  memcpy(s->folder, folder, strlen(folder) + 1);
  s->folderLen = strlen(folder);
  s->folders = fd->attrMask & FF_ATTR_FOLDER;
  return read_next(fd);
}

int try_base_paths_from(FindFileData *fd, int first)
{
  for (int i = first; const char *base = get_base_path(i); i++)
    if (open_listing(fd, base))
    {
      fd->basePathIndex = i;
      return 1;
    }
  close_listing(fd);
  fd->basePathIndex = -1;
  return 0;
}
} // namespace

// On a mismatch it returns to the latest '*' and lets it swallow one more character. "*ab" on
// "aab" fails at the second 'a', resumes from there and matches.
bool wildcard_match(const char *pattern, const char *name)
{
  const char *star = nullptr, *resume = nullptr;
  while (*name)
  {
    if (*pattern == '*')
    {
      star = pattern++;
      resume = name;
    }
    else if (*pattern && (*pattern == '?' || *pattern == *name))
    {
      pattern++;
      name++;
    }
    else if (star)
    {
      pattern = star + 1;
      name = ++resume;
    }
    else
      return false;
  }
  while (*pattern == '*')
    pattern++;
  return !*pattern;
}

int find_first_file(const char *mask, uint8_t attr_mask, FindFileData *fd)
{
  if (!fd)
    return 0;
  fd->basePathIndex = -1;
  fd->attrMask = attr_mask;
  // fd may come in uninitialized, so its old state is overwritten unread; a search still open in
  // it must be closed first or its slot stays taken.
  fd->state = nullptr;
  if (!mask)
    return 0;
  char folder[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(mask, folder);
  char joined[TARS_MAX_PATH];
  join3(joined, folder, strlen(folder), rest, "");
  size_t n = std::min(strlen(joined), sizeof(fd->mask) - 1);
  memcpy(fd->mask, joined, n);
  fd->mask[n] = 0;
  if (is_absolute_name(fd->mask))
  {
    if (open_listing(fd, ""))
    {
      fd->basePathIndex = -2;
      return 1;
    }
    close_listing(fd);
    return 0;
  }
  return try_base_paths_from(fd, 0);
}

int find_next_file(FindFileData *fd)
{
  // -2 marks an absolute mask, -1 no search in progress, and 0 upward the current base path.
  if (!fd || fd->basePathIndex < -2 || fd->basePathIndex == -1 || fd->basePathIndex >= TARS_MAX_BASE_PATHS)
    return 0;
  if (read_next(fd))
    return 1;
  if (fd->basePathIndex == -2)
  {
    close_listing(fd);
    fd->basePathIndex = -1;
    return 0;
  }
  close_listing(fd);
  // Names are not compared across bases, so a file present under two of them is reported twice.
  return try_base_paths_from(fd, fd->basePathIndex + 1);
}

int find_close(FindFileData *fd)
{
  if (!fd || fd->basePathIndex < -2 || fd->basePathIndex == -1 || fd->basePathIndex >= TARS_MAX_BASE_PATHS)
    return 0;
  close_listing(fd);
  fd->basePathIndex = -1;
  return 1;
}
