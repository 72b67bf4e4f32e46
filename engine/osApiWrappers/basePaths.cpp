// The base path list and its string pool.
#include <osApiWrappers/tarsBasePath.h>

#include <debug/tarsLog.h>
#include <util/tarsStrCase.h>

#include <cstring>

uint8_t base_path_vromfs_flags[TARS_MAX_BASE_PATHS];

namespace
{
// Filled slots stand at the front without gaps and the first null ends the list, which the loops
// here rely on. The strings live in pool.
const char *path_slots[TARS_MAX_BASE_PATHS];
char pool[TARS_BASE_PATH_POOL_SIZE];
// Offset of the first unused byte in pool; it counts the terminators and the text of removed
// entries.
int pool_used = 0;
int removed_since_compaction = 0;

int used_slots()
{
  int n = 0;
  while (n < TARS_MAX_BASE_PATHS && path_slots[n])
    n++;
  return n;
}

// Compares without regard to case, so "Data/" counts as a duplicate of "data/".
bool listed(const char *path)
{
  for (int i = 0; i < TARS_MAX_BASE_PATHS && path_slots[i]; i++)
    if (str_icmp(path_slots[i], path) == 0)
      return true;
  return false;
}

const char *copy_at_cursor(const char *path, size_t len)
{
  // The extra byte is for the terminator. On failure the cursor stays put, so the caller can try
  // again.
  if (size_t(pool_used) + len + 1 > sizeof(pool))
    return nullptr;
  char *at = pool + pool_used;
  memcpy(at, path, len + 1);
  pool_used += int(len + 1);
  return at;
}

// Dead bytes of removed entries are reclaimed only when a copy does not fit.
void compact_pool()
{
  static char aside[TARS_BASE_PATH_POOL_SIZE];
  memcpy(aside, pool, sizeof(pool));
  pool_used = 0;
  removed_since_compaction = 0;
  for (int i = 0; i < TARS_MAX_BASE_PATHS && path_slots[i]; i++)
    path_slots[i] = copy_at_cursor(aside + (path_slots[i] - pool), strlen(path_slots[i]));
}

const char *pool_copy(const char *path)
{
  size_t len = strlen(path);
  if (const char *at = copy_at_cursor(path, len))
    return at;
  // With no removal since the last compaction there are no dead bytes to win back, so the failure
  // is final.
  if (!removed_since_compaction)
    return nullptr;
  compact_pool();
  return copy_at_cursor(path, len);
}
} // namespace

// Returns false and leaves the list's order alone for a null or duplicate path, a full list or a
// pool without room.
bool add_base_path(const char *path, bool first)
{
  if (!path || listed(path))
    return false;
  int n = used_slots();
  if (n == TARS_MAX_BASE_PATHS)
    return false;
  const char *copy = pool_copy(path);
  if (!copy)
    return false;
  if (first)
  {
    // Fewer than TARS_MAX_BASE_PATHS slots are in use here, so shifting them up by one stays
    // inside the array.
    memmove(path_slots + 1, path_slots, sizeof(path_slots[0]) * size_t(n));
    path_slots[0] = copy;
  }
  else
    path_slots[n] = copy;
  // The flags belong to slot numbers, and an insert at the front renumbers every entry.
  update_base_path_vromfs_flags();
  return true;
}

// The returned text still lies in the pool, so it holds only until a later add compacts the pool
// or a reset lets it be overwritten.
const char *remove_base_path(const char *path)
{
  if (!path)
    return nullptr;
  for (int i = 0; i < TARS_MAX_BASE_PATHS && path_slots[i]; i++)
    if (str_icmp(path_slots[i], path) == 0)
    {
      const char *removed = path_slots[i];
      // Closes the gap to keep the order; the last slot is then cleared, as the move leaves its
      // old value there.
      memmove(path_slots + i, path_slots + i + 1, sizeof(path_slots[0]) * size_t(TARS_MAX_BASE_PATHS - 1 - i));
      path_slots[TARS_MAX_BASE_PATHS - 1] = nullptr;
      removed_since_compaction++;
      update_base_path_vromfs_flags();
      return removed;
    }
  return nullptr;
}

void reset_base_paths()
{
  memset(path_slots, 0, sizeof(path_slots));
  memset(base_path_vromfs_flags, 0, sizeof(base_path_vromfs_flags));
  // Rewinding the cursor lets new paths overwrite the old text, so pointers obtained earlier must
  // not be used after this.
  pool_used = 0;
  removed_since_compaction = 0;
}

void dump_base_paths()
{
  logdbg("Base path list:");
  for (int i = 0; i < TARS_MAX_BASE_PATHS && path_slots[i]; i++)
    logdbg("%i: '%s'", i, path_slots[i]);
  logdbg("End of base path list");
}

// Start with index 0: a hit in slot 0 sets it to 1 for the next call. At the end it becomes
// TARS_MAX_BASE_PATHS, so further calls return null at once.
const char *next_base_path(unsigned &index)
{
  if (index >= unsigned(TARS_MAX_BASE_PATHS))
    return nullptr;
  for (unsigned i = index; i < unsigned(TARS_MAX_BASE_PATHS); i++)
    if (path_slots[i])
    {
      index = i + 1;
      return path_slots[i];
    }
  index = TARS_MAX_BASE_PATHS;
  return nullptr;
}

const char *get_base_path(int index)
{
  // An unused slot gives null just like an index out of range, which is how
  // for_each_base_candidate finds its end.
  return index >= 0 && index < TARS_MAX_BASE_PATHS ? path_slots[index] : nullptr;
}
