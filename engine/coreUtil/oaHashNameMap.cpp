// OAHashNameMap: names to dense ids by open addressing over StringPages.
// Ids follow the order of first addition and a removal moves the ids above it down, so maps whose ids are stored never remove.
#include <util/tarsOAHashNameMap.h>
#include <util/tarsStrCase.h>
#include <debug/tarsFatal.h>

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint8_t NAME_FIRST_PAGE_BITS = 8; // 256 bytes
// The low 13 bits of a text offset are then the position inside a page, which leaves 19 bits for
// the page index, or 524288 pages.
constexpr uint8_t NAME_MAX_PAGE_BITS = 13;  // 8192 bytes

// Smallest power of two at or above n, and 1 for n = 0. Probes wrap with hash & mask, which works
// only for such sizes.
uint32_t next_pow2(uint64_t n)
{
  uint64_t p = 1;
  while (p < n)
    p <<= 1;
  if (p > (uint64_t(1) << 31))
    TARS_FATAL("OAHashNameMap: a table of %llu slots", (unsigned long long)p);
  return uint32_t(p);
}
} // namespace

template <bool CI, typename H>
OAHashNameMap<CI, H>::OAHashNameMap() : names(default_allocator), strings(NAME_FIRST_PAGE_BITS, NAME_MAX_PAGE_BITS)
{}

template <bool CI, typename H>
OAHashNameMap<CI, H>::~OAHashNameMap()
{
  freeTable();
}

// emptySlot does not come from the allocator, so it is never freed. With mask back at 0, a probe
// of the reset map looks at slot 0 alone.
template <bool CI, typename H>
void OAHashNameMap<CI, H>::freeTable()
{
  if (hashes != emptySlot)
    default_allocator->free(hashes);
  if (ids)
    default_allocator->free(ids);
  hashes = emptySlot;
  ids = nullptr;
  mask = 0;
}

template <bool CI, typename H>
uint32_t OAHashNameMap<CI, H>::string_hash(const char *name)
{
  return H::hash(name, strlen(name));
}

// Keeps the load at three quarters or less: 6 names give 8 slots, while 7 names give 28 / 3 = 9
// and so 16 slots.
template <bool CI, typename H>
uint32_t OAHashNameMap<CI, H>::tableSizeFor(uint64_t n)
{
  uint32_t slots = next_pow2(n * 4 / 3);
  return slots < 4 ? 4 : slots;
}

template <bool CI, typename H>
bool OAHashNameMap<CI, H>::nameEquals(const char *name, size_t len, uint32_t id) const
{
  // An entry holds the length in its upper 32 bits and the text offset in its lower 32, so a
  // different length is rejected without touching the text.
  uint64_t e = names[id];
  if ((e >> 32) != len)
    return false;
  // A stored name and its zero byte never cross a page end, so this stays inside the page.
  const char *s = strings.getData(uint32_t(e));
  if constexpr (CI)
  {
    for (size_t i = 0; i < len; i++)
      if (name_map_fold_table[uint8_t(s[i])] != name_map_fold_table[uint8_t(name[i])])
        return false;
    return true;
  }
  else
    return memcmp(s, name, len) == 0;
}

// Probes linearly from hash & mask until a zero hash ends the chain. A hash passed in must be the
// one H gives for this name, because slots are matched by hash before any text is compared.
template <bool CI, typename H>
int OAHashNameMap<CI, H>::getNameId(const char *name, size_t len, uint32_t hash) const
{
  if (!name)
    return -1;
  hash = normalized(hash);
  for (uint32_t s = hash & mask;; s = (s + 1) & mask)
  {
    uint32_t h = hashes[s];
    if (h == 0)
      return -1;
    if (h != hash)
      continue;
    if (nameEquals(name, len, ids[s]))
      return int(ids[s]);
    // Hashes are unique until a collision was met, so no other slot holds the name.
    if (!collisionsSeen)
      return -1;
  }
}

template <bool CI, typename H>
int OAHashNameMap<CI, H>::getNameId(const char *name, size_t len) const
{
  return name ? getNameId(name, len, H::hash(name, len)) : -1;
}

template <bool CI, typename H>
int OAHashNameMap<CI, H>::getNameId(const char *name) const
{
  return name ? getNameId(name, strlen(name)) : -1;
}

// Returns the id of a name already present, or appends the name and returns the next dense id. A
// null name gives -1 and adds nothing.
template <bool CI, typename H>
int OAHashNameMap<CI, H>::addNameId(const char *name, size_t len, uint32_t hash)
{
  if (!name)
    return -1;
  hash = normalized(hash);
  for (uint32_t s = hash & mask;; s = (s + 1) & mask)
  {
    uint32_t h = hashes[s];
    if (h == 0)
      break;
    if (h != hash)
      continue;
    if (nameEquals(name, len, ids[s]))
      return int(ids[s]);
    if (!collisionsSeen)
    {
      // Two names share a hash: from now on every lookup compares names.
      collisionsSeen = true;
      break;
    }
  }
  int id = addString(name, len);
  // The limit is checked before the insertion. Mask 0 gives limit 0, so the first name moves the
  // map off its empty table; 8 slots give 7 * 3 / 4 = 5, so the sixth name doubles the table to
  // 16.
  if (used >= (mask * 3) / 4)
    rehash(std::max((mask + 1) * 2, 4u));
  insertSlot(hash, uint32_t(id));
  used++;
  return id;
}

template <bool CI, typename H>
int OAHashNameMap<CI, H>::addNameId(const char *name, size_t len)
{
  return name ? addNameId(name, len, H::hash(name, len)) : -1;
}

template <bool CI, typename H>
int OAHashNameMap<CI, H>::addNameId(const char *name)
{
  return name ? addNameId(name, strlen(name)) : -1;
}

template <bool CI, typename H>
int OAHashNameMap<CI, H>::addString(const char *name, size_t len)
{
  if (len >= UINT32_MAX)
    TARS_FATAL("OAHashNameMap: a name of %llu bytes", (unsigned long long)len);
  // Ids are returned as int with -1 for "no name", so they must stay within the positive int
  // range.
  if (names.size() >= uint32_t(INT32_MAX))
    TARS_FATAL("OAHashNameMap: more than %d names", INT32_MAX);
  uint32_t id = names.size();
  uint32_t offset = strings.addString(name, uint32_t(len));
  if (names.capacity() == 0)
    names.reserve(2);
  // A name of 5 bytes at offset 12 is stored as 0x50000000C.
  names.push_back((uint64_t(len) << 32) | offset);
  return int(id);
}

// Does not look for an equal name, so callers must have ruled that out. At least one slot must be
// free or the loop would not end.
template <bool CI, typename H>
void OAHashNameMap<CI, H>::insertSlot(uint32_t hash, uint32_t id)
{
  uint32_t s = hash & mask;
  while (hashes[s])
    s = (s + 1) & mask;
  hashes[s] = hash;
  ids[s] = id;
}

template <bool CI, typename H>
void OAHashNameMap<CI, H>::rehash(uint32_t slots)
{
  // A probe ends only at a free slot, so the table may never fill up.
  uint64_t want = slots > used ? slots : uint64_t(used) + 1;
  uint32_t n = next_pow2(want < 4 ? 4 : want);
  uint32_t *old_hashes = hashes, *old_ids = ids;
  // Taken before mask is replaced, because it bounds the walk over the old arrays.
  uint32_t old_slots = slotCount();
  hashes = static_cast<uint32_t *>(default_allocator->alloc(size_t(n) * sizeof(uint32_t)));
  memset(hashes, 0, size_t(n) * sizeof(uint32_t));
  ids = static_cast<uint32_t *>(default_allocator->alloc(size_t(n) * sizeof(uint32_t)));
  mask = n - 1;
  // The stored hashes are enough to place each entry again, so no name text is read and the ids
  // stay as they are.
  for (uint32_t i = 0; i < old_slots; i++)
    if (old_hashes[i])
      insertSlot(old_hashes[i], old_ids[i]);
  if (old_hashes != emptySlot)
    default_allocator->free(old_hashes);
  if (old_ids)
    default_allocator->free(old_ids);
}

// Costs a walk over the whole table, and every id above the removed one changes. The text itself
// stays in the pages until clear().
template <bool CI, typename H>
void OAHashNameMap<CI, H>::delNameId(uint32_t id)
{
  if (id >= names.size())
    return;
  uint32_t len;
  const char *text = getName(id, &len);
  uint32_t hash = normalized(H::hash(text, len));
  uint32_t s = hash & mask;
  // Ids are unique, so the slot holding this id is the one to clear.
  while (!(hashes[s] == hash && ids[s] == id))
  {
    if (!hashes[s])
      TARS_FATAL("OAHashNameMap: id %u is missing from its table", id);
    s = (s + 1) & mask;
  }
  hashes[s] = 0;
  // Lowered before a possible rebuild, which sizes the new table from it. If the next slot is
  // free, no probe chain continues past the hole and no rebuild is needed.
  used--;
  // No tombstones: a hole inside a probe chain would cut it, so rebuild.
  if (hashes[(s + 1) & mask])
    rehash(tableSizeFor(used));
  // Ids are indices into names, and the erase below shifts later entries down: after removing id
  // 2, id 5 must become 4.
  for (uint32_t i = 0; i <= mask; i++)
    if (hashes[i] && ids[i] > id)
      ids[i]--;
  names.erase(id);
}

template <bool CI, typename H>
const char *OAHashNameMap<CI, H>::getName(uint32_t id, uint32_t *out_len) const
{
  if (id >= names.size())
    return nullptr;
  if (out_len)
    *out_len = uint32_t(names[id] >> 32);
  return strings.getData(uint32_t(names[id]));
}

// The byte count starts at the name's first byte and runs to the end of the page's allocation, so
// it also covers later names and unused room.
template <bool CI, typename H>
const char *OAHashNameMap<CI, H>::getNameInPage(uint32_t id, uint32_t &bytes_to_page_end) const
{
  if (id >= names.size())
  {
    bytes_to_page_end = 0;
    return nullptr;
  }
  return strings.getData(uint32_t(names[id]), bytes_to_page_end);
}

template <bool CI, typename H>
void OAHashNameMap<CI, H>::reserve(uint32_t expected_names)
{
  uint32_t slots = tableSizeFor(expected_names);
  if (slots > slotCount())
    rehash(slots);
  names.reserve(expected_names);
}

template <bool CI, typename H>
void OAHashNameMap<CI, H>::shrinkToFit()
{
  uint32_t slots = tableSizeFor(used);
  if (slots < slotCount())
    rehash(slots);
  names.shrink_to_fit(2);
  // Trims the page list only; the text pages keep their size because offsets point into them.
  strings.shrinkToFit();
}

// The ids array needs no reset, since an id is read only where the hash is not zero. A
// collisionsSeen already set stays set, which costs extra probing but changes no result.
template <bool CI, typename H>
void OAHashNameMap<CI, H>::clear(bool keep_capacity)
{
  used = 0;
  if (hashes != emptySlot)
    memset(hashes, 0, size_t(mask + 1) * sizeof(uint32_t));
  strings.clear();
  names.clear();
  if (!keep_capacity)
    shrinkToFit();
}

// The member bodies live in this file, so another combination of parameters has to be instantiated
// here too.
template class OAHashNameMap<false, DefaultOAHasher<false, unsigned int>>;
template class OAHashNameMap<true, DefaultOAHasher<true, unsigned int>>;
template class OAHashNameMap<false, FNV1OAHasher<false>>;
