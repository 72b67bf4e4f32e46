// The mount registry of resource packs: 64 compact slots in four parallel
// arrays behind one reentrant reader/writer lock, the shared strip-prefix
// pool, and the pack flags of the base paths.
#include <osApiWrappers/tarsVromfs.h>

#include "basePathWalk.h"
#include <debug/tarsLog.h>
#include <osApiWrappers/tarsReentrantRWLock.h>
#include <util/tarsStrCase.h>

#include <cstring>

// Called by remove_vromfs and replace_vromfs with the write lock held, once the pack has left its
// slot; null means nobody is told.
vromfs_unmount_hook_t vromfs_unmount_hook = nullptr;

namespace
{
struct StripPrefix
{
  uint16_t len, ofs; // len 0 ends the list
};

// Slots 0 to mounted - 1 are filled without gaps, and the index is the search order: the lower
// slot wins. An entry must sit at the same index in all four arrays, so they are shifted together.
VromfsDump *packs[TARS_MAX_VROMFS];
// The callers' own buffers, not copies: each must stay alive and writable while mounted, and is
// handed back on removal or change.
char *mount_dirs[TARS_MAX_VROMFS];
uint32_t mount_lens[TARS_MAX_VROMFS];
StripPrefix strips[TARS_MAX_VROMFS][TARS_MAX_VROMFS_STRIP_PREFIXES];
int mounted = 0;

// NUL-terminated prefixes one after another; never shrinks, so entries of
// every pack stay valid.
char prefix_pool[TARS_VROMFS_PREFIX_POOL_SIZE];
int prefix_pool_used = 0;

// The result holds only under the caller's lock, as mounting in front and removing shift the
// slots. A null pack gives -1, since no filled slot is null.
int slot_of(const VromfsDump *pack)
{
  for (int i = 0; i < mounted; i++)
    if (packs[i] == pack)
      return i;
  return -1;
}

// Rewrites the caller's buffer in place and measures it afterwards, because simplifying can change
// the length. Null counts as an empty folder.
uint32_t normalise_mount_dir(char *dir)
{
  if (!dir)
    return 0;
  simplify_path(dir);
  str_lower(dir);
  return uint32_t(strlen(dir));
}

void clear_strips(int slot) { memset(strips[slot], 0, sizeof(strips[slot])); }

bool begins_with(const char *text, const char *head, size_t len) { return strncmp(text, head, len) == 0; }

// The name inside the pack of `slot`, or null when its mount folder does not
// lead the name.
const char *name_in_pack(int slot, const char *name)
{
  if (mount_lens[slot])
  {
    if (!begins_with(name, mount_dirs[slot], mount_lens[slot]))
      return nullptr;
    name += mount_lens[slot];
  }
  // At most one prefix comes off, the first that fits: with "a/;a/b/" the name "a/b/c" becomes
  // "b/c". A name that fits none goes on whole.
  for (const StripPrefix &p : strips[slot])
  {
    if (!p.len)
      break;
    if (begins_with(name, prefix_pool + p.ofs, p.len))
      return name + p.len;
  }
  return name;
}

// The pool offset of `item`, stored once; -1 when the pool is full.
int pool_prefix(const char *item, size_t len)
{
  for (int at = 0; at < prefix_pool_used;)
  {
    size_t n = strlen(prefix_pool + at);
    if (n == len && memcmp(prefix_pool + at, item, len) == 0)
      return at;
    at += int(n) + 1;
  }
  // One byte stays for the empty string that ends the pool.
  if (size_t(prefix_pool_used) + len + 1 > size_t(TARS_VROMFS_PREFIX_POOL_SIZE) - 1)
    return -1;
  int at = prefix_pool_used;
  memcpy(prefix_pool + at, item, len);
  // `item` is a slice of a ';' list without its own NUL. A 3-byte item put at 0 fills bytes 0 to 3
  // and leaves prefix_pool_used at 4.
  prefix_pool[at + int(len)] = 0;
  prefix_pool_used += int(len) + 1;
  prefix_pool[prefix_pool_used] = 0;
  return at;
}

bool store_prefixes(int slot, const char *text)
{
  int count = 0;
  for (const char *item = text;;)
  {
    const char *end = strchr(item, ';');
    size_t len = end ? size_t(end - item) : strlen(item);
    // An empty item, as in "a/;;b/" or after a final ';', is warned about and takes no entry.
    if (!len)
      logwarn("empty strip-prefix in \"%s\"", text);
    else if (count == TARS_MAX_VROMFS_STRIP_PREFIXES)
    {
      logerr("too many items in strip_prefixes_str=\"%s\", max %d allowed", text, TARS_MAX_VROMFS_STRIP_PREFIXES);
      return false;
    }
    else
    {
      int ofs = len <= 0xFFFF ? pool_prefix(item, len) : -1;
      if (ofs < 0)
      {
        logerr("not enough room to set strip_prefixes_str=\"%s\"", text);
        return false;
      }
      strips[slot][count++] = StripPrefix{uint16_t(len), uint16_t(ofs)};
    }
    if (!end)
      return true;
    item = end + 1;
  }
}

// The lookup on a name already joined, simplified and lower-cased; the
// caller holds a read hold.
VromfsFileData find_in_packs(const char *name, VromfsDump **pack_out)
{
  for (int i = 0; i < mounted; i++)
  {
    const char *inner = name_in_pack(i, name);
    if (!inner)
      continue;
    const VromfsDump *pack = packs[i];
    int at = pack->findName(inner);
    if (at < 0 || size_t(at) >= pack->data.size())
      continue;
    // A file-backed hit needs its pack, so a caller that doesn't take the pack gets nothing, and
    // later packs aren't tried.
    if (pack->fileBacked && !pack_out)
      return {};
    if (pack_out)
      *pack_out = packs[i];
    VromfsFileData d = pack->data[size_t(at)];
    if (!d.size)
      d.data = VROMFS_EMPTY_FILE_DATA;
    return d;
  }
  return {};
}
} // namespace

// Built on first use, so mounting may start during static initialisation. It has to be reentrant:
// writers call update_base_path_vromfs_flags, which takes a read hold of its own.
ReentrantRWLock &vromfs_get_lock()
{
  static ReentrantRWLock lock;
  return lock;
}

void add_vromfs(VromfsDump *pack, bool first, char *mount_dir)
{
  if (!pack)
    return;
  ScopedReentrantWriteLock hold(vromfs_get_lock());
  if (mounted == TARS_MAX_VROMFS)
    return;
  int slot = mounted;
  if (first)
  {
    // Moves every slot up by one; the ranges overlap, hence memmove. The full check above
    // guarantees the room.
    memmove(packs + 1, packs, sizeof(packs[0]) * size_t(mounted));
    memmove(mount_dirs + 1, mount_dirs, sizeof(mount_dirs[0]) * size_t(mounted));
    memmove(mount_lens + 1, mount_lens, sizeof(mount_lens[0]) * size_t(mounted));
    memmove(strips + 1, strips, sizeof(strips[0]) * size_t(mounted));
    slot = 0;
  }
  mounted++;
  packs[slot] = pack;
  clear_strips(slot);
  mount_dirs[slot] = mount_dir;
  mount_lens[slot] = normalise_mount_dir(mount_dir);
  update_base_path_vromfs_flags();
}

// Returns the mount folder's buffer to the caller; null means either an unknown pack or one
// mounted without a folder.
char *remove_vromfs(VromfsDump *pack)
{
  if (!pack)
    return nullptr;
  ScopedReentrantWriteLock hold(vromfs_get_lock());
  int slot = slot_of(pack);
  if (slot < 0)
    return nullptr;
  char *dir = mount_dirs[slot];
  size_t after = size_t(mounted - slot - 1);
  memmove(packs + slot, packs + slot + 1, sizeof(packs[0]) * after);
  memmove(mount_dirs + slot, mount_dirs + slot + 1, sizeof(mount_dirs[0]) * after);
  memmove(mount_lens + slot, mount_lens + slot + 1, sizeof(mount_lens[0]) * after);
  memmove(strips + slot, strips + slot + 1, sizeof(strips[0]) * after);
  mounted--;
  packs[mounted] = nullptr;
  mount_dirs[mounted] = nullptr;
  mount_lens[mounted] = 0;
  clear_strips(mounted);
  update_base_path_vromfs_flags();
  // The write hold has waited out other threads' lookups, so none still reads the pack's data
  // here.
  if (vromfs_unmount_hook)
    vromfs_unmount_hook(pack);
  return dir;
}

// Folder and strip prefixes stay with the slot. The base-path flags depend on folders alone, so
// they need no update.
VromfsDump *replace_vromfs(unsigned slot, VromfsDump *pack)
{
  if (slot >= unsigned(TARS_MAX_VROMFS) || !pack)
    return nullptr;
  ScopedReentrantWriteLock hold(vromfs_get_lock());
  if (int(slot) >= mounted)
    return nullptr;
  VromfsDump *old = packs[slot];
  packs[slot] = pack;
  if (vromfs_unmount_hook)
    vromfs_unmount_hook(old);
  return old;
}

char *get_vromfs_mount_dir(VromfsDump *pack)
{
  ScopedReentrantReadLock hold(vromfs_get_lock());
  int slot = slot_of(pack);
  return slot < 0 ? nullptr : mount_dirs[slot];
}

char *set_vromfs_mount_dir(VromfsDump *pack, char *mount_dir)
{
  ScopedReentrantWriteLock hold(vromfs_get_lock());
  int slot = pack ? slot_of(pack) : -1;
  if (slot < 0)
    return nullptr;
  char *old = mount_dirs[slot];
  mount_dirs[slot] = mount_dir;
  mount_lens[slot] = normalise_mount_dir(mount_dir);
  update_base_path_vromfs_flags();
  return old;
}

// Null or empty text just clears the list. Lookups compare with lower-cased, simplified names, so
// text that could not match is refused, before the old list is dropped.
bool set_vromfs_strip_prefixes(VromfsDump *pack, const char *prefixes)
{
  ScopedReentrantWriteLock hold(vromfs_get_lock());
  int slot = pack ? slot_of(pack) : -1;
  if (slot < 0)
    return false;
  const char *text = prefixes ? prefixes : "";
  if (strchr(text, '\\'))
  {
    logerr("strip_prefixes_str=\"%s\" shall not contain '\\'", text);
    return false;
  }
  for (const char *c = text; *c; c++)
    if ((*c >= 'A' && *c <= 'Z') || *c == ' ')
    {
      logerr("strip_prefixes_str=\"%s\" shall not contain uppercase letters and spaces", text);
      return false;
    }
  clear_strips(slot);
  return !*text || store_prefixes(slot, text);
}

// Takes no lock and returns the live array, so count and order hold only while the caller has a
// hold of its own.
VromfsDump *const *get_mounted_vromfs_list(int &count)
{
  count = mounted;
  return packs;
}

namespace
{
// The lookup of a name whose named mount is already resolved.
VromfsFileData lookup_joined(const char *joined, VromfsDump **pack_out)
{
  ReentrantRWLock &lock = vromfs_get_lock();
  ScopedReentrantReadLock hold(lock);
  if (!mounted)
    return {};
  char name[TARS_MAX_PATH];
  copy_cut(name, joined);
  simplify_path(name);
  str_lower(name);
  VromfsFileData found = find_in_packs(name, pack_out);
  // Taken before the scoped hold ends, so no writer can slip in between and drop the pack under
  // the returned data.
  if (found)
    lock.lockRead(); // the caller's hold
  return found;
}
} // namespace

// Tries the path without base paths. A hit leaves one read hold that release_vromfs_lookup must
// end.
VromfsFileData vromfs_get_file_data(const char *path, VromfsDump **pack_out)
{
  if (pack_out)
    *pack_out = nullptr;
  if (!path)
    return {};
  char folder[TARS_MAX_PATH], joined[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(path, folder);
  join3(joined, folder, strlen(folder), rest, "");
  return lookup_joined(joined, pack_out);
}

// Candidates are looked up as built: their named mount was resolved once
// here (so an unset mount is reported once).
VromfsFileData vromfs_find_file_data(const char *path, VromfsDump **pack_out)
{
  if (pack_out)
    *pack_out = nullptr;
  if (!path)
    return {};
  char folder[TARS_MAX_PATH];
  const char *rest = resolve_named_mount(path, folder);
  bool empty_base_tried = false;
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    if (!base_path_vromfs_flags[i])
      continue;
    // An empty base builds the same name as the fallback below, which is then skipped.
    empty_base_tried |= !*base;
    char candidate[TARS_MAX_PATH];
    join3(candidate, base, strlen(base), folder, rest);
    if (VromfsFileData d = lookup_joined(candidate, pack_out))
      return d;
  }
  if (empty_base_tried)
    return {};
  char name[TARS_MAX_PATH];
  join3(name, folder, strlen(folder), rest, "");
  return lookup_joined(name, pack_out);
}

// A miss took no hold, so there is none to give back.
void release_vromfs_lookup(VromfsFileData data)
{
  if (data)
    vromfs_get_lock().unlockRead();
}

void for_each_mounted_vromfs(vromfs_visit_t visit, void *ctx)
{
  ScopedReentrantReadLock hold(vromfs_get_lock());
  for (int i = 0; i < mounted; i++)
    visit(ctx, packs[i], mount_lens[i] ? mount_dirs[i] : nullptr, mount_lens[i]);
}

void update_base_path_vromfs_flags()
{
  ScopedReentrantReadLock hold(vromfs_get_lock());
  for (int i = 0; i < TARS_MAX_BASE_PATHS; i++)
  {
    const char *base = get_base_path(i);
    uint8_t flag = 0;
    if (base && !*base)
      flag = 1;
    else if (base)
    {
      // Mount folders are stored lower-cased and lookups lower-case the
      // whole candidate, so a base path with capitals must match too.
      int len = int(strlen(base));
      // The base path must lead a mount folder: "Data/" (5 characters) fits "data/ui/".
      for (int p = 0; p < mounted && !flag; p++)
        flag = mount_lens[p] && str_nicmp(mount_dirs[p], base, len) == 0;
    }
    base_path_vromfs_flags[i] = flag;
  }
}
