// SortedStringMap: a sorted array of {key, int} searched by bisection.
// The comparison (strcmp or str_icmp) is fixed at construction; insertion keeps the order.
#include <util/tarsSortedStringMap.h>
#include <util/tarsStrCase.h>
#include <debug/tarsFatal.h>

#include <cstring>

namespace
{
using Cmp = int (*)(const char *, const char *);
int byte_cmp(const char *a, const char *b) { return strcmp(a, b); }

// Up to four entries are scanned one by one; longer arrays have both ends tested first and are
// then bisected. The entries must be sorted by the same cmp. A short array still works when
// unsorted, so a wrong order may show only from the fifth entry on.
const SortedStringEntry *search(const char *key, const SortedStringEntry *e, uint32_t count, Cmp cmp)
{
  if (!e)
    return nullptr;
  if (count <= 4)
  {
    for (uint32_t i = 0; i < count; i++)
      if (cmp(key, e[i].key) == 0)
        return e + i;
    return nullptr;
  }
  int c = cmp(key, e[0].key);
  if (c == 0)
    return e;
  if (c < 0)
    return nullptr;
  c = cmp(key, e[count - 1].key);
  if (c == 0)
    return e + count - 1;
  if (c > 0)
    return nullptr;
  // The key now lies strictly between e[lo] and e[hi]. The loop ends when the two are neighbours:
  // with 6 entries and a key above e[4], mid goes 2, 3, 4 and then equals lo.
  uint32_t lo = 0, hi = count - 1;
  for (uint32_t mid = (lo + hi) / 2; mid != lo; mid = (lo + hi) / 2)
  {
    c = cmp(key, e[mid].key);
    if (c == 0)
      return e + mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return cmp(key, e[lo].key) == 0 ? e + lo : nullptr;
}
} // namespace

// Sort order that sorted_str_find needs, while sorted_str_ifind needs that of
// sorted_str_entry_icmp. They are not interchangeable: "B" comes before "a" here but after it when
// case is folded.
int sorted_str_entry_cmp(const SortedStringEntry &a, const SortedStringEntry &b) { return strcmp(a.key, b.key); }
int sorted_str_entry_icmp(const SortedStringEntry &a, const SortedStringEntry &b) { return str_icmp(a.key, b.key); }

const SortedStringEntry *sorted_str_find(const char *key, const SortedStringEntry *entries, uint32_t count)
{
  return search(key, entries, count, byte_cmp);
}

const SortedStringEntry *sorted_str_ifind(const char *key, const SortedStringEntry *entries, uint32_t count)
{
  return search(key, entries, count, str_icmp);
}

// A null allocator selects scratch_allocator. The allocator is used for both the entry array and
// the key strings, so it must outlive the map.
template <int I>
SortedStringMapT<I>::SortedStringMapT(IMemAlloc *allocator, bool case_insensitive) :
  mAllocator(allocator ? allocator : scratch_allocator), mCaseInsensitive(case_insensitive)
{}

// The copy takes engine_allocator whatever the source uses, and duplicates every key, so the two
// maps share no memory.
template <int I>
SortedStringMapT<I>::SortedStringMapT(const SortedStringMapT &other) :
  mAllocator(engine_allocator), mCaseInsensitive(other.mCaseInsensitive)
{
  copyFrom(other);
}

template <int I>
SortedStringMapT<I> &SortedStringMapT<I>::operator=(const SortedStringMapT &other)
{
  // Without this check freeKeys() would release the very strings that copyFrom() is about to
  // duplicate. The target keeps its own allocator and, if large enough, its entry array.
  if (this == &other)
    return *this;
  freeKeys();
  mCount = 0;
  mCaseInsensitive = other.mCaseInsensitive;
  copyFrom(other);
  return *this;
}

template <int I>
SortedStringMapT<I>::~SortedStringMapT()
{
  clear(false);
}

// The caller must have freed the old keys already, because the entries are overwritten without a
// look at them.
template <int I>
void SortedStringMapT<I>::copyFrom(const SortedStringMapT &other)
{
  uint32_t n = other.mCount;
  if (n > mCapacity)
  {
    size_t bytes = size_t(n) * sizeof(SortedStringEntry);
    // The old entries are dead by now, so the array is replaced without copying them. Growing in
    // place is tried first from 256 entries on.
    if (!(mEntries && n >= 256 && mAllocator->resizeInplace(mEntries, bytes)))
    {
      if (mEntries)
        mAllocator->free(mEntries);
      mEntries = static_cast<SortedStringEntry *>(mAllocator->alloc(bytes));
    }
    mCapacity = n;
  }
  for (uint32_t i = 0; i < n; i++)
    mEntries[i] = {str_dup(other.mEntries[i].key, mAllocator), other.mEntries[i].value};
  mCount = n;
}

// Leaves the entries with dangling keys, so every caller must reset or overwrite them before the
// next lookup.
template <int I>
void SortedStringMapT<I>::freeKeys()
{
  for (uint32_t i = 0; i < mCount; i++)
    mAllocator->free(mEntries[i].key);
}

// keep_capacity saves only the entry array; the key strings are freed either way.
template <int I>
void SortedStringMapT<I>::clear(bool keep_capacity)
{
  freeKeys();
  mCount = 0;
  if (!keep_capacity)
  {
    if (mEntries)
      mAllocator->free(mEntries);
    mEntries = nullptr;
    mCapacity = 0;
  }
}

template <int I>
int SortedStringMapT<I>::compare(const char *a, const char *b) const
{
  return mCaseInsensitive ? str_icmp(a, b) : strcmp(a, b);
}

template <int I>
const SortedStringEntry *SortedStringMapT<I>::find(const char *key) const
{
  return search(key, mEntries, mCount, mCaseInsensitive ? str_icmp : byte_cmp);
}

// A missing key gives I, which cannot be told apart from a stored value of I; find() can tell the
// two apart.
template <int I>
int SortedStringMapT<I>::getValue(const char *key) const
{
  const SortedStringEntry *e = find(key);
  return e ? e->value : I;
}

template <int I>
int SortedStringMapT<I>::indexOf(const char *key) const
{
  const SortedStringEntry *e = find(key);
  return e ? int(e - mEntries) : -1;
}

template <int I>
uint32_t SortedStringMapT<I>::insertPosition(const char *key) const
{
  if (mCount == 0 || compare(key, mEntries[0].key) <= 0)
    return 0;
  if (compare(key, mEntries[mCount - 1].key) >= 0)
    return mCount;
  // The key lies between entries lo and hi, and once they are neighbours it belongs at lo + 1. For
  // keys b, d, f, h and a new e, mid goes 1, 2, 1 and the result is 2.
  uint32_t lo = 0, hi = mCount - 1;
  for (;;)
  {
    uint32_t mid = (lo + hi) / 2;
    if (mid == lo)
      return lo + 1;
    int c = compare(key, mEntries[mid].key);
    if (c == 0)
      return mid;
    if (c > 0)
      lo = mid;
    else
      hi = mid;
  }
}

// pos must come from insertPosition() for the same key, or the array loses the order that search()
// relies on. The returned reference is good only until the entries next move.
template <int I>
SortedStringEntry &SortedStringMapT<I>::insertAt(uint32_t pos, const char *key, int value)
{
  if (mCount == UINT32_MAX)
    TARS_FATAL("SortedStringMap: too many entries");
  if (mCount + 1 > mCapacity)
  {
    // Grows by half, rounded up: 1, 2, 3, 5, 8, 12. The sum is done in 64 bits so that it can be
    // capped instead of wrapping.
    uint64_t grown = mCapacity == 0 ? 1 : uint64_t(mCapacity) + (mCapacity + 1ull) / 2;
    uint32_t cap = grown > UINT32_MAX ? UINT32_MAX : uint32_t(grown);
    if (cap < mCount + 1)
      cap = mCount + 1;
    size_t bytes = size_t(cap) * sizeof(SortedStringEntry);
    if (pos < mCount)
    {
      // Copy around the gap instead of moving the tail twice.
      auto *e = static_cast<SortedStringEntry *>(mAllocator->alloc(bytes));
      memcpy(e, mEntries, pos * sizeof(SortedStringEntry));
      memcpy(e + pos + 1, mEntries + pos, (mCount - pos) * sizeof(SortedStringEntry));
      mAllocator->free(mEntries);
      mEntries = e;
    }
    else
      mEntries = static_cast<SortedStringEntry *>(mEntries ? mAllocator->realloc(mEntries, bytes)
                                                            : mAllocator->alloc(bytes));
    mCapacity = cap;
  }
  else if (pos < mCount)
    memmove(mEntries + pos + 1, mEntries + pos, (mCount - pos) * sizeof(SortedStringEntry));
  // The map stores its own copy of the key, so the caller's string may go away afterwards.
  mEntries[pos] = {str_dup(key, mAllocator), value};
  mCount++;
  return mEntries[pos];
}

template <int I>
int SortedStringMapT<I>::add(const char *key, int value)
{
  const SortedStringEntry *e = find(key);
  if (e && e->value != I)
    return e->value;
  insertAt(insertPosition(key), key, value);
  return value;
}

// An existing key keeps its value, and that value is returned. The pointer given in stored_key
// survives later growth, since only the entries move and not the strings, and ends with the
// removal of its entry.
template <int I>
int SortedStringMapT<I>::addKey(const char *key, int value, const char **stored_key)
{
  const SortedStringEntry *e = find(key);
  if (!e)
    e = &insertAt(insertPosition(key), key, value);
  if (stored_key)
    *stored_key = e->key;
  return e->value;
}

// Returns true only when the key is new; an existing key just gets the new value.
template <int I>
bool SortedStringMapT<I>::set(const char *key, int value)
{
  if (const SortedStringEntry *e = find(key))
  {
    mEntries[e - mEntries].value = value;
    return false;
  }
  insertAt(insertPosition(key), key, value);
  return true;
}

template <int I>
bool SortedStringMapT<I>::remove(const char *key)
{
  int i = indexOf(key);
  if (i < 0)
    return false;
  mAllocator->free(mEntries[i].key);
  memmove(mEntries + i, mEntries + i + 1, (mCount - uint32_t(i) - 1) * sizeof(SortedStringEntry));
  mCount--;
  return true;
}

template <int I>
bool SortedStringMapT<I>::removeValue(int value)
{
  bool removed = false;
  // Runs from the top down, so the entries a removal shifts into place have already been checked.
  for (uint32_t i = mCount; i-- > 0;)
    if (mEntries[i].value == value)
    {
      mAllocator->free(mEntries[i].key);
      memmove(mEntries + i, mEntries + i + 1, (mCount - i - 1) * sizeof(SortedStringEntry));
      mCount--;
      removed = true;
    }
  return removed;
}

// A linear scan, as the order is by key. When several keys share the value, the first in key order
// is returned.
template <int I>
const char *SortedStringMapT<I>::keyOf(int value) const
{
  for (uint32_t i = 0; i < mCount; i++)
    if (mEntries[i].value == value)
      return mEntries[i].key;
  return nullptr;
}

// n counts entries beyond those present. The capacity becomes exactly that sum, and at least 1,
// without the spare room insertAt() adds.
template <int I>
void SortedStringMapT<I>::reserveMore(uint32_t n)
{
  uint64_t want = uint64_t(mCount) + n;
  if (want < 1)
    want = 1;
  if (want > UINT32_MAX)
    TARS_FATAL("SortedStringMap: too many entries");
  uint32_t need = uint32_t(want);
  if (need <= mCapacity)
    return;
  size_t bytes = size_t(need) * sizeof(SortedStringEntry);
  // Entries in use must survive, so realloc carries them over; growing in place is tried only for
  // an empty map with a large array.
  if (!(mCount == 0 && need >= 256 && mEntries && mAllocator->resizeInplace(mEntries, bytes)))
    mEntries = static_cast<SortedStringEntry *>(mEntries ? mAllocator->realloc(mEntries, bytes)
                                                          : mAllocator->alloc(bytes));
  mCapacity = need;
}

template class SortedStringMapT<-1>;
template class SortedStringMapT<0>;
