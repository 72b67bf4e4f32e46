// The localization table's hash-keyed maps (LocHashSlots, LocStrStore).
// A key's hash is never 0 (0 marks an empty slot), so the raw hash 0 is stored as a stand-in.
#include <localization/tarsLocStrStore.h>
#include <util/tarsOAHashNameMap.h>

#include <cstring>

// Hashes of 0 are remapped because find and rebuild read 0 as an empty slot, so a key stored under
// 0 could not be found again.
uint64_t loc_hash_key(const char *key, size_t len)
{
  uint64_t h = wyhash64(key, len, LOC_HASH_SEED);
  return h ? h : LOC_HASH_FOR_ZERO;
}
uint64_t loc_hash_key(const char *key) { return loc_hash_key(key, strlen(key)); }

// The raw hash 0 and its stand-in both start at slot 0 (mask < 2^63), so
// probing from the stored hash is probing from the raw one.
int LocHashSlots::find(uint64_t hash) const
{
  // Linear probing stops only at a match or an empty slot, so the array must never fill up. Both
  // adding paths call growIfNeeded before insertNew to keep a slot free.
  for (uint32_t s = uint32_t(hash) & mask;; s = (s + 1) & mask)
  {
    if (hashes[s] == hash)
      return int(s);
    if (hashes[s] == 0)
      return -1;
  }
}

void LocHashSlots::growIfNeeded()
{
  // With mask 7 (8 slots) the limit is 21 / 4 = 5, so the sixth key moves the table to 16 slots.
  // With mask 0 the limit is 0, so the first key allocates 4.
  if (used >= (mask * 3) / 4)
    rebuild(mask + 1 < 2 ? 4 : 2 * (mask + 1));
}

void LocHashSlots::rebuild(uint32_t new_capacity)
{
  uint64_t *old_h = hashes;
  uint32_t *old_v = values;
  uint32_t old_cap = mask + 1;
  hashes = static_cast<uint64_t *>(engine_allocator->alloc(sizeof(uint64_t) * new_capacity));
  values = static_cast<uint32_t *>(engine_allocator->alloc(sizeof(uint32_t) * new_capacity));
  memset(hashes, 0, sizeof(uint64_t) * new_capacity);
  memset(values, 0, sizeof(uint32_t) * new_capacity);
  mask = new_capacity - 1;
  // insertNew counts each entry again as it is moved over.
  used = 0;
  for (uint32_t s = 0; s < old_cap; s++)
    if (old_h[s])
      insertNew(old_h[s], old_v[s]);
  if (old_h != emptySlot)
  {
    engine_allocator->free(old_h);
    engine_allocator->free(old_v);
  }
}

uint32_t LocHashSlots::insertNew(uint64_t hash, uint32_t value)
{
  uint32_t s = uint32_t(hash) & mask;
  while (hashes[s])
    s = (s + 1) & mask;
  hashes[s] = hash;
  values[s] = value;
  used++;
  return s;
}

void LocHashSlots::set(uint64_t hash, uint32_t value)
{
  // Growth comes before the search because a rebuild moves entries and would make a found slot
  // stale.
  growIfNeeded();
  int s = find(hash);
  if (s >= 0)
    values[s] = value;
  else
    insertNew(hash, value);
}

int LocHashSlots::findOrAdd(uint64_t hash, uint32_t value, bool &added)
{
  int s = find(hash);
  added = s < 0;
  if (s >= 0)
    return s;
  growIfNeeded();
  return int(insertNew(hash, value));
}

void LocHashSlots::clear()
{
  // The values may stay, since a slot with hash 0 is never read. The capacity is kept for
  // refilling.
  if (hashes != emptySlot)
    memset(hashes, 0, sizeof(uint64_t) * (mask + 1));
  used = 0;
}

void LocHashSlots::freeArrays()
{
  if (hashes != emptySlot)
  {
    engine_allocator->free(hashes);
    engine_allocator->free(values);
  }
  hashes = emptySlot;
  values = emptyValue;
  used = mask = 0;
}

const char *LocStrStore::find(uint64_t hash) const
{
  const uint32_t *ref = slots.findValue(hash);
  return ref ? pages.getData(*ref) : nullptr;
}

const char *LocStrStore::set(uint64_t hash, const char *text, size_t len)
{
  uint32_t ref = pages.addString(text, uint32_t(len));
  slots.set(hash, ref);
  return pages.getData(ref);
}

const char *LocStrStore::findOrAdd(uint64_t hash, const char *text, size_t len, bool *collision)
{
  if (const char *stored = find(hash))
  {
    // Comparing len bytes alone would accept a prefix: "ab" against a stored "abc" matches for two
    // bytes, and stored[2] being 'c' reveals the collision.
    if (collision)
      *collision = strncmp(stored, text, len) != 0 || stored[len] != 0;
    return stored;
  }
  if (collision)
    *collision = false;
  uint32_t ref = pages.addString(text, uint32_t(len));
  bool added;
  slots.findOrAdd(hash, ref, added);
  return pages.getData(ref);
}

void LocStrStore::clear()
{
  slots.clear();
  pages.clear();
}
