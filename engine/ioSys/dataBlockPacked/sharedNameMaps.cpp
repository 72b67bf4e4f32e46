// Process-wide caches of the shared name maps and zstd dictionaries that
// resource packs carry, so every block of every pack with the same map or
// dictionary uses one decoded copy.
//
// Lock order: the pack registry's lock may be held when the cache lock is
// taken (the unmount hook runs under the registry's write lock), never the
// other way round: nothing asks the registry for a hold while holding the
// cache lock.
#include "packedInternal.h"

#include <ioSys/tarsZstdIo.h>
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsReentrantRWLock.h>
#include <osApiWrappers/tarsVromfs.h>

#include <cstring>
#include <vector>

namespace
{
const char SHARED_NM_ENTRY_NAME[] = "\xFF?nm";

struct NameMapEntry
{
  DataBlockRoNameMap *map;
  uint64_t identity;
};
struct DictEntry
{
  ZSTD_DDict *dict;
  uint8_t digest[32];
  const VromfsDump *pack; // whose bytes the dictionary refers to
  uint32_t refs;
  bool dropped; // its pack went away while a load still used it
};

struct Caches
{
  CriticalSection lock;
  std::vector<NameMapEntry> maps;
  std::vector<DictEntry> dicts;
  Caches() { create_critical_section(&lock, "blk shared name maps"); }
  ~Caches()
  {
    // A tree that outlives the cache (a static one) still gives its
    // reference back on destruction: its map is left to the process's end.
    for (NameMapEntry &e : maps)
      if (!e.map->refCount.load())
        delete e.map;
    for (DictEntry &e : dicts)
      zstd_destroy_ddict(e.dict);
    destroy_critical_section(&lock);
  }
};
Caches &caches()
{
  static Caches c;
  return c;
}

// The pack's shared name-map entry when it is usable (at least the header).
const VromfsFileData *shared_entry(const VromfsDump *pack)
{
  if (!pack || pack->names.empty() || pack->data.size() < pack->names.size())
    return nullptr;
  size_t last = pack->names.size() - 1;
  const char *name = pack->names[last];
  if (!name || strcmp(name, SHARED_NM_ENTRY_NAME) != 0)
    return nullptr;
  const VromfsFileData &d = pack->data[last];
  if (!d.data || d.data == VROMFS_EMPTY_FILE_DATA || pack->fileBacked || d.size < SHARED_NAME_MAP_HEADER)
    return nullptr;
  return &d;
}

void unmount_hook(VromfsDump *pack) { drop_pack_dictionaries(pack); }

// The entry of `name` in the pack's own sorted table, by bisection.
const VromfsFileData *own_entry(const VromfsDump *pack, const char *name)
{
  size_t lo = 0, hi = pack->names.size();
  while (lo < hi)
  {
    size_t mid = (lo + hi) / 2;
    const char *n = pack->names[mid];
    int c = n ? strcmp(n, name) : -1;
    if (!c)
      return mid < pack->data.size() && pack->data[mid].data ? &pack->data[mid] : nullptr;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

DictEntry *find_dict(const uint8_t *digest)
{
  for (DictEntry &e : caches().dicts)
    if (!e.dropped && memcmp(e.digest, digest, 32) == 0)
      return &e;
  return nullptr;
}
} // namespace

bool check_pack_shared_name_map(const VromfsDump *pack, const char **out_message)
{
  const char *msg = nullptr;
  if (!pack)
    msg = "binary format with shared namemap (\\3, \\4, \\5) may be read from vromfs only";
  else
  {
    size_t n = pack->names.size();
    bool ok = n && pack->data.size() >= n && pack->names[n - 1] &&
              strcmp(pack->names[n - 1], SHARED_NM_ENTRY_NAME) == 0 && pack->data[n - 1].data &&
              pack->data[n - 1].data != VROMFS_EMPTY_FILE_DATA;
    if (!ok)
      msg = "missing shared namemap for binary format (\\3, \\4, \\5)";
  }
  if (out_message)
    *out_message = msg;
  return !msg;
}

DataBlockRoNameMap *acquire_pack_shared_name_map(const VromfsDump *pack)
{
  const VromfsFileData *e = shared_entry(pack);
  if (!e)
    return nullptr;
  uint64_t identity;
  memcpy(&identity, e->data, 8);
  Caches &c = caches();
  CriticalSectionLock hold(c.lock);
  for (NameMapEntry &m : c.maps)
    if (m.identity == identity)
    {
      m.map->refCount.fetch_add(1);
      return m.map;
    }
  DataBlockRoNameMap *map = new DataBlockRoNameMap;
  bool ok = false;
  try
  {
    ZstdLoadFromMemCB crd(e->data + SHARED_NAME_MAP_HEADER, e->size - SHARED_NAME_MAP_HEADER);
    ok = load_name_map_binary(crd, map->map) && crd.finishReading();
  }
  catch (...)
  {
    delete map;
    throw;
  }
  if (!ok)
  {
    delete map;
    return nullptr;
  }
  map->refCount.store(1);
  c.maps.push_back({map, identity});
  return map;
}

int release_shared_name_map(DataBlockRoNameMap *map)
{
  if (!map)
    return -1;
  return int(map->refCount.fetch_sub(1) - 1);
}

int release_unused_shared_name_maps()
{
  Caches &c = caches();
  CriticalSectionLock hold(c.lock);
  std::erase_if(c.maps, [](const NameMapEntry &e) {
    if (e.map->refCount.load() != 0)
      return false;
    delete e.map;
    return true;
  });
  if (c.maps.empty())
    std::vector<NameMapEntry>().swap(c.maps);
  return int(c.maps.size());
}

ZSTD_DDict_s *acquire_pack_dictionary(const VromfsDump *pack)
{
  const VromfsFileData *e = shared_entry(pack);
  if (!e)
    return nullptr;
  const uint8_t *digest = (const uint8_t *)e->data + 8;
  Caches &c = caches();
  {
    CriticalSectionLock hold(c.lock);
    if (DictEntry *d = find_dict(digest))
    {
      d->refs++;
      return d->dict;
    }
  }

  // Found and made without the cache lock; a read hold on the registry keeps
  // the pack holding the bytes mounted until the entry is in the cache, so
  // its unmount hook cannot miss the entry.
  char name[65 + 5];
  digest_to_hex(name, digest);
  memcpy(name + 64, ".dict", 6);
  ScopedReentrantReadLock registryHold(vromfs_get_lock());
  const VromfsDump *holder = pack;
  VromfsFileData bytes;
  VromfsFileData lookup;
  if (const VromfsFileData *own = own_entry(pack, name))
    bytes = *own;
  else
  {
    VromfsDump *found = nullptr;
    lookup = vromfs_find_file_data(name, &found);
    if (!lookup || !found || found->fileBacked)
    {
      if (lookup)
        release_vromfs_lookup(lookup);
      return nullptr;
    }
    bytes = lookup;
    holder = found;
  }
  ZSTD_DDict *dict =
    bytes.data != VROMFS_EMPTY_FILE_DATA ? zstd_create_ddict(bytes.data, size_t(bytes.size), true) : nullptr;
  ZSTD_DDict *result = nullptr;
  if (dict)
  {
    CriticalSectionLock hold(c.lock);
    if (DictEntry *d = find_dict(digest)) // another load was quicker
    {
      d->refs++;
      result = d->dict;
      zstd_destroy_ddict(dict);
    }
    else
    {
      DictEntry ne{dict, {}, holder, 1, false};
      memcpy(ne.digest, digest, 32);
      c.dicts.push_back(ne);
      result = dict;
    }
    if (!vromfs_unmount_hook)
      vromfs_unmount_hook = unmount_hook;
  }
  if (lookup)
    release_vromfs_lookup(lookup);
  return result;
}

int release_pack_dictionary(ZSTD_DDict_s *dict)
{
  if (!dict)
    return -1;
  Caches &c = caches();
  CriticalSectionLock hold(c.lock);
  for (size_t i = 0; i < c.dicts.size(); i++)
  {
    DictEntry &e = c.dicts[i];
    if (e.dict != dict || !e.refs)
      continue;
    int left = int(--e.refs);
    if (!left && e.dropped)
    {
      zstd_destroy_ddict(e.dict);
      c.dicts.erase(c.dicts.begin() + ptrdiff_t(i));
    }
    return left;
  }
  return -1;
}

int release_unused_shared_dictionaries()
{
  Caches &c = caches();
  CriticalSectionLock hold(c.lock);
  std::erase_if(c.dicts, [](const DictEntry &e) {
    if (e.refs)
      return false;
    zstd_destroy_ddict(e.dict);
    return true;
  });
  if (c.dicts.empty())
    std::vector<DictEntry>().swap(c.dicts);
  return int(c.dicts.size());
}

void drop_pack_dictionaries(VromfsDump *pack)
{
  Caches &c = caches();
  CriticalSectionLock hold(c.lock);
  // A dictionary still decoding is only marked: its last release frees it.
  std::erase_if(c.dicts, [pack](DictEntry &e) {
    if (e.pack != pack)
      return false;
    if (e.refs)
    {
      e.dropped = true;
      return false;
    }
    zstd_destroy_ddict(e.dict);
    return true;
  });
}

tars::Span<const uint8_t> get_shared_name_map_dict_digest(const void *data, int size)
{
  if (!data || size < SHARED_NAME_MAP_HEADER)
    return {};
  return {(const uint8_t *)data + 8, 32};
}

ZSTD_CDict_s *create_pack_compression_dictionary(const VromfsDump *pack, int level)
{
  const VromfsFileData *e = shared_entry(pack);
  if (!e)
    return nullptr;
  char name[65 + 5];
  digest_to_hex(name, (const uint8_t *)e->data + 8);
  memcpy(name + 64, ".dict", 6);
  const VromfsFileData *d = own_entry(pack, name);
  if (!d || d->data == VROMFS_EMPTY_FILE_DATA)
    return nullptr;
  return zstd_create_cdict(d->data, size_t(d->size), level);
}

void digest_to_hex(char out[65], const uint8_t digest[32])
{
  static const char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++)
  {
    out[i * 2] = HEX[digest[i] >> 4];
    out[i * 2 + 1] = HEX[digest[i] & 15];
  }
  out[64] = 0;
}
