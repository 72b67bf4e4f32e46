#pragma once
// A small ordered map from strings to int: one array of {key, value} sorted
// by key, searched by bisection (linearly up to 4 entries), edited by
// insertion. Case-sensitive (strcmp order) or case-insensitive (str_icmp
// order), chosen at construction; copies keep the choice. The map owns
// copies of its keys. Not synchronized.
#include <generic/tarsSpan.h>
#include <memory/tarsMemBase.h>

#include <cstdint>

struct SortedStringEntry
{
  char *key; // owned by the map
  int value;
};

// Key orders, for sorting entry arrays.
int sorted_str_entry_cmp(const SortedStringEntry &a, const SortedStringEntry &b);
int sorted_str_entry_icmp(const SortedStringEntry &a, const SortedStringEntry &b);

// Searches of a sorted entry array (strcmp order / str_icmp order).
const SortedStringEntry *sorted_str_find(const char *key, const SortedStringEntry *entries, uint32_t count);
const SortedStringEntry *sorted_str_ifind(const char *key, const SortedStringEntry *entries, uint32_t count);

// InvalidValue is what lookups of absent keys give.
template <int InvalidValue>
class SortedStringMapT
{
public:
  static constexpr int INVALID_VALUE = InvalidValue;

  // A null allocator means scratch_allocator.
  explicit SortedStringMapT(IMemAlloc *allocator = nullptr, bool case_insensitive = false);
  // The copy lives on engine_allocator, whatever the source's allocator.
  SortedStringMapT(const SortedStringMapT &other);
  SortedStringMapT &operator=(const SortedStringMapT &other);
  ~SortedStringMapT();

  void clear(bool keep_capacity = false);

  int getValue(const char *key) const;
  int indexOf(const char *key) const;
  // An entry holding the invalid value does not count as present: the key
  // is inserted again beside it.
  int add(const char *key, int value);
  // The stored (or new) value, with the map's copy of the key.
  int addKey(const char *key, int value, const char **stored_key);
  // True when the key was inserted, false when its value was replaced.
  bool set(const char *key, int value);
  bool remove(const char *key);
  // Removes every entry holding the value.
  bool removeValue(int value);
  const char *keyOf(int value) const;

  uint32_t count() const { return mCount; }
  uint32_t capacity() const { return mCapacity; }
  bool caseInsensitive() const { return mCaseInsensitive; }
  tars::Span<const SortedStringEntry> entries() const { return {mEntries, mCount}; }
  void reserveMore(uint32_t n);

private:
  const SortedStringEntry *find(const char *key) const;
  int compare(const char *a, const char *b) const;
  uint32_t insertPosition(const char *key) const;
  SortedStringEntry &insertAt(uint32_t pos, const char *key, int value);
  void copyFrom(const SortedStringMapT &other);
  void freeKeys();

  SortedStringEntry *mEntries = nullptr;
  IMemAlloc *mAllocator;
  uint32_t mCount = 0;
  uint32_t mCapacity = 0;
  bool mCaseInsensitive;
};

using SortedStringMap = SortedStringMapT<-1>;
// The same map with 0 as the invalid value.
using SortedStringMapZero = SortedStringMapT<0>;

extern template class SortedStringMapT<-1>;
extern template class SortedStringMapT<0>;
