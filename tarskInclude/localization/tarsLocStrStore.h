#pragma once
// Open-addressing maps keyed by a 64-bit text hash, as the localization
// table keeps them: linear probing from hash & mask, a hash of 0 marks an
// empty slot, and an empty map is one empty slot so lookups need no special
// case. LocHashSlots maps a hash to a u32 (a row, an index); LocStrStore maps
// it to one text kept in string pages. Not synchronized.
#include <util/tarsStringPages.h>

#include <cstddef>
#include <cstdint>

// The key hash of every localization store: wyhash with this seed.
constexpr uint64_t LOC_HASH_SEED = 0xA31D4F2B5E7C9018ull;
// Takes the place of a hash of 0, which marks an empty slot.
constexpr uint64_t LOC_HASH_FOR_ZERO = 0x8000000000000000ull;

uint64_t loc_hash_key(const char *key, size_t len);
uint64_t loc_hash_key(const char *key);

class LocHashSlots
{
public:
  LocHashSlots() = default;
  ~LocHashSlots() { freeArrays(); }
  LocHashSlots(const LocHashSlots &) = delete;
  LocHashSlots &operator=(const LocHashSlots &) = delete;

  // The slot holding `hash`, or -1.
  int find(uint64_t hash) const;
  // The value stored for `hash`, or nullptr.
  const uint32_t *findValue(uint64_t hash) const
  {
    int s = find(hash);
    return s < 0 ? nullptr : &values[s];
  }
  // Sets hash -> value, adding the hash when absent; grows first when the
  // map is three quarters full.
  void set(uint64_t hash, uint32_t value);
  // Adds hash -> value when absent; the slot either way, and whether it was added.
  int findOrAdd(uint64_t hash, uint32_t value, bool &added);
  // Count 0, every slot emptied; the capacity stays.
  void clear();

  uint32_t count() const { return used; }
  uint32_t capacity() const { return mask + 1; }
  uint64_t hashAt(uint32_t slot) const { return hashes[slot]; }
  uint32_t valueAt(uint32_t slot) const { return values[slot]; }
  void setValueAt(uint32_t slot, uint32_t v) { values[slot] = v; }

private:
  void growIfNeeded();
  void rebuild(uint32_t new_capacity);
  uint32_t insertNew(uint64_t hash, uint32_t value);
  void freeArrays();

  static inline uint64_t emptySlot[1] = {0};
  static inline uint32_t emptyValue[1] = {0};

  uint32_t used = 0;
  uint32_t mask = 0;
  uint64_t *hashes = emptySlot;
  uint32_t *values = emptyValue;
};

class LocStrStore
{
public:
  LocStrStore() : pages(12, 16) {}
  LocStrStore(const LocStrStore &) = delete;
  LocStrStore &operator=(const LocStrStore &) = delete;

  // The stored text of `hash`, or nullptr.
  const char *find(uint64_t hash) const;
  // Copies the text into the pages, then points `hash` at the copy (an
  // earlier text of the hash stays in the pages until clear); the copy.
  const char *set(uint64_t hash, const char *text, size_t len);
  // The stored text of `hash`; when absent, a copy of `text` is stored
  // first. `collision`, when given, tells whether the stored text differs
  // from `text` (compared over len bytes and the terminator).
  const char *findOrAdd(uint64_t hash, const char *text, size_t len, bool *collision = nullptr);
  // Count 0, every slot emptied, every page freed.
  void clear();

  uint32_t count() const { return slots.count(); }
  uint32_t capacity() const { return slots.capacity(); }
  // For walking the store in slot order: the hash (0 = empty) and text.
  uint64_t hashAt(uint32_t slot) const { return slots.hashAt(slot); }
  const char *textAt(uint32_t slot) const { return pages.getData(slots.valueAt(slot)); }

private:
  LocHashSlots slots;
  StringPages pages;
};
