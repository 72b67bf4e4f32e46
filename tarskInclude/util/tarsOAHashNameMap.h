#pragma once
// Names to small dense ids (0, 1, 2, ... in the order of first addition) and
// back. Open addressing over 32-bit hashes with linear probing, a parallel
// id table, one {offset, length} entry per id and the text in StringPages.
// Built for many lookups and few removals: the common lookup compares one
// hash and one string. Not synchronized.
#include <generic/tarsVector.h>
#include <util/tarsStringPages.h>

#include <cstddef>
#include <cstdint>

// wyhash (final version 4) with its original default constants.
uint64_t wyhash64(const void *data, size_t len, uint64_t seed);
// The name maps' hash: wyhash with seed 1, low 32 bits; never 0.
uint32_t oa_hash_string(const char *name, size_t len);
uint32_t oa_hash_string(const char *name);
// 32-bit FNV-1a, over the raw bytes or over the bytes folded to lower case;
// never 0.
uint32_t fnv1a_hash_string(const char *name, size_t len);
uint32_t fnv1a_hash_string_lower(const char *name, size_t len);

// A hash of 0 marks an empty slot, so every hasher maps 0 to this.
constexpr uint32_t OA_HASH_FOR_ZERO = 0x80000000u;

// CaseInsensitive false: wyhash; true: FNV-1a over lower-cased bytes.
template <bool CaseInsensitive, typename HashType = unsigned int>
struct DefaultOAHasher
{
  static uint32_t hash(const char *name, size_t len)
  {
    return CaseInsensitive ? fnv1a_hash_string_lower(name, len) : oa_hash_string(name, len);
  }
};

template <bool CaseInsensitive>
struct FNV1OAHasher
{
  static uint32_t hash(const char *name, size_t len)
  {
    return CaseInsensitive ? fnv1a_hash_string_lower(name, len) : fnv1a_hash_string(name, len);
  }
};

// CaseInsensitive picks the name comparison (through the lower-case table).
template <bool CaseInsensitive, typename Hasher>
class OAHashNameMap
{
public:
  OAHashNameMap();
  ~OAHashNameMap();
  OAHashNameMap(const OAHashNameMap &) = delete;
  OAHashNameMap &operator=(const OAHashNameMap &) = delete;

  static uint32_t string_hash(const char *name, size_t len) { return Hasher::hash(name, len); }
  static uint32_t string_hash(const char *name);

  // -1 when absent. `hash` must come from string_hash over the same bytes;
  // callers that look up and then add compute it once.
  int getNameId(const char *name, size_t len, uint32_t hash) const;
  int getNameId(const char *name, size_t len) const;
  // A null name gives -1.
  int getNameId(const char *name) const;
  // The name's id, adding it when absent; a null name gives -1 and adds nothing.
  int addNameId(const char *name, size_t len, uint32_t hash);
  int addNameId(const char *name, size_t len);
  int addNameId(const char *name);
  // Removes a name; the ids above it move down by one. Its text stays in
  // the pages until the map is cleared. An id out of range does nothing.
  void delNameId(uint32_t id);

  // Null for an id out of range.
  const char *getName(uint32_t id, uint32_t *out_len = nullptr) const;
  // Also the bytes from the text to the end of its page.
  const char *getNameInPage(uint32_t id, uint32_t &bytes_to_page_end) const;
  uint32_t nameCount() const { return names.size(); }
  // Compares with the stored text of id (no range check).
  bool nameEquals(const char *name, size_t len, uint32_t id) const;

  // Stores a name under the next id without entering it in the hash table;
  // the first step of addNameId.
  int addString(const char *name, size_t len);

  // The text store itself, for owners that keep plain texts beside the names.
  StringPages &stringPages() { return strings; }
  const StringPages &stringPages() const { return strings; }

  // Rebuilds the table with `slots` slots (rounded up to a power of two that
  // is at least 4 and leaves a free slot).
  void rehash(uint32_t slots);
  void reserve(uint32_t expected_names);
  void shrinkToFit();
  void clear(bool keep_capacity);
  void reset() { clear(false); }

  // False once two different names with one hash were met; from then on
  // lookups compare every name whose hash matches.
  bool noCollisions() const { return !collisionsSeen; }
  bool &collisionsSeenFlag() { return collisionsSeen; }

  size_t totalBytes() const { return strings.totalBytes(); }
  size_t usedBytes() const { return strings.usedBytes(); }
  uint32_t slotCount() const { return hashes == emptySlot ? 0 : mask + 1; }
  uint32_t namesCapacity() const { return names.capacity(); }

private:
  static uint32_t normalized(uint32_t hash) { return hash ? hash : OA_HASH_FOR_ZERO; }
  static uint32_t tableSizeFor(uint64_t n);
  void insertSlot(uint32_t hash, uint32_t id);
  void freeTable();

  // The table of the empty state: one zero word, so a lookup in an empty
  // map ends at once without a special case. Never written, never freed.
  static inline uint32_t emptySlot[1] = {0};

  uint32_t used = 0;
  uint32_t mask = 0;
  uint32_t *hashes = emptySlot;
  uint32_t *ids = nullptr;
  // Entry i: low 32 bits the text offset in `strings`, high 32 bits its length.
  tars::Vector<uint64_t> names;
  StringPages strings;
  bool collisionsSeen = false;
};

using NameMap = OAHashNameMap<false, DefaultOAHasher<false, unsigned int>>;
using NameMapCI = OAHashNameMap<true, DefaultOAHasher<true, unsigned int>>;
using FNV1NameMap = OAHashNameMap<false, FNV1OAHasher<false>>;

extern template class OAHashNameMap<false, DefaultOAHasher<false, unsigned int>>;
extern template class OAHashNameMap<true, DefaultOAHasher<true, unsigned int>>;
extern template class OAHashNameMap<false, FNV1OAHasher<false>>;
